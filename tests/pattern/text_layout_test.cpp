// Text measuring and boxing: the ink width of a line from advances, kerning and the end glyphs'
// boxes, alignment, line counting (line feeds, a trailing one included) and the pixel box of the
// text rectangle under the map, with the small test font and with DejaVu Sans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pattern/text_layout.h"
#include "support/test_font.h"
#include "support/text_fonts.h"

namespace velnorath {
namespace {

using test::codePointBytes;
using test::FontBytes;

// Ascent 800 and descent -200: size 1000 maps one font unit to Xx pixels along x and Yy along y.
TextDrawParams unitParams(uint32_t alignment = TextAlignLeft) {
    TextDrawParams p{};
    p.size = 1000.0f;
    p.alignment = alignment;
    p.Xx = 1.0f;
    p.Yy = 1.0f;
    return p;
}

struct Bounds {
    int32_t x0, y0, x1, y1;
    bool operator==(const Bounds&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
    return os << "(" << b.x0 << ", " << b.y0 << ") .. (" << b.x1 << ", " << b.y1 << ")";
}

Bounds layout(test::LoadedFont& font, const TextDrawParams& params, const std::vector<uint8_t>& text) {
    int32_t b[4] = {};
    layoutText(nullptr, font.get(), b, &params, text.data(), uint32_t(text.size() / 4));
    return {b[0], b[1], b[2], b[3]};
}

// The test font with V's box widened or narrowed to x1.
FontBytes fontWithVBoxRight(int16_t x1) {
    FontBytes font = test::makeTestFont();
    const auto loca = test::findTestTable(font, "loca");
    const auto glyf = test::findTestTable(font, "glyf");
    const uint32_t vStart = glyf->offset + 2u * test::readU16(font, loca->offset + 2u * test::kTestGlyphV);
    test::writeU16(font, vStart + 6, uint16_t(x1));
    return font;
}

TEST(TextLayoutTest, PairWidthIsFirstBoxEdgeAdvanceKernAndLastBoxEdge) {
    // -x0(A) + advance(A) + kern(A, V) + x1(V), by each kerning table the test font can carry.
    struct Case {
        test::TestKerning kerning;
        int32_t kern;
    };
    for (const Case c : {Case{test::TestKerning::None, 0}, Case{test::TestKerning::KernTable, test::kTestKernTableAV},
                         Case{test::TestKerning::GposPairs, test::kTestGposPairsAV},
                         Case{test::TestKerning::GposClasses, test::kTestGposClassesAV}}) {
        auto font = test::loadFont(test::makeTestFont({.kerning = c.kerning}));
        ASSERT_TRUE(font->usable);
        EXPECT_EQ(measureTextRun(font->info(), codePointBytes("AV").data(), 2), 600 + c.kern + 200);
        EXPECT_EQ(measureTextRun(font->info(), codePointBytes("V").data(), 1), 200);
        EXPECT_EQ(measureTextRun(font->info(), nullptr, 0), 0);
    }

    auto dejavu = test::loadFont(test::readFontFile());
    ASSERT_TRUE(dejavu->usable) << test::kDejaVuSansPath << " is missing: run scripts/install-deps.sh";
    const FontInfo* info = dejavu->info();
    const int32_t a = findGlyphChecked(info, 'A'), v = findGlyphChecked(info, 'V');
    int32_t ax0, ay0, ax1, ay1, vx0, vy0, vx1, vy1, advance, bearing;
    ASSERT_TRUE(glyphBoxChecked(info, a, &ax0, &ay0, &ax1, &ay1));
    ASSERT_TRUE(glyphBoxChecked(info, v, &vx0, &vy0, &vx1, &vy1));
    glyphHMetricsChecked(info, a, &advance, &bearing);
    const int32_t kern = glyphKernAdvanceChecked(info, a, v);
    EXPECT_LT(kern, 0) << "DejaVu Sans kerns A V";
    EXPECT_EQ(measureTextRun(info, codePointBytes("AV").data(), 2), -ax0 + advance + kern + vx1);
}

TEST(TextLayoutTest, AlignmentMovesTheBoxByTheLineWidth) {
    // One glyph whose box runs from 0 to 101: centred, both ends lose (101 + 1) / 2 = 51.
    auto font = test::loadFont(fontWithVBoxRight(101));
    ASSERT_TRUE(font->usable);
    const std::vector<uint8_t> text = codePointBytes("V");
    EXPECT_EQ(layout(*font, unitParams(TextAlignLeft), text), (Bounds{0, -800, 101, 300}));
    EXPECT_EQ(layout(*font, unitParams(TextAlignCentre), text), (Bounds{-51, -800, 50, 300}));
    EXPECT_EQ(layout(*font, unitParams(TextAlignRight), text), (Bounds{-101, -800, 0, 300}));
    // Alignment 3, which a node's two bits allow, is left.
    EXPECT_EQ(layout(*font, unitParams(3), text), (Bounds{0, -800, 101, 300}));
}

TEST(TextLayoutTest, LinesAreCountedAtLineFeedsAndATrailingOneCountsItsGlyph) {
    auto font = test::loadFont(test::makeTestFont());
    ASSERT_TRUE(font->usable);
    // Line height 800 + 200 + 100: the bottom of n lines is n x 1100 - 800.
    EXPECT_EQ(layout(*font, unitParams(), codePointBytes("AV\nA")), (Bounds{0, -800, 720, 1400}));
    EXPECT_EQ(layout(*font, unitParams(), codePointBytes("A\nAV")), (Bounds{0, -800, 720, 1400}));
    // A trailing line feed makes a second line, and its own glyph (.notdef, x1 500) enters maxX.
    EXPECT_EQ(layout(*font, unitParams(), codePointBytes("V\n")), (Bounds{0, -800, 500, 1400}));
    EXPECT_EQ(layout(*font, unitParams(), codePointBytes("V")), (Bounds{0, -800, 200, 300}));
    EXPECT_EQ(layout(*font, unitParams(), codePointBytes("V\n\nV")), (Bounds{0, -800, 500, 2500}));
}

TEST(TextLayoutTest, BoxIsTheFlooredAndCeiledExtentOfTheRectangleUnderTheMap) {
    auto font = test::loadFont(test::makeTestFont());
    ASSERT_TRUE(font->usable);
    const std::vector<uint8_t> text = codePointBytes("AV\nV");
    // Rectangle x 0..720, y -800..1400 (font units) under rotated, sheared and mirrored maps.
    struct Case {
        float size, Xx, Yx, Xy, Yy, originX, originY;
    };
    const Case cases[] = {
        {0.1f, 256.0f, 0.0f, 0.0f, 256.0f, 128.0f, 128.0f},     // a node's identity on 256 x 256
        {1.0f, 0.3f, 0.7f, -0.6f, 0.25f, 10.5f, -3.25f},        // rotated and sheared
        {1.0f, -0.5f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f},           // mirrored on both axes
        {2.0f, 0.125f, -0.375f, 0.0625f, 0.0f, 100.0f, 50.0f},  // degenerate in y
    };
    for (const Case& c : cases) {
        TextDrawParams p{};
        p.size = c.size;
        p.Xx = c.Xx, p.Yx = c.Yx, p.Xy = c.Xy, p.Yy = c.Yy;
        p.originX = c.originX, p.originY = c.originY;
        const float s = c.size / 1000.0f;
        double xs[4], ys[4];
        int i = 0;
        for (const float x : {0.0f, 720.0f}) {
            for (const float y : {-800.0f, 1400.0f}) {
                xs[i] = double((s * c.Xx) * x + c.originX) + double((s * c.Xy) * y);
                ys[i] = double((s * c.Yx) * x + c.originY) + double((s * c.Yy) * y);
                ++i;
            }
        }
        const Bounds want{
            int32_t(std::floor(*std::min_element(xs, xs + 4))), int32_t(std::floor(*std::min_element(ys, ys + 4))),
            int32_t(std::ceil(*std::max_element(xs, xs + 4))), int32_t(std::ceil(*std::max_element(ys, ys + 4)))};
        EXPECT_EQ(layout(*font, p, text), want) << "map " << c.Xx << " " << c.Yx << " " << c.Xy << " " << c.Yy;
    }
    // A size 0.1 on a node's identity map of 256 pixels: ascent - descent is 25.6 pixels, and the
    // box starts at the baseline origin's height minus the ascent's 20.48.
    TextDrawParams identity{};
    identity.size = 0.1f, identity.Xx = 256.0f, identity.Yy = 256.0f, identity.originX = 128.0f,
    identity.originY = 128.0f;
    EXPECT_FLOAT_EQ(identity.size * font->info()->inverseLineHeight * identity.Yy * 1000.0f, 25.6f);
    EXPECT_EQ(layout(*font, identity, codePointBytes("V")), (Bounds{128, 107, 134, 136}));
}

TEST(TextLayoutTest, OverflowingAndNonFiniteValuesStayDefined) {
    auto font = test::loadFont(test::makeTestFont());
    ASSERT_TRUE(font->usable);
    // Values past the 32-bit range and NaNs truncate to -2^31; the box never ends before it starts.
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY, 3.0e38f}) {
        TextDrawParams p = unitParams();
        p.originX = bad;
        p.Yy = bad;
        const Bounds b = layout(*font, p, codePointBytes("AV"));
        EXPECT_GE(b.x1, b.x0);
        EXPECT_GE(b.y1, b.y0);
    }
    // A long line of the widest glyph and many lines: widths and heights past 32 bits.
    std::vector<uint32_t> many(1 << 20, 'A');
    for (size_t i = 0; i < many.size(); i += 2) many[i] = 10;
    TextDrawParams p = unitParams();
    p.size = 1.0e-3f;
    const Bounds b = layout(*font, p, codePointBytes(many));
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y1, int32_t(std::ceil(double(float(int64_t(many.size() / 2 + 1) * 1100 - 800) * 1.0e-6f))));
}

}  // namespace
}  // namespace velnorath
