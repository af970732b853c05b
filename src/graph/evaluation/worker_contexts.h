// Work that runs the graph's code on the worker pool: each worker needs an evaluation context of
// its own (frame, results and values area), because the code writes its frame and may write its
// values. A handle keeps copies of the context, made on first use: kBandsPerWorker per worker, so
// that every band of a per-pixel node has one of its own; worker 0 (the thread that renders) and
// the last band use the handle's own live context instead of a copy.
//
// The band helpers split a node image into bands of whole tile rows, up to kBandsPerWorker for
// each usable worker, so that workers that start late or run slowly leave their share to those
// that are free; each band is bound to one context slot (the last band to slot 0, the live
// context), refreshed from the handle's current values.
//
// NOTE: everything here runs on the thread that renders with the handle's context (holding its
// renderLock); the bands themselves run on the workers.
#pragma once

#include <cstdint>

#include "graph/evaluation/handle_state.h"
#include "runtime/worker_pool.h"

namespace velnorath {

// Bands of a per-pixel node for each usable worker (one when only one worker is usable).
inline constexpr uint32_t kBandsPerWorker = 4;
inline constexpr uint32_t kMaxBands = kBandsPerWorker * kMaxPoolWorkers;

// The evaluation context copies (kBandsPerWorker * context->coreCount of them; copy w - 1 is
// worker w's), made on the first call in one 64-byte aligned block: the records first, then one
// values area of (64 + P) words per record, each rounded up to 64 bytes and zeroed. Each has the
// handle's graph, code, constant data and maximum node sizes. Null when the allocation fails; a
// later call tries again.
EvaluationContext* getWorkerEvalContexts(Handle* handle);
// Frees the copies (nothing when none were made).
void releaseWorkerEvalContexts(Handle* handle);

// How a node image of tileRows tile rows is cut into bands over the usable workers: one band for a
// single worker, else kBandsPerWorker a worker, at most one a tile row; band j holds tile rows
// [j T / n, (j + 1) T / n). The bands are run by one task a worker (at most one a band).
struct BandSplit {
    uint32_t bands;  // n
    uint32_t tileRows;  // T
    uint32_t tasks;  // min(workers, n)
};
BandSplit planBandSplit(uint32_t tileRows, uint32_t workers);
inline uint32_t bandCount(const BandSplit& split) { return split.bands; }
inline uint32_t bandTaskCount(const BandSplit& split) { return split.tasks; }
inline uint32_t bandFirstTileRow(const BandSplit& split, uint32_t band) {
    return uint32_t(uint64_t(split.tileRows) * band / split.bands);
}
// The context slot band j runs with, whichever worker runs it: the first band gets the
// highest-numbered slot, the last band slot 0 (the handle's live context). With no more bands
// than workers, slot w is worker w's.
inline uint32_t bandWorker(const BandSplit& split, uint32_t band) { return split.bands - 1 - band; }

// The workers a band split may use: the usable workers of the handle's settings, at most the
// pool's, at least 1.
uint32_t bandWorkersOf(Handle* handle);

// The evaluation context of slot w (a worker, or a band's slot): the handle's live context for
// 0; for w >= 1 copy w - 1, whose nodeWord is set to nodeWord and whose values area gets a copy of
// the handle's current values.
EvaluationContext* bandEvaluationContext(Handle* handle, EvaluationContext* copies, uint32_t worker,
                                         uint32_t nodeWord);

// Queues a band on worker w: a WorkerTask from the worker's free list (or a new one) with the
// function and the payload's bytes (at most kWorkerTaskPayloadSize). False, with nothing queued,
// when no task record could be had.
bool queueBandTask(Handle* handle, uint32_t worker, WorkerTaskFunction function, const void* payload,
                   uint64_t payloadBytes);
// Bands queued as a tree: the rendering thread queues worker 0's band and those of workers 1 and
// 2, and the band of worker w those of workers 2w + 1 and 2w + 2 before it runs, so that no thread
// wakes more than two others (each wake is a system call that may take the waker's processor).
inline constexpr uint32_t kBandsQueuedByABand = 2;
// A WorkerTask record of each of workers 0 .. count - 1 into tasks; false, with every record taken
// given back, when one could not be had.
bool takeBandTasks(Handle* handle, WorkerTask** tasks, uint32_t count);
// The records band w's task queues: tasks[2w + 1] and tasks[2w + 2] for w >= 1 where they exist,
// none for worker 0.
void bandTreeChildren(WorkerTask* const* tasks, uint32_t count, uint32_t worker,
                      WorkerTask* (&queues)[kBandsQueuedByABand]);
// Queues the tree's roots, the filled records of workers 0, 1 and 2: the others are queued by the
// bands above them. A band's task must call queueBandChildren first.
void queueBandTree(Handle* handle, WorkerTask* const* tasks, uint32_t count);
void queueBandChildren(WorkerTask* const (&queues)[kBandsQueuedByABand]);
// Runs worker 0's bands on this thread and returns when every queued band has finished.
void waitForBands(Handle* handle);

}  // namespace velnorath
