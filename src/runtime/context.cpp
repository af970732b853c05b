/*
 * Hands out contexts from a fixed static array and takes them back. acquireContext wins a slot by
 * an atomic exchange on its claim word, builds the context in place and gives the slot back if
 * that fails; releaseContext refuses while handles remain, then tears the context down and clears
 * the word. That clearing store has release order and comes after the last use of the slot, so the
 * next thread to claim it sees a finished teardown. contextAlloc and contextFree go through the
 * host's callbacks where these are installed.
 */
#include "runtime/context.h"

#include <algorithm>

#include "platform/memory.h"
#include "platform/processor_topology.h"
#include "runtime/cpu_features.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

// The static pool: zero at load, a slot is in use while its claim word is 1.
struct ContextPool {
    Context slots[kContextSlotCount];
    // Parallel to slots: word i belongs to slot i, and 0 means free.
    std::atomic<uint32_t> claimWords[kContextSlotCount];
};

ContextPool pool;

// Returns the word's previous value, so 0 tells the caller that it has just won the slot. On a
// slot in use the exchange writes 1 over 1 and changes nothing.
uint32_t claimContextSlot(std::atomic<uint32_t>* claimWord) {
    return claimWord->exchange(1, std::memory_order_acq_rel);
}

// Builds a freshly claimed slot; false when the worker threads could not all be started (the slot
// is then left as a claimed slot with nothing to tear down).
bool initContext(Context* context) {
    // A reused slot still holds the values of its previous context, so the fields are reset here
    // rather than relying on the static zero.
    context->handles = nullptr;
    context->statesLost = 0;
    for (auto& callback : context->callbacks) callback.store(nullptr, std::memory_order_relaxed);
    context->coreCount = countContextCores();
    context->minTilesPerShare = kMinTilesPerShare;
    context->owner = context;
    context->kernelBatch = {};
    context->flushedBatches = nullptr;
    context->lastFlushedBatch = nullptr;
    context->batchClaimsTaken.store(0, std::memory_order_relaxed);
    context->batchClaimsFlushed = 0;
    context->batchClaimsFinished.store(0, std::memory_order_relaxed);
    for (UniformImageNote& note : context->uniformImages) note = {};
    context->nextUniformNote = 0;
    context->allocationFailures.store(0, std::memory_order_relaxed);
    initBlockPool(&context->kernelTaskPool, sizeof(KernelTask), kKernelTasksPerChunk);
    initBlockPool(&context->hostImageRecordPool, sizeof(ImageBuffer), kHostImageRecordsPerChunk);
    initBlockPool(&context->imageRecordPool, sizeof(ImageBuffer), kImageRecordsPerChunk);
    // From here on, a step that fails destroys the locks and the cache made before it, newest
    // first.
    if (!createCriticalSection(&context->handleListLock)) return false;
    if (!createMutex(&context->renderLock)) {
        destroyCriticalSection(&context->handleListLock);
        return false;
    }
    if (!initTextureBufferCache(&context->textureBuffers)) {
        destroyMutex(&context->renderLock);
        destroyCriticalSection(&context->handleListLock);
        return false;
    }
    // The workers come last because they are handed the context, which must be complete before a
    // thread can look at it.
    if (createWorkerPool(&context->workerPool, static_cast<uint32_t>(context->coreCount), context)) return true;
    destroyTextureBufferCache(&context->textureBuffers, context);
    destroyMutex(&context->renderLock);
    destroyCriticalSection(&context->handleListLock);
    return false;
}

// Workers run tasks that use the pools, so they finish before anything is freed.
void teardownContext(Context* context) {
    shutdownWorkerPool(&context->workerPool, context);
    destroyTextureBufferCache(&context->textureBuffers, context);
    destroyMutex(&context->renderLock);
    destroyCriticalSection(&context->handleListLock);
    freeAllBlocks(&context->hostImageRecordPool, context);
    freeAllBlocks(&context->kernelTaskPool, context);
    freeAllBlocks(&context->imageRecordPool, context);
}

// Compares addresses without reading through the pointer, so null, a foreign pointer or one into
// the middle of a slot simply gives -1.
int32_t slotIndexOf(const void* pointer) {
    for (uint32_t i = 0; i < kContextSlotCount; ++i) {
        if (pointer == &pool.slots[i]) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

// Raises the alignment to at least 8: a request for 1 becomes 8, one for 64 stays. A failed
// allocation returns null and is also counted.
void* contextAlloc(Context* context, uint64_t size, uint64_t alignment) {
    alignment = std::max<uint64_t>(alignment, 8);
    void* block = nullptr;
    if (auto alloc = contextCallback<VelnorathAllocCallback>(context, VelnorathAllocCallbackSlot)) {
        block = alloc(size, alignment);
    } else {
        block = alignedAlloc(size, alignment);
    }
    if (block == nullptr) context->allocationFailures.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void contextFree(Context* context, void* block) {
    if (block == nullptr) return;
    // The callback is looked up at the time of the free, not remembered with the block, so the one
    // installed now must match whatever allocated the block.
    if (auto free = contextCallback<VelnorathFreeCallback>(context, VelnorathFreeCallbackSlot)) {
        free(block);
        return;
    }
    alignedFree(block);
}

uint64_t countContextCores() { return std::clamp<uint64_t>(countProcessorCores(), 1, kMaxWorkers); }

Context* findLiveContext(const void* pointer) {
    const int32_t index = slotIndexOf(pointer);
    // The index is tested first, since -1 must not reach claimWords.
    if (index < 0 || pool.claimWords[index].load(std::memory_order_acquire) == 0) return nullptr;
    return &pool.slots[index];
}

// Writes *result only on success. With slots 0 and 1 in use, the loop stops at index 2, already
// claimed by the exchange that ended it.
VelnorathErrorCode acquireContext(Context** result, uint32_t apiVersion) {
    uint32_t index = 0;
    while (index < kContextSlotCount && claimContextSlot(&pool.claimWords[index]) != 0) ++index;
    if (index == kContextSlotCount) return VelnorathContextPoolFull;

    Context* context = &pool.slots[index];
    if (!initContext(context)) {
        pool.claimWords[index].store(0, std::memory_order_release);
        return VelnorathSystemResourceFailure;
    }
    context->apiVersion = apiVersion;
    // Checked after initContext has succeeded, so teardownContext finds everything it takes down.
    if ((cpuFeatureFlags() & CpuSse2) == 0) {
        context->statesLost = 1;
        teardownContext(context);
        pool.claimWords[index].store(0, std::memory_order_release);
        return VelnorathCpuUnsupported;
    }
    *result = context;
    return VelnorathSuccess;
}

VelnorathErrorCode releaseContext(Context* context) {
    enterCriticalSection(&context->handleListLock);
    const bool busy = context->handles != nullptr;
    // The lock is left before the teardown, which destroys it.
    leaveCriticalSection(&context->handleListLock);
    if (busy) return VelnorathContextBusy;
    teardownContext(context);
    // Cleared last: from this store on, another thread may claim the slot and rebuild it.
    pool.claimWords[slotIndexOf(context)].store(0, std::memory_order_release);
    return VelnorathSuccess;
}

}  // namespace velnorath
