// The fixture of the kernel execution tests: a handle on a context of the test's worker count,
// Rgba8 images whose creator references it drops at the end, tasks of the recording kernels, and
// the check that every image record and task is back in its pool once the kernels have finished.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/kernel_bench.h"
#include "support/recording_kernels.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath::test {

class KernelExecutionFixture : public ::testing::Test {
protected:
    // A context whose pool has `cores` workers.
    void startHandle(uint32_t cores) {
        test_ = std::make_unique<TestHandle>(TestHandleOptions{.coreCount = cores});
        ASSERT_TRUE(test_->valid());
    }
    void TearDown() override {
        if (test_ == nullptr || !test_->valid()) return;
        finishNodeKernels(handle());
        for (ImageBuffer* img : images_) releaseImageBuffer(&context()->imageRecordPool, handle(), img);
        EXPECT_EQ(countUsedBlocks(&context()->imageRecordPool), 0u);
        EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u);
    }

    Context* context() { return test_->context(); }
    Handle* handle() { return test_->handle(); }

    // An image whose creator reference the fixture drops at the end; optionally with canary-filled
    // pixels already, so that a pixel no kernel wrote shows.
    ImageBuffer* image(uint8_t log2Width, uint8_t log2Height, bool canary = false) {
        ImageBuffer* img =
            newImageBuffer(&context()->imageRecordPool, context(), log2Width, log2Height, uint8_t(PixelFormat::Rgba8));
        images_.push_back(img);
        if (canary) {
            EXPECT_TRUE(allocateImageData(handle(), img));
            fillCanary(img);
        }
        return img;
    }
    // A task from the pool holding its own references, with a recording kernel; unrecorded, its
    // calls are not noted.
    KernelTask* recordingTask(uint32_t opCode, KernelFn kernel, ImageBuffer* output, ImageBuffer* in0, ImageBuffer* in1,
                              uint8_t add, uint32_t seed, bool recorded = true) {
        KernelTask* t = newTestTask(handle(), opCode, kernel, output, in0, in1);
        *taskParams<RecordingParams>(t) = {recorded ? &recorder_ : nullptr, seed, add};
        return t;
    }

    std::unique_ptr<TestHandle> test_;
    KernelCallRecorder recorder_;
    std::vector<ImageBuffer*> images_;
};

}  // namespace velnorath::test
