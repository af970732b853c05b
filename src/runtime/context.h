// The context: the host's root object. It owns the worker pool, the allocator through which
// every engine allocation goes, the pools of small records, the kernel batch, the host callbacks
// and the list of its handles. Contexts are the 8 slots of a static pool; a context's identity is
// its slot.
#pragma once

#include <velnorath/velnorath.h>

#include <atomic>
#include <cstdint>

#include "platform/mutex.h"
#include "runtime/allocator.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_batch.h"
#include "runtime/texture_buffers.h"
#include "runtime/worker_pool.h"

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;

inline constexpr uint32_t kContextSlotCount = 8;
inline constexpr uint32_t kMaxWorkers = kMaxPoolWorkers;

// Records per chunk of the three block pools.
inline constexpr uint32_t kKernelTasksPerChunk = 16;
inline constexpr uint32_t kHostImageRecordsPerChunk = 32;
inline constexpr uint32_t kImageRecordsPerChunk = 128;

struct ImageBuffer;

// A node image whose planner filled every byte with one 16-byte pattern: a delivery of it writes
// the pattern into the output rather than reading the image back.
struct UniformImageNote {
    const ImageBuffer* image;  // null: no note
    uint32_t pattern[4];
};
inline constexpr uint32_t kUniformImageNotes = 4;

}  // namespace velnorath

struct VelnorathContext {
    VelnorathContext* owner;
    velnorath::WorkerPool workerPool;
    velnorath::BlockPool kernelTaskPool;
    velnorath::KernelBatch kernelBatch;
    velnorath::KernelTask* flushedBatches;    // oldest flushed batch not yet released
    velnorath::KernelTask* lastFlushedBatch;  // newest flushed batch
    // Claims of flushed batches taken so far, over the context's life: a batch's claims are the
    // numbers from the count at its flush on (see BatchShare).
    std::atomic<uint64_t> batchClaimsTaken;
    // The claims of every batch flushed so far (the first claim of the next one), and of those the
    // claims whose rectangles are written. Claims finish in batch order, since no batch takes a
    // claim before the batches flushed before it have finished: the finished count reaching a
    // batch's first claim says that every batch before it is complete.
    uint64_t batchClaimsFlushed;
    std::atomic<uint64_t> batchClaimsFinished;
    velnorath::BlockPool hostImageRecordPool;
    velnorath::BlockPool imageRecordPool;
    // The latest uniform node images of the context's handles, the oldest replaced first. A note
    // lasts until the record's last reference goes, through whichever handle (releaseImageBuffer
    // removes it): nothing writes a node image after its planner. Under renderLock, as the pool.
    velnorath::UniformImageNote uniformImages[velnorath::kUniformImageNotes];
    uint32_t nextUniformNote;
    // Indexed by VelnorathCallbackSlot; null = not installed. The host may store a slot while
    // engine threads read it, so each slot is an atomic pointer.
    std::atomic<void*> callbacks[VelnorathCallbackSlotCount];
    VelnorathHandle* handles;  // newest first; linked, unlinked and walked under handleListLock
    // Guards the handle list only; nothing else is taken while it is held.
    velnorath::CriticalSection handleListLock;
    // Held by whichever thread renders with this context's kernel batch, flushed-batch list, worker
    // 0 queue and block pools: each render-loop pass, HandleRelease and TransferCache. Two handles of
    // one context then render interleaved, pass by pass.
    // Lock order: renderLock, then a handle's mutex, then its output mutex or size-class cache lock.
    velnorath::RecursiveMutex renderLock;
    // Engine texture buffers handed out and kept for the next render (its own lock).
    velnorath::TextureBufferCache textureBuffers;
    uint32_t statesLost;
    uint64_t coreCount;  // 1 to 32
    // A flush gives each worker's share of a batch at least this many tiles of output: waking a
    // worker costs more than the work of a few tiles (kMinTilesPerShare; 1 lets every usable worker
    // take a share of even the smallest output, as the threaded tests want).
    uint32_t minTilesPerShare;
    uint32_t apiVersion;
    // Allocations of contextAlloc that got no memory, ever: a render job that sees this count move
    // fails (render_job.h).
    std::atomic<uint64_t> allocationFailures;
};

namespace velnorath {

inline constexpr uint32_t kMinTilesPerShare = 64;

// The callback installed in a slot, as its function type; null when none is.
template <typename Callback>
Callback contextCallback(const Context* context, int32_t slot) {
    return reinterpret_cast<Callback>(context->callbacks[slot].load(std::memory_order_acquire));
}

// The context whose slot starts at this address, or null for any other pointer or a free slot.
Context* findLiveContext(const void* pointer);

// Claims the lowest free slot and builds the context in it; the result code of ContextInitImpl.
VelnorathErrorCode acquireContext(Context** result, uint32_t apiVersion);
// Tears a live context down and frees its slot; ContextBusy while it still has handles.
VelnorathErrorCode releaseContext(Context* context);

// Processor cores the worker pool is sized by: the machine's count clamped to 1..32.
uint64_t countContextCores();

}  // namespace velnorath
