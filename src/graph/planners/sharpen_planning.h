// Sharpen nodes (kinds 26/27): op 0x1300 + variant over the node's input, SharpenParams from the
// intensity and size factors; an intensity of 0 (or NaN) queues nothing and the node's image is its
// input. The task carries EdgeModeFlags = ~tiling: an axis the node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct SharpenFields;
struct KernelTask;

// Writes the SharpenParams (or, for Rgba8, SharpenParamsRgba8) record of an output in `format`.
void fillSharpenParams(KernelTask* task, uint32_t format, const SharpenFields& f, uint32_t precision);
// Kinds 26/27: the node's image with one reference (the input's image at intensity 0).
ImageBuffer* planSharpen(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
