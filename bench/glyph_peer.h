// The stb_truetype peer of the text rows, compiled on its own as the stock library (the engine's
// copy is internal to it): the same glyphs rasterised one by one with stbtt_MakeGlyphBitmapSubpixel,
// each into a buffer of its own pixel box.
#pragma once

#include <cstdint>
#include <vector>

#include "bench_table.h"

namespace velnorath::bench {

// One glyph to draw: its code point and the fraction of a pixel its pen sits right of a whole one.
struct PeerGlyph {
    uint32_t codePoint;
    float shiftX;
};

// The glyphs' code points laid out left to right in lines of `perLine`, at `pixelHeight` (the
// scale of stbtt_ScaleForPixelHeight): each glyph's subpixel shift, and the pixels of all their
// boxes (the work of the text rows). False when the font does not load.
bool layPeerGlyphs(const std::vector<uint8_t>& font, const std::vector<uint32_t>& codePoints, uint32_t perLine,
                   float pixelHeight, std::vector<PeerGlyph>* glyphs, double* boxPixels);

// stbtt_MakeGlyphBitmapSubpixel of every glyph; one thread whatever the count (the library has none).
PeerSide peerGlyphs(const std::vector<uint8_t>* font, std::vector<PeerGlyph> glyphs, float pixelHeight);

}  // namespace velnorath::bench
