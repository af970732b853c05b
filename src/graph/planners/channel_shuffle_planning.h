// Channel shuffle nodes (kind 7): an RGBA image whose four channels are each taken from any of the
// eight channels of two input images. Both inputs are brought to the node's format at a common
// working size (the larger of the two, neither above the node's size), one shuffle task (0x0e00)
// runs there, and a working size below the node's is then enlarged into the node image.
#pragma once

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kind 7. Returns the node's image with one reference. An empty input slot reads as a cleared
// image of the node's size.
ImageBuffer* planChannelShuffle(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
