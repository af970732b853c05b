/*
 * Follows image pixel memory through its life: a record starts without data, gets a block from the
 * size class cache when a batch is flushed or on direct request, and gives the block back when its
 * last reference goes. Most tests share a fixture that owns one real handle and builds images and
 * fill tasks by hand, so reference counts, idle lists and budget usage can be checked after each
 * step. Kernel work follows a fixed order: submit, flush, wait for the workers, then release the
 * finished tasks. The last test runs the same path under a counting allocator, with refused
 * allocations and a final leak check.
 */
#include "runtime/node_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "engine/node_release.h"
#include "runtime/kernel_execution.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using test::TestHandle;
using test::TestHandleOptions;

constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
constexpr uint8_t kL16 = uint8_t(PixelFormat::L16);
constexpr uint32_t kOpConvert = 0x0608;  // ClassTile
constexpr uint32_t kOpLevels = 0x0a00;   // ClassChainedTile

// Writes its seed into every byte of its output tile (Rgba8: 1024 bytes).
void fillKernel(KernelJob* job) {
    // Jobs carry phase bits, and pixels are written only when the tile bit is set. The seed is the
    // single byte that the tests store in the task's parameters after building it.
    if ((job->phase & PhaseTile) != 0) std::memset(job->outputTile, *taskParams<uint8_t>(job->task), 1024);
}

// What the host saw through the NodeBufferCallback, and the copies it keeps.
struct NodeBufferEvents {
    struct Event {
        uint32_t event;
        uint64_t node;
        void* data;
        uint64_t size;
    };
    std::vector<Event> events;
    std::vector<uint8_t> copy;

    // The callback has no user data argument, so its log has to be one static object. It outlives
    // each test and must be cleared before the next one.
    static NodeBufferEvents& instance() {
        static NodeBufferEvents log;
        return log;
    }
    static void callback(VelnorathHandle*, uint32_t event, uint64_t node, void* data, uint64_t size) {
        NodeBufferEvents& log = instance();
        log.events.push_back({event, node, data, size});
        auto* bytes = static_cast<uint8_t*>(data);
        // The bytes are copied during the call because the block goes back to the cache after the
        // hand over and may then be reused.
        if (event == NodeBufferAllocated) log.copy.assign(bytes, bytes + size);
    }
};

class NodeBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_.valid());
        NodeBufferEvents::instance() = {};
    }

    Context* context() { return test_.context(); }
    Handle* handle() { return test_.handle(); }
    BlockPool* records() { return &context()->imageRecordPool; }
    SizeClassCache* cache() { return &handle()->sizeClassCache; }

    // Sizes are given as base 2 logarithms: image(6, 5) is 64 x 32 pixels, which is 8192 bytes in
    // Rgba8. The caller owns the one reference that a new record starts with.
    ImageBuffer* image(uint8_t log2Width, uint8_t log2Height, uint8_t format = kRgba8) {
        return newImageBuffer(records(), context(), log2Width, log2Height, format);
    }
    KernelTask* fillTask(uint32_t opCode, ImageBuffer* output, ImageBuffer* in0, uint8_t value) {
        auto* t = static_cast<KernelTask*>(blockPoolAlloc(&context()->kernelTaskPool, context()));
        makeKernelTask(t, opCode, output, in0, nullptr, nullptr);
        // The task holds its own reference to each image it names, on top of the creator's.
        // Releasing or discarding the task drops these again, so leaving one out here would free
        // an image too early.
        addImageReference(output);
        if (in0 != nullptr) addImageReference(in0);
        t->kernel = fillKernel;
        *taskParams<uint8_t>(t) = value;
        return t;
    }
    // The header of the first idle buffer of a class, or null.
    SizeClassBlockHeader* firstIdle(uint32_t sizeClass) {
        // The lock covers only the read of the list head. Callers just compare the returned
        // pointer and never follow it.
        enterCriticalSection(&cache()->lock);
        SizeClassBlockHeader* header = cache()->freeLists[sizeClass];
        leaveCriticalSection(&cache()->lock);
        return header;
    }
    static SizeClassBlockHeader* headerOf(const ImageBuffer* img) {
        // The header sits directly in front of the pixels, so this holds only for data that came
        // from the cache, not for null or for memory supplied by the host.
        return reinterpret_cast<SizeClassBlockHeader*>(img->data - kSizeClassHeaderSize);
    }

    TestHandle test_{TestHandleOptions{.coreCount = 1, .nodeCount = 4}};
};

TEST_F(NodeBuffersTest, NewRecordHasNoDataAndOneReference) {
    ImageBuffer* img = image(6, 5, kL16);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(img->owned, 0);
    EXPECT_EQ(img->log2Width, 6);
    EXPECT_EQ(img->log2Height, 5);
    EXPECT_EQ(img->format, kL16);
    EXPECT_EQ(img->refCount, 1);
    // The count goes from 1 to 2, so the first release below only lowers it and the second returns
    // the record to its pool. Both work on a record that never had data.
    addImageReference(img);
    releaseImageBuffer(records(), handle(), img);
    EXPECT_EQ(countUsedBlocks(records()), 1u);
    releaseImageBuffer(records(), handle(), img);
    EXPECT_EQ(countUsedBlocks(records()), 0u);
}

TEST_F(NodeBuffersTest, ReleasingAnImageWhoseTaskIsPendingOnlyLowersItsCount) {
    ImageBuffer* out = image(6, 6);
    ASSERT_TRUE(submitKernelTask(handle(), fillTask(kOpConvert, out, nullptr, 0x5A)));
    // Submitting only queues the task; no pixel memory is taken yet.
    EXPECT_EQ(out->data, nullptr);
    ASSERT_TRUE(flushKernelBatch(&context()->kernelBatch, handle()));
    // Pixel memory comes with the flush: a 64-byte aligned block of class 14 (64 x 64 x 4 bytes).
    ASSERT_NE(out->data, nullptr);
    EXPECT_EQ(out->owned, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out->data) % 64, 0u);
    EXPECT_EQ(headerOf(out)->sizeClass, 14u);
    // Kept now, because the record goes back to its pool with the last reference and can't be
    // asked for its data afterwards.
    SizeClassBlockHeader* block = headerOf(out);

    releaseImageBuffer(records(), handle(), out);  // the creator's reference; the task keeps its own
    EXPECT_EQ(out->refCount, 1);
    EXPECT_EQ(firstIdle(14), nullptr);
    EXPECT_EQ(countUsedBlocks(records()), 1u);

    // One worker: the batch runs here, and its release drops the last reference.
    const uint64_t usage = handle()->budget.usageA;
    waitForWorkers(&context()->workerPool);
    releaseFinishedKernelTasks(handle());
    EXPECT_EQ(firstIdle(14), block);
    EXPECT_EQ(handle()->budget.usageA, usage);  // the block stays cached
    EXPECT_EQ(countUsedBlocks(records()), 0u);
    EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u);
}

// All shapes here need the same size: 32 x 32, 64 x 16 and 16 x 64 pixels of 4 bytes are each 4096
// bytes, class 12. The class decides reuse, not the width and height.
TEST_F(NodeBuffersTest, SameClassAllocationsReuseTheReleasedBlockFirst) {
    ImageBuffer* a = image(5, 5);
    ImageBuffer* b = image(6, 4);  // the same 4096 bytes
    ASSERT_TRUE(allocateImageData(handle(), a));
    ASSERT_TRUE(allocateImageData(handle(), b));
    uint8_t* released = a->data;
    const uint64_t usage = handle()->budget.usageA;
    EXPECT_EQ(usage, 2 * (4096 + kSizeClassHeaderSize));
    releaseImageBuffer(records(), handle(), a);

    ImageBuffer* c = image(4, 6);
    ImageBuffer* d = image(5, 5);
    ASSERT_TRUE(allocateImageData(handle(), c));
    EXPECT_EQ(c->data, released);
    EXPECT_EQ(handle()->budget.usageA, usage);
    // The only idle block went to c, so this request needs a new one and usage rises by 4096 bytes
    // plus the header.
    ASSERT_TRUE(allocateImageData(handle(), d));
    EXPECT_NE(d->data, released);
    EXPECT_NE(d->data, b->data);
    EXPECT_EQ(handle()->budget.usageA, usage + 4096 + kSizeClassHeaderSize);

    // A record with data keeps it.
    uint8_t* kept = d->data;
    ASSERT_TRUE(allocateImageData(handle(), d));
    EXPECT_EQ(d->data, kept);
    for (ImageBuffer* img : {b, c, d}) releaseImageBuffer(records(), handle(), img);
}

TEST_F(NodeBuffersTest, ForeignDataIsNotReturnedToTheCache) {
    alignas(64) static uint8_t hostPixels[4096];
    ImageBuffer* img = image(5, 5);
    // The owned flag, not the data pointer, decides whether a block goes back to the cache. This
    // array has no cache header in front of it, so treating it as a cached block would touch
    // unrelated memory.
    img->data = hostPixels;  // owned stays 0
    releaseImageBuffer(records(), handle(), img);
    EXPECT_EQ(firstIdle(12), nullptr);
    EXPECT_EQ(countUsedBlocks(records()), 0u);
}

TEST_F(NodeBuffersTest, RecordsWithoutByteSizeGetNoMemory) {
    // The null image is shared, so its count is compared with the value found here instead of a
    // fixed number.
    const int32_t count = nullImage()->refCount;
    EXPECT_FALSE(allocateImageData(handle(), nullImage()));
    EXPECT_EQ(nullImage()->data, nullptr);
    releaseImageBuffer(records(), handle(), nullImage());  // never counted, never freed
    EXPECT_EQ(nullImage()->refCount, count);
}

TEST_F(NodeBuffersTest, DiscardedBatchReleasesItsTasksAndTheirReferences) {
    ImageBuffer* a = image(5, 5);
    ImageBuffer* b = image(5, 5);
    ASSERT_TRUE(submitKernelTask(handle(), fillTask(kOpConvert, a, nullptr, 1)));
    ASSERT_TRUE(submitKernelTask(handle(), fillTask(kOpLevels, b, a, 2)));
    ASSERT_EQ(context()->kernelBatch.count, 2u);
    // Three holders: the creator, the first task for its output and the second task for its input.
    // The discard drops the two task references and leaves 1.
    EXPECT_EQ(a->refCount, 3);
    discardBatchTasks(&context()->kernelBatch, handle());
    EXPECT_EQ(context()->kernelBatch.count, 0u);
    EXPECT_EQ(context()->kernelBatch.first, nullptr);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    // The batch was never flushed, so neither image was given pixel memory.
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u);
    releaseImageBuffer(records(), handle(), a);
    releaseImageBuffer(records(), handle(), b);
}

TEST_F(NodeBuffersTest, ImageStillUsedByATaskIsNeverHandedToTheHost) {
    // With the callback installed, the extra reference is what makes the hand over fail, not a
    // missing callback.
    velnorathContextSetCallback(context(), VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(&NodeBufferEvents::callback));
    GraphNodeState* node = test_.node(2);
    ImageBuffer* img = image(6, 6);
    ASSERT_TRUE(allocateImageData(handle(), img));
    node->image = img;
    addImageReference(img);  // a kernel task's
    EXPECT_FALSE(handNodeImageToHost(handle(), node));
    EXPECT_TRUE(NodeBufferEvents::instance().events.empty());
    EXPECT_EQ(node->image, img);
    EXPECT_EQ(node->stateBits & kNodeHostHeld, 0);
    releaseImageBuffer(records(), handle(), img);
    releaseImageBuffer(records(), handle(), img);
    // Both references are gone, so the node must not keep a pointer to the returned record when
    // the handle is torn down.
    node->image = nullptr;
}

TEST_F(NodeBuffersTest, HandOverGivesTheHostThePixelsAndKeepsOnlyTheGeometry) {
    GraphNodeState* node = test_.node(3);
    ImageBuffer* img = image(6, 5);
    ASSERT_TRUE(allocateImageData(handle(), img));
    // The pattern wraps at 256 and differs between neighbouring bytes, so a shifted copy would
    // show. Byte 5 holds 5 * 7 = 35, which is checked in the host's copy below.
    for (uint32_t i = 0; i < imageByteSize(img); ++i) img->data[i] = uint8_t(i * 7);
    node->image = img;
    uint8_t* pixels = img->data;
    // Pixels and header are noted before the hand over, since the original record is released by
    // it.
    SizeClassBlockHeader* block = headerOf(img);

    EXPECT_FALSE(handNodeImageToHost(handle(), node));  // no callback installed
    EXPECT_EQ(node->image, img);

    velnorathContextSetCallback(context(), VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(&NodeBufferEvents::callback));
    ASSERT_TRUE(handNodeImageToHost(handle(), node));
    const NodeBufferEvents& log = NodeBufferEvents::instance();
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].event, uint32_t(NodeBufferAllocated));
    EXPECT_EQ(log.events[0].node, 3u);
    EXPECT_EQ(log.events[0].data, pixels);
    EXPECT_EQ(log.events[0].size, 64u * 32u * 4u);
    ASSERT_EQ(log.copy.size(), 8192u);
    EXPECT_EQ(log.copy[5], uint8_t(35));

    // The node keeps a host-held record of the geometry; the pixels went back to the cache.
    EXPECT_NE(node->stateBits & kNodeHostHeld, 0);
    ASSERT_NE(node->image, nullptr);
    EXPECT_EQ(node->image->log2Width, 6);
    EXPECT_EQ(node->image->log2Height, 5);
    EXPECT_EQ(node->image->format, kRgba8);
    EXPECT_EQ(countUsedBlocks(records()), 0u);
    EXPECT_EQ(countUsedBlocks(&context()->hostImageRecordPool), 1u);
    // 64 x 32 x 4 is 8192 bytes, or 2 to the power 13, hence class 13.
    EXPECT_EQ(firstIdle(13), block);
    EXPECT_FALSE(handNodeImageToHost(handle(), node));  // already the host's
    EXPECT_EQ(log.events.size(), 1u);

    // The replacement record comes from the host record pool, so it is returned there directly,
    // and the node is reset to empty before teardown.
    blockPoolFree(&context()->hostImageRecordPool, context(), node->image);
    node->image = nullptr;
    node->stateBits = 0;
}

TEST(NodeBuffersAllocator, FailuresLeaveCleanStateAndEverythingIsReturned) {
    CountingAllocator& allocator = CountingAllocator::instance();
    {
        TestHandle test(TestHandleOptions{.coreCount = 1, .countingAllocator = true});
        ASSERT_TRUE(test.valid());
        Context* context = test.context();
        Handle* handle = test.handle();

        // No record: the pool needs its first chunk and is refused one.
        allocator.failAllocation(allocator.allocations() + 1);
        // The refusal is set by call number, current count plus one, so it hits just the next
        // allocation. The same request succeeds right after it.
        EXPECT_EQ(newImageBuffer(&context->imageRecordPool, context, 5, 5, kRgba8), nullptr);

        // No pixel memory: the record keeps no data, and a later attempt may succeed.
        ImageBuffer* img = newImageBuffer(&context->imageRecordPool, context, 5, 5, kRgba8);
        ASSERT_NE(img, nullptr);
        allocator.failAllocation(allocator.allocations() + 1);
        EXPECT_FALSE(allocateImageData(handle, img));
        EXPECT_EQ(img->data, nullptr);
        EXPECT_EQ(img->owned, 0);
        // A refused block must not be charged to the budget, or usage would stay too high for
        // good.
        EXPECT_EQ(handle->budget.usageA, 0u);
        EXPECT_TRUE(allocateImageData(handle, img));

        // A few batches through the real path.
        std::vector<ImageBuffer*> outputs;
        for (uint8_t n = 0; n < 20; ++n) {
            ImageBuffer* a = newImageBuffer(&context->imageRecordPool, context, 6, 4, kRgba8);
            ImageBuffer* b = newImageBuffer(&context->imageRecordPool, context, 6, 4, kRgba8);
            // The first task writes a from img and the second writes b from a, so they must be
            // submitted in this order.
            for (auto [op, out, in] : {std::tuple{kOpConvert, a, img}, std::tuple{kOpLevels, b, a}}) {
                auto* t = static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context));
                makeKernelTask(t, op, out, in, nullptr, nullptr);
                addImageReference(out);
                addImageReference(in);
                t->kernel = fillKernel;
                *taskParams<uint8_t>(t) = n;
                ASSERT_TRUE(submitKernelTask(handle, t));
            }
            // The creator's reference to a can go before anything has run, because both tasks
            // still hold theirs.
            releaseImageBuffer(&context->imageRecordPool, handle, a);
            outputs.push_back(b);
        }
        // The queued kernels have to finish before the pixels of any output are read.
        ASSERT_TRUE(finishNodeKernels(handle));
        for (uint8_t n = 0; n < 20; ++n) {
            EXPECT_EQ(outputs[n]->data[0], n);
            // Byte 4095 lies in the last of the four 1024-byte tiles, so together with byte 0 it
            // shows that both ends of the image were filled.
            EXPECT_EQ(outputs[n]->data[4095], n);
            releaseImageBuffer(&context->imageRecordPool, handle, outputs[n]);
        }
        releaseImageBuffer(&context->imageRecordPool, handle, img);
        EXPECT_EQ(countUsedBlocks(&context->imageRecordPool), 0u);
        EXPECT_EQ(countUsedBlocks(&context->kernelTaskPool), 0u);
    }
    // Checked outside the inner scope, because idle blocks and pool chunks are given back only
    // when the handle is destroyed.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
}

}  // namespace
}  // namespace velnorath
