// The scatter scheduler: runs the two kinds of parallel work of a pattern-scatter node on the
// context's workers, interpreting subtrees of the PatternProgram and splatting full InstanceBlocks
// into the node's float image.
//
// Submitted blocks go into a ring of at most 64 SplatRingEntrys. The image is cut into vertical
// bands of 16 columns; a worker claims one band of one entry at a time and runs the entry's splat
// kernel over that band only (a run that leaves its background to the splats first fills the
// band's tiles that the entry's rows meet and that do not hold it yet). Bands of one entry are
// splatted by several workers at once, but a band of an entry starts only after the same band of
// every earlier entry has finished, so every pixel receives the blocks in the order they were
// submitted. Producers (the interpreting workers) that find the ring more than half full help
// splat; when it is full and nothing can be claimed they wait on the scheduler's semaphore. A
// producer queues at most one splat task per submission; every worker that finishes a band
// dispatches the idle others.
//
// Worker w of a run is busy with the program (bits w of subtreeBusy and splatBusy), splatting
// (splatBusy), reserved for a subtree (both bits, its task on the way) or idle. Worker 0 is the
// rendering thread: it interprets the root and is never dispatched to while it does.
//
// Locking: one critical section guards the ring, the band set, both busy sets, waiters and the
// idle flag. It is never held while a kernel runs, while a producer waits or while the leftover
// blocks are submitted. Every WorkerTask the scheduler queues is taken under it (from the worker's
// free list, or allocated); when none can be had the work stays with the asking thread: a band
// stays claimable, and a subtree is not handed away.
//
// One scheduler belongs to a handle: made by its first pattern-scatter node, reset at the start of
// every run, released with the handle, on cache transfer and on eviction.
#pragma once

#include <atomic>
#include <cstdint>

#include "graph/evaluation/pattern_instances.h"
#include "graph/evaluation/pattern_program.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "runtime/worker_pool.h"

namespace velnorath {

inline constexpr uint32_t kSplatRingSlots = 64;
inline constexpr uint32_t kSplatBandColumns = 16;
inline constexpr uint32_t kBandSetWords = 32;  // 1024 bands: images up to 16384 pixels wide
inline constexpr uint32_t kScatterWakeupMaximum = 64;

struct SplatRingEntry;

// One band of one entry being splatted.
struct BandClaim {
    SplatRingEntry* entry;  // null: no claim
    uint32_t band;
    BandClaim* next;   // the next claim of the same entry
    BandClaim** link;  // the link that points here
};

// One submitted block.
struct SplatRingEntry {
    ImageBuffer* recordBuffer;  // while the slot is free: the spare buffer of the next submission
    uint64_t recordBytes;
    uint32_t kind;          // InstanceBlockKind
    uint16_t firstBand;     // bands of 16 columns
    uint16_t endBand;       // exclusive
    uint16_t firstTileRow;  // rows of 16 pixels that the records meet
    uint16_t endTileRow;    // exclusive
    BandClaim* claims;
};

// The cell state and root with which a worker runs a handed-off subtree, and the WorkerTask its
// reservation secured.
struct SubtreeRecord {
    PatternCellState state;
    const uint8_t* root;
    WorkerTask* reservedTask;
};

struct ScatterScheduler {
    uint32_t workerCount;  // n of this run
    CriticalSection schedulerLock;
    Semaphore wakeup;  // count 0, maximum 64: wakes one waiting producer
    uint64_t waiters;
    uint64_t splatBusy;
    SplatRingEntry ringEntries[kSplatRingSlots];
    uint32_t ringCapacity;  // min(2n, 64)
    uint32_t log2Width;
    uint32_t ringHead;
    uint32_t ringCursor;  // entries from the head whose bands have all been claimed
    uint32_t ringCount;
    uint32_t bandSet[kBandSetWords];  // bit b: band b of the current entry may be claimed now
    uint32_t bandsUnclaimed;          // of the current entry; 0 = its set is not built
    uint32_t bandsClaimable;          // bits set in bandSet
    SubtreeRecord* subtreeRecords;
    uint32_t subtreeWorkerCount;
    uint64_t valuesBytes;  // bytes of a ParameterValues array
    uint64_t subtreeBusy;
    std::atomic<uint32_t> idleFlag;  // read without the lock by the interpreter
    // Beyond the run's state:
    Context* context;
    uint32_t spareSlots;     // ring slots holding a spare buffer: min(2 x context workers, 64)
    uint32_t runActive;      // a run is between its reset and its end
    uint64_t producerWaits;  // times a producer waited on wakeup, over the scheduler's life
};

// The scheduler and one SubtreeRecord per worker of the context, in one 64-byte aligned block.
// Null when the block, a spare buffer, the worker evaluation contexts, the lock or the semaphore
// could not be had (nothing is left behind then).
ScatterScheduler* createScatterScheduler(Handle* handle);
// Releases the spare buffers, the semaphore, the lock and the block. The caller clears the
// handle's pointer when the handle lives on.
void releaseScatterScheduler(ScatterScheduler* scheduler, Handle* handle);
// The handle's scheduler, made on first use; null when it cannot be made.
ScatterScheduler* handleScatterScheduler(Handle* handle);

// Prepares the scheduler for a run over `output` with n workers (worker 0 the calling thread,
// interpreting the root): the empty ring of capacity min(2n, 64), record 0 on the handle's live
// context, and the run marked active.
void resetScatterScheduler(ScatterScheduler* scheduler, Handle* handle, uint32_t workers, uint32_t log2Width);
// Marks the run ended.
void endScatterRun(ScatterScheduler* scheduler);

// Reserves up to count idle workers for subtrees, each with its WorkerTask already taken; returns
// their bit set. A worker reserved while it splats stops after its current band.
uint64_t reserveWorkers(ScatterScheduler* scheduler, uint32_t count);
// Hands the subtree at node with state (its cell fields; evalContext and workerIndex are the
// worker's) to reserved worker w, whose evaluation context first gets the parent's nodeWord, the
// word after it and ParameterValues. No lock: the caller owns w through its reservation.
void queueSubtreeTask(ScatterScheduler* scheduler, const uint8_t* node, ScatterRun* run,
                      const PatternCellState* state, uint32_t worker);
// Puts the block's records into the ring (swapping its buffer for the slot's spare and restarting
// the block on it), helping splat or waiting while the ring is full.
void submitInstanceBlock(ScatterScheduler* scheduler, ScatterRun* run, InstanceBlock* block, uint32_t kind);

// Called under the scheduler's lock with every entry as it enters the ring, in ring order; null
// when unset. For tests that check the order in which the bands receive their blocks.
using ScatterSubmitObserver = void (*)(const SplatRingEntry* entry, void* observerContext);
void setScatterSubmitObserverForTesting(ScatterSubmitObserver observer, void* observerContext);

// Ring operations; the lock is held by the caller.
// Queues a splat task, its band claimed, on idle workers (the highest first) while bands can be
// claimed, at most `most` of them; then wakes a waiting producer when there is room or a band.
void dispatchSplatWorkers(ScatterScheduler* scheduler, ScatterRun* run, uint32_t most = kMaxPoolWorkers);
SplatRingEntry* findBlockWithFreeBand(ScatterScheduler* scheduler);
bool claimBand(ScatterScheduler* scheduler, BandClaim* claim);
void releaseBand(ScatterScheduler* scheduler, BandClaim* claim);
// Sets bits first .. end - 1.
void markBandRange(uint32_t* set, uint32_t first, uint32_t end);

// Runs the entry's splat kernel over the claimed band of the run's image; no lock held.
void splatBand(const BandClaim* claim, ScatterRun* run);

// The emitter the interpreter calls in a scatter run: the instance writer and this scheduler's
// hand-off.
extern const PatternEmitter kScatterEmitter;

// The payload of the scheduler's WorkerTasks, and of the root run on the rendering thread.
struct ScatterTaskPayload {
    uint64_t workerIndex;
    BandClaim claim;
    ScatterRun* run;
};
static_assert(sizeof(ScatterTaskPayload) <= kWorkerTaskPayloadSize);

// The worker-task bodies: splat bands while any can be claimed; interpret the worker's subtree
// record, submit the leftover blocks when it was the last one interpreting, then splat.
void splatWorkerTask(ScatterTaskPayload* payload);
void subtreeWorkerTask(ScatterTaskPayload* payload);

}  // namespace velnorath
