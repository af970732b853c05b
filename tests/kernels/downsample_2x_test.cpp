// 2x reductions: every kernel over a table of sizes through the bench's three paths against a
// scalar reference written from the averaging formulas (integer averages rounding up, float sums
// in their stated order with the processor's NaN rule), the literal cases that tell the orders of
// averaging and addition apart, the set-up words, and the phases that must write nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/downsample_2x_reference.h"
#include "kernels/resample/downsample_2x.h"
#include "kernels/resample/resample_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

using namespace test::downsample_2x_reference;

struct Reduction {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    Axes axes;
    PixelFormat format;
};
constexpr Reduction kReductions[] = {
    {"downsample2xL16", kOpDownsample2x + 0, downsample2xL16, Axes::Both, PixelFormat::L16},
    {"downsample2xL32f", kOpDownsample2x + 1, downsample2xL32f, Axes::Both, PixelFormat::L32f},
    {"downsample2xRgba8", kOpDownsample2x + 2, downsample2xRgba8, Axes::Both, PixelFormat::Rgba8},
    {"downsample2xRgba32f", kOpDownsample2x + 3, downsample2xRgba32f, Axes::Both, PixelFormat::Rgba32f},
    {"downsample2xHorizontalL16", kOpDownsample2xHorizontal + 0, downsample2xHorizontalL16, Axes::Horizontal,
     PixelFormat::L16},
    {"downsample2xHorizontalL32f", kOpDownsample2xHorizontal + 1, downsample2xHorizontalL32f, Axes::Horizontal,
     PixelFormat::L32f},
    {"downsample2xHorizontalRgba8", kOpDownsample2xHorizontal + 2, downsample2xHorizontalRgba8, Axes::Horizontal,
     PixelFormat::Rgba8},
    {"downsample2xHorizontalRgba32f", kOpDownsample2xHorizontal + 3, downsample2xHorizontalRgba32f, Axes::Horizontal,
     PixelFormat::Rgba32f},
    {"downsample2xVerticalL16", kOpDownsample2xVertical + 0, downsample2xVerticalL16, Axes::Vertical, PixelFormat::L16},
    {"downsample2xVerticalL32f", kOpDownsample2xVertical + 1, downsample2xVerticalL32f, Axes::Vertical,
     PixelFormat::L32f},
    {"downsample2xVerticalRgba8", kOpDownsample2xVertical + 2, downsample2xVerticalRgba8, Axes::Vertical,
     PixelFormat::Rgba8},
    {"downsample2xVerticalRgba32f", kOpDownsample2xVertical + 3, downsample2xVerticalRgba32f, Axes::Vertical,
     PixelFormat::Rgba32f},
};

ImageShape inputShapeFor(Axes axes, const ImageShape& output) {
    return {output.format, output.log2Width + (halvesX(axes) ? 1 : 0), output.log2Height + (halvesY(axes) ? 1 : 0)};
}

// ---- Tests -------------------------------------------------------------------------------------------

TEST(Downsample2x, EveryKernelAndSizeOnAllPaths) {
    struct Size {
        uint32_t log2Width, log2Height;  // of the output
    };
    // The last one puts the input at the widest size an image may have (16384).
    constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {7, 5}, {6, 8}, {8, 5}, {13, 4}};
    KernelBench bench;  // its floating-point policy also governs the reference below
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Reduction& r : kReductions) {
        for (Size size : kSizes) {
            const ImageShape output{r.format, size.log2Width, size.log2Height};
            const ImageShape inputShape = inputShapeFor(r.axes, output);
            SCOPED_TRACE(testing::Message() << r.name << ", " << inputShape.width() << " x " << inputShape.height()
                                            << " into " << output.width() << " x " << output.height());
            const RowImage input = test::randomImage(inputShape, seed, {.l16OutOfRange = true});
            // The kernels read neither the word resampleToSize writes nor the edge flags.
            ResampleParams params{};
            params.enlargeFlags = (seed & 1) != 0 ? 7u : 0u;
            bench.expectSameOnAllPaths({.opCode = r.opCode,
                                        .kernel = r.kernel,
                                        .output = output,
                                        .inputs = {input},
                                        .params = test::paramBytes(params),
                                        .edgeMode = (seed & 1) != 0 ? uint32_t(NoWrapX | NoWrapY) : 0u},
                                       referenceReduction(r.axes, input));
            ++seed;
        }
    }
}

// Every input pixel (x, y) holds block corner (x & 1, y & 1) in every channel; every output sample
// must be the literal value, worked out by hand for the orders each kernel uses.
TEST(Downsample2x, LiteralBlocksTellTheOrdersApart) {
    enum Kinds : uint32_t { Rgba8 = 1, L16 = 2, L32f = 4, Rgba32f = 8, Integer = 3, Float = 12, Any = 15 };
    struct Case {
        Axes axes;
        uint32_t kinds;
        double tl, tr, bl, br, want;
    };
    const Case kCases[] = {
        // Uniform blocks at both ends of each range.
        {Axes::Both, Any, 0, 0, 0, 0, 0},
        {Axes::Horizontal, Any, 0, 0, 0, 0, 0},
        {Axes::Vertical, Any, 0, 0, 0, 0, 0},
        {Axes::Both, Rgba8, 255, 255, 255, 255, 255},
        {Axes::Horizontal, Rgba8, 255, 255, 255, 255, 255},
        {Axes::Vertical, Rgba8, 255, 255, 255, 255, 255},
        {Axes::Both, L16, 32767, 32767, 32767, 32767, 32767},
        {Axes::Horizontal, L16, 32767, 32767, 32767, 32767, 32767},
        {Axes::Vertical, L16, 32767, 32767, 32767, 32767, 32767},
        {Axes::Both, Float, 1, 1, 1, 1, 1},
        // Rounding goes up at every step.
        {Axes::Horizontal, Integer, 0, 1, 0, 1, 1},
        {Axes::Vertical, Integer, 0, 0, 1, 1, 1},
        {Axes::Both, Integer, 0, 0, 0, 1, 1},
        {Axes::Both, Float, 0, 0, 0, 1, 0.25},
        // Rgba8 averages the rows' pairs first, L16 the columns' pairs.
        {Axes::Both, Rgba8, 0, 2, 1, 1, 1},
        {Axes::Both, L16, 0, 2, 1, 1, 2},
        // Rgba32f adds the bottom left before the bottom right, L32f after it.
        {Axes::Both, Rgba32f, 1e8, 1, -1e8, 1, 0.25},
        {Axes::Both, L32f, 1e8, 1, -1e8, 1, 0},
        {Axes::Horizontal, L16, 256, 255, 256, 255, 256},
        {Axes::Vertical, L16, 256, 256, 255, 255, 256},
        // The horizontal L16 kernel saturates each sample first, the vertical one does not.
        {Axes::Horizontal, L16, 65535, 65535, 65535, 65535, 32767},
        {Axes::Vertical, L16, 65535, 65535, 65535, 65535, 65535},
        {Axes::Both, L16, 65535, 65535, 65535, 65535, 32767},
    };
    const auto kindOf = [](PixelFormat f) {
        return f == PixelFormat::Rgba8 ? Rgba8 : f == PixelFormat::L16 ? L16 : f == PixelFormat::L32f ? L32f : Rgba32f;
    };
    const auto bits = [](PixelFormat f, double v) {
        return f == PixelFormat::Rgba8 || f == PixelFormat::L16 ? uint32_t(v) : std::bit_cast<uint32_t>(float(v));
    };

    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : kCases) {
        for (const Reduction& r : kReductions) {
            if (r.axes != c.axes || (c.kinds & kindOf(r.format)) == 0) continue;
            SCOPED_TRACE(testing::Message()
                         << r.name << ", block (" << c.tl << ", " << c.tr << "; " << c.bl << ", " << c.br << ")");
            // The smallest inputs the issuers make: one output tile.
            const ImageShape output{r.format, 4, 4};
            RowImage input(inputShapeFor(r.axes, output));
            const double corner[2][2] = {{c.tl, c.tr}, {c.bl, c.br}};
            for (uint64_t i = 0; i < input.sampleCount(); ++i) {
                const uint64_t pixel = i / input.channels();
                const uint32_t x = uint32_t(pixel % input.width()), y = uint32_t(pixel / input.width());
                input.setSampleBits(i, bits(r.format, corner[y & 1][x & 1]));
            }
            RowImage want(output);
            for (uint64_t i = 0; i < want.sampleCount(); ++i) want.setSampleBits(i, bits(r.format, c.want));
            bench.expectSameOnAllPaths({.opCode = r.opCode, .kernel = r.kernel, .output = output, .inputs = {input}},
                                       want);
        }
    }
}

// The set-up writes the twelve words after the family's record from input 0's size alone, and
// the set-up phase and an empty rectangle write no pixel.
TEST(Downsample2x, SetupWordsAndPhases) {
    struct Size {
        uint32_t log2Width, log2Height;  // of input 0
    };
    constexpr Size kSizes[] = {{5, 5}, {9, 6}, {6, 14}, {14, 5}};
    for (const Reduction& r : kReductions) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << r.name << ", input " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            ImageBuffer input{};
            initImageBuffer(&input, size.log2Width, size.log2Height, uint32_t(r.format));
            ImageBuffer output{};
            initImageBuffer(&output, size.log2Width - (halvesX(r.axes) ? 1 : 0),
                            size.log2Height - (halvesY(r.axes) ? 1 : 0), uint32_t(r.format));
            KernelTask task{};
            std::memset(task.parameters, 0xA5, sizeof(task.parameters));
            task.output = &output;
            task.inputs[0] = &input;
            task.inputs[1] = task.inputs[2] = nullImage();
            std::vector<uint8_t> tile(4096, test::kCanaryByte);
            KernelJob job{};
            job.task = &task;
            job.outputTile = tile.data();

            job.phase = PhaseRectangle;
            r.kernel(&job);
            EXPECT_EQ(std::vector<uint8_t>(task.parameters, task.parameters + sizeof(task.parameters)),
                      std::vector<uint8_t>(sizeof(task.parameters), 0xA5));

            job.phase = PhaseSetupAndRectangle;
            r.kernel(&job);
            EXPECT_EQ(tile, std::vector<uint8_t>(4096, test::kCanaryByte));

            const uint32_t lw = size.log2Width, lh = size.log2Height;
            const uint32_t w1 = (1u << lw) - 1;
            const uint32_t xMask = (((1u << (lw - 2)) - 1) << 6) | 3;
            const uint32_t yMask = ((((1u << lh) - 1) >> 4) << (lw + 4)) | 60;
            const uint32_t filler = ((w1 & ~3u) << 4) | (w1 & 3);
            const bool oneRow =
                r.format == PixelFormat::L32f || (r.axes == Axes::Horizontal && r.format != PixelFormat::L16);
            const bool fourRows = r.axes == Axes::Vertical && r.format == PixelFormat::L16;
            const uint32_t rowStep = (oneRow ? 4u : fourRows ? 16u : 8u) | filler;
            const uint32_t want[12] = {xMask, yMask,      0x7FFFFFFF,        0x7FFFFFFF, lw,      0,
                                       61,    4 | filler, (xMask & 64) | 60, xMask,      rowStep, yMask};
            uint32_t got[12];
            std::memcpy(got, task.parameters + 64, sizeof(got));
            for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << "word " << i;
            for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(task.parameters[i], 0xA5) << "parameter byte " << i;
            for (uint32_t i = 64 + 48; i < sizeof(task.parameters); ++i) {
                ASSERT_EQ(task.parameters[i], 0xA5) << "parameter byte " << i;
            }
        }
    }
}

// An input whose batch could not get pixel memory reads as zero pixels.
TEST(Downsample2x, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Reduction& r : kReductions) {
        SCOPED_TRACE(r.name);
        const ImageShape output{r.format, 5, 4};
        // An absent input slot is NullImage, 1 x 1: the set-up's masks are meaningless but no
        // tile reads through them.
        bench.expectSameOnAllPaths({.opCode = r.opCode, .kernel = r.kernel, .output = output, .inputs = {RowImage()}},
                                   RowImage(output));
    }
}

}  // namespace
}  // namespace velnorath
