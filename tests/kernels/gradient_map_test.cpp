// Gradient map kernels: every kernel on random images through the bench's three paths against a
// scalar reference written from the lookup formulas (with the processor's rules for truncation and
// for min/max of a NaN), literal cases at the ends of tables and point lists, and the tiles that
// must come out as zero pixels without input, table or points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image/simd.h"
#include "kernels/color/gradient_map.h"
#include "kernels/color/gradient_map_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// How a kernel turns a sample into a pixel. Table has 1024 entries, picked by the upper bits of an
// L16 sample or blended between two neighbours for a float one; FullTable has an entry for each
// value 0 to 32767; Points selects a record from a sorted list without blending; Replicate uses
// neither table nor points.
enum class Lookup { Table, FullTable, Points, Replicate };

// One kernel with what the reference and the request builder need to know about it: lookup and
// input choose the branch in reference, output sets the entry size and channel count.
struct GradientKernel {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    Lookup lookup;
    PixelFormat input;
    PixelFormat output;
};
// The literal tests below pick rows by position (0, 1, 5 and 8), so a new kernel belongs at the
// end, or those indices must move with it.
constexpr GradientKernel kKernels[] = {
    {"gradientMapL16", 0x0700, gradientMapL16, Lookup::Table, PixelFormat::L16, PixelFormat::L16},
    {"gradientMapL32f", 0x0701, gradientMapL32f, Lookup::Table, PixelFormat::L32f, PixelFormat::L32f},
    {"gradientMapL16ToRgba8", 0x0702, gradientMapL16ToRgba8, Lookup::Table, PixelFormat::L16, PixelFormat::Rgba8},
    {"gradientMapL32fToRgba32f", 0x0703, gradientMapL32fToRgba32f, Lookup::Table, PixelFormat::L32f,
     PixelFormat::Rgba32f},
    {"gradientMapFullL16", 0x0704, gradientMapFullL16, Lookup::FullTable, PixelFormat::L16, PixelFormat::L16},
    {"gradientMapPointsL32f", 0x0705, gradientMapPointsL32f, Lookup::Points, PixelFormat::L32f, PixelFormat::L32f},
    {"gradientMapFullL16ToRgba8", 0x0706, gradientMapFullL16ToRgba8, Lookup::FullTable, PixelFormat::L16,
     PixelFormat::Rgba8},
    {"gradientMapPointsL32fToRgba32f", 0x0707, gradientMapPointsL32fToRgba32f, Lookup::Points, PixelFormat::L32f,
     PixelFormat::Rgba32f},
    {"replicateGrayL16ToRgba8", 0x0708, replicateGrayL16ToRgba8, Lookup::Replicate, PixelFormat::L16,
     PixelFormat::Rgba8},
};

uint32_t channelsOf(PixelFormat format) {
    return format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f ? 4 : 1;
}

// The table as one row (flat in memory): 1024 or 32768 entries of the output format.
RowImage randomTable(PixelFormat format, bool full, uint32_t seed) {
    return test::randomTable({format, full ? 15u : 10u, 0}, seed);
}

// count records of 1 + channels floats in ascending x over [-0.1, 1.1], some x repeated.
std::vector<float> randomPoints(uint32_t count, uint32_t channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.1f, 1.1f);
    std::vector<float> xs(count);
    for (float& x : xs) x = value(random);
    // Done before the sort, which brings the two equal positions together. Lists of up to 3 points
    // get no forced repeat, so in the random test only the counts 5 and 23 have one.
    if (count > 3) xs[2] = xs[1];
    std::sort(xs.begin(), xs.end());
    std::vector<float> points;
    for (float x : xs) {
        points.push_back(x);
        for (uint32_t c = 0; c < channels; ++c) points.push_back(value(random));
    }
    return points;
}

GradientMapParams tableParams(bool wrap) { return {wrap ? 1u : 0u, {kGradientMapScale}, {kGradientMapOffset}}; }
// The parameters hold a bare pointer into the caller's vector, so that vector must stay alive and
// unresized until the kernel has run.
GradientMapParams pointParams(bool wrap, const std::vector<float>& points, uint32_t channels) {
    GradientMapParams p{};
    p.wrap = wrap ? 1u : 0u;
    // Each record is a position followed by its channels: 6 floats with one channel make 3 points.
    // An empty vector gives a count of 0, which the missing-points test relies on.
    p.pointCount = uint32_t(points.size() / (1 + channels));
    p.points = points.data();
    return p;
}

// ---- Reference -----------------------------------------------------------------------------------

// MAXPS / MINPS on one lane: the second operand when either is NaN.
float maxps(float a, float b) { return a > b ? a : b; }
float minps(float a, float b) { return a < b ? a : b; }

// Entries i, j and weight w of the 1024-entry float lookup.
void floatTaps(float v, bool wrap, int32_t* i, int32_t* j, float* w) {
    if (wrap) {
        const float x = kGradientMapScale * v + kGradientMapOffset;
        // Floor by truncation: x = -0.25 truncates to 0 and becomes -1, leaving f = 0.75. A
        // negative whole x is lowered too, so it leaves f = 1 and not 0, which puts t at 1023.5,
        // halfway between entries 1023 and 0.
        const float fl = float(truncateToInt32(x)) - (x < 0.0f ? 1.0f : 0.0f);
        const float f = x - fl;
        float t = f * 1024.0f - 0.5f;
        // Only an f below 1/2048 gets here. Adding 1023, not 1024, moves t into [1022.5, 1023), so
        // the pair read is 1022 and 1023 and not 1023 and 0.
        if (t < 0.0f) t = t + 1023.0f;
        // For t above 1023 the weight blends entry 1023 with entry 0, as the mask on ti + 1 turns
        // 1024 into 0. A NaN ends at entries 0 and 1 with a NaN weight.
        const int32_t ti = truncateToInt32(t);
        *w = t - float(ti);
        // NaN and out-of-range positions truncate to -2^31; masked into the table.
        *i = ti & 1023;
        *j = (ti + 1) & 1023;
    } else {
        // The operand order decides what a NaN does: maxps hands on its second operand, the NaN,
        // and minps then returns its second, 1023, so a NaN reads the last entry. For v = 0.5, t
        // is 511.5: entries 511 and 512 at weight 0.5. At t = 1023 both taps are the last entry,
        // so nothing past the table is read.
        const float t = minps(maxps(0.0f, v * 1023.0f), 1023.0f);
        *i = truncateToInt32(t);
        *w = t - float(*i);
        *j = *i == 1023 ? 1023 : *i + 1;
    }
}

// The point a position selects.
uint32_t pointIndex(float v, bool wrap, const std::vector<float>& points, uint32_t stride) {
    // Needs at least one record, in ascending order: reference reads the returned index without a
    // check.
    float p = v;
    if (wrap) {
        const float tv = float(truncateToInt32(v));
        // A true floor, with a strict comparison, so whole numbers of either sign give p = 0. v =
        // -0.25 truncates to 0, is lowered to -1 and gives p = 0.75.
        p = v - (v < tv ? tv - 1.0f : tv);
    }
    const uint32_t count = uint32_t(points.size() / stride);
    // Starting at 0 makes the first point answer for positions before it and for a NaN, which
    // fails every comparison. Among points at the same position the last one wins, since the walk
    // goes on while p >= the next position.
    uint32_t k = 0;
    while (k + 1 < count && p >= points[(k + 1) * stride]) ++k;
    return k;
}

// The lookup data of one test case. What a kernel does not use stays empty, and a default Case
// stands for a missing table or point list. It must outlive the requests built from it, because
// their parameters point into points.
struct Case {
    RowImage table;
    std::vector<float> points;
    bool wrap = false;
};

// Computes the expected image pixel by pixel. Inputs have one channel, so the sample index s is
// also the pixel index, and only the output side is scaled by channels or bytes.
RowImage reference(const GradientKernel& k, const RowImage& input, const Case& c) {
    const ImageShape& in = input.shape();
    RowImage want({k.output, in.log2Width, in.log2Height});
    const uint32_t channels = channelsOf(k.output);
    const uint64_t pixels = input.sampleCount();
    for (uint64_t s = 0; s < pixels; ++s) {
        if (k.input == PixelFormat::L16) {
            const uint32_t v = std::min<uint32_t>(input.samples<uint16_t>()[s], 32767);  // as the kernels read it
            if (k.lookup == Lookup::Replicate) {
                // Works from the raw sample: values from 32768 up shift to 256 or more and are
                // held at 255, the same result as clamping to 32767 first.
                const uint8_t g = uint8_t(std::min<uint32_t>(input.samples<uint16_t>()[s] >> 7, 255));
                const uint8_t rgba[4] = {g, g, g, 255};
                std::memcpy(&want.samples<uint8_t>()[s * 4], rgba, 4);
                continue;
            }
            // The shift by 5 maps the 32768 possible values onto 1024 entries, 32 values to each.
            const uint32_t entry = k.lookup == Lookup::FullTable ? v : v >> 5;
            const uint32_t bytes = k.output == PixelFormat::L16 ? 2 : 4;
            // Whole entries are copied untouched; the L16 lookups do not interpolate.
            std::memcpy(want.bytes().data() + s * bytes, c.table.bytes().data() + entry * bytes, bytes);
            continue;
        }
        const float v = input.samples<float>()[s];
        float* out = &want.samples<float>()[s * channels];
        if (k.lookup == Lookup::Points) {
            const uint32_t stride = 1 + channels;
            const uint32_t p = pointIndex(v, c.wrap, c.points, stride);
            // The + 1 skips the record's position, so only its channel values reach the output.
            std::memcpy(out, &c.points[p * stride + 1], 4 * channels);
            continue;
        }
        int32_t i = 0, j = 0;
        float w = 0.0f;
        floatTaps(v, c.wrap, &i, &j, &w);
        const float* t = c.table.samples<float>().data();
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const float ti = t[i * channels + ch], tj = t[j * channels + ch];
            // Written as a step from ti, so a weight of 0 returns the entry itself without
            // rounding; the clamped end cases compare exactly because of this.
            out[ch] = (tj - ti) * w + ti;
        }
    }
    return want;
}

// The output size is passed separately because the input may be an empty image, which has no
// useful shape. The table always goes in the third input slot, while points travel inside the
// parameters; Replicate sends no parameter bytes at all.
test::KernelRequest requestFor(const GradientKernel& k, const RowImage& input, const Case& c, uint32_t log2Width,
                               uint32_t log2Height) {
    const uint32_t channels = channelsOf(k.output);
    std::vector<uint8_t> params;
    if (k.lookup == Lookup::Points) {
        params = test::paramBytes(pointParams(c.wrap, c.points, channels));
    } else if (k.lookup != Lookup::Replicate) {
        params = test::paramBytes(tableParams(c.wrap));
    }
    return {.opCode = k.opCode,
            .kernel = k.kernel,
            .output = {k.output, log2Width, log2Height},
            .inputs = {input, RowImage(), c.table},
            .params = params};
}

// ---- Random images on every path -------------------------------------------------------------------

TEST(GradientMapKernels, MatchTheReferenceOnEveryPath) {
    KernelBench bench;  // its floating-point policy also governs the reference below
    ASSERT_TRUE(bench.valid());
    // These are log2 sizes: 16 x 16, 64 x 32 and 32 x 128.
    const std::pair<uint32_t, uint32_t> sizes[] = {{4, 4}, {6, 5}, {5, 7}};
    const uint32_t pointCounts[] = {1, 2, 5, 23};
    // The seed runs on through all cases, so a kernel, size or count added in the middle changes
    // the random data of every case after it.
    uint32_t seed = 1;
    for (const GradientKernel& k : kKernels) {
        for (const auto& [lw, lh] : sizes) {
            for (bool wrap : {false, true}) {
                for (uint32_t count : pointCounts) {
                    // The count matters to the point kernels alone; the others run once per size
                    // and wrap mode.
                    if (k.lookup != Lookup::Points && count != pointCounts[0]) continue;
                    SCOPED_TRACE(testing::Message()
                                 << k.name << " " << lw << "x" << lh << " wrap " << wrap << " points " << count);
                    const RowImage input =
                        test::randomImage({k.input, lw, lh}, ++seed, {.l16OutOfRange = k.input == PixelFormat::L16});
                    Case c;
                    c.wrap = wrap;
                    if (k.lookup == Lookup::Table || k.lookup == Lookup::FullTable) {
                        c.table = randomTable(k.output, k.lookup == Lookup::FullTable, ++seed);
                    } else if (k.lookup == Lookup::Points) {
                        c.points = randomPoints(count, channelsOf(k.output), ++seed);
                    }
                    bench.expectSameOnAllPaths(
                        requestFor(k, input, c, input.shape().log2Width, input.shape().log2Height),
                        reference(k, input, c));
                }
            }
        }
    }
}

// ---- Literal cases ---------------------------------------------------------------------------------

// One tile whose samples repeat `values`, through a kernel synchronously.
template <typename T>
RowImage runTile(KernelBench& bench, const GradientKernel& k, const std::vector<T>& values, const Case& c) {
    RowImage input({k.input, 4, 4});
    auto in = input.samples<T>();
    // Sample s of the first row holds values[s], so callers read results at the index of the value
    // they passed. T must be the sample type of k.input.
    for (uint32_t s = 0; s < in.size(); ++s) in[s] = values[s % values.size()];
    return bench.runSync(requestFor(k, input, c, input.shape().log2Width, input.shape().log2Height));
}

TEST(GradientMapKernels, FloatTableEndsClampedAndWrapped) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Case c;
    c.table = RowImage({PixelFormat::L32f, 10, 0});
    auto t = c.table.samples<float>();
    // A strictly rising ramp gives each entry its own value, so a tap one entry off shows up, and
    // t[0] and t[1023] bound whatever a lookup inside the table can return.
    for (uint32_t i = 0; i < 1024; ++i) t[i] = 0.25f + float(i) * 0.001f;
    const std::vector<float> values = {0.0f, 1.0f, -3.0f, 7.0f, 0.5f, 1024.0f / 1023.0f, std::nanf("")};

    const auto clamped = runTile(bench, kKernels[1], values, c);
    const auto cl = clamped.samples<float>();
    EXPECT_EQ(cl[0], t[0]);
    EXPECT_EQ(cl[1], t[1023]);
    EXPECT_EQ(cl[2], t[0]) << "below 0";
    EXPECT_EQ(cl[3], t[1023]) << "above 1";
    EXPECT_FLOAT_EQ(cl[4], (t[511] + t[512]) / 2) << "the mean of the middle entries";
    EXPECT_EQ(cl[6], t[1023]) << "NaN passes the max and meets the min";

    c.wrap = true;
    const auto wrapped = runTile(bench, kKernels[1], values, c);
    const auto w = wrapped.samples<float>();
    // Wrapped, v = 0 gives x = 1/2048 and t = 0, and v = 1 gives x = 2047/2048 and t = 1023, so
    // both ends land on an entry with no blending, up to rounding.
    EXPECT_FLOAT_EQ(w[0], t[0]);
    EXPECT_FLOAT_EQ(w[1], t[1023]);
    EXPECT_NEAR(w[5], t[0], 1e-6f) << "one period on";
    EXPECT_TRUE(std::isnan(w[6]) || (w[6] >= t[0] && w[6] <= t[1023])) << "NaN reads inside the table";

    // t in [-0.5, 0): between entries 1022 and 1023 with weight t + 1. v = -0.25/1023 gives
    // x = 2^-11 - 0.25/1024, t = -0.25.
    const std::vector<float> below = {-0.25f / 1023.0f};
    const RowImage b = runTile(bench, kKernels[1], below, c);
    EXPECT_NEAR(b.samples<float>()[0], t[1022] + (t[1023] - t[1022]) * 0.75f, 1e-5f);
}

TEST(GradientMapKernels, L16TableEntries) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Case c;
    c.table = randomTable(PixelFormat::L16, false, 5);
    const auto t = c.table.samples<uint16_t>();
    // Both sides of the first boundary between entries, then the last value: 31 >> 5 = 0, 32 >> 5
    // = 1 and 32767 >> 5 = 1023.
    const std::vector<uint16_t> values = {0, 31, 32, 32767};
    const RowImage got = runTile(bench, kKernels[0], values, c);
    const auto out = got.samples<uint16_t>();
    EXPECT_EQ(out[0], t[0]);
    EXPECT_EQ(out[1], t[0]) << "31 reads the same entry as 0";
    EXPECT_EQ(out[2], t[1]);
    EXPECT_EQ(out[3], t[1023]);
}

TEST(GradientMapKernels, PointSearchCases) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Case c;
    // Three records of position and value, with steps at 0.2, 0.5 and 0.75.
    c.points = {0.2f, 10.0f, 0.5f, 20.0f, 0.75f, 30.0f};
    struct Row {
        float v;
        bool wrap;
        float want;
    };
    // A position equal to a point's already selects that point. The wrapped rows reduce to 0.75, 0
    // and 0.6: the first reaches the last point, 0 lies before the first point and takes its
    // value, and 0.6 falls in the second step.
    const Row rows[] = {
        {0.1f, false, 10.0f},  {-5.0f, false, 10.0f},         {0.49f, false, 10.0f}, {0.5f, false, 20.0f},
        {0.75f, false, 30.0f}, {9.0f, false, 30.0f},          {-0.25f, true, 30.0f}, {1.0f, true, 10.0f},
        {1.6f, true, 20.0f},   {std::nanf(""), false, 10.0f},
    };
    for (const Row& r : rows) {
        c.wrap = r.wrap;
        const RowImage got = runTile(bench, kKernels[5], std::vector<float>{r.v}, c);
        EXPECT_EQ(got.samples<float>()[0], r.want) << "v " << r.v << " wrap " << r.wrap;
    }
}

TEST(GradientMapKernels, ReplicateGrayCases) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // 127 and 128 lie on either side of the first step of the shift by 7, and 32767 >> 7 is
    // exactly 255.
    const std::vector<uint16_t> values = {32767, 127, 128, 0};
    const uint8_t want[] = {255, 0, 1, 0};
    const RowImage got = runTile(bench, kKernels[8], values, Case());
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(got.u8(s, 0, ch), ch == 3 ? 255 : want[s]) << s << " " << ch;
    }
}

// Without input pixels, table or points every tile is written as zero.
TEST(GradientMapKernels, MissingInputTableOrPointsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const GradientKernel& k : kKernels) {
        SCOPED_TRACE(k.name);
        const RowImage input = test::randomImage({k.input, 5, 4}, 3);
        // Zero covers alpha as well, so without input even the replicating kernel must not write
        // its constant 255.
        const RowImage zeros({k.output, 5, 4});
        Case full;
        if (k.lookup == Lookup::Points) full.points = randomPoints(3, channelsOf(k.output), 4);
        if (k.lookup == Lookup::Table || k.lookup == Lookup::FullTable) {
            full.table = randomTable(k.output, k.lookup == Lookup::FullTable, 4);
        }
        bench.expectSameOnAllPaths(requestFor(k, RowImage(), full, 5, 4), zeros);
        // Replicate is left out because it needs no table or points: with an input present it
        // gives real pixels.
        if (k.lookup != Lookup::Replicate) bench.expectSameOnAllPaths(requestFor(k, input, Case(), 5, 4), zeros);
    }
}

}  // namespace
}  // namespace velnorath
