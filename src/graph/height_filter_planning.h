// Emboss (kinds 16/17) and sharpen (kinds 26/27) nodes: filters driven by the slopes of an image
// and by per-axis scales, one kernel task per node.
//
//   planEmboss:  op 0x0200 + variant; input 0 the node's first input, input 1 its height input at
//                the node's size (L32f for float outputs, L16 otherwise); EmbossParams from the
//                light angle, intensity, size factors, colours and precision mode.
//   planSharpen: op 0x1300 + variant over the node's input, SharpenParams from the intensity and
//                size factors; an intensity of 0 (or NaN) queues nothing and the node's image is
//                its input.
// Both tasks carry EdgeModeFlags = ~tiling: an axis the node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/node_evaluation.h"

namespace velnorath {

struct EmbossFields;
struct SharpenFields;
struct KernelTask;

// floor(v) as an i32; NaN and values outside the range give -2^31.
int32_t floorToInt32(float v);

// Writes the EmbossParams record of an output in `format` (L16, L32f, Rgba8 or Rgba32f; nothing
// for another format) from the node's fields, the height's log2 size and the precision mode.
void fillEmbossParams(KernelTask* task, uint32_t format, const EmbossFields& f, uint32_t log2Width, uint32_t log2Height,
                      uint32_t precision);

// Writes the SharpenParams (or, for Rgba8, SharpenParamsRgba8) record of an output in `format`.
void fillSharpenParams(KernelTask* task, uint32_t format, const SharpenFields& f, uint32_t precision);

// Kinds 16/17: the node's image with one reference.
ImageBuffer* planEmboss(Context* context, Handle* handle, NodeEvaluation* e);
// Kinds 26/27: the node's image with one reference (the input's image at intensity 0).
ImageBuffer* planSharpen(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
