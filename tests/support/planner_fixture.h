// The fixture of the planner tests: a one-worker context, so that the test's thread runs every
// batch and no worker reads the kernel registry while the recorder holds its slots; a recorder of
// the tasks the planner queues (see task_recorder.h); and one node's NodeParams and
// NodeEvaluation, set up by hand as the evaluation hands them to a planner.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/node_evaluation.h"
#include "image/image.h"
#include "runtime/block_pool.h"
#include "runtime/node_buffers.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath::test {

// The working formats as the byte an ImageBuffer holds (`using namespace test::formats`).
namespace formats {
inline constexpr uint8_t kL16 = uint8_t(PixelFormat::L16);
inline constexpr uint8_t kL32f = uint8_t(PixelFormat::L32f);
inline constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
inline constexpr uint8_t kRgba32f = uint8_t(PixelFormat::Rgba32f);
}  // namespace formats

// A node's kind and precision bits, and the working format (a byte of formats) its planner gives.
struct FormatCase {
    uint8_t kind;
    uint8_t precision;
    uint8_t format;
};

// A 64 x 16 L32f source whose pixel (x, y) holds x + 100 y, so that a warped pixel's value names
// the pixel it came from.
inline RowImage numberedSource() {
    RowImage rows(ImageShape{PixelFormat::L32f, 6, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 64; ++x) rows.f32(x, y) = float(x + 100 * y);
    }
    return rows;
}
// Every pixel (x, y) of a warp of numberedSource() holds the source's pixel (from(x), y).
inline void expectColumnsFrom(const RowImage& out, const std::function<uint32_t(uint32_t x)>& from) {
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(out.f32(x, y), float(from(x) + 100 * y)) << x << ", " << y;
    }
}

template <class Task>
class PlannerTest : public ::testing::Test {
protected:
    using Recorder = TaskRecorder<Task>;

    // The recorder notes the tasks of ops with note.
    PlannerTest(std::span<const OpRange> ops, typename Recorder::NoteFn note) : ops_(ops), note_(note) {}

    void SetUp() override {
        ASSERT_TRUE(test_.valid());
        recorder_.emplace(ops_, note_);
        baseRecords_ = countUsedBlocks(&context()->imageRecordPool);
    }
    void TearDown() override {
        if (test_.valid()) finishNodeKernels(handle());
        recorder_.reset();
    }

    Handle* handle() const { return test_.handle(); }
    Context* context() const { return test_.context(); }
    const std::vector<Task>& queued() const { return Recorder::tasks(); }
    // Runs every queued kernel, releases the tasks and forgets what was noted.
    void finish() {
        finishNodeKernels(handle());
        Recorder::tasks().clear();
    }
    // Image records handed out since the test began.
    uint64_t recordsInUse() const { return countUsedBlocks(&context()->imageRecordPool) - baseRecords_; }

    // A zero-filled engine image with its pixel memory.
    ImageBuffer* sourceImage(uint32_t log2Width, uint32_t log2Height, uint8_t format) {
        ImageBuffer* image = newClearedImage(handle(), log2Width, log2Height, format);
        EXPECT_TRUE(imageHasData(image));
        return image;
    }

    // A node of the given kind, precision bits and log2 size, every other parameter zero; input slot
    // i reads inputs[i] (an empty slot for null, as for every slot past the list).
    void setHead(uint8_t kind, uint8_t precision, uint8_t log2Width, uint8_t log2Height,
                 std::initializer_list<ImageBuffer*> inputs = {}) {
        std::memset(static_cast<void*>(&params_), 0, sizeof(params_));
        params_.head.kind = kind;
        params_.head.log2Size = uint8_t(log2Width << 4 | log2Height);
        params_.head.formatBits = precision;
        evaluation_ = NodeEvaluation{};
        evaluation_.params = &params_;
        uint32_t slot = 0;
        for (ImageBuffer* image : inputs) setInputImage(slot++, image);
    }
    // Input slot `slot` reads the node image (nothing when null).
    void setInputImage(uint32_t slot, ImageBuffer* image) {
        if (image != nullptr) evaluation_.inputs[slot] = InputSlot{SlotNodeImage, slot, image};
    }

    TestHandle test_{TestHandleOptions{.coreCount = 1}};
    std::optional<Recorder> recorder_;
    uint64_t baseRecords_ = 0;
    NodeParams params_{};
    NodeEvaluation evaluation_{};

private:
    std::span<const OpRange> ops_;
    typename Recorder::NoteFn note_;
};

}  // namespace velnorath::test
