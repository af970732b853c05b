// Normal-map nodes (kind 37): one normal-map task (family 0x0d) from the node's height input into
// the node image, Rgba8 from an L16 height (op 0x0d00) or Rgba32f from an L32f one (op 0x0d01).
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct NormalMapFields;
struct NormalMapParams;

// The record of a node with these fields over a height of this format (L16 or L32f) and size in
// pixels: the slopes' factors from the intensity, the size and size factors and the y flip, the
// byte constants, and the alpha mask from the height-to-alpha switch.
void fillNormalMapParams(const NormalMapFields& fields, uint32_t heightFormat, float width, float height,
                         NormalMapParams* params);

// Kind 37. Returns the node's image with one reference.
ImageBuffer* planNormalMap(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
