// Directional warp nodes (kinds 24/25): one task from the node's source and its intensity map into
// the node image.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"
#include "kernels/warp/warp_params.h"

namespace velnorath {

struct DirectionalWarpFields;

// The displacement record of a node whose image is width x height pixels:
// dx = (cos(2 pi angle) intensity) ((W 256) sizeFactorX), dy likewise with sin and H.
DirectionalWarpParams directionalWarpParams(const DirectionalWarpFields& fields, uint32_t width, uint32_t height);
// Kinds 24/25: op 0x1100 + variant, input 0 the source, input 1 the L32f intensity map. An absent
// input reaches the kernel as a zero-filled image. Returns the node's image with one reference.
ImageBuffer* planDirectionalWarp(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
