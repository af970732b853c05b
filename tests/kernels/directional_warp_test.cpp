// Directional warp kernels (ops 0x1100-0x1103) against a scalar reference written from the
// per-pixel formulas: displacement T((v - offset) x (dx, dy)) in 16.16, nearest rounding half up,
// bilinear with 8-bit fractions, each axis wrapped or clamped. Maps carry NaNs, infinities, huge
// values and denormals, so displacements that leave the image (or the 32-bit range) are covered;
// every run goes through the bench's three paths, and under ASan any read outside the source shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/simd.h"
#include "kernels/directional_warp_reference.h"
#include "kernels/warp/directional_warp.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
const KernelFn kEntries[] = {directionalWarpL16, directionalWarpL32f, directionalWarpRgba8, directionalWarpRgba32f};

uint32_t variantOf(PixelFormat f) { return (uint32_t(f) & 2) + (uint32_t(f) >> 2); }

using namespace test::directional_warp_reference;

test::KernelRequest warpRequest(const RowImage& source, const RowImage& map, const DirectionalWarpParams& p,
                                uint32_t edgeMode) {
    const uint32_t v = variantOf(source.format());
    return {.opCode = kOpDirectionalWarp + v,
            .kernel = kEntries[v],
            .output = source.shape(),
            .inputs = {source, map},
            .params = test::paramBytes(p),
            .edgeMode = edgeMode};
}

// ---- Tests ---------------------------------------------------------------------------------------

TEST(DirectionalWarp, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // first: the reference runs under the engine's floating-point policy
    ASSERT_TRUE(bench.valid());
    struct Size {
        uint32_t log2w, log2h;
    };
    const Size sizes[] = {{4, 4}, {6, 4}, {4, 6}};
    // Displacements per unit of (v - offset), in 1/65536 pixel: sub-pixel, several pixels along a
    // diagonal, beyond the image, and so large that most products leave the 32-bit range.
    struct Motion {
        float dx, dy, offset;
    };
    const Motion motions[] = {{1000.0f, -300.0f, 0.0f},
                              {-5.3f * 65536, 2.7f * 65536, 0.5f},
                              {40.0f * 65536, -70.0f * 65536, 0.25f},
                              {3.0e9f, -1.0e10f, 0.5f}};
    // Wrap both, clamp x, clamp y, clamp both, and the complemented tiling words planners write.
    const uint32_t edgeModes[] = {0, 1, 2, 3, 0xFFFFFFFC, 0xFFFFFFFD};
    uint32_t seed = 1;
    for (PixelFormat format : kFormats) {
        for (const Size& size : sizes) {
            const RowImage source = test::randomImage({format, size.log2w, size.log2h}, seed++);
            const RowImage map = test::randomImage({PixelFormat::L32f, size.log2w, size.log2h}, seed++);
            for (const Motion& motion : motions) {
                for (uint32_t mode : {0u, 1u}) {
                    for (uint32_t edgeMode : edgeModes) {
                        SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << source.width()
                                                        << " x " << source.height() << ", dx " << motion.dx << ", mode "
                                                        << mode << ", edge mode " << edgeMode);
                        const DirectionalWarpParams p{motion.dx, motion.dy, mode, motion.offset};
                        bench.expectSameOnAllPaths(warpRequest(source, map, p, edgeMode),
                                                   referenceDirectionalWarp(source, map, p, edgeMode));
                    }
                }
            }
        }
    }
}

// A 512 x 256 image, whose tiled indices pass 16 bits: displacements that reach across it and off
// its edges address every part of it, wrapped and clamped, in both modes.
TEST(DirectionalWarp, LargeSourcesMatchReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 50;
    for (PixelFormat format : kFormats) {
        const RowImage source = test::randomImage({format, 9, 8}, seed++);
        const RowImage map = test::randomImage({PixelFormat::L32f, 9, 8}, seed++);
        for (uint32_t mode : {0u, 1u}) {
            for (uint32_t edgeMode : {0u, 3u}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(format) << ", mode " << mode << ", edge mode " << edgeMode);
                const DirectionalWarpParams p{300.5f * 65536, -700.25f * 65536, mode, 0.5f};
                bench.expectSameOnAllPaths(warpRequest(source, map, p, edgeMode),
                                           referenceDirectionalWarp(source, map, p, edgeMode));
            }
        }
    }
}

// Without a map every value counts as 0: the whole image moves by -offset x (dx, dy).
TEST(DirectionalWarp, MissingMapReadsAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage source = test::randomImage({PixelFormat::Rgba8, 5, 5}, 7);
    const DirectionalWarpParams p{3.0f * 65536, -2.0f * 65536, 1, 1.0f};
    for (uint32_t edgeMode : {0u, 3u}) {
        RowImage want(source.shape());
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const int32_t sx = test::edgeX(int32_t(x) - 3, 32, edgeMode);
                const int32_t sy = test::edgeY(int32_t(y) + 2, 32, edgeMode);
                for (uint32_t c = 0; c < 4; ++c) want.u8(x, y, c) = source.u8(sx, sy, c);
            }
        }
        bench.expectSameOnAllPaths(warpRequest(source, RowImage(), p, edgeMode), want);
    }
}

// A map equal to the offset leaves every format unchanged, bit for bit, in both modes. Bilinear
// float samples are ordinary values only: a + (b - a) x 0 is not a when b - a is not finite, nor
// for -0 or a denormal a under flush-to-zero.
TEST(DirectionalWarp, MapAtOffsetCopiesSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 30;
    for (PixelFormat format : kFormats) {
        RowImage map(ImageShape{PixelFormat::L32f, 5, 4});
        for (float& v : map.samples<float>()) v = 0.375f;
        for (uint32_t mode : {0u, 1u}) {
            const bool plainFloats = mode == 0 && (format == PixelFormat::L32f || format == PixelFormat::Rgba32f);
            const RowImage source = test::randomImage({format, 5, 4}, seed++, {.edgeEvery = plainFloats ? 0u : 8u});
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", mode " << mode);
            bench.expectSameOnAllPaths(warpRequest(source, map, {1.0e6f, -1.0e6f, mode, 0.375f}, 3), source);
        }
    }
}

// Values derived by hand: the rounding of nearest sampling, truncation of the displacement, and
// the integer blends' weights f x 257 / 65536 (L16) and f / 256 then f x 257 / 65536 (Rgba8).
TEST(DirectionalWarp, HandComputedSamples) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Source columns 0, 32767, 0, 32767, ... (L16) and 0, 255, ... (Rgba8, every channel).
    RowImage l16(ImageShape{PixelFormat::L16, 4, 4});
    RowImage rgba(ImageShape{PixelFormat::Rgba8, 4, 4});
    RowImage ramp(ImageShape{PixelFormat::L32f, 4, 4});  // column index as the value
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            l16.u16(x, y) = (x & 1) != 0 ? 32767 : 0;
            for (uint32_t c = 0; c < 4; ++c) rgba.u8(x, y, c) = (x & 1) != 0 ? 255 : 0;
            ramp.f32(x, y) = float(x);
        }
    }
    RowImage ones(ImageShape{PixelFormat::L32f, 4, 4});
    for (float& v : ones.samples<float>()) v = 1.0f;

    // dx = 255 x 256: fx = 255 at every pixel; at even columns a = 0, b = max.
    const RowImage l16Out = bench.run(warpRequest(l16, ones, {255.0f * 256, 0.0f, 0, 0.0f}, 0));
    EXPECT_EQ(l16Out.u16(0, 0), 32766);
    const RowImage rgbaOut = bench.run(warpRequest(rgba, ones, {255.0f * 256, 0.0f, 0, 0.0f}, 0));
    EXPECT_EQ(rgbaOut.u8(0, 0, 0), 254);
    const RowImage rgbaHalf = bench.run(warpRequest(rgba, ones, {128.0f * 256, 0.0f, 0, 0.0f}, 0));
    EXPECT_EQ(rgbaHalf.u8(2, 3, 1), 127);
    // Bilinear L32f half-way between columns 4 and 5.
    const RowImage floatHalf = bench.run(warpRequest(ramp, ones, {32768.0f, 0.0f, 0, 0.0f}, 0));
    EXPECT_EQ(floatHalf.f32(4, 0), 4.5f);

    // Nearest: +0.5 pixel takes the next column, -0.5 the pixel itself, -0.9 / 65536 nothing.
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {32768.0f, 0.0f, 1, 0.0f}, 0)).f32(4, 0), 5.0f);
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {-32768.0f, 0.0f, 1, 0.0f}, 0)).f32(4, 0), 4.0f);
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {-0.9f, 0.0f, 1, 0.0f}, 0)).f32(0, 0), 0.0f);
    // Nearest at -1: the last column when wrapping, column 0 when clamping.
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {-65536.0f, 0.0f, 1, 0.0f}, 0)).f32(0, 0), 15.0f);
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {-65536.0f, 0.0f, 1, 0.0f}, 1)).f32(0, 0), 0.0f);
    // Bilinear at the last column mixes it with column 0 when wrapping, with itself when clamping.
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {32768.0f, 0.0f, 0, 0.0f}, 0)).f32(15, 0), 7.5f);
    EXPECT_EQ(bench.run(warpRequest(ramp, ones, {32768.0f, 0.0f, 0, 0.0f}, 1)).f32(15, 0), 15.0f);

    // A NaN or infinite map value moves by -32768 pixels: its own column when wrapping, column 0
    // when clamping.
    RowImage odd = ones;
    odd.f32(9, 2) = std::bit_cast<float>(0x7FC00001u);
    odd.f32(11, 2) = INFINITY;
    const RowImage wrapped = bench.run(warpRequest(ramp, odd, {0.0f, 0.0f, 1, 0.0f}, 0));
    EXPECT_EQ(wrapped.f32(9, 2), 9.0f);
    EXPECT_EQ(wrapped.f32(11, 2), 11.0f);
    const RowImage clamped = bench.run(warpRequest(ramp, odd, {0.0f, 0.0f, 1, 0.0f}, 1));
    EXPECT_EQ(clamped.f32(9, 2), 0.0f);
    EXPECT_EQ(clamped.f32(11, 2), 0.0f);
}

}  // namespace
}  // namespace velnorath
