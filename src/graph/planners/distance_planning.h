// Distance nodes (kinds 42/43): for every pixel the distance to the nearest seed of the mask input
// (the pixels above one half), as a falloff from 1.0 on the seeds to 0 at the maximum distance, or,
// with a second input, that input's value at the nearest seed. One seed pass, log2 size - 2
// jump-flood passes alternating between two seed coordinate images, and one final pass, all of
// op family 0x1b.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

struct DistanceFields;
struct DistanceParams;

// The record every task of a node carries, for pass passNumber of a W x H node (log2 sizes).
DistanceParams distanceParamsFor(const DistanceFields& f, uint32_t log2Width, uint32_t log2Height, uint32_t passNumber);

// Kinds 42/43: the node's image with one reference.
ImageBuffer* planDistance(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
