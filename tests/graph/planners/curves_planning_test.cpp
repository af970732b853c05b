// Curves nodes: what the planner queues (the lookup task with its table, input and parameters in
// every working format; the curve picture's import and size steps), noted as the tasks are queued
// on a one-worker context; then uniform colour sources through known curves rendered through the
// public interface and compared with the values worked out here from the curves.
#include "graph/planners/curves_planning.h"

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
#include "kernels/color/lookup_table_params.h"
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

constexpr uint32_t kImport = 0x0600;
constexpr uint32_t kFirstSizeStep = 0x0f04;
constexpr uint32_t kDoubleY = 0x0f0c;
constexpr uint32_t kHalveX = 0x0f14;
constexpr uint32_t kLastSizeStep = 0x0f23;

uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

using Key = tools::CurveKeyValues;
// A key whose handles sit on it: the segments next to it are straight.
Key point(float x, float y) { return {x, y, x, y, x, y}; }

// ---- Observing queued tasks ------------------------------------------------------------------------

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    const ImageBuffer* inputs[3];
    uint8_t log2Width, log2Height, format;
    std::array<uint8_t, 3> inputShape[3];  // log2 width, log2 height, format
    std::vector<uint8_t> table;            // input 2's bytes when the task was queued
    LookupTableParams params;
};

QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.log2Width = task->output->log2Width;
    noted.log2Height = task->output->log2Height;
    noted.format = task->output->format;
    for (int i = 0; i < 3; ++i) {
        noted.inputs[i] = task->inputs[i];
        noted.inputShape[i] = test::sizeAndFormatOf(task->inputs[i]);
    }
    noted.table = test::pixelBytesOf(task->inputs[2]);
    std::memcpy(&noted.params, task->parameters, sizeof(noted.params));
    return noted;
}

constexpr test::OpRange kObservedOps[] = {
    {kOpLookupTable, 4}, {kImport, 4}, {kFirstSizeStep, kLastSizeStep + 1 - kFirstSizeStep}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

class CurvesPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    CurvesPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // A curves node (kind 45 when there are five curves, else 44) reading `input` (an empty slot for
    // null). Curve data is held as packed keys, as a graph record holds them.
    void setNode(uint8_t precision, uint8_t log2Size, std::vector<std::vector<Key>> curves, ImageBuffer* input,
                 bool wrap = false, bool curveFlag = false) {
        curveBytes_.clear();
        for (const auto& keys : curves) {
            std::vector<uint8_t> bytes(keys.size() * sizeof(Key));
            if (!keys.empty()) std::memcpy(bytes.data(), keys.data(), bytes.size());
            curveBytes_.push_back(std::move(bytes));
        }
        setHead(curves.size() == 5 ? KindCurvesColor : KindCurvesGray, precision, log2Size, log2Size, {input});
        CurvesFields& f = params_.curves;
        f.curveCount = uint32_t(curves.size());
        f.wrap = wrap ? 1 : 0;
        f.curveFlag = curveFlag ? 1 : 0;
        for (size_t i = 0; i < curves.size(); ++i) {
            f.curveKeyCount[i] = uint32_t(curves[i].size());
            f.curveKeys[i] = curveBytes_[i].data();
        }
    }
    ImageBuffer* plan() { return planCurves(context(), handle(), &evaluation_); }

    std::vector<std::vector<uint8_t>> curveBytes_;
};

// ---- What is queued ------------------------------------------------------------------------------

struct TableCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint8_t format;
    uint32_t entries;
};
const TableCase kTableCases[] = {
    {"L16", false, 0, kL16, 1024},
    {"L16 from a 16-bit node", false, 1, kL16, 1024},
    {"L32f", false, 2, kL32f, 1024},
    {"Rgba8", true, 0, kRgba8, 256},
    {"Rgba32f from a 16-bit node", true, 1, kRgba32f, 1024},
    {"Rgba32f", true, 2, kRgba32f, 1024},
};

// The curves of the cases: the master rises from -0.25 to 1.5 (gray nodes); colour nodes keep the
// master empty and give R that curve, G and B none, A a constant 0.5.
std::vector<std::vector<Key>> caseCurves(bool color) {
    const std::vector<Key> ramp = {point(0, -0.25f), point(1, 1.5f)};
    if (!color) return {ramp};
    return {{}, ramp, {}, {}, {point(0.5f, 0.5f)}};
}

// Entry i of the ramp and of the identity, before any conversion.
double rampAt(uint32_t i, uint32_t n) { return -0.25 + 1.75 * double(i) / (n - 1); }
double identityAt(uint32_t i, uint32_t n) { return double(i) / (n - 1); }
double clamp01d(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

TEST_F(CurvesPlannerTest, QueuesOneLookupWithItsTableAndParameters) {
    for (const TableCase& c : kTableCases) {
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " wrap " << wrap);
            ImageBuffer* source = newClearedImage(handle(), 6, 6, c.format);
            setNode(c.precision, 6, caseCurves(c.color), source, wrap);
            ImageBuffer* result = plan();
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->format, c.format);
            ASSERT_EQ(queued().size(), 1u);
            const QueuedTask& t = queued()[0];
            EXPECT_EQ(t.opCode, kOpLookupTable + variantOf(c.format));
            EXPECT_EQ(t.output, result);
            EXPECT_EQ(t.inputs[0], source) << "a source in the node's size and format is read as it is";
            EXPECT_EQ(t.inputs[1], nullImage());
            const std::array<uint8_t, 3> tableShape = {uint8_t(c.entries == 256 ? 8 : 10), 0, c.format};
            EXPECT_EQ(t.inputShape[2], tableShape);
            EXPECT_EQ(t.params.wrap, wrap ? 1u : 0u);
            EXPECT_EQ(t.params.scale, 1.0f - 1.0f / float(c.entries));
            EXPECT_EQ(t.params.offset, 0.5f / float(c.entries));

            // The table as the kernel reads it.
            const uint32_t n = c.entries;
            ASSERT_EQ(t.table.size(), uint64_t(n) << (c.format == kL16                          ? 1
                                                      : c.format == kL32f || c.format == kRgba8 ? 2
                                                                                                : 4));
            for (uint32_t i = 0; i < n; ++i) {
                SCOPED_TRACE(i);
                if (c.format == kL16) {
                    // 0..65535 halved to the 15-bit range.
                    uint16_t v;
                    std::memcpy(&v, t.table.data() + i * 2, 2);
                    ASSERT_NEAR(v, std::floor(clamp01d(rampAt(i, n)) * 65535 + 0.5) / 2, 1.0);
                } else if (c.format == kL32f) {
                    float v;
                    std::memcpy(&v, t.table.data() + i * 4, 4);
                    ASSERT_NEAR(v, rampAt(i, n), 1e-5);
                } else if (c.format == kRgba8) {
                    const uint8_t* e = t.table.data() + i * 4;
                    ASSERT_NEAR(e[0], clamp01d(rampAt(i, n)) * 255, 1.0);
                    ASSERT_NEAR(e[1], identityAt(i, n) * 255, 1.0);
                    ASSERT_EQ(e[3], 128);
                } else {
                    float e[4];
                    std::memcpy(e, t.table.data() + i * 16, 16);
                    // A 16-bit node's float table is clamped to [0, 1]; a float node's is not.
                    const double r = c.precision == 1 ? clamp01d(rampAt(i, n)) : rampAt(i, n);
                    ASSERT_NEAR(e[0], r, 1e-5);
                    ASSERT_NEAR(e[2], identityAt(i, n), 1e-5);
                    ASSERT_EQ(e[3], 0.5f);
                }
            }

            finish();
            EXPECT_EQ(result->refCount, 1);
            EXPECT_EQ(source->refCount, 1);
            EXPECT_EQ(recordsInUse(), 2u) << "the table is freed with its task";
            dropImage(handle(), result);
            dropImage(handle(), source);
            EXPECT_EQ(recordsInUse(), 0u);
        }
    }
}

// Another size and format are fetched into the node's; an empty slot reads as a cleared image.
TEST_F(CurvesPlannerTest, InputIsFetchedInTheNodesFormatAndSize) {
    ImageBuffer* source = newClearedImage(handle(), 5, 5, kL16);
    for (ImageBuffer* input : {source, static_cast<ImageBuffer*>(nullptr)}) {
        SCOPED_TRACE(input == nullptr ? "empty slot" : "L16 32 x 32");
        setNode(2, 6, {{}, {}, {}, {}, {}}, input);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(queued().empty());
        const QueuedTask& lookup = queued().back();
        EXPECT_EQ(lookup.opCode, kOpLookupTable + 3);
        const std::array<uint8_t, 3> working = {6, 6, kRgba32f};
        EXPECT_EQ(lookup.inputShape[0], working);
        EXPECT_NE(lookup.inputs[0], nullImage());
        finish();
        dropImage(handle(), result);
    }
    dropImage(handle(), source);
    EXPECT_EQ(recordsInUse(), 0u);
}

// curveFlag on a 512 x 512 node: the 1024 x 16 picture is imported from host rows, halved in x
// once and doubled in y five times; the record made for the node first is dropped.
TEST_F(CurvesPlannerTest, CurvePictureIsImportedAndResized) {
    for (const TableCase& c : {kTableCases[0], kTableCases[2], kTableCases[3], kTableCases[5]}) {
        SCOPED_TRACE(c.name);
        setNode(c.precision, 9, caseCurves(c.color), nullptr, false, true);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->log2Width, 9);
        EXPECT_EQ(result->log2Height, 9);
        EXPECT_EQ(result->format, c.format);
        ASSERT_EQ(queued().size(), 7u);
        const QueuedTask& import = queued()[0];
        EXPECT_EQ(import.opCode, kImport + variantOf(c.format));
        EXPECT_EQ(import.log2Width, 10);
        EXPECT_EQ(import.log2Height, 4);
        const std::array<uint8_t, 3> hostRows = {10, 4, uint8_t(c.format | HostLayoutFlag)};
        EXPECT_EQ(import.inputShape[0], hostRows);
        uint32_t halvings = 0, doublings = 0;
        for (size_t i = 1; i < queued().size(); ++i) {
            halvings += queued()[i].opCode == kHalveX + variantOf(c.format);
            doublings += queued()[i].opCode == kDoubleY + variantOf(c.format);
        }
        EXPECT_EQ(halvings, 1u);
        EXPECT_EQ(doublings, 5u);
        EXPECT_EQ(queued().back().output, result);
        finish();
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------

class CurvesRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }

    // A uniform colour source (gray, or RGBA with four values) of the node's size through a curves
    // node, as output 1 in the given format.
    void load(uint8_t precision, uint8_t log2Size, const std::vector<float>& colour,
              const std::vector<std::vector<Key>>& curves, uint16_t outputFormat, bool curveFlag = false) {
        tools::GraphBuilder builder;
        tools::UniformColorNode source;
        source.head = test::squareHead(precision, log2Size);
        source.color = colour.size() == 4;
        source.value = test::floatParam(colour);
        const uint32_t a = builder.addNode(tools::encodeUniformColorNode(source));
        tools::CurvesNode node;
        node.head = test::squareHead(precision, log2Size);
        node.color = curves.size() == 5;
        node.curveFlag = curveFlag;
        node.input = a;
        const uint32_t curvesNode = builder.addNode(tools::encodeCurvesNode(node), {a});
        const uint32_t data = builder.addResource(tools::encodeCurveData(curves));
        builder.addOutput(1, curvesNode, outputFormat, VelnorathTypeImage, 1);
        tools::GraphBlob blob = builder.build();
        blob.poke32(blob.nodeRecordOffset(curvesNode) + 12, uint32_t(blob.resourceOffset(data)));
        ASSERT_TRUE(graph_.load(std::move(blob)));
    }

    // Renders output 1 synchronously; its samples (bytes or float bit patterns) in row order.
    std::vector<uint32_t> render(uint32_t side, uint32_t channels, bool isFloat) {
        const uint32_t sampleBytes = isFloat ? 4 : 1;
        return test::samplesOf(graph_.render(side, channels * sampleBytes), sampleBytes);
    }

    test::GraphRender graph_;
};

float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// Gray float: the master y = 0.2 + 0.6 x applied to 0.3.
TEST_F(CurvesRender, GrayFloatThroughAStraightMaster) {
    load(2, 5, {0.3f}, {{point(0, 0.2f), point(1, 0.8f)}}, VelnorathFormatL32f);
    const std::vector<uint32_t> samples = render(32, 1, true);
    ASSERT_EQ(samples.size(), 32u * 32u);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(asFloat(samples[i]), 0.2 + 0.6 * 0.3, 1e-5) << i;
}

// Gray 8-bit: the source's 15-bit sample s = trunc(0.3 . 32767 + 0.5) becomes about
// (0.2 + 0.6 s / 32767) . 32767, delivered as 8 bits (>> 7).
TEST_F(CurvesRender, Gray16BitThroughAStraightMaster) {
    load(0, 5, {0.3f}, {{point(0, 0.2f), point(1, 0.8f)}}, VelnorathFormatL8);
    const std::vector<uint32_t> samples = render(32, 1, false);
    ASSERT_EQ(samples.size(), 32u * 32u);
    const double s = std::floor(0.3 * 32767 + 0.5);
    const double want = std::floor((0.2 + 0.6 * s / 32767) * 32767) / 128;
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], want, 1.0) << i;
}

// Colour float: R inverted, G untouched, B flat at 0.5, A untouched, no master.
TEST_F(CurvesRender, ColourFloatChannelCurves) {
    load(2, 5, {0.25f, 0.5f, 0.75f, 1.0f}, {{}, {point(0, 1), point(1, 0)}, {}, {point(0.5f, 0.5f)}, {}},
         VelnorathFormatRgba32f);
    const std::vector<uint32_t> samples = render(32, 4, true);
    ASSERT_EQ(samples.size(), 32u * 32u * 4u);
    const double want[4] = {0.75, 0.5, 0.5, 1.0};
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(asFloat(samples[i]), want[i % 4], 1e-5) << i;
}

// Colour 8-bit: R identity and G flat at 0.5, then the master inverts R, G and B; A untouched.
TEST_F(CurvesRender, ColourBytesWithAnInvertingMaster) {
    const std::vector<float> colour = {0.2f, 0.9f, 0.6f, 0.4f};
    load(0, 5, colour, {{point(0, 1), point(1, 0)}, {}, {point(0.5f, 0.5f)}, {}, {}}, VelnorathFormatRgba8);
    const std::vector<uint32_t> samples = render(32, 4, false);
    ASSERT_EQ(samples.size(), 32u * 32u * 4u);
    double want[4];
    for (int c = 0; c < 4; ++c) want[c] = std::floor(colour[c] * 255 + 0.5);
    want[0] = 255 - want[0];
    want[1] = 255 - 128;
    want[2] = 255 - want[2];
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], want[i % 4], 1.0) << i;
}

// The curve itself as the image: a 64-wide picture is the 1024-entry table halved four times, so
// pixel x is the mean of entries 16x to 16x + 15 of y = 0.2 + 0.6 t, the same on every row.
TEST_F(CurvesRender, CurvePictureOfAGrayFloatNode) {
    load(2, 6, {0.0f}, {{point(0, 0.2f), point(1, 0.8f)}}, VelnorathFormatL32f, /*curveFlag=*/true);
    const std::vector<uint32_t> samples = render(64, 1, true);
    ASSERT_EQ(samples.size(), 64u * 64u);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const double want = 0.2 + 0.6 * (16.0 * x + 7.5) / 1023;
            ASSERT_NEAR(asFloat(samples[y * 64 + x]), want, 1e-5) << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace velnorath
