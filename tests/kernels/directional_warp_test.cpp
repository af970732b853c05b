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
#include "kernels/unreadable_sources.h"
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

// Float outputs of 32 MiB and more are stored bypassing the caches on the synchronous and split
// paths (the chained one writes scratch tiles): the same bits as the formulas, edge values
// included, in both modes, wrapping and clamped.
TEST(DirectionalWarp, LargeStreamedFloatOutputsMatchReference) {
    struct Case {
        PixelFormat format;
        uint32_t log2w, log2h;
        uint32_t mode, edgeMode;
    };
    const Case kCases[] = {
        {PixelFormat::L32f, 12, 11, 1, 3},
        {PixelFormat::L32f, 11, 12, 0, 0},
        {PixelFormat::Rgba32f, 11, 10, 1, 1},
        {PixelFormat::Rgba32f, 10, 11, 0, 2},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 70;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2w) << " x "
                                        << (1u << c.log2h) << ", mode " << c.mode << ", edge mode " << c.edgeMode);
        const RowImage source = test::randomImage({c.format, c.log2w, c.log2h}, seed++);
        const RowImage map = test::randomImage({PixelFormat::L32f, c.log2w, c.log2h}, seed++);
        ASSERT_GE(uint64_t(source.width()) * source.height() << (formatBitsLog2(uint32_t(c.format)) - 3),
                  kStreamingOutputBytes);
        const DirectionalWarpParams p{300.5f * 65536, -700.25f * 65536, c.mode, 0.5f};
        bench.expectSameOnAllPaths(warpRequest(source, map, p, c.edgeMode),
                                   referenceDirectionalWarp(source, map, p, c.edgeMode));
    }
}

// Without a map, or with one of another size or format (which has no tile at the output's tile
// positions), every value counts as 0: the whole image moves by -offset x (dx, dy).
TEST(DirectionalWarp, MissingMapReadsAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage source = test::randomImage({PixelFormat::Rgba8, 5, 5}, 7);
    const RowImage maps[] = {RowImage(), test::randomImage({PixelFormat::L32f, 4, 5}, 8),
                             test::randomImage({PixelFormat::L16, 5, 5}, 9)};
    const DirectionalWarpParams p{3.0f * 65536, -2.0f * 65536, 1, 1.0f};
    for (const RowImage& map : maps) {
        for (uint32_t edgeMode : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << "map of " << map.width() << " x " << map.height() << ", format "
                                            << uint32_t(map.format()) << ", edge mode " << edgeMode);
            RowImage want(source.shape());
            for (uint32_t y = 0; y < 32; ++y) {
                for (uint32_t x = 0; x < 32; ++x) {
                    const int32_t sx = test::edgeX(int32_t(x) - 3, 32, edgeMode);
                    const int32_t sy = test::edgeY(int32_t(y) + 2, 32, edgeMode);
                    for (uint32_t c = 0; c < 4; ++c) want.u8(x, y, c) = source.u8(sx, sy, c);
                }
            }
            bench.expectSameOnAllPaths(warpRequest(source, map, p, edgeMode), want);
        }
    }
}

// Each source the output's addressing cannot read, in both sampling modes.
TEST(DirectionalWarp, UnreadableSourcesGiveZeroTiles) {
    const test::UnreadableSource kCases[] = {
        {PixelFormat::Rgba8, {PixelFormat::L16, 6, 5}},         {PixelFormat::L16, {PixelFormat::L32f, 6, 5}},
        {PixelFormat::L32f, {PixelFormat::L32f, 6, 3}},         {PixelFormat::Rgba32f, {PixelFormat::Rgba32f, 1, 6}},
        {PixelFormat::Rgba8, {PixelFormat::Rgba8, 6, 5, true}},
    };
    test::expectZeroTilesFromUnreadableSources(kCases, 90, [](const test::UnreadableSource& c, uint32_t& seed) {
        const RowImage source = test::randomImage(c.source, seed++);
        const RowImage map = test::randomImage({PixelFormat::L32f, 6, 5}, seed++);
        const uint32_t v = variantOf(c.output);
        std::vector<test::KernelRequest> requests;
        for (uint32_t mode : {0u, 1u}) {
            const DirectionalWarpParams p{5.5f * 65536, 0, mode, 0};
            requests.push_back({.opCode = kOpDirectionalWarp + v,
                                .kernel = kEntries[v],
                                .output = {c.output, 6, 5},
                                .inputs = {source, map},
                                .params = test::paramBytes(p)});
        }
        return requests;
    });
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

// Corner k of pixel j at corner[k] + 4 j: four pixels' neighbours side by side.
struct PackedTaps {
    const uint8_t* corner[4];
    template <int Corner>
    const uint8_t* at(int j) const {
        return corner[Corner] + 4 * j;
    }
};

// The Rgba8 bilinear blend the directional warp and the axis lookup share, against its formula
// channel by channel: every (a, b) byte pair of the top row and every (c, d) pair of the bottom
// one under every fx, with fy stepping through all 256 values, and each of the four pixels of a
// step under its own weights. A weight taken from the wrong pixel, a channel blended with its
// neighbour's weights or bytes, or a difference b - a < 0 handled as unsigned shows here.
TEST(DirectionalWarp, Rgba8BlendMatchesFormulaForEveryBytePairAndWeight) {
    uint8_t corners[4][16], out[16];
    const PackedTaps taps{{corners[0], corners[1], corners[2], corners[3]}};
    uint64_t mismatches = 0;
    for (int bottomRow = 0; bottomRow < 2; ++bottomRow) {
        for (uint32_t fx0 = 0; fx0 < 256; ++fx0) {
            for (uint32_t first = 0; first < 65536; first += 16) {
                const uint32_t fy0 = (first >> 4) & 255;
                const uint32_t fx[4] = {fx0, (fx0 + 67) & 255, (fx0 + 134) & 255, (fx0 + 201) & 255};
                const uint32_t fy[4] = {fy0, (fy0 + 101) & 255, (fy0 + 202) & 255, (fy0 + 47) & 255};
                // Channel n takes the byte pair first + n in the row under test and a mix in the other.
                for (uint32_t n = 0; n < 16; ++n) {
                    const uint32_t pair = first + n, mixed = (pair ^ (fx0 << 8)) * 2654435761u;
                    corners[2 * bottomRow][n] = uint8_t(pair);
                    corners[2 * bottomRow + 1][n] = uint8_t(pair >> 8);
                    corners[2 - 2 * bottomRow][n] = uint8_t(mixed >> 24);
                    corners[3 - 2 * bottomRow][n] = uint8_t(mixed >> 16);
                }
                warp_sampling::Rgba8Samples::blend<warp_sampling::FloatSum::BaseFirst, false>(
                    taps, I32x4::set(int32_t(fx[0]), int32_t(fx[1]), int32_t(fx[2]), int32_t(fx[3])),
                    I32x4::set(int32_t(fy[0]), int32_t(fy[1]), int32_t(fy[2]), int32_t(fy[3])), out);
                for (uint32_t n = 0; n < 16; ++n) {
                    const int32_t a = corners[0][n], b = corners[1][n], c = corners[2][n], d = corners[3][n];
                    const int32_t wx = int32_t(fx[n / 4]);
                    const uint32_t top = uint32_t(a * 256 + (b - a) * wx);
                    const uint32_t bottom = uint32_t(c * 256 + (d - c) * wx);
                    const uint32_t wy = fy[n / 4] * 257;
                    const uint32_t m = (top - test::mulHighU16(top, wy) + test::mulHighU16(bottom, wy)) & 0xFFFF;
                    if (out[n] != uint8_t(m >> 8) && mismatches++ < 8) {
                        ADD_FAILURE() << "a " << a << " b " << b << " c " << c << " d " << d << " fx " << wx
                                      << " fy " << fy[n / 4] << ": " << int(out[n]) << ", want " << (m >> 8);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace velnorath
