// Vertical blur passes: every pass and format over a table of extents, edge modes and sizes through
// the bench's paths against a scalar reference written from the pass formulas (exact integer
// windows, float running sums in their stated order), literal columns worked out by hand, and an
// input without pixel memory; the horizontal passes against the same reference over the transposed
// image.
#include "kernels/filter/vertical_blur.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/filter/blur_params.h"
#include "kernels/vertical_blur_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

struct Pass {
    PixelFormat format;
    KernelFn box;
    KernelFn threeTap;
};
constexpr Pass kPasses[] = {
    {PixelFormat::L16, blurVerticalBoxL16, blurVertical3TapL16},
    {PixelFormat::L32f, blurVerticalBoxL32f, blurVertical3TapL32f},
    {PixelFormat::Rgba8, blurVerticalBoxRgba8, blurVertical3TapRgba8},
    {PixelFormat::Rgba32f, blurVerticalBoxRgba32f, blurVertical3TapRgba32f},
};

using namespace test::vertical_blur_reference;

test::KernelRequest passRequest(const Pass& pass, uint32_t r, const RowImage& input, uint32_t edgeMode) {
    const bool box = r >= 256;
    return {.opCode = variantForFormat(box ? kOpBlurVerticalBox : kOpBlurVertical3Tap, uint32_t(pass.format)),
            .kernel = box ? pass.box : pass.threeTap,
            .output = input.shape(),
            .inputs = {input},
            .params = test::paramBytes(paramsFor(pass.format, r)),
            .edgeMode = edgeMode};
}

// The horizontal passes of the same formats, their op codes 8 past the vertical ones.
constexpr Pass kHorizontalPasses[] = {
    {PixelFormat::L16, blurHorizontalBoxL16, blurHorizontal3TapL16},
    {PixelFormat::L32f, blurHorizontalBoxL32f, blurHorizontal3TapL32f},
    {PixelFormat::Rgba8, blurHorizontalBoxRgba8, blurHorizontal3TapRgba8},
    {PixelFormat::Rgba32f, blurHorizontalBoxRgba32f, blurHorizontal3TapRgba32f},
};

test::KernelRequest horizontalRequest(const Pass& pass, uint32_t r, const RowImage& input, uint32_t edgeMode) {
    test::KernelRequest request = passRequest(pass, r, input, edgeMode);
    request.opCode = variantForFormat(r >= 256 ? kOpBlurHorizontalBox : kOpBlurHorizontal3Tap, uint32_t(pass.format));
    return request;
}

struct ExtentCase {
    uint32_t log2Width, log2Height;  // of the vertical pass; the horizontal one takes them swapped
    uint32_t r;
};
constexpr ExtentCase kExtentCases[] = {
    {4, 4, 0},                // three taps that copy
    {5, 4, 100},              // three taps
    {4, 5, 255},              // the largest three-tap extent
    {4, 4, 256},              // R = 1, no fraction
    {5, 6, 384},              // R = 1, half a pixel more
    {6, 4, 256 * 8},          // R = H / 2
    {4, 6, 256 * 5 + 77},     // a window that wraps well past the edge
    {4, 8, 127 * 256 + 200},  // the last fractional Rgba8 / Rgba32f radius
    {4, 8, 128 * 256 + 200},  // the first plain-box radius: the fraction is dropped there
    {5, 9, 256 * 256},        // R = H / 2 in the plain-box regime
    {8, 4, 256 * 3 + 40},     // wide enough for whole groups of strips and a rest in every format
    {8, 4, 200},              // three taps over the same width
    {7, 8, 200 * 256},        // the plain-box regime over whole groups
    {9, 4, 256 * 3 + 40},     // the widest groups, twice
    {9, 8, 200 * 256},        // the widest groups in the plain-box regime
    {10, 4, 256 * 3 + 40},    // on two workers, strips as wide as L16's widest group
    {9, 4, 200},              // three taps on two workers' 16-tile strips
};

// Wide float windows take plain samples: one infinity or huge value in the running sum would turn
// the rest of the column into NaN and hide every other fault.
test::RandomOptions randomOptionsFor(PixelFormat format, uint32_t r) {
    test::RandomOptions options{.l16OutOfRange = format == PixelFormat::L16 && r >= 256};
    if (isFloat(format) && r >= 256 * 4) options.edgeEvery = 0;
    return options;
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(VerticalBlur, EveryPassExtentAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Pass& pass : kPasses) {
        for (const ExtentCase& c : kExtentCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapY), uint32_t(NoWrapX)}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width) << " x "
                             << (1u << c.log2Height) << ", r " << c.r << ", edge " << edgeMode);
                const RowImage input = test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++,
                                                         randomOptionsFor(pass.format, c.r));
                const test::KernelRequest request = passRequest(pass, c.r, input, edgeMode);
                const RowImage got = bench.run(request);
                EXPECT_TRUE(sameUpToNaNPayload(
                    got, referenceVerticalBlur(pass.format, c.r >= 256, paramsFor(pass.format, c.r), input, edgeMode)));
            }
        }
    }
}

// A horizontal pass gives the bits of the vertical pass over the transposed image, transposed back.
TEST(HorizontalBlur, EveryPassExtentAndEdgeModeIsTheTransposedVerticalPass) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 101;
    for (const Pass& pass : kHorizontalPasses) {
        for (const ExtentCase& c : kExtentCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapY), uint32_t(NoWrapX)}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Height) << " x "
                             << (1u << c.log2Width) << ", r " << c.r << ", edge " << edgeMode);
                const RowImage input = test::randomImage({pass.format, c.log2Height, c.log2Width}, seed++,
                                                         randomOptionsFor(pass.format, c.r));
                const RowImage got = bench.run(horizontalRequest(pass, c.r, input, edgeMode));
                const RowImage columns = referenceVerticalBlur(pass.format, c.r >= 256, paramsFor(pass.format, c.r),
                                                               transposed(input), edgeMode);
                EXPECT_TRUE(sameUpToNaNPayload(got, transposed(columns)));
            }
        }
    }
}

// L16 boxes of whole pixels give their end rows no weight and take the rows two at a time, one
// load for two rows where they lie side by side in a tile: radii odd and even (pairs that straddle
// tiles, pairs clamped at an edge), 1, 2, 16, 255, 256 and H / 2 (a window wider than the column),
// both passes, wrapped and clamped, over one group and several workers' wide groups.
TEST(VerticalBlur, WholePixelL16BoxesOnBothAxes) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t log2Width, log2Height, radius;  // of the vertical pass
    };
    constexpr Case kCases[] = {
        {4, 4, 1},   {4, 4, 2},  {4, 4, 8},   {5, 5, 3},   {6, 6, 7},    {4, 5, 16},
        {10, 5, 16}, {8, 6, 15}, {4, 9, 255}, {5, 9, 256}, {4, 10, 256}, {7, 8, 128},
    };
    const Pass& vertical = kPasses[0];
    const Pass& horizontal = kHorizontalPasses[0];
    uint32_t seed = 301;
    for (const Case& c : kCases) {
        const uint32_t r = 256 * c.radius;
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapY)}) {
            SCOPED_TRACE(testing::Message() << (1u << c.log2Width) << " x " << (1u << c.log2Height) << ", R "
                                            << c.radius << ", edge " << edgeMode);
            const RowImage input = test::randomImage({PixelFormat::L16, c.log2Width, c.log2Height}, seed++,
                                                     randomOptionsFor(PixelFormat::L16, r));
            const RowImage want =
                referenceVerticalBlur(PixelFormat::L16, true, paramsFor(PixelFormat::L16, r), input, edgeMode);
            EXPECT_TRUE(sameUpToNaNPayload(bench.run(passRequest(vertical, r, input, edgeMode)), want));
            EXPECT_TRUE(sameUpToNaNPayload(bench.run(horizontalRequest(horizontal, r, transposed(input), edgeMode)),
                                           transposed(want)));
        }
    }
}

// Columns worked out by hand: one L16 column with 300 in row 0 at r = 256 (weights 1/3), constants
// through the Rgba8 fixed-point regime, an L16 window over 32767 and three taps at r = 0.
TEST(VerticalBlur, LiteralColumns) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const ImageShape l16{PixelFormat::L16, 4, 4};
    {
        RowImage input(l16);
        for (uint32_t x = 0; x < 16; ++x) input.u16(x, 0) = 300;
        for (uint32_t edgeMode : {uint32_t(NoWrapY), 0u}) {
            const RowImage got = bench.run(passRequest(kPasses[0], 256, input, edgeMode));
            for (uint32_t y = 0; y < 16; ++y) {
                const uint32_t want = edgeMode != 0 ? (y == 0 ? 200 : y == 1 ? 100 : 0) : (y <= 1 || y == 15 ? 100 : 0);
                EXPECT_EQ(got.u16(5, y), want) << "row " << y << ", edge " << edgeMode;
            }
        }
    }
    {
        RowImage input(l16);
        for (uint16_t& v : input.samples<uint16_t>()) v = 40000;  // out of range: the result saturates
        const RowImage got = bench.run(passRequest(kPasses[0], 300, input, NoWrapY));
        for (uint16_t v : got.samples<uint16_t>()) ASSERT_EQ(v, 32767);
    }
    // Rgba8 fixed-point regime: 0 and 255 stay, 1 becomes 0 at r = 258.
    for (uint32_t value : {0u, 255u, 1u}) {
        RowImage input({PixelFormat::Rgba8, 4, 4});
        for (uint8_t& v : input.samples<uint8_t>()) v = uint8_t(value);
        const RowImage got = bench.run(passRequest(kPasses[2], 258, input, 0));
        for (uint8_t v : got.samples<uint8_t>()) ASSERT_EQ(v, value == 1 ? 0 : value) << "constant " << value;
    }
    // r = 0: three taps give the input back; for floats ordinary samples only (a denormal reads as
    // 0 under the engine's policy, and -0 + 0 is +0).
    for (const Pass& pass : kPasses) {
        const RowImage input = test::randomImage({pass.format, 5, 4}, 9, {.edgeEvery = isFloat(pass.format) ? 0u : 8u});
        bench.expectSameOnAllPaths(passRequest(pass, 0, input, 0), input);
    }
}

TEST(VerticalBlur, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Pass& pass : kPasses) {
        for (uint32_t r : {100u, 700u}) {
            const ImageShape shape{pass.format, 5, 5};
            test::KernelRequest request = passRequest(pass, r, RowImage(shape), 0);
            request.inputs = {RowImage()};
            bench.expectSameOnAllPaths(request, RowImage(shape));
            test::KernelRequest alongX = horizontalRequest(kHorizontalPasses[&pass - kPasses], r, RowImage(shape), 0);
            alongX.inputs = {RowImage()};
            bench.expectSameOnAllPaths(alongX, RowImage(shape));
        }
    }
}

}  // namespace
}  // namespace velnorath
