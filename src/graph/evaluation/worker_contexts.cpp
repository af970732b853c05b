/*
 * Gives tasks on the worker pool separate evaluation state and gets them queued. The context
 * copies are built once per handle and kept in its workerEvaluations; the live context remains the
 * source, and its values are copied over again each time a slot is prepared. Queueing as a tree
 * runs in steps: take all task records, fill them, queue the roots, let running tasks queue their
 * children, then wait.
 */
#include "graph/evaluation/worker_contexts.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/image.h"
#include "runtime/context.h"

namespace velnorath {

namespace {

constexpr uint64_t kWorkerBlockAlignment = 64;

// Works only for an alignment that is a power of two: 100 at 64 gives 163 with its low six bits
// cleared, 128.
constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

EvaluationContext* getWorkerEvalContexts(Handle* handle) {
    if (handle->workerEvaluations != nullptr) return handle->workerEvaluations;
    Context* context = handle->context;
    const uint64_t workers = uint64_t(kBandsPerWorker) * context->coreCount;
    const uint64_t valuesBytes = roundUp(parameterValuesBytes(&handle->evaluation.layout), kWorkerBlockAlignment);
    // Rounding the records keeps the first values area on a 64-byte boundary, and the rounded
    // stride keeps the later ones there, so no two workers write to the same 64 bytes.
    const uint64_t recordsBytes = roundUp(sizeof(EvaluationContext) * workers, kWorkerBlockAlignment);
    void* block = contextAlloc(context, recordsBytes + valuesBytes * workers, kWorkerBlockAlignment);
    if (block == nullptr) return nullptr;
    auto* records = static_cast<EvaluationContext*>(block);
    uint8_t* values = static_cast<uint8_t*>(block) + recordsBytes;
    std::memset(values, 0, valuesBytes * workers);
    for (uint64_t i = 0; i < workers; ++i) {
        EvaluationContext* record = new (&records[i]) EvaluationContext{};
        copyEvaluationContext(&handle->evaluation, record, reinterpret_cast<uint32_t*>(values + valuesBytes * i));
    }
    // Stored last, so a failed allocation leaves the field null. The records start the block, so
    // this one pointer also frees the values areas.
    handle->workerEvaluations = records;
    return records;
}

void releaseWorkerEvalContexts(Handle* handle) {
    contextFree(handle->context, handle->workerEvaluations);
    handle->workerEvaluations = nullptr;
}

BandSplit planBandSplit(uint32_t tileRows, uint32_t workers) {
    const uint32_t perWorker = workers > 1 ? kBandsPerWorker : 1;
    // With 4 workers, 10 tile rows give min(10, 16) = 10 bands and 4 tasks; 0 rows still give one
    // band, which keeps the division in bandFirstTileRow defined.
    const uint32_t bands = std::max<uint32_t>(std::min(tileRows, perWorker * workers), 1);
    return BandSplit{bands, tileRows, std::min(bands, std::max<uint32_t>(workers, 1))};
}

uint32_t bandWorkersOf(Handle* handle) {
    const WorkerPool* pool = &handle->context->workerPool;
    return std::max<uint32_t>(std::min(pool->workerCount, countUsableWorkers(handle)), 1);
}

EvaluationContext* bandEvaluationContext(Handle* handle, EvaluationContext* copies, uint32_t worker,
                                         uint32_t nodeWord) {
    // Slot 0 never touches copies, so a single-band run needs none.
    if (worker == 0) return &handle->evaluation;
    EvaluationContext* copy = &copies[worker - 1];
    copy->frame.nodeWord = nodeWord;
    std::memcpy(copy->frame.values, handle->evaluation.frame.values,
                size_t(parameterValuesBytes(&handle->evaluation.layout)));
    return copy;
}

bool queueBandTask(Handle* handle, uint32_t worker, WorkerTaskFunction function, const void* payload,
                   uint64_t payloadBytes) {
    Context* context = handle->context;
    WorkerRecord* record = &context->workerPool.workers[worker];
    WorkerTask* task = getWorkerTask(record, context);
    if (task == nullptr) return false;
    task->function = function;
    std::memcpy(task->payload, payload, std::min<uint64_t>(payloadBytes, kWorkerTaskPayloadSize));
    queueWorkerTask(record, task);
    return true;
}

bool takeBandTasks(Handle* handle, WorkerTask** tasks, uint32_t count) {
    Context* context = handle->context;
    for (uint32_t worker = 0; worker < count; ++worker) {
        tasks[worker] = getWorkerTask(&context->workerPool.workers[worker], context);
        if (tasks[worker] != nullptr) continue;
        // All or nothing: no task is queued yet, so after a failure the caller has nothing to wait
        // for.
        for (uint32_t i = 0; i < worker; ++i) pushTaskQueue(&tasks[i]->home->freeTasks, tasks[i]);
        return false;
    }
    return true;
}

void bandTreeChildren(WorkerTask* const* tasks, uint32_t count, uint32_t worker,
                      WorkerTask* (&queues)[kBandsQueuedByABand]) {
    for (uint32_t k = 0; k < kBandsQueuedByABand; ++k) {
        const uint32_t child = worker * kBandsQueuedByABand + 1 + k;
        // With count 6, worker 1 gets tasks 3 and 4, worker 2 gets task 5 and a null. Worker 0
        // gets nulls because queueBandTree already queues tasks 1 and 2; listing them here would
        // queue them twice.
        queues[k] = worker != 0 && child < count ? tasks[child] : nullptr;
    }
}

// Every record, not just the roots, must be filled before this call, since a root may start at
// once and queue its children.
void queueBandTree(Handle* handle, WorkerTask* const* tasks, uint32_t count) {
    WorkerPool* pool = &handle->context->workerPool;
    for (uint32_t worker = 0; worker < std::min(count, kBandsQueuedByABand + 1); ++worker) {
        queueWorkerTask(&pool->workers[worker], tasks[worker]);
    }
}

void queueBandChildren(WorkerTask* const (&queues)[kBandsQueuedByABand]) {
    for (WorkerTask* queued : queues) {
        if (queued != nullptr) queueWorkerTask(queued->home, queued);
    }
}

void waitForBands(Handle* handle) { waitForWorkers(&handle->context->workerPool); }

}  // namespace velnorath
