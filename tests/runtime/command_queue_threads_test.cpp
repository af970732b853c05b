// Several host threads append commands under the handle mutex while one consumer takes them off,
// as the render loop does: nothing is lost or reordered per producer, and overflow records
// allocated on one thread and freed on another all come back.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/command_queue.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

constexpr uint32_t kProducers = 4;
constexpr uint32_t kCommandsPerProducer = 5000;

TEST(CommandQueueThreadsTest, ProducersAndOneConsumerKeepEachProducersOrder) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    allocator.install(context);
    auto queue = std::make_unique<CommandQueue>();
    ASSERT_TRUE(initCommandQueue(queue.get(), context));

    std::atomic<bool> go{false};
    std::atomic<uint32_t> refused{0};
    std::atomic<uint32_t> finished{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load(std::memory_order_acquire)) sched_yield();
            for (uint32_t i = 0; i < kCommandsPerProducer; ++i) {
                // Odd producers push from one level deeper, as a callback made under the handle
                // mutex calls back into the interface.
                const bool nested = (p & 1) != 0;
                lockMutex(&queue->mutex);
                if (nested) lockMutex(&queue->mutex);
                CommandRecord* record = pushCommand(queue.get());
                if (record == nullptr) {
                    refused.fetch_add(1);
                } else {
                    record->type = CommandSyncLabel;
                    record->syncLabel.label = (uint64_t{p} << 32) | i;
                }
                if (nested) unlockMutex(&queue->mutex);
                unlockMutex(&queue->mutex);
                if (i % 64 == 0) sched_yield();
            }
            finished.fetch_add(1, std::memory_order_release);
        });
    }

    // The consumer drains in bursts, leaving the mutex between them. Every 2000 commands it stops
    // until the producers have filled the ring and taken a new overflow record, so the queue grows
    // past the ring and shrinks back many times. It ends when the producers are done and the queue
    // is empty, or when it has taken more than was pushed, so a lost or repeated record fails the
    // test instead of hanging it.
    constexpr uint64_t kTotal = uint64_t{kProducers} * kCommandsPerProducer;
    std::vector<uint32_t> nextExpected(kProducers, 0);
    uint64_t received = 0;
    uint64_t outOfOrder = 0;
    uint64_t pauseAt = 0;
    go.store(true, std::memory_order_release);
    for (;;) {
        if (received >= pauseAt) {
            const uint64_t seen = allocator.allocations();
            while (allocator.allocations() == seen && finished.load(std::memory_order_acquire) < kProducers) {
                sched_yield();
            }
            pauseAt += 2000;
        }
        const bool producersDone = finished.load(std::memory_order_acquire) == kProducers;
        lockMutex(&queue->mutex);
        for (int burst = 0; burst < 16 && !isCommandQueueEmpty(queue.get()); ++burst) {
            const uint64_t label = queue->head->syncLabel.label;
            const uint32_t producer = static_cast<uint32_t>(label >> 32);
            const uint32_t index = static_cast<uint32_t>(label);
            if (producer >= kProducers || index != nextExpected[producer]) {
                ++outOfOrder;
            } else {
                ++nextExpected[producer];
            }
            popCommand(queue.get());
            ++received;
        }
        const bool drained = isCommandQueueEmpty(queue.get());
        unlockMutex(&queue->mutex);
        if ((producersDone && drained) || received > kTotal) break;
        sched_yield();
    }
    for (std::thread& t : producers) t.join();

    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(nextExpected, std::vector<uint32_t>(kProducers, kCommandsPerProducer));
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_GT(allocator.allocations(), 0u);
    EXPECT_EQ(outOfOrder, 0u);
    ASSERT_TRUE(isCommandQueueEmpty(queue.get()));
    EXPECT_EQ(queue->ringSlotsInUse, 0u);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
    destroyCommandQueue(queue.get());
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
