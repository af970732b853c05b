// Sharpen kernels: every format over a table of sizes, gains and edge modes through the bench's
// paths against a scalar reference written from the formulas (neighbours by plain coordinates with
// the edge rules, float operations in their stated order), pixels worked out by hand, the keep
// mask and clamp of Rgba32f, and an input without pixel memory.
#include "kernels/filter/sharpen.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/simd.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/sharpen_reference.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

using namespace test::sharpen_reference;

constexpr KernelFn kKernels[] = {sharpenL16, sharpenL32f, sharpenRgba8, sharpenRgba32f};
KernelFn kernelFor(PixelFormat f) { return kKernels[variantForFormat(0, uint32_t(f))]; }

test::KernelRequest requestFor(const RowImage& in, std::vector<uint8_t> params, uint32_t edgeMode) {
    return {.opCode = variantForFormat(kOpSharpen, uint32_t(in.format())),
            .kernel = kernelFor(in.format()),
            .output = in.shape(),
            .inputs = {in},
            .params = std::move(params),
            .edgeMode = edgeMode};
}

using Size = test::Log2Size;
constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {6, 5}};

TEST(Sharpen, FloatAndL16FormatsOnAllPathsAndEdgeModes) {
    struct Gains {
        float x, y;
        uint32_t clamp, keepAlpha;
    };
    // The last pair drives t far beyond the 32-bit range on both sides.
    constexpr Gains kGains[] = {
        {2.0f, 2.0f, 0, 0}, {0.75f, -1.5f, 1, 1}, {7.25f, 0.0f, 1, 0}, {-0.5f, 3.0f, 0, 1}, {4.0e5f, -1.0e6f, 0, 0}};
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 11;
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba32f}) {
        for (const Size& size : kSizes) {
            for (uint32_t edgeMode : test::kEveryEdgeMode) {
                for (const Gains& g : kGains) {
                    SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << (1u << size.log2Width)
                                                    << " x " << (1u << size.log2Height) << ", edge " << edgeMode
                                                    << ", gains " << g.x << " " << g.y);
                    const RowImage in = test::randomImage({format, size.log2Width, size.log2Height}, seed++);
                    const SharpenParams p{g.x, g.y, g.clamp, {0, 0, 0, g.keepAlpha != 0 ? 0xffffffffu : 0u}};
                    const RowImage want =
                        format == PixelFormat::L16 ? referenceL16(in, p, edgeMode) : referenceFloat(in, p, edgeMode);
                    bench.expectSameOnAllPaths(requestFor(in, test::paramBytes(p), edgeMode), want);
                }
            }
        }
    }
}

TEST(Sharpen, Rgba8OnAllPathsAndEdgeModes) {
    // Mantissa and shift pairs: gain 1 (131068 = 32767 << 2), a gain below 2^14 (shift 0), large
    // gains whose terms leave 16 bits (intensity x factor 40 is 20479 << 8; 32767 << 15 is the
    // largest), and the shift of 17 a negative intensity gives (the terms vanish).
    const SharpenParamsRgba8 kGains[] = {
        {32767, 32767, 2, 2, 0}, {9000, 20000, 0, 3, 0xff000000u},   {30000, 16384, 9, 1, 0},
        {20479, 20479, 8, 8, 0}, {32767, 1000, 15, 12, 0xff000000u}, {0xc000, 0xc000, 17, 17, 0xff000000u}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 101;
    for (const Size& size : kSizes) {
        for (uint32_t edgeMode : test::kEveryEdgeMode) {
            for (const SharpenParamsRgba8& p : kGains) {
                SCOPED_TRACE(testing::Message() << (1u << size.log2Width) << " x " << (1u << size.log2Height)
                                                << ", edge " << edgeMode << ", shift " << p.gainShiftX);
                const RowImage in = test::randomImage({PixelFormat::Rgba8, size.log2Width, size.log2Height}, seed++);
                bench.expectSameOnAllPaths(requestFor(in, test::paramBytes(p), edgeMode),
                                           referenceRgba8(in, p, edgeMode));
            }
        }
    }
}

// A single bright pixel in a black 16 x 16 image: L16 1000 with gains 2 and 2 becomes 5000 and its
// right neighbour 0 (dH = -500); Rgba8 100 at gain 1 becomes 255 (h = v = 199) and its right
// neighbour 0 (h = -100).
TEST(Sharpen, SinglePixelWorkedByHand) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage gray({PixelFormat::L16, 4, 4});
    gray.u16(5, 5) = 1000;
    const RowImage g = bench.run(requestFor(gray, test::paramBytes(SharpenParams{2.0f, 2.0f, 0, {}}), 0));
    EXPECT_EQ(g.u16(5, 5), 5000);
    EXPECT_EQ(g.u16(6, 5), 0);
    EXPECT_EQ(g.u16(5, 6), 0);
    // Gains of 5e6: t = 5e9 at the pixel saturates to 32767 (white, not the conversion's -2^31),
    // -2.5e9 beside it to -32768; a NaN gain gives -32768.
    const RowImage strong = bench.run(requestFor(gray, test::paramBytes(SharpenParams{5.0e6f, 5.0e6f, 0, {}}), 0));
    EXPECT_EQ(strong.u16(5, 5), 32767);
    EXPECT_EQ(strong.u16(6, 5), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RowImage unknown = bench.run(requestFor(gray, test::paramBytes(SharpenParams{nan, 2.0f, 0, {}}), 0));
    EXPECT_EQ(unknown.u16(5, 5), 0);

    RowImage colour({PixelFormat::Rgba8, 4, 4});
    colour.u8(5, 5, 0) = 100;
    const RowImage c = bench.run(requestFor(colour, test::paramBytes(SharpenParamsRgba8{32767, 32767, 2, 2, 0}), 0));
    EXPECT_EQ(c.u8(5, 5, 0), 255);
    EXPECT_EQ(c.u8(6, 5, 0), 0);
    EXPECT_EQ(c.u8(5, 5, 1), 0);
}

// Rgba8 at intensity x factor 40 (mantissa 20479, shift 8): a channel of 255 among zeros has
// h = v = (255 x 20479) >> 8 = 20398 and stays 255, where shifting the difference within 16 bits
// would have turned the correction negative (255 << 8 wraps to -256, giving 95); its right
// neighbour (dH = -128) gets h = -10240 and becomes 0.
TEST(Sharpen, Rgba8StrongGainKeepsItsSign) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage colour({PixelFormat::Rgba8, 4, 4});
    colour.u8(5, 5, 0) = 255;
    colour.u8(5, 5, 1) = 90;
    const SharpenParamsRgba8 p{20479, 20479, 8, 8, 0};
    const RowImage got = bench.run(requestFor(colour, test::paramBytes(p), 0));
    EXPECT_EQ(got.u8(5, 5, 0), 255);
    EXPECT_EQ(got.u8(6, 5, 0), 0);
    EXPECT_EQ(got.u8(5, 5, 1), 255);  // (90 x 20479) >> 8 = 7199 on each axis
    EXPECT_TRUE(test::sameSamples(got, referenceRgba8(colour, p, 0)));
}

// A constant (-0.25, 0.5, 1.5, -0.5) with alpha kept: negative channels become 0 but the kept alpha
// stays, unless the clamp limits every channel to [0, 1].
TEST(Sharpen, Rgba32fKeepMaskAndClamp) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage in({PixelFormat::Rgba32f, 4, 5});
    const float pixel[4] = {-0.25f, 0.5f, 1.5f, -0.5f};
    for (uint32_t y = 0; y < in.height(); ++y)
        for (uint32_t x = 0; x < in.width(); ++x)
            for (uint32_t ch = 0; ch < 4; ++ch) in.f32(x, y, ch) = pixel[ch];
    for (uint32_t clamp : {0u, 1u}) {
        const SharpenParams p{3.0f, 1.0f, clamp, {0, 0, 0, 0xffffffffu}};
        const RowImage got = bench.run(requestFor(in, test::paramBytes(p), NoWrapX));
        const float want[2][4] = {{0.0f, 0.5f, 1.5f, -0.5f}, {0.0f, 0.5f, 1.0f, 0.0f}};
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(got.f32(3, 7, ch), want[clamp][ch]) << "clamp " << clamp;
    }
}

// Float outputs of 32 MiB and more are stored bypassing the caches, a rectangle at a time on the
// split paths and a tile at a time on the others: the same bits as the formulas, edge values
// included, wrapping and clamped, with the Rgba32f clamp and keep mask.
TEST(Sharpen, LargeStreamedFloatOutputsOnAllPaths) {
    struct Case {
        PixelFormat format;
        uint32_t log2Width, log2Height;
        uint32_t edgeMode;
        SharpenParams params;
    };
    const Case kCases[] = {
        {PixelFormat::L32f, 12, 11, 0, {1.5f, -0.75f, 0, {}}},
        {PixelFormat::L32f, 11, 12, NoWrapX | NoWrapY, {-2.0f, 3.0f, 0, {}}},
        {PixelFormat::Rgba32f, 11, 10, NoWrapX, {2.0f, 0.5f, 1, {0, 0, 0, 0xffffffffu}}},
        {PixelFormat::Rgba32f, 10, 11, NoWrapY, {0.75f, -1.5f, 0, {}}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 900;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2Width) << " x "
                                        << (1u << c.log2Height) << ", edge " << c.edgeMode);
        const RowImage in = test::randomImage({c.format, c.log2Width, c.log2Height}, seed++);
        ASSERT_GE(uint64_t(in.width()) * in.height() * in.channels() * 4, kStreamingOutputBytes);
        bench.expectSameOnAllPaths(requestFor(in, test::paramBytes(c.params), c.edgeMode),
                                   referenceFloat(in, c.params, c.edgeMode));
    }
}

TEST(Sharpen, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f}) {
        const ImageShape shape{format, 5, 4};
        test::KernelRequest request =
            requestFor(RowImage(shape), test::paramBytes(SharpenParams{2.0f, 2.0f, 0, {}}), 0);
        request.inputs = {RowImage()};
        bench.expectSameOnAllPaths(request, RowImage(shape));
    }
}

}  // namespace
}  // namespace velnorath
