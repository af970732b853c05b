// A context whose host allocator refuses the Nth allocation, for every N in turn: nothing
// crashes, nothing is written through null, and everything is freed by the release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/kernel_task.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

void countTask(WorkerTask* task) { ++*reinterpret_cast<uint32_t*>(task->payload); }

// Takes records from the context's pools and runs tasks on every worker; returns how many of the
// allocations it asked for succeeded.
uint32_t useContext(Context* context) {
    uint32_t granted = 0;
    std::vector<void*> records;
    for (int i = 0; i < 40; ++i) {
        void* record = blockPoolAlloc(&context->kernelTaskPool, context);
        if (record == nullptr) continue;
        std::memset(record, 0, sizeof(KernelTask));
        records.push_back(record);
        ++granted;
    }
    WorkerPool* pool = &context->workerPool;
    for (uint32_t i = 0; i < 3 * pool->workerCount; ++i) {
        WorkerRecord* worker = &pool->workers[i % pool->workerCount];
        WorkerTask* task = getWorkerTask(worker, context);
        if (task == nullptr) continue;
        ++granted;
        task->function = countTask;
        *reinterpret_cast<uint32_t*>(task->payload) = 0;
        queueWorkerTask(worker, task);
    }
    waitForWorkers(pool);
    for (size_t i = 0; i < records.size(); i += 2) blockPoolFree(&context->kernelTaskPool, context, records[i]);
    return granted;
}

TEST(ContextAllocation, FailingEveryAllocationInTurnNeverCrashesOrLeaks) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    overrideProcessorCoreCount(4);
    uint64_t total = 0;
    {
        VelnorathContext* context = nullptr;
        ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        allocator.install(context);
        useContext(context);
        total = allocator.allocations();
        ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    ASSERT_GT(total, 0u);
    for (uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        VelnorathContext* context = nullptr;
        ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        allocator.install(context);
        allocator.failAllocation(n);
        useContext(context);
        ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_FALSE(allocator.sawForeignFree());
        EXPECT_GE(allocator.smallestAlignment(), 8u);
    }
    clearProcessorCoreCountOverride();
}

}  // namespace
}  // namespace velnorath
