// Drawing text: every line from its pen start (moved back by its own width for centred and right
// text), glyph after glyph at subpixel pen positions, each glyph under the full map, clipped to the
// window and combined with it as a union.
#include <cmath>

#include "pattern/text_layout.h"
#include "pattern/text_metrics.h"

namespace velnorath {
namespace {

bool isFinite(float v) { return std::isfinite(v); }

// The glyph at pen (penX, penY): its pixel box is the floor and ceil of its box's corners under
// X = a x - c y + penX, Y = b x - d y + penY, clipped to the window.
void drawGlyph(const FontInfo* font, int32_t glyph, const TextMap& m, float penX, float penY,
               const TextDrawParams* params) {
    const GlyphBox box = glyphBox(font, glyph);
    if (!box.present) return;
    // The corner that minimises a term takes the low end where its coefficient is not negative;
    // -c y and -d y run the other way.
    const auto pick = [](float k, int32_t low, int32_t high, bool smallest) {
        return float((k >= 0.0f) == smallest ? low : high);
    };
    const float xMin = (m.a * pick(m.a, box.x0, box.x1, true) - m.c * pick(m.c, box.y0, box.y1, false)) + penX;
    const float xMax = (m.a * pick(m.a, box.x0, box.x1, false) - m.c * pick(m.c, box.y0, box.y1, true)) + penX;
    const float yMin = (m.b * pick(m.b, box.x0, box.x1, true) - m.d * pick(m.d, box.y0, box.y1, false)) + penY;
    const float yMax = (m.b * pick(m.b, box.x0, box.x1, false) - m.d * pick(m.d, box.y0, box.y1, true)) + penY;
    int32_t ix0 = floorToInt32(xMin), iy0 = floorToInt32(yMin);
    int32_t ix1 = ceilToInt32(xMax), iy1 = ceilToInt32(yMax);
    if (ix1 < ix0 || iy1 < iy0) return;
    if (ix0 < 0) ix0 = 0;
    if (iy0 < 0) iy0 = 0;
    if (ix1 > int32_t(params->width)) ix1 = int32_t(params->width);
    if (iy1 > int32_t(params->height)) iy1 = int32_t(params->height);
    if (ix1 <= ix0 || iy1 <= iy0) return;
    uint8_t* window = params->coverage + int64_t(iy0) * params->stride + ix0;
    rasteriseGlyphUnion(font, glyph, GlyphPlacement{m.a, m.b, m.c, m.d, penX, penY}, window, int32_t(params->stride),
                        ix0, iy0, ix1, iy1);
}

}  // namespace

void renderText(Context* context, FontCacheEntry* entry, const TextDrawParams* params, const uint8_t* codePoints,
                uint32_t count) {
    const FontInfo* font = &entry->fontInfo;
    const TextMap m = textMap(font, params);
    if (!isFinite(m.a) || !isFinite(m.b) || !isFinite(m.c) || !isFinite(m.d) || !isFinite(params->originX) ||
        !isFinite(params->originY) || params->coverage == nullptr || params->width > INT32_MAX ||
        params->height > INT32_MAX || params->stride > INT32_MAX) {
        return;
    }
    TrueTypeAllocator allocator{context};
    attachTrueTypeScratch(&allocator);
    UserPointerScope scope(&entry->fontInfo, &allocator);

    int32_t ascent = 0, descent = 0, lineGap = 0;
    fontVerticalMetrics(font, &ascent, &descent, &lineGap);
    const int64_t lineHeight = int64_t(ascent) - descent + lineGap;
    int64_t lineY = 0;
    for (uint64_t start = 0; start <= count;) {
        uint64_t end = start;
        while (end < count && codePointAt(codePoints, end) != kLineFeed) ++end;
        if (end > start) {
            // The line's pen starts at (c, d) lineY + origin, moved back by its width (half of it when
            // centred). Alignment 3 is drawn as left, as the layout boxes it.
            float penX = m.c * float(lineY) + params->originX;
            float penY = m.d * float(lineY) + params->originY;
            if (params->alignment == TextAlignCentre || params->alignment == TextAlignRight) {
                const float share = params->alignment == TextAlignCentre ? 0.5f : 1.0f;
                const float t = float(measureTextRun(font, codePoints + 4 * start, uint32_t(end - start))) * share;
                penX = penX - t * m.a;
                penY = penY - m.b * t;
            }
            int32_t glyph = findGlyphChecked(font, codePointAt(codePoints, start));
            for (uint64_t i = start; i < end; ++i) {
                drawGlyph(font, glyph, m, penX, penY, params);
                if (i + 1 == end) break;
                const int32_t next = findGlyphChecked(font, codePointAt(codePoints, i + 1));
                const float advance =
                    float(int64_t(glyphAdvance(font, glyph)) + glyphKernAdvanceChecked(font, glyph, next));
                penX = penX + advance * m.a;
                penY = penY + advance * m.b;
                glyph = next;
            }
        }
        lineY += lineHeight;
        start = end + 1;
    }
    releaseTrueTypeScratch(&allocator);
}

}  // namespace velnorath
