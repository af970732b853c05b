// Text layout and glyph rendering for text nodes: a string of code points, cut into lines at line
// feeds (10), measured in font units, boxed in pixels under a TextDrawParams map, and drawn glyph
// by glyph into a window of a coverage bitmap, each glyph under the full 2 x 2 map and combined
// with what the bitmap holds as a union.
//
// Code points are little-endian u32 at any alignment. A code point above U+10FFFF, or one the font
// has no glyph for, draws glyph 0. Integer sums are formed in 64 bits and every float-to-integer
// step truncates the processor's way (a value out of range or not a number gives -2^31), so no
// string, size or map makes these functions misbehave; the pixels they write stay in the window.
//
// NOTE: a font entry's library record is shared by the handle; these functions point its user
// pointer at a block of their own for the length of the call (the library allocates through it),
// so only the handle's render thread may call them.
#pragma once

#include <cstdint>

#include "pattern/font_cache.h"
#include "pattern/text_params.h"
#include "runtime/allocator.h"

namespace velnorath {

// The ink width of one line in font units: -x0 of the first glyph's box, the advances and kerning
// up to the last glyph, and that glyph's x1 (boxes of glyphs without one count 0). 0 for no code
// points.
int64_t measureTextRun(const FontInfo* font, const uint8_t* codePoints, uint32_t count);

// The pixel box (x0, y0, x1, y1; the ends exclusive, x1 >= x0, y1 >= y0) holding the whole text
// under params (size, alignment, map and origin; the window fields are not read).
void layoutText(Context* context, FontCacheEntry* font, int32_t bounds[4], const TextDrawParams* params,
                const uint8_t* codePoints, uint32_t count);

// Draws every glyph into params' window (coverage, width x height, stride), combining coverage as a
// union. Nothing is drawn when the map or the origin is not finite.
void renderText(Context* context, FontCacheEntry* font, const TextDrawParams* params, const uint8_t* codePoints,
                uint32_t count);

}  // namespace velnorath
