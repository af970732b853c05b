// Levels nodes: what the planner queues (the op chosen from format, midtones and clampInput, the
// table image of the integer gamma kernels, the parameter block with its clamps and clampOutput),
// noted as the task is set up on a one-worker context; then uniform colour and gray sources run
// through levels nodes of every precision via the public interface and compared with the values
// worked out here from the levels formulas.
#include "graph/planners/levels_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "graph/decoders/levels_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "kernels/color/levels_params.h"
#include "kernels/levels_reference.h"
#include "runtime/block_pool.h"
#include "runtime/cpu_features.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;
// Checks one set of selection and clamping rules from two sides. On the planner side a test fills
// the node's fields, calls planLevels, and reads a snapshot that noteTask took while the task's
// images still existed; finish() then ends the task and the image records are counted. On the
// rendering side a graph of a uniform colour feeding a levels node goes through the public
// interface, and expectedPixel rebuilds the parameter record and picks the matching reference
// formula. A change to the choice of op or to the clamps therefore has to be made in planCases,
// expectedRecord and expectedPixel together.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Observing the queued task ---------------------------------------------------------------------
// A kernel that notes the set-up call of every levels task, then passes each call on to the kernel
// it displaced.

struct QueuedTask {
    uint32_t opCode;
    const ImageBuffer* output;
    // Slot 0 is the source image, slot 1 the gamma table or nullImage(), slot 2 the parameter
    // block. These are borrowed pointers: the records behind slots 1 and 2 go with the task, so
    // they may be followed only before finish().
    const ImageBuffer* inputs[3];
    uint8_t tableLog2Width, tableLog2Height, tableFormat;
    bool tableHasPixels;
    bool paramsHavePixels;
    // A copy of the block's contents, all zero when paramsHavePixels is false.
    LevelsParams params;
};

// Runs at the set-up call, when the table and the parameter block must already have their memory.
// Slots 1 and 2 are dereferenced without a check, so a task without a table has to carry the
// nullImage() record there and not a null pointer.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    for (int i = 0; i < 3; ++i) noted.inputs[i] = task->inputs[i];
    const ImageBuffer* table = task->inputs[1];
    noted.tableLog2Width = table->log2Width;
    noted.tableLog2Height = table->log2Height;
    noted.tableFormat = table->format;
    noted.tableHasPixels = table->data != nullptr;
    noted.paramsHavePixels = task->inputs[2]->data != nullptr;
    // The block is copied by value because its image goes with the task; a kept pointer would
    // dangle once the task is finished.
    if (noted.paramsHavePixels) std::memcpy(&noted.params, task->inputs[2]->data, sizeof(LevelsParams));
    return noted;
}

// The range starts at 0x0a00 and spans nine ops, up to 0x0a08. Each of the nine is expected by at
// least one row of planCases.
constexpr test::OpRange kObservedOps[] = {{0x0a00, 9}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;

// Node values: one channel is all a kind-30 node has (the decoder copies it into the other three).
struct Levels {
    std::array<float, 4> inLow, inHigh, midtone, outLow, outHigh;
    uint32_t clampInput;
};

class LevelsPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    // Hands the op range and the noting function to the fixture, which is what makes queued()
    // return QueuedTask snapshots of levels tasks.
    LevelsPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // Fills the decoded node directly, without going through a graph blob. The size is given as
    // log2 values 5 and 4, so the node is 32 x 16, the size the tests also give their source
    // images. A null source leaves the slot empty.
    void setNode(bool color, uint8_t precision, const Levels& v, ImageBuffer* source) {
        setHead(color ? KindLevelsColor : KindLevelsGray, precision, 5, 4, {source});
        LevelsFields& f = params_.levels;
        for (int c = 0; c < 4; ++c) {
            // A gray node repeats channel 0 in all four places, as the decoder would. With inLow
            // {-.5, .2, NaN, 1.5} a gray node gets -.5 four times, and the other three values are
            // never used.
            const int k = color ? c : 0;
            f.inLow[c] = v.inLow[k];
            f.inHigh[c] = v.inHigh[k];
            f.midtone[c] = v.midtone[k];
            f.outLow[c] = v.outLow[k];
            f.outHigh[c] = v.outHigh[k];
        }
        f.clampInput = v.clampInput;
    }
    ImageBuffer* plan() { return planLevels(context(), handle(), &evaluation_); }
};

// ---- What is queued ------------------------------------------------------------------------------

// x >= 0 ? (x < 1 ? x : 1) : 0.
float clampedUnit(float x) { return x >= 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// The closest float above 0.5. The linear ops are expected for a midtone of exactly 0.5, so this
// value must already select a gamma op; a comparison with a tolerance in the planner would fail
// the two cases that use it.
const float kJustAboveHalf = std::nextafter(0.5f, 1.0f);

struct PlanCase {
    const char* name;
    bool color;
    uint8_t precision;
    Levels values;
    uint32_t op;
    // Whether inLow, inHigh, outLow and outHigh are expected clamped to [0, 1]. The midtone is not
    // covered by this flag, since it is clamped at every precision.
    bool rangesClamped;
    uint32_t clampOutput;
};

// The expected choice: gray at precision 0 or 1 takes 0x0a08 whenever clampInput is 0, whatever
// the midtone, else 0x0a04 for linear and 0x0a00 for gamma. Gray float takes 0x0a05 or 0x0a01 by
// midtone alone. Colour at precision 0 takes 0x0a06 only if it is linear and clamps its input,
// else the table op 0x0a02. Colour above that takes 0x0a07 or 0x0a03 by midtone alone.
std::vector<PlanCase> planCases() {
    const Levels plain{{0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1};
    Levels unclamped = plain;
    unclamped.clampInput = 0;
    Levels gray75 = plain;
    gray75.midtone[0] = 0.75f;
    Levels gray75Unclamped = gray75;
    gray75Unclamped.clampInput = 0;
    Levels grayStep = plain;
    grayStep.midtone[0] = kJustAboveHalf;
    Levels alphaMidtone = plain;
    // Alpha alone leaves 0.5 here, which shows that the linear test has to look at all four
    // channels and not just at the first three.
    alphaMidtone.midtone[3] = 0.7f;
    Levels blueStep = plain;
    blueStep.midtone[2] = kJustAboveHalf;
    // Values outside [0, 1] and NaNs: clamped (NaN to 0) for every node but float precision.
    const Levels raw{{-.5f, .2f, kNaN, 1.5f}, {2, .8f, 1, -1},    {1.5f, -1, kNaN, .5f},
                     {-1, kNaN, .3f, 2},      {3, .9f, -2, kNaN}, 1};
    // Keeps the out-of-range and NaN ranges but makes every midtone 0.5, so the linear float op is
    // reached with unclamped ranges.
    Levels rawLinear = raw;
    rawLinear.midtone = {.5f, .5f, .5f, .5f};
    return {
        {"gray 8-bit linear", false, 0, plain, 0x0a04, true, 0},
        {"gray 8-bit unclamped", false, 0, unclamped, 0x0a08, true, 0},
        {"gray 8-bit gamma", false, 0, gray75, 0x0a00, true, 0},
        {"gray 8-bit gamma unclamped takes 0x0a08", false, 0, gray75Unclamped, 0x0a08, true, 0},
        {"gray midtone one step above 0.5", false, 1, grayStep, 0x0a00, true, 0},
        {"gray 16-bit raw values clamped", false, 1, raw, 0x0a00, true, 0},
        {"gray float linear", false, 2, plain, 0x0a05, false, 0},
        {"gray float unclamped stays linear", false, 3, unclamped, 0x0a05, false, 0},
        {"gray float gamma raw", false, 2, raw, 0x0a01, false, 0},
        {"colour 8-bit linear", true, 0, plain, 0x0a06, true, 0},
        {"colour 8-bit unclamped takes the table", true, 0, unclamped, 0x0a02, true, 0},
        {"colour 8-bit alpha midtone", true, 0, alphaMidtone, 0x0a02, true, 0},
        {"colour 8-bit blue one step above 0.5", true, 0, blueStep, 0x0a02, true, 0},
        {"colour 16-bit linear clamps output", true, 1, plain, 0x0a07, true, 1},
        {"colour 16-bit raw values clamped", true, 1, raw, 0x0a03, true, 1},
        {"colour float raw values", true, 2, raw, 0x0a03, false, 0},
        {"colour float raw linear", true, 3, rawLinear, 0x0a07, false, 0},
        {"colour float unclamped", true, 2, unclamped, 0x0a07, false, 0},
    };
}

// Gray has one integer format for precisions 0 and 1. Colour at precision 1 is held in float
// pixels, which do not limit the result by themselves; that is the one combination where
// clampOutput is expected to be 1.
uint8_t formatFor(bool color, uint8_t precision) {
    if (color) return precision == 0 ? kRgba8 : kRgba32f;
    return precision < 2 ? kL16 : kL32f;
}

void expectValues(const float* got, const std::array<float, 4>& node, bool color, bool clamp, const char* field) {
    for (int c = 0; c < 4; ++c) {
        const float v = node[color ? c : 0];
        const float want = clamp ? clampedUnit(v) : v;
        // Compares bit patterns because a NaN never equals itself as a float. It also tells -0
        // from 0. Where clamping applies, a NaN must have become 0: clampedUnit's x >= 0 is false
        // for it.
        EXPECT_EQ(std::bit_cast<uint32_t>(got[c]), std::bit_cast<uint32_t>(want)) << field << "[" << c << "]";
    }
}

TEST_F(LevelsPlannerTest, ChoosesTheOpTableAndParameters) {
    for (const PlanCase& c : planCases()) {
        SCOPED_TRACE(c.name);
        const uint8_t format = formatFor(c.color, c.precision);
        ImageBuffer* source = newClearedImage(handle(), 5, 4, format);
        ASSERT_TRUE(imageHasData(source));
        setNode(c.color, c.precision, c.values, source);
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->format, format);
        // Exactly one task per node: a conversion or copy queued under a levels op would show up
        // here as a second entry.
        ASSERT_EQ(queued().size(), 1u);
        const QueuedTask& t = queued()[0];
        EXPECT_EQ(t.opCode, c.op) << std::hex << t.opCode;
        EXPECT_EQ(t.output, result);
        EXPECT_EQ(t.inputs[0], source) << "the input is read as it is: it has the node's format and size";
        const bool table = t.opCode == 0x0a00 || t.opCode == 0x0a02;
        if (table) {
            EXPECT_NE(t.inputs[1], nullImage());
            // The table is 256 x 4 pixels in the node's own format, so 2048 bytes for L16 and 4096
            // for Rgba8. The allocation test below recognises the table by these sizes.
            EXPECT_EQ(t.tableLog2Width, 8);
            EXPECT_EQ(t.tableLog2Height, 2);
            EXPECT_EQ(t.tableFormat, format);
            EXPECT_TRUE(t.tableHasPixels) << "the table has its memory before set-up";
        } else {
            EXPECT_EQ(t.inputs[1], nullImage());
        }
        // The parameter block is an 8 x 8 Rgba8 image, 8 * 8 * 4 = 256 bytes, used as plain memory
        // for a LevelsParams.
        EXPECT_EQ(t.inputs[2]->log2Width, 3);
        EXPECT_EQ(t.inputs[2]->log2Height, 3);
        EXPECT_EQ(t.inputs[2]->format, kRgba8);
        ASSERT_TRUE(t.paramsHavePixels);
        expectValues(t.params.inLow, c.values.inLow, c.color, c.rangesClamped, "inLow");
        expectValues(t.params.inHigh, c.values.inHigh, c.color, c.rangesClamped, "inHigh");
        // The clamp is fixed to true here, unlike for the ranges. The raw gray float case has
        // midtone 1.5 and must store 1, while its inLow of -.5 stays -.5.
        expectValues(t.params.midtone, c.values.midtone, c.color, true, "midtone");
        expectValues(t.params.outLow, c.values.outLow, c.color, c.rangesClamped, "outLow");
        expectValues(t.params.outHigh, c.values.outHigh, c.color, c.rangesClamped, "outHigh");
        EXPECT_EQ(t.params.clampInput, c.values.clampInput);
        EXPECT_EQ(t.params.clampOutput, c.clampOutput);
        // Has to come after the checks above, which follow t.inputs[2] into a record that goes
        // with the task, and before the reference counts below, which hold once the task has let
        // go of its images.
        finish();
        EXPECT_EQ(result->refCount, 1);
        EXPECT_EQ(source->refCount, 1);
        // The two records left are the result and the source.
        EXPECT_EQ(recordsInUse(), 2u) << "the table and the parameter block go with the task";
        dropImage(handle(), result);
        dropImage(handle(), source);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// An empty slot reads as a cleared image of the node's size and format.
TEST_F(LevelsPlannerTest, EmptySlotReadsAsAClearedImage) {
    const Levels plain{{0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1};
    setNode(true, 0, plain, nullptr);
    ImageBuffer* result = plan();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(queued().size(), 1u);
    const ImageBuffer* input = queued()[0].inputs[0];
    ASSERT_NE(input, nullImage());
    EXPECT_TRUE(imageHasData(input));
    EXPECT_EQ(input->format, kRgba8);
    EXPECT_EQ(input->log2Width, 5);
    EXPECT_EQ(input->log2Height, 4);
    finish();
    dropImage(handle(), result);
    // The test made no source image, so dropping the result must bring the count to 0. A cleared
    // input image still held after the task would be counted here.
    EXPECT_EQ(recordsInUse(), 0u);
}

// Every allocation of the planner refused in turn, on a context of its own each time. When the
// refused one is the memory of the parameter block or of the table, the node fails cleanly: no
// image, nothing queued, nothing left behind. Any other refusal (image or task records) follows
// the rule of every planner; and once nothing is refused the task is queued with both in place.
TEST(LevelsPlanning, AllocationFailureFailsTheNode) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    const Levels gamma{{0, 0, 0, 0}, {1, 1, 1, 1}, {.3f, .3f, .3f, .3f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1};
    const Levels linear{{0, 0, 0, 0}, {1, 1, 1, 1}, {.5f, .5f, .5f, .5f}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1};
    const struct {
        const char* name;
        bool color;
        const Levels& values;
        // Must match the table's real size, since the loop identifies a refused table allocation
        // by its byte count.
        uint64_t tableBytes;  // 0: no table
    } cases[] = {{"gray gamma", false, gamma, 256 * 4 * 2},
                 {"colour gamma", true, gamma, 256 * 4 * 4},
                 {"gray linear", false, linear, 0}};
    for (const auto& c : cases) {
        bool queuedOnce = false;
        // Refuses the first allocation of the planner, then the second, and so on, until a run in
        // which the planner makes fewer than that many and still queues its task. The limit of 64
        // ends the loop if that never happens, and the check after the loop then reports it.
        for (uint64_t refused = 1; !queuedOnce && refused < 64; ++refused) {
            SCOPED_TRACE(testing::Message() << c.name << ", allocation " << refused);
            test::TestHandle test({.coreCount = 1, .countingAllocator = true});
            ASSERT_TRUE(test.valid());
            Handle* handle = test.handle();
            const uint8_t format = c.color ? kRgba8 : kL16;
            ImageBuffer* source = newClearedImage(handle, 5, 4, format);
            ASSERT_TRUE(imageHasData(source));
            // Counted with the source image already made, so a clean failure must return to this
            // number.
            const uint64_t recordsBefore = countUsedBlocks(&test.context()->imageRecordPool);
            NodeParams params{};
            params.head.kind = c.color ? KindLevelsColor : KindLevelsGray;
            // Width exponent in the high four bits, height exponent in the low four: 5 << 4 | 4 is
            // 0x54, a 32 x 16 node like the source.
            params.head.log2Size = 5 << 4 | 4;
            for (int k = 0; k < 4; ++k) {
                params.levels.inLow[k] = c.values.inLow[k];
                params.levels.inHigh[k] = c.values.inHigh[k];
                params.levels.midtone[k] = c.values.midtone[k];
                params.levels.outLow[k] = c.values.outLow[k];
                params.levels.outHigh[k] = c.values.outHigh[k];
            }
            params.levels.clampInput = c.values.clampInput;
            NodeEvaluation e{};
            e.params = &params;
            e.inputs[0] = InputSlot{SlotNodeImage, 0, source};

            // The number is absolute, so the allocations made so far are added. Arming it only now
            // keeps the handle and the source image out of the count.
            allocator.failAllocation(allocator.allocations() + refused);
            ImageBuffer* out = planLevels(test.context(), handle, &e);
            uint64_t refusedSize = 0;  // of the refused allocation; 0 when the planner made fewer
            for (const test::CountingAllocator::Allocation& a : allocator.log()) {
                if (a.refused) refusedSize = a.size;
            }
            // Switched off before the kernels run and the images are dropped, so that no later
            // allocation is refused and mistaken for one of the planner's.
            allocator.failAllocation(0);
            const KernelBatch& batch = test.context()->kernelBatch;
            // Read before finishNodeKernels, while a queued task is still in the batch.
            const KernelTask* task = batch.count > 0 ? batch.first : nullptr;

            // A block's allocation includes a header, which is taken off to get the size that was
            // asked for. Smaller allocations give 0, because the unsigned subtraction would
            // otherwise wrap to a huge number.
            const uint64_t memory = refusedSize >= kSizeClassHeaderSize ? refusedSize - kSizeClassHeaderSize : 0;
            // 256 bytes is the parameter block, and tableBytes is the table if the case has one.
            // The linear case has tableBytes 0, which must be excluded because memory is also 0
            // when nothing was refused.
            if (memory == 256 || (c.tableBytes != 0 && memory == c.tableBytes)) {
                EXPECT_EQ(out, nullptr) << "the node fails without its parameter block or table";
                EXPECT_EQ(task, nullptr);
                EXPECT_EQ(countUsedBlocks(&test.context()->imageRecordPool), recordsBefore);
            } else if (task != nullptr) {
                EXPECT_EQ(task->output, out);
                EXPECT_NE(task->inputs[2]->data, nullptr);
                if (c.tableBytes != 0) {
                    EXPECT_NE(task->inputs[1]->data, nullptr);
                }
                // A task may be queued even though some other allocation was refused, so a queued
                // task alone does not end the loop; only a run without a refusal does.
                queuedOnce = refusedSize == 0;
            }
            finishNodeKernels(handle);
            dropImage(handle, out);
            dropImage(handle, source);
            // One below the earlier count because the source is gone too. This holds on every
            // path, whether the node failed or its task was finished.
            EXPECT_EQ(countUsedBlocks(&test.context()->imageRecordPool), recordsBefore - 1);
        }
        EXPECT_TRUE(queuedOnce) << c.name;
    }
}

// ---- Rendered through the public interface ---------------------------------------------------------

struct RenderCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint16_t outputFormat;
    std::array<float, 4> source;  // in [0, 1]; a gray node reads channel 0
    Levels values;
};

std::vector<RenderCase> renderCases() {
    const Levels stretch{{.2f, .1f, 0, .3f}, {.8f, .9f, .6f, 1}, {.3f, .7f, .5f, .2f},
                         {.1f, 0, .2f, 0},   {.9f, 1, .6f, .5f}, 1};
    Levels stretchLinear = stretch;
    stretchLinear.midtone = {.5f, .5f, .5f, .5f};
    Levels stretchUnclamped = stretch;
    stretchUnclamped.clampInput = 0;
    // Both ranges run downwards, with inLow above inHigh and outLow above outHigh. The colour
    // source puts R, G and B within their input ranges, while alpha .75 lies outside .4 to .6 and
    // so exercises the input clamp.
    const Levels reversed{{.9f, .7f, 1, .6f}, {.1f, .2f, 0, .4f}, {.6f, .45f, 1, .5f},
                          {.8f, 1, .9f, .7f}, {.2f, 0, .1f, .3f}, 1};
    // Ranges beyond [0, 1] with clampInput 0, but ordinary midtones. The float cases use the
    // ranges as written; the colour 16-bit case must see them clamped first, for example inLow -.5
    // as 0 and inHigh 1.5 as 1.
    const Levels raw{{-.5f, .25f, 2, 0}, {1.5f, -1, 3, 1}, {.2f, .8f, .5f, .6f}, {-1, 2, .5f, 0}, {2, -3, .25f, 1}, 0};
    Levels rawLinear = raw;
    rawLinear.midtone = {.5f, .5f, .5f, .5f};
    const std::array<float, 4> colour{.35f, .6f, .05f, .75f};
    return {
        {"gray 8-bit gamma", false, 0, VelnorathFormatL16, colour, stretch},
        {"gray 8-bit linear", false, 0, VelnorathFormatL16, colour, stretchLinear},
        {"gray 16-bit unclamped", false, 1, VelnorathFormatL16, colour, stretchUnclamped},
        {"gray 8-bit reversed gamma", false, 0, VelnorathFormatL16, {.3f, 0, 0, 0}, reversed},
        {"gray float gamma raw", false, 2, VelnorathFormatL32f, colour, raw},
        {"gray float linear raw", false, 2, VelnorathFormatL32f, colour, rawLinear},
        {"colour 8-bit gamma", true, 0, VelnorathFormatRgba8, colour, stretch},
        {"colour 8-bit linear", true, 0, VelnorathFormatRgba8, colour, stretchLinear},
        {"colour 8-bit reversed", true, 0, VelnorathFormatRgba8, colour, reversed},
        {"colour 8-bit unclamped", true, 0, VelnorathFormatRgba8, colour, stretchUnclamped},
        {"colour 16-bit gamma", true, 1, VelnorathFormatRgba32f, colour, stretch},
        {"colour 16-bit raw clamped", true, 1, VelnorathFormatRgba32f, colour, raw},
        {"colour float gamma raw", true, 2, VelnorathFormatRgba32f, colour, raw},
        {"colour float linear raw", true, 3, VelnorathFormatRgba32f, colour, rawLinear},
    };
}

// Encodes each float as its bit pattern, four words for a colour node and one for a gray node.
tools::ParamValue floatsOf(const std::array<float, 4>& v, bool color) {
    std::vector<uint32_t> words;
    for (int c = 0; c < (color ? 4 : 1); ++c) words.push_back(std::bit_cast<uint32_t>(v[c]));
    return tools::ParamValue::constant(words);
}

// The record the planner should build for the node (clamps as in ChoosesTheOpTableAndParameters).
LevelsParams expectedRecord(const RenderCase& rc) {
    const bool clamp = rc.precision < 2;  // integer outputs and colour 16-bit
    LevelsParams q{};
    for (int c = 0; c < 4; ++c) {
        const int k = rc.color ? c : 0;
        auto value = [&](const std::array<float, 4>& a) { return clamp ? clampedUnit(a[k]) : a[k]; };
        q.inLow[c] = value(rc.values.inLow);
        q.inHigh[c] = value(rc.values.inHigh);
        q.midtone[c] = clampedUnit(rc.values.midtone[k]);
        q.outLow[c] = value(rc.values.outLow);
        q.outHigh[c] = value(rc.values.outHigh);
    }
    q.clampInput = rc.values.clampInput;
    // Only colour at precision 1 clamps its output.
    q.clampOutput = rc.color && rc.precision == 1 ? 1 : 0;
    return q;
}

// Looks at the clamped record, with an exact comparison. One channel is enough for gray, because
// its four entries are equal.
bool allHalf(const LevelsParams& q, bool color) {
    for (int c = 0; c < (color ? 4 : 1); ++c) {
        if (q.midtone[c] != 0.5f) return false;
    }
    return true;
}

// The host samples of one output pixel (bytes, u16 words or float bits), worked out from the
// levels formulas on the uniform source as the engine holds it.
std::vector<uint32_t> expectedPixel(const RenderCase& rc) {
    using namespace test::levels;
    const LevelsParams q = expectedRecord(rc);
    const bool linear = allHalf(q, rc.color);
    std::vector<uint32_t> out;
    if (!rc.color && rc.precision < 2) {
        // Engine L16 trunc(v * 32767 + 0.5); the host word is (y << 1) + (y >> 14).
        const uint16_t x = uint16_t(trunc32(rc.source[0] * 32767.0f + 0.5f));
        uint16_t y = 0;
        // clampInput is tested before the midtone, the same precedence that sends both linear and
        // gamma gray nodes to 0x0a08 in planCases.
        if (q.clampInput == 0) {
            y = unclampedL16(q, x);
        } else if (linear) {
            y = linearL16(q, x);
        } else {
            y = gammaL16(q, curvePoints(q), x);
        }
        // Adding the top bit of the 15-bit value stretches the range to the full 16 bits: 32767
        // gives 65534 + 1 = 65535, and 0 stays 0.
        out.push_back(uint32_t(y << 1) + (y >> 14));
    } else if (!rc.color) {
        out.push_back(bitsOf(linear ? linearFloat(q, 0, rc.source[0], false) : gammaFloat(q, 0, rc.source[0], false)));
    } else if (rc.precision == 0) {
        for (int c = 0; c < 4; ++c) {
            // The source is rounded to a byte before the levels are applied, as the engine stores
            // it: .35 * 255 + .5 = 89.75 gives 89. Starting from the unrounded float could differ
            // in the last bit of the result.
            const uint8_t x = uint8_t(trunc32(rc.source[c] * 255.0f + 0.5f));
            // Without input clamping even a linear node goes through the table, matching op 0x0a02
            // for that case.
            out.push_back(linear && q.clampInput != 0 ? linearRgba8(q, c, x) : tableByte(q, c, x));
        }
    } else {
        const bool clampOutput = q.clampOutput != 0;
        for (int c = 0; c < 4; ++c) {
            out.push_back(bitsOf(linear ? linearFloat(q, c, rc.source[c], clampOutput)
                                        : gammaFloat(q, c, rc.source[c], clampOutput)));
        }
    }
    return out;
}

// Holds one GraphRender per test, into which load() puts a new graph for every case.
class LevelsRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    void load(tools::GraphBlob blob) { ASSERT_TRUE(graph_.load(std::move(blob))); }
    // Renders output 0 synchronously; its samples (bytes, u16 words or float bits) in row order.
    std::vector<uint32_t> render(uint32_t side, uint32_t channels, uint32_t sampleBytes) {
        return test::samplesOf(graph_.render(side, channels * sampleBytes), sampleBytes);
    }

    test::GraphRender graph_;
};

TEST_F(LevelsRender, UniformSourcesThroughLevels) {
    for (const RenderCase& rc : renderCases()) {
        SCOPED_TRACE(rc.name);
        tools::GraphBuilder builder;
        tools::UniformColorNode source;
        source.head = test::squareHead(rc.precision, 5);
        source.color = rc.color;
        source.value = floatsOf(rc.source, rc.color);
        const uint32_t s = builder.addNode(tools::encodeUniformColorNode(source));
        tools::LevelsNode levels;
        // Exponent 5 gives 32 x 32 for both nodes, the side later passed to render.
        levels.head = test::squareHead(rc.precision, 5);
        levels.color = rc.color;
        levels.clampInput = rc.values.clampInput != 0;
        levels.input = s;
        levels.inLow = floatsOf(rc.values.inLow, rc.color);
        levels.inHigh = floatsOf(rc.values.inHigh, rc.color);
        levels.midtone = floatsOf(rc.values.midtone, rc.color);
        levels.outLow = floatsOf(rc.values.outLow, rc.color);
        levels.outHigh = floatsOf(rc.values.outHigh, rc.color);
        // The source node is named twice: levels.input sets the field in the node, and {s} passes
        // it to the builder along with the encoded node.
        const uint32_t node = builder.addNode(tools::encodeLevelsNode(levels), {s});
        builder.addOutput(1, node, rc.outputFormat, VelnorathTypeImage, 1);
        load(builder.build());

        const uint32_t channels = rc.color ? 4 : 1;
        const uint32_t sampleBytes = rc.outputFormat == VelnorathFormatRgba8 ? 1
                                     : rc.outputFormat == VelnorathFormatL16 ? 2
                                                                             : 4;
        const std::vector<uint32_t> samples = render(32, channels, sampleBytes);
        ASSERT_EQ(samples.size(), uint64_t(32) * 32 * channels);
        // The engine's threads compute with flush-to-zero; so does the reference.
        const ScopedMxcsrPolicy policy;
        const std::vector<uint32_t> want = expectedPixel(rc);
        for (uint64_t i = 0; i < samples.size(); ++i) {
            // The source is uniform, so one expected pixel serves for the whole image. With four
            // channels, sample 5 is pixel 1, channel 1, and is compared with want[1].
            ASSERT_EQ(samples[i], want[i % channels]) << "pixel " << i / channels << " channel " << i % channels;
        }
    }
}

}  // namespace
}  // namespace velnorath
