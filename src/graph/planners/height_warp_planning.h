// Height warp nodes (kinds 14/15): op 0x1000 + variant (0x1004 / 0x1005 for an integer output over
// a float height) over the source and the height at the node's size, HeightWarpParams from the
// sizes, intensity and size factors; an intensity of 0 (or NaN) queues a same-size copy of the
// source instead and fetches no height. The warp task carries EdgeModeFlags = ~tiling: an axis
// the node does not tile clamps.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct HeightWarpFields;
struct KernelTask;

// Writes the HeightWarpParams record: the displacement scales from the height's and the source's
// sizes (the products of the two sizes as integers), scaled to 15-bit height steps for an integer
// output over an L16 height.
void fillHeightWarpParams(KernelTask* task, const HeightWarpFields& f, const ImageBuffer* height,
                          const ImageBuffer* source, bool integerOutputL16Height);
// Kinds 14/15: the node's image with one reference.
ImageBuffer* planHeightWarp(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
