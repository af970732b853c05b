// Lookup-table curve kernels: every kernel over a table of sizes through the bench's three paths
// against a scalar reference written from the interpolation formulas (with the processor's rules
// for truncation and for min/max of a NaN), the literal cases at the ends of the tables, and the
// tiles that must come out as zero pixels without input or table memory.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/simd.h"
#include "kernels/color/lookup_table.h"
#include "kernels/color/lookup_table_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// One row of the table that drives the tests: the op code and kernel go into the bench request,
// and the format decides the table's length, the parameters and which reference formula applies.
struct LookupKernel {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    PixelFormat format;
};
// The literal tests pick rows by position (0 is L16, 1 is L32f, 2 is Rgba8), so a reordering or
// insertion must be carried into them.
constexpr LookupKernel kKernels[] = {
    {"lookupTableL16", kOpLookupTable + 0, lookupTableL16, PixelFormat::L16},
    {"lookupTableL32f", kOpLookupTable + 1, lookupTableL32f, PixelFormat::L32f},
    {"lookupTableRgba8", kOpLookupTable + 2, lookupTableRgba8, PixelFormat::Rgba8},
    {"lookupTableRgba32f", kOpLookupTable + 3, lookupTableRgba32f, PixelFormat::Rgba32f},
};

// Scale and offset map sample v to the centre of its table entry: with n = 1024, v = 0 lands on
// 0.5 / 1024 and v = 1 on 1023.5 / 1024. In the reference only the wrapped float path reads them.
LookupTableParams paramsFor(PixelFormat format, bool wrap) {
    const float n = format == PixelFormat::Rgba8 ? 256.0f : 1024.0f;
    return {wrap ? 1u : 0u, 1.0f - 1.0f / n, 0.5f / n};
}

// The table image: n x 1 pixels of the format, read as a flat array.
ImageShape tableShape(PixelFormat format) { return {format, format == PixelFormat::Rgba8 ? 8u : 10u, 0}; }

// ---- Reference ---------------------------------------------------------------------------------------

// MAXPS / MINPS on one lane: the second operand when either is NaN.
float maxps(float a, float b) { return a > b ? a : b; }
// Operand order matters: a comparison with NaN is false, so b comes back, whereas std::min(a, b)
// would return a.
float minps(float a, float b) { return a < b ? a : b; }

// Fixed-point interpolation: the upper ten of 15 bits choose the entry and the low five are the
// weight in 32nds. Sample 3216 gives i = 100 and f = 16, an even mix of entries 100 and 101.
uint16_t referenceL16(const uint16_t* table, uint16_t sample) {
    const int32_t v = std::min<int32_t>(sample, 32767);  // above 15 bits reads as 32767
    const int32_t i = v >> 5, f = v & 31;
    // The last entry is its own neighbour; without this, samples from 32736 up would read past the
    // table.
    const int32_t j = i + 1 == 1024 ? 1023 : i + 1;
    // The 16 is half of 32, so the shift rounds to nearest instead of down.
    const int32_t out = (table[i] * (32 - f) + table[j] * f + 16) >> 5;
    return uint16_t(std::min(out, 32767));
}

// Channel k of a float sample v read from entries of `stride` floats.
float referenceFloat(const float* table, uint32_t stride, uint32_t k, float v, const LookupTableParams& p) {
    int32_t i = 0, j = 0;
    float w = 0.0f;
    if (p.wrap != 0) {
        const float x = p.scale * v + p.offset;
        // Truncation goes towards zero, so a negative x needs one less to get below it: -0.25
        // truncates to 0, fl is -1 and f is 0.75. An exact negative integer gives f = 1, which the
        // index masks below absorb.
        const float fl = float(truncateToInt32(x)) - (x < 0.0f ? 1.0f : 0.0f);
        const float f = x - fl;
        // Undoes the half-entry offset, so inside the first period t is about 1023 v.
        float t = f * 1024.0f - 0.5f;
        // An f below 0.5 / 1024 leaves t between -0.5 and 0; the addition moves it to between
        // 1022.5 and 1023, blending the last two entries.
        if (t < 0.0f) t = t + 1023.0f;
        const int32_t ti = truncateToInt32(t);
        w = t - float(ti);
        // A NaN or out-of-range t truncates to -2^31; the mask keeps the entry in the table.
        i = ti & 1023;
        // Past the last entry the neighbour is entry 0: ti = 1023 gives 1024 & 1023 = 0.
        j = (ti + 1) & 1023;
    } else {
        // A NaN passes through maxps as the second operand, then minps returns its own second
        // operand, 1023. Swapping the operands of either call would change the result for NaN.
        const float t = minps(maxps(0.0f, v * 1023.0f), 1023.0f);
        i = truncateToInt32(t);
        w = t - float(i);
        // At t = 1023 the weight is 0, and j stays on 1023 to keep the read inside the table.
        j = i == 1023 ? 1023 : i + 1;
    }
    const float ti = table[i * stride + k], tj = table[j * stride + k];
    // Keep this order of operations, since the kernels' results are compared with it; with w = 0
    // and finite entries it returns ti exactly.
    return (tj - ti) * w + ti;
}

// Works on the flat sample array, pixel by pixel with channels interleaved, so s % 4 is the
// channel in four-channel formats. L16 and Rgba8 ignore p, so their expected pixels are the same
// with and without wrap.
RowImage reference(PixelFormat format, const RowImage& input, const RowImage& table, const LookupTableParams& p) {
    RowImage want(input.shape());
    const uint64_t samples = input.sampleCount();
    if (format == PixelFormat::L16) {
        const auto in = input.samples<uint16_t>();
        auto out = want.samples<uint16_t>();
        for (uint64_t s = 0; s < samples; ++s) out[s] = referenceL16(table.samples<uint16_t>().data(), in[s]);
    } else if (format == PixelFormat::Rgba8) {
        const auto in = input.samples<uint8_t>();
        auto out = want.samples<uint8_t>();
        // No interpolation: the byte selects one of 256 entries and keeps its own channel, so a
        // green sample of 20 reads byte 20 * 4 + 1 = 81.
        for (uint64_t s = 0; s < samples; ++s) out[s] = table.samples<uint8_t>()[in[s] * 4u + s % 4];
    } else {
        // With a stride of 1, s % stride is 0, so L32f shares the four-channel formula.
        const uint32_t stride = format == PixelFormat::L32f ? 1 : 4;
        const auto in = input.samples<float>();
        auto out = want.samples<float>();
        for (uint64_t s = 0; s < samples; ++s) {
            out[s] = referenceFloat(table.samples<float>().data(), stride, uint32_t(s % stride), in[s], p);
        }
    }
    return want;
}

// ---- Random images on every path -----------------------------------------------------------------

TEST(LookupTableKernels, MatchTheReferenceOnEveryPath) {
    KernelBench bench;  // its floating-point policy also governs the reference below
    ASSERT_TRUE(bench.valid());
    // Base-two logarithms of width and height: {6, 5} is 64 x 32 pixels.
    const std::pair<uint32_t, uint32_t> sizes[] = {{4, 4}, {6, 5}, {5, 7}, {8, 6}};
    uint32_t seed = 1;
    for (const LookupKernel& k : kKernels) {
        for (const auto& [lw, lh] : sizes) {
            for (bool wrap : {false, true}) {
                SCOPED_TRACE(testing::Message() << k.name << " " << lw << "x" << lh << " wrap " << wrap);
                const ImageShape shape{k.format, lw, lh};
                const RowImage input = test::randomImage(shape, ++seed, {.l16OutOfRange = true});
                const RowImage table = test::randomTable(tableShape(k.format), ++seed);
                const LookupTableParams params = paramsFor(k.format, wrap);
                // Slot 0 holds the image and slot 2 the table; the empty image keeps slot 1
                // occupied so that the table lands in its place.
                bench.expectSameOnAllPaths({.opCode = k.opCode,
                                            .kernel = k.kernel,
                                            .output = shape,
                                            .inputs = {input, RowImage(), table},
                                            .params = test::paramBytes(params)},
                                           reference(k.format, input, table, params));
            }
        }
    }
}

// ---- Literal cases ---------------------------------------------------------------------------------

// One tile of samples through a kernel synchronously.
RowImage runTile(KernelBench& bench, const LookupKernel& k, const RowImage& input, const RowImage& table, bool wrap) {
    return bench.runSync({.opCode = k.opCode,
                          .kernel = k.kernel,
                          .output = input.shape(),
                          .inputs = {input, RowImage(), table},
                          .params = test::paramBytes(paramsFor(k.format, wrap))});
}

TEST(LookupTableKernels, L16EndsAndMidpoints) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage table(tableShape(PixelFormat::L16));
    auto t = table.samples<uint16_t>();
    // Neighbours mostly differ by 37, an odd step, so their sum is odd and the midpoints show the
    // rounding: entries 3700 and 3737 give 3719, where truncation would give 3718.
    for (uint32_t i = 0; i < 1024; ++i) t[i] = uint16_t((i * 37u) & 0x7FFF);
    RowImage input({PixelFormat::L16, 4, 4});
    auto in = input.samples<uint16_t>();
    const uint16_t cases[] = {0, 32767, 32 * 100 + 16, 32 * 1022 + 16};
    for (uint32_t s = 0; s < in.size(); ++s) in[s] = cases[s % 4];
    const RowImage got = runTile(bench, kKernels[0], input, table, false);
    const auto out = got.samples<uint16_t>();
    EXPECT_EQ(out[0], t[0]);
    EXPECT_EQ(out[1], t[1023]) << "v = 32767: i 1023, f 31, j 1023";
    EXPECT_EQ(out[2], (t[100] + t[101] + 1) / 2) << "the rounded mean of neighbours";
    EXPECT_EQ(out[3], (t[1022] + t[1023] + 1) / 2);
}

TEST(LookupTableKernels, FloatEndsClampedAndWrapped) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage table(tableShape(PixelFormat::L32f));
    auto t = table.samples<float>();
    for (uint32_t i = 0; i < 1024; ++i) t[i] = 0.25f + float(i) * 0.001f;
    RowImage input({PixelFormat::L32f, 4, 4});
    auto in = input.samples<float>();
    // The fifth value is one full wrap period, because scale * 1024 / 1023 is 1; it should come
    // back to entry 0.
    const float cases[] = {0.0f, 1.0f, -3.0f, 7.0f, 1024.0f / 1023.0f, std::nanf("")};
    for (uint32_t s = 0; s < in.size(); ++s) in[s] = cases[s % 6];

    const RowImage clamped = runTile(bench, kKernels[1], input, table, false);
    const auto c = clamped.samples<float>();
    // Exact equality holds here because the weight is 0 at both ends of the clamped range.
    EXPECT_EQ(c[0], t[0]);
    EXPECT_EQ(c[1], t[1023]);
    EXPECT_EQ(c[2], t[0]) << "below 0";
    EXPECT_EQ(c[3], t[1023]) << "above 1";
    EXPECT_EQ(c[5], t[1023]) << "NaN selects the last entry";

    const RowImage wrapped = runTile(bench, kKernels[1], input, table, true);
    const auto w = wrapped.samples<float>();
    EXPECT_FLOAT_EQ(w[0], t[0]);
    EXPECT_FLOAT_EQ(w[1], t[1023]);
    // The tolerance is one table step, 0.001, to absorb rounding in scale, offset and the
    // fraction.
    EXPECT_NEAR(w[4], t[0], 1e-3f) << "one period on";
}

TEST(LookupTableKernels, Rgba8ReadsEachChannelFromItsOwnEntry) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage table = test::randomTable(tableShape(PixelFormat::Rgba8), 7);
    RowImage input({PixelFormat::Rgba8, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // Each pixel is (10, 20, 30, 40), so a kernel that indexed every channel by red, or
            // mixed up channels, would read other entries.
            for (uint32_t c = 0; c < 4; ++c) input.u8(x, y, c) = uint8_t(10 * (c + 1));
        }
    }
    const RowImage got = runTile(bench, kKernels[2], input, table, false);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(got.u8(3, 5, c), table.u8(10 * (c + 1), 0, c)) << c;
}

// Without input pixels (NullImage in slot 0) or without a table every tile is written as zero.
TEST(LookupTableKernels, MissingInputOrTableGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const LookupKernel& k : kKernels) {
        SCOPED_TRACE(k.name);
        const ImageShape shape{k.format, 5, 4};
        const RowImage input = test::randomImage(shape, 3);
        const RowImage zeros(shape);
        const auto params = test::paramBytes(paramsFor(k.format, false));
        // First the table is present and the input is empty; the second request below has the
        // input but no table.
        bench.expectSameOnAllPaths({.opCode = k.opCode,
                                    .kernel = k.kernel,
                                    .output = shape,
                                    .inputs = {RowImage(), RowImage(), test::randomTable(tableShape(k.format), 2)},
                                    .params = params},
                                   zeros);
        bench.expectSameOnAllPaths(
            {.opCode = k.opCode, .kernel = k.kernel, .output = shape, .inputs = {input}, .params = params}, zeros);
    }
}

}  // namespace
}  // namespace velnorath
