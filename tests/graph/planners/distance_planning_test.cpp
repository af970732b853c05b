// Distance nodes: the chain the planner queues (seed pass, jump-flood passes alternating between
// two seed images, the final pass and, for colour nodes, the widening of the falloff), each task's
// record, noted as the tasks are set up on a one-worker context; then a two-tone pattern rendered
// through the public interface into a distance node and compared with the falloff of the distance
// to the pattern worked out here.
#include "graph/planners/distance_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "graph/decoders/distance_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "kernels/filter/distance_params.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

// Kept as uint32_t so they compare directly with the format words copied out of the image buffers.
constexpr uint32_t kL16 = uint32_t(PixelFormat::L16);
constexpr uint32_t kL32f = uint32_t(PixelFormat::L32f);
constexpr uint32_t kRgba8 = uint32_t(PixelFormat::Rgba8);
constexpr uint32_t kRgba32f = uint32_t(PixelFormat::Rgba32f);

// ---- Observing the queued tasks ------------------------------------------------------------------

struct QueuedTask {
    // A copy of what the checks need, taken while the task is being set up. Formats and sizes are
    // stored by value, so the checks read them from the note; the image pointers serve to compare
    // identity between passes.
    uint32_t opCode;
    const ImageBuffer* output;
    uint32_t outputFormat, outputLog2Width, outputLog2Height;
    const ImageBuffer* inputs[3];
    uint32_t input0Format, input1Format;
    DistanceParams params;
};

// Reads the formats of inputs 0 and 1 with no null check, so an observed task must carry an image
// in both slots. The parameter block is copied for every observed op, but expectChain compares it
// as a distance record only where the op code is in the 0x1b range.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.outputFormat = task->output->format;
    noted.outputLog2Width = task->output->log2Width;
    noted.outputLog2Height = task->output->log2Height;
    for (int i = 0; i < 3; ++i) noted.inputs[i] = task->inputs[i];
    noted.input0Format = task->inputs[0]->format;
    noted.input1Format = task->inputs[1]->format;
    std::memcpy(&noted.params, task->parameters, sizeof(DistanceParams));
    return noted;
}

// The distance passes (0x1b00-0x1b07), conversions and 0x0708.
constexpr test::OpRange kObservedOps[] = {{0x1b00, 8}, {0x0608}, {0x0708}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

// Planner inputs as plain values with defaults, so a test names just the fields it varies through
// designated initializers.
struct Node {
    bool color;
    // The cases below expect the split between 16-bit and float passes to depend on the kind of
    // node. Precision 1 runs on L16 for a gray node but on L32f for a colour node, while 0 means
    // L16 and 2 means L32f for both.
    uint8_t precision;
    uint8_t log2Width, log2Height;
    uint32_t tiling = 0;
    float sizeFactor[2] = {1.0f, 1.0f};
    bool second = false;
    // Passed on as a whole word, so tests give kDistanceAttenuateByDistance or 0. The second
    // input, in contrast, is a bool here and plan() turns it into its flag.
    uint32_t attenuateByDistance = 0;
    uint32_t metric = 0;
    float maxDistance = 10.0f;
};

class DistancePlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    DistancePlannerTest() : PlannerTest(kObservedOps, noteTask) {}
    // Fills the node fields, plans the node and returns the recorder's own vector by reference.
    // The next call clears that vector, so a result must be checked before planning again.
    const std::vector<QueuedTask>& plan(const Node& n) {
        // The recorder's list outlives a single plan, so without this the tasks of the previous
        // case would still head the list and the size checks would fail.
        TaskRecorder::tasks().clear();
        setHead(n.color ? KindDistanceColor : KindDistanceGray, n.precision, n.log2Width, n.log2Height);
        DistanceFields& f = params_.distance;
        f.sizeFactor[0] = n.sizeFactor[0];
        f.sizeFactor[1] = n.sizeFactor[1];
        f.tiling = n.tiling;
        f.hasSecondInput = n.second ? kDistanceHasSecondInput : 0;
        f.attenuateByDistance = n.attenuateByDistance;
        f.metric = n.metric;
        f.maxDistance = n.maxDistance;
        ImageBuffer* out = planDistance(test_.context(), test_.handle(), &evaluation_);
        EXPECT_NE(out, nullptr);
        output_ = out;
        // The kernels are finished before the output is dropped, because the queued tasks still
        // write to that image.
        finishNodeKernels(test_.handle());
        dropImage(test_.handle(), out);
        return TaskRecorder::tasks();
    }

    const ImageBuffer* output_ = nullptr;
};

// The seed pass writes S0, propagation k reads S(k mod 2) and writes the other; the final pass reads
// the image written last. Pass numbers run 1, 2 .. L - 1, L.
void expectChain(const std::vector<QueuedTask>& tasks, uint32_t lw, uint32_t lh, uint32_t maskFormat) {
    // The larger log2 size gives the number of passes up to and including the final one. For 256 x
    // 64 it is 8: the seed pass at index 0, six propagations at 1 to 6 and the final pass at 7.
    const uint32_t last = std::max(lw, lh);
    // A failed ASSERT leaves just this helper and the calling test carries on, so the callers
    // check the task count themselves before they index.
    ASSERT_GE(tasks.size(), last);
    EXPECT_EQ(tasks[0].opCode, 0x1b00u);
    EXPECT_EQ(tasks[0].params.passNumber, 1u);
    EXPECT_EQ(tasks[0].input0Format, maskFormat);
    const ImageBuffer* images[2] = {tasks[0].output, nullptr};
    EXPECT_EQ(tasks[0].outputFormat, kRgba8);
    EXPECT_EQ(tasks[0].outputLog2Width, lw);
    EXPECT_EQ(tasks[0].outputLog2Height, lh);
    // Written as k + 2 < last rather than k < last - 2, since the unsigned subtraction would wrap
    // for sizes below 4 x 4.
    for (uint32_t k = 0; k + 2 < last; ++k) {
        const QueuedTask& t = tasks[1 + k];
        EXPECT_EQ(t.opCode, 0x1b01u);
        EXPECT_EQ(t.params.passNumber, k + 2);
        EXPECT_EQ(t.inputs[0], images[k % 2]);
        // The second image is not known until the first propagation has written it. From then on
        // each output must be one of these two, in turn.
        if (k == 0) images[1] = t.output;
        EXPECT_EQ(t.output, images[(k + 1) % 2]);
        EXPECT_EQ(t.outputFormat, kRgba8);
    }
    EXPECT_NE(images[0], images[1]);
    const QueuedTask& final = tasks[last - 1];
    EXPECT_EQ(final.params.passNumber, last);
    // The parity follows from the alternation. With last = 8 the sixth propagation (k = 5) writes
    // images[0]; with last = 9 the seventh (k = 6) writes images[1].
    EXPECT_EQ(final.inputs[0], images[last % 2]) << "final positions in S" << last % 2;
    for (const QueuedTask& t : tasks) {
        if ((t.opCode >> 8) != 0x1b) continue;
        // Compares 20 bytes from scaleX as raw memory, so values must agree bit for bit and equal
        // NaNs match. The pass number changes from task to task and is checked separately above.
        EXPECT_EQ(std::memcmp(&t.params.scaleX, &tasks[0].params.scaleX, 20), 0) << "the records differ";
        EXPECT_EQ(t.params.edgeFlags, tasks[0].params.edgeFlags);
        // Each pass reads the one before it, which the kernels may rely on.
        EXPECT_NE(t.params.floodInput, 0u);
    }
}

TEST_F(DistancePlannerTest, GrayNodesChainTheirPasses) {
    struct Case {
        uint8_t lw, lh, precision;
        uint32_t finalOp, mask;
    };
    // 256 x 64: six propagations, positions in S0; 512 x 512: seven, positions in S1.
    const Case cases[] = {{8, 6, 0, 0x1b02, kL16}, {9, 9, 2, 0x1b03, kL32f}, {4, 4, 1, 0x1b02, kL16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1 << c.lw) << " x " << (1 << c.lh));
        const auto& tasks = plan({.color = false, .precision = c.precision, .log2Width = c.lw, .log2Height = c.lh});
        // A gray node has no tail after the final pass, which writes the node's output itself, so
        // the count is exactly the larger log2 size.
        ASSERT_EQ(tasks.size(), std::max(c.lw, c.lh));
        expectChain(tasks, c.lw, c.lh, c.mask);
        EXPECT_EQ(tasks.back().opCode, c.finalOp);
        EXPECT_EQ(tasks.back().output, output_);
    }
}

TEST_F(DistancePlannerTest, ColourNodesWidenTheFalloffOrSample) {
    struct Case {
        const char* name;
        uint8_t precision;
        bool second;
        std::vector<uint32_t> tailOps;  // after the propagations
        uint32_t mask;
    };
    // Without a second input the final pass writes a one-channel falloff and one more task turns
    // it into the colour output. With one, the final pass produces the colours directly and the
    // tail is a single task.
    const Case cases[] = {
        {"Rgba8", 0, false, {0x1b02, 0x0708}, kL16},           {"Rgba32f", 2, false, {0x1b03, 0x0608}, kL32f},
        {"Rgba32f 16-bit", 1, false, {0x1b03, 0x0608}, kL32f}, {"Rgba8 sampling", 0, true, {0x1b06}, kL16},
        {"Rgba32f sampling", 2, true, {0x1b07}, kL32f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& tasks =
            plan({.color = true, .precision = c.precision, .log2Width = 5, .log2Height = 6, .second = c.second});
        // For 32 x 64 the larger log2 size is 6, so a seed pass and four propagations come first
        // and the tail starts at index 5.
        ASSERT_EQ(tasks.size(), 5 + c.tailOps.size());
        expectChain(tasks, 5, 6, c.mask);
        for (size_t i = 0; i < c.tailOps.size(); ++i) EXPECT_EQ(tasks[5 + i].opCode, c.tailOps[i]);
        const QueuedTask& final = tasks[5];
        if (c.second) {
            EXPECT_EQ(final.output, output_);
            EXPECT_EQ(final.input1Format, output_->format & PixelFormatMask);
        } else {
            const QueuedTask& widen = tasks[6];
            // Op 0x1b02 leaves its falloff in L16 and 0x1b03 in L32f. The following task has to
            // read that same image, which the next check verifies.
            EXPECT_EQ(final.outputFormat, c.tailOps[0] == 0x1b02 ? kL16 : kL32f);
            EXPECT_EQ(widen.inputs[0], final.output);
            EXPECT_EQ(widen.output, output_);
        }
    }
}

TEST_F(DistancePlannerTest, GraySamplingUsesTheSecondInput) {
    const auto& tasks = plan({.color = false, .precision = 2, .log2Width = 4, .log2Height = 5, .second = true});
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks.back().opCode, 0x1b05u);
    EXPECT_EQ(tasks.back().input1Format, kL32f);
    // Gray sampling fills two input slots; the third must hold the shared null image.
    EXPECT_EQ(tasks.back().inputs[2], nullImage());
}

// edgeFlags = tiling ^ 3; scales 256 / (f32(size) x factor), a factor of 0 or NaN taken as 0.0001;
// the fade word is the node's attenuate-by-distance word; maximum distance and metric as given.
TEST_F(DistancePlannerTest, RecordFromTheNodeFields) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Spelled as bits so that the expected scales are computed from exactly the same float as the
    // replacement factor, as they are compared without tolerance.
    const float small = std::bit_cast<float>(0x38D1B717u);
    struct Case {
        uint32_t tiling;
        float fx, fy;
        uint32_t attenuateByDistance, metric;
        float maxDistance;
        // A set bit marks an axis that does not wrap, the reverse of tiling. Tiling 1 wraps x
        // alone, so 1 ^ 3 = 2 leaves the y bit set.
        uint32_t edgeFlags;
        float scaleX, scaleY;
    };
    // The second case gives 256 / 32 = 8 for x and 256 / 64 = 4 for y. The last shows that a
    // negative factor is not replaced: its x scale is -4, and the negative maximum distance also
    // passes through.
    const Case cases[] = {
        {3, 1.0f, 1.0f, 0, 0, 10.0f, 0, 256.0f / 64.0f, 256.0f / 32.0f},
        {0, 0.5f, 2.0f, kDistanceAttenuateByDistance, 1, 3.5f, 3, 256.0f / (64.0f * 0.5f), 256.0f / (32.0f * 2.0f)},
        {1, 0.0f, nan, 0, 2, 0.0f, 2, 256.0f / (64.0f * small), 256.0f / (32.0f * small)},
        {2, -1.0f, 3.0f, kDistanceAttenuateByDistance, 2, -4.0f, 1, 256.0f / -64.0f, 256.0f / (32.0f * 3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tiling " << c.tiling << " factors " << c.fx << ", " << c.fy);
        const auto& tasks = plan({.color = false,
                                  .precision = 0,
                                  .log2Width = 6,
                                  .log2Height = 5,
                                  .tiling = c.tiling,
                                  .sizeFactor = {c.fx, c.fy},
                                  .attenuateByDistance = c.attenuateByDistance,
                                  .metric = c.metric,
                                  .maxDistance = c.maxDistance});
        ASSERT_FALSE(tasks.empty());
        for (const QueuedTask& t : tasks) {
            EXPECT_EQ(t.params.edgeFlags, c.edgeFlags);
            EXPECT_EQ(t.params.scaleX, c.scaleX);
            EXPECT_EQ(t.params.scaleY, c.scaleY);
            EXPECT_EQ(t.params.attenuateByDistance, c.attenuateByDistance);
            EXPECT_EQ(t.params.metric, c.metric);
            // Compared as bits, so the value must arrive unchanged, including the sign of a zero.
            EXPECT_EQ(std::bit_cast<uint32_t>(t.params.maxDistance), std::bit_cast<uint32_t>(c.maxDistance));
        }
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------
// Node 0 is a uniform 1.0; node 1 shifts it without wrap, so its image is 1.0 where x < 48 and
// y < 40 and 0 elsewhere; node 2, the distance node under test, takes node 1 as its mask. Every
// pixel of the rectangle is a seed, so a pixel's distance is that to the rectangle's nearest
// pixel, measured around the image on a tiling axis.

constexpr uint32_t kSide = 64;
// Follows from the offsets in addPattern: 0.25 x 64 = 16 columns and 0.375 x 64 = 24 rows are
// shifted out, leaving 64 - 16 = 48 and 64 - 24 = 40.
constexpr int64_t kPatternEndX = 48;
constexpr int64_t kPatternEndY = 40;

// Adds both source nodes to the builder and returns the id of the shifted one. The heads use log2
// size 6, which has to agree with kSide.
uint32_t addPattern(tools::GraphBuilder& b) {
    tools::UniformColorNode colour;
    colour.head = test::squareHead(2, 6);
    colour.value = tools::ParamValue::constantFloats({1.0f});
    const uint32_t n0 = b.addNode(tools::encodeUniformColorNode(colour));
    tools::TransformNode shift;
    shift.head = test::squareHead(2, 6);
    shift.input = n0;
    shift.matrixSelector = 1;
    shift.matrix = tools::ParamValue::constantFloats({1, 0, 0, 1});
    shift.offsetSelector = 1;
    shift.offset = tools::ParamValue::constantFloats({0.25f, 0.375f});
    // The zero border is what fills the area uncovered by the shift and so forms the dark part of
    // the mask.
    shift.borderSelector = 1;
    shift.border = tools::ParamValue::constantFloats({0.0f});
    return b.addNode(tools::encodeTransformNode(shift), {n0});
}

// Pixels between x and the pattern's columns [0, 48): straight, or also around the image.
int64_t gap(int64_t v, int64_t end, bool wraps) {
    if (v < end) return 0;
    // The nearest seed column is end - 1, not end. At x = 60 the straight gap is 60 - 47 = 13,
    // while going round reaches column 0 of the next copy after 64 - 60 = 4. That second path is
    // valid because the rectangle starts at 0.
    const int64_t straight = v - (end - 1);
    return wraps ? std::min(straight, int64_t(kSide) - v) : straight;
}

class DistanceRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    std::vector<float> render(tools::GraphBlob blob) {
        // A graph that fails to load yields an empty vector, which the caller's size check reports
        // before any pixel is read.
        if (!graph_.load(std::move(blob))) return {};
        return test::floatsOf(graph_.render(kSide, 4));
    }

    test::GraphRender graph_;
};

TEST_F(DistanceRender, FalloffAroundATwoTonePattern) {
    struct Case {
        const char* name;
        uint8_t tiling;
        uint8_t metric;
        float sizeFactor, maxDistance;
    };
    const Case cases[] = {
        {"Euclidean, clamped", 0, 0, 1.0f, 64.0f},
        {"Euclidean, tiling", 3, 0, 1.0f, 64.0f},
        {"sum, x tiles", 1, 1, 2.0f, 40.0f},
        {"largest axis, y tiles", 2, 2, 0.5f, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::GraphBuilder b;
        const uint32_t pattern = addPattern(b);
        tools::DistanceNode distance;
        distance.head = test::squareHead(2, 6);
        distance.tiling = c.tiling;
        distance.input = pattern;
        distance.metric = c.metric;
        distance.sizeFactor = tools::ParamValue::constantFloats({c.sizeFactor, c.sizeFactor});
        distance.maxDistance = tools::ParamValue::constantFloats({c.maxDistance});
        const uint32_t node = b.addNode(tools::encodeDistanceNode(distance), {pattern});
        b.addOutput(1, node, VelnorathFormatL32f, VelnorathTypeImage, 1);
        const std::vector<float> pixels = render(b.build());
        ASSERT_EQ(pixels.size(), kSide * kSide);

        // 256 units over sizeFactor x 64 pixels; falloff 32767.5 - sqrt(D) x 32767 / maxDistance,
        // scaled by 1 / 32767.5.
        const float scale = 256.0f / (64.0f * c.sizeFactor);
        // Falloff lost per unit of distance. In the first case pixel (49, 0) has a gap of 2 and a
        // scale of 4, so its distance is 8; 32767.5 - 8 x 32767 / 64 = 28671.625, which scales to
        // about 0.875.
        const float k = 32767.0f / c.maxDistance;
        for (int64_t y = 0; y < kSide; ++y) {
            for (int64_t x = 0; x < kSide; ++x) {
                const float fx = float(gap(x, kPatternEndX, (c.tiling & 1) != 0)) * scale;
                const float fy = float(gap(y, kPatternEndY, (c.tiling & 2) != 0)) * scale;
                // Each metric is kept squared so that one square root below serves them all. With
                // fx = 8 and fy = 4 the three give 80, 144 and 64.
                const float d = c.metric == 0   ? fy * fy + fx * fx
                                : c.metric == 1 ? (fx + fy) * (fx + fy)
                                                : std::max(fx, fy) * std::max(fx, fy);
                // Beyond the maximum distance the difference turns negative, so it is cut at 0.
                // Inside the rectangle d is 0 and the full 32767.5 scales to 1.0.
                const float w = std::max(32767.5f - std::sqrt(d) * k, 0.0f);
                const float want = w * std::bit_cast<float>(0x38000080u);
                // ASSERT stops at the first wrong pixel instead of printing up to 4096 failures.
                // The small tolerance leaves room for float rounding.
                ASSERT_NEAR(pixels[y * kSide + x], want, 1e-6f) << x << ", " << y;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
