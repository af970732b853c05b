// Hue-saturation-lightness nodes (kind 29): one kernel task (family 0x09), or none at all for a node
// that changes nothing.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kind 29. Returns the node's image with one reference: the fetched input itself when the settings
// change nothing.
ImageBuffer* planHsl(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
