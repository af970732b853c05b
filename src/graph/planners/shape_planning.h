// Shape nodes (kinds 10/11): one shape fill task (family 0x18) draws the node's command list, tile
// by tile on the workers, over the background: the node's input 0 copied into the node image and
// finished first, or a uniform colour, which the shape task writes into each tile itself when its
// pixels repeat one 32-bit word and the workers fill first otherwise.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"

namespace velnorath {

// Kinds 10/11. Returns the node's image with one reference. Without a list (a null host pointer, a
// host list that never ends) no shape task is queued and the image is the background alone.
ImageBuffer* planShape(Context* context, Handle* handle, NodeEvaluation* e);

// Queues the shape fill task of the output's format for the commands [commands, commandsEnd),
// commandsEnd the word that ends the list: op 0x1800 + variant over an image that holds its
// background, or with a background word (`background` not null) op 0x1804 + variant, whose tiles
// get that word first. False when no task record could be had (nothing is queued then).
bool queueShapeFill(Handle* handle, ImageBuffer* output, const uint8_t* commands, const uint8_t* commandsEnd,
                    const uint32_t* background = nullptr);

}  // namespace velnorath
