// Buffers returned to the size-class cache from several threads while the rendering thread keeps
// allocating: every buffer is handed out once at a time and the accounting balances.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/handle.h"
#include "runtime/context.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

constexpr int kFreeingThreads = 4;
constexpr int kBuffersPerThread = 256;
constexpr uint64_t kBufferBytes = 4096;

// The main thread takes 4 * 256 = 1024 buffers up front, then asks for 1024 more while four
// threads free the first batch, so hits and misses mix differently from run to run. The checks
// therefore hold for any interleaving.
TEST(SizeClassCacheThreadsTest, FreesFromManyThreadsWhileOneAllocates) {
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    // Installed before the first buffer is taken, so liveBlocks counts the host blocks behind the
    // buffers.
    allocator.install(context);
    auto handle = std::make_unique<VelnorathHandle>();
    handle->context = context;
    ASSERT_TRUE(initSizeClassCache(&handle->sizeClassCache, handle.get()));
    initMemoryBudget(&handle->budget, handle.get());
    SizeClassCache* cache = &handle->sizeClassCache;

    std::vector<std::vector<void*>> given(kFreeingThreads);
    for (auto& buffers : given) {
        for (int i = 0; i < kBuffersPerThread; ++i) buffers.push_back(sizeClassAlloc(cache, kBufferBytes));
    }

    std::atomic<bool> go{false};
    std::vector<std::thread> freeing;
    for (auto& buffers : given) {
        // The reference captured here names an element of given, which is not resized and outlives
        // the join.
        freeing.emplace_back([&go, &buffers] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (void* area : buffers) sizeClassFree(area);
        });
    }
    // The rendering thread: hits take buffers the others return, misses go to the host.
    std::vector<void*> taken;
    // Pairs with the acquire load in the threads, which spin until now so that their frees overlap
    // the loop below.
    go.store(true, std::memory_order_release);
    for (int i = 0; i < kFreeingThreads * kBuffersPerThread; ++i) {
        void* area = sizeClassAlloc(cache, kBufferBytes);
        if (area == nullptr) {
            ADD_FAILURE() << "allocation " << i << " failed";
            // Leaves the loop, not the test: destroying a std::thread that was not joined would
            // terminate the program.
            break;
        }
        // Touches the last byte, offset 4095, so the full requested size has to be writable.
        static_cast<uint8_t*>(area)[kBufferBytes - 1] = 1;
        taken.push_back(area);
    }
    for (auto& thread : freeing) thread.join();

    // Nothing in taken has been freed yet, so an address appearing twice was handed out while
    // still held; sorting makes such a pair adjacent.
    std::vector<void*> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a buffer was handed out twice";

    const uint64_t hostBlocks = allocator.liveBlocks();
    // Usage covers idle blocks as well as held ones, each with its header, and is read only after
    // the join, when no free is running.
    EXPECT_EQ(handle->budget.usageA, hostBlocks * (kBufferBytes + kSizeClassHeaderSize));
    for (void* area : taken) sizeClassFree(area);
    destroySizeClassCache(cache);
    EXPECT_EQ(handle->budget.usageA, 0u);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
    velnorathContextRelease(context);
}

}  // namespace
}  // namespace velnorath
