// Height warp and gradient-aligned blur nodes: what the planners queue (op, images, parameter
// record, edge-mode word), noted as the tasks are set up on a one-worker context, with the scales
// worked out here from the sizes, intensity and factors; the copy that replaces a warp without
// intensity; and what the queued kernels render from small known images.
#include "graph/planners/emboss_planning.h"
#include "graph/planners/gradient_aligned_blur_planning.h"
#include "graph/planners/height_warp_planning.h"
#include "graph/planners/sharpen_planning.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "kernels/filter/gradient_aligned_blur.h"
#include "kernels/resample/resample_params.h"
#include "kernels/warp/height_warp.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_registry.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

using namespace test::formats;
using test::FormatCase;

using QueuedTask = test::NotedTask;
constexpr auto noteTask = test::noteImagesAndParams;

constexpr test::OpRange kObservedOps[] = {{kOpHeightWarp, 6}, {kOpGradientAlignedBlur, 4}, {kOpCopyTile, 4}};

class HeightWarpPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    HeightWarpPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    HeightWarpFields& warp() { return params_.heightWarp; }
    GradientAlignedBlurFields& blur() { return params_.gradientAlignedBlur; }
    ImageBuffer* planWarp() { return planHeightWarp(context(), handle(), &evaluation_); }
    ImageBuffer* planBlur() { return planGradientAlignedBlur(context(), handle(), &evaluation_); }
};

// ---- Height warp ---------------------------------------------------------------------------------

// With a 256 x 128 node and inputs of that size: kx = f32(256 x 256) x (I sx), ky = f32(128 x 128)
// x (I sy), times 1/32767 (bits 0x38000100) only for an integer output over an L16 height.
TEST_F(HeightWarpPlannerTest, HeightWarpOpAndRecordFollowOutputAndHeightFormats) {
    struct Case {
        FormatCase node;
        uint8_t heightFormat;  // of the height input's own image
        uint16_t op;
        uint8_t fetchedHeight;
        bool scaled;
    };
    const Case kCases[] = {
        {{KindHeightWarpGray, 0, kL16}, kL16, 0x1000, kL16, true},
        {{KindHeightWarpGray, 0, kL16}, kL32f, 0x1004, kL32f, false},
        {{KindHeightWarpGray, 2, kL32f}, kL16, 0x1001, kL32f, false},
        {{KindHeightWarpColor, 0, kRgba8}, kL16, 0x1002, kL16, true},
        {{KindHeightWarpColor, 0, kRgba8}, kL32f, 0x1005, kL32f, false},
        {{KindHeightWarpColor, 0, kRgba8}, kRgba32f, 0x1005, kL32f, false},
        {{KindHeightWarpColor, 1, kRgba32f}, kRgba8, 0x1003, kL32f, false},
    };
    const float step = std::bit_cast<float>(0x38000100u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.node.format) << ", height "
                                        << uint32_t(c.heightFormat));
        ImageBuffer* source = sourceImage(8, 7, c.node.format);
        ImageBuffer* height = sourceImage(8, 7, c.heightFormat);
        setHead(c.node.kind, c.node.precision, 8, 7, {source, height});
        warp().sizeFactor[0] = 0.5f;
        warp().sizeFactor[1] = 3.0f;
        warp().tiling = 1;
        warp().intensity = -0.75f;
        warp().nearest = 7;
        ImageBuffer* result = planWarp();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(queued().size(), 1u);
        const QueuedTask& t = queued()[0];
        EXPECT_EQ(t.opCode, c.op);
        EXPECT_EQ(t.output, result);
        EXPECT_EQ(t.inputs[0], source);
        const std::array<uint8_t, 3> heightShape = {8, 7, c.fetchedHeight};
        EXPECT_EQ(t.inputShape[1], heightShape);
        EXPECT_EQ(t.inputs[2], nullImage());
        EXPECT_EQ(t.edgeMode, 0xFFFFFFFEu) << "x tiles, y does not";
        const HeightWarpParams p = test::paramsOf<HeightWarpParams>(t);
        const float kx = 65536.0f * (-0.75f * 0.5f), ky = 16384.0f * (-0.75f * 3.0f);
        EXPECT_EQ(p.kx, c.scaled ? kx * step : kx);
        EXPECT_EQ(p.ky, c.scaled ? ky * step : ky);
        EXPECT_EQ(p.mode, 7u);
        finish();
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        dropImage(handle(), source);
        dropImage(handle(), height);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// Intensity 0 or NaN: one same-size copy of the source in the output's format, and the height is
// not fetched (a height of another size and format would need an image of its own).
TEST_F(HeightWarpPlannerTest, HeightWarpWithoutIntensityCopiesTheSource) {
    const FormatCase kFormats[] = {
        {KindHeightWarpGray, 0, kL16},
        {KindHeightWarpGray, 2, kL32f},
        {KindHeightWarpColor, 0, kRgba8},
        {KindHeightWarpColor, 1, kRgba32f},
    };
    for (const FormatCase& c : kFormats) {
        for (float intensity : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", intensity " << intensity);
            ImageBuffer* source = sourceImage(6, 5, c.format);
            ImageBuffer* height = sourceImage(4, 4, kL16);
            setHead(c.kind, c.precision, 6, 5, {source, height});
            warp().intensity = intensity;
            ImageBuffer* result = planWarp();
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(recordsInUse(), 3u) << "source, height and the node image only";
            ASSERT_EQ(queued().size(), 1u);
            const QueuedTask& t = queued()[0];
            EXPECT_EQ(t.opCode, kOpCopyTile + (c.format & 2) + (c.format >> 2));
            EXPECT_EQ(t.output, result);
            EXPECT_EQ(t.inputs[0], source);
            EXPECT_EQ(t.inputs[1], nullImage());
            finish();
            dropImage(handle(), result);
            dropImage(handle(), source);
            dropImage(handle(), height);
            EXPECT_EQ(recordsInUse(), 0u);
        }
    }
}

// Absent inputs come as zero-filled images at the node's size: the warp still gets two images.
TEST_F(HeightWarpPlannerTest, HeightWarpWithEmptySlotsGetsZeroImages) {
    setHead(KindHeightWarpColor, 0, 5, 5, {});
    warp().intensity = 1.0f;
    ImageBuffer* result = planWarp();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(queued().size(), 1u);
    const QueuedTask& t = queued()[0];
    EXPECT_EQ(t.opCode, 0x1002u);
    const std::array<uint8_t, 3> sourceShape = {5, 5, kRgba8}, heightShape = {5, 5, kL16};
    EXPECT_EQ(t.inputShape[0], sourceShape);
    EXPECT_EQ(t.inputShape[1], heightShape);
    finish();
    dropImage(handle(), result);
    EXPECT_EQ(recordsInUse(), 0u);
}

// ---- Gradient-aligned blur -----------------------------------------------------------------------

// kx = (W k) (W (I sx)), ky = (H k) (H (I sy)) with k = 0.335 (0x3EAB851F) for float outputs and
// 5/3 x 2^-20 (0x35D55555) for integer ones; the guide in L32f or L16 at the node's size.
TEST_F(HeightWarpPlannerTest, GradientAlignedBlurQueuesOneTaskWithItsRecord) {
    struct Case {
        FormatCase node;
        uint8_t guide;
        uint32_t kBits;
    };
    const Case kCases[] = {
        {{KindGradientAlignedBlurGray, 0, kL16}, kL16, 0x35D55555u},
        {{KindGradientAlignedBlurGray, 2, kL32f}, kL32f, 0x3EAB851Fu},
        {{KindGradientAlignedBlurColor, 0, kRgba8}, kL16, 0x35D55555u},
        {{KindGradientAlignedBlurColor, 1, kRgba32f}, kL32f, 0x3EAB851Fu},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.node.format));
        ImageBuffer* source = sourceImage(9, 6, c.node.format);
        ImageBuffer* guide = sourceImage(9, 6, kRgba8);  // converted to the guide's format
        setHead(c.node.kind, c.node.precision, 9, 6, {source, guide});
        blur().sizeFactor[0] = 2.0f;
        blur().sizeFactor[1] = 0.25f;
        blur().tiling = 2;
        blur().intensity = 1.5f;
        blur().angle = 0.125f;
        ImageBuffer* result = planBlur();
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(queued().empty());
        const QueuedTask& t = queued().back();
        EXPECT_EQ(t.opCode, kOpGradientAlignedBlur + (c.node.format & 2) + (c.node.format >> 2));
        EXPECT_EQ(t.output, result);
        EXPECT_EQ(t.inputs[0], source);
        const std::array<uint8_t, 3> guideShape = {9, 6, c.guide};
        EXPECT_EQ(t.inputShape[1], guideShape);
        EXPECT_EQ(t.inputs[2], nullImage());
        EXPECT_EQ(t.edgeMode, 0xFFFFFFFDu) << "y tiles, x does not";
        const GradientAlignedBlurParams p = test::paramsOf<GradientAlignedBlurParams>(t);
        const float k = std::bit_cast<float>(c.kBits);
        EXPECT_EQ(p.kx, (512.0f * k) * (512.0f * 3.0f));
        EXPECT_EQ(p.ky, (64.0f * k) * (64.0f * 0.375f));
        EXPECT_EQ(p.cosA, cosFloat(0.125f * 6.2831855f));
        EXPECT_EQ(p.sinA, sinFloat(0.125f * 6.2831855f));
        EXPECT_NEAR(p.cosA, std::sqrt(0.5), 1e-6);
        finish();
        dropImage(handle(), result);
        dropImage(handle(), source);
        dropImage(handle(), guide);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// ---- Rendering -----------------------------------------------------------------------------------

// A height ramp of 1/64 per column over a 64 x 16 node at intensity 8 gives kx = 64 x 64 x 8 =
// 32768 (1/256 pixel per unit), a move of 512/256 = 2 pixels: nearest output (x, y) is the source
// at x + 2. Column 0 wraps: h(0) - h(63) = -63/64 moves it by -126 pixels, to column 2.
TEST_F(HeightWarpPlannerTest, HeightWarpRendersTheDisplacedSource) {
    RowImage ramp(ImageShape{PixelFormat::L32f, 6, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 64; ++x) ramp.f32(x, y) = float(x) / 64.0f;
    }
    TestImage source(handle(), test::numberedSource());
    TestImage height(handle(), ramp);
    setHead(KindHeightWarpGray, 2, 6, 4, {source.get(), height.get()});
    warp().sizeFactor[0] = 1.0f;
    warp().sizeFactor[1] = 1.0f;
    warp().tiling = 3;
    warp().intensity = 8.0f;
    warp().nearest = 1;
    ImageBuffer* result = planWarp();
    ASSERT_NE(result, nullptr);
    finish();
    test::expectColumnsFrom(test::readRowImage(result),
                            [](uint32_t x) { return x == 0 ? (64 - 126 % 64) % 64 : (x + 2) % 64; });
    dropImage(handle(), result);
}

// A flat guide leaves every Rgba8 pixel as it was (six samples of the pixel, mean exact for 255
// and any other byte repeated six times).
TEST_F(HeightWarpPlannerTest, GradientAlignedBlurOverAFlatGuideKeepsTheSource) {
    const RowImage rows = test::randomImage({PixelFormat::Rgba8, 5, 5}, 9);
    TestImage source(handle(), rows);
    setHead(KindGradientAlignedBlurColor, 0, 5, 5, {source.get()});
    blur().sizeFactor[0] = 1.0f;
    blur().sizeFactor[1] = 1.0f;
    blur().intensity = 4.0f;
    ImageBuffer* result = planBlur();
    ASSERT_NE(result, nullptr);
    finish();
    EXPECT_TRUE(test::sameSamples(test::readRowImage(result), rows));
    dropImage(handle(), result);
}

}  // namespace
}  // namespace velnorath
