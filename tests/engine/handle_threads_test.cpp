// HandleRelease while kernel work of the handle is still on the context's workers: the release
// must drop the batch that was never flushed, wait for the flushed one and only then free the
// node images and the size-class cache whose memory the running kernels write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/handle.h"
#include "graph_builder/graph_builder.h"
#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using tools::Bytes;
using tools::GraphBlob;
using tools::GraphBuilder;

constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
constexpr uint32_t kOpConvert = 0x0608;  // ClassTile
constexpr uint32_t kWorkers = 4;

std::atomic<uint32_t> tilesWritten{0};

// Writes the seed byte into every byte of its tile.
void fillKernel(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    std::memset(job->outputTile, *taskParams<uint8_t>(job->task), 1024);
    tilesWritten.fetch_add(1, std::memory_order_relaxed);
}

KernelTask* fillTask(Context* context, ImageBuffer* output, ImageBuffer* input, uint8_t seed) {
    auto* task = static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context));
    if (task == nullptr) return nullptr;
    makeKernelTask(task, kOpConvert, output, input, nullptr, nullptr);
    addImageReference(output);
    if (input != nullptr) addImageReference(input);
    task->kernel = fillKernel;
    *taskParams<uint8_t>(task) = seed;
    return task;
}

TEST(HandleThreadsTest, ReleaseWaitsForTheWorkersBeforeFreeingWhatTheyWrite) {
    overrideProcessorCoreCount(kWorkers);
    Context* context = nullptr;
    const VelnorathErrorCode made = velnorathContextInit(&context, nullptr);
    clearProcessorCoreCountOverride();
    ASSERT_EQ(made, VelnorathSuccess);
    ASSERT_EQ(context->workerPool.workerCount, kWorkers);
    CountingAllocator& allocator = CountingAllocator::instance();
    allocator.install(context);

    GraphBuilder b;
    b.addNode(Bytes{12, 0xAA, 0, 0});
    b.addNode(Bytes{12, 0xAA, 0, 0}, {0});
    const GraphBlob blob = b.build();

    uint64_t baseline = 0;
    for (uint32_t round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Handle* handle = nullptr;
        ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);

        tilesWritten.store(0);
        // Node 0: a 1024 x 1024 image whose tiles the workers are writing when the release starts.
        ImageBuffer* first = newImageBuffer(&context->imageRecordPool, context, 10, 10, kRgba8);
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(submitKernelTask(handle, fillTask(context, first, nullptr, uint8_t(round))));
        ASSERT_TRUE(flushKernelBatch(&context->kernelBatch, handle));
        handle->nodeStates[0].image = first;
        // Node 1: computed from node 0 by a task still gathered in the batch, never flushed.
        ImageBuffer* second = newImageBuffer(&context->imageRecordPool, context, 10, 10, kRgba8);
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(submitKernelTask(handle, fillTask(context, second, first, uint8_t(round + 1))));
        handle->nodeStates[1].image = second;

        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        // Every tile of the flushed task ran (the release waited), none of the gathered one.
        EXPECT_EQ(tilesWritten.load(), 64u * 64u);
        EXPECT_EQ(context->kernelBatch.count, 0u);
        EXPECT_EQ(context->flushedBatches, nullptr);
        EXPECT_EQ(countUsedBlocks(&context->kernelTaskPool), 0u);
        EXPECT_EQ(countUsedBlocks(&context->imageRecordPool), 0u);
        EXPECT_EQ(context->handles, nullptr);
        // The pools and the workers' task lists keep what the first round made; nothing else stays.
        if (round == 0) baseline = allocator.liveBlocks();
        EXPECT_EQ(allocator.liveBlocks(), baseline);
    }
    EXPECT_FALSE(allocator.sawForeignFree());
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
