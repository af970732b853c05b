// Gradient map nodes (kinds 0/1): a one-channel input mapped through a gradient, a list of keys,
// into a one-channel or RGBA image. The keys become a lookup table held in an image (1024 samples
// of the gradient, or a 32768-entry step table for integer step mode) or, in float step mode, a
// point list the kernel searches; one task of family 0x07 maps the input through it.
#pragma once

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 0/1. Returns the node's image with one reference.
ImageBuffer* planGradientMap(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
