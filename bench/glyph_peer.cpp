/*
 * Lays code points out in lines and times stb_truetype rasterising the resulting glyphs one after
 * another. layPeerGlyphs fixes each glyph's subpixel shift and sums the box areas; its glyph list
 * then goes to peerGlyphs, whose closure redraws it in the timed loop. Both work out scale and
 * boxes in the same way, so the same font and pixelHeight must go to both for the summed pixels to
 * match the work timed.
 */
#include "glyph_peer.h"

#include <cmath>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace velnorath::bench {

bool layPeerGlyphs(const std::vector<uint8_t>& font, const std::vector<uint32_t>& codePoints, uint32_t perLine,
                   float pixelHeight, std::vector<PeerGlyph>* glyphs, double* boxPixels) {
    stbtt_fontinfo info;
    if (font.empty() || stbtt_InitFont(&info, font.data(), 0) == 0) return false;
    const float scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
    glyphs->clear();
    *boxPixels = 0;
    float pen = 0;
    for (size_t i = 0; i < codePoints.size(); ++i) {
        // A line opens a quarter pixel in. The index is divided by perLine here, so it must not be
        // 0; with perLine 3, glyphs 0, 3 and 6 restart the pen.
        if (i % perLine == 0) pen = 0.25f;
        const int glyph = stbtt_FindGlyphIndex(&info, int(codePoints[i]));
        const float shift = pen - std::floor(pen);
        glyphs->push_back({codePoints[i], shift});
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        *boxPixels += double(x1 - x0) * double(y1 - y0);
        int advance, bearing;
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
        pen += float(advance) * scale;
    }
    return true;
}

PeerSide peerGlyphs(const std::vector<uint8_t>* font, std::vector<PeerGlyph> glyphs, float pixelHeight) {
    // The glyph list is copied into the closure but the font is held by pointer, so the font must
    // outlive the row.
    return [=](benchmark::State& state, uint32_t, bool) {
        stbtt_fontinfo info;
        if (stbtt_InitFont(&info, font->data(), 0) == 0) {
            state.SkipWithError("the font did not load");
            return;
        }
        const float scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
        std::vector<int> indices;
        for (const PeerGlyph& g : glyphs) indices.push_back(stbtt_FindGlyphIndex(&info, int(g.codePoint)));
        std::vector<uint8_t> bitmap;
        for (auto _ : state) {
            for (size_t i = 0; i < glyphs.size(); ++i) {
                int x0, y0, x1, y1;
                stbtt_GetGlyphBitmapBoxSubpixel(&info, indices[i], scale, scale, glyphs[i].shiftX, 0, &x0, &y0, &x1,
                                                &y1);
                const int w = x1 - x0, h = y1 - y0;
                if (w <= 0 || h <= 0) continue;
                // The buffer only grows, so once the largest glyph has been met no later pass
                // allocates; a smaller glyph uses its front, with w as the row stride.
                if (bitmap.size() < size_t(w) * size_t(h)) bitmap.resize(size_t(w) * size_t(h));
                stbtt_MakeGlyphBitmapSubpixel(&info, bitmap.data(), w, h, w, scale, scale, glyphs[i].shiftX, 0,
                                              indices[i]);
            }
            benchmark::DoNotOptimize(bitmap.data());
        }
    };
}

}  // namespace velnorath::bench
