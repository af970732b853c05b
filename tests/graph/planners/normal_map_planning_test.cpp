// Normal-map nodes: what the planner queues (op and formats from the precision, the height fetched
// in the kernel's format at the node's size, the record's scales from intensity, size, size
// factors and the y flip, the alpha word, the edge flags from the tiling bits), noted as the task
// is set up on a one-worker context; then uniform heights rendered through the public interface
// against the flat normal and the alpha worked out here.
#include "graph/planners/normal_map_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/decoders/normal_map_node.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "kernels/color/normal_map_params.h"
#include "runtime/block_pool.h"
#include "runtime/cpu_features.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"

namespace velnorath {
namespace {

using namespace test::formats;

// ---- Observing the queued task ---------------------------------------------------------------------

struct QueuedTask {
    uint32_t opCode;
    uint32_t edgeMode;
    const ImageBuffer* output;
    // Kept for their addresses: a test compares them with the source image and with nullImage(),
    // so they need not point at a live buffer by then.
    const ImageBuffer* inputs[3];
    // Copied out of the height image while the task is being set up, so a test can check the
    // height without following inputs[0] later.
    uint8_t heightFormat, heightLog2Width, heightLog2Height;
    bool heightHasPixels;
    NormalMapParams params;
};

// Takes everything by value from the task. inputs[0] is dereferenced, so the planner has to give
// the task a height image even when the node has none.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.edgeMode = task->edgeMode;
    noted.output = task->output;
    for (int i = 0; i < 3; ++i) noted.inputs[i] = task->inputs[i];
    noted.heightFormat = task->inputs[0]->format;
    noted.heightLog2Width = task->inputs[0]->log2Width;
    noted.heightLog2Height = task->inputs[0]->log2Height;
    // Tells only whether the pixels existed at this moment; a height still waiting for its
    // conversion has none yet.
    noted.heightHasPixels = task->inputs[0]->data != nullptr;
    // The record is copied as raw bytes, so the float fields keep their exact bits for the
    // comparisons below.
    std::memcpy(&noted.params, task->parameters, sizeof(NormalMapParams));
    return noted;
}

// Covers 0x0d00 (L16 height, Rgba8 output) and 0x0d01 (L32f height, Rgba32f output), the two ops
// the tests expect.
constexpr test::OpRange kObservedOps[] = {{0x0d00, 2}};

struct NodeValues {
    // 0 selects the 8-bit output with an L16 height; the other values used here, 1 to 3, all take
    // the float path.
    uint8_t precision;
    float intensity;
    std::array<float, 2> sizeFactor;
    uint32_t tiling;
    // The flip takes effect only when both words are nonzero.
    uint32_t flipY, flipYSet;
    // Any nonzero value counts as on, which is why the cases also try 3.
    uint32_t heightToAlpha;
};

// A test calls setNode(), then plan(), looks at queued(), and only then calls finish() and drops
// its images; after that no image record may remain in use.
class NormalMapPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    NormalMapPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // A 64 x 16 node.
    void setNode(const NodeValues& v, ImageBuffer* source) {
        // 6 and 4 are log2 sizes. expectedRecord() has the same 64 and 16 written into its
        // formulas, so the two must change together.
        setHead(KindNormalMap, v.precision, 6, 4, {source});
        NormalMapFields& f = params_.normalMap;
        f.sizeFactor[0] = v.sizeFactor[0];
        f.sizeFactor[1] = v.sizeFactor[1];
        f.tiling = v.tiling;
        f.intensity = v.intensity;
        f.flipY = v.flipY;
        f.flipYSet = v.flipYSet;
        f.heightToAlpha = v.heightToAlpha;
    }
    ImageBuffer* plan() { return planNormalMap(context(), handle(), &evaluation_); }
};

// The record worked out from the formulas for a 64 x 16 height:
//   k = intensity (L32f) or intensity x 3.0518509e-05 (L16),
//   xScale = (k (W ax)) x -1/256, t = (H ay) / 256 negated by the flip, yScale = -(k t).
NormalMapParams expectedRecord(const NodeValues& v) {
    const bool floatHeight = v.precision != 0;
    // The L16 factor is 1/32767 in float precision, the inverse of the scale that turns a height
    // of 0 to 1 into an L16 sample.
    const float k = v.intensity * (floatHeight ? 1.0f : 3.0518509e-05f);
    NormalMapParams p{};
    // The order of the multiplications matters, because the result is compared bit for bit and
    // another grouping may round differently. With float intensity 3 and x factor 1: 3 x 64 = 192,
    // times -1/256 gives -0.75.
    p.xScale = (k * (64.0f * v.sizeFactor[0])) * -0.00390625f;
    float t = (16.0f * v.sizeFactor[1]) * 0.00390625f;
    // Intensity -0.25 with y factor 1 and the flip on: t = 16/256 = 0.0625 becomes -0.0625, and
    // yScale = -(-0.25 x -0.0625) = -0.015625.
    if (v.flipY != 0 && v.flipYSet != 0) t = -t;
    p.yScale = -(k * t);
    p.blueOffset = 128.5f;
    p.channelScale = 127.0f;
    // The two formats use opposite senses: for floats the word is all ones when alpha comes from
    // the height, for 8-bit output it is zero then, and 0x7fff in both halves when alpha is
    // opaque.
    if (floatHeight) {
        p.alphaWord = v.heightToAlpha != 0 ? 0xffffffffu : 0u;
    } else {
        p.alphaWord = v.heightToAlpha != 0 ? 0u : 0x7fff7fffu;
    }
    return p;
}

TEST_F(NormalMapPlannerTest, QueuesTheTaskWithItsRecord) {
    struct Case {
        const char* name;
        // The initialisers below follow the field order: precision, intensity, size factors,
        // tiling, flipY, flipYSet, heightToAlpha.
        NodeValues values;
    };
    const Case cases[] = {
        {"8-bit defaults", {0, 1.0f, {1, 1}, 0, 0, 0, 0}},
        {"8-bit steep, size factors, tiles both ways", {0, 7.5f, {0.5f, 3.0f}, 3, 0, 0, 0}},
        {"8-bit flipped, alpha from height", {0, 1.0f, {1, 1}, 1, 1, 1, 1}},
        {"8-bit flip without its set bit", {0, 2.0f, {1, 1}, 2, 1, 0, 0}},
        {"8-bit switch 3 counts as on", {0, 1.0f, {1, 1}, 0, 0, 0, 3}},
        {"16-bit negative intensity", {1, -0.25f, {2, 1}, 0, 1, 1, 0}},
        {"float alpha from height", {2, 3.0f, {1, 0.125f}, 1, 0, 1, 1}},
        {"float switch 3", {3, 1.0f, {1, 1}, 2, 0, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool floatOutput = c.values.precision != 0;
        const uint8_t heightFormat = floatOutput ? kL32f : kL16;
        // Made in exactly the format and size the kernel reads, so that the planner has nothing to
        // convert and the input can be checked by address.
        ImageBuffer* source = newClearedImage(handle(), 6, 4, heightFormat);
        ASSERT_TRUE(imageHasData(source));
        setNode(c.values, source);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->format, floatOutput ? kRgba32f : kRgba8);
        // All cases share one fixture, so a count of one in each pass also shows that the notes of
        // the case before are gone.
        ASSERT_EQ(queued().size(), 1u);
        const QueuedTask& t = queued()[0];
        EXPECT_EQ(t.opCode, floatOutput ? 0x0d01u : 0x0d00u);
        EXPECT_EQ(t.output, result);
        EXPECT_EQ(t.inputs[0], source) << "a height of the kernel's format and the node's size is read as it is";
        EXPECT_EQ(t.inputs[1], nullImage());
        EXPECT_EQ(t.inputs[2], nullImage());
        // The edge flags are the complement of the tiling word: tiling 3 gives 0xfffffffc, so a
        // set tiling bit becomes a clear edge bit.
        EXPECT_EQ(t.edgeMode, ~c.values.tiling);
        const NormalMapParams want = expectedRecord(c.values);
        // Comparing bits instead of values also tells -0 from +0 and allows no rounding
        // difference.
        EXPECT_EQ(std::bit_cast<uint32_t>(t.params.xScale), std::bit_cast<uint32_t>(want.xScale));
        EXPECT_EQ(std::bit_cast<uint32_t>(t.params.yScale), std::bit_cast<uint32_t>(want.yScale));
        // 128.5, and 127 on the next line, as float bits; both are the same for either output
        // format.
        EXPECT_EQ(std::bit_cast<uint32_t>(t.params.blueOffset), 0x43008000u);
        EXPECT_EQ(std::bit_cast<uint32_t>(t.params.channelScale), 0x42fe0000u);
        EXPECT_EQ(t.params.alphaWord, want.alphaWord);
        finish();
        // One reference each is left, the test's own, so neither the planner nor the finished task
        // has kept one.
        EXPECT_EQ(result->refCount, 1);
        EXPECT_EQ(source->refCount, 1);
        dropImage(handle(), result);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// A height of another format or size is brought to the kernel's format at the node's size; an
// absent one reads as a zero-filled height (a flat normal map).
TEST_F(NormalMapPlannerTest, HeightInTheKernelsFormatAtTheNodesSize) {
    for (uint8_t precision : {uint8_t(0), uint8_t(2)}) {
        for (bool present : {true, false}) {
            SCOPED_TRACE(testing::Message() << "precision " << int(precision) << (present ? "" : ", absent"));
            // 32 x 32 Rgba8 differs from the 64 x 16 node in both size and format, so it cannot be
            // passed on as it is.
            ImageBuffer* source = present ? newClearedImage(handle(), 5, 5, kRgba8) : nullptr;
            if (present) {
                ASSERT_TRUE(imageHasData(source));
            }
            setNode({precision, 1.0f, {1, 1}, 0, 0, 0, 0}, source);
            ImageBuffer* result = plan();
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(queued().size(), 1u);
            const QueuedTask& t = queued()[0];
            EXPECT_NE(t.inputs[0], source);
            EXPECT_EQ(t.heightFormat, precision == 0 ? kL16 : kL32f);
            // The node's 6 and 4, not the source's 5 and 5.
            EXPECT_EQ(t.heightLog2Width, 6);
            EXPECT_EQ(t.heightLog2Height, 4);
            // A converted height gets its pixels when its batch is flushed; a zero-filled one has them.
            if (!present) {
                EXPECT_TRUE(t.heightHasPixels);
            }
            finish();
            dropImage(handle(), result);
            dropImage(handle(), source);
            // The test never drops the height the planner made, so a count of zero shows that it
            // was released along with the task.
            EXPECT_EQ(recordsInUse(), 0u);
        }
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------

class NormalMapRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }
    void TearDown() override {
        // The handle was created on the context, so it goes first.
        releaseHandle();
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
    }
    void releaseHandle() {
        if (handle_ != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        // Cleared so that load() and TearDown() can both call this without releasing a handle
        // twice.
        handle_ = nullptr;
    }
    void load(tools::GraphBlob blob) {
        // The old handle goes before blob_ is overwritten, since it was built from those bytes;
        // the member then keeps the new bytes alive as long as the new handle.
        releaseHandle();
        blob_ = std::move(blob);
        ASSERT_EQ(velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
    }
    // Renders output 0 synchronously; its samples (bytes or float bits) in row order.
    std::vector<uint32_t> render(uint32_t side, uint32_t sampleBytes) {
        std::vector<uint32_t> samples;
        VelnorathTextureRecord texture{};
        const uint32_t list[] = {0};
        EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, 0, 1, &texture), VelnorathSuccess);
        EXPECT_EQ(texture.width, side);
        EXPECT_EQ(texture.height, side);
        // With no buffer or an unexpected size nothing is read and the result stays empty, which
        // the caller's size check catches.
        if (texture.buffer != nullptr && texture.width == side && texture.height == side) {
            samples.resize(uint64_t(side) * side * 4);
            const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
            for (size_t i = 0; i < samples.size(); ++i) {
                // Zeroed first because a byte sample fills only the lowest byte of v on a
                // little-endian host.
                uint32_t v = 0;
                std::memcpy(&v, bytes + i * sampleBytes, sampleBytes);
                samples[i] = v;
            }
        }
        // Reached after failed checks too, since EXPECT does not leave the function.
        EXPECT_EQ(velnorathContextTextureRelease(context_, &texture), VelnorathSuccess);
        return samples;
    }

    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    tools::GraphBlob blob_;
};

// A uniform gray height: a flat normal, (127, 127, 255) in bytes or (0.5, 0.5, 1.0) in floats;
// alpha opaque, or from the height: trunc(v 32767 + 0.5) >> 7 in bytes, v itself in floats.
TEST_F(NormalMapRender, UniformHeightsGiveFlatNormals) {
    constexpr float kHeight = 0.3f;
    for (uint8_t precision : {uint8_t(0), uint8_t(2)}) {
        for (uint8_t alpha : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(testing::Message() << "precision " << int(precision) << ", alpha from height " << int(alpha));
            tools::NodeHeadValues head;
            // log2 of 32, the side that render() is asked for below; the source and the normal map
            // share this head.
            head.log2Width = 5;
            head.log2Height = 5;
            head.precision = precision;
            tools::GraphBuilder builder;
            tools::UniformColorNode source;
            source.head = head;
            source.value = tools::ParamValue::constant({std::bit_cast<uint32_t>(kHeight)});
            const uint32_t s = builder.addNode(tools::encodeUniformColorNode(source));
            tools::NormalMapNode normal;
            normal.head = head;
            normal.input = s;
            normal.heightToAlpha.stored = alpha;
            // The source is named twice, in the node's own input field and in the list of nodes it
            // depends on.
            const uint32_t node = builder.addNode(tools::encodeNormalMapNode(normal), {s});
            const bool floatOutput = precision != 0;
            builder.addOutput(1, node, floatOutput ? VelnorathFormatRgba32f : VelnorathFormatRgba8, VelnorathTypeImage,
                              1);
            load(builder.build());

            const std::vector<uint32_t> samples = render(32, floatOutput ? 4 : 1);
            ASSERT_EQ(samples.size(), uint64_t(32) * 32 * 4);
            std::array<uint32_t, 4> want{127, 127, 255, 255};
            // 0.3 x 32767 + 0.5 is about 9830.6, truncated to 9830; shifted right by 7 that leaves
            // 76.
            if (alpha != 0) want[3] = uint32_t(int32_t(kHeight * 32767.0f + 0.5f)) >> 7;
            if (floatOutput) {
                // Float samples come back from render() as bits, so the expected values are bits
                // too, and a height of 0.3f must reach alpha unchanged.
                want = {std::bit_cast<uint32_t>(0.5f), std::bit_cast<uint32_t>(0.5f), std::bit_cast<uint32_t>(1.0f),
                        std::bit_cast<uint32_t>(alpha != 0 ? kHeight : 1.0f)};
            }
            for (uint64_t i = 0; i < samples.size(); ++i) {
                ASSERT_EQ(samples[i], want[i % 4]) << "pixel " << i / 4 << " channel " << i % 4;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
