/*
 * Runs one byte buffer as faces 0, 1 and 2 through the validation and one shared font cache, and
 * folds all that comes back into a single checksum. Each face that loads goes to exerciseFace,
 * which reads metrics, outlines and coverage glyph by glyph and then mixes in the sum exerciseText
 * makes from a laid out and drawn string. Entries belong to the cache, so it is released only
 * after the last face has been read.
 */
#include "support/font_exercise.h"

#include <cstring>
#include <iterator>

#include "pattern/font_cache.h"
#include "pattern/font_validation.h"
#include "pattern/murmur_hash.h"
#include "pattern/text_layout.h"

namespace velnorath::test {
namespace {

// Unicode ends at 0x10FFFF, so the last two values lie outside it, and 0x1F600 does not fit in 16
// bits. 0x41 and 0x56 stand side by side so that the kerning query sees them as a pair.
constexpr uint32_t kCodePoints[] = {0x41, 0x56, 0xC1, 0x20, 0x67, 0x2A, 0x4E2D, 0x1F600, 0x110000, 0xFFFFFFFF};
constexpr int32_t kBitmapWidth = 80;  // past 64 columns the rasteriser allocates its scanlines
constexpr int32_t kBitmapHeight = 48;

// The multiplication binds before the xor, so the order of the values counts. Negative values are
// sign-extended to 64 bits.
uint64_t mix(uint64_t sum, int64_t value) { return sum * 0x100000001B3ull ^ uint64_t(value); }

// A fixed string of two lines, laid out and drawn centred under a rotated and sheared map into a
// window wider than 64 columns, as a text node draws it.
uint64_t exerciseText(Context* context, FontCacheEntry* entry) {
    // Twelve code points: 0x41 and a line feed, then the ten of kCodePoints from index 2. The
    // count passed below is 12, although the pointer is to the 48 bytes.
    uint32_t text[std::size(kCodePoints) + 2] = {0x41, 0x0A};
    std::memcpy(text + 2, kCodePoints, sizeof(kCodePoints));
    uint8_t bitmap[kBitmapWidth * kBitmapHeight] = {};
    TextDrawParams params{};
    params.size = 40.0f;
    params.alignment = TextAlignCentre;
    // The determinant is 0.9 * 1.1 + 0.4 * 0.3 = 1.11, so the map can be inverted.
    params.Xx = 0.9f, params.Yx = 0.4f, params.Xy = -0.3f, params.Yy = 1.1f;
    params.originX = 40.5f, params.originY = 20.25f;
    params.coverage = bitmap;
    params.width = kBitmapWidth, params.height = kBitmapHeight, params.stride = kBitmapWidth;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    int32_t bounds[4] = {};
    layoutText(context, entry, bounds, &params, bytes, uint32_t(std::size(text)));
    renderText(context, entry, &params, bytes, uint32_t(std::size(text)));
    uint64_t sum = 0;
    for (int32_t b : bounds) sum = mix(sum, b);
    for (uint8_t coverage : bitmap) sum = mix(sum, coverage);
    return sum;
}

uint64_t exerciseFace(Context* context, FontCacheEntry* entry) {
    FontInfo* font = &entry->fontInfo;
    TrueTypeAllocator allocator{context};
    // The allocator lives on this stack frame while the entry outlives it in the cache, so the
    // pointer is cleared before the function returns.
    font->library.userdata = &allocator;
    uint64_t sum = 0;

    int32_t ascent = 0, descent = 0, lineGap = 0;
    fontVerticalMetrics(font, &ascent, &descent, &lineGap);
    sum = mix(mix(mix(sum, ascent), descent), lineGap);
    // The first kerning query pairs glyph 0 with the glyph of 0x41; later ones use the glyph
    // before.
    int32_t previous = 0;
    for (uint32_t codePoint : kCodePoints) {
        const int32_t glyph = findGlyphChecked(font, codePoint);
        int32_t advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        glyphHMetricsChecked(font, glyph, &advance, &bearing);
        sum = mix(mix(mix(sum, glyph), advance), bearing);
        sum = mix(sum, glyphKernAdvanceChecked(font, previous, glyph));
        if (glyphBoxChecked(font, glyph, &x0, &y0, &x1, &y1)) sum = mix(mix(mix(mix(sum, x0), y0), x1), y1);
        previous = glyph;

        stbtt_vertex* vertices = nullptr;
        const int32_t count = glyphShapeChecked(font, glyph, &vertices);
        for (int32_t i = 0; i < count; ++i) {
            sum = mix(mix(mix(sum, vertices[i].type), vertices[i].x), vertices[i].y);
            sum = mix(mix(sum, vertices[i].cx), vertices[i].cy);
        }
        freeGlyphShape(font, vertices);

        // A small scale keeps the glyph's pixel box near the window whatever its font units are.
        const float scale = 0.02f;
        int32_t ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
        glyphBitmapBoxChecked(font, glyph, scale, scale, 0.25f, 0.5f, &ix0, &iy0, &ix1, &iy1);
        sum = mix(mix(mix(mix(sum, ix0), iy0), ix1), iy1);
        uint8_t bitmap[kBitmapWidth * kBitmapHeight] = {};
        makeGlyphBitmapChecked(font, bitmap, kBitmapWidth, kBitmapHeight, kBitmapWidth, scale, scale, 0.25f, 0.5f,
                               glyph);
        for (uint8_t coverage : bitmap) sum = mix(sum, coverage);
    }
    // Goes by glyph index, so it also reaches glyphs that none of the code points map to.
    for (int32_t glyph = 0; glyph < font->library.numGlyphs && glyph < 64; ++glyph) {
        sum = mix(sum, glyphDataInBounds(&font->library, glyph) ? 1 : 0);
    }
    font->library.userdata = nullptr;
    return mix(sum, exerciseText(context, entry));
}

}  // namespace

FontExerciseResult exerciseFontBytes(VelnorathContext* context, const uint8_t* data, size_t size) {
    FontExerciseResult result;
    if (size > kMaxFontDataSize) return result;
    const uint32_t byteSize = uint32_t(size);
    const uint32_t fontId = fontIdOf(data, byteSize);
    FontCache cache;
    initFontCache(&cache);
    for (uint32_t face = 0; face < 3; ++face) {
        // Asked of the caller's bytes separately from the load, so a disagreement in either
        // direction traps.
        const bool valid = validateFontData(data, size, face) == FontDataValid;
        FontCacheEntry* entry = findOrLoadFont(&cache, context, data, byteSize, true, fontId, face);
        // The cache loads exactly the faces the validation vouches for.
        if ((entry != nullptr) != valid) __builtin_trap();
        // A face that fails does not end the loop; the later ones are still tried.
        if (entry == nullptr) continue;
        result.facesLoaded += 1;
        result.checksum = mix(result.checksum, exerciseFace(context, entry));
    }
    releaseFontCache(&cache, context);
    return result;
}

}  // namespace velnorath::test
