// Normal-map kernels: both entries over a table of sizes, parameter records and edge modes through
// the bench's paths against a scalar reference written from the formulas, pixels worked out by hand
// (steps, flips, alpha), a single tile in the middle of the image against the whole image, and a
// height without pixels.
#include "kernels/color/normal_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image/simd.h"
#include "kernels/color/normal_map_params.h"
#include "kernels/normal_map_reference.h"
#include "runtime/cpu_features.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

using namespace test::normal_map_reference;

test::KernelRequest requestFor(const RowImage& height, const NormalMapParams& p, uint32_t edgeMode) {
    const bool floatHeight = height.format() == PixelFormat::L32f;
    const ImageShape out{floatHeight ? PixelFormat::Rgba32f : PixelFormat::Rgba8, height.shape().log2Width,
                         height.shape().log2Height};
    return {.opCode = floatHeight ? kOpHeightToNormalL32fToRgba32f : kOpHeightToNormalL16ToRgba8,
            .kernel = floatHeight ? heightToNormalL32fToRgba32f : heightToNormalL16ToRgba8,
            .output = out,
            .inputs = {height},
            .params = test::paramBytes(p),
            .edgeMode = edgeMode};
}

RowImage referenceFor(const RowImage& height, const NormalMapParams& p, uint32_t edgeMode) {
    return height.format() == PixelFormat::L32f ? referenceL32f(height, p, edgeMode)
                                                : referenceL16(height, p, edgeMode);
}

using Size = test::Log2Size;
constexpr Size kSizes[] = {{4, 4}, {6, 4}, {4, 6}, {5, 5}};

// Scales of a 256-pixel node (unit and steep intensities, a flipped y, a zero and a NaN scale);
// the alpha word of each height format.
struct Scales {
    float x, y;
};
const Scales kScales[] = {
    {-kOneOver32767, -kOneOver32767}, {-64.0f * kOneOver32767, 3.0f * kOneOver32767}, {0.0f, 1e30f}, {kNaN, -0.5f}};

TEST(NormalMap, EveryFormatScaleAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 11;
    for (bool floatHeight : {false, true}) {
        for (const Size& size : kSizes) {
            for (uint32_t edgeMode : test::kEveryEdgeMode) {
                for (const Scales& scales : kScales) {
                    for (bool alphaFromHeight : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << (floatHeight ? "L32f" : "L16") << ", " << (1u << size.log2Width) << " x "
                                     << (1u << size.log2Height) << ", edge " << edgeMode << ", scales " << scales.x
                                     << " " << scales.y << ", alpha from height " << alphaFromHeight);
                        // L16 heights also above 32767, whose alpha from height is 0.
                        const test::RandomOptions options{.l16OutOfRange = alphaFromHeight};
                        const RowImage h = test::randomImage(
                            {floatHeight ? PixelFormat::L32f : PixelFormat::L16, size.log2Width, size.log2Height},
                            seed++, options);
                        // The L16 scales are per 1/32767; a float height takes the unit scale.
                        const float unit = floatHeight ? 32767.0f : 1.0f;
                        uint32_t alphaWord = alphaFromHeight ? kNormalAlphaFromHeightL16 : kNormalAlphaOpaqueL16;
                        if (floatHeight)
                            alphaWord = alphaFromHeight ? kNormalAlphaFromHeightL32f : kNormalAlphaOpaqueL32f;
                        const NormalMapParams p{scales.x * unit, scales.y * unit, 128.5f, 127.0f, alphaWord};
                        bench.expectSameOnAllPaths(requestFor(h, p, edgeMode), referenceFor(h, p, edgeMode));
                    }
                }
            }
        }
    }
}

// Rgba32f outputs of 32 MiB and more are stored bypassing the caches: the same bits as the
// formulas on every path, edge values included, wrapping and clamped, the alpha either way.
TEST(NormalMap, LargeStreamedRgba32fOutputsOnAllPaths) {
    struct Case {
        uint32_t log2Width, log2Height;
        uint32_t edgeMode;
        uint32_t alphaWord;
    };
    constexpr Case kCases[] = {
        {11, 10, 0, kNormalAlphaFromHeightL32f},
        {10, 11, NoWrapX | NoWrapY, kNormalAlphaOpaqueL32f},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 600;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (1u << c.log2Width) << " x " << (1u << c.log2Height) << ", edge "
                                        << c.edgeMode);
        const RowImage h = test::randomImage({PixelFormat::L32f, c.log2Width, c.log2Height}, seed++);
        ASSERT_GE(uint64_t(h.width()) * h.height() * 16, kStreamingOutputBytes);
        const NormalMapParams p{-2.0f, 0.75f, 128.5f, 127.0f, c.alphaWord};
        bench.expectSameOnAllPaths(requestFor(h, p, c.edgeMode), referenceFor(h, p, c.edgeMode));
    }
}

// An L16 height of 16 x 16 pixels with the unit scales of a 256-pixel node of intensity 1.
NormalMapParams unitL16(uint32_t alphaWord = kNormalAlphaOpaqueL16, bool flipY = false) {
    return {-kOneOver32767, flipY ? kOneOver32767 : -kOneOver32767, 128.5f, 127.0f, alphaWord};
}

struct Rgba {
    uint32_t r, g, b, a;
};
void expectPixel(const RowImage& img, uint32_t x, uint32_t y, Rgba want) {
    EXPECT_EQ(img.u8(x, y, 0), want.r) << "(" << x << ", " << y << ")";
    EXPECT_EQ(img.u8(x, y, 1), want.g) << "(" << x << ", " << y << ")";
    EXPECT_EQ(img.u8(x, y, 2), want.b) << "(" << x << ", " << y << ")";
    EXPECT_EQ(img.u8(x, y, 3), want.a) << "(" << x << ", " << y << ")";
}

// Steps in x and y, worked out by hand: dx = 32767 gives sx = -1, r = 1 / sqrt(2), so
// R = trunc(-0.7071 127 + 127) = 37, B = trunc(0.7071 127 + 128.5) = 218; dx = -32767 gives
// R = 216; a flat area 127, 127, 255; dx = 128 gives R = 126.
TEST(NormalMap, StepsWorkedByHand) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage columns({PixelFormat::L16, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) columns.u16(x, y) = x >= 8 ? 32767 : x >= 4 ? 128 : 0;
    }
    for (uint32_t edgeMode : {0u, uint32_t(NoWrapX)}) {
        const RowImage got = bench.run(requestFor(columns, unitL16(), edgeMode));
        expectPixel(got, 8, 3, {37, 127, 218, 255});
        expectPixel(got, 4, 3, {126, 127, 255, 255});
        expectPixel(got, 12, 3, {127, 127, 255, 255});
        // Column 0 falls from column 15 when x wraps, and is flat under NoWrapX.
        expectPixel(got, 0, 3, edgeMode == 0 ? Rgba{216, 127, 218, 255} : Rgba{127, 127, 255, 255});
    }

    RowImage rows({PixelFormat::L16, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) rows.u16(x, y) = y >= 8 ? 32767 : y >= 4 ? 1000 : 0;
    }
    for (uint32_t edgeMode : {0u, uint32_t(NoWrapY)}) {
        const RowImage got = bench.run(requestFor(rows, unitL16(), edgeMode));
        expectPixel(got, 5, 4, {127, 123, 255, 255});
        expectPixel(got, 5, 0, edgeMode == 0 ? Rgba{127, 216, 218, 255} : Rgba{127, 127, 255, 255});
        // The green flip turns dy = 1000 upwards; red and blue keep their values.
        const RowImage flipped = bench.run(requestFor(rows, unitL16(kNormalAlphaOpaqueL16, true), edgeMode));
        expectPixel(flipped, 5, 4, {127, 130, 255, 255});
    }
}

TEST(NormalMap, AlphaFromHeight) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage h({PixelFormat::L16, 4, 4});
    const uint16_t values[] = {32767, 128, 127, 0};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) h.u16(x, y) = values[x % 4];
    }
    const RowImage fromHeight = bench.run(requestFor(h, unitL16(kNormalAlphaFromHeightL16), 0));
    const RowImage opaque = bench.run(requestFor(h, unitL16(kNormalAlphaOpaqueL16), 0));
    const uint32_t want[] = {255, 1, 0, 0};
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(fromHeight.u8(x, 2, 3), want[x]) << "height " << values[x];
        EXPECT_EQ(opaque.u8(x, 2, 3), 255) << "height " << values[x];
    }

    // L32f: the height itself, also outside 0..1, or 1.0; a flat height is (0.5, 0.5, 1).
    RowImage f({PixelFormat::L32f, 4, 4});
    for (float& v : f.samples<float>()) v = -2.5f;
    for (uint32_t alphaWord : {kNormalAlphaFromHeightL32f, kNormalAlphaOpaqueL32f}) {
        const RowImage got = bench.run(requestFor(f, {-1.0f, -1.0f, 128.5f, 127.0f, alphaWord}, 0));
        EXPECT_EQ(got.f32(7, 9, 0), 0.5f);
        EXPECT_EQ(got.f32(7, 9, 1), 0.5f);
        EXPECT_EQ(got.f32(7, 9, 2), 1.0f);
        EXPECT_EQ(got.f32(7, 9, 3), alphaWord != 0 ? -2.5f : 1.0f);
    }
}

// A job of one tile inside the image reads its left and upper neighbours from the image, whatever
// the edge flags, and gives the pixels of a job over the whole image.
TEST(NormalMap, MiddleTileMatchesTheWholeImage) {
    const ScopedMxcsrPolicy policy;
    for (bool floatHeight : {false, true}) {
        SCOPED_TRACE(floatHeight ? "L32f" : "L16");
        const RowImage h = test::randomImage({floatHeight ? PixelFormat::L32f : PixelFormat::L16, 6, 6}, 99);
        const NormalMapParams p = floatHeight ? NormalMapParams{-0.25f, -0.25f, 128.5f, 127.0f, ~0u} : unitL16(0);
        const uint32_t edgeMode = NoWrapX | NoWrapY;
        const RowImage whole = referenceFor(h, p, edgeMode);
        const test::TestImage heightImage(h);
        test::TestImage out(nullptr, whole.shape());
        KernelTask task{};
        std::memcpy(task.parameters, &p, sizeof(p));
        task.edgeMode = edgeMode;
        task.output = out.get();
        task.inputs[0] = heightImage.get();
        task.inputs[1] = task.inputs[2] = nullImage();
        KernelJob job{};
        job.task = &task;
        job.phase = PhaseSetupAndRectangle;
        job.x0 = 2, job.y0 = 1, job.x1 = 3, job.y1 = 2;
        (floatHeight ? heightToNormalL32fToRgba32f : heightToNormalL16ToRgba8)(&job);
        const RowImage got = out.rows();
        const uint32_t channelBytes = floatHeight ? 4 : 1;
        for (uint32_t y = 16; y < 32; ++y) {
            for (uint32_t x = 32; x < 48; ++x) {
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint64_t i = (uint64_t(y) * whole.width() + x) * 4 + c;
                    ASSERT_EQ(got.sampleBits(i), whole.sampleBits(i))
                        << "(" << x << ", " << y << ") channel " << c << ", " << channelBytes << "-byte samples";
                }
            }
        }
        // Outside the job's tile nothing is written.
        EXPECT_EQ(got.sampleBits(0), floatHeight ? 0xCDCDCDCDu : 0xCDu);
    }
}

// A height whose batch got no pixel memory leaves the tiles zero.
TEST(NormalMap, HeightWithoutPixelsGivesZeroTiles) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (bool floatHeight : {false, true}) {
        const ImageShape out{floatHeight ? PixelFormat::Rgba32f : PixelFormat::Rgba8, 5, 4};
        const test::KernelRequest request{
            .opCode = floatHeight ? kOpHeightToNormalL32fToRgba32f : kOpHeightToNormalL16ToRgba8,
            .kernel = floatHeight ? heightToNormalL32fToRgba32f : heightToNormalL16ToRgba8,
            .output = out,
            .params = test::paramBytes(unitL16())};
        bench.expectSameOnAllPaths(request, RowImage(out));
    }
}

}  // namespace
}  // namespace velnorath
