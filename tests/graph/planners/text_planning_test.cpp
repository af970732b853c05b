// Text nodes: what the planner does between layout and compositing, with the layout and the
// drawing replaced by stubs that give chosen bounds and note every draw: the draw map and origin
// from the node's matrix and offset, the bitmap's tiles (rounded out, clamped, or the whole axis
// when the text wraps), the wrap-around pieces (at most 64), the composite task's op, images and
// record, and the background alone without a font, a string or a box.
#include "graph/planners/text_planning.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/decoders/text_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "pattern/font_cache.h"
#include "pattern/text_params.h"
#include "support/planner_fixture.h"
#include "support/test_font.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using namespace test::formats;

// A composite task's fields, noted as it is queued. Shapes and parameters are copied by value. The
// image pointers serve mainly for identity checks, and the one that is followed later, the
// bitmap's, is read before finish().
struct TextTask {
    uint32_t opCode;
    const ImageBuffer* output;
    const ImageBuffer* inputs[3];
    std::array<uint8_t, 3> inputShape[3];  // log2 width, log2 height, format
    // Taken at the moment of noting, so it tells whether the ramp had its pixels by then, not
    // whether they arrived later.
    bool rampHasData;
    TextCompositeParams params;
};

// Follows all three input pointers without a null check, so it relies on an absent input being
// nullImage(), which the op test compares against, and not a null pointer.
TextTask noteTextTask(const KernelTask* task) {
    TextTask t{};
    t.opCode = task->opCode;
    t.output = task->output;
    for (uint32_t i = 0; i < 3; ++i) {
        t.inputs[i] = task->inputs[i];
        t.inputShape[i] = {task->inputs[i]->log2Width, task->inputs[i]->log2Height, task->inputs[i]->format};
    }
    t.rampHasData = task->inputs[2]->data != nullptr;
    std::memcpy(&t.params, task->parameters, sizeof(t.params));
    return t;
}

// Eight consecutive codes, one for each row of the op test. Tasks with other codes, such as the
// conversion of a background input, are not noted, so a queued() of size 1 counts composite tasks
// alone.
constexpr test::OpRange kObservedOps[] = {{kOpPlaceText, 8}};

// What the stubs saw and give.
struct DrawCall {
    const uint8_t* coverage;
    TextDrawParams params;
};
// bounds is what a test sets for the stubs to give. The vectors are what the stubs saw, and they
// grow over successive plans, so a test that plans more than once clears those it counts.
struct StubState {
    int32_t bounds[4] = {};
    std::vector<TextDrawParams> layouts;
    std::vector<DrawCall> draws;
    std::vector<uint32_t> counts;
};
// The stubs are plain functions with no argument to carry state, so they reach the running test's
// StubState through this pointer. It must be set whenever the stubs are installed.
StubState* gStub = nullptr;

// Ignores the font and the string and gives the test's box as x0, y0, x1, y1 with exclusive ends:
// {20, 100, 70, 130} is 50 x 30 pixels.
void stubLayout(Context*, FontCacheEntry*, int32_t bounds[4], const TextDrawParams* params, const uint8_t*,
                uint32_t count) {
    gStub->layouts.push_back(*params);
    gStub->counts.push_back(count);
    // The size comes from the member because the bounds parameter is really a pointer, whose
    // sizeof would not be the 16 bytes of the array.
    std::memcpy(bounds, gStub->bounds, sizeof(gStub->bounds));
}
void stubRender(Context*, FontCacheEntry*, const TextDrawParams* params, const uint8_t*, uint32_t) {
    gStub->draws.push_back({params->coverage, *params});
    // Marks the window's corners, so that the bitmap shows where it was.
    params->coverage[0] = 255;
    // Needs a window of at least 1 x 1, as 0 would wrap around in the unsigned subtraction. For a
    // 50 x 30 window with stride 64 the last pixel is at 29 x 64 + 49 = 1905.
    params->coverage[uint64_t(params->height - 1) * params->stride + params->width - 1] = 128;
}

// Must differ from 0 and 77, which the background test uses as ids that find no font.
constexpr uint32_t kFontId = 0x5eed;

// Loads a real font so that the planner's lookup succeeds, while the stubs replace layout and
// drawing. A test calls setNode, changes single fields through text(), calls plan(), checks what
// was noted, then calls finish() and drops the image.
class TextPlannerTest : public test::PlannerTest<TextTask> {
protected:
    TextPlannerTest() : PlannerTest(kObservedOps, noteTextTask) {}

    void SetUp() override {
        PlannerTest::SetUp();
        // Set before the stubs are installed, since they follow it without a check.
        gStub = &stub_;
        // The replacement takes no handle, so it outlasts this fixture unless undone. The
        // displaced pair is kept for TearDown.
        previous_ = replaceTextRenderers({stubLayout, stubRender});
        font_ = test::makeTestFont();
        // A fatal failure in SetUp keeps the test body from running, so no test mistakes a missing
        // font for the background-alone case.
        ASSERT_NE(
            findOrLoadFont(&handle()->fontCache, context(), font_.data(), uint32_t(font_.size()), true, kFontId, 0),
            nullptr);
    }
    void TearDown() override {
        // Reverse order of SetUp: the stubs go before gStub becomes null, so none of them can run
        // without its state.
        replaceTextRenderers(previous_);
        gStub = nullptr;
        PlannerTest::TearDown();
    }

    TextFields& text() { return params_.text; }
    // A node of 2^lw x 2^lh pixels with the font, a three-letter string, the identity matrix and
    // the given bounds.
    void setNode(uint8_t kind, uint8_t precision, uint8_t lw, uint8_t lh, std::array<int32_t, 4> bounds,
                 std::initializer_list<ImageBuffer*> inputs = {}) {
        // Fields not set below, such as textTiling, textFlags, textOrigin and textFromValues, keep
        // what setHead leaves in them. Tests therefore change them after setNode, not before.
        setHead(kind, precision, lw, lh, inputs);
        text().fontId = kFontId;
        text().text = codePoints_;
        // Counted in code points, not bytes: three letters take 12 bytes of codePoints_.
        text().textLength = 3;
        text().fontSize = 0.1f;
        text().textMatrix[0] = text().textMatrix[3] = 1.0f;
        const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f}, colour[4] = {1.0f, 0.0f, 0.5f, 0.8f};
        std::memcpy(text().backgroundColor, background, sizeof(background));
        std::memcpy(text().textColor, colour, sizeof(colour));
        std::memcpy(stub_.bounds, bounds.data(), sizeof(stub_.bounds));
    }
    // The caller owns one reference to the returned image and gives it back with dropImage.
    ImageBuffer* plan() { return planText(context(), handle(), &evaluation_); }

    StubState stub_;
    TextRenderers previous_{};
    test::FontBytes font_;
    // Four bytes per code point, low byte first. The fourth, zero, ends the string when its length
    // is not given.
    uint8_t codePoints_[16] = {'A', 0, 0, 0, 'V', 0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0};
};

TEST_F(TextPlannerTest, DrawMapAndOriginComeFromTheNodesMatrixAndOffset) {
    struct Case {
        std::array<float, 4> matrix;
        std::array<float, 2> origin;
        std::array<float, 4> map;  // Xx, Yx, Xy, Yy
        std::array<float, 2> pixels;
    };
    const Case cases[] = {
        // Identity on 256 x 128: the text unit is the image; offset (0, 0) puts the origin mid-image.
        {{1, 0, 0, 1}, {0, 0}, {256, 0, 0, 128}, {128, 64}},
        // The inverse of (a, b, c, d) = (2, 1, 1, 1), det 1: (d, -b, -c, a) / det, scaled by W and H.
        {{2, 1, 1, 1}, {0.25f, -0.5f}, {256, -128, -256, 256}, {192, 0}},
        // No inverse: det 0 gives (W, 0, 0, H).
        {{0, 0, 0, 0}, {0, 0}, {256, 0, 0, 128}, {128, 64}},
        {{1, 2, 2, 4}, {0, 0}, {256, 0, 0, 128}, {128, 64}},
    };
    for (const Case& c : cases) {
        setNode(KindTextGray, 0, 8, 7, {10, 10, 20, 20});
        std::memcpy(text().textMatrix, c.matrix.data(), 16);
        std::memcpy(text().textOrigin, c.origin.data(), 8);
        ImageBuffer* out = plan();
        ASSERT_EQ(stub_.layouts.size(), 1u);
        const TextDrawParams& p = stub_.layouts[0];
        EXPECT_EQ(p.size, 0.1f);
        // The X entries scale with the width 256 and the Y entries with the height 128. For (2, 1,
        // 1, 1) the inverse is (1, -1, -1, 2), giving 256, -128, -256 and 2 x 128 = 256, all exact
        // in float.
        EXPECT_EQ((std::array<float, 4>{p.Xx, p.Yx, p.Xy, p.Yy}), c.map);
        // The offset counts from the image's centre in units of its size: (0.5 + 0.25) x 256 = 192
        // and (0.5 - 0.5) x 128 = 0.
        EXPECT_EQ((std::array<float, 2>{p.originX, p.originY}), c.pixels);
        EXPECT_EQ(stub_.counts[0], 3u);
        stub_.layouts.clear();
        stub_.draws.clear();
        finish();
        dropImage(handle(), out);
    }
    // Size 0.1 on the identity of a 256-pixel-high image: ascent - descent is 25.6 pixels.
    setNode(KindTextGray, 0, 8, 8, {10, 10, 20, 20});
    ImageBuffer* out = plan();
    ASSERT_EQ(stub_.layouts.size(), 1u);
    EXPECT_FLOAT_EQ(stub_.layouts[0].size * stub_.layouts[0].Yy, 25.6f);
    EXPECT_EQ(stub_.layouts[0].originX, 128.0f);
    EXPECT_EQ(stub_.layouts[0].originY, 128.0f);
    finish();
    dropImage(handle(), out);
}

TEST_F(TextPlannerTest, BitmapCoversTheTextsTilesAndWrapsAroundTilingAxes) {
    struct Window {
        int64_t x, y;  // of the window in the bitmap
        uint32_t width, height;
        // The text origin seen from the window's own corner: the node's 128 less the bitmap's
        // start and the window's place in it. For "inside" that is 108 and 28. A wrapped copy also
        // moves by a whole image side, 256.
        float originX, originY;
    };
    struct Case {
        const char* what;
        // Bit 0 wraps x and bit 1 wraps y. Wrapping alone does not widen the bitmap: in the last
        // case rows -20 to -10 become 236 to 246, which cross no edge, so tiles 14 to 16 are
        // enough.
        uint32_t tiling;
        std::array<int32_t, 4> bounds;
        // x0, y0, x1, y1 in tiles of 16 pixels with exclusive ends. For "inside", x 20 to 70
        // rounds out to tiles 1 to 5, and y 100 to 130 to tiles 6 to 9.
        std::array<int32_t, 4> tiles;
        // The smallest power of two that holds the tiles: "inside" is 4 x 3 tiles, or 64 x 48
        // pixels, so the bitmap is 64 x 64.
        uint8_t log2Width, log2Height;
        std::vector<Window> windows;
    };
    // A 256 x 256 node, origin (128, 128) before the bitmap's offset is taken off.
    const Case cases[] = {
        {"inside", 0, {20, 100, 70, 130}, {1, 6, 5, 9}, 6, 6, {{4, 4, 50, 30, 128 - 16 - 4, 128 - 96 - 4}}},
        {"clamped", 0, {-40, 250, 30, 300}, {0, 15, 2, 16}, 5, 4, {{0, 10, 30, 6, 128, 128 - 240 - 10}}},
        {"past the right edge, wrapping in x",
         1,
         {240, 0, 290, 10},
         {0, 0, 16, 1},
         8,
         4,
         {{240, 0, 16, 10, 128 - 240, 128}, {0, 0, 34, 10, 128 - 256, 128}}},
        {"left of the image, wrapping in x",
         1,
         {-30, 0, 10, 10},
         {0, 0, 16, 1},
         8,
         4,
         {{226, 0, 30, 10, 128 + 256 - 226, 128}, {0, 0, 10, 10, 128, 128}}},
        {"past both edges, wrapping on both axes",
         3,
         {250, 250, 260, 260},
         {0, 0, 16, 16},
         8,
         8,
         {{250, 250, 6, 6, 128 - 250, 128 - 250},
          {0, 250, 4, 6, 128 - 256, 128 - 250},
          {250, 0, 6, 4, 128 - 250, 128 - 256},
          {0, 0, 4, 4, 128 - 256, 128 - 256}}},
        {"wrapping, above the image",
         2,
         {20, -20, 30, -10},
         {1, 14, 2, 16},
         4,
         5,
         {{4, 12, 10, 10, 128 - 16 - 4, 128 + 256 - 224 - 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setNode(KindTextGray, 0, 8, 8, c.bounds);
        text().textTiling = c.tiling;
        ImageBuffer* out = plan();
        ASSERT_EQ(queued().size(), 1u);
        const TextTask& t = queued()[0];
        EXPECT_EQ(t.opCode, kOpPlaceText);
        EXPECT_EQ(t.output, out);
        EXPECT_EQ((std::array<int32_t, 4>{t.params.tileX0, t.params.tileY0, t.params.tileX1, t.params.tileY1}),
                  c.tiles);
        const std::array<uint8_t, 3> bitmapShape = {c.log2Width, c.log2Height, kTextCoverageFormat};
        EXPECT_EQ(t.inputShape[1], bitmapShape);
        const uint8_t* bitmap = t.inputs[1]->data;
        ASSERT_NE(bitmap, nullptr);
        // One byte per pixel and no padding between rows, so the width is also the stride.
        const uint32_t pitch = 1u << c.log2Width;
        ASSERT_EQ(stub_.draws.size(), c.windows.size());
        // Pieces are compared in drawing order, left to right and then down, so the windows of a
        // case must be listed that way.
        for (size_t i = 0; i < c.windows.size(); ++i) {
            const Window& w = c.windows[i];
            const TextDrawParams& p = stub_.draws[i].params;
            // Compared by address, which ties each draw to the composite task's own bitmap: the
            // "inside" window starts 4 x 64 + 4 = 260 bytes in.
            EXPECT_EQ(stub_.draws[i].coverage, bitmap + w.y * pitch + w.x) << "piece " << i;
            EXPECT_EQ(p.width, w.width) << "piece " << i;
            EXPECT_EQ(p.height, w.height) << "piece " << i;
            EXPECT_EQ(p.stride, pitch);
            EXPECT_EQ(p.originX, w.originX) << "piece " << i;
            EXPECT_EQ(p.originY, w.originY) << "piece " << i;
        }
        stub_.draws.clear();
        stub_.layouts.clear();
        finish();
        dropImage(handle(), out);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

TEST_F(TextPlannerTest, WrappedTextIsDrawnInAtMost64Pieces) {
    // 9 x 9 copies of the image wanted on a 16 x 16 node: the first 64 pieces row by row, the last of
    // them the first of the eighth row.
    setNode(KindTextGray, 0, 4, 4, {0, 0, 16 * 9, 16 * 9});
    text().textTiling = 3;
    ImageBuffer* out = plan();
    EXPECT_EQ(stub_.draws.size(), 64u);
    // The origin is mid-image, 8. Seven full rows of nine make 63 pieces, so the 64th has no shift
    // in x and seven image heights in y, giving 8 - 112 = -104.
    EXPECT_EQ(stub_.draws.back().params.originX, 8.0f);
    EXPECT_EQ(stub_.draws.back().params.originY, 8.0f - 16 * 7);
    // Without this the second count below would include these 64 draws.
    stub_.draws.clear();
    finish();
    dropImage(handle(), out);
    // Bounds at the ends of the 32-bit range wrap without overflowing.
    setNode(KindTextGray, 0, 4, 4, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    text().textTiling = 3;
    out = plan();
    EXPECT_EQ(stub_.draws.size(), 64u);
    finish();
    dropImage(handle(), out);
}

TEST_F(TextPlannerTest, OpAndRampFollowTheFormatAndTheBackground) {
    struct Case {
        uint8_t kind, precision, format;
        bool fromInput;
        // The first code plus 1 for a float format, 2 for colour and 4 for a background from the
        // input: float colour over an input is 0x1d00 + 1 + 2 + 4 = 0x1d07.
        uint32_t op;
        uint8_t rampFormat;  // 31: no ramp
    };
    const Case cases[] = {
        {KindTextGray, 0, kL16, false, 0x1d00, 31},        {KindTextGray, 2, kL32f, false, 0x1d01, kRgba8},
        {KindTextColor, 0, kRgba8, false, 0x1d02, kRgba8}, {KindTextColor, 1, kRgba32f, false, 0x1d03, kRgba32f},
        {KindTextGray, 0, kL16, true, 0x1d04, 31},         {KindTextGray, 2, kL32f, true, 0x1d05, 31},
        {KindTextColor, 0, kRgba8, true, 0x1d06, 31},      {KindTextColor, 2, kRgba32f, true, 0x1d07, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << std::hex << c.op);
        ImageBuffer* background = c.fromInput ? sourceImage(7, 7, kRgba8) : nullptr;
        setNode(c.kind, c.precision, 7, 7, {20, 20, 40, 40}, {background});
        if (c.fromInput) text().textFlags |= kTextBackgroundFromInput;
        ImageBuffer* out = plan();
        ASSERT_EQ(queued().size(), 1u);
        const TextTask& t = queued()[0];
        EXPECT_EQ(t.opCode, c.op);
        EXPECT_EQ(out->format, c.format);
        const bool gray = c.kind == KindTextGray;
        if (c.fromInput) {
            // The background converted to the node's format and size.
            const std::array<uint8_t, 3> shape = {7, 7, c.format};
            EXPECT_EQ(t.inputShape[0], shape);
            // The node's background colour is still set here, but the record leaves it zero when
            // an input supplies the background.
            EXPECT_EQ(t.params.background[0], 0.0f);
            EXPECT_EQ(t.params.backgroundPacked, 0u);
        } else {
            EXPECT_EQ(t.inputs[0], nullImage());
            // Index 1 tells the kinds apart: gray repeats its first component, 0.25, while colour
            // keeps its own green, 0.5. The text colour is checked at index 2 for the same reason.
            EXPECT_EQ(t.params.background[1], gray ? 0.25f : 0.5f);
            // Gray packs 0.25 x 32767 = 8191.75, rounded to 8192. Colour packs 8 bits a channel
            // with red lowest: 0x40, 0x80, 0xBF, 0xFF. The float formats carry the packed value
            // too.
            EXPECT_EQ(t.params.backgroundPacked, gray ? 8192u : 0xFFBF8040u);
        }
        EXPECT_EQ(t.params.text[2], gray ? 1.0f : 0.5f);
        EXPECT_EQ(t.params.textPacked, gray ? 32767u : 0xCC8000FFu);
        if (c.rampFormat == 31) {
            EXPECT_EQ(t.inputs[2], nullImage());
        } else {
            const std::array<uint8_t, 3> shape = {4, 4, c.rampFormat};
            EXPECT_EQ(t.inputShape[2], shape);
            EXPECT_TRUE(t.rampHasData);
        }
        finish();
        dropImage(handle(), out);
        dropImage(handle(), background);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

TEST_F(TextPlannerTest, WithoutTextTheNodeShowsItsBackground) {
    struct Case {
        const char* what;
        void (*change)(TextFields&);
    };
    // Each entry spoils one field of a drawable node. In the last one the entries are finite and
    // the determinant is 6, but 3e38 / 6 x 32 rows is 1.6e39, beyond the float range, so testing
    // the matrix alone would not catch it.
    const Case cases[] = {
        {"font id 0", [](TextFields& f) { f.fontId = 0; }},
        {"a font never loaded", [](TextFields& f) { f.fontId = 77; }},
        {"no string", [](TextFields& f) { f.text = nullptr; }},
        {"an empty string", [](TextFields& f) { f.textLength = 0; }},
        {"an empty string from the values",
         [](TextFields& f) {
             // Static because the planner reads the string after this function has returned.
             static const uint8_t none[4] = {};
             f.text = none;
             // textLength is still 3 from setNode, so the case also shows that the terminating
             // zero decides the length, not the field.
             f.textFromValues = true;
         }},
        {"a size that is not a number", [](TextFields& f) { f.fontSize = std::nanf(""); }},
        {"an infinite matrix entry", [](TextFields& f) { f.textMatrix[1] = INFINITY; }},
        {"an origin that is not a number", [](TextFields& f) { f.textOrigin[1] = std::nanf(""); }},
        {"a matrix whose inverse overflows",
         [](TextFields& f) { f.textMatrix[0] = 3.0e38f, f.textMatrix[3] = 2.0e-38f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setNode(KindTextColor, 0, 5, 5, {20, 20, 40, 40});
        c.change(text());
        ImageBuffer* out = plan();
        EXPECT_TRUE(queued().empty());
        EXPECT_TRUE(stub_.draws.empty());
        // Checked before finish(), so the fill must be done when the planner returns.
        ASSERT_TRUE(imageHasData(out));
        EXPECT_EQ(test::readRowImage(out).u8(7, 9, 1), 128) << "the background colour";
        stub_.layouts.clear();
        finish();
        dropImage(handle(), out);
    }
    // A box outside a non-wrapping image makes no bitmap either; the float kinds get the colour
    // unclamped.
    setNode(KindTextColor, 2, 5, 5, {40, 0, 60, 10});
    text().backgroundColor[2] = 1.5f;
    ImageBuffer* out = plan();
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(imageHasData(out));
    // The last pixel shows that the fill reached the end of the image, and 1.5 would not survive a
    // clamp to 1.
    EXPECT_EQ(test::readRowImage(out).f32(31, 31, 2), 1.5f);
    finish();
    dropImage(handle(), out);
}

TEST_F(TextPlannerTest, BackgroundInputAloneIsCopiedConvertedOrZeroAndComplete) {
    // Of the node's format: copied; of another: converted; absent: the zero image. Each is
    // complete when the planner returns.
    for (const uint8_t sourceFormat : {kRgba8, kL16}) {
        ImageBuffer* source = sourceImage(6, 6, sourceFormat);
        std::memset(source->data, 0x44, imageByteSize(source));
        setNode(KindTextColor, 0, 6, 6, {0, 0, 0, 0}, {source});
        text().fontId = 0;
        text().textFlags |= kTextBackgroundFromInput;
        ImageBuffer* out = plan();
        ASSERT_TRUE(imageHasData(out));
        // Even with equal size and format the node gets an image of its own, not another reference
        // to its input.
        EXPECT_NE(out, source);
        EXPECT_EQ(out->format, kRgba8);
        // This loop has no finish(): the planner itself must have run its copy or conversion to
        // the end.
        EXPECT_TRUE(test::liveTasks(context()).empty()) << "every task ran and was released";
        // A gray source pixel is 0x4444 = 17476 on a scale to 32767. Dropping 7 of its 15 bits
        // gives 136, where a plain copy keeps the byte 0x44.
        const uint8_t want = sourceFormat == kRgba8 ? 0x44 : uint8_t(0x4444 >> 7);
        EXPECT_EQ(test::readRowImage(out).u8(5, 60, 0), want);
        dropImage(handle(), out);
        dropImage(handle(), source);
    }
    setNode(KindTextGray, 0, 5, 5, {0, 0, 0, 0});
    text().fontId = 0;
    // The flag is set but no input is given. The result must be zero, not the node's own
    // background colour, which would read 8192.
    text().textFlags |= kTextBackgroundFromInput;
    ImageBuffer* out = plan();
    ASSERT_TRUE(imageHasData(out));
    EXPECT_EQ(test::readRowImage(out).u16(3, 3), 0);
    finish();
    dropImage(handle(), out);
    EXPECT_EQ(recordsInUse(), 0u);
}

TEST_F(TextPlannerTest, TextFromTheValuesIsCountedToItsTerminatingZero) {
    setNode(KindTextGray, 0, 5, 5, {0, 0, 10, 10});
    // A length of 0 alone means no text, as the background test shows. With textFromValues the
    // planner counts the code points before the zero word: A, V, A.
    text().textLength = 0;
    text().textFromValues = true;
    ImageBuffer* out = plan();
    ASSERT_EQ(stub_.counts.size(), 1u);
    EXPECT_EQ(stub_.counts[0], 3u);
    finish();
    dropImage(handle(), out);
}

}  // namespace
}  // namespace velnorath
