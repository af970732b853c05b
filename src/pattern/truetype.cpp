// The TrueType library's implementation, compiled once, here, with internal linkage. Its
// allocations go through the context of the record's user pointer, its assertions are compiled out
// (the validation in front of it is what keeps it in bounds), and its float-to-integer rounding
// uses the processor's truncating conversion, which is defined for every value.
#define STBTT_STATIC
#include "pattern/truetype.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "image/simd.h"
#include "pattern/font_validation.h"
#include "platform/memory.h"

namespace velnorath {
namespace {

bool inScratch(const TrueTypeAllocator* a, const void* block) {
    const auto* p = static_cast<const uint8_t*>(block);
    return a->scratch != nullptr && p >= a->scratch && p < a->scratch + kTrueTypeScratchBytes;
}

void* trueTypeAllocate(size_t size, void* user) {
    auto* allocator = static_cast<TrueTypeAllocator*>(user);
    Context* context = allocator != nullptr ? allocator->context : nullptr;
    if (context == nullptr) return alignedAlloc(size != 0 ? size : 1, kTrueTypeAllocationAlignment);
    if (allocator->scratchActive && allocator->scratch != nullptr &&
        size <= kTrueTypeScratchBytes - allocator->scratchUsed) {
        // Pieces keep the alignment of the block: sizes round up to 64 bytes.
        void* piece = allocator->scratch + allocator->scratchUsed;
        const uint64_t end = allocator->scratchUsed + uint64_t(size) + kTrueTypeAllocationAlignment - 1;
        allocator->scratchUsed = std::min(kTrueTypeScratchBytes, end & ~(kTrueTypeAllocationAlignment - 1));
        return piece;
    }
    return contextAlloc(context, size, kTrueTypeAllocationAlignment);
}

void trueTypeFree(void* block, void* user) {
    auto* allocator = static_cast<TrueTypeAllocator*>(user);
    Context* context = allocator != nullptr ? allocator->context : nullptr;
    if (allocator != nullptr && inScratch(allocator, block)) return;  // let go when the glyph ends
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

// glyphDataInBounds of a glyph in range, a pass kept in the record for the glyphs it has room for.
bool outlineInBounds(const FontInfo* font, int32_t glyph) {
    if (glyph >= kRememberedOutlineGlyphs) return glyphDataInBounds(&font->library, glyph);
    uint64_t& word = font->outlinesInBounds[glyph / 64];
    const uint64_t bit = uint64_t(1) << (glyph % 64);
    if ((word & bit) != 0) return true;
    if (!glyphDataInBounds(&font->library, glyph)) return false;
    word |= bit;
    return true;
}

}  // namespace

int32_t initTrueTypeFont(FontInfo* font, const uint8_t* data, uint32_t faceOffset) {
    font->library = {};
    font->inverseLineHeight = 0.0f;
    std::memset(font->outlinesInBounds, 0, sizeof(font->outlinesInBounds));
    const int32_t result = stbtt_InitFont(&font->library, data, int32_t(faceOffset));
    int32_t usable = result;
    if (result != 0) {
        int32_t ascent = 0, descent = 0, lineGap = 0;
        stbtt_GetFontVMetrics(&font->library, &ascent, &descent, &lineGap);
        // A font whose ascent is not above its descent has no line height to scale by: its scale
        // would be infinite or negative, so it is no usable font.
        if (ascent > descent) {
            font->inverseLineHeight = 1.0f / float(ascent - descent);
        } else {
            usable = 0;
        }
    }
    font->library.userdata = nullptr;
    return usable;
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
    if (!glyphInRange(font, glyph) || !outlineInBounds(font, glyph)) return 0;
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
    if (!glyphInRange(font, glyph) || !outlineInBounds(font, glyph)) return;
    stbtt_MakeGlyphBitmapSubpixel(&font->library, output, width, height, stride, scaleX, scaleY, shiftX, shiftY, glyph);
}

namespace {

// The running sum of a scanline's fill areas, stored over them: one float addition after another, as
// the library makes it. Adding zero gives the sum back unchanged (the sum starts at +0 and is never
// -0), so a group of four zero areas, the most of a glyph's scanline, takes the sum as it stands and
// the chain of additions runs only through the pixels where edges cross. Each group of four is
// stored whole, where combineScanline loads it, so that its load is served from the store; the last
// group runs past width into floats whose sums nobody uses.
void runningSum(float* filled, int32_t width) {
    float sum = 0.0f;
    for (int32_t i = 0; i < width; i += 4) {
        if (allLanesSet(bitCast<I32x4>(cmpEq(F32x4::load(filled + i), F32x4::zero())))) {
            store(F32x4::broadcast(sum), filled + i);
            continue;
        }
        const float s0 = sum + filled[i];
        const float s1 = s0 + filled[i + 1];
        const float s2 = s1 + filled[i + 2];
        sum = s2 + filled[i + 3];
        store(F32x4::set(s0, s1, s2, sum), filled + i);
    }
}

// The first n (1..15) bytes at p in the low lanes, the others zero; reads only those bytes, with two
// loads of the widest size that fits, the second ending at the last byte.
U8x16 loadFirstBytes(const uint8_t* p, int32_t n) {
    uint64_t low = 0, high = 0;
    if (n >= 8) {
        std::memcpy(&low, p, 8);
        if (n > 8) {
            std::memcpy(&high, p + n - 8, 8);
            high >>= 8 * (16 - n);
        }
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        low = a | ((uint64_t(b) >> (8 * (8 - n))) << 32);  // 64-bit: n = 4 shifts b out whole
    } else if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + n - 2, 2);
        low = a | (uint64_t(uint32_t(b) >> (8 * (4 - n))) << 16);
    } else {
        low = p[0];
    }
    return bitCast<U8x16>(U64x2::set(low, high));
}

// Writes the first n (1..15) lanes of v at p and nothing past them: two stores of the widest size
// that fits, overlapping with the same bytes where n is not a power of two.
void storeFirstBytes(U8x16 v, uint8_t* p, int32_t n) {
    alignas(16) uint8_t bytes[16];
    store(v, bytes);
    const int32_t size = n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
    std::memcpy(p + n - size, bytes + n - size, size_t(size));
    std::memcpy(p, bytes, size_t(size));
}

// One scanline's coverage combined into its window row: with the running sum of the areas filled
// from the left, k = |area + sum|, m = trunc(k 255 + 0.5) limited to [0, 255] (a NaN gives the
// minimum: nothing drawn), and row[i] = unionCoverage(row[i], m). Sixteen pixels at a time with
// the same single-precision operations and truncation; m = 0 leaves a pixel as it is, so every
// pixel is combined without a test. The pixels past the last whole group are read and written in
// pieces of their own length.
// NOTE: area and filled are read (and filled written) up to sixteen floats past width; the lanes
// past width are never written back to the row, but those floats must lie in the buffer.
void combineScanline(const float* area, float* filled, uint8_t* row, int32_t width) {
    runningSum(filled, width);
    const F32x4 scale = F32x4::broadcast(255.0f), half = F32x4::broadcast(0.5f);
    const auto coverage = [&](int32_t i) {
        const F32x4 k =
            addInOrder(mulInOrder(abs(addInOrder(F32x4::load(area + i), F32x4::load(filled + i))), scale), half);
        return toI32x4Truncate(k);
    };
    const auto coverage16 = [&](int32_t i) {
        return packToU8Saturate(packToI16Saturate(coverage(i), coverage(i + 4)),
                                packToI16Saturate(coverage(i + 8), coverage(i + 12)));
    };
    int32_t i = 0;
    for (; i + 16 <= width; i += 16) store(unionCoverage(U8x16::load(row + i), coverage16(i)), row + i);
    if (i < width) {
        const int32_t rest = width - i;
        storeFirstBytes(unionCoverage(loadFirstBytes(row + i, rest), coverage16(i)), row + i, rest);
    }
}

// The library's scanline pass over sorted edges (its exact-area rasteriser), with the pixel write
// replaced by the union with what the window holds. The scanline buffer is allocated and checked
// here: the library's own pass does not check its allocation.
void rasteriseSortedEdgesUnion(stbtt__edge* e, int32_t n, uint8_t* window, int32_t stride, int32_t offX, int32_t offY,
                               int32_t width, int32_t height, void* user) {
    // The areas and the fill areas (one more), and sixteen floats that combineScanline may use past
    // them, set once so that they hold numbers.
    float scanlineData[64 * 2 + 1 + 16];
    float* scanline = scanlineData;
    if (width > 64) {
        scanline = static_cast<float*>(STBTT_malloc((uint64_t(width) * 2 + 1 + 16) * sizeof(float), user));
        if (scanline == nullptr) return;
    }
    float* scanline2 = scanline + width;
    std::memset(scanline2 + width + 1, 0, 16 * sizeof(float));
    stbtt__hheap hh = {nullptr, nullptr, 0};
    stbtt__active_edge* active = nullptr;

    e[n].y0 = float(offY + height) + 1;  // sentinel
    for (int32_t j = 0, y = offY; j < height; ++j, ++y) {
        const float scanYTop = float(y);
        const float scanYBottom = float(y) + 1.0f;
        std::memset(scanline, 0, (uint64_t(width) * 2 + 1) * sizeof(float));  // both, end to end

        // Edges that end above this scanline leave the active list.
        for (stbtt__active_edge** step = &active; *step != nullptr;) {
            stbtt__active_edge* z = *step;
            if (z->ey <= scanYTop) {
                *step = z->next;
                z->direction = 0;
                stbtt__hheap_free(&hh, z);
            } else {
                step = &z->next;
            }
        }
        // Edges that start above its bottom join it.
        // NOTE: the library's pass always starts at the glyph's top; a window clipped below it would
        // meet edges that end above its first scanline, whose negative height would subtract
        // coverage. Those are dropped.
        for (; e->y0 <= scanYBottom; ++e) {
            if (e->y0 == e->y1 || e->y1 <= scanYTop) continue;
            stbtt__active_edge* z = stbtt__new_active(&hh, e, offX, scanYTop, user);
            if (z == nullptr) continue;
            if (j == 0 && offY != 0 && z->ey < scanYTop) z->ey = scanYTop;
            z->next = active;
            active = z;
        }
        if (active != nullptr) stbtt__fill_active_edges_new(scanline, scanline2 + 1, width, active, scanYTop);

        uint8_t* row = window + int64_t(j) * stride;
        // The window's rows lie a whole bitmap row apart, each on a page of its own in a large
        // bitmap: the next one is asked for while this one is summed.
        if (j + 1 < height) {
            for (int32_t i = 0; i < width; i += 64) __builtin_prefetch(row + stride + i, 1);
        }
        combineScanline(scanline, scanline2, row, width);
        for (stbtt__active_edge* z = active; z != nullptr; z = z->next) z->fx += z->fdx;
    }
    stbtt__hheap_cleanup(&hh, user);
    if (scanline != scanlineData) STBTT_free(scanline, user);
}

}  // namespace

// A quadratic piece is halved until the distance of its midpoint from its chord is within the
// tolerance, and that distance falls by 4 with every halving, at most 17 times.
uint64_t flattenedPointBound(const stbtt_vertex* vertices, int32_t count, float flatness) {
    const float limit = flatness * flatness * 0.25f;  // one halving more than the library needs
    uint64_t points = 0;
    float x = 0.0f, y = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        if (v.type == STBTT_vcurve || v.type == STBTT_vcubic) {
            const float mx = (x + 2.0f * v.cx + v.x) * 0.25f;
            const float my = (y + 2.0f * v.cy + v.y) * 0.25f;
            const float dx = (x + v.x) * 0.5f - mx;
            const float dy = (y + v.y) * 0.5f - my;
            float distance = dx * dx + dy * dy;
            uint32_t halvings = 0;
            for (; distance > limit && halvings < 17; ++halvings) distance *= 1.0f / 16.0f;
            // A cubic's control polygon bounds its flatness the same way; count it twice over.
            points += uint64_t(v.type == STBTT_vcubic ? 2 : 1) << halvings;
        } else {
            points += 1;
        }
        x = v.x;
        y = v.y;
    }
    return points;
}

// Every coordinate is a 16-bit value, so a curve's midpoint lies less than 2^31 (squared font units)
// from its chord's, and no vertex gives more than two pieces for each halving that distance needs.
uint64_t flattenedPointCeiling(int32_t count, float flatness) {
    const float limit = flatness * flatness * 0.25f;
    float distance = 2147483648.0f;
    uint32_t halvings = 0;
    for (; distance > limit && halvings < 17; ++halvings) distance *= 1.0f / 16.0f;
    return uint64_t(count) * (uint64_t(2) << halvings);
}

namespace {

// The flattened contours as edges in pixel space, each running downwards (y0 < y1) with invert set
// where the contour runs up, sorted by their tops; then the scanline pass.
void rasteriseContoursUnion(const stbtt__point* points, const int* lengths, int32_t contours, const GlyphPlacement& m,
                            uint8_t* window, int32_t stride, int32_t x0, int32_t y0, int32_t width, int32_t height,
                            void* user) {
    uint64_t total = 0;
    for (int32_t i = 0; i < contours; ++i) total += uint64_t(lengths[i]);
    if (total >= uint64_t(INT32_MAX)) return;
    auto* edges = static_cast<stbtt__edge*>(STBTT_malloc(sizeof(stbtt__edge) * (total + 1), user));
    if (edges == nullptr) return;
    int32_t n = 0;
    const stbtt__point* p = points;
    for (int32_t i = 0; i < contours; p += lengths[i], ++i) {
        const int32_t count = lengths[i];
        if (count <= 0) continue;
        // X = a x - c y + penX, Y = b x - d y + penY, once per point: an edge's start is the
        // previous edge's end, from the contour's last point to its first.
        const auto mapX = [&](const stbtt__point& q) { return (m.a * q.x - m.c * q.y) + m.penX; };
        const auto mapY = [&](const stbtt__point& q) { return (m.b * q.x - m.d * q.y) + m.penY; };
        float xj = mapX(p[count - 1]), yj = mapY(p[count - 1]);
        for (int32_t k = 0; k < count; ++k) {
            const float xk = mapX(p[k]), yk = mapY(p[k]);
            if (yj != yk) {  // horizontal: no coverage
                edges[n++] = yj < yk ? stbtt__edge{xj, yj, xk, yk, 1} : stbtt__edge{xk, yk, xj, yj, 0};
            }
            xj = xk;
            yj = yk;
        }
    }
    stbtt__sort_edges(edges, n);
    rasteriseSortedEdgesUnion(edges, n, window, stride, x0, y0, width, height, user);
    STBTT_free(edges, user);
}

// The glyph's allocations come from the scratch block for the scope's length, and all of them are
// let go at its end.
class GlyphScratchScope {
public:
    explicit GlyphScratchScope(void* user) : allocator_(static_cast<TrueTypeAllocator*>(user)) {
        if (allocator_ == nullptr) return;
        allocator_->scratchUsed = 0;
        allocator_->scratchActive = true;
    }
    ~GlyphScratchScope() {
        if (allocator_ == nullptr) return;
        allocator_->scratchUsed = 0;
        allocator_->scratchActive = false;
    }
    GlyphScratchScope(const GlyphScratchScope&) = delete;
    GlyphScratchScope& operator=(const GlyphScratchScope&) = delete;

private:
    TrueTypeAllocator* allocator_;
};

}  // namespace

void attachTrueTypeScratch(TrueTypeAllocator* allocator) {
    allocator->scratchUsed = 0;
    allocator->scratchActive = false;
    allocator->scratch = allocator->context != nullptr
                             ? static_cast<uint8_t*>(contextAlloc(allocator->context, kTrueTypeScratchBytes,
                                                                  kTrueTypeAllocationAlignment))
                             : nullptr;
}

void releaseTrueTypeScratch(TrueTypeAllocator* allocator) {
    if (allocator->scratch != nullptr) contextFree(allocator->context, allocator->scratch);
    allocator->scratch = nullptr;
    allocator->scratchUsed = 0;
    allocator->scratchActive = false;
}

void rasteriseGlyphUnion(const FontInfo* font, int32_t glyph, const GlyphPlacement& placement, uint8_t* window,
                         int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x1 <= x0 || y1 <= y0) return;
    void* user = font->library.userdata;
    const GlyphScratchScope scratch(user);
    stbtt_vertex* vertices = nullptr;
    const int32_t vertexCount = glyphShapeChecked(font, glyph, &vertices);
    if (vertexCount <= 0) {
        freeGlyphShape(font, vertices);
        return;
    }
    // The tolerance of 0.35 pixels in font units, by the smaller of the two scales.
    const float a = placement.a, b = placement.b, c = placement.c, d = placement.d;
    const float rowX = a * a + c * c;
    const float rowY = b * b + d * d;
    float flatness = 0.35f / std::sqrt(rowX < rowY ? rowX : rowY);
    // NOTE: scales past 2^64 square to infinity in floats, and the tolerance of 0 that gives would
    // never grow in the loop below. Such a map takes its tolerance from the squares in doubles, kept
    // at the smallest normal float at least (the render thread flushes smaller ones to 0).
    if (flatness == 0.0f) {
        const double least = std::min(double(a) * a + double(c) * c, double(b) * b + double(d) * d);
        flatness = float(std::max(0.35 / std::sqrt(least), double(FLT_MIN)));
    }
    // NOTE: the library counts flattened points in an int and splits a curve into up to 2^17
    // pieces; a glyph drawn tens of thousands of pixels tall could overflow that count. Such a
    // glyph is flattened more coarsely, so that its outline stays within kMaxFlattenedPoints.
    while (flattenedPointCeiling(vertexCount, flatness) > kMaxFlattenedPoints &&
           flattenedPointBound(vertices, vertexCount, flatness) > kMaxFlattenedPoints) {
        flatness *= 2.0f;
    }
    int* lengths = nullptr;
    int contours = 0;
    stbtt__point* points = stbtt_FlattenCurves(vertices, vertexCount, flatness, &lengths, &contours, user);
    freeGlyphShape(font, vertices);
    if (points != nullptr) {
        rasteriseContoursUnion(points, lengths, contours, placement, window, stride, x0, y0, x1 - x0, y1 - y0, user);
    }
    STBTT_free(lengths, user);
    STBTT_free(points, user);
}

}  // namespace velnorath
