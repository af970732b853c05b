// The TrueType library's implementation, compiled once, here, with internal linkage. Its
// allocations go through the context of the record's user pointer, its assertions are compiled out
// (the validation in front of it is what keeps it in bounds), and its float-to-integer rounding
// uses the processor's truncating conversion, which is defined for every value.
#define STBTT_STATIC
#include "pattern/truetype.h"

#include <cmath>

#include "image/simd.h"
#include "pattern/font_validation.h"
#include "platform/memory.h"

namespace velnorath {
namespace {

void* trueTypeAllocate(size_t size, void* user) {
    Context* context = user != nullptr ? static_cast<TrueTypeAllocator*>(user)->context : nullptr;
    if (context == nullptr) return alignedAlloc(size != 0 ? size : 1, kTrueTypeAllocationAlignment);
    return contextAlloc(context, size, kTrueTypeAllocationAlignment);
}

void trueTypeFree(void* block, void* user) {
    Context* context = user != nullptr ? static_cast<TrueTypeAllocator*>(user)->context : nullptr;
    if (context == nullptr) {
        if (block != nullptr) alignedFree(block);
        return;
    }
    contextFree(context, block);
}

inline int32_t floorToInt32(double x) { return truncateToInt32(std::floor(x)); }
inline int32_t ceilToInt32(double x) { return truncateToInt32(std::ceil(x)); }

}  // namespace
}  // namespace velnorath

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(x, u) ::velnorath::trueTypeAllocate((x), (u))
#define STBTT_free(x, u) ::velnorath::trueTypeFree((x), (u))
#define STBTT_assert(x) ((void)0)
#define STBTT_ifloor(x) ::velnorath::floorToInt32(x)
#define STBTT_iceil(x) ::velnorath::ceilToInt32(x)

// The library's own code is not held to the engine's warning set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace velnorath {
namespace {

bool glyphInRange(const FontInfo* font, int32_t glyph) { return glyph >= 0 && glyph < font->library.numGlyphs; }

}  // namespace

int32_t initTrueTypeFont(FontInfo* font, const uint8_t* data, uint32_t faceOffset) {
    font->library = {};
    font->inverseLineHeight = 0.0f;
    const int32_t result = stbtt_InitFont(&font->library, data, int32_t(faceOffset));
    if (result != 0) {
        int32_t ascent = 0, descent = 0, lineGap = 0;
        stbtt_GetFontVMetrics(&font->library, &ascent, &descent, &lineGap);
        // NOTE: a font whose ascent equals its descent gets an infinite scale; the text layout
        // converts through the truncating helpers, so that stays defined.
        font->inverseLineHeight = 1.0f / float(ascent - descent);
    }
    font->library.userdata = nullptr;
    return result;
}

void fontVerticalMetrics(const FontInfo* font, int32_t* ascent, int32_t* descent, int32_t* lineGap) {
    stbtt_GetFontVMetrics(&font->library, ascent, descent, lineGap);
}

int32_t findGlyphChecked(const FontInfo* font, uint32_t codePoint) {
    // A code point above 2^31 would reach the library as a negative int and index before the map.
    if (codePoint > 0x10FFFF) return 0;
    const int32_t glyph = stbtt_FindGlyphIndex(&font->library, int32_t(codePoint));
    return glyphInRange(font, glyph) ? glyph : 0;
}

void glyphHMetricsChecked(const FontInfo* font, int32_t glyph, int32_t* advance, int32_t* leftSideBearing) {
    stbtt_GetGlyphHMetrics(&font->library, glyphInRange(font, glyph) ? glyph : 0, advance, leftSideBearing);
}

int32_t glyphKernAdvanceChecked(const FontInfo* font, int32_t glyph1, int32_t glyph2) {
    if (!glyphInRange(font, glyph1) || !glyphInRange(font, glyph2)) return 0;
    return stbtt_GetGlyphKernAdvance(&font->library, glyph1, glyph2);
}

bool glyphBoxChecked(const FontInfo* font, int32_t glyph, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    if (!glyphInRange(font, glyph)) return false;
    return stbtt_GetGlyphBox(&font->library, glyph, x0, y0, x1, y1) != 0;
}

int32_t glyphShapeChecked(const FontInfo* font, int32_t glyph, stbtt_vertex** vertices) {
    *vertices = nullptr;
    if (!glyphInRange(font, glyph) || !glyphDataInBounds(&font->library, glyph)) return 0;
    return stbtt_GetGlyphShape(&font->library, glyph, vertices);
}

void freeGlyphShape(const FontInfo* font, stbtt_vertex* vertices) { stbtt_FreeShape(&font->library, vertices); }

void glyphBitmapBoxChecked(const FontInfo* font, int32_t glyph, float scaleX, float scaleY, float shiftX, float shiftY,
                           int32_t* ix0, int32_t* iy0, int32_t* ix1, int32_t* iy1) {
    if (!glyphInRange(font, glyph)) {
        *ix0 = *iy0 = *ix1 = *iy1 = 0;
        return;
    }
    stbtt_GetGlyphBitmapBoxSubpixel(&font->library, glyph, scaleX, scaleY, shiftX, shiftY, ix0, iy0, ix1, iy1);
}

void makeGlyphBitmapChecked(const FontInfo* font, uint8_t* output, int32_t width, int32_t height, int32_t stride,
                            float scaleX, float scaleY, float shiftX, float shiftY, int32_t glyph) {
    if (!glyphInRange(font, glyph) || !glyphDataInBounds(&font->library, glyph)) return;
    stbtt_MakeGlyphBitmapSubpixel(&font->library, output, width, height, stride, scaleX, scaleY, shiftX, shiftY, glyph);
}

}  // namespace velnorath
