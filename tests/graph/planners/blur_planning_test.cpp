// Blur nodes: the weights fillBlurParams writes for each pass and format, the tasks the planner
// queues (a separable task, or two passes, their op codes, sizes, chain, edge words, records and
// scratch), noted as the tasks are queued on a one-worker context; then blurs of a two-tone
// image rendered through the public interface and compared with the separable passes evaluated
// here from their formulas.
#include "graph/planners/blur_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "image/image.h"
#include "kernels/filter/blur_params.h"
#include "kernels/resample/resample_params.h"
#include "runtime/block_pool.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;

constexpr uint32_t kBox = 0x0104;
constexpr uint32_t kThreeTap = 0x0108;
constexpr uint32_t kAlongX = 0x010c - kBox;  // from each vertical group to its horizontal one
constexpr uint32_t kSeparable = 0x0114;
constexpr uint32_t kTranspose = 0x0f1c;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

// ---- fillBlurParams ----------------------------------------------------------------------------

// The three words after a call; a word the case leaves unwritten keeps the canary.
constexpr uint32_t kCanaryWord = 0xA5A5A5A5;

struct WeightCase {
    uint8_t format;
    uint32_t r;
    uint32_t radius, window, edge;  // words; kCanaryWord where not written
};

TEST(FillBlurParams, WeightsOfEveryPassAndFormat) {
    // The weights follow from r: whole rows 256 / (2r + 256), end rows f / (2r + 256) (integer box
    // weights scaled by 2 x 65793.0078125, three-tap weights by 65535).
    const WeightCase kCases[] = {
        // Three taps: c = 1 / (2q + 1), q = r / 256; each side (1 - c) / 2.
        {kL16, 0, kCanaryWord, 65535, 0},
        {kRgba8, 0, kCanaryWord, 65535, 0},
        {kL32f, 0, 0, bits(1.0f), bits(0.0f)},
        {kRgba32f, 0, 0, bits(1.0f), bits(0.0f)},
        {kL16, 128, kCanaryWord, 32768, 32767},  // trunc(32767.5 + 0.5)
        {kRgba8, 192, kCanaryWord, 26214, 39321},
        {kL32f, 128, 0, bits(0.5f), bits(0.25f)},
        {kRgba8, 255, kCanaryWord, 21902, 43633},  // trunc(16776960 / 766 + 0.5)
        // Box, fractional regime.
        {kL16, 384, 1, bits(0.25f), bits(0.5f)},
        {kL32f, 384, 1, bits(0.25f), bits(0.125f)},
        {kRgba32f, 640, 2, bits(256.0f / 1536.0f), bits(64.0f / 768.0f)},
        {kRgba8, 256, 1, 43862, 0},      // the largest Rgba8 box weight
        {kRgba8, 640, 2, 21931, 10966},  // 33686020 / 1536 = 21931.0; 8421505.0 / 768 = 10965.5
        {kRgba8, 127 * 256 + 200, 127, 513, 401},
        {kL16, 128 * 256 + 200, 128, bits(256.0f / 66192.0f), bits(200.0f / 256.0f)},
        {kL32f, 128 * 256 + 200, 128, bits(256.0f / 66192.0f), bits(100.0f / 33096.0f)},
        // Box, plain regime: 1 / (2R + 1), no fraction.
        {kRgba8, 128 * 256 + 200, 128, bits(1.0f / 257.0f), kCanaryWord},
    };
    for (const WeightCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", r " << c.r);
        ImageBuffer input{}, output{};
        initImageBuffer(&input, 6, 9, c.format);
        initImageBuffer(&output, 6, 9, c.format);
        KernelTask task{};
        std::memset(task.parameters, 0xA5, sizeof(task.parameters));
        makeKernelTask(&task, kBox, &output, &input, nullptr, nullptr);
        fillBlurParams(&task, c.r);
        uint32_t words[3];
        std::memcpy(words, task.parameters, sizeof(words));
        EXPECT_EQ(words[0], c.radius);
        EXPECT_EQ(words[1], c.window);
        EXPECT_EQ(words[2], c.edge);
    }
    // The plain Rgba32f box: 1 / (2R + 1); its edge word is not read.
    ImageBuffer input{}, output{};
    initImageBuffer(&input, 4, 9, kRgba32f);
    initImageBuffer(&output, 4, 9, kRgba32f);
    KernelTask task{};
    makeKernelTask(&task, kBox, &output, &input, nullptr, nullptr);
    fillBlurParams(&task, 130 * 256 + 200);
    EXPECT_EQ(taskParams<BlurParams>(&task)->radius, 130u);
    EXPECT_EQ(taskParams<BlurParams>(&task)->windowWeight.f32, 1.0f / 261.0f);
}

TEST(FillBlurParams, ExtentIsCappedAtHalfTheAxis) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float intensity, factor;
        uint32_t length, want;
    };
    const Case kCases[] = {
        {1.0f, 1.0f, 256, 128},          // trunc(256 - 127.5)
        {2.0f, 1.0f, 256, 384},          // radius 1, fraction 128
        {0.0f, 1.0f, 256, 0},            // below zero: 0
        {1e30f, 1.0f, 512, 65536},       // 128 x 512: radius 256 pixels
        {kNaN, 1.0f, 64, 8192},          // a NaN takes the cap
        {1.0f, -3.0f, 64, 0},            // negative: 0
        {10.0f, 0.5f, 64, 192},          // trunc(192.5)
        {1e30f, 1e30f, 16384, 2097152},  // infinity: the cap of the largest axis
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(blurExtent(c.intensity, c.factor, c.length), c.want)
            << c.intensity << " x " << c.factor << " over " << c.length;
    }
}

// ---- What is queued ----------------------------------------------------------------------------
// Tasks are noted by a kernel that enqueueing calls for the set-up phase, when the parameter record,
// the edge word and the scratch matrix are complete; it then passes every call on to the kernel it
// displaced.

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    const ImageBuffer* input;
    uint8_t outputLog2Width, outputLog2Height, outputFormat;
    uint32_t words[9];  // BlurParams, or SeparableBlurParams
    uint32_t edgeMode;
    const ImageBuffer* scratch;                  // input 1
    std::optional<std::array<float, 8>> matrix;  // the AffineMatrix8 of input 2, when it has pixels
};

QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.input = task->inputs[0];
    noted.outputLog2Width = task->output->log2Width;
    noted.outputLog2Height = task->output->log2Height;
    noted.outputFormat = task->output->format;
    std::memcpy(noted.words, task->parameters, sizeof(noted.words));
    noted.edgeMode = task->edgeMode;
    noted.scratch = task->inputs[1];
    noted.matrix = test::affineMatrixOf(task->inputs[2]);
    return noted;
}

constexpr test::OpRange kObservedOps[] = {{kBox, kSeparable + 4 - kBox}, {kTranspose, 4}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

// One pass: its vertical group and the three words of its record.
struct PassStep {
    uint32_t op;
    uint32_t radius, window, edge;
    uint32_t edgeMode;
};

struct PlanCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint8_t log2Width, log2Height;
    float intensity;
    float sizeFactor[2];  // x, y
    uint8_t tiling;
    uint8_t format;   // the working format
    PassStep first;   // along y
    PassStep second;  // along x
    // Two tasks on one worker too: the box down the columns reads too many rows at once for one.
    bool twoTasks = false;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const PlanCase kPlanCases[] = {
    // intensity 0: three taps that copy, both tasks still queued.
    {"IntensityZeroL16",
     false,
     0,
     6,
     6,
     0.0f,
     {1, 1},
     3,
     kL16,
     {kThreeTap, 0, 65535, 0, 0},
     {kThreeTap, 0, 65535, 0, 0}},
    {"IntensityZeroRgba32f",
     true,
     2,
     6,
     5,
     0.0f,
     {1, 1},
     3,
     kRgba32f,
     {kThreeTap, 0, bits(1.0f), 0, 0},
     {kThreeTap, 0, bits(1.0f), 0, 0}},
    // 256 x 256, intensity 1: r = 128 on both axes.
    {"HalfPixelL16",
     false,
     0,
     8,
     8,
     1.0f,
     {1, 1},
     3,
     kL16,
     {kThreeTap, 0, 32768, 32767, 0},
     {kThreeTap, 0, 32768, 32767, 0}},
    {"HalfPixelL32f",
     false,
     2,
     8,
     8,
     1.0f,
     {1, 1},
     0,
     kL32f,
     {kThreeTap, 0, bits(0.5f), bits(0.25f), NoWrapY},
     {kThreeTap, 0, bits(0.5f), bits(0.25f), NoWrapY}},
    // intensity 2: r = 384, radius 1 and half a pixel.
    {"PixelAndAHalfL16",
     false,
     1,
     8,
     8,
     2.0f,
     {1, 1},
     1,
     kL16,
     {kBox, 1, bits(0.25f), bits(0.5f), NoWrapY},
     {kBox, 1, bits(0.25f), bits(0.5f), 0}},
    {"PixelAndAHalfL32f",
     false,
     3,
     8,
     8,
     2.0f,
     {1, 1},
     2,
     kL32f,
     {kBox, 1, bits(0.25f), bits(0.125f), 0},
     {kBox, 1, bits(0.25f), bits(0.125f), NoWrapY}},
    // A huge intensity caps each extent at 128 x the axis: radius 256 down the 512 rows, 16 along
    // the 32 columns.
    {"HugeIntensityIsCapped",
     false,
     0,
     5,
     9,
     1e30f,
     {1, 1},
     3,
     kL16,
     {kBox, 256, bits(256.0f / 131328.0f), 0, 0},
     {kBox, 16, bits(256.0f / 8448.0f), 0, 0}},
    {"NaNIntensityIsCapped",
     true,
     1,
     9,
     5,
     kNaN,
     {1, 1},
     3,
     kRgba32f,
     {kBox, 16, bits(256.0f / 8448.0f), 0, 0},
     {kBox, 256, bits(1.0f / 513.0f), 0, 0}},
    // 1024 x 64 Rgba8: r = 512 down the columns (factor 1), r = 4992 along x (factor 0.5).
    {"WideRgba8",
     true,
     0,
     10,
     6,
     10.0f,
     {0.5f, 1},
     0,
     kRgba8,
     {kBox, 2, 26317, 0, NoWrapY},
     {kBox, 19, 3290, 1645, NoWrapY}},
    // 4096 x 64 Rgba32f: 67 rows of 64 KiB down the columns (radius 32), a plain box of radius
    // 2048 along x.
    {"WideWindowRgba32f",
     true,
     2,
     12,
     6,
     1e30f,
     {1, 1},
     3,
     kRgba32f,
     {kBox, 32, bits(256.0f / 16640.0f), 0, 0},
     {kBox, 2048, bits(1.0f / 4097.0f), 0, 0},
     true},
};

class BlurPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    BlurPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    void setNode(const PlanCase& c, ImageBuffer* source) {
        setHead(c.color ? KindBlurColor : KindBlurGray, c.precision, c.log2Width, c.log2Height, {source});
        params_.blur.sizeFactor[0] = c.sizeFactor[0];
        params_.blur.sizeFactor[1] = c.sizeFactor[1];
        params_.blur.tiling = c.tiling;
        params_.blur.intensity = c.intensity;
    }
};

void expectPass(const QueuedTask& t, const PassStep& want, uint32_t group, uint8_t format) {
    EXPECT_EQ(t.opCode, group + variantOf(format));
    EXPECT_EQ(t.words[0], want.radius);
    EXPECT_EQ(t.words[1], want.window);
    EXPECT_EQ(t.words[2], want.edge);
    EXPECT_EQ(t.edgeMode, want.edgeMode);
    EXPECT_FALSE(t.matrix.has_value());
}

// The pass along x gives the bits of a transpose, a vertical pass and a transpose back (the
// rendered checks below hold it to them): no transposes are queued. On one worker both passes are
// one separable task where the rows down the columns fit the caches.
TEST_F(BlurPlannerTest, PassesDownTheColumnsAndAlongX) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.name);
        ImageBuffer* source = newClearedImage(handle(), c.log2Width, c.log2Height, c.format);
        ASSERT_TRUE(imageHasData(source));
        setNode(c, source);
        TaskRecorder::tasks().clear();
        ImageBuffer* out = planBlur(context(), handle(), &evaluation_);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->format, c.format);
        EXPECT_EQ(out->log2Width, c.log2Width);
        EXPECT_EQ(out->log2Height, c.log2Height);

        if (c.twoTasks) {
            ASSERT_EQ(queued().size(), 2u);
            const QueuedTask& first = queued()[0];
            const QueuedTask& second = queued()[1];
            expectPass(first, c.first, c.first.op, c.format);
            expectPass(second, c.second, c.second.op + kAlongX, c.format);
            // The node's input, then the pass along x reading the first pass's image into the node
            // image.
            EXPECT_EQ(first.input, source);
            EXPECT_EQ(second.input, first.output);
            EXPECT_NE(first.output, source);
            EXPECT_EQ(second.output, out);
        } else {
            // Words 0-2 the pass down the columns, 3 whether it is a box, 4-6 the pass along x, 7
            // the same, 8 one band slot; NoWrapY and NoWrapX from each pass's edge.
            ASSERT_EQ(queued().size(), 1u);
            const QueuedTask& t = queued()[0];
            EXPECT_EQ(t.opCode, kSeparable + variantOf(c.format));
            const PassStep* steps[] = {&c.first, &c.second};
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass == 0 ? "down the columns" : "along x");
                EXPECT_EQ(t.words[4 * pass], steps[pass]->radius);
                EXPECT_EQ(t.words[4 * pass + 1], steps[pass]->window);
                EXPECT_EQ(t.words[4 * pass + 2], steps[pass]->edge);
                EXPECT_EQ(t.words[4 * pass + 3], steps[pass]->op == kBox ? 1u : 0u);
            }
            EXPECT_EQ(t.words[8], 1u);
            EXPECT_EQ(t.edgeMode, c.first.edgeMode | (c.second.edgeMode != 0 ? uint32_t(NoWrapX) : 0u));
            EXPECT_EQ(t.input, source);
            EXPECT_EQ(t.output, out);
            ASSERT_NE(t.scratch, nullImage());
            EXPECT_EQ(t.scratch->log2Width, c.log2Width);
            EXPECT_EQ(t.scratch->log2Height, 5u);
            EXPECT_EQ(t.scratch->format, c.format);
            EXPECT_FALSE(t.matrix.has_value());
        }
        for (const QueuedTask& t : queued()) {
            EXPECT_EQ(t.outputLog2Width, c.log2Width);
            EXPECT_EQ(t.outputLog2Height, c.log2Height);
            EXPECT_EQ(t.outputFormat, c.format);
        }

        // Once the tasks are done only the source and the node image are left.
        finishNodeKernels(handle());
        EXPECT_EQ(recordsInUse(), 2u);
        dropImage(handle(), out);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// Without an input the first pass reads a cleared image of the node's size and format.
TEST_F(BlurPlannerTest, AbsentInputReadsAClearedImage) {
    const PlanCase& c = kPlanCases[4];
    setNode(c, nullptr);
    TaskRecorder::tasks().clear();
    ImageBuffer* out = planBlur(context(), handle(), &evaluation_);
    ASSERT_NE(out, nullptr);
    ASSERT_FALSE(queued().empty());
    const ImageBuffer* input = queued()[0].input;
    ASSERT_NE(input, nullImage());
    EXPECT_EQ(input->log2Width, c.log2Width);
    EXPECT_EQ(input->log2Height, c.log2Height);
    EXPECT_EQ(input->format, c.format);
    finishNodeKernels(handle());
    dropImage(handle(), out);
    EXPECT_EQ(recordsInUse(), 0u);
}

// ---- Rendered through the public interface -----------------------------------------------------
// Node 0 is a uniform colour C; node 1 shifts it without wrap into a two-tone image, C where
// x < 48 and y < 40 and the border colour B elsewhere; node 2 blurs node 1. Rgba8 nodes, Rgba8
// host pixels. The expected image is the two passes evaluated here from their formulas.

constexpr uint32_t kSide = 64;
constexpr uint32_t kToneEndX = 48;
constexpr uint32_t kToneEndY = 40;
constexpr std::array<uint8_t, 4> kColour = {255, 128, 64, 255};  // (1, 0.5, 0.25, 1), x 255 rounded
constexpr std::array<uint8_t, 4> kBorder = {51, 102, 255, 255};  // (0.2, 0.4, 1, 1), x 255 truncated

using Plane = std::vector<uint32_t>;  // one channel, row order, kSide x kSide

uint32_t mulhi(uint32_t a, uint32_t b) { return (a * b) >> 16; }

// One pass along a line of kSide samples, at extent r, wrapping or repeating its ends.
std::vector<uint32_t> blurLine(const std::vector<uint32_t>& line, uint32_t r, bool wraps) {
    const int32_t n = int32_t(line.size());
    const auto at = [&](int32_t j) {
        if (wraps) return line[size_t(((j % n) + n) % n)];
        return line[size_t(j < 0 ? 0 : j >= n ? n - 1 : j)];
    };
    std::vector<uint32_t> out(line.size());
    const float fr = float(r);
    if (r < 256) {
        // c = trunc(65535 x 256 / (2r + 256) + 0.5), s = 65535 - c; bytes widened to v x 257.
        const uint32_t c = uint32_t(std::trunc(16776960.0f / (fr + fr + 256.0f) + 0.5f));
        const uint32_t s = 65535 - c;
        for (int32_t y = 0; y < n; ++y) {
            const uint32_t avg = (at(y - 1) * 257 + at(y + 1) * 257 + 1) >> 1;
            const uint32_t sum = mulhi(avg, s) + mulhi(at(y) * 257, c);
            out[size_t(y)] = (sum > 65535 ? 65535 : sum) >> 8;
        }
        return out;
    }
    // Fixed-point box below radius 128: whole rows and end rows in 0.16 weights with a gain of
    // 2 x 65793.0078125 / 2^17.
    const int32_t radius = int32_t(r >> 8);
    const uint32_t w = uint32_t(std::trunc(33686020.0f / (fr + fr + 256.0f) + 0.5f));
    const uint32_t e = uint32_t(std::trunc((float(r & 255) * 65793.0078125f) / (fr + 128.0f) + 0.5f));
    for (int32_t y = 0; y < n; ++y) {
        uint32_t sum = 0;
        for (int32_t k = -radius; k <= radius; ++k) sum += at(y + k);
        const uint32_t ends = at(y - radius - 1) + at(y + radius + 1);
        const uint32_t v = (mulhi(sum, w) + mulhi(ends, e)) >> 1;
        out[size_t(y)] = v > 255 ? 255 : v;
    }
    return out;
}

// The columns blurred at rY, then the rows at rX.
Plane blurPlane(const Plane& in, uint32_t rY, uint32_t rX, uint8_t tiling) {
    Plane columns(in.size()), out(in.size());
    for (uint32_t x = 0; x < kSide; ++x) {
        std::vector<uint32_t> line(kSide);
        for (uint32_t y = 0; y < kSide; ++y) line[y] = in[y * kSide + x];
        line = blurLine(line, rY, (tiling & 2) != 0);
        for (uint32_t y = 0; y < kSide; ++y) columns[y * kSide + x] = line[y];
    }
    for (uint32_t y = 0; y < kSide; ++y) {
        std::vector<uint32_t> line(columns.begin() + y * kSide, columns.begin() + (y + 1) * kSide);
        line = blurLine(line, rX, (tiling & 1) != 0);
        std::copy(line.begin(), line.end(), out.begin() + y * kSide);
    }
    return out;
}

tools::ParamValue floats(std::initializer_list<float> values) { return tools::ParamValue::constantFloats(values); }

tools::NodeHeadValues colourHead() {
    tools::NodeHeadValues h;
    h.log2Width = 6;
    h.log2Height = 6;
    return h;
}

class BlurRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    // The graph: colour, two-tone shift, blur; output 1 is the blur.
    void load(float intensity, float factorX, float factorY, uint8_t tiling) {
        tools::GraphBuilder b;
        const uint32_t n1 = test::addTwoTone(b);
        tools::BlurNode blur;
        blur.head = colourHead();
        blur.color = true;
        blur.input = n1;
        blur.tiling = tiling;
        blur.sizeFactor = floats({factorX, factorY});
        blur.intensity = floats({intensity});
        const uint32_t n2 = b.addNode(tools::encodeBlurNode(blur), {n1});
        b.addOutput(1, n2, VelnorathFormatRgba8, VelnorathTypeImage, 1);
        ASSERT_TRUE(graph_.load(b.build()));
    }
    // Renders output 0 synchronously; its bytes in row order.
    std::vector<uint8_t> render() { return graph_.render(kSide, 4); }

    test::GraphRender graph_;
};

TEST_F(BlurRender, TwoToneImageMatchesTheSeparablePasses) {
    struct Case {
        float intensity, factorX, factorY;
        uint8_t tiling;
        uint32_t rX, rY;  // trunc((intensity x factor) x 64 - 127.5)
    };
    const Case kCases[] = {
        {10.0f, 0.5f, 1.0f, 1, 192, 512},  // three taps along x (wrapping), box R = 2 down y (clamped)
        {7.0f, 1.0f, 0.5f, 2, 320, 96},    // box R = 1 with a quarter-pixel fraction along x (clamped)
        {3.0f, 1.0f, 1.0f, 3, 64, 64},     // three taps both ways, wrapping
        {0.0f, 1.0f, 1.0f, 0, 0, 0},       // no blur: the two tones come back unchanged
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", tiling " << uint32_t(c.tiling));
        load(c.intensity, c.factorX, c.factorY, c.tiling);
        const std::vector<uint8_t> got = render();
        ASSERT_EQ(got.size(), kSide * kSide * 4);
        for (uint32_t channel = 0; channel < 4; ++channel) {
            Plane tones(kSide * kSide);
            for (uint32_t y = 0; y < kSide; ++y) {
                for (uint32_t x = 0; x < kSide; ++x) {
                    tones[y * kSide + x] = x < kToneEndX && y < kToneEndY ? kColour[channel] : kBorder[channel];
                }
            }
            const Plane want = blurPlane(tones, c.rY, c.rX, c.tiling);
            for (uint32_t i = 0; i < kSide * kSide; ++i) {
                ASSERT_EQ(got[i * 4 + channel], want[i])
                    << "(" << i % kSide << ", " << i / kSide << ") channel " << channel;
            }
        }
        graph_.releaseHandle();
    }
}

}  // namespace
}  // namespace velnorath
