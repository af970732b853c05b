// The scatter scheduler: the ring of submitted blocks and its band claims, the dispatch of splat
// work to idle workers, the reservation of workers for program subtrees, and the two worker-task
// bodies.
#include "graph/evaluation/scatter_scheduler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/worker_contexts.h"
#include "image/simd.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint64_t kSchedulerAlignment = 64;

// Works only for an alignment that is a power of two: 130 rounded to 64 is 193 with its low six
// bits cleared, which is 192.
constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

uint64_t bit(uint64_t w) { return uint64_t(1) << w; }
// One bit per worker, worker 0 lowest, so 4 workers give 0xF. 64 is handled apart because shifting
// a 64-bit value by 64 is undefined.
uint64_t workerMask(uint32_t n) { return n >= 64 ? ~uint64_t(0) : bit(n) - 1; }
// The highest worker of the mask whose bit in busy is clear (one exists).
uint32_t highestIdle(uint64_t busy, uint64_t mask) { return 63 - uint32_t(std::countl_zero(~busy & mask)); }

// Positions count from the head and wrap at the capacity of the run: with a capacity of 4 and the
// head at 3, position 2 is slot 1.
SplatRingEntry* entryAt(ScatterScheduler* s, uint32_t fromHead) {
    return &s->ringEntries[(s->ringHead + fromHead) % s->ringCapacity];
}

void lock(ScatterScheduler* s) { enterCriticalSection(&s->schedulerLock); }
void unlock(ScatterScheduler* s) { leaveCriticalSection(&s->schedulerLock); }

ScatterTaskPayload* payloadOf(WorkerTask* task) { return reinterpret_cast<ScatterTaskPayload*>(task->payload); }

void splatWorkerTaskEntry(WorkerTask* task) { splatWorkerTask(payloadOf(task)); }
void subtreeWorkerTaskEntry(WorkerTask* task) { subtreeWorkerTask(payloadOf(task)); }

WorkerRecord* workerRecord(ScatterScheduler* s, uint32_t w) { return &s->context->workerPool.workers[w]; }

// The highest band of [first, end) whose bit is set; the caller knows one is.
uint32_t highestClaimableBand(const uint32_t* set, uint32_t first, uint32_t end) {
    // The scan starts in the word of the last band, with the bits past it masked off: for end 40
    // that is word 1 and mask 0xFF, bands 32 to 39. Bits below first are not masked, so the set
    // must hold no band outside the range; findBlockWithFreeBand and releaseBand keep it so.
    uint32_t word = (end - 1) >> 5;
    uint32_t bits = set[word] & (~uint32_t(0) >> (31 - ((end - 1) & 31)));
    while (bits == 0 && word > (first >> 5)) bits = set[--word];
    assert(bits != 0);
    // Word 1 with bits 0x90 has 24 leading zeros, giving 32 + 31 - 24 = band 39.
    return (word << 5) + 31 - uint32_t(std::countl_zero(bits));
}

void setBand(uint32_t* set, uint32_t band) { set[band >> 5] |= uint32_t(1) << (band & 31); }
void clearBand(uint32_t* set, uint32_t band) { set[band >> 5] &= ~(uint32_t(1) << (band & 31)); }

// The list runs through the claims themselves, which live in a task payload or on a producer's
// stack. A claim must therefore stay at its address until unlinkClaim has taken it out.
void linkClaim(SplatRingEntry* entry, BandClaim* claim) {
    claim->entry = entry;
    claim->next = entry->claims;
    if (claim->next != nullptr) claim->next->link = &claim->next;
    claim->link = &entry->claims;
    entry->claims = claim;
}

void unlinkClaim(BandClaim* claim) {
    *claim->link = claim->next;
    if (claim->next != nullptr) claim->next->link = claim->link;
    // The null entry is also what ends the loop of splatWorkerTask, unless claimBand fills the
    // claim again.
    claim->entry = nullptr;
    claim->next = nullptr;
    claim->link = nullptr;
}

// Called from pushEntry with the scheduler lock held, so a slow observer holds up every worker and
// producer that wants the ring.
ScatterSubmitObserver submitObserver = nullptr;
void* submitObserverContext = nullptr;

void releaseSpares(ScatterScheduler* s, Handle* handle) {
    for (uint32_t i = 0; i < s->spareSlots; ++i) {
        dropImage(handle, s->ringEntries[i].recordBuffer);
        s->ringEntries[i].recordBuffer = nullptr;
    }
}

// The ring's block: the slot takes the block's buffer and gives it its spare.
void pushEntry(ScatterScheduler* s, ScatterRun* run, InstanceBlock* block, uint32_t kind) {
    assert(blockReachesImage(block));
    // The first free slot behind the queued ones. The caller holds the lock and has checked that
    // ringCount is below the capacity; otherwise this would wrap onto the head entry, which may
    // still be read.
    SplatRingEntry* slot = entryAt(s, s->ringCount);
    s->ringCount += 1;
    ImageBuffer* spare = slot->recordBuffer;
    slot->recordBuffer = block->recordBuffer;
    slot->recordBytes = uint64_t(block->writePointer - block->firstRecord) * sizeof(PatternInstance);
    slot->kind = kind;
    // Columns become bands of 16, and the inclusive last column becomes an exclusive end: columns
    // 5 to 40 are stored as first band 0 and end band 3. The rows are treated the same way.
    slot->firstBand = uint16_t(block->bandRange[kBandRangeFirstColumn] >> 4);
    slot->endBand = uint16_t((block->bandRange[kBandRangeLastColumn] >> 4) + 1);
    slot->firstTileRow = uint16_t(block->bandRange[kBandRangeFirstRow] >> 4);
    slot->endTileRow = uint16_t((block->bandRange[kBandRangeLastRow] >> 4) + 1);
    slot->claims = nullptr;
    if (submitObserver != nullptr) submitObserver(slot, submitObserverContext);
    // The producer goes on writing into the slot's former buffer while workers read the submitted
    // one. That buffer is free to reuse because a slot is retired only after its last claim is
    // released.
    restartInstanceBlock(block, spare, run->swappedBufferRecords);
}

// The emitter's hand-off entries.
void* scatterFindBlock(PatternProgramRun* run, uint32_t kind, uint64_t worker) {
    return findInstanceBlock(scatterRunOf(run), kind, worker);
}
void scatterEmit(PatternProgramRun* run, const PatternTransform* transform, void* block, uint32_t kind,
                 uint64_t worker) {
    emitPatternInstances(scatterRunOf(run), transform, static_cast<InstanceBlock*>(block), kind, worker);
}
// Read without the lock, so the answer is only a hint. reserveWorkers looks again under the lock
// and may still return no worker.
bool scatterWorkersIdle(PatternProgramRun* run) {
    return scatterRunOf(run)->scheduler->idleFlag.load(std::memory_order_relaxed) != 0;
}
uint64_t scatterReserve(PatternProgramRun* run, uint32_t count) {
    return reserveWorkers(scatterRunOf(run)->scheduler, count);
}
void scatterQueueSubtree(PatternProgramRun* run, const uint8_t* node, const PatternCellState* state,
                         uint32_t worker) {
    ScatterRun* scatter = scatterRunOf(run);
    queueSubtreeTask(scatter->scheduler, node, scatter, state, worker);
}

}  // namespace

// The initializers are positional and must follow the field order of PatternEmitter.
const PatternEmitter kScatterEmitter = {scatterFindBlock, scatterEmit, scatterWorkersIdle, scatterReserve,
                                        scatterQueueSubtree};

void setScatterSubmitObserverForTesting(ScatterSubmitObserver observer, void* observerContext) {
    submitObserver = observer;
    submitObserverContext = observerContext;
}

// The scheduler and one SubtreeRecord per core share a single allocation, the records starting at
// the next multiple of 64 bytes. Each failure undoes what was built before it and returns null.
ScatterScheduler* createScatterScheduler(Handle* handle) {
    Context* context = handle->context;
    const uint64_t workers = std::max<uint64_t>(context->coreCount, 1);
    const uint64_t fixedBytes = roundUp(sizeof(ScatterScheduler), kSchedulerAlignment);
    void* block = contextAlloc(context, fixedBytes + sizeof(SubtreeRecord) * workers, kSchedulerAlignment);
    if (block == nullptr) return nullptr;
    EvaluationContext* copies = nullptr;
    if (workers > 1) {
        // Fetched before the scheduler is constructed, so that a failure here has only the raw
        // block to free.
        copies = getWorkerEvalContexts(handle);
        if (copies == nullptr) {
            contextFree(context, block);
            return nullptr;
        }
    }
    auto* s = new (block) ScatterScheduler{};
    s->context = context;
    if (!createCriticalSection(&s->schedulerLock)) {
        s->~ScatterScheduler();
        contextFree(context, block);
        return nullptr;
    }
    if (!createSemaphore(&s->wakeup, 0, kScatterWakeupMaximum)) {
        destroyCriticalSection(&s->schedulerLock);
        s->~ScatterScheduler();
        contextFree(context, block);
        return nullptr;
    }
    // Every slot the largest ring can use holds a spare buffer from the start.
    s->spareSlots = uint32_t(std::min<uint64_t>(2 * workers, kSplatRingSlots));
    for (uint32_t i = 0; i < s->spareSlots; ++i) {
        ImageBuffer* buffer =
            newImage(handle, kRecordBufferLog2Width, kRecordBufferLog2Height, uint32_t(PixelFormat::L8));
        if (buffer != nullptr && !allocateImageData(handle, buffer)) {
            dropImage(handle, buffer);
            buffer = nullptr;
        }
        if (buffer == nullptr) {
            // The full release can be used from here on because the lock and the semaphore both
            // exist and no run is active yet.
            releaseScatterScheduler(s, handle);
            return nullptr;
        }
        s->ringEntries[i].recordBuffer = buffer;
    }
    // The 1 stands for "set not built yet" while bandsUnclaimed is 0. A 0 would make
    // findBlockWithFreeBand return early and never build a set.
    s->bandsClaimable = 1;
    s->ringCapacity = 1;
    s->valuesBytes = parameterValuesBytes(&handle->evaluation.layout);
    s->subtreeRecords = reinterpret_cast<SubtreeRecord*>(static_cast<uint8_t*>(block) + fixedBytes);
    for (uint64_t w = 0; w < workers; ++w) {
        SubtreeRecord* record = new (&s->subtreeRecords[w]) SubtreeRecord{};
        record->state.workerIndex = w;
        // Worker 0 works on the handle's own evaluation context and worker w on copy w - 1, so
        // interpreters running at the same time never share a parameter frame.
        record->state.evalContext = w == 0 ? &handle->evaluation : &copies[w - 1];
    }
    return s;
}

void releaseScatterScheduler(ScatterScheduler* s, Handle* handle) {
    assert(s->runActive == 0);
    releaseSpares(s, handle);
    destroySemaphore(&s->wakeup);
    destroyCriticalSection(&s->schedulerLock);
    // Read out first, because the destructor ends the object that holds the pointer.
    Context* context = s->context;
    s->~ScatterScheduler();
    contextFree(context, s);
}

// Built on first use. After a failed creation the pointer stays null, so the next call tries
// again.
ScatterScheduler* handleScatterScheduler(Handle* handle) {
    if (handle->scatterScheduler == nullptr) handle->scatterScheduler = createScatterScheduler(handle);
    return handle->scatterScheduler;
}

void resetScatterScheduler(ScatterScheduler* s, Handle* handle, uint32_t workers, uint32_t log2Width) {
    // Each slot the run can use needs a spare buffer, since pushEntry hands the slot's buffer to
    // the producer.
    assert(workers >= 1 && std::min<uint32_t>(2 * workers, kSplatRingSlots) <= s->spareSlots);
    s->workerCount = workers;
    // Two slots per worker up to the fixed limit. Changing the capacity moves the wrap point of
    // entryAt, which is possible only while the ring is empty.
    s->ringCapacity = std::min<uint32_t>(2 * workers, kSplatRingSlots);
    s->log2Width = log2Width;
    // The previous run left the ring empty.
    assert(s->ringCount == 0 && s->ringCursor == 0 && s->bandsUnclaimed == 0);
    s->ringHead = 0;
    s->ringCursor = 0;
    s->ringCount = 0;
    s->bandsUnclaimed = 0;
    s->bandsClaimable = 1;
    s->waiters = 0;
    s->splatBusy = 0;
    s->subtreeWorkerCount = workers;
    s->subtreeBusy = 1;  // worker 0 interprets the root
    s->idleFlag.store(workers > 1 ? 1 : 0, std::memory_order_relaxed);
    // Only the root's record is set up here. The others keep their evaluation context and worker
    // index from creation and get their cell state in queueSubtreeTask.
    SubtreeRecord* root = &s->subtreeRecords[0];
    root->state.evalContext = &handle->evaluation;
    root->state.workerIndex = 0;
    s->runActive = 1;
}

void endScatterRun(ScatterScheduler* s) {
    assert(s->ringCount == 0);
    s->runActive = 0;
}

// Sets the bands of [first, end) one word at a time: 30 to 70 sets bits 30 and 31 of word 0, the
// whole of word 1 and bits 0 to 5 of word 2.
void markBandRange(uint32_t* set, uint32_t first, uint32_t end) {
    for (uint32_t b = first; b < end;) {
        const uint32_t word = b >> 5;
        const uint32_t lowBit = b & 31;
        const uint32_t bits = std::min(end - b, 32 - lowBit);
        // A full word has its own case because shifting a 32-bit value by 32 is undefined.
        const uint32_t mask = bits == 32 ? ~uint32_t(0) : ((uint32_t(1) << bits) - 1) << lowBit;
        set[word] |= mask;
        b += bits;
    }
}

// Call with the lock held. Only the entry at the cursor is offered, the oldest one with unclaimed
// bands, so that each band receives its blocks in submission order. bandsUnclaimed counts the
// bands nobody has taken yet, bandsClaimable those among them that no earlier entry is still
// splatting. Null means there is nothing to claim now, though a later releaseBand may change that.
SplatRingEntry* findBlockWithFreeBand(ScatterScheduler* s) {
    if (s->ringCursor >= s->ringCount || s->bandsClaimable == 0) return nullptr;
    SplatRingEntry* current = entryAt(s, s->ringCursor);
    if (s->bandsUnclaimed == 0) {
        // Build the current entry's set: its bands, less those an earlier entry still splats.
        const uint32_t bands = uint32_t(current->endBand) - current->firstBand;
        s->bandsUnclaimed = bands;
        s->bandsClaimable = bands;
        // 16 columns per band and 32 bands per word make 512 columns a word: a log2Width of 11 is
        // 2048 columns, 128 bands and 4 words.
        const uint32_t words = s->log2Width > 9 ? uint32_t(1) << (s->log2Width - 9) : 1;
        std::memset(s->bandSet, 0, sizeof(uint32_t) * std::min(words, kBandSetWords));
        markBandRange(s->bandSet, current->firstBand, current->endBand);
        // Entries before the cursor are fully claimed, so only their unfinished claims can block a
        // band. A band has at most one live claim in the whole ring, so no band is subtracted
        // twice.
        for (uint32_t k = 0; k < s->ringCursor; ++k) {
            for (const BandClaim* c = entryAt(s, k)->claims; c != nullptr; c = c->next) {
                if (c->band >= current->firstBand && c->band < current->endBand) {
                    s->bandsClaimable -= 1;
                    clearBand(s->bandSet, c->band);
                }
            }
        }
    }
    return s->bandsClaimable != 0 ? current : nullptr;
}

// Call with the lock held. On failure the claim's entry is null, which callers read as no work.
// With 3 bands of which 1 is blocked, the counts start at 3 and 2; after two claims they are 1 and
// 0, and the next claim fails until the blocking band is released.
bool claimBand(ScatterScheduler* s, BandClaim* claim) {
    SplatRingEntry* current = findBlockWithFreeBand(s);
    if (current == nullptr) {
        claim->entry = nullptr;
        return false;
    }
    const uint32_t band = highestClaimableBand(s->bandSet, current->firstBand, current->endBand);
    claim->band = band;
    linkClaim(current, claim);
    s->bandsUnclaimed -= 1;
    if (s->bandsUnclaimed == 0) {
        // Every band of the entry is claimed: the next search builds the next entry's set.
        s->ringCursor += 1;
        s->bandsClaimable = 1;
    } else {
        s->bandsClaimable -= 1;
        clearBand(s->bandSet, band);
    }
    return true;
}

// Call with the lock held, once the band is fully splatted. The entry is read first because
// unlinkClaim clears it.
void releaseBand(ScatterScheduler* s, BandClaim* claim) {
    SplatRingEntry* entry = claim->entry;
    if (s->ringCursor < s->ringCount && s->bandsUnclaimed != 0) {
        // The band is free now for the current entry, which it blocked.
        SplatRingEntry* current = entryAt(s, s->ringCursor);
        // A band of the current entry itself is finished, not free again, so only a claim on an
        // earlier entry gives a band back. If no set is built, nothing needs adjusting: the next
        // build no longer finds this claim.
        if (current != entry && claim->band >= current->firstBand && claim->band < current->endBand) {
            s->bandsClaimable += 1;
            setBand(s->bandSet, claim->band);
        }
    }
    unlinkClaim(claim);
    // An entry behind the head can finish first. It then waits, and the loop below retires it
    // together with the entries before it.
    if (entry->claims != nullptr) return;
    // Retire the fully claimed entries at the head whose bands have all finished; a retired slot
    // keeps its buffer as the spare of the next submission.
    while (s->ringCount > 0 && s->ringCursor > 0 && entryAt(s, 0)->claims == nullptr) {
        // The cursor counts from the head, so both move and the current entry stays the same slot:
        // head 2 with cursor 3 and head 3 with cursor 2 both name slot 5.
        s->ringHead = (s->ringHead + 1) % s->ringCapacity;
        s->ringCount -= 1;
        s->ringCursor -= 1;
    }
}

// Call with the lock held. Each queued task starts with a band already claimed for it, so a worker
// is never sent out for nothing.
void dispatchSplatWorkers(ScatterScheduler* s, ScatterRun* run, uint32_t most) {
    const uint64_t all = workerMask(s->workerCount);
    for (uint32_t queued = 0; queued < most && s->splatBusy != all && findBlockWithFreeBand(s) != nullptr; ++queued) {
        // The highest index goes first, which leaves worker 0, the interpreter of the root, as the
        // last choice.
        const uint32_t w = highestIdle(s->splatBusy, all);
        WorkerRecord* worker = workerRecord(s, w);
        WorkerTask* task = getWorkerTask(worker, s->context);
        if (task == nullptr) break;  // the band stays claimable for whoever asks next
        ScatterTaskPayload* payload = new (task->payload) ScatterTaskPayload{w, {}, run};
        // Cannot fail, since the loop condition found a free band under the same lock. The claim
        // sits in the task's payload and so keeps its address while it is linked.
        claimBand(s, &payload->claim);
        s->splatBusy |= bit(w);
        task->function = splatWorkerTaskEntry;
        queueWorkerTask(worker, task);
    }
    // One post wakes one producer, and only when there is room or a band for it. The waiter is
    // still counted until it has the lock again, so it may be posted twice; it tests the ring anew
    // after each wake-up, and an extra post costs one more pass.
    if (s->waiters > 0 && (s->ringCount < s->ringCapacity || findBlockWithFreeBand(s) != nullptr)) {
        postSemaphore(&s->wakeup);
    }
}

namespace {

// A producer queues at most one splat task per call: a worker dispatches after every band it
// finishes, so the first one woken wakes the others, and their wake-ups cost the workers' time
// rather than the interpreter's.
void dispatchFromProducer(ScatterScheduler* s, ScatterRun* run) { dispatchSplatWorkers(s, run, 1); }

}  // namespace

// Returns once the block's records are in the ring and the block has a spare buffer to write on.
// Until then the calling producer splats bands itself or sleeps. Call it without the lock.
void submitInstanceBlock(ScatterScheduler* s, ScatterRun* run, InstanceBlock* block, uint32_t kind) {
    // NOTE: the writer streams the records of a run with several workers; they must be visible
    // before the entry that names them is.
    storeFence();
    lock(s);
    // With 8 slots, a block goes straight in while the ring holds up to 4 entries. At 5 to 7 it
    // goes in only when no band is claimable, and at 8 the producer has to splat or wait.
    for (;;) {
        // A ring more than half full is helped along before it grows.
        if (s->ringCount < s->ringCapacity &&
            !(s->ringCount > s->ringCapacity / 2 && findBlockWithFreeBand(s) != nullptr)) {
            pushEntry(s, run, block, kind);
            dispatchFromProducer(s, run);
            unlock(s);
            return;
        }
        // Linked into the entry from this stack frame, so releaseBand must run before the pass
        // ends.
        BandClaim claim{};
        if (claimBand(s, &claim)) {
            dispatchFromProducer(s, run);
            unlock(s);
            // Splatting runs outside the lock so that other workers can claim and release bands
            // meanwhile.
            splatBand(&claim, run);
            lock(s);
            releaseBand(s, &claim);
            continue;
        }
        // Full and nothing claimable: a dispatch that frees room or a band wakes one producer.
        s->waiters += 1;
        s->producerWaits += 1;
        // The waiter was counted under the lock, and the semaphore keeps a post made before the
        // wait begins, so a wake-up between the two calls is not lost.
        unlock(s);
        waitSemaphore(&s->wakeup);
        lock(s);
        s->waiters -= 1;
    }
}

// Runs without the lock. The live claim keeps the entry from being retired, so its fields and
// buffer stay as they are, and no other worker writes this band of the output until the claim is
// released.
void splatBand(const BandClaim* claim, ScatterRun* run) {
    const SplatRingEntry* entry = claim->entry;
    const uint32_t kind = entry->kind;
    const auto* records = reinterpret_cast<const PatternInstance*>(entry->recordBuffer->data);
    const int32_t x0 = int32_t(claim->band * kSplatBandColumns);
    ImageBuffer* output = run->output;
    // The background has to be in place before the records are splatted over it. Only the tile
    // rows the entry covers are asked for.
    if (run->background.filledTiles != nullptr) {
        fillBandBackground(&run->background, output, claim->band, entry->firstTileRow, entry->endTileRow);
    }

    KernelTask task{};
    SplatParams* params = taskParams<SplatParams>(&task);
    params->begin = records;
    params->end = records + entry->recordBytes / sizeof(PatternInstance);
    params->bandFirst = x0;
    params->bandEnd = x0 + int32_t(kSplatBandColumns);
    params->columnSpans = columnSpansOf(entry->recordBuffer->data);
    uint32_t op = 0;
    if ((kind & kImageKindBit) == 0) {
        // The lowest bit of a shape kind selects the operation four further on and the remaining
        // bits are the shape: kind 7 gives kOpSplatShapesAdd + 4 with shape 3.
        op = kOpSplatShapesAdd + 4 * (kind & 1);
        params->shape = kind / 2;
    } else {
        const uint32_t mode = kind & 15;
        // Without the image bit, the low four bits are the mode and the rest is the slot: 0x25 is
        // mode 5 of slot 2.
        const ImageSourceSlot* slot = &run->imageSlots[(kind & ~kImageKindBit) >> 4];
        const uint32_t sampling = imageSamplingOf(mode);
        op = sampling == SamplingPoint ? kOpSplatImagesPoint : kOpSplatImagesFiltered;
        params->mipLevelCount = sampling == SamplingFilteredMipmapped ? slot->mipCount : 0;
        params->compositeWord = (kind & 3) ^ 2;
        params->sourceChain = slot->chain;
    }
    op = variantForFormat(op, output->format & PixelFormatMask);
    makeKernelTask(&task, op, output, nullptr, nullptr, nullptr);
    // Returns only when the band is done, so callers may release the claim right after splatBand.
    runKernelTaskSync(&task);
}

// Works band after band until no claim is left. The payload may arrive with an empty claim, and
// the task then ends at once.
void splatWorkerTask(ScatterTaskPayload* payload) {
    ScatterRun* run = payload->run;
    ScatterScheduler* s = run->scheduler;
    const uint64_t self = bit(payload->workerIndex);
    BandClaim* claim = &payload->claim;
    while (claim->entry != nullptr) {
        splatBand(claim, run);
        lock(s);
        releaseBand(s, claim);
        // This worker's splatBusy bit is still set, so the dispatch cannot queue a second task for
        // it.
        dispatchSplatWorkers(s, run);
        if ((s->subtreeBusy & self) == 0) {
            // The failed claim and the cleared bit fall under one lock. A block submitted
            // afterwards therefore finds this worker idle and can queue it a new task.
            if (!claimBand(s, claim)) s->splatBusy &= ~self;
        }
        // Reserved for a subtree: the claim stays empty and splatBusy set until the subtree runs.
        unlock(s);
    }
}

void subtreeWorkerTask(ScatterTaskPayload* payload) {
    ScatterRun* run = payload->run;
    ScatterScheduler* s = run->scheduler;
    const uint64_t self = bit(payload->workerIndex);
    SubtreeRecord* record = &s->subtreeRecords[payload->workerIndex];
    // Interpreted without the lock, since the program submits blocks and reserves workers along
    // the way and both take it.
    runPatternProgram(record->root, &run->program, &record->state);
    lock(s);
    s->subtreeBusy &= ~self;
    s->idleFlag.store(1, std::memory_order_relaxed);
    if (s->subtreeBusy == 0) {
        // The last interpreter: no block is written any more, so every leftover goes in now.
        unlock(s);
        submitAllInstanceBlocks(run);
        lock(s);
    }
    // The worker goes straight on to splatting with the same payload. If nothing is claimable it
    // is marked idle and splatWorkerTask returns at once.
    if (!claimBand(s, &payload->claim)) s->splatBusy &= ~self;
    unlock(s);
    splatWorkerTask(payload);
}

// Returns the mask of the workers reserved, which may be fewer than asked or none. With 4 workers,
// only worker 0 busy and a count of 2, workers 3 and 2 are taken and the result is 0b1100. Each
// returned worker must then be given a subtree through queueSubtreeTask, or it stays marked busy
// and its task unused.
uint64_t reserveWorkers(ScatterScheduler* s, uint32_t count) {
    lock(s);
    const uint64_t all = workerMask(s->subtreeWorkerCount);
    uint64_t reserved = 0;
    for (uint32_t k = 0; k < count && s->subtreeBusy != all; ++k) {
        const uint32_t w = highestIdle(s->subtreeBusy, all);
        // The task is taken now, so that the hand-off cannot fail: without one the subtree runs on
        // the asking worker.
        WorkerTask* task = getWorkerTask(workerRecord(s, w), s->context);
        if (task == nullptr) break;
        s->subtreeRecords[w].reservedTask = task;
        s->subtreeBusy |= bit(w);
        reserved |= bit(w);
    }
    s->idleFlag.store(s->subtreeBusy != all ? 1 : 0, std::memory_order_relaxed);
    // Keeps new splat tasks away from the reserved workers. One that is splatting already finishes
    // its band, sees its subtreeBusy bit and claims no more.
    s->splatBusy |= reserved;
    unlock(s);
    return reserved;
}

// The worker must come from reserveWorkers, which left the task used here. State and parameters
// are copied, so the asking interpreter may change its own as soon as this returns.
void queueSubtreeTask(ScatterScheduler* s, const uint8_t* node, ScatterRun* run, const PatternCellState* state,
                      uint32_t worker) {
    SubtreeRecord* record = &s->subtreeRecords[worker];
    WorkerTask* task = record->reservedTask;
    record->reservedTask = nullptr;
    assert(task != nullptr);
    record->root = node;
    PatternCellState* cell = &record->state;
    // Copied field by field because workerIndex and evalContext belong to the receiving worker and
    // must not be overwritten.
    cell->cellX = state->cellX;
    cell->cellY = state->cellY;
    cell->repeatCounter = state->repeatCounter;
    cell->cellSize = state->cellSize;
    cell->levelFloat = state->levelFloat;
    cell->levelIndex = state->levelIndex;
    cell->cellSeed = state->cellSeed;
    cell->intensityFactor = state->intensityFactor;
    const ParameterFrame& from = state->evalContext->frame;
    ParameterFrame& to = cell->evalContext->frame;
    to.nodeWord = from.nodeWord;
    to.reserved = from.reserved;
    // The values themselves are copied into the worker's own frame, not the pointer, so the two
    // interpreters can change parameters independently.
    std::memcpy(to.values, from.values, size_t(s->valuesBytes));
    new (task->payload) ScatterTaskPayload{worker, {}, run};
    task->function = subtreeWorkerTaskEntry;
    // Must come last: the worker may start at once and reads the record, the frame and the payload
    // without the lock.
    queueWorkerTask(workerRecord(s, worker), task);
}

}  // namespace velnorath
