// Gradient-aligned blur nodes (kinds 18/19): op 0x1400 + variant over the source and the guide at
// the node's size (L32f for float outputs, L16 otherwise), GradientAlignedBlurParams from the
// sizes, intensity, size factors and angle. The task carries EdgeModeFlags = ~tiling: an axis the
// node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct GradientAlignedBlurFields;
struct KernelTask;

// Writes the GradientAlignedBlurParams record for a float output (scale 0.335, positions in 1/256
// pixel) or an integer one (5/3 x 2^-20, positions in 1/16 pixel).
void fillGradientAlignedBlurParams(KernelTask* task, const GradientAlignedBlurFields& f, const ImageBuffer* source,
                                   const ImageBuffer* guide, bool floatOutput);
// Kinds 18/19: the node's image with one reference.
ImageBuffer* planGradientAlignedBlur(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
