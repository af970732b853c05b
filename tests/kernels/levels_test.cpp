// Levels kernels and tables: every kernel over a table of parameter sets and sizes through the
// bench's three paths against a scalar reference written from the levels formulas (the signed
// polynomial power, the 65-point L16 curve with its 32767-sum weights, the byte tables, the
// saturations), the two table builders against their formulas and literal points, and the literal
// cases that pin the constants (the f32 1/32767, the 2^-15 / 32768 scales, the byte spans).
#include "kernels/color/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/color/levels_params.h"
#include "kernels/color/levels_tables.h"
#include "kernels/levels_reference.h"
#include "runtime/cpu_features.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using namespace test::levels;

// ---- Kernels -----------------------------------------------------------------------------------------

enum class Form {
    // The form picks the scalar formula in reference(). The L32f forms evaluate channel 0 with no
    // output clamp whatever clampOutput says, while the Rgba32f forms follow it.
    GammaL16,
    GammaL32f,
    GammaRgba8,
    GammaRgba32f,
    LinearL16,
    LinearL32f,
    LinearRgba8,
    LinearRgba32f,
    Unclamped
};

// One kernel under test, with the formula it is checked against. A single format serves input,
// output and, where table is set, the table image; integer and clamping decide which parameter
// cases the main test uses and how it alters them.
struct Kernel {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    Form form;
    PixelFormat format;
    bool table;     // input 1 is a table image
    bool integer;   // the planner clamps the range values for it
    bool clamping;  // issued only with clampInput != 0
};
// Rows are addressed by position elsewhere: kLargeCases uses 1, 3 and 8, literalCases uses 0, 4
// and 8, and some tests index 6 or 8 directly. Add new rows at the end, or adjust those indices.
constexpr Kernel kKernels[] = {
    {"levelsGammaL16", 0x0a00, levelsGammaL16, Form::GammaL16, PixelFormat::L16, true, true, true},
    {"levelsGammaL32f", 0x0a01, levelsGammaL32f, Form::GammaL32f, PixelFormat::L32f, false, false, false},
    {"levelsGammaRgba8", 0x0a02, levelsGammaRgba8, Form::GammaRgba8, PixelFormat::Rgba8, true, true, false},
    {"levelsGammaRgba32f", 0x0a03, levelsGammaRgba32f, Form::GammaRgba32f, PixelFormat::Rgba32f, false, false, false},
    {"levelsLinearL16", 0x0a04, levelsLinearL16, Form::LinearL16, PixelFormat::L16, false, true, true},
    {"levelsLinearL32f", 0x0a05, levelsLinearL32f, Form::LinearL32f, PixelFormat::L32f, false, false, false},
    {"levelsLinearRgba8", 0x0a06, levelsLinearRgba8, Form::LinearRgba8, PixelFormat::Rgba8, false, true, true},
    {"levelsLinearRgba32f", 0x0a07, levelsLinearRgba32f, Form::LinearRgba32f, PixelFormat::Rgba32f, false, false,
     false},
    {"levelsUnclampedL16", 0x0a08, levelsUnclampedL16, Form::Unclamped, PixelFormat::L16, false, true, false},
};

LevelsParams makeParams(std::array<float, 4> inLow, std::array<float, 4> inHigh, std::array<float, 4> midtone,
                        std::array<float, 4> outLow, std::array<float, 4> outHigh, uint32_t clampInput,
                        uint32_t clampOutput) {
    // Value-initialised, so that a field not assigned below still has a definite value when
    // paramsImage copies the struct bytewise.
    LevelsParams q{};
    for (int c = 0; c < 4; ++c) {
        q.inLow[c] = inLow[c];
        q.inHigh[c] = inHigh[c];
        q.midtone[c] = midtone[c];
        q.outLow[c] = outLow[c];
        q.outHigh[c] = outHigh[c];
    }
    q.clampInput = clampInput;
    q.clampOutput = clampOutput;
    return q;
}

struct ParamCase {
    // Also the key that kLargeCases looks up, so a rename here must be repeated there.
    const char* name;
    LevelsParams params;
    bool inUnitRange;  // every range value in [0, 1], as the planner leaves it for integer outputs
};

// Single-channel formats read only the first value of each list, so what a case is meant to show
// for them has to sit in channel 0; the other channels add variety for the Rgba formats. In the
// stretch case channel 0 has gamma 1 / (1 + 0.2 * 16) = 1/4.2, about 0.238.
std::vector<ParamCase> paramCases() {
    return {
        {"identity", makeParams({0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1, 0),
         true},
        {"stretch with gammas",
         makeParams({.2f, .1f, 0, .3f}, {.8f, .9f, .6f, 1}, {.3f, .7f, .5f, 0}, {.1f, 0, .2f, 0}, {.9f, 1, .6f, .5f}, 1,
                    0),
         true},
        {"reversed input, inverted output",
         makeParams({.9f, .7f, 1, .6f}, {.1f, .2f, 0, .4f}, {.6f, .45f, 1, .5f}, {.8f, 1, .9f, .7f}, {.2f, 0, .1f, .3f},
                    1, 0),
         true},
        {"zero input ranges",
         makeParams({.5f, .25f, 0, 1}, {.5f, .25f, 0, 1}, {.75f, .5f, .2f, .5f}, {.2f, 0, .1f, 0}, {.8f, 1, .9f, 1}, 1,
                    0),
         true},
        {"unclamped input",
         makeParams({.3f, .2f, .6f, .1f}, {.7f, .5f, .4f, .9f}, {.65f, .2f, .5f, .9f}, {0, .1f, 0, .2f},
                    {1, .9f, 1, .8f}, 0, 0),
         true},
        {"unclamped input, gamma 1",
         makeParams({.25f, .25f, .25f, .25f}, {.75f, .75f, .75f, .75f}, {.5f, .5f, .5f, .5f}, {.1f, .1f, .1f, .1f},
                    {.9f, .9f, .9f, .9f}, 0, 0),
         true},
        {"clamped output",
         makeParams({.1f, .2f, .3f, 0}, {.6f, .7f, .8f, 1}, {.4f, .6f, .5f, .55f}, {0, .2f, .4f, 0}, {1, .8f, .6f, 1},
                    1, 1),
         true},
        {"raw ranges, unclamped",
         makeParams({-.5f, .25f, 2, 0}, {1.5f, -1, 3, 0}, {.2f, .8f, .5f, .6f}, {-1, 2, .5f, 0}, {2, -3, .25f, 1}, 0,
                    1),
         false},
        {"raw ranges, NaN ends",
         makeParams({kNaN, 0, .5f, -2}, {1, kNaN, .5f, 2}, {.3f, .7f, .5f, .5f}, {0, 1, kNaN, 0}, {1, 0, 1, 4}, 1, 0),
         false},
    };
}

// The struct travels as raw bytes in an 8 x 8 Rgba8 image, which holds 8 * 8 * 4 = 256 bytes;
// LevelsParams must stay within that size for the memcpy.
RowImage paramsImage(const LevelsParams& q) {
    RowImage image(ImageShape{PixelFormat::Rgba8, 3, 3});
    std::memcpy(image.bytes().data(), &q, sizeof(q));
    return image;
}

// Float samples spread over [-1, 2) so that inputs fall below, inside and above the ranges; the
// edge values (NaN, infinities, denormals, -0) are kept.
RowImage inputFor(PixelFormat format, uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    test::RandomOptions options;
    options.l16OutOfRange = true;
    RowImage image = test::randomImage({format, log2Width, log2Height}, seed, options);
    if (format == PixelFormat::L32f || format == PixelFormat::Rgba32f) {
        auto samples = image.samples<float>();
        // The step of 2 rewrites only the even samples, which in Rgba32f are channels 0 and 2; the
        // odd ones keep what the generator gave.
        for (size_t i = 0; i < samples.size(); i += 2) {
            // Maps 0 to -1, 0.5 to 0.5 and 1 to 2. NaN, infinities and magnitudes above 1 fail the
            // test and pass through.
            if (std::isfinite(samples[i]) && std::fabs(samples[i]) <= 1.0f) samples[i] = samples[i] * 3.0f - 1.0f;
        }
    }
    return image;
}

// Evaluates the kernel's formula sample by sample and carries the results as raw bits, so that
// floats are stored without any conversion.
RowImage reference(const Kernel& k, const LevelsParams& q, const RowImage& in) {
    RowImage out(in.shape());
    const uint64_t n = in.sampleCount();
    const uint32_t channels = in.channels();
    // Depends on the parameters alone, so it is computed once per image; only the GammaL16 form
    // reads it.
    const std::vector<int32_t> points = curvePoints(q);
    for (uint64_t i = 0; i < n; ++i) {
        // Samples are interleaved, so the index modulo the channel count is the channel, which
        // selects the range values for the Rgba forms.
        const int c = int(i % channels);
        const uint32_t bits = in.sampleBits(i);
        const float x = fromBits(bits);
        uint32_t y = 0;
        switch (k.form) {
            case Form::GammaL16:
                y = gammaL16(q, points, uint16_t(bits));
                break;
            case Form::GammaL32f:
                y = bitsOf(gammaFloat(q, 0, x, false));
                break;
            case Form::GammaRgba8:
                y = tableByte(q, c, bits);
                break;
            case Form::GammaRgba32f:
                y = bitsOf(gammaFloat(q, c, x, q.clampOutput != 0));
                break;
            case Form::LinearL16:
                y = linearL16(q, uint16_t(bits));
                break;
            case Form::LinearL32f:
                y = bitsOf(linearFloat(q, 0, x, false));
                break;
            case Form::LinearRgba8:
                y = linearRgba8(q, c, uint8_t(bits));
                break;
            case Form::LinearRgba32f:
                y = bitsOf(linearFloat(q, c, x, q.clampOutput != 0));
                break;
            case Form::Unclamped:
                y = unclampedL16(q, uint16_t(bits));
                break;
        }
        out.setSampleBits(i, y);
    }
    return out;
}

// Input slots are fixed: 0 the image, 1 the table, 2 the parameters. Later tests overwrite slot 1
// or 2 of the returned request, so the order matters to them as well as to the kernels.
test::KernelRequest requestFor(const Kernel& k, const LevelsParams& q, const RowImage& in) {
    // An empty image keeps slot 1 occupied for kernels without a table, so that the parameters
    // stay in slot 2.
    RowImage table;
    // 256 x 4 pixels in the kernel's own format; only the shape is given, no entry is filled in
    // here.
    if (k.table) table = RowImage(ImageShape{k.format, 8, 2});
    return {.opCode = k.opCode, .kernel = k.kernel, .output = in.shape(), .inputs = {in, table, paramsImage(q)}};
}

struct Size {
    uint32_t log2Width, log2Height;
};
constexpr Size kSizes[] = {{4, 4}, {6, 5}, {5, 7}};

TEST(LevelsKernels, MatchTheFormulasOnEveryPath) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Kernel& k : kKernels) {
        for (const ParamCase& pc : paramCases()) {
            if (k.integer && !pc.inUnitRange) continue;
            LevelsParams q = pc.params;
            // Both overrides are made on the copy before the request and the reference are built
            // from it, so the two sides agree on the parameters.
            if (k.clamping) q.clampInput = 1;
            if (k.form == Form::Unclamped) q.clampInput = 0;
            for (const Size& s : kSizes) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << pc.name << ", " << (1u << s.log2Width) << " x "
                                                << (1u << s.log2Height));
                const RowImage in = inputFor(k.format, s.log2Width, s.log2Height, seed++);
                bench.expectSameOnAllPaths(requestFor(k, q, in), reference(k, q, in));
            }
        }
    }
}

// Float gamma outputs and table-read unclamped L16 outputs of 32 MiB and more are stored bypassing
// the caches: the same bits as the formulas on every path, with and without each clamp. One test
// per case, so that the large cases run side by side.
struct LargeCase {
    const char* name;
    uint32_t kernel;     // index into kKernels
    const char* params;  // name in paramCases()
    uint32_t log2Width, log2Height;
    bool resultTable;  // input 1 is the unclamped L16 result table
    uint32_t seed;
};
// Each output is exactly 32 MiB: 4096 x 2048 x 4 bytes for L32f, 2048 x 1024 x 16 for Rgba32f and
// 4096 x 4096 x 2 for L16. Halving a side would drop the case below the size being tested.
constexpr LargeCase kLargeCases[] = {
    {"GammaL32fStretch", 1, "stretch with gammas", 12, 11, false, 500},
    {"GammaL32fUnclampedInput", 1, "unclamped input", 12, 11, false, 501},
    {"GammaRgba32fClampedOutput", 3, "clamped output", 11, 10, false, 502},
    {"GammaRgba32fRawRanges", 3, "raw ranges, unclamped", 11, 10, false, 503},
    {"UnclampedL16Table", 8, "unclamped input", 12, 12, true, 504},
};

class LevelsLarge : public testing::TestWithParam<LargeCase> {};

TEST_P(LevelsLarge, StreamedOutputsOnAllPaths) {
    const LargeCase& c = GetParam();
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Kept in a local because pc is an iterator into it; a second paramCases() call would return a
    // different vector.
    const std::vector<ParamCase> params = paramCases();
    const Kernel& k = kKernels[c.kernel];
    const auto pc = std::find_if(params.begin(), params.end(),
                                 [&](const ParamCase& p) { return std::strcmp(p.name, c.params) == 0; });
    ASSERT_NE(pc, params.end()) << c.params;
    SCOPED_TRACE(testing::Message() << k.name << ", " << pc->name);
    const RowImage in = inputFor(k.format, c.log2Width, c.log2Height, c.seed);
    test::KernelRequest request = requestFor(k, pc->params, in);
    // requestFor leaves slot 1 empty for the unclamped kernel, as its table flag is false, so the
    // result table is put in here.
    if (c.resultTable) {
        request.inputs[1] =
            RowImage(ImageShape{PixelFormat::L16, kUnclampedL16TableLog2Size, kUnclampedL16TableLog2Size});
    }
    bench.expectSameOnAllPaths(request, reference(k, pc->params, in));
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, LevelsLarge, testing::ValuesIn(kLargeCases),
                         [](const testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

// The unclamped kernel with clampInput set still honours it (lower 0, upper 1).
TEST(LevelsKernels, UnclampedL16HonoursAClampFlag) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Kernel& k = kKernels[8];
    // Input 0.3..0.6, gamma 4.2, output 0.1..0.9. A sample at 0.9 has t = 2, which the clamp
    // brings to 1 for an output of 0.9, stored as 29491; unclamped, 2^4.2 would reach 32767. A
    // sample below 0.3 gives 0.1 instead of the 0 that a NaN power leads to.
    const LevelsParams q =
        makeParams({.3f, 0, 0, 0}, {.6f, 1, 1, 1}, {.7f, .5f, .5f, .5f}, {.1f, 0, 0, 0}, {.9f, 1, 1, 1}, 1, 0);
    const RowImage in = inputFor(k.format, 5, 5, 77);
    bench.expectSameOnAllPaths(requestFor(k, q, in), reference(k, q, in));
}

// With the table of every input value's result that the planner gives large outputs, the same bits
// as each pixel computed on its own, inputs above 32767 included.
TEST(LevelsKernels, UnclampedL16TableGivesTheSameBitsAsEachPixel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Kernel& k = kKernels[8];
    uint32_t seed = 300;
    for (const ParamCase& pc : paramCases()) {
        if (!pc.inUnitRange) continue;
        SCOPED_TRACE(pc.name);
        LevelsParams q = pc.params;
        q.clampInput = 0;
        const RowImage in = test::randomImage({PixelFormat::L16, 6, 5}, seed++, {.l16OutOfRange = true});
        // The baseline is the kernel's own output with slot 1 empty, so this compares its two ways
        // of computing rather than kernel and formula.
        const RowImage perPixel = bench.runSync(requestFor(k, q, in));
        test::KernelRequest withTable = requestFor(k, q, in);
        withTable.inputs[1] =
            RowImage(ImageShape{PixelFormat::L16, kUnclampedL16TableLog2Size, kUnclampedL16TableLog2Size});
        bench.expectSameOnAllPaths(withTable, perPixel);
    }
}

// Every one of the 65536 table entries, each filled by the tile that first meets its value on
// whichever worker runs it: an image holding each u16 once, in shuffled order (so that groups of
// eight neighbouring values are met in different tiles), against the per-pixel path and the
// formulas, with the input clamp off and on.
TEST(LevelsKernels, UnclampedL16TableFillsEveryEntryAsEachPixel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Kernel& k = kKernels[8];
    // 256 x 256 gives exactly 65536 samples, one for each 16-bit value.
    RowImage in(ImageShape{PixelFormat::L16, 8, 8});
    auto samples = in.samples<uint16_t>();
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i);
    std::mt19937 random(16);
    std::shuffle(samples.begin(), samples.end(), random);
    // There is no inUnitRange filter here: raw and NaN ranges go through the table too.
    for (const ParamCase& pc : paramCases()) {
        for (const uint32_t clampInput : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << pc.name << ", clampInput " << clampInput);
            LevelsParams q = pc.params;
            q.clampInput = clampInput;
            const RowImage perPixel = bench.runSync(requestFor(k, q, in));
            // Ties the per-pixel image to the formulas first, so that a mismatch below points at
            // the table path.
            ASSERT_TRUE(test::sameSamples(perPixel, reference(k, q, in)));
            test::KernelRequest withTable = requestFor(k, q, in);
            withTable.inputs[1] =
                RowImage(ImageShape{PixelFormat::L16, kUnclampedL16TableLog2Size, kUnclampedL16TableLog2Size});
            bench.expectSameOnAllPaths(withTable, perPixel);
        }
    }
}

// ---- Literal cases -----------------------------------------------------------------------------------

// A 16 x 16 L16 ramp of the given values (cycled).
RowImage l16Values(const std::vector<uint16_t>& values) {
    // The 16 x 16 image holds the list from x = 0 of row 0 onward. LiteralPoints reads back row 0
    // only, so a case may list at most 16 values.
    RowImage image(ImageShape{PixelFormat::L16, 4, 4});
    auto samples = image.samples<uint16_t>();
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = values[i % values.size()];
    return image;
}

struct LiteralCase {
    const char* name;
    uint32_t kernelIndex;
    LevelsParams params;
    std::vector<std::pair<uint16_t, uint16_t>> io;  // input, wanted output
};

std::vector<LiteralCase> literalCases() {
    const LevelsParams identity =
        makeParams({0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1, 0);
    LevelsParams unclampedIdentity = identity;
    unclampedIdentity.clampInput = 0;
    LevelsParams zeroRange = unclampedIdentity;
    // guardedInv gives 10000 here, so each input step above 16384 adds 10000 to the output: 16387
    // gives 30000, and 16388 would give 40000 but is held at 32767.
    for (int c = 0; c < 4; ++c) zeroRange.inLow[c] = zeroRange.inHigh[c] = 0.5f;
    // gamma 5: T(32) = trunc(0.5^5 * 32767) = 1023; a t on a point reads (T(k) * 32767) >> 15.
    LevelsParams gamma5 = identity;
    gamma5.midtone[0] = 0.75f;
    // Reversed input range: the curve read backwards, t = 32767 - x.
    LevelsParams reversed = gamma5;
    // 16383 XOR 0x7FFF is 16384, so the reversed case reaches the same table point as the direct
    // one and expects the same value.
    reversed.inLow[0] = 1.0f;
    reversed.inHigh[0] = 0.0f;
    // In the gamma 5 case, 16384 gives tt = 16384, segment 32 and weight 0, so the result is (1023
    // * 32767) >> 15 = 1022.
    return {
        {"linear L16 identity truncates just below 1/32767",
         4,
         identity,
         {{0, 0}, {1, 1}, {512, 512}, {513, 512}, {32767, 32767}}},
        {"unclamped L16 identity",
         8,
         unclampedIdentity,
         {{0, 0}, {1, 1}, {513, 513}, {16384, 16384}, {32766, 32766}, {32767, 32767}}},
        {"unclamped L16 zero range",
         8,
         zeroRange,
         {{16384, 0}, {16385, 10000}, {16386, 20000}, {16387, 30000}, {16388, 32767}, {32767, 32767}}},
        {"gamma L16 on table points", 0, gamma5, {{0, 0}, {16384, (1023 * 32767) >> 15}}},
        // gamma 1: T(1) = 511 reads 510; white reads (T(63) * 63 + T(64) * 32704) >> 15 = 32765.
        {"gamma L16 straight curve", 0, identity, {{512, 510}, {32767, (32255 * 63 + 32767 * 32704) >> 15}}},
        {"gamma L16 reversed", 0, reversed, {{32767, 0}, {16383, (1023 * 32767) >> 15}}},
    };
}

TEST(LevelsKernels, LiteralPoints) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const LiteralCase& lc : literalCases()) {
        SCOPED_TRACE(lc.name);
        const Kernel& k = kKernels[lc.kernelIndex];
        std::vector<uint16_t> ins, wants;
        for (const auto& [x, y] : lc.io) ins.push_back(x), wants.push_back(y);
        const RowImage in = l16Values(ins);
        const RowImage got = bench.run(requestFor(k, lc.params, in));
        for (size_t i = 0; i < ins.size(); ++i) {
            EXPECT_EQ(got.u16(uint32_t(i), 0), wants[i]) << "input " << ins[i];
        }
    }
}

// inLow = inHigh = 0.5, outLow 0, outHigh 1: loByte 128, spanByte 1, slope 256.
TEST(LevelsKernels, LinearRgba8ZeroRangeSplitsAt128) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const LevelsParams q =
        makeParams({.5f, .5f, .5f, .5f}, {.5f, .5f, .5f, .5f}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1, 0);
    RowImage in(ImageShape{PixelFormat::Rgba8, 4, 4});
    auto bytes = in.samples<uint8_t>();
    // The cast wraps, so the 1024 bytes hold every value four times and the first 256 cover each
    // value once. A value meets only one channel, which suffices because all four have equal
    // parameters.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    const RowImage got = bench.run(requestFor(kKernels[6], q, in));
    const auto out = got.samples<uint8_t>();
    // Byte 128 gives d = 0 and trunc(0.5) = 0; byte 129 gives d = 1 and 256.5, truncated to 256
    // and saturated to 255.
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(out[i], i <= 128 ? 0 : 255) << "byte " << i;
}

// Without params memory or input pixels a tile is written as zeros.
TEST(LevelsKernels, MissingParamsGiveZeroTiles) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Kernel& k : kKernels) {
        SCOPED_TRACE(k.name);
        const RowImage in = inputFor(k.format, 4, 5, 5);
        test::KernelRequest request = requestFor(k, LevelsParams{}, in);
        // An empty image takes the place of the parameters, while the input pixels are still
        // supplied.
        request.inputs[2] = RowImage();
        const RowImage got = bench.runSync(request);
        EXPECT_TRUE(test::sameSamples(got, RowImage(in.shape())));
    }
}

// ---- Tables ------------------------------------------------------------------------------------------

TEST(LevelsTables, MidtoneToGamma) {
    // These midtones are exact in binary, so the formula reaches 9, 1 and 5 without rounding and
    // the comparisons can be exact.
    EXPECT_EQ(midtoneToGamma(0.0f), 1.0f / 9.0f);
    EXPECT_EQ(midtoneToGamma(0.5f), 1.0f);
    EXPECT_EQ(midtoneToGamma(1.0f), 9.0f);
    EXPECT_EQ(midtoneToGamma(0.75f), 5.0f);
    EXPECT_EQ(midtoneToGamma(0.25f), 1.0f / 5.0f);
}

TEST(LevelsTables, L16CurveAndEntries) {
    const ScopedMxcsrPolicy policy;
    for (const ParamCase& pc : paramCases()) {
        if (!pc.inUnitRange) continue;
        SCOPED_TRACE(pc.name);
        uint32_t entries[kLevelsTableL16Entries];
        buildLevelsTableL16(pc.params, entries);
        const std::vector<int32_t> t = curvePoints(pc.params);
        for (uint32_t k = 0; k < 64; ++k) {
            // The low half holds T(k) and the high half T(k + 1), so one entry carries both ends
            // of a segment. Masking keeps the sign bits of a negative point from spilling into the
            // other half.
            EXPECT_EQ(entries[k], uint32_t(t[k] & 0xFFFF) | uint32_t(t[k + 1] & 0xFFFF) << 16) << "entry " << k;
        }
    }
    // outLow 0, outHigh 1, midtone 0.75 (gamma 5): T(0) 0, T(32) 1023, T(64) 32767.
    LevelsParams q = makeParams({0, 0, 0, 0}, {1, 1, 1, 1}, {.75f, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1, 0);
    uint32_t entries[kLevelsTableL16Entries];
    buildLevelsTableL16(q, entries);
    EXPECT_EQ(entries[0] & 0xFFFF, 0u);
    // T(32) appears twice, as the start of entry 32 and the end of entry 31.
    EXPECT_EQ(entries[32] & 0xFFFF, 1023u);
    EXPECT_EQ(entries[31] >> 16, 1023u);
    // T(64) is stored only here, as the end of the last segment.
    EXPECT_EQ(entries[63] >> 16, 32767u);
}

TEST(LevelsTables, Rgba8Rows) {
    const ScopedMxcsrPolicy policy;
    // Raw ranges are included, unlike in the L16 test, so NaN and outputs above 1 also go through
    // the low-byte truncation.
    for (const ParamCase& pc : paramCases()) {
        SCOPED_TRACE(pc.name);
        uint8_t rows[kLevelsTableRgba8Bytes];
        buildLevelsTableRgba8(pc.params, rows);
        for (int c = 0; c < 4; ++c) {
            for (uint32_t v = 0; v < 256; ++v) {
                // Rows are stored one channel after another, 256 bytes each, not interleaved like
                // the pixels.
                ASSERT_EQ(rows[256 * c + v], tableByte(pc.params, c, v)) << "channel " << c << " byte " << v;
            }
        }
    }
    // Identity settings with clampInput 0 map every byte to itself.
    LevelsParams identity =
        makeParams({0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0, 0);
    uint8_t rows[kLevelsTableRgba8Bytes];
    buildLevelsTableRgba8(identity, rows);
    // The byte scale 0.003921569 is slightly above 1/255, which helps v survive the truncation
    // instead of falling to v - 1.
    for (uint32_t i = 0; i < kLevelsTableRgba8Bytes; ++i) ASSERT_EQ(rows[i], i & 255) << i;
    // inLow = inHigh = 0.5 clamped: trunc(0.2 * 255) = 51 up to byte 127, trunc(0.8 * 255) = 204 after.
    LevelsParams step = makeParams({.5f, .5f, .5f, .5f}, {.5f, .5f, .5f, .5f}, {.5f, .5f, .5f, .5f},
                                   {.2f, .2f, .2f, .2f}, {.8f, .8f, .8f, .8f}, 1, 0);
    buildLevelsTableRgba8(step, rows);
    // Byte 127 lies at 0.498, giving a negative t that clamps to 0; byte 128 lies at 0.502 and its
    // t of about 19.6 clamps to 1. The linear kernel instead splits after 128, because it rounds
    // the low end to byte 128.
    for (uint32_t i = 0; i < kLevelsTableRgba8Bytes; ++i) ASSERT_EQ(rows[i], (i & 255) <= 127 ? 51 : 204) << i;
}

}  // namespace
}  // namespace velnorath
