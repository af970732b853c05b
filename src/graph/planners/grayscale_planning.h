// Grayscale nodes (kind 6): one kernel task of the grayscale family (0x08).
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kind 6. An L16 or L32f node image from input 0, read as Rgba32f when the output or the input is
// float and as Rgba8 otherwise. Returns the node's image with one reference.
ImageBuffer* planGrayscale(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
