// Separable blur tasks: both passes of a blur node in one task, on every path of the kernel bench
// (one job, and jobs that start at any band over up to eight workers), bit for bit against the
// pass down the columns followed by the pass along x as the scalar reference computes them. Every
// format, wrapping and clamped edges on each axis independently, box and three-tap passes in either
// order, extents from none to windows wider than the image, images of one band and of several.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/filter/blur_params.h"
#include "kernels/filter/vertical_blur.h"
#include "kernels/vertical_blur_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using namespace test::vertical_blur_reference;
using test::KernelBench;
using test::RowImage;

struct Kernel {
    PixelFormat format;
    KernelFn kernel;
};
constexpr Kernel kKernels[] = {
    {PixelFormat::L16, blurSeparableL16},
    {PixelFormat::L32f, blurSeparableL32f},
    {PixelFormat::Rgba8, blurSeparableRgba8},
    {PixelFormat::Rgba32f, blurSeparableRgba32f},
};

// The kernel bench splits a task over at most eight workers: a slot for each.
constexpr uint32_t kSlots = 8;

struct Case {
    uint32_t log2Width, log2Height;
    uint32_t ry, rx;  // extents down the columns and along x, in 1/256 pixel
};
constexpr Case kCases[] = {
    {4, 4, 0, 0},                        // one tile, three taps that copy
    {5, 4, 100, 255},                    // one band, three taps
    {4, 4, 256 * 8, 256 * 8},            // one band, windows of 17 rows and columns over 16
    {6, 5, 256, 384},                    // R = 1, then R = 1 and half a pixel
    {5, 7, 256 * 16, 200},               // a box of the band's height down, three taps along
    {7, 6, 100, 256 * 16 + 40},          // three taps down, a box along
    {8, 6, 256 * 3 + 40, 256 * 5 + 77},  // whole groups of strips in every format and a rest
    {9, 5, 256 * 16, 256 * 16},          // the widest groups, two bands
    {4, 8, 127 * 256 + 200, 256 * 8},    // the last fractional Rgba8 / Rgba32f radius down a tall image
    {8, 9, 200 * 256, 128 * 256 + 10},   // the plain-box regime on both axes, several bands a job
    {6, 9, 256 * 256, 256 * 32},         // R = H / 2 down the columns
    // Whole pixels on both axes (L16 leaves the end rows out), odd and even radii.
    {5, 5, 256 * 2, 256 * 1},
    {6, 6, 256 * 7, 256 * 16},
    {4, 9, 256 * 255, 256 * 8},
    {9, 4, 256 * 3, 256 * 255},
    {8, 8, 256 * 128, 256 * 128},
};

// Wide float windows take plain samples: one infinity in a running sum would turn the rest of the
// line into NaN and hide every other fault.
test::RandomOptions randomOptionsFor(PixelFormat format, uint32_t r) {
    test::RandomOptions options{.l16OutOfRange = format == PixelFormat::L16};
    if (isFloat(format) && r >= 256 * 4) options.edgeEvery = 0;
    return options;
}

SeparableBlurParams separableParams(PixelFormat format, uint32_t ry, uint32_t rx) {
    SeparableBlurParams params{};
    params.columns = paramsFor(format, ry);
    params.columnsBox = ry >= 256 ? 1u : 0u;
    params.rows = paramsFor(format, rx);
    params.rowsBox = rx >= 256 ? 1u : 0u;
    params.slotCount = kSlots;
    return params;
}

TEST(SeparableBlur, EveryFormatEdgeAndExtentIsBothPassesInTurn) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 7;
    for (const Kernel& k : kKernels) {
        for (const Case& c : kCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapY), uint32_t(NoWrapX), uint32_t(NoWrapX | NoWrapY)}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(k.format) << ", " << (1u << c.log2Width) << " x "
                             << (1u << c.log2Height) << ", r " << c.ry << " then " << c.rx << ", edge " << edgeMode);
                const RowImage input = test::randomImage({k.format, c.log2Width, c.log2Height}, seed++,
                                                         randomOptionsFor(k.format, c.ry > c.rx ? c.ry : c.rx));
                const RowImage scratch = test::randomImage({k.format, c.log2Width, 5 + 3}, seed++);
                const RowImage got = bench.run({.opCode = variantForFormat(kOpBlurSeparable, uint32_t(k.format)),
                                                .kernel = k.kernel,
                                                .output = input.shape(),
                                                .inputs = {input, scratch},
                                                .params = test::paramBytes(separableParams(k.format, c.ry, c.rx)),
                                                .edgeMode = edgeMode});
                const RowImage columns =
                    referenceVerticalBlur(k.format, c.ry >= 256, paramsFor(k.format, c.ry), input, edgeMode & NoWrapY);
                const RowImage rows =
                    referenceVerticalBlur(k.format, c.rx >= 256, paramsFor(k.format, c.rx), transposed(columns),
                                          (edgeMode & NoWrapX) != 0 ? uint32_t(NoWrapY) : 0u);
                EXPECT_TRUE(sameUpToNaNPayload(got, transposed(rows)));
            }
        }
    }
}

// Rgba32f boxes address the rows of a step apart from the rows that wrap or clamp: by runs of
// consecutive rows (down the columns) or pixels (along x) from the step's first upper and inner
// ones. Windows that fit the image once, barely or not at all, widths for every place the band bits
// start, steps across band and 4 x 4 block boundaries and jobs that start mid-image; each pass
// alone and inside the separable task with three taps that copy on the other axis, all bit for bit
// against the reference. Along x the table's sizes are transposed, so that the windows run along
// the long side.
TEST(SeparableBlur, Rgba32fBoxesInsideTheImageAreTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct RunCase {
        uint32_t log2Long, log2Short;  // the side the window runs along, the other side
        uint32_t r;                    // in 1/256 pixel
    };
    constexpr RunCase kRunCases[] = {
        {4, 4, 256},              // R = 1 in one tile
        {5, 10, 256 * 2},         // R = 2, the widest row of tiles here
        {8, 5, 256 * 16 + 100},   // R = 16 and a fraction, over eight tiles
        {7, 6, 256 * 16},         // R = 16, whole pixels
        {7, 4, 256 * 16 + 128},   // R = 16 and a half, one band or tile column across
        {9, 5, 256 * 127 + 255},  // the last fractional radius
        {8, 6, 256 * 128},        // the first plain-box radius, R = L / 2
        {6, 11, 256 * 5 + 128},   // the band bits from bit 15 up
        {6, 7, 256 * 29 + 128},   // 2R + 3 = L - 3: two steps inside the image
        {6, 4, 256 * 30 + 200},   // 2R + 3 = L - 1: the one row inside starts no step
        {6, 5, 256 * 31},         // 2R + 3 > L: none inside
        {9, 4, 256 * 255},        // the plain-box regime
        {9, 5, 256 * 256},
        {5, 4, 256 * 40},   // a window larger than the image
        {10, 8, 256 * 16},  // jobs of several bands each
    };
    const PixelFormat format = PixelFormat::Rgba32f;
    uint32_t seed = 300;
    for (const bool alongX : {false, true}) {
        for (const RunCase& c : kRunCases) {
            const uint32_t log2Width = alongX ? c.log2Long : c.log2Short;
            const uint32_t log2Height = alongX ? c.log2Short : c.log2Long;
            for (const bool clamp : {false, true}) {
                SCOPED_TRACE(testing::Message() << (alongX ? "along x, " : "down the columns, ") << (1u << log2Width)
                                                << " x " << (1u << log2Height) << ", r " << c.r << ", clamp " << clamp);
                const RowImage input =
                    test::randomImage({format, log2Width, log2Height}, seed++, randomOptionsFor(format, c.r));
                const BlurParams params = paramsFor(format, c.r);
                // The pass alone reads NoWrapY on either axis.
                const uint32_t passEdge = clamp ? uint32_t(NoWrapY) : 0u;
                const RowImage want =
                    alongX ? transposed(referenceVerticalBlur(format, true, params, transposed(input), passEdge))
                           : referenceVerticalBlur(format, true, params, input, passEdge);
                const RowImage alone = bench.run(
                    {.opCode = variantForFormat(alongX ? kOpBlurHorizontalBox : kOpBlurVerticalBox, uint32_t(format)),
                     .kernel = alongX ? blurHorizontalBoxRgba32f : blurVerticalBoxRgba32f,
                     .output = input.shape(),
                     .inputs = {input},
                     .params = test::paramBytes(params),
                     .edgeMode = passEdge});
                EXPECT_TRUE(sameUpToNaNPayload(alone, want));
                // The separable task with three taps that copy on the other axis: before the box
                // along x, after the box down the columns.
                const BlurParams copy = paramsFor(format, 0);
                const RowImage bothWant =
                    alongX ? transposed(referenceVerticalBlur(
                                 format, true, params, transposed(referenceVerticalBlur(format, false, copy, input, 0)),
                                 passEdge))
                           : transposed(referenceVerticalBlur(format, false, copy, transposed(want), 0));
                const RowImage scratch = test::randomImage({format, log2Width, 5 + 3}, seed++);
                const uint32_t edge = clamp ? uint32_t(alongX ? NoWrapX : NoWrapY) : 0u;
                const RowImage both = bench.run({.opCode = variantForFormat(kOpBlurSeparable, uint32_t(format)),
                                                 .kernel = blurSeparableRgba32f,
                                                 .output = input.shape(),
                                                 .inputs = {input, scratch},
                                                 .params = test::paramBytes(alongX ? separableParams(format, 0, c.r)
                                                                                   : separableParams(format, c.r, 0)),
                                                 .edgeMode = edge});
                EXPECT_TRUE(sameUpToNaNPayload(both, bothWant));
            }
        }
    }
}

// An input without pixel memory gives zero pixels, as the two passes over it would; so does a
// scratch image without memory, which leaves nowhere to put the columns.
TEST(SeparableBlur, InputOrScratchWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Kernel& k : kKernels) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(k.format));
        const test::ImageShape shape{k.format, 6, 5};
        const RowImage input = test::randomImage(shape, 2);
        const RowImage scratch = test::randomImage({k.format, 6, 5 + 3}, 3);
        for (const auto& inputs :
             {std::vector<RowImage>{RowImage(), scratch}, std::vector<RowImage>{input, RowImage()}}) {
            bench.expectSameOnAllPaths({.opCode = variantForFormat(kOpBlurSeparable, uint32_t(k.format)),
                                        .kernel = k.kernel,
                                        .output = shape,
                                        .inputs = inputs,
                                        .params = test::paramBytes(separableParams(k.format, 256 * 3, 100)),
                                        .edgeMode = NoWrapY},
                                       RowImage(shape));
        }
    }
}

}  // namespace
}  // namespace velnorath
