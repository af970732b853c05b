// Image input nodes (kinds 32/33): the node's image from raw pixels or one or two JPEG streams
// embedded in the graph, from an image the host supplies through the parameter values (acquired and
// released around the node through the host's callbacks; uncompressed pixels, BC block streams or a
// JPEG stream), or else the node's fallback colour. Block streams are decoded into Rgba8, and the
// picture is brought into the tiled layout and the node's working format, stretched over its
// power-of-two image when it does not fill it, and resized to the node.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 32/33: never null while an image record can be had; one reference for the caller. With a
// host record the kernels that read the host's memory have all finished before the release
// callback is called and before this returns.
ImageBuffer* planImageInput(Context* context, Handle* handle, NodeEvaluation* e);

// The record the planner fills before it looks at any source: all zero but the node's unclamped
// size, the host format code of its working format (L16 0x1C, Rgba8 0x00, L32f 0x4C, Rgba32f 0x40)
// and mip count 1. The acquire callback's scratch record, and the record of embedded raw pixels.
VelnorathInputImageRecord expectedImageRecord(const NodeParamHeader* head);

}  // namespace velnorath
