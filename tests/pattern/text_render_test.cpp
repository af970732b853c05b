// Glyph rendering: axis-aligned glyphs match the TrueType library's own rasteriser bit for bit
// (pinning the header the engine is built on), glyphs under a rotated map match a 16 x 16
// supersampled reference, pens advance by advance and kerning along the map, lines start one line
// height down, coverage adds up as a union, and glyphs stay inside their window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <numbers>
#include <random>
#include <vector>

#include "pattern/text_layout.h"
#include "runtime/cpu_features.h"
#include "support/counting_allocator.h"
#include "support/test_font.h"
#include "support/text_fonts.h"

namespace velnorath {
namespace {

using test::codePointBytes;

class TextRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dejavu_ = test::loadFont(test::readFontFile());
        ASSERT_TRUE(dejavu_->usable) << test::kDejaVuSansPath << " is missing: run scripts/install-deps.sh";
    }
    const FontInfo* info() const { return dejavu_->info(); }

    std::unique_ptr<test::LoadedFont> dejavu_;
};

struct Window {
    uint32_t width, height;
    std::vector<uint8_t> bytes;
    Window(uint32_t w, uint32_t h) : width(w), height(h), bytes(size_t(w) * h, 0) {}
    uint8_t at(uint32_t x, uint32_t y) const { return bytes[size_t(y) * width + x]; }
};

TextDrawParams drawParams(Window& window, float size, float Xx, float Yx, float Xy, float Yy, float originX,
                          float originY, uint32_t alignment = TextAlignLeft) {
    TextDrawParams p{};
    p.size = size;
    p.alignment = alignment;
    p.Xx = Xx, p.Yx = Yx, p.Xy = Xy, p.Yy = Yy;
    p.originX = originX, p.originY = originY;
    p.coverage = window.bytes.data();
    p.width = window.width;
    p.height = window.height;
    p.stride = window.width;
    return p;
}

// The glyph drawn alone at a pen, clipped to the window as renderText clips it.
void drawGlyphAt(const FontInfo* font, int32_t glyph, float a, float b, float c, float d, float penX, float penY,
                 Window& window) {
    int32_t x0, y0, x1, y1;
    if (!glyphBoxChecked(font, glyph, &x0, &y0, &x1, &y1)) return;
    float xs[4], ys[4];
    int i = 0;
    for (const int32_t x : {x0, x1}) {
        for (const int32_t y : {y0, y1}) {
            xs[i] = (a * float(x) - c * float(y)) + penX;
            ys[i] = (b * float(x) - d * float(y)) + penY;
            ++i;
        }
    }
    const int32_t ix0 = std::max(0, int32_t(std::floor(*std::min_element(xs, xs + 4))));
    const int32_t iy0 = std::max(0, int32_t(std::floor(*std::min_element(ys, ys + 4))));
    const int32_t ix1 = std::min(int32_t(window.width), int32_t(std::ceil(*std::max_element(xs, xs + 4))));
    const int32_t iy1 = std::min(int32_t(window.height), int32_t(std::ceil(*std::max_element(ys, ys + 4))));
    if (ix1 <= ix0 || iy1 <= iy0) return;
    rasteriseGlyphUnion(font, glyph, GlyphPlacement{a, b, c, d, penX, penY},
                        window.bytes.data() + size_t(iy0) * window.width + ix0, int32_t(window.width), ix0, iy0, ix1,
                        iy1);
}

TEST_F(TextRenderTest, AxisAlignedGlyphsMatchTheLibraryRasteriserBitForBit) {
    // Pixel heights of 32 and 256 (scanlines on the stack and allocated), with subpixel shifts.
    uint32_t compared = 0;
    for (const float pixels : {32.0f, 256.0f}) {
        const float scale = pixels * info()->inverseLineHeight;
        for (const char c : {'A', 'g', 'W', '@', '&', 'o', '%', 'S'}) {
            const int32_t glyph = findGlyphChecked(info(), uint32_t(uint8_t(c)));
            for (const auto& [shiftX, shiftY] : {std::pair{0.0f, 0.0f}, {0.25f, 0.5f}, {0.7f, 0.1f}}) {
                int32_t ix0, iy0, ix1, iy1;
                glyphBitmapBoxChecked(info(), glyph, scale, scale, shiftX, shiftY, &ix0, &iy0, &ix1, &iy1);
                Window stock(uint32_t(ix1 - ix0), uint32_t(iy1 - iy0));
                makeGlyphBitmapChecked(info(), stock.bytes.data(), int32_t(stock.width), int32_t(stock.height),
                                       int32_t(stock.width), scale, scale, shiftX, shiftY, glyph);
                Window ours(stock.width, stock.height);
                rasteriseGlyphUnion(info(), glyph, GlyphPlacement{scale, 0.0f, 0.0f, scale, shiftX, shiftY},
                                    ours.bytes.data(), int32_t(ours.width), ix0, iy0, ix1, iy1);
                ASSERT_EQ(ours.bytes, stock.bytes)
                    << "'" << c << "' at " << pixels << " px, shift " << shiftX << ", " << shiftY;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 48u);
}

TEST_F(TextRenderTest, AxisAlignedGlyphsCombineWithHeldCoverageAsTheLibraryBitmapsUnion) {
    // Every printable ASCII glyph from 8 to 300 pixels (rows shorter than sixteen pixels, every
    // remainder past a whole group, scanlines on the stack and allocated), at subpixel shifts, drawn
    // over seeded random bytes inside a wider bitmap: each pixel of the box is the union of what it
    // held with the library's own byte, and the bytes beside the box keep what they held.
    std::mt19937 random(16);
    constexpr uint32_t kMargin = 16;
    uint32_t narrow = 0, wide = 0;
    for (const float pixels : {8.0f, 11.0f, 15.5f, 23.0f, 32.0f, 47.0f, 64.0f, 97.0f, 150.0f, 213.0f, 300.0f}) {
        const float scale = pixels * info()->inverseLineHeight;
        for (uint32_t c = 33; c < 127; ++c) {
            const int32_t glyph = findGlyphChecked(info(), c);
            const float shiftX = float(c % 7) / 7.0f, shiftY = float(c % 5) / 5.0f;
            int32_t ix0, iy0, ix1, iy1;
            glyphBitmapBoxChecked(info(), glyph, scale, scale, shiftX, shiftY, &ix0, &iy0, &ix1, &iy1);
            if (ix1 <= ix0 || iy1 <= iy0) continue;
            Window stock(uint32_t(ix1 - ix0), uint32_t(iy1 - iy0));
            makeGlyphBitmapChecked(info(), stock.bytes.data(), int32_t(stock.width), int32_t(stock.height),
                                   int32_t(stock.width), scale, scale, shiftX, shiftY, glyph);
            Window held(stock.width + 2 * kMargin, stock.height);
            for (uint8_t& byte : held.bytes) byte = uint8_t(random());
            Window ours = held;
            rasteriseGlyphUnion(info(), glyph, GlyphPlacement{scale, 0.0f, 0.0f, scale, shiftX, shiftY},
                                ours.bytes.data() + kMargin, int32_t(ours.width), ix0, iy0, ix1, iy1);
            for (uint32_t y = 0; y < held.height; ++y) {
                for (uint32_t x = 0; x < held.width; ++x) {
                    const bool inside = x >= kMargin && x < kMargin + stock.width;
                    const uint32_t want =
                        inside ? unionCoverage(held.at(x, y), stock.at(x - kMargin, y)) : held.at(x, y);
                    ASSERT_EQ(ours.at(x, y), want) << "'" << char(c) << "' at " << pixels << " px, (" << x << ", " << y
                                                   << ") of " << stock.width << " x " << stock.height;
                }
            }
            (stock.width < 16 ? narrow : wide) += 1;
        }
    }
    EXPECT_GT(narrow, 100u);
    EXPECT_GT(wide, 300u);
}

TEST_F(TextRenderTest, GlyphsDrawnAgainAfterTheirOutlineCheckIsKeptDrawTheSameBytes) {
    // Glyphs across the whole font, below and past the ones whose check the record keeps: the draw
    // that walks the outline and the draw after it, which finds the pass kept, give the same bytes.
    const int32_t glyphs = info()->library.numGlyphs;
    ASSERT_GT(glyphs, 2 * kRememberedOutlineGlyphs);
    uint32_t drawn = 0;
    for (int32_t glyph = 0; glyph < glyphs; glyph += 19) {
        FontInfo font = *info();
        std::memset(font.outlinesInBounds, 0, sizeof(font.outlinesInBounds));
        Window walked(64, 64), kept(64, 64);
        const GlyphPlacement placement{0.03f, 0.0f, 0.0f, 0.03f, 20.3f, 40.6f};
        rasteriseGlyphUnion(&font, glyph, placement, walked.bytes.data(), 64, 0, 0, 64, 64);
        rasteriseGlyphUnion(&font, glyph, placement, kept.bytes.data(), 64, 0, 0, 64, 64);
        ASSERT_EQ(kept.bytes, walked.bytes) << "glyph " << glyph;
        const bool inked = std::any_of(walked.bytes.begin(), walked.bytes.end(), [](uint8_t b) { return b != 0; });
        if (inked && glyph < kRememberedOutlineGlyphs) {
            EXPECT_EQ((font.outlinesInBounds[glyph / 64] >> (glyph % 64)) & 1, 1u) << "glyph " << glyph;
        }
        drawn += inked ? 1 : 0;
    }
    EXPECT_GT(drawn, 200u);
}

TEST_F(TextRenderTest, TheVertexCountsBoundOfFlattenedPointsIsNeverBelowTheWalkedBound) {
    // Every glyph of the font over tolerances from far finer than any drawable glyph needs to
    // coarser than a pixel at small sizes: a glyph the count shows to fit also fits when walked.
    const int32_t glyphs = info()->library.numGlyphs;
    uint32_t shown = 0, walked = 0;
    for (int32_t glyph = 0; glyph < glyphs; ++glyph) {
        stbtt_vertex* vertices = nullptr;
        const int32_t count = glyphShapeChecked(info(), glyph, &vertices);
        for (int32_t k = -24; k <= 8; ++k) {
            const float flatness = std::ldexp(1.0f, k);
            const uint64_t bound = flattenedPointBound(vertices, count, flatness);
            ASSERT_GE(flattenedPointCeiling(count, flatness), bound) << "glyph " << glyph << ", 2^" << k;
            if (count > 0 && flattenedPointCeiling(count, flatness) <= kMaxFlattenedPoints) ++shown;
            if (count > 0 && bound > kMaxFlattenedPoints) ++walked;
        }
        freeGlyphShape(info(), vertices);
    }
    // Both sides of the limit are met.
    EXPECT_GT(shown, 1000u);
    EXPECT_GT(walked, 50u);
}

// Coverage of the glyph's outline under the map at 16 x 16 sample points per pixel (nonzero
// winding), scaled to 0..255.
Window supersampledGlyph(const FontInfo* font, int32_t glyph, float a, float b, float c, float d, float penX,
                         float penY, uint32_t width, uint32_t height) {
    stbtt_vertex* vertices = nullptr;
    const int32_t count = glyphShapeChecked(font, glyph, &vertices);
    struct Segment {
        double x0, y0, x1, y1;
    };
    std::vector<Segment> segments;
    const auto map = [&](double x, double y) {
        return std::pair{double(a) * x - double(c) * y + penX, double(b) * x - double(d) * y + penY};
    };
    double px = 0, py = 0, startX = 0, startY = 0;
    const auto lineTo = [&](double x, double y) {
        const auto [sx, sy] = map(px, py);
        const auto [ex, ey] = map(x, y);
        segments.push_back({sx, sy, ex, ey});
        px = x, py = y;
    };
    // Curves are halved until their midpoint lies within the rasteriser's tolerance of 0.35 pixels of
    // the chord, as the rasteriser flattens them: the reference differs by sampling alone.
    const double rowX = double(a) * a + double(c) * c, rowY = double(b) * b + double(d) * d;
    const double flatness = 0.35 / std::sqrt(std::min(rowX, rowY));
    const std::function<void(double, double, double, double, double, double, int)> curveTo =
        [&](double x0, double y0, double x1, double y1, double x2, double y2, int depth) {
            const double mx = (x0 + 2 * x1 + x2) / 4, my = (y0 + 2 * y1 + y2) / 4;
            const double dx = (x0 + x2) / 2 - mx, dy = (y0 + y2) / 2 - my;
            if (depth < 16 && dx * dx + dy * dy > flatness * flatness) {
                curveTo(x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, mx, my, depth + 1);
                curveTo(mx, my, (x1 + x2) / 2, (y1 + y2) / 2, x2, y2, depth + 1);
            } else {
                lineTo(x2, y2);
            }
        };
    for (int32_t i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        if (v.type == STBTT_vmove) {
            if (i != 0) lineTo(startX, startY);
            px = startX = v.x, py = startY = v.y;
        } else if (v.type == STBTT_vline) {
            lineTo(v.x, v.y);
        } else {
            curveTo(px, py, v.cx, v.cy, v.x, v.y, 0);
        }
    }
    if (count > 0) lineTo(startX, startY);
    freeGlyphShape(font, vertices);

    Window out(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t inside = 0;
            for (uint32_t sy = 0; sy < 16; ++sy) {
                const double qy = y + (sy + 0.5) / 16.0;
                for (uint32_t sx = 0; sx < 16; ++sx) {
                    const double qx = x + (sx + 0.5) / 16.0;
                    int32_t winding = 0;
                    for (const Segment& s : segments) {
                        if ((s.y0 <= qy) == (s.y1 <= qy)) continue;
                        const double cross = s.x0 + (qy - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0);
                        if (cross > qx) winding += s.y1 > s.y0 ? 1 : -1;
                    }
                    inside += winding != 0 ? 1 : 0;
                }
            }
            out.bytes[size_t(y) * width + x] = uint8_t((inside * 255 + 128) / 256);
        }
    }
    return out;
}

TEST_F(TextRenderTest, RotatedGlyphsMatchASupersampledReference) {
    // 'g' and '@' at about 48 pixels, turned by 30 and 135 degrees and sheared, inside a 96 x 96 window.
    for (const char c : {'g', '@'}) {
        for (const auto& [angle, shear] : {std::pair{30.0, 0.0}, {135.0, 0.0}, {10.0, 0.4}}) {
            const float s = 48.0f * info()->inverseLineHeight;
            const double r = angle * 3.14159265358979 / 180.0;
            // Text x along (cos, sin), text y along (-sin, cos) plus the shear.
            Window got(96, 96);
            TextDrawParams p = drawParams(got, 48.0f, float(std::cos(r)), float(std::sin(r)),
                                          float(-std::sin(r) + shear), float(std::cos(r)), 48.25f, 47.5f);
            const std::vector<uint8_t> text = codePointBytes(std::string(1, c).c_str());
            renderText(nullptr, dejavu_->get(), &p, text.data(), 1);
            const int32_t glyph = findGlyphChecked(info(), uint32_t(uint8_t(c)));
            const Window want =
                supersampledGlyph(info(), glyph, s * p.Xx, s * p.Yx, s * p.Xy, s * p.Yy, 48.25f, 47.5f, 96, 96);
            uint32_t worst = 0, inked = 0;
            uint64_t total = 0;
            for (size_t i = 0; i < got.bytes.size(); ++i) {
                const uint32_t diff = uint32_t(std::abs(int32_t(got.bytes[i]) - int32_t(want.bytes[i])));
                worst = std::max(worst, diff);
                total += diff;
                inked += got.bytes[i] == 255 ? 1 : 0;
            }
            EXPECT_GT(inked, 50u) << c << " at " << angle;
            // Sample points miss up to a sixteenth of a pixel along an edge; the mean is far smaller.
            EXPECT_LE(worst, 24u) << c << " at " << angle;
            EXPECT_LT(double(total) / double(got.bytes.size()), 1.0) << c << " at " << angle;
        }
    }
}

TEST_F(TextRenderTest, PensAdvanceAlongTheMapAndLinesStartOneLineHeightDown) {
    const float s = 40.0f * info()->inverseLineHeight;
    const float Xx = 0.9f, Yx = 0.3f, Xy = -0.2f, Yy = 1.1f;
    const float a = s * Xx, b = s * Yx, c = s * Xy, d = s * Yy;
    const float ox = 20.5f, oy = 40.25f;
    const int32_t glyphA = findGlyphChecked(info(), 'A'), glyphV = findGlyphChecked(info(), 'V');
    int32_t advance, bearing, ascent, descent, lineGap;
    glyphHMetricsChecked(info(), glyphA, &advance, &bearing);
    fontVerticalMetrics(info(), &ascent, &descent, &lineGap);
    const float step = float(advance + glyphKernAdvanceChecked(info(), glyphA, glyphV));
    const float lineHeight = float(ascent - descent + lineGap);
    const float width = float(measureTextRun(info(), codePointBytes("AV").data(), 2));

    struct Case {
        const char* text;
        uint32_t alignment;
        float vPenX, vPenY;  // where V is drawn; A at the origin moved back by the alignment
        float aShift;
    };
    const Case cases[] = {
        {"AV", TextAlignLeft, ox + step * a, oy + step * b, 0.0f},
        {"A\nV", TextAlignLeft, c * lineHeight + ox, d * lineHeight + oy, 0.0f},
        {"AV", TextAlignCentre, (ox - width * 0.5f * a) + step * a, (oy - b * (width * 0.5f)) + step * b, width * 0.5f},
        {"AV", TextAlignRight, (ox - width * a) + step * a, (oy - b * width) + step * b, width},
    };
    for (const Case& k : cases) {
        Window got(128, 128);
        TextDrawParams p = drawParams(got, 40.0f, Xx, Yx, Xy, Yy, ox, oy, k.alignment);
        const std::vector<uint8_t> text = codePointBytes(k.text);
        renderText(nullptr, dejavu_->get(), &p, text.data(), uint32_t(text.size() / 4));
        Window want(128, 128);
        const bool twoLines = k.text[1] == '\n';
        drawGlyphAt(info(), glyphA, a, b, c, d, k.aShift != 0.0f ? ox - k.aShift * a : ox,
                    k.aShift != 0.0f ? oy - b * k.aShift : oy, want);
        drawGlyphAt(info(), glyphV, a, b, c, d, k.vPenX, k.vPenY, want);
        EXPECT_EQ(got.bytes, want.bytes) << k.text << " aligned " << k.alignment << (twoLines ? " (two lines)" : "");
    }
}

TEST(TextCoverageUnionTest, OverlapsCombineAsAUnionOverEveryPair) {
    for (uint32_t old = 0; old < 256; ++old) {
        for (uint32_t m = 0; m < 256; ++m) {
            const uint32_t got = unionCoverage(old, m);
            // old + m - old m / 255 to within rounding, never below either, symmetric.
            const double exact = old + m - old * m / 255.0;
            ASSERT_LE(std::abs(double(got) - exact), 0.51) << old << " " << m;
            ASSERT_GE(got, std::max(old, m));
            ASSERT_EQ(got, unionCoverage(m, old));
        }
        EXPECT_EQ(unionCoverage(old, 0), old);
        EXPECT_EQ(unionCoverage(old, 255), 255u);
    }
    EXPECT_EQ(unionCoverage(128, 128), 192u);
}

TEST(TextCoverageUnionTest, SixteenPixelsAtOnceMatchThePixelForm) {
    // Every (old, m) pair, sixteen values of m beside each other.
    for (uint32_t old = 0; old < 256; ++old) {
        for (uint32_t m0 = 0; m0 < 256; m0 += 16) {
            uint8_t olds[16], ms[16], got[16];
            for (uint32_t i = 0; i < 16; ++i) {
                olds[i] = uint8_t(old);
                ms[i] = uint8_t(m0 + i);
            }
            store(unionCoverage(U8x16::load(olds), U8x16::load(ms)), got);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t om = old * ms[i];
                ASSERT_EQ(got[i], old + ms[i] - ((om + 128 + (om >> 8)) >> 8)) << old << " " << uint32_t(ms[i]);
            }
        }
    }
}

TEST_F(TextRenderTest, TextDrawnTwiceIsTheUnionOfItsCoverageWithItself) {
    Window once(96, 64), twice(96, 64);
    TextDrawParams p = drawParams(once, 30.0f, 1.0f, 0.0f, 0.0f, 1.0f, 4.3f, 40.6f);
    const std::vector<uint8_t> text = codePointBytes("Wave");
    renderText(nullptr, dejavu_->get(), &p, text.data(), 4);
    p.coverage = twice.bytes.data();
    renderText(nullptr, dejavu_->get(), &p, text.data(), 4);
    renderText(nullptr, dejavu_->get(), &p, text.data(), 4);
    uint32_t partial = 0;
    for (size_t i = 0; i < once.bytes.size(); ++i) {
        ASSERT_EQ(twice.bytes[i], unionCoverage(once.bytes[i], once.bytes[i])) << i;
        partial += once.bytes[i] != 0 && once.bytes[i] != 255 ? 1 : 0;
    }
    EXPECT_GT(partial, 20u);
}

TEST_F(TextRenderTest, TextDrawnWithAContextMatchesTheDrawWithoutOne) {
    // With a context, a glyph's library allocations come from one scratch block while they fit and
    // from the context past it (the 1500-pixel glyphs, also with a refused scratch block); the
    // coverage is that of the draw without a context, and every block goes back.
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    allocator.install(context);
    const std::vector<uint8_t> text = codePointBytes("Wg@&\nS%o");
    for (const auto& [size, refuseScratch] : {std::pair{32.0f, false}, {256.0f, false}, {1500.0f, false},
                                              {1500.0f, true}}) {
        Window without(700, 900), with(700, 900);
        TextDrawParams p = drawParams(without, size, 1.0f, 0.1f, -0.2f, 1.0f, 3.4f, size);
        renderText(nullptr, dejavu_->get(), &p, text.data(), uint32_t(text.size() / 4));
        allocator.reset();
        if (refuseScratch) allocator.failAllocation(1);
        p.coverage = with.bytes.data();
        renderText(context, dejavu_->get(), &p, text.data(), uint32_t(text.size() / 4));
        EXPECT_EQ(with.bytes, without.bytes) << size << " px";
        EXPECT_GT(allocator.allocations(), 0u);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_FALSE(allocator.sawForeignFree());
    }
    velnorathContextRelease(context);
}

TEST_F(TextRenderTest, GlyphsAreClippedToTheirWindow) {
    // A window of 40 x 24 inside a larger buffer: text running past every side writes nothing
    // around it, and inside it matches the same text drawn into a window of the whole buffer.
    constexpr uint32_t kPitch = 80, kRows = 64, kLeft = 20, kTop = 16, kWidth = 40, kHeight = 24;
    std::vector<uint8_t> buffer(kPitch * kRows, 0xCD);
    for (uint32_t y = kTop; y < kTop + kHeight; ++y) std::fill_n(&buffer[y * kPitch + kLeft], kWidth, 0);
    TextDrawParams p{};
    p.size = 60.0f, p.Xx = 1.0f, p.Yy = 1.0f, p.Xy = 0.3f;
    p.originX = -10.5f, p.originY = 30.0f;
    p.coverage = &buffer[kTop * kPitch + kLeft];
    p.width = kWidth, p.height = kHeight, p.stride = kPitch;
    const std::vector<uint8_t> text = codePointBytes("@Wg\nWQ");
    renderText(nullptr, dejavu_->get(), &p, text.data(), uint32_t(text.size() / 4));

    Window whole(kPitch, kRows);
    TextDrawParams q = drawParams(whole, 60.0f, 1.0f, 0.0f, 0.3f, 1.0f, p.originX + kLeft, p.originY + kTop);
    renderText(nullptr, dejavu_->get(), &q, text.data(), uint32_t(text.size() / 4));
    uint32_t inked = 0;
    for (uint32_t y = 0; y < kRows; ++y) {
        for (uint32_t x = 0; x < kPitch; ++x) {
            const uint8_t got = buffer[y * kPitch + x];
            if (x < kLeft || x >= kLeft + kWidth || y < kTop || y >= kTop + kHeight) {
                ASSERT_EQ(got, 0xCD) << "written outside the window at " << x << ", " << y;
                continue;
            }
            // The pens differ by whole pixels only, so the coverage differs at most by rounding.
            ASSERT_LE(std::abs(int32_t(got) - int32_t(whole.at(x, y))), 2) << x << ", " << y;
            inked += got != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 100u);
}

}  // namespace
}  // namespace velnorath

namespace velnorath {
namespace {

// Draws the text with the test font into a 64 x 64 window at size 40 from the origin (8, 48).
std::vector<uint8_t> drawTestText(test::LoadedFont& font, const std::vector<uint32_t>& text,
                                  void (*adjust)(TextDrawParams&) = nullptr) {
    Window window(64, 64);
    TextDrawParams p = drawParams(window, 40.0f, 1.0f, 0.0f, 0.0f, 1.0f, 8.0f, 48.0f);
    if (adjust != nullptr) adjust(p);
    const std::vector<uint8_t> bytes = codePointBytes(text);
    renderText(nullptr, font.get(), &p, bytes.data(), uint32_t(text.size()));
    int32_t bounds[4];
    layoutText(nullptr, font.get(), bounds, &p, bytes.data(), uint32_t(text.size()));
    EXPECT_GE(bounds[2], bounds[0]);
    EXPECT_GE(bounds[3], bounds[1]);
    return window.bytes;
}

bool anyInk(const std::vector<uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}

TEST(TextMalformedInputTest, BadValuesAndFontsGiveDefinedCoverage) {
    auto font = test::loadFont(test::makeTestFont());
    ASSERT_TRUE(font->usable);
    const std::vector<uint8_t> plain = drawTestText(*font, {'A', 'V'});
    ASSERT_TRUE(anyInk(plain));

    // A size, map or origin that is not finite draws nothing.
    for (void (*adjust)(TextDrawParams&) :
         {+[](TextDrawParams& p) { p.size = std::nanf(""); }, +[](TextDrawParams& p) { p.Xy = INFINITY; },
          +[](TextDrawParams& p) { p.Yx = -INFINITY; }, +[](TextDrawParams& p) { p.originX = std::nanf(""); },
          +[](TextDrawParams& p) { p.originY = INFINITY; }, +[](TextDrawParams& p) { p.size = 3.0e38f; }}) {
        EXPECT_FALSE(anyInk(drawTestText(*font, {'A', 'V'}, adjust)));
    }
    // Alignment 3 draws as left.
    EXPECT_EQ(drawTestText(*font, {'A', 'V'}, [](TextDrawParams& p) { p.alignment = 3; }), plain);
    // Code points past U+10FFFF draw glyph 0, as an unmapped one does.
    EXPECT_EQ(drawTestText(*font, {0xFFFFFFFFu, 0x110000u, 'A'}), drawTestText(*font, {0x1234u, 0x1234u, 'A'}));
    // A glyph hundreds of thousands of pixels tall is flattened coarsely enough to stay bounded.
    const std::vector<uint8_t> huge = drawTestText(*font, {'A'}, [](TextDrawParams& p) {
        p.size = 4.0e5f;
        p.originX = -1.0e5f;
        p.originY = 1.2e5f;
    });
    EXPECT_TRUE(anyInk(huge));

    // A composite glyph that names itself draws nothing, and the glyphs beside it still draw.
    test::FontBytes selfComposite = test::makeTestFont();
    const auto loca = test::findTestTable(selfComposite, "loca");
    const auto glyf = test::findTestTable(selfComposite, "glyf");
    const uint32_t start = glyf->offset + 2u * test::readU16(selfComposite, loca->offset + 2u * test::kTestGlyphAacute);
    test::writeU16(selfComposite, start + 12, uint16_t(test::kTestGlyphAacute));
    auto looping = test::loadFont(selfComposite);
    ASSERT_TRUE(looping->usable);
    EXPECT_FALSE(anyInk(drawTestText(*looping, {0xC1})));
    const std::vector<uint8_t> beside = drawTestText(*looping, {0xC1, 'A', 'V'});
    const std::vector<uint8_t> moved =
        drawTestText(*looping, {'A', 'V'}, [](TextDrawParams& p) { p.originX += 24.0f; });
    ASSERT_TRUE(anyInk(moved));
    for (size_t i = 0; i < moved.size(); ++i) ASSERT_LE(std::abs(int32_t(beside[i]) - int32_t(moved[i])), 2) << i;

    // A font whose ascent is not above its descent has no scale: it is not usable.
    EXPECT_FALSE(test::loadFont(test::makeTestFont({.ascent = test::kTestDescent}))->usable);
    EXPECT_FALSE(test::loadFont(test::makeTestFont({.ascent = -300}))->usable);
}

// A simple glyph whose header box is all zeros, over one contour of `points` off-curve points on a
// circle: every implied curve has its midpoint off its chord.
std::vector<uint8_t> zeroBoxCurvedGlyph(uint32_t points) {
    std::vector<uint8_t> g;
    const auto u16 = [&](int32_t v) {
        g.push_back(uint8_t(uint32_t(v) >> 8));
        g.push_back(uint8_t(v));
    };
    u16(1);                              // one contour
    for (int i = 0; i < 4; ++i) u16(0);  // the box
    u16(int32_t(points) - 1);
    u16(0);                                                // no instructions
    for (uint32_t i = 0; i < points; ++i) g.push_back(0);  // off the curve, 16-bit deltas
    int32_t xs[64], ys[64];
    for (uint32_t i = 0; i < points; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / points;
        xs[i] = int32_t(std::lround(500.0 * std::cos(angle)));
        ys[i] = int32_t(std::lround(500.0 * std::sin(angle)));
    }
    for (uint32_t i = 0; i < points; ++i) u16(xs[i] - (i > 0 ? xs[i - 1] : 0));
    for (uint32_t i = 0; i < points; ++i) u16(ys[i] - (i > 0 ? ys[i - 1] : 0));
    return g;
}

TEST(TextMalformedInputTest, AGlyphUnderAHugeFiniteMapIsDrawnInBoundedTime) {
    // Scales past 2^64 (a size of 1e20 over 1000 units per em, say) square to infinity in floats.
    // The glyph's box of zeros keeps its window at the one pixel of its pen, and its 20 curves need
    // far more than kMaxFlattenedPoints at the finest tolerance.
    auto font = test::loadFont(test::makeTestFont({.extraGlyph = zeroBoxCurvedGlyph(20)}));
    ASSERT_TRUE(font->usable);
    const GlyphPlacement placements[] = {
        {2.56e19f, 2.56e19f, 1.0f, 1.0f, 0.5f, 0.5f},  // a and b huge
        {1.0e20f, 0.0f, 0.0f, 1.0e20f, 0.5f, 0.5f},    // the identity at that size
        {3.0e38f, -3.0e38f, 3.0e38f, 3.0e38f, 0.5f, 0.5f},
    };
    for (const GlyphPlacement& m : placements) {
        SCOPED_TRACE(m.a);
        uint8_t pixel = 0;
        std::future<void> drawn = std::async(std::launch::async, [&] {
            const ScopedMxcsrPolicy policy;  // as on the render thread: tiny tolerances flush to 0
            rasteriseGlyphUnion(font->info(), test::kTestGlyphCount, m, &pixel, 1, 0, 0, 1, 1);
        });
        if (drawn.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the glyph's flattening never ended";
            std::abort();  // the drawing thread cannot be joined; ending here beats hanging
        }
    }
}

}  // namespace
}  // namespace velnorath
