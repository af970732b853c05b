// Channel shuffle nodes: what the planner queues (the working size of the two inputs, their
// conversions and size steps, the shuffle task with its selectors, the enlargement of a working
// image below the node's size), noted as the tasks are queued on a one-worker context; then
// shuffles of uniform colour and gray sources rendered through the public interface and compared
// with the colours worked out here.
#include "graph/planners/channel_shuffle_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "image/image.h"
#include "kernels/color/channel_shuffle.h"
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

constexpr uint32_t kShuffle = 0x0e00;
constexpr uint32_t kConvert = 0x0608;
// First codes of the 2x groups (variant L16 0, L32f 1, Rgba8 2, Rgba32f 3).
constexpr uint32_t kDoubleBoth = 0x0f04;
constexpr uint32_t kDoubleX = 0x0f08;
constexpr uint32_t kDoubleY = 0x0f0c;
constexpr uint32_t kHalveBoth = 0x0f10;
constexpr uint32_t kHalveX = 0x0f14;
constexpr uint32_t kLastSizeStep = 0x0f23;  // through the same-size copies

// ---- Observing queued tasks ------------------------------------------------------------------------
// A kernel that enqueueing calls for the set-up phase notes each task, then passes every call on to
// the kernel it displaced.

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    const ImageBuffer* inputs[2];
    bool inputHasPixels[2];
    uint8_t inputLog2Width[2], inputLog2Height[2], inputFormat[2];
    uint8_t log2Width, log2Height, format;
    uint32_t words[4];
};

QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    for (int i = 0; i < 2; ++i) {
        noted.inputs[i] = task->inputs[i];
        noted.inputHasPixels[i] = task->inputs[i]->data != nullptr;
        noted.inputLog2Width[i] = task->inputs[i]->log2Width;
        noted.inputLog2Height[i] = task->inputs[i]->log2Height;
        noted.inputFormat[i] = task->inputs[i]->format;
    }
    noted.log2Width = task->output->log2Width;
    noted.log2Height = task->output->log2Height;
    noted.format = task->output->format;
    std::memcpy(noted.words, task->parameters, sizeof(noted.words));
    return noted;
}

constexpr test::OpRange kObservedOps[] = {{kShuffle}, {kConvert}, {kDoubleBoth, kLastSizeStep + 1 - kDoubleBoth}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

class ChannelShufflePlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    ChannelShufflePlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // A kind-7 node of the given precision and log2 size reading a and b (an empty slot for null).
    void setNode(uint8_t precision, uint8_t log2Width, uint8_t log2Height, std::array<uint8_t, 4> sources,
                 ImageBuffer* a, ImageBuffer* b) {
        setHead(KindChannelShuffle, precision, log2Width, log2Height, {a, b});
        for (int k = 0; k < 4; ++k) params_.channelShuffle.channelSource[k] = sources[k];
    }
    ImageBuffer* plan() { return planChannelShuffle(context(), handle(), &evaluation_); }
};

// ---- What is queued ------------------------------------------------------------------------------

// One expected task: its op code (a 2x group's first code gets the variant of the format it runs
// in), the log2 size and format of its output.
struct Step {
    uint32_t op;
    uint8_t log2Width, log2Height, format;
};
uint32_t opOf(const Step& s) { return s.op == kShuffle || s.op == kConvert ? s.op : s.op + variantOf(s.format); }

struct InputShape {
    uint8_t log2Width, log2Height, format;
};

struct PlanCase {
    const char* name;
    uint8_t precision;  // 0: Rgba8 node, 2: Rgba32f node
    uint8_t nodeWidth, nodeHeight;
    InputShape a, b;
    std::vector<Step> steps;  // every task in queue order; exactly one shuffle
};

// The working size is the larger of the two inputs, each axis no larger than the node's.
std::vector<PlanCase> planCases() {
    return {
        {"NodeSizeAndFormatUsedAsTheyAre", 0, 6, 5, {6, 5, kRgba8}, {6, 5, kRgba8}, {{kShuffle, 6, 5, kRgba8}}},
        // Gray replicated into R, G and B by the format conversion alone.
        {"GrayInputOfTheNodeSizeIsConverted",
         0,
         6,
         6,
         {6, 6, kL16},
         {6, 6, kRgba8},
         {{kConvert, 6, 6, kRgba8}, {kShuffle, 6, 6, kRgba8}}},
        // 256 and 64 for a 128 node: working size 128; the first halved once, the second doubled
        // once, each converted within its own fetch; the shuffle writes the node image.
        {"LargerAndSmallerThanTheNode",
         0,
         7,
         7,
         {8, 8, kL16},
         {6, 6, kRgba32f},
         {{kConvert, 8, 8, kRgba8},
          {kHalveBoth, 7, 7, kRgba8},
          {kDoubleBoth, 7, 7, kRgba32f},
          {kConvert, 7, 7, kRgba8},
          {kShuffle, 7, 7, kRgba8}}},
        // 32 and 64 for a 128 node: the first doubled to 64, the shuffle at 64 into a new image,
        // which is then doubled into the node image.
        {"BothSmallerShufflesAtTheLargerInput",
         2,
         7,
         7,
         {5, 5, kRgba32f},
         {6, 6, kRgba32f},
         {{kDoubleBoth, 6, 6, kRgba32f}, {kShuffle, 6, 6, kRgba32f}, {kDoubleBoth, 7, 7, kRgba32f}}},
        // Width from the first input (64), height from the second (32): the working image is below the
        // node in y only.
        {"EachAxisFromTheLargerInput",
         0,
         6,
         6,
         {6, 4, kRgba8},
         {4, 5, kRgba8},
         {{kDoubleY, 6, 5, kRgba8},
          {kDoubleX, 5, 5, kRgba8},
          {kDoubleX, 6, 5, kRgba8},
          {kShuffle, 6, 5, kRgba8},
          {kDoubleY, 6, 6, kRgba8}}},
        {"BothLargerAreReducedToTheNode",
         2,
         5,
         5,
         {7, 6, kRgba32f},
         {6, 6, kL32f},
         {{kHalveBoth, 6, 5, kRgba32f},
          {kHalveX, 5, 5, kRgba32f},
          {kConvert, 6, 6, kRgba32f},
          {kHalveBoth, 5, 5, kRgba32f},
          {kShuffle, 5, 5, kRgba32f}}},
    };
}

bool isEnlargement(uint32_t op) { return op >= kDoubleBoth && op < kHalveBoth; }

TEST_F(ChannelShufflePlannerTest, QueuesConversionsTheShuffleAndTheEnlargement) {
    const std::array<uint8_t, 4> sources = {3, 6, 0, 5};
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(c.name);
        ImageBuffer* a = sourceImage(c.a.log2Width, c.a.log2Height, c.a.format);
        ImageBuffer* b = sourceImage(c.b.log2Width, c.b.log2Height, c.b.format);
        setNode(c.precision, c.nodeWidth, c.nodeHeight, sources, a, b);
        const uint8_t format = c.precision == 0 ? kRgba8 : kRgba32f;
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->log2Width, c.nodeWidth);
        EXPECT_EQ(result->log2Height, c.nodeHeight);
        EXPECT_EQ(result->format, format);

        ASSERT_EQ(queued().size(), c.steps.size());
        size_t shuffleAt = c.steps.size();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "task " << i);
            const QueuedTask& t = queued()[i];
            EXPECT_EQ(t.opCode, opOf(c.steps[i])) << std::hex << t.opCode;
            EXPECT_EQ(t.log2Width, c.steps[i].log2Width);
            EXPECT_EQ(t.log2Height, c.steps[i].log2Height);
            EXPECT_EQ(t.format, c.steps[i].format);
            if (t.opCode == kShuffle) shuffleAt = i;
        }
        ASSERT_LT(shuffleAt, c.steps.size());
        const QueuedTask& shuffle = queued()[shuffleAt];
        for (int k = 0; k < 4; ++k) EXPECT_EQ(shuffle.words[k], sources[k]) << "selector " << k;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "shuffle input " << i);
            const ImageBuffer* source = i == 0 ? a : b;
            EXPECT_NE(shuffle.inputs[i], nullImage());
            // A source already in the working size and format is read as it is (one more reference).
            const bool asItIs = source->log2Width == shuffle.log2Width && source->log2Height == shuffle.log2Height &&
                                source->format == format;
            EXPECT_EQ(shuffle.inputs[i] == source, asItIs);
            EXPECT_EQ(shuffle.inputLog2Width[i], shuffle.log2Width);
            EXPECT_EQ(shuffle.inputLog2Height[i], shuffle.log2Height);
            EXPECT_EQ(shuffle.inputFormat[i], format);
            if (asItIs) continue;
            // Otherwise the last task that wrote it, before the shuffle.
            bool written = false;
            for (size_t k = 0; k < shuffleAt; ++k) written |= queued()[k].output == shuffle.inputs[i];
            EXPECT_TRUE(written);
        }
        const bool atNodeSize = shuffle.log2Width == c.nodeWidth && shuffle.log2Height == c.nodeHeight;
        EXPECT_EQ(shuffle.output == result, atNodeSize);
        if (!atNodeSize) {
            // The working image enlarged into the node image with the planner's flags.
            for (size_t k = shuffleAt + 1; k < queued().size(); ++k) {
                const QueuedTask& t = queued()[k];
                EXPECT_TRUE(isEnlargement(t.opCode)) << std::hex << t.opCode;
                EXPECT_EQ(t.words[0], kPlannerResampleFlags);
                EXPECT_EQ(t.inputs[0], queued()[k - 1].output);
            }
            EXPECT_EQ(queued().back().output, result);
        } else {
            EXPECT_EQ(shuffleAt + 1, queued().size()) << "the shuffle is the last task";
        }

        finish();
        EXPECT_EQ(result->refCount, 1);
        EXPECT_EQ(a->refCount, 1);
        EXPECT_EQ(b->refCount, 1);
        EXPECT_EQ(recordsInUse(), 3u) << "every working image is freed with its tasks";
        dropImage(handle(), result);
        dropImage(handle(), a);
        dropImage(handle(), b);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// An empty slot reads as a cleared image of the node's size: the shuffle never sees NullImage.
TEST_F(ChannelShufflePlannerTest, EmptySlotReadsAsAClearedImage) {
    for (int empty = 0; empty < 2; ++empty) {
        SCOPED_TRACE(testing::Message() << "empty slot " << empty);
        ImageBuffer* source = sourceImage(5, 5, kRgba8);
        setNode(0, 6, 6, {0, 5, 2, 7}, empty == 0 ? nullptr : source, empty == 1 ? nullptr : source);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        const QueuedTask* shuffle = nullptr;
        for (const QueuedTask& t : queued()) {
            if (t.opCode == kShuffle) shuffle = &t;
        }
        ASSERT_NE(shuffle, nullptr);
        EXPECT_EQ(shuffle->output, result) << "the empty slot counts at the node's size";
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(shuffle->inputs[i], nullImage()) << i;
            EXPECT_EQ(shuffle->inputLog2Width[i], 6) << i;
            EXPECT_EQ(shuffle->inputLog2Height[i], 6) << i;
            EXPECT_EQ(shuffle->inputFormat[i], kRgba8) << i;
        }
        EXPECT_TRUE(shuffle->inputHasPixels[empty]) << "the cleared image has its memory at once";
        finish();
        dropImage(handle(), result);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------
// Uniform colour and gray sources of other sizes than the node's, shuffled; each output pixel must
// be the colour worked out here from the sources' values.

struct RenderCase {
    const char* name;
    uint8_t precision;
    uint16_t outputFormat;
    uint8_t nodeLog2;
    uint8_t aLog2, bLog2;
    std::array<float, 4> a;  // colour source
    float b;                 // gray source, replicated into R, G, B with opaque alpha
    std::array<uint8_t, 4> sources;
};

const RenderCase kRenderCases[] = {
    // Node 64: the colour (32) doubled, the gray (64) as it is.
    {"Rgba8 at the larger input", 0, VelnorathFormatRgba8, 6, 5, 6, {1.0f, 0.5f, 0.25f, 0.0f}, 0.5f, {3, 4, 0, 7}},
    // Node 32: the colour at 64 halved, the gray at 16 doubled; the shuffle writes the node.
    {"Rgba8 reduced and enlarged", 0, VelnorathFormatRgba8, 5, 6, 4, {0.2f, 0.4f, 0.6f, 0.8f}, 1.0f, {7, 2, 5, 1}},
    // Node 64: both at 32, so the shuffle runs at 32 and is doubled. Dyadic values keep the 2x
    // steps exact.
    {"Rgba32f below the node", 2, VelnorathFormatRgba32f, 6, 5, 5, {0.75f, -2.5f, 3.0f, 0.125f}, 1.5f, {1, 6, 3, 0}},
    {"Rgba32f every plane of input 1",
     2,
     VelnorathFormatRgba32f,
     5,
     5,
     6,
     {0.5f, 0.25f, 1.0f, 2.0f},
     -4.0f,
     {4, 5, 6, 7}},
};

// The eight planes the kernel chooses from, as host samples: Rgba8 bytes trunc(v x 255 + 0.5);
// the gray L16 sample trunc(v x 32767 + 0.5) taken to 8 bits by >> 7; floats as they are.
std::array<uint32_t, 8> expectedPlanes(const RenderCase& c) {
    std::array<uint32_t, 8> planes{};
    if (c.precision == 0) {
        for (int k = 0; k < 4; ++k) planes[k] = uint32_t(c.a[k] * 255.0f + 0.5f);
        const uint32_t gray = uint32_t(c.b * 32767.0f + 0.5f) >> 7;
        planes[4] = planes[5] = planes[6] = gray;
        planes[7] = 255;
    } else {
        for (int k = 0; k < 4; ++k) planes[k] = std::bit_cast<uint32_t>(c.a[k]);
        planes[4] = planes[5] = planes[6] = std::bit_cast<uint32_t>(c.b);
        planes[7] = std::bit_cast<uint32_t>(1.0f);
    }
    return planes;
}

class ChannelShuffleRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    void load(tools::GraphBlob blob) { ASSERT_TRUE(graph_.load(std::move(blob))); }
    // Renders output 0 synchronously; its pixels as samples (bytes or float bit patterns) in row order.
    std::vector<uint32_t> render(uint32_t side, bool floats) {
        const uint32_t sampleBytes = floats ? 4 : 1;
        return test::samplesOf(graph_.render(side, 4 * sampleBytes), sampleBytes);
    }

    test::GraphRender graph_;
};

TEST_F(ChannelShuffleRender, UniformSourcesShuffled) {
    for (const RenderCase& c : kRenderCases) {
        SCOPED_TRACE(c.name);
        tools::GraphBuilder builder;
        tools::UniformColorNode colour;
        colour.head = test::squareHead(c.precision, c.aLog2);
        colour.color = true;
        colour.value = test::floatParam({c.a[0], c.a[1], c.a[2], c.a[3]});
        const uint32_t a = builder.addNode(tools::encodeUniformColorNode(colour));
        tools::UniformColorNode gray;
        gray.head = test::squareHead(c.precision, c.bLog2);
        gray.value = test::floatParam({c.b});
        const uint32_t b = builder.addNode(tools::encodeUniformColorNode(gray));
        tools::ChannelShuffleNode shuffle;
        shuffle.head = test::squareHead(c.precision, c.nodeLog2);
        shuffle.channelSource = c.sources;
        shuffle.inputA = a;
        shuffle.inputB = b;
        const uint32_t node = builder.addNode(tools::encodeChannelShuffleNode(shuffle), {a, b});
        builder.addOutput(1, node, c.outputFormat, VelnorathTypeImage, 1);
        load(builder.build());

        const uint32_t side = 1u << c.nodeLog2;
        const std::vector<uint32_t> samples = render(side, c.precision != 0);
        ASSERT_EQ(samples.size(), uint64_t(side) * side * 4);
        const std::array<uint32_t, 8> planes = expectedPlanes(c);
        for (uint64_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(samples[i], planes[c.sources[i % 4]]) << "pixel " << i / 4 << " channel " << i % 4;
        }
    }
}

}  // namespace
}  // namespace velnorath
