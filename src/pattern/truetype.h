// The engine's one door to the TrueType library (stb_truetype). The library is compiled in
// truetype.cpp alone, with internal linkage: code elsewhere sees its record types but calls it only
// through the functions here, which keep every glyph index in range and decode no outline that
// glyphDataInBounds has not vouched for. Fonts must have passed validateFontData before
// initTrueTypeFont.
//
// The library allocates (outlines, rasteriser edges and scanlines) through the record's user
// pointer: a block that starts with a TrueTypeAllocator, whose context's allocator serves it
// (alignment 64); with a null user pointer or context, the platform's aligned allocation. While a
// glyph is rasterised, its allocations are carved from the allocator's scratch block when it has
// one and they fit, and are all let go together when the glyph is done.
#pragma once

#include <stb/stb_truetype.h>

#include <cstdint>

#include "image/simd.h"
#include "runtime/allocator.h"

namespace velnorath {

// Glyphs below this index keep in their font's record whether their outline was found in bounds.
inline constexpr int32_t kRememberedOutlineGlyphs = 512;

// The font library's record, extended by the scale that maps font units to the line height and by
// the glyphs whose outlines glyphDataInBounds has passed.
struct FontInfo {
    stbtt_fontinfo library;
    float inverseLineHeight;  // 1 / (ascent - descent) from the font's hhea table
    // Bit g % 64 of word g / 64: glyph g's outline is in bounds. The check reads only the font's
    // bytes, which stay as they are while a record reads them (the checks made when the font was
    // loaded hold for as long), so a glyph that passed once is not walked again. Only passes are
    // kept: a glyph out of bounds is checked, and refused, every time.
    // NOTE: set while a glyph's outline is decoded, as the library's user pointer is set while a
    // font draws: one thread at a time uses a record.
    mutable uint64_t outlinesInBounds[kRememberedOutlineGlyphs / 64];
};

// What a font record's user pointer points at, possibly as the start of a larger block.
struct TrueTypeAllocator {
    Context* context;
    uint8_t* scratch = nullptr;  // kTrueTypeScratchBytes, or null: every allocation goes to the context
    uint64_t scratchUsed = 0;
    bool scratchActive = false;  // inside rasteriseGlyphUnion: the scratch block serves allocations
};

inline constexpr uint64_t kTrueTypeAllocationAlignment = 64;
// The scratch block of a drawing: enough for the outline, edges and scanlines of a glyph of a few
// hundred pixels; larger glyphs take the rest from the context.
inline constexpr uint64_t kTrueTypeScratchBytes = uint64_t(64) << 10;

// Gives the allocator a scratch block from its context; without one, allocations go to the context
// one by one.
void attachTrueTypeScratch(TrueTypeAllocator* allocator);
void releaseTrueTypeScratch(TrueTypeAllocator* allocator);

// stbtt_InitFont at faceOffset, then inverseLineHeight; the library's result (0: not usable).
// The user pointer is left null, and no glyph is known to be in bounds.
int32_t initTrueTypeFont(FontInfo* font, const uint8_t* data, uint32_t faceOffset);

// hhea ascent, descent and line gap (signed 16-bit values).
void fontVerticalMetrics(const FontInfo* font, int32_t* ascent, int32_t* descent, int32_t* lineGap);
// The glyph of a code point; 0 (the missing glyph) for a code point past U+10FFFF or a glyph index
// the font does not have.
int32_t findGlyphChecked(const FontInfo* font, uint32_t codePoint);
// Advance and left side bearing of a glyph; a glyph index out of range reads glyph 0.
void glyphHMetricsChecked(const FontInfo* font, int32_t glyph, int32_t* advance, int32_t* leftSideBearing);
// Kerning between two glyphs (GPOS, else kern); 0 when either index is out of range.
int32_t glyphKernAdvanceChecked(const FontInfo* font, int32_t glyph1, int32_t glyph2);
// The glyph's box from its glyf header; false (box untouched) when it has none.
bool glyphBoxChecked(const FontInfo* font, int32_t glyph, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1);
// The glyph's outline as the library's vertices, freed with freeGlyphShape; 0 vertices (and a null
// array) when the glyph has none or its data are not in bounds.
int32_t glyphShapeChecked(const FontInfo* font, int32_t glyph, stbtt_vertex** vertices);
void freeGlyphShape(const FontInfo* font, stbtt_vertex* vertices);
// The pixel box of the glyph under the scales and shifts (stbtt_GetGlyphBitmapBoxSubpixel); all 0
// without a box.
void glyphBitmapBoxChecked(const FontInfo* font, int32_t glyph, float scaleX, float scaleY, float shiftX, float shiftY,
                           int32_t* ix0, int32_t* iy0, int32_t* ix1, int32_t* iy1);
// Rasterises the glyph into width x height bytes at output with the library's antialiasing
// (stbtt_MakeGlyphBitmapSubpixel); leaves the bytes untouched when the outline is not in bounds.
// NOTE: for a window wider than 64 pixels the library allocates its scanlines and does not check
// that allocation: an allocator that refuses it crashes the rasteriser. Keep such windows for
// allocators that do not fail, or rasterise in strips of at most 64 columns.
void makeGlyphBitmapChecked(const FontInfo* font, uint8_t* output, int32_t width, int32_t height, int32_t stride,
                            float scaleX, float scaleY, float shiftX, float shiftY, int32_t glyph);

// Where a glyph lands: its outline point (x, y) (font units, y up) goes to pixel
// X = a x - c y + penX, Y = b x - d y + penY.
struct GlyphPlacement {
    float a, b, c, d;
    float penX, penY;
};

// Coverage m (0..255) combined with the coverage a pixel already holds, as a union of the two:
// old + m - old m / 255, rounded; 0 leaves old, 255 gives 255.
inline uint8_t unionCoverage(uint32_t old, uint32_t m) {
    const uint32_t om = old * m;
    return uint8_t(old + m - ((om + 128 + (om >> 8)) >> 8));
}

// unionCoverage of sixteen pixels: old m stays below 2^16, and so does om + 128 + (om >> 8), whose
// most is 65407; the result is at most 255, so the saturating pack keeps it as it is.
inline U8x16 unionCoverage(U8x16 old, U8x16 m) noexcept {
    const auto half = [](I16x8 o, I16x8 c) {
        const I16x8 om = mulLow(o, c);
        return o + c - shiftRight<8>(om + I16x8::broadcast(128) + shiftRight<8>(om));
    };
    return packToU8Saturate(half(zeroExtendLow(old), zeroExtendLow(m)), half(zeroExtendHigh(old), zeroExtendHigh(m)));
}

// At most this many points for one flattened glyph outline: rasteriseGlyphUnion flattens a glyph
// whose bound is higher more coarsely.
inline constexpr uint64_t kMaxFlattenedPoints = uint64_t(1) << 21;
// An upper bound on the points the library's flattening makes of the outline at this tolerance
// (font units).
uint64_t flattenedPointBound(const stbtt_vertex* vertices, int32_t count, float flatness);
// A bound on flattenedPointBound from the vertex count alone, never below it: most glyphs are shown
// to fit by it without a walk of their vertices.
uint64_t flattenedPointCeiling(int32_t count, float flatness);

// Rasterises the glyph's outline under the placement with the library's exact-area antialiasing
// (curves flattened to 0.35 pixels) over the pixels [x0, x1) x [y0, y1) of the placement's pixel
// space, and combines each pixel's coverage into window (the byte of pixel (x0, y0); rows stride
// bytes apart) with unionCoverage. The library's own scanline pass, so an axis-aligned placement
// (b = c = 0) over a zero window gives the bytes of makeGlyphBitmapChecked. Nothing is drawn for
// an outline that is not in bounds, or when an allocation fails.
void rasteriseGlyphUnion(const FontInfo* font, int32_t glyph, const GlyphPlacement& placement, uint8_t* window,
                         int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

}  // namespace velnorath
