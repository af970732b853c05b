// Gradient-aligned blur kernels: every kernel over a table of sizes, scales (including NaN,
// infinite and overflowing ones), angles and edge modes through the bench's paths (split
// rectangles begin inside the image) against a scalar reference written from the formulas, and
// the truncating means and offset patterns worked out by hand.
#include "kernels/filter/gradient_aligned_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "image/simd.h"
#include "kernels/warp/warp_params.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::addF;
using test::mulF;
using test::subF;
using test::truncI32;
using test::wrapAdd;

using test::KernelBench;
using test::RowImage;

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// v truncated toward zero, saturated by its sign; a NaN gives -2^31.
int32_t saturatedTrunc(float v) { return v >= 2147483648.0f ? std::numeric_limits<int32_t>::max() : truncI32(v); }
// A position in the variant's unit plus an offset: on a clamped axis the exact sum held to the
// limits, on a wrapping one the sum modulo 2^32 (the size masks take it on round the image).
int32_t moved(int32_t origin, int32_t offset, bool clamp, int32_t upper) {
    const int64_t p = int64_t(origin) + offset;
    if (clamp) return int32_t(p < 0 ? 0 : p > upper ? upper : p);
    return wrapAdd(origin, offset);
}

struct KernelCase {
    KernelFn kernel;
    uint16_t op;
    PixelFormat source;
    PixelFormat guide;
};
const KernelCase kKernels[] = {
    {gradientAlignedBlurL16, 0x1400, PixelFormat::L16, PixelFormat::L16},
    {gradientAlignedBlurL32f, 0x1401, PixelFormat::L32f, PixelFormat::L32f},
    {gradientAlignedBlurRgba8, 0x1402, PixelFormat::Rgba8, PixelFormat::L16},
    {gradientAlignedBlurRgba32f, 0x1403, PixelFormat::Rgba32f, PixelFormat::L32f},
};

float gradient(const RowImage& h, uint32_t x, uint32_t y, uint32_t px, uint32_t py) {
    if (h.format() == PixelFormat::L16) return float(int16_t(uint16_t(h.u16(x, y) - h.u16(px, py))));
    return subF(h.f32(x, y), h.f32(px, py));
}

// Rows [firstRow, endRow) of the output (all of them by default); the other rows stay zero.
RowImage reference(const RowImage& src, const RowImage& guide, const GradientAlignedBlurParams& p, uint32_t edge,
                   uint32_t firstRow = 0, uint32_t endRow = UINT32_MAX) {
    RowImage out(src.shape());
    const uint32_t w = src.width(), hh = src.height();
    const bool clampX = (edge & NoWrapX) != 0, clampY = (edge & NoWrapY) != 0;
    const bool isFloat = src.format() == PixelFormat::L32f || src.format() == PixelFormat::Rgba32f;
    const uint32_t channels = src.channels();
    for (uint32_t y = firstRow; y < std::min(endRow, hh); ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t lx = uint32_t(test::edgeX(int32_t(x) - 1, w, edge));
            const uint32_t uy = uint32_t(test::edgeY(int32_t(y) - 1, hh, edge));
            const float gx = gradient(guide, x, y, lx, y), gy = gradient(guide, x, y, x, uy);
            const float dx = mulF(addF(mulF(p.cosA, gx), mulF(-p.sinA, gy)), p.kx);
            const float dy = mulF(addF(mulF(p.cosA, gy), mulF(p.sinA, gx)), p.ky);
            if (isFloat) {
                for (uint32_t c = 0; c < channels; ++c) {
                    auto sample = [&](float f) {
                        const int32_t px = moved(int32_t(256 * x + 1), saturatedTrunc(mulF(f, dx)), clampX,
                                                 int32_t(w - 2) * 256 + 255);
                        const int32_t py = moved(int32_t(256 * y + 1), saturatedTrunc(mulF(f, dy)), clampY,
                                                 int32_t(hh - 2) * 256 + 255);
                        const uint32_t x0 = uint32_t(px) >> 8, y0 = uint32_t(py) >> 8;
                        const float fx = mulF(float(px & 255), 0.00390625f);
                        const float fy = mulF(float(py & 255), 0.00390625f);
                        auto s = [&](uint32_t sx, uint32_t sy) { return src.f32(sx & (w - 1), sy & (hh - 1), c); };
                        const float top = addF(s(x0, y0), mulF(subF(s(x0 + 1, y0), s(x0, y0)), fx));
                        const float bottom = addF(s(x0, y0 + 1), mulF(subF(s(x0 + 1, y0 + 1), s(x0, y0 + 1)), fx));
                        return addF(top, mulF(subF(bottom, top), fy));
                    };
                    float sum = 0.0f;
                    for (float f : {0.5f, 1.5f, 2.5f}) sum = addF(addF(sample(f), sum), sample(-f));
                    out.f32(x, y, c) = mulF(sum, std::bit_cast<float>(0x3E2AAAABu));
                }
                continue;
            }
            const int32_t di[2] = {clampTo(saturatedTrunc(dx), -32768, 32767),
                                   clampTo(saturatedTrunc(dy), -32768, 32767)};
            const int32_t step[2] = {(di[0] * -26214) >> 16, (di[1] * -26214) >> 16};
            uint32_t sum[4] = {};
            for (int32_t k = 0; k < 6; ++k) {
                int32_t px = int32_t(16 * x + 9) + int16_t(di[0] + k * step[0]);
                int32_t py = int32_t(16 * y + 9) + int16_t(di[1] + k * step[1]);
                if (clampX) px = clampTo(px, 0, int32_t(w - 1) * 16 + 15);
                if (clampY) py = clampTo(py, 0, int32_t(hh - 1) * 16 + 15);
                const uint32_t sx = (uint32_t(px) >> 4) & (w - 1), sy = (uint32_t(py) >> 4) & (hh - 1);
                for (uint32_t c = 0; c < channels; ++c) {
                    sum[c] += channels == 1 ? src.u16(sx, sy) : src.u8(sx, sy, c);
                }
            }
            if (channels == 1) {
                const uint32_t mean = ((sum[0] / 4) * 43690u) >> 16;
                out.u16(x, y) = uint16_t(mean > 32767 ? 32767 : mean);
            } else {
                for (uint32_t c = 0; c < 4; ++c) out.u8(x, y, c) = uint8_t((sum[c] * 10923u) >> 16);
            }
        }
    }
    return out;
}

test::KernelRequest requestFor(const KernelCase& k, const RowImage& src, const RowImage& guide,
                               const GradientAlignedBlurParams& p, uint32_t edge) {
    return {.opCode = k.op,
            .kernel = k.kernel,
            .output = src.shape(),
            .inputs = {src, guide},
            .params = test::paramBytes(p),
            .edgeMode = edge};
}

using Size = test::Log2Size;
constexpr Size kSizes[] = {{4, 4}, {6, 4}, {4, 5}, {5, 5}};
constexpr float kInf = std::numeric_limits<float>::infinity();
// kx, ky, angle in turns: none, small, large, overflowing and not a number.
const float kScales[][3] = {
    {0.0f, 0.0f, 0.0f}, {0.37f, -0.21f, 0.1f}, {-300.5f, 900.25f, 0.25f}, {3.0e7f, -7.0e9f, 0.6f}, {NAN, kInf, 0.0f}};

TEST(GradientAlignedBlur, EveryKernelScaleAngleAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 21;
    test::RandomOptions sourceOptions;
    sourceOptions.l16OutOfRange = true;
    for (const KernelCase& k : kKernels) {
        for (const Size& size : kSizes) {
            for (uint32_t edge : test::kEveryEdgeMode) {
                for (const auto& scale : kScales) {
                    SCOPED_TRACE(testing::Message()
                                 << "op " << std::hex << k.op << std::dec << ", " << (1u << size.log2Width) << " x "
                                 << (1u << size.log2Height) << ", edge " << edge << ", scale " << scale[0] << " "
                                 << scale[1] << ", angle " << scale[2]);
                    const RowImage src =
                        test::randomImage({k.source, size.log2Width, size.log2Height}, seed++, sourceOptions);
                    const RowImage guide = test::randomImage({k.guide, size.log2Width, size.log2Height}, seed++);
                    // Integer guides differ by up to 32767: scale them down to tens of pixels.
                    const float unit = k.guide == PixelFormat::L16 ? 0.01f : 1.0f;
                    const float turn = mulF(scale[2], 6.2831855f);
                    const GradientAlignedBlurParams p{mulF(scale[0], unit), mulF(scale[1], unit), std::cos(turn),
                                                      std::sin(turn)};
                    bench.expectSameOnAllPaths(requestFor(k, src, guide, p, edge), reference(src, guide, p, edge));
                }
            }
        }
    }
}

// Sources of 16 MiB, the smallest the kernels prefetch, under a guide that is flat in its upper
// half (strips whose sample vectors agree, left unprefetched) and random below (strips whose
// samples scatter over hundreds of pixels, prefetched): the 64 rows about the boundary, both kinds,
// against the reference, split over four workers (the paths are the table's above). The integer
// kernels' two edge cases take their clamping and wrapping strips; the float kernels always clamp.
TEST(GradientAlignedBlur, CoherentAndScatteredStripsOfAPrefetchedSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const struct {
        const KernelCase& kernel;
        Size size;
        float kx, ky;
        uint32_t edge;
    } kCases[] = {
        {kKernels[0], {12, 11}, 0.5f, -0.3f, 0},           {kKernels[0], {12, 11}, -0.3f, 0.5f, NoWrapX | NoWrapY},
        {kKernels[1], {11, 11}, 3.0e5f, -5.0e5f, NoWrapY}, {kKernels[2], {11, 11}, -0.4f, 0.6f, 0},
        {kKernels[2], {11, 11}, 0.6f, -0.4f, NoWrapX},     {kKernels[3], {10, 10}, -4.0e5f, 2.0e5f, 0},
    };
    uint32_t seed = 400;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << std::hex << c.kernel.op << std::dec << ", edge " << c.edge);
        const RowImage src = test::randomImage({c.kernel.source, c.size.log2Width, c.size.log2Height}, seed++);
        RowImage guide = test::randomImage({c.kernel.guide, c.size.log2Width, c.size.log2Height}, seed++);
        const uint32_t half = 1u << (c.size.log2Height - 1);
        const uint64_t upperSamples = uint64_t(half) << c.size.log2Width;
        if (c.kernel.guide == PixelFormat::L16) {
            std::fill_n(guide.samples<uint16_t>().begin(), upperSamples, uint16_t(1000));
        } else {
            std::fill_n(guide.samples<float>().begin(), upperSamples, 0.5f);
        }
        const GradientAlignedBlurParams p{c.kx, c.ky, 0.8f, 0.6f};
        const RowImage out = bench.runSplit(requestFor(c.kernel, src, guide, p, c.edge), 4);
        const RowImage want = reference(src, guide, p, c.edge, half - 32, half + 32);
        EXPECT_TRUE(test::sameSamples(test::rowsOf(out, half - 32, 6), test::rowsOf(want, half - 32, 6)));
    }
}

// A flat guide: six samples of the pixel itself. The integer means truncate (L16 32767 -> 32766,
// 3 -> 2, 1 -> 0, 6 -> 5; Rgba8 255 stays 255).
TEST(GradientAlignedBlur, FlatGuideTruncatingMeans) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const struct { uint16_t in, want; } kL16[] = {{32767, 32766}, {3, 2}, {1, 0}, {6, 5}};
    for (const auto& c : kL16) {
        RowImage src(test::ImageShape{PixelFormat::L16, 4, 4});
        RowImage want(src.shape());
        for (auto& v : src.samples<uint16_t>()) v = c.in;
        for (auto& v : want.samples<uint16_t>()) v = c.want;
        bench.expectSameOnAllPaths(requestFor(kKernels[0], src, RowImage(src.shape()), {5.0f, 5.0f, 1.0f, 0.0f}, 0),
                                   want);
    }
    RowImage src(test::ImageShape{PixelFormat::Rgba8, 4, 4});
    for (auto& v : src.samples<uint8_t>()) v = 255;
    bench.expectSameOnAllPaths(
        requestFor(kKernels[2], src, RowImage(test::ImageShape{PixelFormat::L16, 4, 4}), {5.0f, 5.0f, 1.0f, 0.0f}, 0),
        src);
}

// d = 7 (in 1/16 pixel) gives the step -3 and the offsets 7, 4, 1, -2, -5, -8: with a source
// that holds 6 x 16 in column 1 of a 16 x 16 image and 0 elsewhere, pixel x = 1 at 16 x + 9 = 25
// samples 32, 29, 26, 23, 20, 17: the column 1 five times, column 2 once (32 >> 4 = 2).
TEST(GradientAlignedBlur, IntegerOffsetsFollowTheFlooredStep) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage src(test::ImageShape{PixelFormat::L16, 4, 4});
    RowImage guide(src.shape());
    for (uint32_t y = 0; y < 16; ++y) {
        src.u16(1, y) = 96;
        for (uint32_t x = 0; x < 16; ++x) guide.u16(x, y) = uint16_t(x);  // gx = 1 except at x = 0
    }
    const RowImage out = bench.run(requestFor(kKernels[0], src, guide, {7.0f, 0.0f, 1.0f, 0.0f}, NoWrapX));
    for (uint32_t y = 0; y < 16; ++y) {
        EXPECT_EQ(out.u16(1, y), uint16_t((((5 * 96) / 4) * 43690u) >> 16)) << "row " << y;
    }
}

// A sample vector beyond the 32-bit range keeps its direction: with a guide rising by 1 a column
// and kx = 10^10, every L32f offset overflows; under NoWrapX the three positive ones clamp to the
// right edge (columns 14 and 15 hold 0.75) and the three negative ones to the left (column 0 holds
// 0.25), so the mean is 0.5. A positive offset that truncated to -2^31 would have sampled the left
// edge six times.
TEST(GradientAlignedBlur, HugeOffsetsSaturateByTheirSign) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage src(test::ImageShape{PixelFormat::L32f, 4, 4});
    RowImage guide(src.shape());
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            src.f32(x, y) = x == 0 ? 0.25f : x >= 14 ? 0.75f : 0.0f;
            guide.f32(x, y) = float(x);
        }
    }
    const RowImage out = bench.run(requestFor(kKernels[1], src, guide, {1.0e10f, 0.0f, 1.0f, 0.0f}, NoWrapX));
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 1; x < 16; ++x) EXPECT_EQ(out.f32(x, y), 0.5f) << "(" << x << ", " << y << ")";
    }
}

TEST(GradientAlignedBlur, MissingSourceOrGuideGivesZeros) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage src = test::randomImage({PixelFormat::L32f, 5, 4}, 5);
    const RowImage guide = test::randomImage({PixelFormat::L32f, 5, 4}, 6);
    test::KernelRequest noSource = requestFor(kKernels[1], src, guide, {1.0f, 1.0f, 1.0f, 0.0f}, 0);
    noSource.inputs[0] = RowImage();
    bench.expectSameOnAllPaths(noSource, RowImage(src.shape()));
    bench.expectSameOnAllPaths(requestFor(kKernels[1], src, RowImage(), {1.0f, 1.0f, 1.0f, 0.0f}, 0),
                               RowImage(src.shape()));
}

}  // namespace
}  // namespace velnorath
