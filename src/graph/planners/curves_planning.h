// Curves nodes (kinds 44/45): per-channel tone curves. The node's curves are sampled into a table
// image on the evaluating thread, adjusted to the kernel's value range, and one lookup task (family
// 0x1c) maps the input through it. With the node's curveFlag set the node's image is instead a
// picture of the table itself, 1024 x 16 pixels stretched to the node's size.
#pragma once

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 44/45. Returns the node's image with one reference.
ImageBuffer* planCurves(Context* context, Handle* handle, NodeEvaluation* e);

}  // namespace velnorath
