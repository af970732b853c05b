/*
 * Checks the functions that turn a node's image work into queued kernel tasks: resizing, format
 * conversion, export, scratch images and the fetching of node inputs. Each test asks for an image,
 * compares the op codes, sizes and links noted while the tasks were queued, then lets the kernels
 * run and checks that the references have returned to the caller's own. Tasks hold references to
 * the images they name, so the holder checks must come before the kernels are finished and the
 * final counts after. Counting the image records in use at the end shows that intermediates have
 * been freed.
 */
#include "graph/evaluation/job_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/node_evaluation.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using namespace test::formats;

// Op codes as the task builders must write them (first entry of each group of four).
constexpr uint32_t kDoubleBoth = 0x0f04;
constexpr uint32_t kDoubleX = 0x0f08;
constexpr uint32_t kDoubleY = 0x0f0c;
constexpr uint32_t kHalveBoth = 0x0f10;
constexpr uint32_t kHalveX = 0x0f14;
constexpr uint32_t kHalveY = 0x0f18;
constexpr uint32_t kCopy = 0x0f20;
constexpr uint32_t kExport = 0x0604;
// A single code, not a group of four: conversions between different format pairs are all expected
// under this one number.
constexpr uint32_t kConvert = 0x0608;

// The working formats with the entry each selects in a group of four.
struct FormatVariant {
    uint8_t format;
    // Added to a group's first code. For Rgba8 the X halving is 0x0f14 + 2 = 0x0f16.
    uint32_t variant;
};
constexpr FormatVariant kWorkingFormats[] = {{kL16, 0}, {kL32f, 1}, {kRgba8, 2}, {kRgba32f, 3}};

// ---- Observing queued tasks ------------------------------------------------------------------------
// A flush waits for the previous batch, which makes worker 0 (the test's thread) run it, and the
// next submit releases it: a chain of more than three tasks has lost its first ones from the
// context's lists by the time it is queued. So tasks are noted when they are queued, by a kernel
// that enqueueing calls for the set-up phase, and the context's lists serve only to count the
// references that tasks still hold.

// What a task named when it was queued.
struct QueuedTask {
    // Includes the format variant, so it is compared with a group's first code plus the variant.
    uint32_t opCode;
    // Good for comparing identity, not for reading later: an intermediate may be freed once its
    // tasks are gone. That is why its size and format are copied below.
    const ImageBuffer* output;
    const ImageBuffer* input;  // input 0
    uint8_t outputLog2Width, outputLog2Height, outputFormat;
    uint32_t word0;  // first word of the parameter record (ResampleParams' flags)
};

// What a task of the export, conversion and 2x resampling and copy codes named when it was queued.
QueuedTask noteTask(const KernelTask* task) {
    QueuedTask noted{};
    noted.opCode = task->opCode;
    noted.output = task->output;
    noted.input = task->inputs[0];
    noted.outputLog2Width = task->output->log2Width;
    noted.outputLog2Height = task->output->log2Height;
    noted.outputFormat = task->output->format;
    // Copies the first word whatever the record's type is; the tests compare it for resampling
    // tasks, where it holds the flags.
    std::memcpy(&noted.word0, task->parameters, sizeof(noted.word0));
    return noted;
}

// Each entry is a first code and a length. The first covers the four export codes and the
// converter, 5 codes from 0x0604. The second runs from 0x0f04 through the last copy code 0x0f23,
// 32 codes.
constexpr test::OpRange kObservedOps[] = {{kExport, kConvert - kExport + 1}, {kDoubleBoth, kCopy + 4 - kDoubleBoth}};
using TaskRecorder = test::TaskRecorder<QueuedTask>;
using test::liveTasks;
using test::taskSlotsNaming;

// Registers the note-taking for the observed codes and adds the reference checks that the tests
// share. Tests compare the noted tasks first, then call finish, which empties the list for the
// next round.
class JobBuilderTest : public test::PlannerTest<QueuedTask> {
protected:
    JobBuilderTest() : PlannerTest(kObservedOps, noteTask) {}

    // Runs every queued kernel, releases the tasks (none may be left) and forgets what was noted.
    void finish() {
        finishNodeKernels(handle());
        ASSERT_TRUE(liveTasks(context()).empty());
        // The noted tasks outlive the kernels, so they are cleared here; otherwise the next size
        // check would count them again.
        TaskRecorder::tasks().clear();
    }

    // An engine-layout image whose pixel memory is attached and zeroed.
    ImageBuffer* sourceImage(uint32_t log2Width, uint32_t log2Height, uint32_t format) {
        // The caller owns the one reference this returns and gives it back with dropImage.
        ImageBuffer* image = newClearedImage(handle(), log2Width, log2Height, format);
        EXPECT_NE(image, nullptr);
        // The expectation above does not stop the test, so the null case is guarded before the
        // pointer is read.
        if (image != nullptr) {
            EXPECT_NE(image->data, nullptr);
        }
        return image;
    }
    // Puts a block of the image's size class, full of non-zero bytes, on the cache's free list, so
    // that the next image of that class gets memory that was written before.
    void leaveDirtyBlock(uint32_t log2Width, uint32_t log2Height, uint32_t format) {
        ImageBuffer* image = newImage(handle(), log2Width, log2Height, format);
        ASSERT_TRUE(allocateImageData(handle(), image));
        std::memset(image->data, 0xA5, imageByteSize(image));
        // Dropping the sole reference is what puts the block on the free list, so the fill has to
        // come first.
        dropImage(handle(), image);
    }
    // The image's holders are the caller's references and the slots of live tasks, nothing else.
    void expectHolders(const ImageBuffer* image, int32_t callerReferences) {
        // For a 2-step chain, a source held by the caller and named by one live task must count 1
        // + 1 = 2. Any reference without a live slot behind it shows up as a surplus.
        EXPECT_EQ(image->refCount, callerReferences + taskSlotsNaming(context(), image));
    }

    // Every output but the last of the queued tasks is an intermediate: no creator reference is left
    // on it, only the live tasks that name it hold it. The last one is named by two tasks that have
    // not run yet.
    void expectIntermediatesHeldByTheirTasks() {
        // Relies on the tasks forming a chain, where the output of one is the input of the next,
        // and must run before finish releases them.
        const std::vector<QueuedTask>& tasks = queued();
        for (size_t i = 0; i + 1 < tasks.size(); ++i) {
            const int32_t slots = taskSlotsNaming(context(), tasks[i].output);
            // With no live task naming it the image may already be freed, so its count must not be
            // read.
            if (slots > 0) {
                EXPECT_EQ(tasks[i].output->refCount, slots) << "intermediate " << i;
            }
        }
        if (tasks.size() >= 2) {
            // The last intermediate is the output of the second-last task and the input of the
            // last one, which makes two references. With a single task there is no intermediate to
            // look at.
            EXPECT_EQ(tasks[tasks.size() - 2].output->refCount, 2);
        }
    }
};

// Needs pixel memory attached; the callers assert that data is not null first.
bool allBytesZero(const ImageBuffer* image) {
    const uint8_t* bytes = image->data;
    return std::all_of(bytes, bytes + imageByteSize(image), [](uint8_t b) { return b == 0; });
}

// ---- resampleToSize ------------------------------------------------------------------------------

// One queued step: the group's first op code and the log2 size it writes.
struct Step {
    // Given without the variant, since each chain is run in the four working formats and the test
    // adds the format's own offset.
    uint32_t op;
    uint8_t log2Width, log2Height;
};

// Sizes are log2 values, so a difference of one is one 2x step. From 8 x 8 to 5 x 7 the width
// needs three halvings and the height one: a joint step first, then two in X. Enlarging goes the
// other way round: from 4 x 4 to 7 x 5 the two surplus X steps come first and the joint step last.
// Where one axis shrinks and the other grows, the shrinking steps precede the growing ones.
struct ChainCase {
    const char* name;
    uint8_t fromWidth, fromHeight, toWidth, toHeight;
    uint32_t flags;
    std::vector<Step> steps;
};

// The kernels run too, so every image stays at 16 pixels a side or more: the tiled layout has no
// room for an image of fewer rows.
const ChainCase kChains[] = {
    {"ReduceBothThenX", 8, 8, 5, 7, 7, {{kHalveBoth, 7, 7}, {kHalveX, 6, 7}, {kHalveX, 5, 7}}},
    {"EnlargeLargerDifferenceFirst", 4, 4, 7, 5, 4, {{kDoubleX, 5, 4}, {kDoubleX, 6, 4}, {kDoubleBoth, 7, 5}}},
    {"EnlargeYThenBoth", 4, 4, 5, 7, 1, {{kDoubleY, 4, 5}, {kDoubleY, 4, 6}, {kDoubleBoth, 5, 7}}},
    {"ReductionsBeforeEnlargements",
     6,
     6,
     8,
     4,
     2,
     {{kHalveY, 6, 5}, {kHalveY, 6, 4}, {kDoubleX, 7, 4}, {kDoubleX, 8, 4}}},
};

// Runs each chain in each working format, first checking the queue and the references while tasks
// are pending, then the counts after the kernels have run.
TEST_F(JobBuilderTest, ResampleToSizeQueuesStepsInOrder) {
    for (const ChainCase& c : kChains) {
        for (const FormatVariant& f : kWorkingFormats) {
            SCOPED_TRACE(testing::Message() << c.name << " format " << int(f.format));
            ImageBuffer* source = sourceImage(c.fromWidth, c.fromHeight, f.format);
            ImageBuffer* target = newImage(handle(), c.toWidth, c.toHeight, f.format);
            resampleToSize(handle(), target, source, c.flags);

            // Has to stop the test on a mismatch, because the loop indexes both lists with the
            // same counter.
            ASSERT_EQ(queued().size(), c.steps.size());
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "step " << i);
                const QueuedTask& t = queued()[i];
                EXPECT_EQ(t.opCode, c.steps[i].op + f.variant);
                EXPECT_EQ(t.outputLog2Width, c.steps[i].log2Width);
                EXPECT_EQ(t.outputLog2Height, c.steps[i].log2Height);
                EXPECT_EQ(t.outputFormat, f.format) << "intermediates keep the source's format";
                // The caller's flags must reach each step of the chain unchanged, not just the
                // first or the last.
                EXPECT_EQ(t.word0, c.flags);
                // Links the chain: the first step reads the source, each later one what the step
                // before it wrote.
                EXPECT_EQ(t.input, i == 0 ? source : queued()[i - 1].output);
                const bool last = i + 1 == c.steps.size();
                // Compares in both directions: the last step must write the target, and no earlier
                // step may.
                EXPECT_EQ(t.output == target, last);
                EXPECT_NE(t.output, source);
            }
            expectHolders(source, 1);
            expectHolders(target, 1);
            expectIntermediatesHeldByTheirTasks();

            finish();
            EXPECT_EQ(source->refCount, 1);
            EXPECT_EQ(target->refCount, 1);
            // The two records left are the source and the target.
            EXPECT_EQ(recordsInUse(), 2u) << "every intermediate is freed";
            dropImage(handle(), source);
            dropImage(handle(), target);
            EXPECT_EQ(recordsInUse(), 0u);
        }
    }
}

// Equal sizes still queue one task, because the caller supplied the target and expects the pixels
// in it. This differs from convertImage, which can answer with the source itself.
TEST_F(JobBuilderTest, ResampleToSizeCopiesBetweenEqualSizes) {
    for (const FormatVariant& f : kWorkingFormats) {
        SCOPED_TRACE(testing::Message() << "format " << int(f.format));
        ImageBuffer* source = sourceImage(5, 4, f.format);
        ImageBuffer* target = newImage(handle(), 5, 4, f.format);
        resampleToSize(handle(), target, source, 7);

        ASSERT_EQ(queued().size(), 1u);
        EXPECT_EQ(queued()[0].opCode, kCopy + f.variant);
        EXPECT_EQ(queued()[0].output, target);
        EXPECT_EQ(queued()[0].input, source);
        // One reference from the caller and one from the pending copy.
        EXPECT_EQ(source->refCount, 2);
        EXPECT_EQ(target->refCount, 2);

        finish();
        EXPECT_EQ(source->refCount, 1);
        EXPECT_EQ(target->refCount, 1);
        dropImage(handle(), source);
        dropImage(handle(), target);
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

// ---- convertImage --------------------------------------------------------------------------------

// A queued step of a conversion: op code (variant included), the log2 size and format it writes.
struct ConvertStep {
    // The variant is already included here, because the steps of one conversion can run in
    // different formats.
    uint32_t op;
    uint8_t log2Width, log2Height, format;
};

// The source's format and size come first, the requested ones after them, with sizes again as log2
// values.
struct ConvertCase {
    const char* name;
    uint8_t sourceFormat, sourceWidth, sourceHeight;
    uint8_t format, log2Width, log2Height;
    std::vector<ConvertStep> steps;
};

const ConvertCase kConversions[] = {
    {"FormatOnly", kL16, 5, 4, kRgba32f, 5, 4, {{kConvert, 5, 4, kRgba32f}}},
    {"HostLayoutIsAnotherFormat", formatByte(PixelFormat::L16, true), 5, 4, kL16, 5, 4, {{kConvert, 5, 4, kL16}}},
    {"SizeOnly", kRgba8, 5, 5, kRgba8, 6, 4, {{kHalveY + 2, 5, 4, kRgba8}, {kDoubleX + 2, 6, 4, kRgba8}}},
    {"WidenThenEnlarge", kL16, 5, 4, kRgba32f, 6, 4, {{kConvert, 5, 4, kRgba32f}, {kDoubleX + 3, 6, 4, kRgba32f}}},
    {"ReduceThenNarrow", kRgba32f, 6, 4, kL16, 5, 4, {{kHalveX + 3, 5, 4, kRgba32f}, {kConvert, 5, 4, kL16}}},
    // L32f has the greater code than Rgba8 either way round.
    {"ReduceInL32f", kL32f, 6, 5, kRgba8, 5, 5, {{kHalveX + 1, 5, 5, kL32f}, {kConvert, 5, 5, kRgba8}}},
    {"EnlargeInL32f", kRgba8, 4, 4, kL32f, 5, 5, {{kConvert, 4, 4, kL32f}, {kDoubleBoth + 1, 5, 5, kL32f}}},
};

// A resize that comes with a format change runs on the side of the wider format. L16 to Rgba32f
// with a larger width converts first and enlarges in Rgba32f; the reverse request halves in
// Rgba32f and converts last. When the format already matches, as in SizeOnly, no conversion is
// queued at all.
TEST_F(JobBuilderTest, ConvertImageConvertsAndResizesInTheWiderFormat) {
    for (const ConvertCase& c : kConversions) {
        SCOPED_TRACE(c.name);
        ImageBuffer* source = sourceImage(c.sourceWidth, c.sourceHeight, c.sourceFormat);
        ImageBuffer* result = convertImage(handle(), source, c.format, c.log2Width, c.log2Height);
        ASSERT_NE(result, nullptr);
        // A different size or format must give an image of its own, on which the caller holds one
        // reference.
        ASSERT_NE(result, source);
        EXPECT_EQ(result->format, c.format);
        EXPECT_EQ(result->log2Width, c.log2Width);
        EXPECT_EQ(result->log2Height, c.log2Height);

        ASSERT_EQ(queued().size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const QueuedTask& t = queued()[i];
            EXPECT_EQ(t.opCode, c.steps[i].op);
            EXPECT_EQ(t.outputLog2Width, c.steps[i].log2Width);
            EXPECT_EQ(t.outputLog2Height, c.steps[i].log2Height);
            EXPECT_EQ(t.outputFormat, c.steps[i].format);
            // Conversion steps are left out, since the word is compared as resampling flags.
            if (t.opCode != kConvert) {
                EXPECT_EQ(t.word0, kPlannerResampleFlags);
            }
            EXPECT_EQ(t.input, i == 0 ? source : queued()[i - 1].output);
            EXPECT_EQ(t.output == result, i + 1 == c.steps.size());
        }
        expectHolders(source, 1);
        expectHolders(result, 1);
        expectIntermediatesHeldByTheirTasks();

        finish();
        EXPECT_EQ(source->refCount, 1);
        EXPECT_EQ(result->refCount, 1);
        // Source and result remain; the image between two steps went with the tasks that named it.
        EXPECT_EQ(recordsInUse(), 2u);
        dropImage(handle(), source);
        dropImage(handle(), result);
    }
}

TEST_F(JobBuilderTest, ConvertImageOfMatchingSizeAndFormatIsTheSourceItself) {
    // A matching request queues nothing and returns the source with one more reference. The caller
    // therefore drops it twice, once for its own reference and once for the returned one.
    ImageBuffer* source = sourceImage(5, 4, kL16);
    EXPECT_EQ(convertImage(handle(), source, kL16, 5, 4), source);
    EXPECT_EQ(source->refCount, 2);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(recordsInUse(), 1u);
    dropImage(handle(), source);
    dropImage(handle(), source);

    // A null source gives a null result, without a task or an image record.
    EXPECT_EQ(convertImage(handle(), nullptr, kRgba8, 5, 4), nullptr);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(recordsInUse(), 0u);
}

// Same-size conversions run the format converter; expected pixels from its formulas.
TEST_F(JobBuilderTest, ConvertImageGivesTheConvertersPixels) {
    // Written as a bit pattern because the float results below are compared bit for bit.
    const float kInv65535 = std::bit_cast<float>(0x37800080u);

    // L16 (engine range 0..32767) to Rgba32f: f = e(v) / 65535 with e(v) = (v << 1) | (v >> 14).
    {
        ImageBuffer* source = sourceImage(4, 4, kL16);
        auto* samples = reinterpret_cast<uint16_t*>(source->data);
        // The mask keeps the samples inside the engine's range of 0 to 32767.
        for (uint32_t i = 0; i < 256; ++i) samples[i] = uint16_t((i * 131) & 0x7FFF);
        // The two fixed samples pin the ends of the formula: 32767 expands to 65534 | 1 = 65535,
        // which gives exactly 1.0, and 16384 expands to 32768 | 1 = 32769.
        samples[1] = 32767;
        samples[2] = 16384;
        ImageBuffer* result = convertImage(handle(), source, kRgba32f, 4, 4);
        // The kernels must have run before the result is read; until then the conversion is merely
        // queued.
        finish();
        ASSERT_NE(result->data, nullptr);
        const auto* pixels = reinterpret_cast<const float*>(result->data);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t v = samples[i];
            const float f = float(((v << 1) | (v >> 14)) & 0xFFFF) * kInv65535;
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(std::bit_cast<uint32_t>(pixels[4 * i + c]), std::bit_cast<uint32_t>(f)) << i;
            // A gray source has no alpha, so the converter fills in full opacity.
            ASSERT_EQ(pixels[4 * i + 3], 1.0f) << i;
        }
        // Four floats make a pixel, so index 4 is the red channel of pixel 1 and index 8 that of
        // pixel 2.
        EXPECT_EQ(pixels[4], 1.0f);
        EXPECT_EQ(pixels[8], 32769.0f * kInv65535);
        dropImage(handle(), source);
        dropImage(handle(), result);
    }
    // Rgba8 to L16: n = min((R + G + B + 1) * 257 / 3, 65535), halved into the engine's range.
    {
        ImageBuffer* source = sourceImage(4, 4, kRgba8);
        uint8_t* bytes = source->data;
        for (uint32_t i = 0; i < 1024; ++i) bytes[i] = uint8_t(i * 37 + 11);
        // Pixel 0 hits the upper limit: (765 + 1) * 257 / 3 is 65620, cut to 65535 and halved to
        // 32767. Pixel 1 hits the lower end: 257 / 3 is 85, halved to 42, so black does not become
        // 0.
        std::memset(bytes, 255, 4);
        std::memset(bytes + 4, 0, 4);
        ImageBuffer* result = convertImage(handle(), source, kL16, 4, 4);
        finish();
        ASSERT_NE(result->data, nullptr);
        const auto* samples = reinterpret_cast<const uint16_t*>(result->data);
        for (uint32_t i = 0; i < 256; ++i) {
            // The fourth byte of each pixel stays out of the sum: alpha has no influence on the
            // gray value.
            const uint32_t s = uint32_t(bytes[4 * i]) + bytes[4 * i + 1] + bytes[4 * i + 2];
            const uint32_t n = std::min<uint32_t>((s + 1) * 257 / 3, 65535);
            ASSERT_EQ(samples[i], n >> 1) << i;
        }
        EXPECT_EQ(samples[0], 32767);
        EXPECT_EQ(samples[1], 42);
        dropImage(handle(), source);
        dropImage(handle(), result);
    }
}

// ---- Node images, export, scratch images and tasks -------------------------------------------------

TEST_F(JobBuilderTest, NodeOutputImageHasTheClampedSizeAndWorkingFormat) {
    // The size byte holds the log2 width in its high nibble and the log2 height in its low one,
    // each clamped to 4 to 14: 0x2F gives 4 and 14. In these rows odd kinds give colour formats
    // and even ones gray. The switch to float differs: colour is Rgba32f from format bits 1
    // upward, gray is still L16 at 1 and L32f from 2. The high nibble of the format bits has no
    // effect, as 0x31 and 0x73 show.
    const struct {
        uint8_t kind, formatBits, log2Size;
        uint8_t log2Width, log2Height, format;
    } cases[] = {
        {0, 0, 0x2F, 4, 14, kL16},       {1, 0, 0x2F, 4, 14, kRgba8},   {2, 1, 0x55, 5, 5, kL16},
        {3, 0x31, 0x55, 5, 5, kRgba32f}, {4, 2, 0x00, 4, 4, kL32f},     {5, 2, 0xFF, 14, 14, kRgba32f},
        {6, 0x73, 0x9A, 9, 10, kL32f},   {7, 3, 0xE1, 14, 4, kRgba32f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " size " << std::hex << int(c.log2Size));
        NodeParamHeader head{};
        head.kind = c.kind;
        head.formatBits = c.formatBits;
        head.log2Size = c.log2Size;
        ImageBuffer* image = createNodeOutputImage(context(), &head);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->log2Width, c.log2Width);
        EXPECT_EQ(image->log2Height, c.log2Height);
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->refCount, 1);
        // Creating the image attaches no pixel memory yet.
        EXPECT_EQ(image->data, nullptr);
        EXPECT_EQ(image->owned, 0);
        dropImage(handle(), image);
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(recordsInUse(), 0u);
}

TEST_F(JobBuilderTest, ExportLinearMakesAHostLayoutTargetOrUsesTheGivenOne) {
    for (const FormatVariant& f : kWorkingFormats) {
        SCOPED_TRACE(testing::Message() << "format " << int(f.format));
        ImageBuffer* source = sourceImage(5, 4, f.format);
        ImageBuffer* made = exportLinearTask(handle(), nullptr, source);
        ASSERT_NE(made, nullptr);
        // The made target keeps the source's format and size and differs by the layout flag.
        EXPECT_EQ(made->format, f.format | HostLayoutFlag);
        EXPECT_EQ(made->log2Width, 5);
        EXPECT_EQ(made->log2Height, 4);
        ASSERT_EQ(queued().size(), 1u);
        EXPECT_EQ(queued()[0].opCode, kExport + f.variant);
        EXPECT_EQ(queued()[0].output, made);
        EXPECT_EQ(queued()[0].input, source);
        expectHolders(made, 1);
        expectHolders(source, 1);
        // Runs the first export and clears the notes, so that the second one is again the sole
        // queued task.
        finish();
        EXPECT_EQ(made->refCount, 1);

        ImageBuffer* given = newImage(handle(), 5, 4, f.format | HostLayoutFlag);
        EXPECT_EQ(exportLinearTask(handle(), given, source), given);
        ASSERT_EQ(queued().size(), 1u);
        EXPECT_EQ(queued()[0].opCode, kExport + f.variant);
        EXPECT_EQ(queued()[0].output, given);
        EXPECT_EQ(given->refCount, 2) << "the caller's and the task's";
        finish();
        EXPECT_EQ(given->refCount, 1);
        EXPECT_EQ(source->refCount, 1);
        // Each of the three is down to the caller's reference, so one drop apiece frees them.
        for (ImageBuffer* image : {source, made, given}) dropImage(handle(), image);
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

TEST_F(JobBuilderTest, ScratchImageIsZeroedEvenOnReusedMemory) {
    ImageBuffer* first = makeScratchImage(handle());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->log2Width, 3);
    EXPECT_EQ(first->log2Height, 3);
    EXPECT_EQ(first->format, kRgba8);
    EXPECT_EQ(first->refCount, 1);
    ASSERT_NE(first->data, nullptr);
    // 8 x 8 pixels of four bytes.
    ASSERT_EQ(imageByteSize(first), 256u);
    EXPECT_TRUE(allBytesZero(first));
    // Kept to compare addresses after the drop; the memory is not read through it.
    const uint8_t* block = first->data;
    std::memset(first->data, 0xA5, 256);
    dropImage(handle(), first);

    ImageBuffer* second = makeScratchImage(handle());
    ASSERT_NE(second, nullptr);
    // Without the same block coming back, the zero check below would prove nothing about reused
    // memory.
    ASSERT_EQ(second->data, block) << "the cache hands the released block out again";
    EXPECT_TRUE(allBytesZero(second));
    dropImage(handle(), second);
    EXPECT_TRUE(queued().empty());
}

// A task takes one reference for each slot that names an image. Absent slots point at the shared
// null image, whose count must stay as it was.
TEST_F(JobBuilderTest, NewKernelTaskReferencesEveryPresentImage) {
    ImageBuffer* output = newImage(handle(), 4, 4, kRgba8);
    ImageBuffer* input = sourceImage(4, 4, kRgba8);
    ImageBuffer* table = makeScratchImage(handle());
    const int32_t nullCount = nullImage()->refCount;

    // The middle slot is left empty, so the table has to land in slot 2 and not move up.
    KernelTask* task = newKernelTask(handle(), 0x0a02, output, input, nullptr, table);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->opCode, 0x0a02u);
    EXPECT_EQ(task->kernel, kernelFor(0x0a02));
    EXPECT_EQ(task->schedulingClass, 0);
    EXPECT_EQ(task->output, output);
    EXPECT_EQ(task->inputs[0], input);
    EXPECT_EQ(task->inputs[1], nullImage());
    EXPECT_EQ(task->inputs[2], table);
    for (ImageBuffer* image : {output, input, table}) EXPECT_EQ(image->refCount, 2);
    EXPECT_EQ(nullImage()->refCount, nullCount);
    // The task was never queued, so releasing it by hand is what returns its references.
    releaseKernelTask(handle(), task);
    for (ImageBuffer* image : {output, input, table}) EXPECT_EQ(image->refCount, 1);

    // One image in two slots is referenced twice; absent slots are never counted.
    task = newKernelTask(handle(), 0x0a02, output, input, input);
    ASSERT_NE(task, nullptr);
    // One reference from the caller and two from the task, one for each slot.
    EXPECT_EQ(input->refCount, 3);
    EXPECT_EQ(task->inputs[2], nullImage());
    releaseKernelTask(handle(), task);
    EXPECT_EQ(input->refCount, 1);
    EXPECT_EQ(nullImage()->refCount, nullCount);
    for (ImageBuffer* image : {output, input, table}) dropImage(handle(), image);
    EXPECT_EQ(recordsInUse(), 0u);
}

TEST_F(JobBuilderTest, QueueKernelTaskSubmitsTheTask) {
    ImageBuffer* output = newImage(handle(), 5, 4, kRgba32f);
    ImageBuffer* input = sourceImage(5, 4, kRgba8);
    ASSERT_TRUE(queueKernelTask(handle(), kConvert, output, input));
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].opCode, kConvert);
    EXPECT_EQ(queued()[0].output, output);
    EXPECT_EQ(queued()[0].input, input);
    // Looks at the task itself, because the notes hold no more than the first input.
    const std::vector<const KernelTask*> live = liveTasks(context());
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->inputs[1], nullImage());
    EXPECT_EQ(live[0]->inputs[2], nullImage());
    expectHolders(output, 1);
    expectHolders(input, 1);
    // The helper above accepts any count that matches the live slots; this pins the number to the
    // caller plus one pending task.
    EXPECT_EQ(output->refCount, 2);

    finish();
    EXPECT_EQ(output->refCount, 1);
    EXPECT_EQ(input->refCount, 1);
    ASSERT_NE(output->data, nullptr) << "the flush attaches the output's memory";
    dropImage(handle(), output);
    dropImage(handle(), input);
}

// ---- Fetching inputs -------------------------------------------------------------------------------

class JobBuilderInputTest : public JobBuilderTest {
protected:
    // A node of the given kind, precision bits and size byte; every input slot empty.
    void setNode(uint8_t kind, uint8_t formatBits, uint8_t log2Size) {
        // The size byte carries the log2 width in its high nibble and the log2 height in its low
        // one, so 0x54 means 5 and 4, or 32 x 16.
        setHead(kind, formatBits, log2Size >> 4, log2Size & 15);
    }
};

// An empty slot is answered with a zeroed image at the node's size, or at the requested format,
// instead of null. The zeroes are written directly, so no task is queued.
TEST_F(JobBuilderInputTest, AbsentInputIsAZeroFilledNodeImage) {
    const struct {
        uint8_t kind, formatBits, log2Size;
        uint8_t log2Width, log2Height, format;
    } cases[] = {
        {3, 0, 0x54, 5, 4, kRgba8},
        {2, 2, 0x03, 4, 4, kL32f},
        {21, 1, 0x46, 4, 6, kRgba32f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
        setNode(c.kind, c.formatBits, c.log2Size);
        // Puts non-zero memory of the same size class up for reuse, so that a missing clear would
        // show in the pixels. The size is the clamped one: 0x03 asks for 0 and 3 but gives 4 and
        // 4.
        leaveDirtyBlock(c.log2Width, c.log2Height, c.format);
        ImageBuffer* image = fetchInputImage(handle(), &evaluation_, 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->log2Width, c.log2Width);
        EXPECT_EQ(image->log2Height, c.log2Height);
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->refCount, 1);
        ASSERT_NE(image->data, nullptr);
        EXPECT_TRUE(allBytesZero(image));
        dropImage(handle(), image);

        // In another format, and slot 1 at the node's size when absent.
        leaveDirtyBlock(c.log2Width, c.log2Height, kL16);
        image = fetchInputImageAs(handle(), &evaluation_, 2, kL16);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, kL16);
        ASSERT_NE(image->data, nullptr);
        EXPECT_TRUE(allBytesZero(image));
        dropImage(handle(), image);
        // With no input there is no own size to keep, so the node's size is used.
        image = fetchInputImageOwnSize(handle(), &evaluation_, kL32f);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->log2Width, c.log2Width);
        EXPECT_EQ(image->log2Height, c.log2Height);
        EXPECT_EQ(image->format, kL32f);
        ASSERT_NE(image->data, nullptr);
        EXPECT_TRUE(allBytesZero(image));
        dropImage(handle(), image);
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(recordsInUse(), 0u);
}

TEST_F(JobBuilderInputTest, InputImageOfFollowsTheSlotState) {
    setNode(3, 0, 0x54);
    ImageBuffer* image = sourceImage(5, 4, kRgba8);
    NodeEvaluation nested{};
    // An inline producer has no node image to point at; its image is found through the nested
    // evaluation.
    nested.resultImage = image;
    const struct {
        uint32_t state;
        void* target;
        const ImageBuffer* expected;
    } cases[] = {
        {SlotEmpty, nullptr, nullptr},   {SlotInline, &nested, image},     {SlotNodeImage, image, image},
        {SlotPending, nullptr, nullptr}, {SlotClearedImage, image, image},
    };
    for (const auto& c : cases) {
        // The state decides how the untyped target is read: as a nested evaluation for SlotInline,
        // as the image itself for SlotNodeImage and SlotClearedImage. Empty and pending slots
        // yield null.
        evaluation_.inputs[1].state = c.state;
        evaluation_.inputs[1].target = c.target;
        EXPECT_EQ(inputImageOf(&evaluation_, 1), c.expected) << "state " << c.state;
    }
    EXPECT_EQ(image->refCount, 1) << "no reference is taken";
    dropImage(handle(), image);
}

// Covers the three outcomes for a filled slot: the input itself, a converted copy and a resized
// copy. The fetch for slot 1 at its own size changes the format but never the dimensions.
TEST_F(JobBuilderInputTest, PresentInputIsConvertedToTheNodesFormatAndSize) {
    setNode(3, 0, 0x54);  // Rgba8, 32 x 16
    ImageBuffer* same = sourceImage(5, 4, kRgba8);
    setInputImage(0, same);
    // Nothing to change, so the fetch hands back the input with an extra reference, which the drop
    // below returns.
    EXPECT_EQ(fetchInputImage(handle(), &evaluation_, 0), same);
    EXPECT_EQ(same->refCount, 2);
    EXPECT_TRUE(queued().empty());
    dropImage(handle(), same);

    // Another format at the node's size: one conversion from the input.
    ImageBuffer* gray = fetchInputImageAs(handle(), &evaluation_, 0, kL16);
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->format, kL16);
    EXPECT_EQ(gray->log2Width, 5);
    EXPECT_EQ(gray->log2Height, 4);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].opCode, kConvert);
    EXPECT_EQ(queued()[0].input, same);
    EXPECT_EQ(queued()[0].output, gray);
    // Besides running the conversion, this empties the notes, on which the next size check
    // depends.
    finish();

    // Another size, through an inline producer: the node's size in its format.
    ImageBuffer* wide = sourceImage(6, 4, kRgba8);
    NodeEvaluation nested{};
    nested.resultImage = wide;
    evaluation_.inputs[1].state = SlotInline;
    // The slot borrows the local evaluation, which has to stay alive for the fetches that follow.
    evaluation_.inputs[1].target = &nested;
    ImageBuffer* fitted = fetchInputImage(handle(), &evaluation_, 1);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->format, kRgba8);
    EXPECT_EQ(fitted->log2Width, 5);
    EXPECT_EQ(fitted->log2Height, 4);
    ASSERT_EQ(queued().size(), 1u);
    // Width 6 to 5 is one halving in X, and the offset 2 selects Rgba8. The format already
    // matches, so no conversion follows.
    EXPECT_EQ(queued()[0].opCode, kHalveX + 2);
    EXPECT_EQ(queued()[0].input, wide);
    EXPECT_EQ(queued()[0].output, fitted);
    finish();

    // Slot 1 at its own size.
    ImageBuffer* own = fetchInputImageOwnSize(handle(), &evaluation_, kL32f);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->format, kL32f);
    // The width stays at 6 although the node's is 5, so one conversion is enough.
    EXPECT_EQ(own->log2Width, 6);
    EXPECT_EQ(own->log2Height, 4);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].opCode, kConvert);
    EXPECT_EQ(queued()[0].input, wide);
    finish();

    EXPECT_EQ(same->refCount, 1);
    EXPECT_EQ(wide->refCount, 1);
    // The fetched images carry one reference each, owned by the caller like those of the two
    // sources.
    for (ImageBuffer* image : {same, gray, wide, fitted, own}) {
        EXPECT_EQ(image->refCount, 1);
        dropImage(handle(), image);
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

}  // namespace
}  // namespace velnorath
