// Grayscale (kind 6) and hue-saturation-lightness (kind 29) nodes: one kernel task each, or for a
// hue-saturation-lightness node that changes nothing, no task at all.
#pragma once

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kind 6. An L16 or L32f node image from input 0, read as Rgba32f when the output or the input is
// float and as Rgba8 otherwise. Returns the node's image with one reference.
ImageBuffer* planGrayscale(Context* context, Handle* handle, NodeEvaluation* e);

// Kind 29. Returns the node's image with one reference: the fetched input itself when the settings
// change nothing.
ImageBuffer* planHsl(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
