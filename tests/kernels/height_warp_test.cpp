// Height warp kernels: every kernel over a table of sizes, displacement scales (including NaN,
// infinite and overflowing ones), sampling modes and edge modes through the bench's paths (split
// rectangles begin inside the image) against a scalar reference written from the formulas, and
// a few cases worked out by hand.
#include "kernels/warp/height_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "image/simd.h"
#include "kernels/height_warp_reference.h"
#include "kernels/warp/warp_params.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::mulF;

using test::KernelBench;
using test::RowImage;

struct KernelCase {
    KernelFn kernel;
    uint16_t op;
    PixelFormat source;
    PixelFormat height;
};
const KernelCase kKernels[] = {
    {heightWarpL16, 0x1000, PixelFormat::L16, PixelFormat::L16},
    {heightWarpL32f, 0x1001, PixelFormat::L32f, PixelFormat::L32f},
    {heightWarpRgba8, 0x1002, PixelFormat::Rgba8, PixelFormat::L16},
    {heightWarpRgba32f, 0x1003, PixelFormat::Rgba32f, PixelFormat::L32f},
    {heightWarpL16HeightL32f, 0x1004, PixelFormat::L16, PixelFormat::L32f},
    {heightWarpRgba8HeightL32f, 0x1005, PixelFormat::Rgba8, PixelFormat::L32f},
};

// Backward differences with the edge rules (column 0 is its own left neighbour under NoWrapX,
// takes column W - 1 otherwise; rows likewise).
using namespace test::height_warp_reference;

test::KernelRequest requestFor(const KernelCase& k, const RowImage& src, const RowImage& h, const HeightWarpParams& p,
                               uint32_t edge) {
    return {.opCode = k.op,
            .kernel = k.kernel,
            .output = src.shape(),
            .inputs = {src, h},
            .params = test::paramBytes(p),
            .edgeMode = edge};
}

using Size = test::Log2Size;
constexpr Size kSizes[] = {{4, 4}, {6, 4}, {4, 5}, {5, 5}};
// Scales for 15-bit and for float heights: none, small, large, overflowing and not a number.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kScales[][2] = {{0.0f, 0.0f}, {0.37f, -0.21f}, {-300.5f, 900.25f}, {3.0e7f, -7.0e9f}, {NAN, kInf}};

TEST(HeightWarp, EveryKernelScaleModeAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 11;
    test::RandomOptions sourceOptions;
    sourceOptions.l16OutOfRange = true;
    for (const KernelCase& k : kKernels) {
        for (const Size& size : kSizes) {
            for (uint32_t edge : test::kEveryEdgeMode) {
                for (const auto& scale : kScales) {
                    for (uint32_t mode : {0u, 1u}) {
                        SCOPED_TRACE(testing::Message()
                                     << "op " << std::hex << k.op << std::dec << ", " << (1u << size.log2Width) << " x "
                                     << (1u << size.log2Height) << ", edge " << edge << ", scale " << scale[0] << " "
                                     << scale[1] << ", mode " << mode);
                        const RowImage src =
                            test::randomImage({k.source, size.log2Width, size.log2Height}, seed++, sourceOptions);
                        const RowImage h = test::randomImage({k.height, size.log2Width, size.log2Height}, seed++);
                        // Integer heights differ by up to 32767: scale them down to tens of pixels.
                        const float unit = k.height == PixelFormat::L16 ? 0.05f : 1.0f;
                        const HeightWarpParams p{mulF(scale[0], unit), mulF(scale[1], unit), mode};
                        bench.expectSameOnAllPaths(requestFor(k, src, h, p, edge),
                                                   referenceHeightWarp(src, h, p, edge));
                    }
                }
            }
        }
    }
}

// A flat height leaves every position at (256 x + 1, 256 y + 1): nearest returns the source, and
// so does the Rgba8 bilinear blend, whose fractions of 1 carry none of bits 7 to 5 (on wrapping
// axes: a clamped right edge holds the position at W - 2 + 255/256).
TEST(HeightWarp, FlatHeightNearestAndRgba8BilinearCopyTheSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const KernelCase& k : kKernels) {
        const RowImage src = test::randomImage({k.source, 5, 5}, 3);
        const RowImage h(test::ImageShape{k.height, 5, 5});
        for (uint32_t mode : {0u, 1u}) {
            if (mode == 0 && k.source != PixelFormat::Rgba8) continue;
            SCOPED_TRACE(testing::Message() << "op " << std::hex << k.op << ", mode " << mode);
            bench.expectSameOnAllPaths(requestFor(k, src, h, {1000.0f, -1000.0f, mode}, 0), src);
        }
    }
}

// Nearest rounds half up: a displacement of 126/256 pixel still reads pixel x, 127/256 reads x + 1.
// The height is a ramp of one unit per column; column 0 (clamped) does not move, and the last
// column is held at the clamped right edge.
TEST(HeightWarp, NearestRoundsHalfUp) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage src(test::ImageShape{PixelFormat::L32f, 4, 4});
    RowImage h(src.shape());
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            src.f32(x, y) = float(x);
            h.f32(x, y) = float(x);
        }
    }
    for (const auto& [kx, shift] : {std::pair{126.0f, 0u}, std::pair{127.0f, 1u}}) {
        RowImage want(src.shape());
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) want.f32(x, y) = float(x == 0 ? 0 : std::min(x + shift, 15u));
        }
        bench.expectSameOnAllPaths(requestFor(kKernels[1], src, h, {kx, 0.0f, 1}, NoWrapX), want);
    }
}

// Sources of 16 MiB, the smallest that load their scattered strips one strip late, under a height
// whose upper half is flat but for a checkerboard of random tiles (coherent strips, scattered
// ones and the switches between them along a row) and whose lower half is random (runs of
// scattered strips): the 64 rows about the boundary and the last 16 rows, where the split's
// rectangles end, against the reference, split over four workers (the paths are the table's
// above).
TEST(HeightWarp, CoherentAndScatteredStripsOfALargeSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const struct {
        const KernelCase& kernel;
        Size size;
        float kx, ky;
        uint32_t mode, edge;
    } kCases[] = {
        {kKernels[2], {11, 11}, 2.0f, -1.5f, 0, 0},          {kKernels[2], {11, 11}, -1.5f, 2.0f, 1, NoWrapX | NoWrapY},
        {kKernels[0], {12, 11}, 1.5f, 1.0f, 0, NoWrapY},     {kKernels[1], {11, 11}, 5.0e4f, -4.0e4f, 0, NoWrapX},
        {kKernels[3], {10, 10}, -4.0e4f, 5.0e4f, 0, 0},      {kKernels[3], {10, 10}, 4.0e4f, 4.0e4f, 1, NoWrapY},
        {kKernels[5], {11, 11}, 5.0e4f, 5.0e4f, 0, NoWrapX},
    };
    uint32_t seed = 300;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << std::hex << c.kernel.op << std::dec << ", mode " << c.mode
                                        << ", edge " << c.edge);
        const RowImage src = test::randomImage({c.kernel.source, c.size.log2Width, c.size.log2Height}, seed++);
        RowImage h = test::randomImage({c.kernel.height, c.size.log2Width, c.size.log2Height}, seed++);
        const uint32_t width = 1u << c.size.log2Width, height = 1u << c.size.log2Height, half = height / 2;
        for (uint32_t y = 0; y < half; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                if ((x / 16 + y / 16) % 2 == 0) continue;
                if (c.kernel.height == PixelFormat::L16) {
                    h.u16(x, y) = 1000;
                } else {
                    h.f32(x, y) = 0.5f;
                }
            }
        }
        const HeightWarpParams p{c.kx, c.ky, c.mode};
        const RowImage out = bench.runSplit(requestFor(c.kernel, src, h, p, c.edge), 4);
        RowImage want = referenceHeightWarp(src, h, p, c.edge, half - 32, half + 32);
        EXPECT_TRUE(test::sameSamples(test::rowsOf(out, half - 32, 6), test::rowsOf(want, half - 32, 6)));
        want = referenceHeightWarp(src, h, p, c.edge, height - 16, height);
        EXPECT_TRUE(test::sameSamples(test::rowsOf(out, height - 16, 4), test::rowsOf(want, height - 16, 4)));
    }
}

TEST(HeightWarp, MissingSourceOrHeightGivesZeros) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage src = test::randomImage({PixelFormat::Rgba8, 5, 4}, 5);
    const RowImage h = test::randomImage({PixelFormat::L16, 5, 4}, 6);
    test::KernelRequest noSource = requestFor(kKernels[2], src, h, {1.0f, 1.0f, 0}, 0);
    noSource.inputs[0] = RowImage();
    bench.expectSameOnAllPaths(noSource, RowImage(src.shape()));
    bench.expectSameOnAllPaths(requestFor(kKernels[2], src, RowImage(), {1.0f, 1.0f, 0}, 0), RowImage(src.shape()));
}

}  // namespace
}  // namespace velnorath
