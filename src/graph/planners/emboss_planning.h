// Emboss nodes (kinds 16/17): op 0x0200 + variant; input 0 the node's first input, input 1 its
// height input at the node's size (L32f for float outputs, L16 otherwise); EmbossParams from the
// light angle, intensity, size factors, colours and precision mode. The task carries
// EdgeModeFlags = ~tiling: an axis the node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct EmbossFields;
struct KernelTask;

// floor(v) as an i32; NaN and values outside the range give -2^31.
int32_t floorToInt32(float v);
// Writes the EmbossParams record of an output in `format` (L16, L32f, Rgba8 or Rgba32f; nothing
// for another format) from the node's fields, the height's log2 size and the precision mode.
void fillEmbossParams(KernelTask* task, uint32_t format, const EmbossFields& f, uint32_t log2Width, uint32_t log2Height,
                      uint32_t precision);
// Kinds 16/17: the node's image with one reference.
ImageBuffer* planEmboss(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
