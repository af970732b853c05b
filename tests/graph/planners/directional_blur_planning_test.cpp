// Directional blur nodes: the slope word and the record fillSlantedBlurParams writes, and the tasks
// the planner queues for each plan (ops, images and their sizes, chain, edge words, records and
// matrices), noted as the tasks are set up on a one-worker context, with the extents and slopes
// worked out here from the node's angle, intensity and factors; then what the plans render,
// compared with the kernels' scalar references composed as each plan composes its tasks, with
// independent references (a one-axis box blur, a diagonal box average, the spread of an impulse),
// and end to end through the public interface.
#include "graph/planners/directional_blur_planning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <velnorath/velnorath.h>

#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "kernels/filter/blur_params.h"
#include "kernels/resample/resample_params.h"
#include "kernels/shear_reference.h"
#include "kernels/slanted_blur_reference.h"
#include "kernels/transform_sample_reference.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/scalar_ops.h"
#include "support/task_recorder.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using namespace test::formats;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Slope word and record ----------------------------------------------------------------------

// |s| x 65536 + 0.5, truncated, the sign restored: never 0 once trunc(s x 65536) is not 0, so
// (-1.5, -1] gives -1 where trunc(s x 65536 + 0.5) would give 0.
TEST(SlantedSlopeWord, RoundsTheMagnitudeHalfAwayFromZero) {
    struct Case {
        float scaled;  // s x 65536
        int32_t word;
    };
    constexpr Case kCases[] = {
        {-1.2f, -1}, {-1.7f, -2}, {1.5f, 2},  {-1.5f, -2},       {2.5f, 3},           {-2.5f, -3},
        {-1.0f, -1}, {0.0f, 0},   {0.49f, 0}, {65536.0f, 65536}, {-65535.6f, -65536}, {47614.7f, 47615},
    };
    for (const Case& c : kCases) EXPECT_EQ(slantedSlopeWord(c.scaled / 65536.0f), c.word) << c.scaled;
    EXPECT_EQ(slantedSlopeWord(kNaN), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(slantedSlopeWord(-std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::min());
}

// The four words for extent r by the task's input format: Rgba8 W1 = trunc(16776960 / (2r + 256)
// + 0.5) and E = ((r & 255) + 1) x 256; the other formats w = 256 / (2r + 256), e = (r & 255) / 256.
TEST(FillSlantedBlurParams, WordsOfEveryFormat) {
    test::TestHandle test{test::TestHandleOptions{.coreCount = 1}};
    ASSERT_TRUE(test.valid());
    struct Case {
        uint8_t format;
        uint32_t r;
        float slope;
        uint32_t radius, window, edge;
        int32_t word;
    };
    const Case kCases[] = {
        {kRgba8, 0, 0.3f, 0, 65535, 256, 19661},
        {kRgba8, 255, 0.3f, 0, 21902, 65536, 19661},
        {kRgba8, 256, -1.0f, 1, 21845, 256, -65536},
        {kRgba8, 384, 0.25f, 1, 16384, 129 * 256, 16384},
        {kRgba8, 511, 0.25f, 1, 13128, 65536, 16384},  // 16776960 / 1278 = 13127.5
        {kL16, 1000, 0.5f, 3, bits(256.0f / 2256.0f), bits(0.90625f), 32768},
        {kL32f, 128, -0.25f, 0, bits(0.5f), bits(0.5f), -16384},
        {kRgba32f, 20 * 256 + 128, 2.0f, 20, bits(256.0f / 10752.0f), bits(0.5f), 131072},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", r " << c.r);
        ImageBuffer* image = newImage(test.handle(), 4, 4, c.format);
        ASSERT_NE(image, nullptr);
        KernelTask task{};
        task.output = image;
        task.inputs[0] = image;
        fillSlantedBlurParams(&task, c.r, c.slope);
        uint32_t words[4];
        std::memcpy(words, task.parameters, sizeof(words));
        EXPECT_EQ(words[0], c.radius);
        EXPECT_EQ(words[1], c.window);
        EXPECT_EQ(words[2], c.edge);
        EXPECT_EQ(int32_t(words[3]), c.word);
        dropImage(test.handle(), image);
    }
}

// ---- Planning -----------------------------------------------------------------------------------

constexpr uint32_t kStraightBox = 0x0104;
constexpr uint32_t kStraightThreeTap = 0x0108;
constexpr uint32_t kSlantedBox = 0x0400;
constexpr uint32_t kSlantedThreeTap = 0x0404;
constexpr uint32_t kThreeTapAcross = 0x0408;
// Rgba32f and L32f only: the box pass of the transpose, from the input.
constexpr uint32_t kSlantedBoxAcross = 0x040c;
constexpr uint32_t kSlantedBoxAcrossL32f = 0x040d;
constexpr uint32_t kUnshearAcrossL32f = 0x040e;
// Every format along y: the unshear of the double-width intermediate by rows.
constexpr uint32_t kUnshearL32f = 0x040f;
constexpr uint32_t kUnshearRgba32f = 0x0410;
constexpr uint32_t kUnshearRgba8 = 0x0411;
constexpr uint32_t kUnshearL16 = 0x0412;
bool isUnshearDown(uint32_t opCode) { return opCode >= kUnshearL32f && opCode <= kUnshearL16; }
uint32_t unshearDownOf(uint8_t format) {
    return format == kL32f      ? kUnshearL32f
           : format == kRgba32f ? kUnshearRgba32f
           : format == kRgba8   ? kUnshearRgba8
                                : kUnshearL16;
}
uint32_t acrossOpOf(uint8_t format) { return format == kL32f ? kSlantedBoxAcrossL32f : kSlantedBoxAcross; }
constexpr uint32_t kTranspose = 0x0f1c;
constexpr uint32_t kSample = 0x0f00;
constexpr uint32_t kShearOp = 0x1900;
constexpr uint32_t kShearTransposedOp = 0x1906;  // the shear back out of a transposed frame
constexpr uint32_t kUnitShear = 0x1904;

struct QueuedTask {
    uint32_t opCode;
    uint32_t edgeMode;
    const ImageBuffer* output;
    const ImageBuffer* input;
    std::array<uint8_t, 3> outputShape;
    std::array<uint8_t, 3> inputShape;
    uint32_t words[4];
    std::optional<std::array<float, 8>> matrix;
};

QueuedTask noteTask(const KernelTask* task) {
    QueuedTask t{};
    t.opCode = task->opCode;
    t.edgeMode = task->edgeMode;
    t.output = task->output;
    t.input = task->inputs[0];
    t.outputShape = test::sizeAndFormatOf(task->output);
    t.inputShape = test::sizeAndFormatOf(task->inputs[0]);
    std::memcpy(t.words, task->parameters, sizeof(t.words));
    t.matrix = test::affineMatrixOf(task->inputs[2]);
    return t;
}

constexpr test::OpRange kObservedOps[] = {
    {kStraightBox, 8}, {kSlantedBox, 19}, {kTranspose, 4}, {kSample, 4}, {kShearOp, 10}};

// The direction as the node gives it, in f32: d = (I / 256) x factor - 0.5 / size (at least 0)
// times the cosine (x) or sine (y) of the angle in turns; px, py the same in pixels.
struct Direction {
    float dx, dy, px, py;
};
Direction directionOf(float intensity, float angle, float factorX, float factorY, uint32_t w, uint32_t h) {
    const float turn = angle * 6.2831855f;
    const float ex = std::max((intensity / 256.0f) * factorX - 0.5f / float(w), 0.0f);
    const float ey = std::max((intensity / 256.0f) * factorY - 0.5f / float(h), 0.0f);
    const float dx = ex * cosFloat(turn), dy = ey * sinFloat(turn);
    return {dx, dy, std::fabs(dx * float(w)), std::fabs(dy * float(h))};
}

class DirectionalBlurPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    DirectionalBlurPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    struct Node {
        bool color = false;
        uint8_t precision = 2;
        uint8_t log2Width = 8, log2Height = 8;
        float intensity = 10.0f, angle = 0.0f;
        float factorX = 1.0f, factorY = 1.0f;
        uint32_t tiling = 3;
    };
    ImageBuffer* plan(const Node& n, ImageBuffer* source) {
        setHead(n.color ? KindDirectionalBlurColor : KindDirectionalBlurGray, n.precision, n.log2Width, n.log2Height,
                {source});
        DirectionalBlurFields& f = params_.directionalBlur;
        f.intensity = n.intensity;
        f.angle = n.angle;
        f.sizeFactor[0] = n.factorX;
        f.sizeFactor[1] = n.factorY;
        f.tiling = n.tiling;
        return planDirectionalBlur(context(), handle(), &evaluation_);
    }
    // Runs what was queued and checks that only the source and the node image are left.
    void finishAndRelease(ImageBuffer* out, ImageBuffer* source) {
        finish();
        EXPECT_EQ(out->refCount, 1);
        dropImage(handle(), out);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
    std::vector<uint32_t> ops() const {
        std::vector<uint32_t> codes;
        for (const QueuedTask& t : queued()) codes.push_back(t.opCode);
        return codes;
    }
};

// Intensity 0 (or any whose extents clamp to 0) queues nothing and returns the input itself; an
// absent input comes back as the zero image of the node's size, never null.
TEST_F(DirectionalBlurPlannerTest, NegligibleExtentReturnsTheInput) {
    for (float intensity : {0.0f, 0.5f, -3.0f, kNaN}) {
        SCOPED_TRACE(testing::Message() << "intensity " << intensity);
        ImageBuffer* source = sourceImage(6, 6, kL32f);
        ImageBuffer* out = plan({.log2Width = 6, .log2Height = 6, .intensity = intensity, .angle = 0.1f}, source);
        EXPECT_EQ(out, source);
        EXPECT_TRUE(queued().empty());
        dropImage(handle(), out);
        finishAndRelease(source, nullptr);
    }
    ImageBuffer* out =
        plan({.color = true, .precision = 0, .log2Width = 5, .log2Height = 4, .intensity = 0.0f}, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::sizeAndFormatOf(out), (std::array<uint8_t, 3>{5, 4, kRgba8}));
    EXPECT_TRUE(queued().empty());
    finish();
    EXPECT_TRUE(test::sameSamples(test::readRowImage(out), test::RowImage({PixelFormat::Rgba8, 5, 4})));
    finishAndRelease(out, nullptr);
}

// Angle 0 runs along x: transpose, a vertical pass with the node's x tiling as its NoWrapY, and
// a transpose back. Angle 0.25 runs along y: the cosine of pi/2 in single precision leaves x far
// below 0.00001 pixels, so one vertical pass writes the node image.
TEST_F(DirectionalBlurPlannerTest, AxisAlignedBlursAreStraightPasses) {
    ImageBuffer* source = sourceImage(7, 6, kL16);
    ImageBuffer* out = plan({.precision = 0, .log2Width = 7, .log2Height = 6, .intensity = 8.5f, .tiling = 2}, source);
    // The frame is 64 x 128: r = trunc(min(128 x (8.5 / 256 - 0.5 / 128), 63) x 256) = 3.75 x 256.
    ASSERT_EQ(ops(), (std::vector<uint32_t>{kTranspose, kStraightBox, kTranspose}));
    const QueuedTask& pass = queued()[1];
    EXPECT_EQ(queued()[0].input, source);
    EXPECT_EQ(queued()[0].outputShape, (std::array<uint8_t, 3>{6, 7, kL16}));
    EXPECT_EQ(pass.input, queued()[0].output);
    EXPECT_EQ(pass.outputShape, (std::array<uint8_t, 3>{6, 7, kL16}));
    EXPECT_EQ(pass.edgeMode, uint32_t(NoWrapY)) << "x does not tile";
    EXPECT_EQ(pass.words[0], 3u);
    EXPECT_EQ(pass.words[1], bits(256.0f / 2176.0f));
    EXPECT_EQ(pass.words[2], bits(192.0f * 0.00390625f));
    EXPECT_EQ(queued()[2].input, pass.output);
    EXPECT_EQ(queued()[2].output, out);
    finishAndRelease(out, source);

    source = sourceImage(7, 6, kRgba8);
    out = plan({.color = true,
                .precision = 0,
                .log2Width = 7,
                .log2Height = 6,
                .intensity = 3.0f,
                .angle = 0.25f,
                .tiling = 1},
               source);
    const Direction d = directionOf(3.0f, 0.25f, 1, 1, 128, 64);
    ASSERT_LT(d.px, 0.00001f);
    ASSERT_EQ(ops(), (std::vector<uint32_t>{kStraightThreeTap + variantOf(kRgba8)}));
    EXPECT_EQ(queued()[0].input, source);
    EXPECT_EQ(queued()[0].output, out);
    EXPECT_EQ(queued()[0].edgeMode, uint32_t(NoWrapY)) << "y does not tile";
    // r = trunc(64 x (3 / 256 - 0.5 / 64) x 256) = 64 (the sine of pi/2 is 1): a three-tap record.
    EXPECT_EQ(queued()[0].words[1], uint32_t(std::trunc(16776960.0f / 384.0f + 0.5f)));
    finishAndRelease(out, source);
}

// Angle 0.1 (closer to x) on a 256 x 256 image that tiles both ways, extent of several pixels:
// the slanted box pass of the transpose, read from the L32f image itself (no transpose task), into
// a 256 x 256 intermediate with slope tan(0.2 pi), then the shear with factor trunc(-slope x 65536)
// that transposes back. With tiling 0 a transpose comes first, the intermediate is 512 x 256 and
// an affine sampling with a = -slope, b = 1, c = 1, d = 0, tx = slope / 2 + 256 undoes the shear,
// bilinear.
TEST_F(DirectionalBlurPlannerTest, SlantedBoxPassAndItsUnshear) {
    const Direction d = directionOf(20.5f, 0.1f, 1, 1, 256, 256);
    const float slope = d.dy / d.dx;
    EXPECT_NEAR(slope, std::tan(0.2 * 3.14159265358979), 1e-6);
    const uint32_t r = uint32_t(std::trunc(d.px * 256.0f));
    EXPECT_NEAR(r, 20.0 * std::cos(0.2 * 3.14159265358979) * 256.0, 2.0);
    for (uint32_t tiling : {3u, 0u}) {
        SCOPED_TRACE(testing::Message() << "tiling " << tiling);
        ImageBuffer* source = sourceImage(8, 8, kL32f);
        ImageBuffer* out = plan({.intensity = 20.5f, .angle = 0.1f, .tiling = tiling}, source);
        // The pass across reads the source for the shear and for the unshear of the double-width
        // intermediate alike.
        const uint32_t back = tiling == 3 ? kShearTransposedOp + 1 : kUnshearAcrossL32f;
        ASSERT_EQ(ops(), (std::vector<uint32_t>{kSlantedBoxAcrossL32f, back}));
        const QueuedTask& pass = queued()[0];
        EXPECT_EQ(pass.input, source);
        EXPECT_EQ(pass.outputShape, (std::array<uint8_t, 3>{uint8_t(tiling == 3 ? 8 : 9), 8, kL32f}));
        EXPECT_EQ(pass.edgeMode, ~tiling);
        EXPECT_EQ(pass.words[0], r >> 8);
        EXPECT_EQ(pass.words[1], bits(256.0f / (float(r) + float(r) + 256.0f)));
        EXPECT_EQ(pass.words[2], bits(float(r & 255) * 0.00390625f));
        EXPECT_EQ(int32_t(pass.words[3]), slantedSlopeWord(slope));
        const QueuedTask& unshear = queued().back();
        EXPECT_EQ(unshear.input, pass.output);
        EXPECT_EQ(unshear.output, out);
        if (tiling == 3) {
            EXPECT_EQ(int32_t(unshear.words[0]), int32_t(std::trunc(-slope * 65536.0f)));
            EXPECT_EQ(unshear.words[1], 1u);
        } else {
            // The words a and tx of the affine map (x, y) -> (-slope x + y + slope / 2 + W, x).
            EXPECT_EQ(unshear.words[0], bits(-slope));
            EXPECT_EQ(unshear.words[1], bits(slope / 2.0f + 256.0f));
        }
        finishAndRelease(out, source);
    }
}

// The same plans along y (no transposes): the shear and the affine matrix in the node's own
// orientation, a = 1, b = -slope, c = 0, d = 1 and tx = slope / 2 (a negative slope adds no W).
TEST_F(DirectionalBlurPlannerTest, SlantedPlansAlongY) {
    const Direction d = directionOf(12.0f, 0.3f, 1, 2, 128, 64);
    ASSERT_LT(std::fabs(d.dx), std::fabs(d.dy));
    const float slope = (d.dx / d.dy) * 2.0f;  // frame width over frame height: 128 / 64
    ASSERT_LT(slope, 0.0f);
    for (uint32_t tiling : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "tiling " << tiling);
        ImageBuffer* source = sourceImage(7, 6, kRgba32f);
        ImageBuffer* out = plan({.color = true,
                                 .log2Width = 7,
                                 .log2Height = 6,
                                 .intensity = 12.0f,
                                 .angle = 0.3f,
                                 .factorY = 2.0f,
                                 .tiling = tiling},
                                source);
        const uint32_t unshear = tiling == 1 ? kShearOp + 3 : kUnshearRgba32f;
        ASSERT_EQ(ops(), (std::vector<uint32_t>{kSlantedBox + 3, unshear}));
        EXPECT_EQ(queued()[0].input, source);
        EXPECT_EQ(queued()[0].outputShape, (std::array<uint8_t, 3>{uint8_t(tiling == 1 ? 7 : 8), 6, kRgba32f}));
        EXPECT_EQ(queued()[0].edgeMode, ~tiling);
        EXPECT_EQ(int32_t(queued()[0].words[3]), slantedSlopeWord(slope));
        const QueuedTask& back = queued()[1];
        if (tiling == 1) {
            EXPECT_EQ(int32_t(back.words[0]), int32_t(std::trunc(-slope * 65536.0f)));
            EXPECT_EQ(back.words[1], 0u);
        } else {
            // The words b and tx of the affine map (x, y) -> (x - slope y + slope / 2, y).
            EXPECT_EQ(back.words[0], bits(-slope));
            EXPECT_EQ(back.words[1], bits(slope / 2.0f));
        }
        finishAndRelease(out, source);
    }
}

// Below one pixel the slanted pass is the three-tap one, which writes the frame directly: along y
// into the node image, along x between two transposes. Its edge word is the frame's tiling
// complemented, the bits exchanged in the transposed frame.
TEST_F(DirectionalBlurPlannerTest, SlantedThreeTapWritesTheFrame) {
    ImageBuffer* source = sourceImage(6, 6, kL16);
    ImageBuffer* out =
        plan({.precision = 0, .log2Width = 6, .log2Height = 6, .intensity = 3.0f, .angle = 0.2f, .tiling = 1}, source);
    ASSERT_EQ(ops(), (std::vector<uint32_t>{kSlantedThreeTap}));
    EXPECT_EQ(queued()[0].output, out);
    EXPECT_EQ(queued()[0].edgeMode, ~1u);
    const Direction d = directionOf(3.0f, 0.2f, 1, 1, 64, 64);
    EXPECT_EQ(int32_t(queued()[0].words[3]), slantedSlopeWord(d.dx / d.dy));
    const float r = std::trunc(d.py * 256.0f);
    ASSERT_LT(r, 256.0f);
    EXPECT_EQ(queued()[0].words[1], bits(256.0f / (r + r + 256.0f)));
    finishAndRelease(out, source);

    source = sourceImage(6, 6, kRgba8);
    out = plan({.color = true,
                .precision = 0,
                .log2Width = 6,
                .log2Height = 6,
                .intensity = 3.0f,
                .angle = 0.05f,
                .tiling = 1},
               source);
    ASSERT_EQ(ops(), (std::vector<uint32_t>{kThreeTapAcross + 2}));
    EXPECT_EQ(queued()[0].edgeMode, ~1u) << "x tiles: the node's own bits";
    EXPECT_EQ(queued()[0].output, out);
    finishAndRelease(out, source);
}

// A one-channel square image that tiles, blurred with |slope| exactly 1.0 in 16.16 and r >= 256:
// unit shear (direction 1 for a positive slope), straight box pass, unit shear back (direction 0);
// the other way round for a negative slope. Colour images, and a dominant x whose node x does not
// tile, take the slanted box plan instead: the unit shears wrap along the node's own x.
TEST_F(DirectionalBlurPlannerTest, ExactDiagonalShearsByWholePixels) {
    for (float angle : {0.125f, 0.375f}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        ImageBuffer* source = sourceImage(6, 6, kL32f);
        ImageBuffer* out = plan({.log2Width = 6, .log2Height = 6, .intensity = 12.0f, .angle = angle}, source);
        ASSERT_EQ(ops(), (std::vector<uint32_t>{kUnitShear + 1, kStraightBox + 1, kUnitShear + 1}));
        const uint32_t first = angle < 0.25f ? 1u : 0u;
        EXPECT_EQ(queued()[0].input, source);
        EXPECT_EQ(queued()[0].words[0], first);
        EXPECT_EQ(queued()[1].input, queued()[0].output);
        EXPECT_EQ(queued()[1].edgeMode, 0u);
        EXPECT_EQ(queued()[2].input, queued()[1].output);
        EXPECT_EQ(queued()[2].output, out);
        EXPECT_EQ(queued()[2].words[0], 1 - first);
        finishAndRelease(out, source);
    }
    ImageBuffer* source = sourceImage(6, 6, kRgba8);
    ImageBuffer* out = plan(
        {.color = true, .precision = 0, .log2Width = 6, .log2Height = 6, .intensity = 12.0f, .angle = 0.125f}, source);
    EXPECT_EQ(ops(), (std::vector<uint32_t>{kSlantedBox + 2, kShearOp + 2}));
    finishAndRelease(out, source);

    // Just off the diagonal on the side of x, so that the frame is the transpose, with the node's
    // y tiling but not its x: the frame's x tiles, the node image's x does not.
    float angle = 0.125f;
    for (int i = 0; i < 8; ++i) angle = std::nextafter(angle, 0.0f);
    const Direction d = directionOf(12.0f, angle, 1, 1, 64, 64);
    ASSERT_GT(std::fabs(d.dx), std::fabs(d.dy));
    ASSERT_EQ(slantedSlopeWord(d.dy / d.dx), 65536);
    source = sourceImage(6, 6, kL16);
    out = plan({.precision = 0, .log2Width = 6, .log2Height = 6, .intensity = 12.0f, .angle = angle, .tiling = 2},
               source);
    EXPECT_EQ(ops(), (std::vector<uint32_t>{kTranspose, kSlantedBox, kShearTransposedOp}));
    EXPECT_EQ(queued()[1].edgeMode, ~1u) << "the frame tiles in x only";
    finishAndRelease(out, source);
    source = sourceImage(6, 6, kL16);
    out = plan({.precision = 0, .log2Width = 6, .log2Height = 6, .intensity = 12.0f, .angle = angle, .tiling = 3},
               source);
    EXPECT_EQ(ops(), (std::vector<uint32_t>{kUnitShear, kStraightBox, kUnitShear}));
    finishAndRelease(out, source);
}

// The extent never exceeds 2^fh / 2 - 1 pixels: a 64-pixel-high frame caps r at 31 x 256 = 7936,
// whatever the intensity.
TEST_F(DirectionalBlurPlannerTest, ExtentIsCappedBelowHalfTheFrame) {
    for (float intensity : {1e30f, 1e6f}) {
        SCOPED_TRACE(testing::Message() << "intensity " << intensity);
        ImageBuffer* source = sourceImage(8, 6, kL32f);
        ImageBuffer* out = plan({.log2Width = 8, .log2Height = 6, .intensity = intensity, .angle = 0.25f}, source);
        ASSERT_FALSE(queued().empty());
        const QueuedTask& pass = queued()[0];
        EXPECT_EQ(pass.opCode, kStraightBox + 1);
        EXPECT_EQ(pass.words[0], 31u);
        EXPECT_EQ(pass.words[1], bits(256.0f / (7936.0f + 7936.0f + 256.0f)));
        finishAndRelease(out, source);
    }
    // Along x the frame is the transpose: a 64-wide node gives a 64-high frame, capped alike.
    ImageBuffer* source = sourceImage(6, 8, kL32f);
    ImageBuffer* out = plan({.log2Width = 6, .log2Height = 8, .intensity = 1e30f, .angle = 0.0f}, source);
    ASSERT_EQ(queued().size(), 3u);
    EXPECT_EQ(queued()[1].words[0], 31u);
    finishAndRelease(out, source);
}

// An absent input reaches the first task as the zero image of the node's size and format (here the
// Rgba32f box pass across, which reads it untransposed).
TEST_F(DirectionalBlurPlannerTest, AbsentInputIsTheZeroImage) {
    ImageBuffer* out = plan(
        {.color = true, .precision = 1, .log2Width = 6, .log2Height = 5, .intensity = 9.0f, .angle = 0.1f}, nullptr);
    ASSERT_FALSE(queued().empty());
    EXPECT_EQ(queued()[0].inputShape, (std::array<uint8_t, 3>{6, 5, kRgba32f}));
    finishAndRelease(out, nullptr);
}

// ---- Rendering ------------------------------------------------------------------------------------

using test::RowImage;

SlantedBlurParams recordOf(const QueuedTask& t) {
    SlantedBlurParams p;
    std::memcpy(&p, t.words, sizeof(p));
    return p;
}

// The slanted plans render what their tasks' references give in sequence: the pass over the input
// or its transpose, then the shear back (box), bit for bit, in every format, on random images with
// edge values mixed in. Three taps along x run across the node image in one pass, which renders
// the three-tap reference over the transpose, transposed back; so do the Rgba32f and L32f box
// passes along x, which render the box reference over the transpose without a transpose task.
TEST_F(DirectionalBlurPlannerTest, SlantedPlansRenderTheirPassesInSequence) {
    struct Case {
        const char* name;
        Node node;
        bool dominantX;
        uint32_t passOp;  // group first code
    };
    const Case kCases[] = {
        {"box along y, x tiles",
         {.log2Width = 7, .log2Height = 6, .intensity = 12.0f, .angle = 0.3f, .factorY = 2.0f, .tiling = 1},
         false,
         kSlantedBox},
        {"box along x, both tile",
         {.log2Width = 6, .log2Height = 6, .intensity = 20.0f, .angle = 0.1f},
         true,
         kSlantedBox},
        {"box along x, y tiles",
         {.log2Width = 7, .log2Height = 5, .intensity = 9.0f, .angle = 0.55f, .tiling = 2},
         true,
         kSlantedBox},
        {"box along x, no tiling",
         {.log2Width = 6, .log2Height = 6, .intensity = 20.0f, .angle = 0.1f, .tiling = 0},
         true,
         kSlantedBox},
        {"box along x, x tiles",
         {.log2Width = 6, .log2Height = 7, .intensity = 9.0f, .angle = 0.95f, .tiling = 1},
         true,
         kSlantedBox},
        {"box along y, no tiling",
         {.log2Width = 5, .log2Height = 6, .intensity = 12.0f, .angle = 0.3f, .tiling = 0},
         false,
         kSlantedBox},
        {"three taps along y",
         {.log2Width = 5, .log2Height = 6, .intensity = 4.5f, .angle = 0.2f, .tiling = 0},
         false,
         kSlantedThreeTap},
        {"three taps along x",
         {.log2Width = 6, .log2Height = 5, .intensity = 4.5f, .angle = 0.45f, .tiling = 2},
         true,
         kThreeTapAcross},
    };
    const std::array<std::pair<uint8_t, uint8_t>, 4> kFormats = {{{kL16, 0}, {kL32f, 2}, {kRgba8, 0}, {kRgba32f, 1}}};
    uint32_t seed = 40;
    for (const Case& c : kCases) {
        for (const auto& [format, precision] : kFormats) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << uint32_t(format));
            Node node = c.node;
            node.color = format == kRgba8 || format == kRgba32f;
            node.precision = precision;
            const RowImage rows =
                test::randomImage({PixelFormat(format), node.log2Width, node.log2Height}, seed++, {.edgeEvery = 97});
            test::TestImage source(handle(), rows);
            ImageBuffer* out = plan(node, source.get());
            const std::vector<QueuedTask> tasks = queued();
            // A transpose first along x before a box pass (but the Rgba32f and L32f ones across),
            // and the shear or the affine sampling after it.
            const bool across = c.dominantX && c.passOp == kSlantedBox && (format == kRgba32f || format == kL32f);
            const size_t passIndex = c.dominantX && c.passOp == kSlantedBox && !across ? 1 : 0;
            const size_t after = c.passOp == kSlantedBox ? 1 : 0;
            ASSERT_EQ(tasks.size(), passIndex + 1 + after);
            ASSERT_EQ(tasks[passIndex].opCode, across ? acrossOpOf(format) : c.passOp + variantOf(format));
            // Along y, where the node's x does not tile, every format's box pass ends in its unshear.
            if (c.passOp == kSlantedBox && !c.dominantX && (node.tiling & 1) == 0) {
                EXPECT_EQ(tasks.back().opCode, unshearDownOf(format));
            }
            finish();
            const RowImage frame = c.dominantX ? transposed(rows) : rows;
            const SlantedBlurParams record = recordOf(tasks[passIndex]);
            RowImage want;
            if (c.passOp == kSlantedThreeTap) {
                want = test::slanted::threeTapReference(frame, record, tasks[passIndex].edgeMode);
            } else if (c.passOp == kThreeTapAcross) {
                // The transpose's edge bits are the node's, exchanged.
                const uint32_t e = tasks[passIndex].edgeMode;
                const uint32_t frameEdges = (e & ~3u) | ((e & 1) << 1) | ((e >> 1) & 1);
                want = transposed(test::slanted::threeTapReference(frame, record, frameEdges));
            } else {
                const RowImage sheared = test::slanted::boxReference(frame, record, tasks[passIndex].edgeMode);
                const QueuedTask& back = tasks.back();
                if (back.opCode == kUnshearAcrossL32f) {
                    // The L32f unshear across stands for the bilinear sampling of its affine map.
                    const AffineMatrix8 m = {.a = std::bit_cast<float>(back.words[0]),
                                             .b = 1.0f,
                                             .unused0 = 0.0f,
                                             .tx = std::bit_cast<float>(back.words[1]),
                                             .c = 1.0f,
                                             .d = 0.0f,
                                             .unused1 = 0.0f,
                                             .ty = 0.0f};
                    want = test::transform_sample_reference::referenceTransformSample(
                        sheared, rows.shape(), m, kResampleBilinear, ResampleParams{});
                } else if (isUnshearDown(back.opCode)) {
                    // So do the unshears down the frame, for theirs.
                    const AffineMatrix8 m = {.a = 1.0f,
                                             .b = std::bit_cast<float>(back.words[0]),
                                             .unused0 = 0.0f,
                                             .tx = std::bit_cast<float>(back.words[1]),
                                             .c = 0.0f,
                                             .d = 1.0f,
                                             .unused1 = 0.0f,
                                             .ty = 0.0f};
                    want = test::transform_sample_reference::referenceTransformSample(
                        sheared, rows.shape(), m, kResampleBilinear, ResampleParams{});
                } else if (back.matrix.has_value()) {
                    // Where the frame's columns do not tile: the double-width intermediate sampled
                    // through the affine map.
                    AffineMatrix8 m;
                    std::memcpy(&m, back.matrix->data(), sizeof(m));
                    want = test::transform_sample_reference::referenceTransformSample(
                        sheared, rows.shape(), m, back.edgeMode, ResampleParams{});
                } else {
                    want = test::shear::shearReference(sheared, int32_t(back.words[0]), back.words[1] != 0);
                }
            }
            EXPECT_TRUE(test::sameSamples(test::readRowImage(out), want));
            dropImage(handle(), out);
        }
    }
}

// The box plans that end in a shear, over a table of angles, extents around the planner's
// thresholds (one pixel and up, capped below half the frame), both edge regimes the shear keeps
// (the frame's columns tile; its rows tile or not), square and non-square images and every
// format: the pass's walk for each edge pair and the shear with and without the transpose render
// their references in sequence, bit for bit. Extents below a pixel, axis-aligned angles and the
// whole-column diagonals take other plans, which the table checks it does not reach (44 and 134
// degrees stand beside the diagonals, where the two axes tie).
TEST_F(DirectionalBlurPlannerTest, BoxAndShearPlansOverAnglesExtentsAndEdges) {
    constexpr float kDegrees[] = {10.0f, 30.0f, 44.0f, 80.0f, 134.0f, 170.0f};
    constexpr float kRadii[] = {1.0f, 2.0f, 4.0f, 16.0f, 64.0f};
    constexpr uint8_t kSizes[][2] = {{6, 6}, {7, 5}};
    const std::array<std::pair<uint8_t, uint8_t>, 4> kFormats = {{{kL16, 0}, {kL32f, 2}, {kRgba8, 0}, {kRgba32f, 1}}};
    uint32_t seed = 500;
    for (const auto& [format, precision] : kFormats) {
        for (const auto& size : kSizes) {
            const RowImage rows =
                test::randomImage({PixelFormat(format), size[0], size[1]}, seed++, {.edgeEvery = 97});
            for (float degrees : kDegrees) {
                for (float radius : kRadii) {
                    for (bool wrapRows : {true, false}) {
                        Node node{.color = format == kRgba8 || format == kRgba32f,
                                  .precision = precision,
                                  .log2Width = size[0],
                                  .log2Height = size[1],
                                  // At least the radius along the dominant axis, on the smaller side.
                                  .intensity = (256.0f * radius + 128.0f) / float(1u << std::min(size[0], size[1])) /
                                               0.7f,
                                  .angle = degrees / 360.0f};
                        const Direction d = directionOf(node.intensity, node.angle, 1.0f, 1.0f, 1u << size[0],
                                                        1u << size[1]);
                        const bool dominantX = std::fabs(d.dx) > std::fabs(d.dy);
                        // The frame's columns tile; its rows (the node's x when x dominates) tile or not.
                        node.tiling = wrapRows ? 3u : (dominantX ? 2u : 1u);
                        SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << (1u << size[0])
                                                        << " x " << (1u << size[1]) << ", " << degrees << " deg, r "
                                                        << radius << (wrapRows ? ", wrap" : ", rows clamp"));
                        test::TestImage source(handle(), rows);
                        ImageBuffer* out = plan(node, source.get());
                        const std::vector<QueuedTask> tasks = queued();
                        // Along x a transpose first, but for the Rgba32f and L32f passes across.
                        const bool across = dominantX && (format == kRgba32f || format == kL32f);
                        const size_t passIndex = dominantX && !across ? 1 : 0;
                        ASSERT_EQ(tasks.size(), passIndex + 2);
                        ASSERT_EQ(tasks[passIndex].opCode,
                                  across ? acrossOpOf(format) : kSlantedBox + variantOf(format));
                        ASSERT_EQ(tasks.back().opCode, (dominantX ? kShearTransposedOp : kShearOp) + variantOf(format));
                        finish();
                        const RowImage sheared = test::slanted::boxReference(
                            dominantX ? transposed(rows) : rows, recordOf(tasks[passIndex]), tasks[passIndex].edgeMode);
                        const QueuedTask& shear = tasks.back();
                        EXPECT_TRUE(test::sameSamples(
                            test::readRowImage(out),
                            test::shear::shearReference(sheared, int32_t(shear.words[0]), shear.words[1] != 0)));
                        dropImage(handle(), out);
                    }
                }
            }
        }
    }
}

// Angle 0 along x on an L32f image is the one-axis box blur of every row: 2R + 1 whole pixels of
// weight w and the two beyond of weight e, summed in the pass's order (the inner 2R - 1 pixels slid
// along the row), the row's ends repeating where x does not tile.
TEST_F(DirectionalBlurPlannerTest, AngleZeroIsTheOneAxisBlur) {
    for (uint32_t tiling : {3u, 2u}) {
        SCOPED_TRACE(testing::Message() << "tiling " << tiling);
        const RowImage rows = test::randomImage({PixelFormat::L32f, 6, 5}, 3, {.edgeEvery = 0});
        test::TestImage source(handle(), rows);
        ImageBuffer* out = plan({.log2Width = 6, .log2Height = 5, .intensity = 11.0f, .tiling = tiling}, source.get());
        // r = trunc(64 x (11 / 256 - 0.5 / 64) x 256) = 576: R = 2, f = 64; w = 256 / (2r + 256),
        // e = (f / 2) / (r + 128).
        const float w = 256.0f / 1408.0f, e = (64.0f * 0.5f) / 704.0f;
        const int32_t radius = 2;
        EXPECT_EQ(queued()[1].words[0], 2u);
        EXPECT_EQ(queued()[1].words[2], bits(e));
        finish();
        const RowImage got = test::readRowImage(out);
        for (uint32_t y = 0; y < 32; ++y) {
            const auto p = [&](int32_t x) {
                return rows.f32(uint32_t(tiling & 1 ? test::wrapCoordinate(x, 64) : test::clampCoordinate(x, 64)), y);
            };
            // Repeated ends start from R copies of the first pixel, taken as one product.
            const bool wraps = (tiling & 1) != 0;
            float inner = wraps ? 0.0f : test::mulF(p(0), float(radius));
            for (int32_t j = wraps ? -radius : 0; j <= radius - 2; ++j) inner = test::addF(inner, p(j));
            for (int32_t x = 0; x < 64; ++x) {
                inner = test::addF(test::subF(inner, p(x - radius)), p(x + radius - 1));
                const float want =
                    test::addF(test::mulF(test::addF(test::addF(p(x + radius), p(x - radius)), inner), w),
                               test::mulF(test::addF(p(x - radius - 1), p(x + radius + 1)), e));
                ASSERT_EQ(got.f32(uint32_t(x), y), want) << x << ", " << y;
            }
        }
        dropImage(handle(), out);
    }
}

// A tiling gray square at |slope| 1.0: the average over the diagonal through each pixel, 2R + 1
// pixels of weight w and the two beyond of weight e, wrapping, within 1e-5.
TEST_F(DirectionalBlurPlannerTest, ExactDiagonalIsTheDiagonalBoxAverage) {
    for (float angle : {0.125f, 0.375f}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        const RowImage rows = test::randomImage({PixelFormat::L32f, 6, 6}, 5, {.edgeEvery = 0});
        test::TestImage source(handle(), rows);
        ImageBuffer* out = plan({.log2Width = 6, .log2Height = 6, .intensity = 12.0f, .angle = angle}, source.get());
        ASSERT_EQ(queued().size(), 3u);
        ASSERT_EQ(queued()[1].opCode, kStraightBox + 1);
        const Direction d = directionOf(12.0f, angle, 1, 1, 64, 64);
        const uint32_t r = uint32_t(std::trunc(d.py * 256.0f));
        const double e = double(r & 255) / 256.0, w = 256.0 / (2.0 * r + 256.0);
        const int32_t radius = int32_t(r >> 8);
        const int32_t step = angle < 0.25f ? 1 : -1;  // x per row along the blur
        finish();
        const RowImage got = test::readRowImage(out);
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                const auto p = [&](int32_t k) {
                    return double(rows.f32(uint32_t(test::wrapCoordinate(x + step * k, 64)),
                                           uint32_t(test::wrapCoordinate(y + k, 64))));
                };
                double sum = e * (p(-radius - 1) + p(radius + 1));
                for (int32_t k = -radius; k <= radius; ++k) sum += p(k);
                ASSERT_NEAR(got.f32(uint32_t(x), uint32_t(y)), w * sum, 1e-5) << x << ", " << y;
            }
        }
        dropImage(handle(), out);
    }
}

// An impulse blurred along a slanted direction keeps its sum (L32f, within rounding) and spreads
// along the direction: every visible pixel lies near the line through the impulse, as far from it
// as the extent reaches along the frame's columns. On every slanted plan: box with the shear or
// the affine unshear, along x and along y, and three taps.
TEST_F(DirectionalBlurPlannerTest, SlantedImpulseKeepsItsSumAndSpreadsAlongTheDirection) {
    struct Case {
        float intensity, angle;
        uint32_t tiling;
        uint32_t unshear;  // the last op
    };
    const Case kCases[] = {
        {14.0f, 0.1f, 3, kShearTransposedOp + 1}, {14.0f, 0.1f, 0, kUnshearAcrossL32f},
        {14.0f, 0.19f, 3, kShearOp + 1},          {14.0f, 0.19f, 0, kUnshearL32f},
        {14.0f, 0.6f, 0, kUnshearAcrossL32f},     {2.5f, 0.1f, 0, kThreeTapAcross + 1},
    };
    const uint32_t cx = 29, cy = 34;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << ", tiling " << c.tiling);
        RowImage rows({PixelFormat::L32f, 6, 6});
        rows.f32(cx, cy) = 1.0f;
        test::TestImage source(handle(), rows);
        ImageBuffer* out =
            plan({.log2Width = 6, .log2Height = 6, .intensity = c.intensity, .angle = c.angle, .tiling = c.tiling},
                 source.get());
        ASSERT_FALSE(queued().empty());
        EXPECT_EQ(queued().back().opCode, c.unshear);
        const Direction d = directionOf(c.intensity, c.angle, 1, 1, 64, 64);
        const double length = std::hypot(double(d.dx), double(d.dy)) * 64.0;
        const double ux = d.dx * 64.0 / length, uy = d.dy * 64.0 / length;
        // The extent runs along the frame's columns: its length on the line is r / cos.
        const double reach = std::max(d.px, d.py) / std::max(std::fabs(ux), std::fabs(uy));
        finish();
        const RowImage got = test::readRowImage(out);
        double sum = 0.0, farthest = 0.0;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const double v = got.f32(x, y);
                sum += v;
                if (std::fabs(v) < 1e-4) continue;
                const double rx = double(x) - cx, ry = double(y) - cy;
                EXPECT_LT(std::fabs(rx * uy - ry * ux), 1.5) << "off the line at " << x << ", " << y;
                farthest = std::max(farthest, std::fabs(rx * ux + ry * uy));
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-4);
        EXPECT_GT(farthest, reach - 2.0);
        EXPECT_LT(farthest, reach + 2.0);
        dropImage(handle(), out);
    }
}

// The clamped box plans end in an unshear, which is handed to the workers while the box pass
// still runs and waits for it there: the 80-degree line (down the frame) in every format and the
// 10-degree one in L32f (across), at a radius of 4 pixels, render the same bits on one, three and
// eight workers, each several times.
TEST(DirectionalBlurWorkers, ClampedBoxPlansRenderTheSameOnOneThreeAndEightWorkers) {
    struct Case {
        uint8_t format, precision;
        float degrees;
    };
    const Case kCases[] = {
        {kL16, 0, 80.0f}, {kL32f, 2, 80.0f}, {kRgba8, 0, 80.0f}, {kRgba32f, 1, 80.0f}, {kL32f, 2, 10.0f}};
    test::TestHandle test{test::TestHandleOptions{.coreCount = 8}};
    ASSERT_TRUE(test.valid());
    uint32_t seed = 900;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << c.degrees << " degrees");
        const RowImage rows = test::randomImage({PixelFormat(c.format), 8, 8}, seed++, {.edgeEvery = 97});
        test::TestImage source(test.handle(), rows);
        NodeParams params{};
        const bool colour = c.format == kRgba8 || c.format == kRgba32f;
        params.head.kind = colour ? KindDirectionalBlurColor : KindDirectionalBlurGray;
        params.head.log2Size = 8 << 4 | 8;
        params.head.formatBits = c.precision;
        params.directionalBlur.intensity = (256.0f * 4.0f + 128.0f) / 256.0f;
        params.directionalBlur.angle = c.degrees / 360.0f;
        params.directionalBlur.sizeFactor[0] = 1.0f;
        params.directionalBlur.sizeFactor[1] = 1.0f;
        params.directionalBlur.tiling = 0;
        std::optional<RowImage> first;
        for (uint32_t workers : {1u, 3u, 8u, 1u, 8u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            test.setUsableWorkers(workers);
            NodeEvaluation evaluation{};
            evaluation.params = &params;
            evaluation.inputs[0] = InputSlot{SlotNodeImage, 0, source.get()};
            ImageBuffer* out = planDirectionalBlur(test.context(), test.handle(), &evaluation);
            ASSERT_NE(out, nullptr);
            ASSERT_TRUE(finishNodeKernels(test.handle()));
            const RowImage got = test::readRowImage(out);
            dropImage(test.handle(), out);
            if (!first.has_value()) {
                first = got;
            } else {
                EXPECT_TRUE(test::sameSamples(got, *first));
            }
        }
    }
}

// An infinite intensity makes the slope not a number; the plan still renders, deterministically,
// without reading or writing outside any image.
TEST_F(DirectionalBlurPlannerTest, InfiniteIntensityRendersWithoutHarm) {
    for (uint32_t tiling : {3u, 0u}) {
        const RowImage rows = test::randomImage({PixelFormat::Rgba8, 6, 5}, 9);
        test::TestImage source(handle(), rows);
        ImageBuffer* out = plan({.color = true,
                                 .precision = 0,
                                 .log2Width = 6,
                                 .log2Height = 5,
                                 .intensity = std::numeric_limits<float>::infinity(),
                                 .angle = 0.25f,
                                 .tiling = tiling},
                                source.get());
        ASSERT_NE(out, nullptr);
        finish();
        const RowImage first = test::readRowImage(out);
        dropImage(handle(), out);
        out = plan({.color = true,
                    .precision = 0,
                    .log2Width = 6,
                    .log2Height = 5,
                    .intensity = std::numeric_limits<float>::infinity(),
                    .angle = 0.25f,
                    .tiling = tiling},
                   source.get());
        finish();
        EXPECT_TRUE(test::sameSamples(test::readRowImage(out), first));
        dropImage(handle(), out);
    }
}

// ---- Through the public interface -------------------------------------------------------------
// Node 0 is a uniform gray 1.0; node 1 shifts it without wrap into a two-tone image, 1.0 where
// x < 48 and y < 40 and 0.2 elsewhere; node 2 blurs node 1 along 30 degrees (a slanted box pass
// along x, then the shear back). Float nodes, L32f host pixels; the expected image is the plan's
// passes evaluated by their references from the two-tone image as the engine renders it.

class DirectionalBlurRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    // The graph; output 0 is the tone image, or the blur.
    void load(bool blurred, float intensity, float angle, uint8_t tiling) {
        tools::GraphBuilder b;
        tools::UniformColorNode gray;
        gray.head = test::squareHead(2, 6);
        gray.value = test::floatParam({1.0f});
        const uint32_t n0 = b.addNode(tools::encodeUniformColorNode(gray));
        tools::TransformNode shift;
        shift.head = test::squareHead(2, 6);
        shift.input = n0;
        shift.matrixSelector = 1;
        shift.matrix = test::floatParam({1, 0, 0, 1});
        shift.offsetSelector = 1;
        shift.offset = test::floatParam({0.25f, 0.375f});
        shift.borderSelector = 1;
        shift.border = test::floatParam({0.2f});
        const uint32_t n1 = b.addNode(tools::encodeTransformNode(shift), {n0});
        tools::DirectionalBlurNode blur;
        blur.head = test::squareHead(2, 6);
        blur.input = n1;
        blur.tiling = tiling;
        blur.sizeFactor = test::floatParam({1.0f, 1.0f});
        blur.intensity = test::floatParam({intensity});
        blur.angle = test::floatParam({angle});
        const uint32_t n2 = b.addNode(tools::encodeDirectionalBlurNode(blur), {n1});
        b.addOutput(1, blurred ? n2 : n1, VelnorathFormatL32f, VelnorathTypeImage, 1);
        ASSERT_TRUE(graph_.load(b.build()));
    }
    RowImage render() {
        RowImage image({PixelFormat::L32f, 6, 6});
        const std::vector<uint8_t> bytes = graph_.render(64, 4);
        EXPECT_EQ(bytes.size(), image.bytes().size());
        if (bytes.size() == image.bytes().size()) image.bytes() = bytes;
        return image;
    }

    test::GraphRender graph_;
};

TEST_F(DirectionalBlurRender, ThirtyDegreesMatchesTheSlantedPassAndShear) {
    for (uint8_t tiling : {3, 2}) {
        SCOPED_TRACE(testing::Message() << "tiling " << uint32_t(tiling));
        const float intensity = 16.0f, angle = 1.0f / 12.0f;
        load(false, intensity, angle, tiling);
        const RowImage tones = render();
        ASSERT_EQ(tones.f32(0, 0), 1.0f);
        ASSERT_EQ(tones.f32(63, 63), 0.2f);
        load(true, intensity, angle, tiling);
        const RowImage got = render();

        // Along x: the frame is the transpose, its tiling bits exchanged; slope dy / dx.
        const Direction d = directionOf(intensity, angle, 1, 1, 64, 64);
        ASSERT_GT(std::fabs(d.dx), std::fabs(d.dy));
        const float slope = d.dy / d.dx;
        EXPECT_NEAR(slope, std::tan(3.14159265358979 / 6.0), 1e-6);
        const uint32_t r = uint32_t(std::trunc(d.px * 256.0f));
        const uint32_t frameTiling = ((tiling & 1) << 1) | (tiling >> 1);
        const RowImage sheared = test::slanted::boxReference(
            transposed(tones), test::slanted::recordFor(PixelFormat::L32f, r, slantedSlopeWord(slope)), ~frameTiling);
        const RowImage want = test::shear::shearReference(sheared, int32_t(std::trunc(slope * -65536.0f)), true);
        EXPECT_TRUE(test::sameSamples(got, want));
    }
}

}  // namespace
}  // namespace velnorath
