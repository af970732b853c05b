// Shape nodes (kinds 10/11): the node image first holds the background, a uniform colour filled on
// the evaluating thread or the node's input 0 copied into it and finished, and then one shape fill
// task (family 0x18) draws the node's command list over it, tile by tile on the workers.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 10/11. Returns the node's image with one reference. Without a list (a null host pointer, a
// host list that never ends) no shape task is queued and the image is the background alone.
ImageBuffer* planShape(Context* context, Handle* handle, NodeEvaluation* e);

// Queues the shape fill task of the output's format (op 0x1800 + variant) over an image that holds
// its background, for the commands [commands, commandsEnd), commandsEnd the word that ends the
// list. False when no task record could be had (nothing is queued then).
bool queueShapeFill(Handle* handle, ImageBuffer* output, const uint8_t* commands, const uint8_t* commandsEnd);

}  // namespace velnorath
