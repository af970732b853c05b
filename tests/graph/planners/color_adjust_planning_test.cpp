// Grayscale and hue-saturation-lightness nodes: what the planners queue (the op per output and
// input format, the record words they write, the input they read, no task at all for settings that
// change nothing), noted as the tasks are queued on a one-worker context; then uniform colours
// rendered through the public interface and compared with the values worked out here.
#include "graph/planners/grayscale_planning.h"
#include "graph/planners/hsl_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;
// Its high byte is 0x06, so familyTask() passes over the conversion tasks that a planner may queue
// ahead of its own op.
constexpr uint32_t kConvert = 0x0608;

// ---- Observing queued tasks ------------------------------------------------------------------------
// A kernel that enqueueing calls for the set-up phase notes each task, then passes every call on to
// the kernel it displaced.

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    // The tests compare this pointer by identity and do not read through it. The format is copied
    // beside it at queue time, because an input made by the planner can be released together with
    // its task.
    const ImageBuffer* input;
    uint8_t inputFormat;
    uint8_t format;
    // Room for the longest record checked: five f32 values for grayscale. The 15-bit grayscale
    // form uses the first 10 bytes, the float HSL form 16 and the packed HSL form 4.
    uint8_t record[20];
};

// Reads the output, the first input and 20 parameter bytes without testing for null, so an op may
// be added to kObservedOps only if its tasks have all three.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.input = task->inputs[0];
    noted.inputFormat = task->inputs[0]->format;
    noted.format = task->output->format;
    std::memcpy(noted.record, task->parameters, sizeof(noted.record));
    return noted;
}

// The first two ranges give a first op and a count: 0x0800 to 0x0805 for grayscale, 0x0900 and
// 0x0901 for HSL. An op outside these ranges is not noted, so a planner that queues a new one
// needs its range widened here.
constexpr test::OpRange kObservedOps[] = {{0x0800, 6}, {0x0900, 2}, {kConvert}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

class ColorAdjustPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    ColorAdjustPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // The fives are log2 sizes, giving 32 x 32 pixels. A null input still makes a list of one
    // entry, which is how the "no input" case is set up.
    void setNode(uint8_t kind, uint8_t precision, ImageBuffer* input) { setHead(kind, precision, 5, 5, {input}); }
    // The caller owns the one reference of the returned image and has to drop it, or the
    // recordsInUse() check at the end of a case fails.
    ImageBuffer* sourceImage(uint8_t format) {
        ImageBuffer* image = newClearedImage(handle(), 5, 5, format);
        EXPECT_TRUE(imageHasData(image));
        return image;
    }
    // The one task of the op family (0x08 or 0x09), or null.
    const QueuedTask* familyTask(uint32_t family) const {
        const QueuedTask* found = nullptr;
        for (const QueuedTask& t : queued()) {
            if ((t.opCode >> 8) == family) {
                // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that
                // returns a value. On a duplicate the test fails and the later task is returned.
                // Notes of an earlier case must be gone by now, or they would count as duplicates.
                EXPECT_EQ(found, nullptr) << "one task of the family";
                found = &t;
            }
        }
        // Points at an element of queued(), so the tests finish with it before they call finish()
        // and move to the next case.
        return found;
    }
};

// k counts elements of T, not bytes: k = 3 reads bytes 6-7 as uint16_t and bytes 12-15 as float.
// The copy avoids alignment and aliasing trouble with the byte array; (k + 1) * sizeof(T) must
// stay within 20.
template <typename T>
T recordAt(const QueuedTask& t, uint32_t k) {
    T v;
    std::memcpy(&v, t.record + k * sizeof(T), sizeof(T));
    return v;
}

// clamp(v, 0, 1) with NaN to 0, and its 15-bit form trunc(c x 32767 + 0.5), in f32.
float clampUnit(float v) { return std::isnan(v) ? 0.0f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
uint16_t unit15(float v) {
    // The clamp has to come first: converting NaN or an out-of-range float to an integer is
    // undefined. The largest result is 32767.5, which truncates to 32767, so the value always fits
    // in 15 bits.
    const float scaled = clampUnit(v) * 32767.0f + 0.5f;
    return uint16_t(scaled);
}

// ---- Grayscale: what is queued ---------------------------------------------------------------------

struct GrayPlanCase {
    const char* name;
    uint8_t precision;  // 0: L16 node, 2: L32f node
    int inputFormat;    // -1: no input
    bool flatten;
    uint32_t op;
    uint8_t readFormat;  // the format the task reads
    // How the five values are stored: as uint16_t from unit15(), as f32 after clampUnit(), or as
    // f32 with their bits untouched. The L32f rows are the ones that expect the untouched form.
    enum Record { Unit15, ClampedF32, PlainF32 } record;
};

TEST_F(ColorAdjustPlannerTest, GrayscaleOpAndRecordPerFormat) {
    // The op depends on the output format, on whether the task reads bytes or floats, and on
    // flatten. The flattening ops do not mirror the order of the plain ones: 0x0801 and 0x0805
    // write L32f, while 0x0802 and 0x0804 write L16 from floats.
    const GrayPlanCase kCases[] = {
        {"Rgba8 into L16", 0, kRgba8, false, 0x0800, kRgba8, GrayPlanCase::Unit15},
        {"Rgba8 into L32f", 2, kRgba8, false, 0x0801, kRgba32f, GrayPlanCase::PlainF32},
        {"Rgba32f into L16", 0, kRgba32f, false, 0x0802, kRgba32f, GrayPlanCase::ClampedF32},
        {"L32f into L16 reads Rgba32f", 0, kL32f, false, 0x0802, kRgba32f, GrayPlanCase::ClampedF32},
        {"flatten Rgba8 into L16", 0, kRgba8, true, 0x0803, kRgba8, GrayPlanCase::Unit15},
        {"flatten Rgba32f into L16", 0, kRgba32f, true, 0x0804, kRgba32f, GrayPlanCase::ClampedF32},
        {"flatten Rgba32f into L32f", 2, kRgba32f, true, 0x0805, kRgba32f, GrayPlanCase::PlainF32},
        {"L16 into L16 reads Rgba8", 0, kL16, false, 0x0800, kRgba8, GrayPlanCase::Unit15},
        {"no input reads a cleared Rgba8 image", 0, -1, false, 0x0800, kRgba8, GrayPlanCase::Unit15},
    };
    // One value for each way through the clamp: in range, above 1, below 0, NaN, and a background
    // level in range. As 15-bit values they become 9830, 32767, 0, 0 and 19660.
    const float values[5] = {0.3f, 1.5f, -0.25f, std::bit_cast<float>(0x7FC00000u), 0.6f};
    for (const GrayPlanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ImageBuffer* source = c.inputFormat < 0 ? nullptr : sourceImage(uint8_t(c.inputFormat));
        setNode(KindGrayscale, c.precision, source);
        params_.grayscale.flatten = c.flatten ? 1 : 0;
        for (int k = 0; k < 4; ++k) params_.grayscale.weights[k] = values[k];
        params_.grayscale.backgroundLevel = values[4];
        ImageBuffer* result = planGrayscale(context(), handle(), &evaluation_);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->format, c.precision == 0 ? kL16 : kL32f);
        EXPECT_EQ(result->log2Width, 5);

        const QueuedTask* t = familyTask(0x08);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->opCode, c.op) << std::hex << t->opCode;
        EXPECT_EQ(t->output, result);
        // With no input connected the task must still get a real image to read, not the shared
        // null image.
        EXPECT_NE(t->input, nullImage());
        EXPECT_EQ(t->inputFormat, c.readFormat);
        // An input already in the format read is handed over as it is.
        if (source != nullptr) {
            // Checks both directions: a matching format must not cause a copy, and a differing one
            // must give another image. An L32f source for op 0x0802, for example, has to arrive as
            // a separate Rgba32f image.
            EXPECT_EQ(t->input == source, source->format == c.readFormat);
        }
        // Values 0 to 3 are the weights and value 4 is the background level, which is expected in
        // the record even when flatten is off.
        for (uint32_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(testing::Message() << "value " << k);
            switch (c.record) {
                case GrayPlanCase::Unit15:
                    EXPECT_EQ(recordAt<uint16_t>(*t, k), unit15(values[k]));
                    break;
                case GrayPlanCase::ClampedF32:
                    EXPECT_EQ(std::bit_cast<uint32_t>(recordAt<float>(*t, k)),
                              std::bit_cast<uint32_t>(clampUnit(values[k])));
                    break;
                case GrayPlanCase::PlainF32:
                    // Compared as bits because the NaN weight must pass through unchanged, and NaN
                    // never equals itself as a float.
                    EXPECT_EQ(std::bit_cast<uint32_t>(recordAt<float>(*t, k)), std::bit_cast<uint32_t>(values[k]));
                    break;
            }
        }

        // The reference counts below hold only after the queued tasks are finished and have let go
        // of their images; then the caller's reference is the only one left on the result.
        finish();
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        if (source != nullptr) {
            EXPECT_EQ(source->refCount, 1);
            dropImage(handle(), source);
        }
        EXPECT_EQ(recordsInUse(), 0u) << "the fetched input is released with its task";
    }
}

// ---- Hue-saturation-lightness: what is queued ------------------------------------------------------

struct HslPlanCase {
    const char* name;
    uint8_t precision;
    float hue, saturation, lightness;
    bool task;
    // Hue, saturation and lightness steps from the low byte up. 0x7F8100 is hue 0, saturation 0x81
    // (-127) and lightness 0x7F (+127).
    uint32_t packed;  // precision 0
};

TEST_F(ColorAdjustPlannerTest, HslIdentityAndByteSteps) {
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // 0.5 is neutral for all three settings. The expected hue bytes fit 512 steps per unit, 256 to
    // a turn: 0.75 gives +128 and 0.25 gives -128, both 0x80, while 0 and 1 give 256 steps, which
    // is 0 in a byte. A hue of 0.5 + 1/1024 is half a step and vanishes here, but the float form
    // still queues a task for it.
    const HslPlanCase kCases[] = {
        {"all unchanged", 0, 0.5f, 0.5f, 0.5f, false, 0},
        {"hue 0 is a whole turn", 0, 0.0f, 0.5f, 0.5f, false, 0},
        {"hue 1 is a whole turn", 0, 1.0f, 0.5f, 0.5f, false, 0},
        {"within 1/512 of 0.5 rounds to no step", 0, 0.5f + 1.0f / 1024.0f, 0.5f, 0.5f, false, 0},
        {"hue 0.75 is half a turn", 0, 0.75f, 0.5f, 0.5f, true, 0x80},
        {"hue 0.25 is half a turn", 0, 0.25f, 0.5f, 0.5f, true, 0x80},
        {"hue -0.25 wraps to 0.75", 0, -0.25f, 0.5f, 0.5f, true, 0x80},
        {"saturation 0 and lightness 1", 0, 0.5f, 0.0f, 1.0f, true, 0x7F8100},
        {"saturation 1 and lightness below 0", 0, 0.5f, 1.0f, -3.0f, true, 0x817F00},
        {"NaN lightness counts as 0", 0, 0.5f, 0.5f, nan, true, 0x810000},
        {"float, all unchanged", 2, 0.5f, 0.5f, 0.5f, false, 0},
        {"float, hue 1 is a whole turn", 2, 1.0f, 0.5f, 0.5f, false, 0},
        {"float, hue 0 is a whole turn", 1, 0.0f, 0.5f, 0.5f, false, 0},
        {"float, NaN hue counts as unchanged", 2, nan, 0.5f, 0.5f, false, 0},
        {"float, a small hue step", 2, 0.5f + 1.0f / 1024.0f, 0.5f, 0.5f, true, 0},
        {"float, saturation", 1, 0.5f, 0.75f, 0.5f, true, 0},
        {"float, lightness", 3, 0.5f, 0.5f, 0.2f, true, 0},
    };
    for (const HslPlanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The source is made in the format the node works in, so no conversion comes between and
        // the task's input can be compared with it directly.
        ImageBuffer* source = sourceImage(c.precision == 0 ? kRgba8 : kRgba32f);
        setNode(KindHsl, c.precision, source);
        params_.hsl.hue = c.hue;
        params_.hsl.saturation = c.saturation;
        params_.hsl.lightness = c.lightness;
        ImageBuffer* result = planHsl(context(), handle(), &evaluation_);
        ASSERT_NE(result, nullptr);
        const QueuedTask* t = familyTask(0x09);
        if (!c.task) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(result, source) << "the node's image is its input";
            // Checked before finish() and the drops: planHsl() hands out its own reference even
            // when it returns the input itself, so the caller can drop result and source alike in
            // both branches.
            EXPECT_EQ(source->refCount, 2) << "one reference for the caller";
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->output, result);
            EXPECT_EQ(t->input, source);
            EXPECT_EQ(result->format, c.precision == 0 ? kRgba8 : kRgba32f);
            if (c.precision == 0) {
                EXPECT_EQ(t->opCode, 0x0900u);
                EXPECT_EQ(recordAt<uint32_t>(*t, 0), c.packed) << std::hex << recordAt<uint32_t>(*t, 0);
            } else {
                EXPECT_EQ(t->opCode, 0x0901u);
                // Float hue is measured in sixths of a turn, from -6 to 6 for hue 0 to 1. For 0.5
                // + 1/1024 this gives 6.01171875 - 6 = 0.01171875.
                EXPECT_EQ(recordAt<float>(*t, 0), c.hue * 12.0f - 6.0f);
                EXPECT_EQ(recordAt<float>(*t, 1), c.saturation + c.saturation - 1.0f);
                EXPECT_EQ(recordAt<float>(*t, 2), c.lightness + c.lightness - 1.0f);
                // Set for precision 1 only; precisions 2 and 3 leave values outside [0, 1] alone.
                // The rendered cases show the same difference with an alpha of 1.5 and a red of 2.
                EXPECT_EQ(recordAt<uint32_t>(*t, 3), c.precision == 1 ? 1u : 0u) << "the clamp switch";
            }
        }
        finish();
        dropImage(handle(), result);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------

class ColorAdjustRender : public ::testing::Test {
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use graph_
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    // A uniform colour node of the given precision feeding `node`, whose output is delivered in
    // outputFormat.
    uint32_t colourSource(tools::GraphBuilder& builder, uint8_t precision, std::array<float, 4> colour) {
        tools::UniformColorNode source;
        source.head = test::squareHead(precision, 5);
        source.color = true;
        source.value = test::floatParam({colour[0], colour[1], colour[2], colour[3]});
        return builder.addNode(tools::encodeUniformColorNode(source));
    }
    // Renders output 0 synchronously and returns its pixel bytes (32 x 32 pixels).
    std::vector<uint8_t> render(tools::GraphBuilder& builder, uint32_t node, uint16_t outputFormat,
                                uint32_t pixelBytes) {
        builder.addOutput(1, node, outputFormat, VelnorathTypeImage, 1);
        // A failed load yields an empty vector, which the callers' size assertion turns into a
        // test failure before any pixel is read.
        if (!graph_.load(builder.build())) return {};
        return graph_.render(32, pixelBytes);
    }

    test::GraphRender graph_;
};

uint8_t byteOf(float v) { return uint8_t(clampUnit(v) * 255.0f + 0.5f); }
// The host's 16-bit gray of a 15-bit engine value: (v << 1) + (v >> 14).
uint16_t hostL16(uint32_t v) { return uint16_t((v << 1) + (v >> 14)); }

struct GrayRenderCase {
    const char* name;
    uint8_t sourcePrecision, nodePrecision;
    std::array<float, 4> colour;
    std::array<float, 4> weights;
    float level;
    bool flatten;
};

// The expected sample: the L16 value (host form) or the f32 bits.
uint32_t expectedGray(const GrayRenderCase& c) {
    if (c.sourcePrecision == 0 && c.nodePrecision == 0) {
        // Rgba8 source: t_c = (b x 257 x w15) >> 16, summed with saturation at 32767.
        uint32_t s = 0;
        // The largest product, 65535 x 32767, still fits in 32 bits. First case: 65535 x 9830
        // gives 9829, 32896 x 16384 gives 8224, 16448 x 6553 gives 1644 and alpha adds 0, so s =
        // 19697 and the host value is 39395.
        for (int k = 0; k < 4; ++k) s += (uint32_t(byteOf(c.colour[k])) * 257 * unit15(c.weights[k])) >> 16;
        s = std::min<uint32_t>(s, 32767);
        if (c.flatten) {
            const uint32_t a = byteOf(c.colour[3]) * 257u;
            // The + 1 makes an opaque pixel keep s exactly: ((s + 1) x 65535) >> 16 is s, where s
            // x 65535 would come out one lower. Second case: s = 22518 and a = 32896 give 11303,
            // the level 13107 adds 6527, and the sum 17830 becomes 35661 for the host.
            s = std::min<uint32_t>(32767, (((s + 1) * a) >> 16) + (((65535 - a) * unit15(c.level)) >> 16));
        }
        return hostL16(s);
    }
    const bool outFloat = c.nodePrecision != 0;
    float w[5];
    // Mirrors the records checked in the planner test: weights and level are clamped for an L16
    // output and used as given for L32f.
    for (int k = 0; k < 4; ++k) w[k] = outFloat ? c.weights[k] : clampUnit(c.weights[k]);
    w[4] = outFloat ? c.level : clampUnit(c.level);
    const std::array<float, 4>& p = c.colour;
    // The pairing matters: float addition is not associative and the L32f result is compared bit
    // for bit, so regrouping the terms could change the last bit.
    const float sum = (p[0] * w[0] + p[1] * w[1]) + (p[2] * w[2] + p[3] * w[3]);
    // Blends from the level to the sum by alpha. Last case: -0.25 + 6.75 = 6.5, then (6.5 - 0.125)
    // x 0.5 + 0.125 = 3.3125, which stays above 1.
    const float v = c.flatten ? (sum - w[4]) * p[3] + w[4] : sum;
    if (outFloat) return std::bit_cast<uint32_t>(v);
    return hostL16(uint32_t(clampUnit(v) * 32767.0f + 0.5f));
}

TEST_F(ColorAdjustRender, GrayscaleOfUniformColours) {
    const GrayRenderCase kCases[] = {
        {"Rgba8 into L16", 0, 0, {1.0f, 0.5f, 0.25f, 1.0f}, {0.3f, 0.5f, 0.2f, 0.0f}, 0.0f, false},
        {"Rgba8 flattened into L16", 0, 0, {1.0f, 0.75f, 0.25f, 0.5f}, {0.25f, 0.5f, 0.25f, 0.0f}, 0.4f, true},
        {"Rgba32f into L16, weights clamped", 2, 0, {0.75f, 0.5f, 0.25f, 1.0f}, {0.5f, 1.5f, -1.0f, 0.0f}, 0.0f, false},
        {"Rgba32f flattened into L32f, unclamped",
         2,
         2,
         {0.75f, -2.5f, 3.0f, 0.5f},
         {0.5f, 0.25f, 2.0f, 1.5f},
         0.125f,
         true},
    };
    for (const GrayRenderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        tools::GraphBuilder builder;
        const uint32_t source = colourSource(builder, c.sourcePrecision, c.colour);
        tools::GrayscaleNode gray;
        gray.head = test::squareHead(c.nodePrecision, 5);
        gray.flatten = c.flatten;
        gray.input = source;
        gray.weights = test::floatParam({c.weights[0], c.weights[1], c.weights[2], c.weights[3]});
        gray.backgroundLevel = test::floatParam({c.level});
        const uint32_t node = builder.addNode(tools::encodeGrayscaleNode(gray), {source});
        const bool outFloat = c.nodePrecision != 0;
        const std::vector<uint8_t> bytes =
            render(builder, node, outFloat ? VelnorathFormatL32f : VelnorathFormatL16, outFloat ? 4 : 2);
        ASSERT_EQ(bytes.size(), 32u * 32 * (outFloat ? 4 : 2));
        const uint32_t want = expectedGray(c);
        for (uint32_t i = 0; i < 32 * 32; ++i) {
            uint32_t got = 0;
            // An L16 sample fills only the low two bytes of the zeroed word on a little-endian
            // host, so one comparison serves both sample sizes.
            std::memcpy(&got, bytes.data() + i * (outFloat ? 4 : 2), outFloat ? 4 : 2);
            ASSERT_EQ(got, want) << "pixel " << i;
        }
    }
}

struct HslRenderCase {
    const char* name;
    uint8_t precision;
    std::array<float, 4> colour;
    float hue, saturation, lightness;
    std::array<float, 4> want;  // bytes for precision 0
};

TEST_F(ColorAdjustRender, HslOfUniformColours) {
    // The expected values include the kernels' own rounding, so half a turn of pure red gives 2
    // and 254 in bytes, not 0 and 255. The 8-bit unchanged row uses hue 1, a whole turn, and so
    // expects the source's own bytes: 0.2 x 255 = 51.
    const HslRenderCase kCases[] = {
        {"8-bit, half a turn takes red to cyan", 0, {1, 0, 0, 1}, 0.25f, 0.5f, 0.5f, {2, 254, 254, 255}},
        {"8-bit, a saturated gray turns red",
         0,
         {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
         0.5f,
         1.0f,
         0.5f,
         {254, 2, 2, 255}},
        {"8-bit, unchanged", 0, {0.2f, 0.4f, 0.6f, 0.8f}, 1.0f, 0.5f, 0.5f, {51, 102, 153, 204}},
        {"float, a saturated gray turns red", 2, {0.5f, 0.5f, 0.5f, 1}, 0.5f, 1.0f, 0.5f, {1, 0, 0, 1}},
        {"float, half a turn takes red to cyan",
         2,
         {1, 0, 0, 1},
         0.75f,
         0.5f,
         0.5f,
         {0.0001220703125f, 0.9998779296875f, 0.9989017248153687f, 1}},
        {"16-bit clamps alpha", 1, {0.5f, 0.5f, 0.5f, 1.5f}, 0.5f, 1.0f, 0.5f, {1, 0, 0, 1}},
        {"float keeps values beyond 1", 2, {2, 1, 0, 1}, 0.5f, 0.6f, 0.5f, {2, 0.998779296875f, 0, 1}},
    };
    for (const HslRenderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        tools::GraphBuilder builder;
        const uint32_t source = colourSource(builder, c.precision, c.colour);
        tools::HslNode hsl;
        hsl.head = test::squareHead(c.precision, 5);
        hsl.input = source;
        hsl.hue = test::floatParam({c.hue});
        hsl.saturation = test::floatParam({c.saturation});
        hsl.lightness = test::floatParam({c.lightness});
        const uint32_t node = builder.addNode(tools::encodeHslNode(hsl), {source});
        const bool isFloat = c.precision != 0;
        const std::vector<uint8_t> bytes =
            render(builder, node, isFloat ? VelnorathFormatRgba32f : VelnorathFormatRgba8, isFloat ? 16 : 4);
        ASSERT_EQ(bytes.size(), 32u * 32 * (isFloat ? 16 : 4));
        // Counts channel samples, not pixels: i / 4 is the pixel and i % 4 the channel.
        for (uint32_t i = 0; i < 32 * 32 * 4; ++i) {
            if (isFloat) {
                float got = 0;
                std::memcpy(&got, bytes.data() + i * 4, 4);
                // A bit comparison leaves no tolerance and also tells -0 from +0, so a change in
                // the order of the kernel's float operations can show up here.
                ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.want[i % 4]))
                    << "pixel " << i / 4 << " channel " << i % 4 << ": " << got;
            } else {
                ASSERT_EQ(bytes[i], uint8_t(c.want[i % 4])) << "pixel " << i / 4 << " channel " << i % 4;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
