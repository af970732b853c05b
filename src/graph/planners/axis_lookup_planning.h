// Axis lookup nodes (kinds 38/39): one task from the node's coordinate map and its source into the
// node image.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 38/39: op 0x1a00 + variant, input 0 the coordinate map (L32f for float outputs, else L16)
// at the node's size, input 1 the source in the output's format at its own size. Returns the
// node's image with one reference.
ImageBuffer* planAxisLookup(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
