// Transform nodes: what the planner queues for each form of map (no work, tile copy at an offset,
// conversion, 2x reductions, same-size halving passes, affine sampling with its matrix, edge word
// and border value), noted as the tasks are queued on a one-worker context; then transform graphs
// rendered through the public interface and compared pixel by pixel with the map evaluated here,
// and a bypassed blend that hands its input through unchanged.
#include "graph/planners/transform_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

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
#include "kernels/resample/resample_params.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/job_fixture.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;

// First op codes of the groups the planner queues (variant L16 0, L32f 1, Rgba8 2, Rgba32f 3).
constexpr uint32_t kSample = 0x0f00;
constexpr uint32_t kDoubleBoth = 0x0f04;
constexpr uint32_t kDoubleY = 0x0f0c;
constexpr uint32_t kHalveBoth = 0x0f10;
constexpr uint32_t kCopyAtOffset = 0x0f24;
constexpr uint32_t kConvert = 0x0608;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- Observing queued tasks ------------------------------------------------------------------------
// Tasks are noted by a kernel that enqueueing calls for the set-up phase, when the parameter record,
// the edge word and the scratch matrix are complete; it then passes every call to the kernel it
// displaced, so pixels come out as without it.

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    const ImageBuffer* input;  // input 0
    bool inputHasNoImage;      // input 0 is NullImage
    uint8_t outputLog2Width, outputLog2Height, outputFormat;
    uint32_t words[4];  // ResampleParams words 0-3
    uint32_t edgeMode;
    std::optional<std::array<float, 8>> matrix;  // the AffineMatrix8 of input 2, when it has pixels
};

QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.input = task->inputs[0];
    noted.inputHasNoImage = task->inputs[0] == nullImage();
    noted.outputLog2Width = task->output->log2Width;
    noted.outputLog2Height = task->output->log2Height;
    noted.outputFormat = task->output->format;
    std::memcpy(noted.words, task->parameters, sizeof(noted.words));
    noted.edgeMode = task->edgeMode;
    noted.matrix = test::affineMatrixOf(task->inputs[2]);
    return noted;
}

constexpr test::OpRange kObservedOps[] = {{kConvert}, {kSample, kCopyAtOffset + 4 - kSample}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

// The transform fields a case starts from: an identity map, wrapping on both axes, nearest, no level.
TransformFields identityFields() {
    TransformFields t{};
    t.tiling = 3;
    t.matrix[0] = 1.0f;
    t.matrix[3] = 1.0f;
    return t;
}

// The fields the evaluation gives a bypassed node.
TransformFields passThroughFields() {
    TransformFields t = identityFields();
    t.levelSet = 1;
    t.bilinear = 1;
    return t;
}

class TransformPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    TransformPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // A node of the given kind parity, precision and log2 size reading source through slot 0 (no
    // input when source is null).
    void setNode(bool color, uint8_t precision, uint8_t log2Width, uint8_t log2Height, const TransformFields& fields,
                 ImageBuffer* source) {
        setHead(color ? KindTransformColor : KindTransformGray, precision, log2Width, log2Height, {source});
        params_.transform = fields;
    }
    ImageBuffer* plan() { return planTransform(context(), handle(), &evaluation_); }
};

// ---- What is queued ------------------------------------------------------------------------------

// One expected task. The fields checked depend on the group: sampling its matrix and edge word,
// copies at an offset their two offset words, 2x steps their ResampleParams word.
struct Step {
    uint32_t op;  // group's first code; the variant of the node's format is added
    uint8_t log2Width, log2Height;
    std::array<float, 8> matrix{};
    uint32_t edge = 0;
    int32_t offsetX = 0, offsetY = 0;
    uint32_t resampleFlags = 0;
};

Step sample(uint8_t w, uint8_t h, std::array<float, 8> matrix, uint32_t edge) { return {kSample, w, h, matrix, edge}; }
Step copyAt(uint8_t w, uint8_t h, int32_t ox, int32_t oy) { return {kCopyAtOffset, w, h, {}, 0, ox, oy}; }
Step resample(uint32_t op, uint8_t w, uint8_t h, uint32_t flags) { return {op, w, h, {}, 0, 0, 0, flags}; }
Step convert(uint8_t w, uint8_t h) { return {kConvert, w, h}; }

struct PlanCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint8_t nodeWidth, nodeHeight;
    uint8_t sourceWidth, sourceHeight, sourceFormat;
    TransformFields fields;
    std::vector<Step> steps;  // empty: the input itself is the node's image
};

TransformFields withFields(TransformFields t, std::array<float, 4> matrix, std::array<float, 2> offset = {0, 0},
                           uint32_t tiling = 3, uint8_t bilinear = 0, uint8_t levelSet = 0, uint16_t level = 0) {
    for (int i = 0; i < 4; ++i) t.matrix[i] = matrix[i];
    t.offset[0] = offset[0];
    t.offset[1] = offset[1];
    t.tiling = tiling;
    t.bilinear = bilinear;
    t.levelSet = levelSet;
    t.level = level;
    return t;
}

// The expected matrices are worked out by hand from the map: for source SW x SH (scaled by the
// halving passes) and output OW x OH, ma = a SW / OW, mb = c SW / OH, mc = b SH / OW, md = d SH / OH,
// mx = (0.5 - (a + c) / 2 + offset.x) SW, my = (0.5 - (b + d) / 2 + offset.y) SH.
std::vector<PlanCase> planCases() {
    const TransformFields id = identityFields();
    std::vector<PlanCase> cases = {
        {"IdentitySameSizeAndFormat", true, 0, 6, 6, 6, 6, kRgba8, id, {}},
        {"IdentityOtherFormatWrapping",
         false,
         2,
         6,
         5,
         6,
         5,
         kL16,
         withFields(id, {1, 0, 0, 1}, {0, 0}, 3, 1),
         {convert(6, 5), copyAt(6, 5, 0, 0)}},
        {"IdentityOtherFormatNotWrapping",
         true,
         1,
         5,
         5,
         5,
         5,
         kRgba8,
         withFields(id, {1, 0, 0, 1}, {0, 0}, 0, 1),
         {convert(5, 5), sample(5, 5, {1, 0, 0, 0, 0, 1, 0, 0}, NoWrapX | NoWrapY)}},
        // Level 2 forces both axes to wrap and reduces 64 -> 16 before a pass over the reduced image.
        {"IdentityWithLevel",
         true,
         0,
         6,
         6,
         6,
         6,
         kRgba8,
         withFields(id, {1, 0, 0, 1}, {0, 0}, 0, 0, 1, 2),
         {resample(kHalveBoth, 5, 5, 4), resample(kHalveBoth, 4, 4, 4),
          sample(6, 6, {0.25f, 0, 0, 0, 0, 0.25f, 0, 0}, 0)}},
        {"WholeTileShiftIsACopy",
         false,
         0,
         8,
         4,
         8,
         4,
         kL16,
         withFields(id, {1, 0, 0, 1}, {0.25f, 0}),
         {copyAt(8, 4, 64, 0)}},
        {"NegativeWholeTileShiftIsACopy",
         false,
         0,
         8,
         5,
         8,
         5,
         kL16,
         withFields(id, {1, 0, 0, 1}, {-0.125f, 0.5f}),
         {copyAt(8, 5, -32, 16)}},
        {"ShiftOffTheTileGridSamples",
         false,
         0,
         8,
         4,
         8,
         4,
         kL16,
         withFields(id, {1, 0, 0, 1}, {0.1f, 0}),
         {sample(8, 4, {1, 0, 0, 0.1f * 256.0f, 0, 1, 0, 0}, 0)}},
        // mx = 64 + 0.75: nearest sampling reads x + 65, a copy at 64 would be one pixel off.
        {"FractionalShiftAboveATileSamples",
         false,
         0,
         8,
         4,
         8,
         4,
         kL16,
         withFields(id, {1, 0, 0, 1}, {0.25f + 0.75f / 256.0f, 0}),
         {sample(8, 4, {1, 0, 0, 64.75f, 0, 1, 0, 0}, 0)}},
        {"ShiftWithoutWrapSamples",
         true,
         2,
         6,
         6,
         6,
         6,
         kRgba32f,
         withFields(id, {1, 0, 0, 1}, {0.25f, 0}, 2),
         {sample(6, 6, {1, 0, 0, 16, 0, 1, 0, 0}, NoWrapX)}},
        // Every tap of the mirror is on a texel centre: bilinear is dropped.
        {"MirrorDropsBilinear",
         true,
         0,
         6,
         6,
         6,
         6,
         kRgba8,
         withFields(id, {-1, 0, 0, 1}, {0, 0}, 3, 1),
         {sample(6, 6, {-1, 0, 0, 64, 0, 1, 0, 0}, 0)}},
        // m = 16 gives L = 2: 256 -> 64 by two reductions, then ma = md = 1 with mx = my = -96.
        {"MinifyByFourReducesFirst",
         false,
         2,
         8,
         8,
         8,
         8,
         kL32f,
         withFields(id, {4, 0, 0, 4}, {0, 0}, 0),
         {resample(kHalveBoth, 7, 7, 7), resample(kHalveBoth, 6, 6, 7), sample(8, 8, {1, 0, 0, -96, 0, 1, 0, -96}, 3)}},
        // The same on a wrapping image ends in a whole-tile copy from the reduced image.
        {"MinifyByFourWrappingEndsInACopy",
         false,
         2,
         8,
         8,
         8,
         8,
         kL32f,
         withFields(id, {4, 0, 0, 4}),
         {resample(kHalveBoth, 7, 7, 4), resample(kHalveBoth, 6, 6, 4), copyAt(8, 8, -96, -96)}},
        {"MagnifyHasNoReduction",
         true,
         0,
         6,
         6,
         6,
         6,
         kRgba8,
         withFields(id, {0.5f, 0, 0, 0.5f}, {0, 0}, 3, 1),
         {sample(6, 6, {0.5f, 0, 0, 16, 0, 0.5f, 0, 16}, kResampleBilinear)}},
        // A narrow tall source: no reduction keeps 16 pixels, so six halving passes, x only for k < 4;
        // then SW = 16 / 16 and SH = 1024 / 64.
        {"NarrowSourceHalvesInPlace",
         false,
         0,
         4,
         4,
         4,
         10,
         kL16,
         withFields(id, {1, 0, 0, 1}, {0, 0}, 3, 0, 1, 6),
         {sample(4, 10, {2, 0, 0, 0, 0, 2, 0, 0}, 4), sample(4, 10, {2, 0, 0, 0, 0, 2, 0, 0}, 4),
          sample(4, 10, {2, 0, 0, 0, 0, 2, 0, 0}, 4), sample(4, 10, {2, 0, 0, 0, 0, 2, 0, 0}, 4),
          sample(4, 10, {1, 0, 0, 0, 0, 2, 0, 0}, 4), sample(4, 10, {1, 0, 0, 0, 0, 2, 0, 0}, 4),
          sample(4, 4, {1.0f / 16, 0, 0, 0, 0, 1, 0, 0}, 0)}},
        // The sizes of a quarter turn map exactly: no size change; |mb| = |mc| = 1 drops bilinear.
        {"QuarterTurnOfMatchingSizes",
         true,
         0,
         7,
         6,
         6,
         7,
         kRgba8,
         withFields(id, {0, 1, -1, 0}, {0, 0}, 3, 1),
         {sample(7, 6, {0, -1, 0, 64, 1, 0, 0, 0}, 0)}},
        // Otherwise the source is first brought to the turned size (64 x 128) by 2x steps.
        {"QuarterTurnOfOtherSizesResamplesFirst",
         true,
         0,
         7,
         6,
         6,
         6,
         kRgba8,
         withFields(id, {0, 1, -1, 0}, {0, 0}, 3, 1),
         {resample(kDoubleY, 6, 7, 4), sample(7, 6, {0, -1, 0, 64, 1, 0, 0, 0}, 0)}},
        // An identity into another size with bilinear and no level: 2x steps straight into the node.
        {"IdentityOfOtherSizeResamplesIntoTheNode",
         true,
         0,
         6,
         6,
         5,
         5,
         kRgba8,
         withFields(id, {1, 0, 0, 1}, {0, 0}, 3, 1),
         {resample(kDoubleBoth, 6, 6, 4)}},
        // The pass-through of a bypassed node.
        {"PassThroughSameSizeAndFormat", true, 0, 6, 6, 6, 6, kRgba8, passThroughFields(), {}},
        {"PassThroughOtherSize",
         true,
         0,
         6,
         5,
         5,
         6,
         kRgba8,
         passThroughFields(),
         {sample(6, 5, {0.5f, 0, 0, 0, 0, 2, 0, 0}, kResampleBilinear)}},
        {"PassThroughOtherFormat",
         false,
         2,
         5,
         5,
         5,
         5,
         kL16,
         passThroughFields(),
         {convert(5, 5), copyAt(5, 5, 0, 0)}},
    };
    return cases;
}

TEST_F(TransformPlannerTest, QueuesTheTasksOfEachForm) {
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(c.name);
        ImageBuffer* source = sourceImage(c.sourceWidth, c.sourceHeight, c.sourceFormat);
        setNode(c.color, c.precision, c.nodeWidth, c.nodeHeight, c.fields, source);
        NodeParamHeader head = params_.head;
        const uint8_t format = workingFormatOf(&head);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);

        if (c.steps.empty()) {
            EXPECT_EQ(result, source);
            EXPECT_EQ(source->refCount, 2) << "one more reference for the node";
            EXPECT_TRUE(queued().empty());
            dropImage(handle(), result);
        } else {
            EXPECT_NE(result, source);
            EXPECT_EQ(result->log2Width, c.nodeWidth);
            EXPECT_EQ(result->log2Height, c.nodeHeight);
            EXPECT_EQ(result->format, format);
            ASSERT_EQ(queued().size(), c.steps.size());
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "task " << i);
                const Step& s = c.steps[i];
                const QueuedTask& t = queued()[i];
                EXPECT_EQ(t.opCode, s.op == kConvert ? kConvert : s.op + variantOf(format)) << std::hex << t.opCode;
                EXPECT_EQ(t.outputLog2Width, s.log2Width);
                EXPECT_EQ(t.outputLog2Height, s.log2Height);
                EXPECT_EQ(t.outputFormat, format);
                EXPECT_EQ(t.input, i == 0 ? source : queued()[i - 1].output) << "a chain from the input";
                EXPECT_EQ(t.output == result, i + 1 == c.steps.size());
                if (s.op == kSample) {
                    ASSERT_TRUE(t.matrix.has_value());
                    for (int k = 0; k < 8; ++k) EXPECT_EQ((*t.matrix)[k], s.matrix[k]) << "matrix word " << k;
                    EXPECT_EQ(t.edgeMode, s.edge);
                } else if (s.op == kCopyAtOffset) {
                    EXPECT_EQ(int32_t(t.words[0]), s.offsetX);
                    EXPECT_EQ(int32_t(t.words[1]), s.offsetY);
                    EXPECT_EQ(t.edgeMode, 0u);
                } else if (s.op != kConvert) {
                    EXPECT_EQ(t.words[0], s.resampleFlags);
                }
            }
            finish();
            EXPECT_EQ(result->refCount, 1);
            EXPECT_EQ(source->refCount, 1);
            EXPECT_EQ(recordsInUse(), 2u) << "every intermediate and scratch is freed with its tasks";
            dropImage(handle(), result);
        }
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// Each sampling task carries the node's border colour in the format of its output.
TEST_F(TransformPlannerTest, BorderValueInTheOutputFormat) {
    const struct {
        bool color;
        uint8_t precision;
        std::array<float, 4> border;
        std::array<uint32_t, 4> words;
    } cases[] = {
        // trunc(v x 255), low byte, no clamp: 127.5 -> 127, 510 -> 0xFE, -25.5 -> -25 -> 0xE7.
        {true, 0, {0.5f, 1.0f, -0.1f, 2.0f}, {0x7F | 0xFFu << 8 | 0xE7u << 16 | 0xFEu << 24, 0, 0, 0}},
        {true, 0, {kNaN, 0.0f, 1.0f, 1.0f}, {0xFFFF0000u, 0, 0, 0}},
        // trunc(v x 32767) in both halves.
        {false, 0, {0.5f, 0, 0, 0}, {16383u | 16383u << 16, 0, 0, 0}},
        {false, 1, {1.0f, 0, 0, 0}, {32767u | 32767u << 16, 0, 0, 0}},
        {false, 2, {0.3f, 0, 0, 0}, {std::bit_cast<uint32_t>(0.3f), 0, 0, 0}},
        {true,
         2,
         {0.25f, -1.0f, kInf, 3.0f},
         {std::bit_cast<uint32_t>(0.25f), std::bit_cast<uint32_t>(-1.0f), std::bit_cast<uint32_t>(kInf),
          std::bit_cast<uint32_t>(3.0f)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.color << " precision " << int(c.precision));
        TransformFields fields = withFields(identityFields(), {1, 0, 0, 1}, {0.5f, 0}, 0);
        for (int i = 0; i < 4; ++i) fields.borderColor[i] = c.border[i];
        NodeParamHeader head{};
        head.kind = c.color ? KindTransformColor : KindTransformGray;
        head.formatBits = c.precision;
        ImageBuffer* source = sourceImage(5, 5, workingFormatOf(&head));
        setNode(c.color, c.precision, 5, 5, fields, source);
        ImageBuffer* result = plan();
        ASSERT_EQ(queued().size(), 1u);
        EXPECT_EQ(queued()[0].opCode & ~3u, kSample);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(queued()[0].words[i], c.words[i]) << "word " << i;
        finish();
        dropImage(handle(), result);
        dropImage(handle(), source);
    }
}

// A node whose input is absent reads a cleared image of its own size and format, never NullImage.
TEST_F(TransformPlannerTest, AbsentInputReadsAsAClearedImage) {
    setNode(true, 0, 5, 4, identityFields(), nullptr);
    ImageBuffer* identity = plan();
    ASSERT_NE(identity, nullptr) << "an identity never gives no image";
    EXPECT_EQ(identity->log2Width, 5);
    EXPECT_EQ(identity->log2Height, 4);
    EXPECT_EQ(identity->format, kRgba8);
    ASSERT_TRUE(imageHasData(identity));
    for (uint64_t i = 0; i < imageByteSize(identity); ++i) ASSERT_EQ(identity->data[i], 0) << i;
    EXPECT_TRUE(queued().empty());
    dropImage(handle(), identity);

    TransformFields mirror = withFields(identityFields(), {-1, 0, 0, 1}, {0, 0}, 0);
    mirror.borderColor[0] = 1.0f;
    setNode(false, 2, 5, 4, mirror, nullptr);
    ImageBuffer* mirrored = plan();
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_FALSE(queued()[0].inputHasNoImage);
    finish();
    ASSERT_TRUE(imageHasData(mirrored));
    const auto* pixels = reinterpret_cast<const float*>(mirrored->data);
    for (uint32_t i = 0; i < imagePixelCount(mirrored); ++i) ASSERT_EQ(pixels[i], 0.0f) << i;
    dropImage(handle(), mirrored);
    EXPECT_EQ(recordsInUse(), 0u);
}

// Maps computed by a graph's code may be anything: each is planned and run without reading outside
// the source (the sanitizer builds watch), and the node image gets its pixels.
TEST_F(TransformPlannerTest, NonFiniteAndHugeMapsRunSafely) {
    const struct {
        const char* name;
        std::array<float, 4> matrix;
        std::array<float, 2> offset;
        uint32_t tiling;
    } cases[] = {
        {"InfiniteOffsetWrapping", {1, 0, 0, 1}, {kInf, -kInf}, 3},  // a copy from offset INT32_MIN
        {"NaNOffset", {1, 0, 0, 1}, {kNaN, 0}, 3},
        {"NaNMatrix", {kNaN, 0, 0, kNaN}, {0, 0}, 0},
        {"InfiniteMatrix", {kInf, 0, 0, -kInf}, {0, 0}, 3},
        {"HugeMinification", {1e10f, 0, 0, 1e10f}, {0, 0}, 3},  // level clamped to the source size
        {"HugeOffset", {1, 0, 0, 1}, {3e9f, 1e20f}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer* source = sourceImage(6, 5, kRgba8);
        setNode(true, 0, 5, 6, withFields(identityFields(), c.matrix, c.offset, c.tiling), source);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_FALSE(queued().empty());
        finish();
        EXPECT_TRUE(imageHasData(result));
        dropImage(handle(), result);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// The level is log2 of the longer source-axis length of the map, rounded half up.
TEST(TransformLevelTest, RoundsTheLongerAxisLengthHalfUp) {
    const struct {
        std::array<float, 4> matrix;
        uint32_t iw, ih, ow, oh;
        int32_t level;
    } cases[] = {
        {{1, 0, 0, 1}, 8, 8, 8, 8, 0},        {{4, 0, 0, 4}, 8, 8, 8, 8, 2},
        {{0.5f, 0, 0, 0.5f}, 8, 8, 8, 8, -1},                                 // unclamped
        {{1, 0, 0, 1}, 8, 8, 6, 6, 2},                                        // 256 -> 64 pixels
        {{1, 0, 0, 1}, 10, 4, 4, 4, 6},                                       // the longer axis counts
        {{1, 1, 1, 1}, 8, 8, 8, 8, 1},                                        // length sqrt 2: log2 0.5 rounds up
        {{1.41f, 0, 0, 1}, 8, 8, 8, 8, 0},                                    // just under sqrt 2
        {{0, 8, -8, 0}, 8, 8, 8, 8, 3},       {{3, 0, 0, 1}, 6, 6, 6, 6, 2},  // log2 3 = 1.58
        {{0, 0, 0, 0}, 8, 8, 8, 8, 0},        {{kNaN, kNaN, kNaN, kNaN}, 8, 8, 8, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.matrix[0] << " " << c.matrix[1] << " " << c.matrix[2] << " " << c.matrix[3]
                                        << " from " << c.iw << "x" << c.ih << " to " << c.ow << "x" << c.oh);
        EXPECT_EQ(transformLevel(c.matrix.data(), c.iw, c.ih, c.ow, c.oh), c.level);
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------
// Node 0 is a uniform colour C; node 1 turns it into a pattern by a shift without wrap: its image is
// C where x < 3W/4 and y < 5H/8 and the border colour B elsewhere; node 2, the transform under
// test, reads node 1. Host pixels are 4 bytes (Rgba8 or L32f), compared as words.

constexpr uint32_t kSide = 64;
constexpr uint32_t kPatternEndX = 48;  // 3/4 of the side
constexpr uint32_t kPatternEndY = 40;  // 5/8

struct PixelFormatCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint16_t outputFormat;
    std::vector<float> colour, border;  // one value for gray nodes
    uint32_t colourWord, borderWord;    // the host pixels
};

uint32_t rgba8Word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

const PixelFormatCase kPixelFormats[] = {
    // C rounds half up (x 255 + 0.5); B truncates (x 255).
    {"Rgba8",
     true,
     0,
     VelnorathFormatRgba8,
     {1.0f, 0.5f, 0.25f, 1.0f},
     {0.2f, 0.4f, 1.0f, 1.0f},
     rgba8Word(255, 128, 64, 255),
     rgba8Word(uint32_t(std::trunc(0.2f * 255.0f)), uint32_t(std::trunc(0.4f * 255.0f)), 255, 255)},
    {"L32f",
     false,
     2,
     VelnorathFormatL32f,
     {0.75f},
     {-2.5f},
     std::bit_cast<uint32_t>(0.75f),
     std::bit_cast<uint32_t>(-2.5f)},
};

tools::NodeHeadValues head(const PixelFormatCase& f, uint32_t log2Size = 6) {
    tools::NodeHeadValues h;
    h.log2Width = uint8_t(log2Size);
    h.log2Height = uint8_t(log2Size);
    h.precision = f.precision;
    return h;
}

// The transform under test: matrix (a, b, c, d), offset, tiling, bilinear; the border is B.
struct MapCase {
    const char* name;
    std::array<float, 4> matrix;
    std::array<float, 2> offset;
    uint8_t tiling;
};

tools::TransformNode transformNode(const PixelFormatCase& f, uint32_t input, const MapCase& m) {
    tools::TransformNode node;
    node.head = head(f);
    node.color = f.color;
    node.input = input;
    node.tiling = m.tiling;
    node.matrixSelector = 1;
    node.matrix = tools::ParamValue::constantFloats({m.matrix[0], m.matrix[1], m.matrix[2], m.matrix[3]});
    node.offsetSelector = 1;
    node.offset = tools::ParamValue::constantFloats({m.offset[0], m.offset[1]});
    node.borderSelector = 1;
    node.border = test::floatParam(f.border);
    return node;
}

// Node 0 the colour, node 1 the pattern; returns node 1.
uint32_t addPattern(tools::GraphBuilder& b, const PixelFormatCase& f) {
    tools::UniformColorNode colour;
    colour.head = head(f);
    colour.color = f.color;
    colour.value = test::floatParam(f.colour);
    const uint32_t n0 = b.addNode(tools::encodeUniformColorNode(colour));
    const MapCase shift{"pattern", {1, 0, 0, 1}, {0.25f, 0.375f}, 0};
    return b.addNode(tools::encodeTransformNode(transformNode(f, n0, shift)), {n0});
}

bool inPattern(int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < kPatternEndX && y < kPatternEndY; }

class TransformRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    void load(tools::GraphBlob blob) { ASSERT_TRUE(graph_.load(std::move(blob))); }
    // Renders output 0 synchronously; its pixels as 32-bit words in row order.
    std::vector<uint32_t> render() { return test::samplesOf(graph_.render(kSide, 4), 4); }

    test::GraphRender graph_;
};

// Maps whose every output pixel reads one known pattern texel, given as a function of (x, y);
// exact in the engine's fixed point.
struct ExactMapCase {
    MapCase map;
    // The pattern texel output pixel (x, y) reads, wrapped by the side when the map wraps.
    void (*texel)(int64_t x, int64_t y, int64_t* sx, int64_t* sy);
};

const ExactMapCase kExactMaps[] = {
    {{"Identity", {1, 0, 0, 1}, {0, 0}, 3},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = x;
         *sy = y;
     }},
    // A whole-tile shift by (16, -32) pixels on a wrapping image.
    {{"TileShift", {1, 0, 0, 1}, {0.25f, -0.5f}, 3},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = x + 16;
         *sy = y - 32;
     }},
    // A shift of 16.75 pixels: nearest sampling of the centre x + 0.5 reads x + 17, not the tile
    // x + 16.
    {{"ShiftJustPastATile", {1, 0, 0, 1}, {16.75f / 64, 0}, 3},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = x + 17;
         *sy = y;
     }},
    // Scale by 2 about the centre: source x = x / 2 + 16 (nearest of (x + 0.5) / 2 + 16).
    {{"ZoomIn", {0.5f, 0, 0, 0.5f}, {0, 0}, 3},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = x / 2 + 16;
         *sy = y / 2 + 16;
     }},
    // A quarter turn: x' = 0.5 - (v - 0.5), y' = u, so source (W - 1 - y, x).
    {{"QuarterTurn", {0, 1, -1, 0}, {0, 0}, 3},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = int64_t(kSide) - 1 - y;
         *sy = x;
     }},
    {{"Mirror", {-1, 0, 0, 1}, {0, 0}, 0},
     [](int64_t x, int64_t y, int64_t* sx, int64_t* sy) {
         *sx = int64_t(kSide) - 1 - x;
         *sy = y;
     }},
};

int64_t wrapSide(int64_t v) { return ((v % kSide) + kSide) % kSide; }

TEST_F(TransformRender, ExactMapsOfAPattern) {
    for (const PixelFormatCase& f : kPixelFormats) {
        for (const ExactMapCase& c : kExactMaps) {
            SCOPED_TRACE(testing::Message() << f.name << " " << c.map.name);
            tools::GraphBuilder b;
            const uint32_t pattern = addPattern(b, f);
            const uint32_t node = b.addNode(tools::encodeTransformNode(transformNode(f, pattern, c.map)), {pattern});
            b.addOutput(1, node, f.outputFormat, VelnorathTypeImage, 1);
            load(b.build());
            const std::vector<uint32_t> pixels = render();
            ASSERT_EQ(pixels.size(), kSide * kSide);
            for (int64_t y = 0; y < kSide; ++y) {
                for (int64_t x = 0; x < kSide; ++x) {
                    int64_t sx = 0, sy = 0;
                    c.texel(x, y, &sx, &sy);
                    const bool colour = inPattern(wrapSide(sx), wrapSide(sy));
                    ASSERT_EQ(pixels[y * kSide + x], colour ? f.colourWord : f.borderWord) << x << ", " << y;
                }
            }
        }
    }
}

// Minification by 2 on a wrapping image: one 2x reduction of the pattern (whose edges fall between
// 2 x 2 blocks, so the averages are exact) and a copy from (-16, -16): source ((x - 16) mod 32) of
// the half-size pattern.
TEST_F(TransformRender, MinifyByTwoReducesTheWrappedPattern) {
    for (const PixelFormatCase& f : kPixelFormats) {
        SCOPED_TRACE(f.name);
        tools::GraphBuilder b;
        const uint32_t pattern = addPattern(b, f);
        const MapCase shrink{"shrink", {2, 0, 0, 2}, {0, 0}, 3};
        const uint32_t node = b.addNode(tools::encodeTransformNode(transformNode(f, pattern, shrink)), {pattern});
        b.addOutput(1, node, f.outputFormat, VelnorathTypeImage, 1);
        load(b.build());
        const std::vector<uint32_t> pixels = render();
        ASSERT_EQ(pixels.size(), kSide * kSide);
        const int64_t half = kSide / 2;
        for (int64_t y = 0; y < kSide; ++y) {
            for (int64_t x = 0; x < kSide; ++x) {
                const int64_t rx = (((x - 16) % half) + half) % half;
                const int64_t ry = (((y - 16) % half) + half) % half;
                const bool colour = inPattern(2 * rx, 2 * ry);
                ASSERT_EQ(pixels[y * kSide + x], colour ? f.colourWord : f.borderWord) << x << ", " << y;
            }
        }
    }
}

// A rotation by 30 degrees without wrap, nearest: each output centre is mapped here in double
// precision; pixels whose source position lies within 1/1000 pixel of a texel edge are not judged.
TEST_F(TransformRender, RotationWithBorder) {
    const double angle = 30.0 * 3.14159265358979323846 / 180.0;
    const float cs = float(std::cos(angle));
    const float sn = float(std::sin(angle));
    const MapCase rotate{"rotate", {cs, sn, -sn, cs}, {0.0625f, 0}, 0};
    for (const PixelFormatCase& f : kPixelFormats) {
        SCOPED_TRACE(f.name);
        tools::GraphBuilder b;
        const uint32_t pattern = addPattern(b, f);
        const uint32_t node = b.addNode(tools::encodeTransformNode(transformNode(f, pattern, rotate)), {pattern});
        b.addOutput(1, node, f.outputFormat, VelnorathTypeImage, 1);
        load(b.build());
        const std::vector<uint32_t> pixels = render();
        ASSERT_EQ(pixels.size(), kSide * kSide);
        uint32_t judged = 0, colours = 0, borders = 0;
        for (int64_t y = 0; y < kSide; ++y) {
            for (int64_t x = 0; x < kSide; ++x) {
                const double u = (double(x) + 0.5) / kSide;
                const double v = (double(y) + 0.5) / kSide;
                const double px = (0.5 + cs * (u - 0.5) + -sn * (v - 0.5) + 0.0625) * kSide;
                const double py = (0.5 + sn * (u - 0.5) + cs * (v - 0.5)) * kSide;
                const auto nearEdge = [](double p) { return std::abs(p - std::round(p)) < 1e-3; };
                if (nearEdge(px) || nearEdge(py)) continue;
                const int64_t sx = int64_t(std::floor(px));
                const int64_t sy = int64_t(std::floor(py));
                const bool inside = sx >= 0 && sy >= 0 && sx < kSide && sy < kSide;
                const bool colour = inside && inPattern(sx, sy);
                ASSERT_EQ(pixels[y * kSide + x], colour ? f.colourWord : f.borderWord) << x << ", " << y;
                ++judged;
                (colour ? colours : borders) += 1;
            }
        }
        EXPECT_GT(judged, kSide * kSide * 9 / 10);
        EXPECT_GT(colours, 0u);
        EXPECT_GT(borders, 0u);
    }
}

// A flagged blend at opacity 0 forwards its background: the pattern comes out unchanged, though
// the blend's own planner never runs.
TEST_F(TransformRender, BypassedBlendHandsItsInputThrough) {
    for (const PixelFormatCase& f : kPixelFormats) {
        SCOPED_TRACE(f.name);
        tools::GraphBuilder b;
        const uint32_t pattern = addPattern(b, f);
        tools::UniformColorNode other;
        other.head = head(f);
        other.color = f.color;
        other.value = test::floatParam(f.border);
        const uint32_t foreground = b.addNode(tools::encodeUniformColorNode(other));
        tools::BlendNode blend;
        blend.head = head(f);
        blend.color = f.color;
        blend.background = pattern;
        blend.foreground = foreground;
        blend.blendMode = 1;
        blend.opacity = tools::ParamValue::constantFloats({0.0f});
        const uint32_t node = b.addNode(tools::encodeBlendNode(blend), {pattern, foreground});
        b.markBypass(node);
        b.addOutput(1, node, f.outputFormat, VelnorathTypeImage, 1);
        load(b.build());
        const std::vector<uint32_t> pixels = render();
        ASSERT_EQ(pixels.size(), kSide * kSide);
        for (int64_t y = 0; y < kSide; ++y) {
            for (int64_t x = 0; x < kSide; ++x) {
                ASSERT_EQ(pixels[y * kSide + x], inPattern(x, y) ? f.colourWord : f.borderWord) << x << ", " << y;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
