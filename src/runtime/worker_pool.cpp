#include "runtime/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/memory.h"
#include "runtime/cpu_features.h"

namespace velnorath {
namespace {

uint32_t runWorkerThread(void* record) { return workerThreadMain(static_cast<WorkerRecord*>(record)); }

// Ends workers count - 1 down to 0. Worker 0 goes last: the others post its semaphore whenever
// they run out of work, which a worker woken by a stale post may still do until it is joined.
void shutdownWorkers(WorkerPool* pool, uint32_t count, Context* context) {
    for (uint32_t i = count; i-- > 0;) shutdownWorker(&pool->workers[i], context);
}

// Pauses between looks at whether worker 0's wait is over; then the clock is read.
constexpr uint32_t kPausesPerClockReading = 64;

// Worker 0 looks for `over` (the end of its wait, or a task queued on it) for up to
// kSpinBeforeSleepMicroseconds; true when it came. Either way the posts made meanwhile are taken,
// and looked past once more: they stand for tasks pushed and queues emptied before them, which the
// caller's next drain and look see; left standing, each would end a later sleep at once and start
// one more spin.
template <typename Over>
bool spinBeforeSleep(WorkerRecord* self, Over over) {
    const auto came = [&] { return over() || self->runQueue.count.load(std::memory_order_relaxed) != 0; };
    const uint64_t start = microsecondCounter();
    bool seen = false;
    while (!seen && microsecondCounter() - start < kSpinBeforeSleepMicroseconds) {
        for (uint32_t i = 0; i < kPausesPerClockReading && !seen; ++i) {
            seen = came();
            pauseSpin();
        }
    }
    while (waitSemaphoreFor(&self->semaphore, 0)) {
    }
    return seen || came();
}

}  // namespace

bool createWorkerPool(WorkerPool* pool, uint32_t workerCount, Context* allocator) {
    workerCount = std::clamp<uint32_t>(workerCount, 1, kMaxPoolWorkers);
    pool->workerCount = workerCount;
    pool->allocator = allocator;
    pool->pendingTotal.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < workerCount; ++i) {
        Semaphore* waiter = i == 0 ? nullptr : &pool->workers[0].semaphore;
        if (!initWorker(&pool->workers[i], waiter, i, allocator, &pool->pendingTotal)) {
            shutdownWorkers(pool, i, allocator);
            pool->workerCount = 0;
            return false;
        }
    }
    return true;
}

bool initWorker(WorkerRecord* worker, Semaphore* waiter, uint32_t index, Context* allocator,
                std::atomic<uint32_t>* poolPending) {
    worker->running.store(1, std::memory_order_relaxed);
    worker->pending.store(0, std::memory_order_relaxed);
    initTaskQueue(&worker->freeTasks);
    initTaskQueue(&worker->runQueue);
    worker->thread = Thread{};
    worker->waiter = waiter;
    worker->index = index;
    worker->allocator = allocator;
    worker->poolPending = poolPending;
    if (!createSemaphore(&worker->semaphore, 0, kWorkerSemaphoreMaximum)) return false;
    // The record is complete before the thread starts: thread creation publishes it.
    if (index != 0 && !createThread(&worker->thread, runWorkerThread, worker)) {
        destroySemaphore(&worker->semaphore);
        return false;
    }
    return true;
}

void shutdownWorkerPool(WorkerPool* pool, Context* context) {
    if (pool->workerCount == 0) return;  // never made, or made and torn down again
    waitForWorkers(pool);
    shutdownWorkers(pool, pool->workerCount, context);
    pool->workerCount = 0;
}

void shutdownWorker(WorkerRecord* worker, Context* context) {
    // The worker reads `running` after every wake. A post dropped at the maximum still wakes it,
    // since the semaphore then holds a count.
    worker->running.store(0, std::memory_order_release);
    postSemaphore(&worker->semaphore);
    if (worker->index != 0) joinThread(&worker->thread);
    destroySemaphore(&worker->semaphore);
    while (TaskQueueNode* node = popTaskQueue(&worker->freeTasks)) {
        contextFree(context, static_cast<WorkerTask*>(node));
    }
}

WorkerTask* getWorkerTask(WorkerRecord* worker, Context* context) {
    if (TaskQueueNode* node = popTaskQueue(&worker->freeTasks)) return static_cast<WorkerTask*>(node);
    void* block = contextAlloc(context, sizeof(WorkerTask), kWorkerTaskAlignment);
    if (block == nullptr) return nullptr;
    WorkerTask* task = new (block) WorkerTask();
    task->home = worker;
    return task;
}

void queueWorkerTask(WorkerRecord* worker, WorkerTask* task) {
    // Counted before the push, so no worker can finish the task (and decrement) before it counts.
    worker->poolPending->fetch_add(1, std::memory_order_relaxed);
    worker->pending.fetch_add(1, std::memory_order_relaxed);
    pushTaskQueue(&worker->runQueue, task);
    postSemaphore(&worker->semaphore);
}

void drainWorkerQueue(WorkerRecord* worker) {
    while (TaskQueueNode* node = popTaskQueue(&worker->runQueue)) {
        WorkerTask* task = static_cast<WorkerTask*>(node);
        task->function(task);
        pushTaskQueue(&worker->freeTasks, task);
        // Release: whoever sees the count drop sees what the task wrote and the record back on the
        // free list.
        worker->pending.fetch_sub(1, std::memory_order_release);
        worker->poolPending->fetch_sub(1, std::memory_order_release);
    }
    if (worker->waiter != nullptr) postSemaphore(worker->waiter);
}

bool isWorkerIdle(const WorkerRecord* worker) { return worker->pending.load(std::memory_order_acquire) == 0; }

void waitForWorkers(WorkerPool* pool) {
    WorkerRecord* self = &pool->workers[0];
    for (;;) {
        drainWorkerQueue(self);
        if (pool->pendingTotal.load(std::memory_order_acquire) == 0) return;
        if (spinBeforeSleep(self, [&] { return pool->pendingTotal.load(std::memory_order_relaxed) == 0; })) continue;
        // Posted when a task is queued on worker 0 and whenever another worker empties its queue;
        // a stale post only costs one more look.
        waitSemaphore(&self->semaphore);
    }
}

void waitForWorkerCount(WorkerPool* pool, uint32_t* count, uint32_t target) {
    WorkerRecord* self = &pool->workers[0];
    std::atomic_ref<uint32_t> reached(*count);
    for (;;) {
        drainWorkerQueue(self);
        if (reached.load(std::memory_order_acquire) == target) return;
        if (spinBeforeSleep(self, [&] { return reached.load(std::memory_order_relaxed) == target; })) continue;
        // Every worker posts here when its queue runs empty, which it does after the task that
        // made the last increment.
        waitSemaphore(&self->semaphore);
    }
}

uint32_t workerThreadMain(WorkerRecord* worker) {
    nameCurrentThread();
    applyMxcsrPolicy();  // kept for the thread's lifetime
    while (worker->running.load(std::memory_order_acquire) != 0) {
        drainWorkerQueue(worker);
        waitSemaphore(&worker->semaphore);
    }
    return 0;
}

}  // namespace velnorath
