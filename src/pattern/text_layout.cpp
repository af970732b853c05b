// Measuring and boxing text: line widths in font units from advances, kerning and the boxes of
// each line's first and last glyphs, and the pixel box of the text rectangle under the map.
#include "pattern/text_layout.h"

#include <cmath>
#include <cstring>

#include "image/simd.h"
#include "pattern/text_metrics.h"

namespace velnorath {

int64_t measureTextRun(const FontInfo* font, const uint8_t* codePoints, uint32_t count) {
    if (count == 0) return 0;
    int32_t glyph = findGlyphChecked(font, codePointAt(codePoints, 0));
    int64_t width = -glyphBox(font, glyph).x0;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const int32_t next = findGlyphChecked(font, codePointAt(codePoints, i + 1));
        width += glyphAdvance(font, glyph) + glyphKernAdvanceChecked(font, glyph, next);
        glyph = next;
    }
    return width + glyphBox(font, glyph).x1;
}

void layoutText(Context* context, FontCacheEntry* entry, int32_t bounds[4], const TextDrawParams* params,
                const uint8_t* codePoints, uint32_t count) {
    const FontInfo* font = &entry->fontInfo;
    TrueTypeAllocator allocator{context};
    UserPointerScope scope(&entry->fontInfo, &allocator);

    int64_t lines = 1, minX = 0, maxX = 0, lineWidth = 0;
    bool atLineStart = true;
    int32_t glyph = count != 0 ? findGlyphChecked(font, codePointAt(codePoints, 0)) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = codePointAt(codePoints, i);
        const GlyphBox box = glyphBox(font, glyph);
        if (atLineStart) {
            if (i == 0 || box.x0 < minX) minX = box.x0;
            atLineStart = false;
        }
        if (c == kLineFeed) {
            ++lines;
            atLineStart = true;
        }
        const bool last = i + 1 == count;
        const uint32_t nextCode = last ? 0 : codePointAt(codePoints, i + 1);
        const int32_t next = last ? 0 : findGlyphChecked(font, nextCode);
        if (!last && nextCode != kLineFeed) {
            if (c != kLineFeed) lineWidth += glyphAdvance(font, glyph) + glyphKernAdvanceChecked(font, glyph, next);
        } else {
            // The line's last glyph (a line feed that ends the text or precedes another counts its own box).
            if (lineWidth + box.x1 > maxX) maxX = lineWidth + box.x1;
            lineWidth = 0;
        }
        glyph = next;
    }

    // Centre: both ends move left by half the width, rounded away from zero; right: the text ends
    // where it began. Alignment 3 (which a node's two bits allow) is left, as in renderText.
    const int64_t w = maxX - minX;
    if (params->alignment == TextAlignCentre) {
        const int64_t h = (w + 1) / 2;
        minX -= h;
        maxX -= h;
    } else if (params->alignment == TextAlignRight) {
        maxX = minX;
        minX -= w;
    }

    int32_t ascent = 0, descent = 0, lineGap = 0;
    fontVerticalMetrics(font, &ascent, &descent, &lineGap);
    const int64_t lineHeight = int64_t(ascent) - descent + lineGap;
    const int64_t top = -int64_t(ascent);
    const int64_t bottom = lines * lineHeight - ascent;

    // Each bound at the corner of the rectangle that minimises or maximises it:
    // X = (a x + originX) + c y, Y = (b x + originY) + d y.
    const TextMap m = textMap(font, params);
    const auto corner = [](float k, int64_t low, int64_t high, bool smallest) {
        return float((k >= 0.0f) == smallest ? low : high);
    };
    const float xMin = (m.a * corner(m.a, minX, maxX, true) + params->originX) + m.c * corner(m.c, top, bottom, true);
    const float yMin = (m.b * corner(m.b, minX, maxX, true) + params->originY) + m.d * corner(m.d, top, bottom, true);
    const float xMax = (m.a * corner(m.a, minX, maxX, false) + params->originX) + m.c * corner(m.c, top, bottom, false);
    const float yMax = (m.b * corner(m.b, minX, maxX, false) + params->originY) + m.d * corner(m.d, top, bottom, false);
    bounds[0] = floorToInt32(xMin);
    bounds[1] = floorToInt32(yMin);
    bounds[2] = ceilToInt32(xMax);
    bounds[3] = ceilToInt32(yMax);
    if (bounds[2] < bounds[0]) bounds[2] = bounds[0];
    if (bounds[3] < bounds[1]) bounds[3] = bounds[1];
}

}  // namespace velnorath
