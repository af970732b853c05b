// Small helpers shared by text layout and rendering: code points, glyph metrics in 64-bit-safe
// form, the map from text space to pixels, and the user-pointer scope of a font record.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/simd.h"
#include "pattern/text_params.h"
#include "pattern/truetype.h"

namespace velnorath {

inline constexpr uint32_t kLineFeed = 10;

inline uint32_t codePointAt(const uint8_t* codePoints, uint64_t i) {
    uint32_t c;
    std::memcpy(&c, codePoints + 4 * i, 4);
    return c;
}

struct GlyphBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool present = false;
};

// The glyph's box from its header; all 0 (and not present) without one.
inline GlyphBox glyphBox(const FontInfo* font, int32_t glyph) {
    GlyphBox box;
    box.present = glyphBoxChecked(font, glyph, &box.x0, &box.y0, &box.x1, &box.y1);
    if (!box.present) box = GlyphBox{};
    return box;
}

inline int32_t glyphAdvance(const FontInfo* font, int32_t glyph) {
    int32_t advance = 0, bearing = 0;
    glyphHMetricsChecked(font, glyph, &advance, &bearing);
    return advance;
}

// floor and ceil, exact, then truncated the processor's way: an out-of-range value or a NaN gives
// -2^31.
inline int32_t floorToInt32(float v) { return truncateToInt32(std::floor(double(v))); }
inline int32_t ceilToInt32(float v) { return truncateToInt32(std::ceil(double(v))); }

// a = s Xx, b = s Yx, c = s Xy, d = s Yy with s = size / (ascent - descent).
struct TextMap {
    float a, b, c, d;
};
inline TextMap textMap(const FontInfo* font, const TextDrawParams* params) {
    const float s = params->size * font->inverseLineHeight;
    return {s * params->Xx, s * params->Yx, s * params->Xy, s * params->Yy};
}

// Points the font record's user pointer at an allocator block for the scope's length.
class UserPointerScope {
public:
    UserPointerScope(FontInfo* font, TrueTypeAllocator* allocator) : font_(font) {
        font_->library.userdata = allocator;
    }
    ~UserPointerScope() { font_->library.userdata = nullptr; }
    UserPointerScope(const UserPointerScope&) = delete;
    UserPointerScope& operator=(const UserPointerScope&) = delete;

private:
    FontInfo* font_;
};

}  // namespace velnorath
