// Vertical blur passes: every pass and format over a table of extents, edge modes and sizes through
// the bench's paths against a scalar reference written from the pass formulas (exact integer
// windows, float running sums in their stated order), literal columns worked out by hand, and an
// input without pixel memory.
#include "kernels/filter/vertical_blur.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/filter/blur_params.h"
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

bool isFloat(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

// ---- Parameters --------------------------------------------------------------------------------
// The weights for an extent r in 1/256 pixel, from the formulas in f32 (2r + 256 is r + r + 256).

uint32_t roundedWeight(float v) { return uint32_t(std::trunc(v + 0.5f)); }

BlurParams paramsFor(PixelFormat format, uint32_t r) {
    BlurParams p{};
    const float fr = float(r);
    const uint32_t whole = r >> 8;
    const float frac = float(r & 255);
    if (r < 256) {
        if (isFloat(format)) {
            const float q = fr * 0.00390625f;
            p.windowWeight.f32 = 1.0f / (q + q + 1.0f);
            p.edgeWeight.f32 = (1.0f - p.windowWeight.f32) * 0.5f;
        } else {
            p.windowWeight.fixed16 = roundedWeight(16776960.0f / (fr + fr + 256.0f));
            p.edgeWeight.fixed16 = 65535 - p.windowWeight.fixed16;
        }
        return p;
    }
    p.radius = whole;
    const bool plain = whole >= 128 && (format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f);
    if (plain) {
        p.windowWeight.f32 = 1.0f / (float(whole) + float(whole) + 1.0f);
    } else if (format == PixelFormat::L16) {
        p.windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
        p.edgeWeight.f32 = frac * 0.00390625f;
    } else if (format == PixelFormat::Rgba8) {
        p.windowWeight.fixed16 = roundedWeight(33686020.0f / (fr + fr + 256.0f));
        p.edgeWeight.fixed16 = roundedWeight((frac * 65793.0078125f) / (fr + 128.0f));
    } else {
        p.windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
        p.edgeWeight.f32 = (frac * 0.5f) / (fr + 128.0f);
    }
    return p;
}

// ---- Reference ---------------------------------------------------------------------------------

// One channel of one column: P(j) under the edge mode.
struct Column {
    const RowImage* image;
    uint32_t x, c;
    uint32_t edgeMode;
    uint32_t at(int32_t j) const {
        const uint32_t y = uint32_t(test::edgeY(j, image->height(), edgeMode));
        return image->sampleBits((uint64_t(y) * image->width() + x) * image->channels() + c);
    }
    float f(int32_t j) const { return std::bit_cast<float>(at(j)); }
};

uint32_t mulhi(uint32_t a, uint32_t b) { return ((a & 0xFFFF) * (b & 0xFFFF)) >> 16; }
int32_t truncF(float v) { return std::isnan(v) || std::fabs(v) >= 2147483648.0f ? INT32_MIN : int32_t(v); }
uint32_t saturate(int64_t v, int64_t lo, int64_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); }

// Output samples of one column, rows 0..H - 1, as bit patterns.
std::vector<uint32_t> referenceColumn(PixelFormat format, bool box, const BlurParams& p, const Column& in) {
    const int32_t h = int32_t(in.image->height());
    const int32_t r = int32_t(p.radius);
    const bool clamp = (in.edgeMode & NoWrapY) != 0;
    std::vector<uint32_t> out(static_cast<size_t>(h));
    if (!box) {
        for (int32_t y = 0; y < h; ++y) {
            if (format == PixelFormat::L16) {
                const uint32_t u = (in.at(y - 1) + 1) & 0xFFFF, c = (in.at(y) + 1) & 0xFFFF,
                               d = (in.at(y + 1) + 1) & 0xFFFF;
                const int32_t a = int16_t(mulhi((u + d + 1) >> 1, p.edgeWeight.fixed16));
                const int32_t b = int16_t(mulhi(c, p.windowWeight.fixed16));
                out[size_t(y)] = saturate(a + b, -32768, 32767) & 0xFFFF;
            } else if (format == PixelFormat::Rgba8) {
                const uint32_t u = in.at(y - 1) * 257, c = in.at(y) * 257, d = in.at(y + 1) * 257;
                const uint32_t sum = mulhi((u + d + 1) >> 1, p.edgeWeight.fixed16) + mulhi(c, p.windowWeight.fixed16);
                out[size_t(y)] = (sum > 65535 ? 65535 : sum) >> 8;
            } else {
                const float v = (in.f(y - 1) + in.f(y + 1)) * p.edgeWeight.f32 + in.f(y) * p.windowWeight.f32;
                out[size_t(y)] = std::bit_cast<uint32_t>(v);
            }
        }
        return out;
    }
    const bool plain = r >= 128 && (format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f);
    if (format == PixelFormat::L16 || (format == PixelFormat::Rgba8 && !plain)) {
        // Exact integer windows, summed afresh for every row.
        for (int32_t y = 0; y < h; ++y) {
            uint32_t s = 0;
            for (int32_t k = -r; k <= r; ++k) s += in.at(y + k);
            const uint32_t e = in.at(y - r - 1) + in.at(y + r + 1);
            if (format == PixelFormat::L16) {
                const float v = ((float(e) * p.edgeWeight.f32) + float(s)) * p.windowWeight.f32 + 0.5f;
                out[size_t(y)] = saturate(truncF(v), -32768, 32767) & 0xFFFF;
            } else {
                const uint32_t v = ((mulhi(s, p.windowWeight.fixed16) + mulhi(e, p.edgeWeight.fixed16)) & 0xFFFF) >> 1;
                out[size_t(y)] = v > 255 ? 255 : v;
            }
        }
        return out;
    }
    if (plain) {
        // A over rows -R - 1..R - 1, then one entering and one leaving row per output row.
        float a = 0.0f;
        if (clamp) {
            a = in.f(0) * float(r + 2);
            if (format == PixelFormat::Rgba8) a = float(in.at(0)) * float(r + 2);
            for (int32_t j = 1; j <= r - 1; ++j) a = a + (format == PixelFormat::Rgba8 ? float(in.at(j)) : in.f(j));
        } else {
            a = format == PixelFormat::Rgba8 ? float(in.at(-r - 1)) : in.f(-r - 1);
            for (int32_t j = -r; j <= r - 1; ++j) a = a + (format == PixelFormat::Rgba8 ? float(in.at(j)) : in.f(j));
        }
        for (int32_t y = 0; y < h; ++y) {
            if (format == PixelFormat::Rgba8) {
                a = a + float(int32_t(in.at(y + r)) - int32_t(in.at(y - r - 1)));
                const int32_t v = truncF(a * p.windowWeight.f32 + 0.5f);
                out[size_t(y)] = saturate(v, 0, 255);
            } else {
                a = a + (in.f(y + r) - in.f(y - r - 1));
                out[size_t(y)] = std::bit_cast<uint32_t>(a * p.windowWeight.f32);
            }
        }
        return out;
    }
    // Float box: the inner sum of 2R - 1 rows in its stated order.
    float a = 0.0f;
    int32_t first = -r;
    if (clamp) {
        a = in.f(0) * float(r);
        first = 0;
    }
    for (int32_t j = first; j <= r - 2; ++j) a = a + in.f(j);
    for (int32_t y = 0; y < h; ++y) {
        a = (a - in.f(y - r)) + in.f(y + r - 1);
        const float v = ((in.f(y + r) + in.f(y - r)) + a) * p.windowWeight.f32 +
                        (in.f(y - r - 1) + in.f(y + r + 1)) * p.edgeWeight.f32;
        out[size_t(y)] = std::bit_cast<uint32_t>(v);
    }
    return out;
}

RowImage reference(PixelFormat format, bool box, const BlurParams& p, const RowImage& input, uint32_t edgeMode) {
    RowImage out(input.shape());
    for (uint32_t x = 0; x < input.width(); ++x) {
        for (uint32_t c = 0; c < input.channels(); ++c) {
            const std::vector<uint32_t> column = referenceColumn(format, box, p, Column{&input, x, c, edgeMode});
            for (uint32_t y = 0; y < input.height(); ++y) {
                out.setSampleBits((uint64_t(y) * input.width() + x) * input.channels() + c, column[y]);
            }
        }
    }
    return out;
}

// Bit for bit, except that any NaN matches any NaN: the passes add pairs of rows in either operand
// order, which picks which of two NaN payloads survives.
::testing::AssertionResult sameUpToNaNPayload(const RowImage& got, const RowImage& want) {
    if (got.shape() != want.shape()) return ::testing::AssertionFailure() << "shapes differ";
    const bool floats = isFloat(want.format());
    uint64_t differing = 0, first = 0;
    for (uint64_t i = 0; i < want.sampleCount(); ++i) {
        const uint32_t g = got.sampleBits(i), w = want.sampleBits(i);
        if (g == w) continue;
        if (floats && std::isnan(std::bit_cast<float>(g)) && std::isnan(std::bit_cast<float>(w))) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " samples differ, first " << test::describeSample(got, first)
                                         << ", want " << test::describeSample(want, first);
}

test::KernelRequest passRequest(const Pass& pass, uint32_t r, const RowImage& input, uint32_t edgeMode) {
    const bool box = r >= 256;
    return {.opCode = variantForFormat(box ? kOpBlurVerticalBox : kOpBlurVertical3Tap, uint32_t(pass.format)),
            .kernel = box ? pass.box : pass.threeTap,
            .output = input.shape(),
            .inputs = {input},
            .params = test::paramBytes(paramsFor(pass.format, r)),
            .edgeMode = edgeMode};
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(VerticalBlur, EveryPassExtentAndEdgeModeOnAllPaths) {
    struct Case {
        uint32_t log2Width, log2Height;
        uint32_t r;
    };
    constexpr Case kCases[] = {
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
    };
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Pass& pass : kPasses) {
        for (const Case& c : kCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapY), uint32_t(NoWrapX)}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width) << " x "
                             << (1u << c.log2Height) << ", r " << c.r << ", edge " << edgeMode);
                // Wide float windows take plain samples: one infinity or huge value in the running
                // sum would turn the rest of the column into NaN and hide every other fault.
                test::RandomOptions options{.l16OutOfRange = pass.format == PixelFormat::L16 && c.r >= 256};
                if (isFloat(pass.format) && c.r >= 256 * 4) options.edgeEvery = 0;
                const RowImage input = test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++, options);
                const test::KernelRequest request = passRequest(pass, c.r, input, edgeMode);
                const RowImage got = bench.run(request);
                EXPECT_TRUE(sameUpToNaNPayload(
                    got, reference(pass.format, c.r >= 256, paramsFor(pass.format, c.r), input, edgeMode)));
            }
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
        }
    }
}

}  // namespace
}  // namespace velnorath
