// The context's worker pool: one worker per processor core (at most 32). Worker 0 is whichever
// thread renders, which runs worker 0's tasks while it waits for the others; workers 1 and up are
// threads that live from context initialisation to context release and sleep on their own
// semaphore while they have nothing to do. Work is handed over as WorkerTask records on
// per-worker lock-free queues; no operation of the pool takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/semaphore.h"
#include "platform/thread.h"
#include "runtime/allocator.h"
#include "runtime/task_queue.h"

namespace velnorath {

inline constexpr uint32_t kMaxPoolWorkers = 32;
// Posts beyond this count are dropped; no task is lost by it, because a worker drains its whole
// queue on every wake and worker 0 re-checks the pending counts.
inline constexpr uint32_t kWorkerSemaphoreMaximum = 64;
inline constexpr uint32_t kWorkerTaskPayloadSize = 128;
// How long worker 0 looks for the end of the work it waits for before it sleeps on its semaphore.
// A sleeping thread that is posted runs again only some 10 to 20 us later, longer than the last
// claims of a batch the other workers are finishing usually take; a look that runs out costs no
// more than this.
inline constexpr uint64_t kSpinBeforeSleepMicroseconds = 50;
inline constexpr uint64_t kWorkerTaskAlignment = 16;

struct WorkerRecord;
struct WorkerTask;

using WorkerTaskFunction = void (*)(WorkerTask* task);

// One unit of work. The payload belongs to the submitter (a batch rectangle, a program subtree, a
// band splat). A task is only ever queued on its home worker and goes back to that worker's free
// list after it ran.
struct alignas(16) WorkerTask : TaskQueueNode {
    WorkerTaskFunction function;
    alignas(16) unsigned char payload[kWorkerTaskPayloadSize];
    WorkerRecord* home;
};
static_assert(sizeof(WorkerTask) == 160);

struct alignas(64) WorkerRecord {
    TaskQueue freeTasks;  // idle WorkerTasks of this worker
    TaskQueue runQueue;   // tasks queued on this worker
    Thread thread;        // not started for worker 0
    // Posted whenever a task is queued here; worker 0's is also posted by every other worker that
    // runs out of work.
    Semaphore semaphore;
    std::atomic<uint32_t> running;  // 1 while the worker should keep running
    std::atomic<uint32_t> pending;  // tasks queued here and not yet finished
    Semaphore* waiter;              // worker 0's semaphore for workers 1 and up; null for worker 0
    uint32_t index;
    Context* allocator;
    // The pool's count of unfinished tasks over all workers (see WorkerPool::pendingTotal).
    std::atomic<uint32_t>* poolPending;
};

struct WorkerPool {
    uint32_t workerCount;  // 1 to kMaxPoolWorkers
    WorkerRecord workers[kMaxPoolWorkers];
    Context* allocator;  // WorkerTasks are allocated and freed through this context's allocator
    // Tasks queued on any worker and not yet finished. A task that queues follow-up work on another
    // worker does so before it finishes, so this count never touches 0 while work is outstanding,
    // which a look at the workers' pending counts one after the other cannot promise.
    std::atomic<uint32_t> pendingTotal;
};

// Makes n workers (n clamped to 1..kMaxPoolWorkers): worker 0 without a thread, workers 1 and up
// with a thread each, started at once. False when a semaphore or a thread could not be made;
// everything made by then is torn down again.
bool createWorkerPool(WorkerPool* pool, uint32_t workerCount, Context* allocator);
// One worker: running, nothing pending, both queues empty, its semaphore (0, maximum 64), and for
// an index other than 0 its thread. False (with nothing left behind) when a resource is refused.
bool initWorker(WorkerRecord* worker, Semaphore* waiter, uint32_t index, Context* allocator,
                std::atomic<uint32_t>* poolPending);
// Waits for every queued task, then ends every worker and frees its idle WorkerTasks.
void shutdownWorkerPool(WorkerPool* pool, Context* context);
// Ends one worker (its queue must be empty): its thread is joined, its semaphore closed and every
// record of its free list freed.
void shutdownWorker(WorkerRecord* worker, Context* context);

// An idle task of the worker, or a new one (home = the worker) when its free list is empty; null
// when the allocation fails. The free list is taken from by one thread at a time.
WorkerTask* getWorkerTask(WorkerRecord* worker, Context* context);
// Queues a task on its home worker and wakes the worker.
void queueWorkerTask(WorkerRecord* worker, WorkerTask* task);
// Runs every task of the worker's queue, returning each to the free list; then posts the waiter.
void drainWorkerQueue(WorkerRecord* worker);
bool isWorkerIdle(const WorkerRecord* worker);
// Run by the thread acting as worker 0: runs worker 0's tasks until every task of the pool has
// finished. Afterwards everything the tasks wrote is visible to the caller. Before each sleep it
// spins for up to kSpinBeforeSleepMicroseconds, watching for the end and for a task queued on it.
void waitForWorkers(WorkerPool* pool);
// The same until the atomic count reaches target, however much other work is still queued; then
// everything written before the increments that made the count (with release) is visible.
// It spins before each sleep as waitForWorkers does.
void waitForWorkerCount(WorkerPool* pool, uint32_t* count, uint32_t target);
// The body of workers 1 and up. Returns 0.
uint32_t workerThreadMain(WorkerRecord* worker);

}  // namespace velnorath
