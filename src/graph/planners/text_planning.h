// Text nodes (kinds 34/35): the string is laid out in the node's font, its glyph coverage drawn on
// the evaluating thread into a TextCoverageBitmap just covering the text's tiles (the whole width
// or height on an axis where the text wraps around the image, drawn once per copy), and one text
// composite task blends the text colour over the background by that coverage. Without a font, a
// string, or a box inside the image the node shows its background alone: the colour, or its input.
#pragma once

#include <cstdint>

#include "graph/evaluation/node_evaluation.h"
#include "pattern/text_params.h"

namespace velnorath {

struct FontCacheEntry;

// Kinds 34/35: the node's image; one reference for the caller.
ImageBuffer* planText(Context* context, Handle* handle, NodeEvaluation* e);

// The layout and drawing planText calls (layoutText and renderText).
struct TextRenderers {
    void (*layout)(Context* context, FontCacheEntry* font, int32_t bounds[4], const TextDrawParams* params,
                   const uint8_t* codePoints, uint32_t count);
    void (*render)(Context* context, FontCacheEntry* font, const TextDrawParams* params, const uint8_t* codePoints,
                   uint32_t count);
};
// Installs other renderers and returns the previous ones.
// NOTE: process-wide; only while nothing renders (tests use it with stubs).
TextRenderers replaceTextRenderers(TextRenderers renderers);

}  // namespace velnorath
