#include "runtime/kernel_execution.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "image/simd.h"
#include "image/tiled_layout.h"
#include "platform/thread.h"
#include "runtime/context.h"
#include "runtime/kernel_registry.h"
#include "runtime/memory_poison.h"
#include "runtime/node_buffers.h"
#include "runtime/runtime_handle.h"

namespace velnorath {
namespace {

uint32_t opFamily(uint32_t opCode) { return (opCode >> 8) & 0x7F; }
uint32_t opIndex(uint32_t opCode) { return opCode & 0xFF; }

uint8_t classByAspect(const ImageBuffer* output) {
    return output->log2Width > output->log2Height ? ClassVerticalStrips : ClassHorizontalBands;
}

// Log2 of an image's tile count along one side; below one tile it still counts as one.
uint32_t log2Tiles(uint32_t log2Size) { return log2Size - std::min(log2Size, kTileSizeLog2); }

// The first byte of the tile starting at this pixel index, or null without pixel memory. The index
// is computed with the output's width, so it addresses the same tile only in images of that width.
// Sub-byte formats (4-bit blocks) get the byte at which the tile's pixels start.
const uint8_t* tileOf(const ImageBuffer* image, uint32_t pixelIndex) {
    if (image->data == nullptr) return nullptr;
    return image->data + ((uint64_t(pixelIndex) << formatBitsLog2(image->format)) >> 3);
}
uint8_t* outputTileOf(ImageBuffer* image, uint32_t pixelIndex) {
    return const_cast<uint8_t*>(tileOf(image, pixelIndex));
}

void setRectangle(KernelJob* job, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    job->x0 = x0;
    job->y0 = y0;
    job->x1 = x1;
    job->y1 = y1;
}

// One tile through the whole chain first .. last. Every task but the last writes into a scratch
// tile, which the next task reads as its input 0; the two scratch tiles alternate.
void runChainOnTile(const BatchRectangle& rect, uint32_t tileX, uint32_t tileY,
                    uint8_t (&scratch)[2][kScratchTileBytes]) {
    KernelTask* task = rect.first;
    const uint8_t* carried = nullptr;
    uint32_t next = 0;
    for (;;) {
        const bool isLast = task == rect.last;
        const uint32_t pixel = tilePixelOffset(tileX, tileY, task->output->log2Width);
        KernelJob job{};
        job.task = task;
        job.phase = PhaseTile;
        setRectangle(&job, rect.x0, rect.y0, rect.x1, rect.y1);
        job.tileX = tileX;
        job.tileY = tileY;
        job.outputTile = isLast ? outputTileOf(task->output, pixel) : scratch[next];
        job.inputTiles[0] = task == rect.first ? tileOf(task->inputs[0], pixel) : carried;
        job.inputTiles[1] = tileOf(task->inputs[1], pixel);
        job.inputTiles[2] = tileOf(task->inputs[2], pixel);
        task->kernel(&job);
        if (isLast) return;
        carried = scratch[next];
        next ^= 1;
        task = task->batchNext;
    }
}

// True when the rectangle's batch is one task whose kernel, the one registered for its op code,
// walks a rectangle's tiles itself.
bool walksOwnRectangle(const BatchRectangle& rect) {
    if (rect.first != rect.last) return false;
    const KernelTableEntry* entry = lookupKernel(uint16_t(rect.first->opCode));
    return entry != nullptr && entry->kernel == rect.first->kernel && entry->hints.walksOwnRectangles;
}

// Runs one rectangle of a flushed batch.
void runBatchRectangle(const BatchRectangle& rect) {
    KernelTask* first = rect.first;
    if ((first->schedulingClass & kClassPerTileBit) != 0 && !walksOwnRectangle(rect)) {
        alignas(16) uint8_t scratch[2][kScratchTileBytes];
        const bool poisoned = memoryPoisonSet();
        const auto runTile = [&](uint32_t tileX, uint32_t tileY) {
            if (poisoned) poisonMemory(scratch, sizeof(scratch));
            runChainOnTile(rect, tileX, tileY, scratch);
        };
        // Every tile is computed on its own, so the order of the walk changes no bits.
        if (rect.walkColumns != 0) {
            for (uint32_t tileX = rect.x0; tileX < rect.x1; ++tileX) {
                for (uint32_t tileY = rect.y0; tileY < rect.y1; ++tileY) runTile(tileX, tileY);
            }
        } else {
            for (uint32_t tileY = rect.y0; tileY < rect.y1; ++tileY) {
                for (uint32_t tileX = rect.x0; tileX < rect.x1; ++tileX) runTile(tileX, tileY);
            }
        }
        // Tile kernels may write a large output with stores that bypass the caches; the rectangle's
        // end is published to other threads by ordinary stores, which may pass those.
        storeFence();
    } else {
        KernelJob job{};
        job.task = first;
        job.phase = PhaseRectangle;
        setRectangle(&job, rect.x0, rect.y0, rect.x1, rect.y1);
        first->kernel(&job);
    }
}

// The largest output, in tiles, of a batch flushed ahead: 512 x 512 pixels.
constexpr uint64_t kMostTilesFlushedAhead = 1024;

// Spins between two looks at the finished claims before the waiting thread yields its core.
constexpr uint32_t kSpinsBeforeYield = 64;

// One flushed batch as its claims see it.
struct ClaimedBatch {
    KernelTask* first;
    KernelTask* last;
    BatchGrid grid;
    uint64_t firstClaim;
};

// Runs the rectangle of claim `claim` (taken by the caller) of the batch.
void runClaim(const ClaimedBatch& batch, uint64_t claim) {
    const BatchGrid& grid = batch.grid;
    const uint32_t widthX = 1u << (grid.log2TilesX - grid.cutsX);
    const uint32_t heightY = 1u << (grid.log2TilesY - grid.cutsY);
    const ClaimedPieces pieces = gridClaim(grid, uint32_t(claim - batch.firstClaim));
    // The pieces lie along the one axis that is cut.
    const uint32_t past = pieces.first + pieces.count;
    if (grid.cutsX != 0) {
        runBatchRectangle(
            {batch.first, batch.last, pieces.first * widthX, 0, past * widthX, heightY, grid.walkColumns});
    } else {
        runBatchRectangle(
            {batch.first, batch.last, 0, pieces.first * heightY, widthX, past * heightY, grid.walkColumns});
    }
}

// Takes claims of the batch through the context's count while the count lies in
// [fromClaim, endClaim), runs them, and counts them finished; the batch is read only once a claim
// of it is held (see BatchShare::before). False when it took none.
// NOTE: the batch may be released as soon as all its claims are counted: nothing of it is touched
// after the increment, which comes after the last look at the claim count.
template <typename ReadBatch>
bool runClaims(const BatchShare& share, uint64_t fromClaim, uint64_t endClaim, ReadBatch readBatch) {
    // The count only grows, and only up to the end of the batch that runs: a claim is taken by an
    // exchange that never moves it past endClaim.
    std::atomic<uint64_t>& taken = *share.claimsTaken;
    ClaimedBatch batch{};
    uint32_t finished = 0;
    uint64_t claim = taken.load(std::memory_order_relaxed);
    while (claim >= fromClaim && claim < endClaim) {
        if (!taken.compare_exchange_weak(claim, claim + 1, std::memory_order_relaxed)) continue;
        if (finished == 0) batch = readBatch();
        runClaim(batch, claim);
        finished += 1;
        claim = taken.load(std::memory_order_relaxed);
    }
    if (finished == 0) return false;
    // Release, so that whoever sees a count sees the pixels written.
    share.claimsFinished->fetch_add(finished, std::memory_order_release);
    std::atomic_ref<uint32_t>(batch.first->finishedClaims).fetch_add(finished, std::memory_order_release);
    return true;
}

// Waits until every batch flushed before the share's own has finished, that is until the
// context's finished claims reach the share's first claim, as its ShareWait says; false when the
// share leaves instead. Untaken claims of the batch just before are taken and run here, once the
// batches before that one have finished. Nothing of the share's batch is touched.
bool earlierBatchesFinished(const BatchShare& share) {
    if (share.waitForEarlier == ShareWaitNone) return true;
    for (uint32_t spin = 1;; ++spin) {
        // Acquire: the pixels of every claim counted are visible once the count is reached.
        const uint64_t finished = share.claimsFinished->load(std::memory_order_acquire);
        if (finished >= share.firstClaim) return true;
        const uint64_t taken = share.claimsTaken->load(std::memory_order_relaxed);
        if (taken < share.firstClaim) {
            const bool ofTheBatchBefore = share.before != nullptr && taken >= share.beforeFirstClaim;
            if (ofTheBatchBefore && finished >= share.beforeFirstClaim) {
                const auto readBefore = [&] {
                    KernelTask* before = share.before;
                    return ClaimedBatch{before, before->batchLast, before->grid, share.beforeFirstClaim};
                };
                if (runClaims(share, share.beforeFirstClaim, share.firstClaim, readBefore)) continue;
            }
            if (!ofTheBatchBefore && share.waitForEarlier == ShareWaitWhileTaken) return false;
        }
        if (spin % kSpinsBeforeYield == 0) {
            yieldThread();
        } else {
            pauseSpin();
        }
    }
}

// Takes rectangles of the batch until every one is taken, then counts the claims it finished.
// A share that starts after the last claim was taken returns without a look at the batch, which
// may be released by then: the batch ends with its last rectangle, not with its last share.
void runShare(const BatchShare& share) {
    if (!earlierBatchesFinished(share)) return;
    const ClaimedBatch own{share.first, share.last, share.grid, share.firstClaim};
    runClaims(share, share.firstClaim, share.firstClaim + gridClaimCount(share.grid), [&] { return own; });
}

// True when every flushed batch has finished: every claim flushed so far is counted finished.
bool flushedBatchesFinished(const Context* context) {
    return context->batchClaimsFinished.load(std::memory_order_acquire) == context->batchClaimsFlushed;
}

// Waits until every batch flushed before `batch` (every one for null) has finished.
void waitForBatchesBefore(Context* context, const KernelTask* batch) {
    for (KernelTask* flushed = context->flushedBatches; flushed != batch; flushed = flushed->nextFlushedBatch) {
        waitForWorkerCount(&context->workerPool, &flushed->finishedClaims, flushed->claimCount);
    }
}

// Queues one share of the batch on each of workers 0 .. shares - 1, as a tree (see BatchShare):
// every record is taken and filled here, and the rendering thread queues only worker 0's share
// and the tree's roots. A share whose parent has no record is queued here too; a share without a
// record runs here, after the others are queued, rather than being lost. The shares of a batch
// flushed ahead are all queued here: their workers are mostly still at the batch before, where a
// post costs no wake, and a share queued by its parent would come only after the parent's worker
// had finished there.
// NOTE: only this thread takes records from the workers' free lists; the shares queue records
// taken here.
void queueShares(WorkerPool* pool, Context* context, const BatchShare& share, uint32_t shares) {
    const bool ahead = share.waitForEarlier != ShareWaitNone;
    WorkerTask* tasks[kMaxPoolWorkers];
    for (uint32_t worker = 0; worker < shares; ++worker) {
        tasks[worker] = getWorkerTask(&pool->workers[worker], context);
    }
    // Every payload is written before the first share is queued: a share queues its children at once.
    uint32_t missing = 0;
    for (uint32_t worker = 0; worker < shares; ++worker) {
        WorkerTask* task = tasks[worker];
        if (task == nullptr) {
            missing += 1;
            continue;
        }
        BatchShare own = share;
        for (uint32_t k = 0; k < kSharesQueuedByAShare; ++k) {
            const uint32_t child = worker * kSharesQueuedByAShare + 1 + k;
            own.queues[k] = !ahead && worker != 0 && child < shares ? tasks[child] : nullptr;
        }
        if (ahead && worker == 0) own.waitForEarlier = ShareWaitToTheEnd;
        task->function = runBatchShare;
        std::memcpy(task->payload, &own, sizeof(own));
    }
    for (uint32_t worker = 0; worker < shares; ++worker) {
        const uint32_t parent = worker == 0 ? 0 : (worker - 1) / kSharesQueuedByAShare;
        if (tasks[worker] != nullptr && (ahead || worker == 0 || parent == 0 || tasks[parent] == nullptr)) {
            queueWorkerTask(&pool->workers[worker], tasks[worker]);
        }
    }
    if (missing == 0) return;
    // The batches before may still wait for worker 0's queue, which runs only once this thread waits.
    if (ahead) waitForBatchesBefore(context, share.first);
    BatchShare own = share;
    own.waitForEarlier = ahead ? ShareWaitToTheEnd : ShareWaitNone;
    for (uint32_t i = 0; i < missing; ++i) runShare(own);
}

// The least output tiles a flush gives a share: the context's minimum, or for a kernel that shares
// by tile bytes that minimum scaled from tiles of the widest format to the output's.
uint64_t leastTilesPerShare(const Context* context, const KernelSchedulingHints& hints, const ImageBuffer* output) {
    const uint64_t least = std::max<uint32_t>(context->minTilesPerShare, 1);
    if (!hints.sharesByTileBytes) return least;
    const uint32_t widest = formatBitsLog2(uint32_t(PixelFormat::Rgba32f));
    return least << (widest - std::min(formatBitsLog2(output->format), widest));
}

// Makes the gathered batch the single task t.
void startBatch(KernelBatch* batch, KernelTask* task) {
    batch->first = task;
    batch->last = task;
    batch->count = 1;
    batch->lastOutput = task->output;
    task->batchNext = nullptr;
}

void appendToBatch(KernelBatch* batch, KernelTask* task) {
    if (batch->count == 0) {
        startBatch(batch, task);
        return;
    }
    batch->last->batchNext = task;
    batch->last = task;
    task->batchNext = nullptr;
    batch->count += 1;
    batch->lastOutput = task->output;
}

// A per-tile task chains onto the gathered batch only when it may chain and reads the batch's last
// output through input 0, the one slot that receives the previous task's tile. Reading that output
// through input 1 or 2 as well would see no pixels (chained outputs get none), so such a task
// starts a new batch, after which the output has its memory.
bool joinsBatch(const KernelBatch* batch, const KernelTask* task) {
    if ((task->schedulingClass & kClassChainsBit) == 0) return false;
    const ImageBuffer* chained = batch->lastOutput;
    return task->inputs[0] == chained && task->inputs[1] != chained && task->inputs[2] != chained;
}

}  // namespace

void makeKernelTask(KernelTask* task, uint32_t opCode, ImageBuffer* output, ImageBuffer* in0, ImageBuffer* in1,
                    ImageBuffer* in2) {
    task->kernel = kernelFor(uint16_t(opCode));
    task->opCode = opCode;
    task->schedulingClass = ClassNone;
    task->output = output;
    task->inputs[0] = in0 != nullptr ? in0 : nullImage();
    task->inputs[1] = in1 != nullptr ? in1 : nullImage();
    task->inputs[2] = in2 != nullptr ? in2 : nullImage();
    task->batchNext = nullptr;
    task->nextFlushedBatch = nullptr;
    task->claimCount = 0;
    task->finishedClaims = 0;
}

uint8_t schedulingClassFor(uint32_t opCode, const ImageBuffer* output) {
    const uint32_t index = opIndex(opCode);
    switch (opFamily(opCode)) {
        case 0x01:  // blurs: down the columns, then from index 12 along the rows
            return index >= 12 ? uint8_t(ClassHorizontalBands) : uint8_t(ClassVerticalStrips);
        case 0x04:  // slanted blurs
            return ClassVerticalStrips;
        case 0x06:  // tile format: only the per-tile conversion; import and export by aspect
            return index == 8 ? uint8_t(ClassTile) : classByAspect(output);
        case 0x07:  // gradient maps
        case 0x08:  // grayscale
        case 0x09:  // hue, saturation, lightness
        case 0x0a:  // levels
        case 0x1c:  // lookup tables
        case 0x1d:  // text composite
            return ClassChainedTile;
        case 0x0b:  // blends
        case 0x0e:  // channel shuffle
        case 0x11:  // directional warp
        case 0x13:  // sharpen
        case 0x18:  // shape fill
        case 0x19:  // shear
        case 0x1a:  // axis lookup
        case 0x1b:  // distance transform
            return ClassTile;
        case 0x0f:  // resampling: the same-size tile copies chain, everything else starts a batch
            if (index >= 32 && index <= 35) return ClassChainedTile;
            if (index <= 39) return ClassTile;
            return classByAspect(output);
        case 0x17:  // JPEG decode
            return ClassHorizontalBands;
        default:  // 0x02, 0x05, 0x0c, 0x0d, 0x10, 0x14, 0x15, 0x16, the engine's 0x7f and codes without a family
            return classByAspect(output);
    }
}

uint32_t batchClaimCount(uint32_t pieces) {
    const uint32_t grouped = groupedPieces(pieces);
    return grouped / kPiecesPerGroupedClaim + (pieces - grouped);
}

ClaimedPieces claimedPieces(uint32_t claim, uint32_t pieces) {
    const uint32_t groupedClaims = groupedPieces(pieces) / kPiecesPerGroupedClaim;
    if (claim < groupedClaims) return {claim * kPiecesPerGroupedClaim, kPiecesPerGroupedClaim};
    return {groupedClaims * kPiecesPerGroupedClaim + (claim - groupedClaims), 1};
}

uint32_t gridClaimCount(const BatchGrid& grid) {
    const uint32_t pieces = 1u << (grid.cutsX + grid.cutsY);  // one of the cuts is 0
    return grid.singleClaims != 0 ? pieces : batchClaimCount(pieces);
}

ClaimedPieces gridClaim(const BatchGrid& grid, uint32_t claim) {
    if (grid.singleClaims != 0) return {claim, 1};
    return claimedPieces(claim, 1u << (grid.cutsX + grid.cutsY));
}

BatchGrid planBatchGrid(uint8_t schedulingClass, const ImageBuffer* output, uint32_t workerCount,
                        const KernelSchedulingHints& hints) {
    BatchGrid grid{};
    grid.log2TilesX = log2Tiles(output->log2Width);
    grid.log2TilesY = log2Tiles(output->log2Height);
    // Sixteen pieces a worker on average, taken four at a time but for the last quarter: the
    // workers that finish first take the rest, and the last ones taken are small.
    const uint32_t k = workerCount > 1 ? log2Ceil(workerCount) + 4 : 0;
    // Per-tile work is cut along the axis with more tiles, or into strips when it walks its
    // columns; range kernels as their class says.
    const bool perTile = (schedulingClass & kClassPerTileBit) != 0;
    grid.walkColumns = perTile && hints.walksTileColumns ? 1 : 0;
    const bool splitX =
        perTile ? grid.walkColumns != 0 || grid.log2TilesX > grid.log2TilesY : (schedulingClass & kClassStripsBit) != 0;
    grid.cutsX = std::min(splitX ? k : 0, grid.log2TilesX);
    grid.cutsY = std::min(splitX ? 0 : k, grid.log2TilesY);
    // A range kernel that runs much faster on strips of a least width gets strips that wide, taken
    // one at a time, as long as there are at least as many as workers.
    const uint32_t log2WideTiles = hints.log2WideStripTiles;
    if (!perTile && splitX && log2WideTiles != 0 && workerCount > 1 && grid.log2TilesX >= log2WideTiles) {
        const uint32_t wideCuts = grid.log2TilesX - log2WideTiles;
        if (wideCuts < grid.cutsX && (uint64_t(1) << wideCuts) >= workerCount) {
            grid.cutsX = wideCuts;
            grid.singleClaims = 1;
        }
    }
    return grid;
}

bool enqueueKernelTask(KernelBatch* batch, RuntimeHandle* handle, KernelTask* task) {
    task->schedulingClass = schedulingClassFor(task->opCode, task->output);

    // The set-up phase sees only the task: its output has no pixel memory yet.
    KernelJob setup{};
    setup.task = task;
    setup.phase = PhaseSetup;
    task->kernel(&setup);

    bool handedOver = true;
    if ((task->schedulingClass & kClassPerTileBit) != 0) {
        if (batch->count > 0 && !joinsBatch(batch, task)) handedOver = flushKernelBatch(batch, handle);
        appendToBatch(batch, task);
        if (batch->count >= kMaxBatchTasks || schedulingHintsFor(uint16_t(task->opCode)).endsBatch) {
            handedOver = flushKernelBatch(batch, handle) && handedOver;
        }
    } else {
        // Range kernels run alone in their batch.
        handedOver = flushKernelBatch(batch, handle);
        startBatch(batch, task);
        handedOver = flushKernelBatch(batch, handle) && handedOver;
    }
    return handedOver;
}

bool flushKernelBatch(KernelBatch* batch, RuntimeHandle* handle) {
    if (batch->count == 0) return true;
    Context* context = handle->context;
    WorkerPool* pool = &context->workerPool;
    const uint32_t workers = std::max<uint32_t>(std::min(pool->workerCount, countUsableWorkers(handle)), 1);

    KernelTask* first = batch->first;
    KernelTask* last = batch->last;
    ImageBuffer* output = batch->lastOutput;
    batch->first = nullptr;
    batch->last = nullptr;
    batch->count = 0;
    batch->lastOutput = nullptr;

    // Only the chain's last output is ever written, so only it gets pixel memory. This may evict
    // node images (the batch's tasks hold their own references) and release finished batches.
    const bool hasMemory = allocateImageData(handle, output);
    const KernelSchedulingHints hints = schedulingHintsFor(uint16_t(first->opCode));

    // One share a worker, none for fewer tiles than a share is worth (leastTilesPerShare): a small
    // output is done before a sleeping worker would have woken. The grid is cut for the shares that
    // run, so that an output kept on fewer workers is not taken in the many small claims of a
    // grid for all of them (an output on the rendering thread alone is one rectangle), and never
    // gets more shares than it has claims.
    const uint64_t tiles = uint64_t(1) << (log2Tiles(output->log2Width) + log2Tiles(output->log2Height));
    const uint64_t worthSharing = std::max<uint64_t>(tiles / leastTilesPerShare(context, hints, output), 1);
    const uint32_t sharing = uint32_t(std::min<uint64_t>(workers, worthSharing));
    const BatchGrid grid = planBatchGrid(first->schedulingClass, output, sharing, hints);
    const uint32_t shares = std::min(sharing, gridClaimCount(grid));

    // At most one flushed batch runs at a time: a chained batch reads what the previous one wrote.
    // A batch flushed ahead of one still running leaves that wait to its shares, so that this
    // thread goes on at once; after finished batches it is flushed as any other. Only outputs of
    // up to kMostTilesFlushedAhead tiles are, unless the kernel asks for any size: the wake and the
    // wait matter beside their work, where the shares of a large level of a mip chain, waiting on
    // the claims of the level before, slowed it.
    const bool sizeAllows = tiles <= kMostTilesFlushedAhead || hints.flushesAheadAtAnySize;
    const bool ahead = hints.flushesAhead && first == last && sizeAllows && !flushedBatchesFinished(context);
    if (!ahead) waitForFlushedBatches(context);

    // Without pixel memory nothing runs: the batch is complete at once and is released in turn.
    KernelTask* before = context->lastFlushedBatch;
    first->finishedClaims = 0;
    first->claimCount = hasMemory ? gridClaimCount(grid) : 0;
    first->nextFlushedBatch = nullptr;
    first->batchLast = last;
    first->grid = grid;
    first->firstClaim = context->batchClaimsFlushed;
    if (context->flushedBatches == nullptr) {
        context->flushedBatches = first;
    } else {
        context->lastFlushedBatch->nextFlushedBatch = first;
    }
    context->lastFlushedBatch = first;
    if (!hasMemory) return false;

    // The batch's claims follow those of every batch flushed before it.
    const uint64_t firstClaim = context->batchClaimsFlushed;
    context->batchClaimsFlushed += first->claimCount;
    // A batch flushed ahead follows an unfinished one, which is therefore not yet released.
    const BatchShare share{first,
                           last,
                           grid,
                           &context->batchClaimsTaken,
                           firstClaim,
                           {},
                           &context->batchClaimsFinished,
                           ahead ? before : nullptr,
                           ahead ? before->firstClaim : 0,
                           ahead ? ShareWaitWhileTaken : ShareWaitNone};
    queueShares(pool, context, share, shares);
    return true;
}

void waitForFlushedBatches(Context* context) { waitForBatchesBefore(context, nullptr); }

void runBatchShare(WorkerTask* workerTask) {
    BatchShare share;
    std::memcpy(&share, workerTask->payload, sizeof(share));
    for (WorkerTask* queued : share.queues) {
        if (queued != nullptr) queueWorkerTask(queued->home, queued);
    }
    runShare(share);
}

void runKernelTaskSync(KernelTask* task) {
    KernelJob job{};
    job.task = task;
    if ((task->schedulingClass & kClassPerTileBit) == 0) {
        // Set-up and the whole image in one call: a task that was never enqueued, or a range kernel.
        job.phase = PhaseSetupAndRectangle;
        setRectangle(&job, 0, 0, 1u << log2Tiles(task->output->log2Width), 1u << log2Tiles(task->output->log2Height));
        task->kernel(&job);
        return;
    }
    job.phase = PhaseSetup;
    task->kernel(&job);

    // The rectangle is read after the set-up call.
    const uint32_t log2Width = task->output->log2Width;
    const uint32_t tilesX = 1u << log2Tiles(log2Width);
    const uint32_t tilesY = 1u << log2Tiles(task->output->log2Height);
    for (uint32_t tileY = 0; tileY < tilesY; ++tileY) {
        for (uint32_t tileX = 0; tileX < tilesX; ++tileX) {
            const uint32_t pixel = tilePixelOffset(tileX, tileY, log2Width);
            KernelJob tile{};
            tile.task = task;
            tile.phase = PhaseTile;
            setRectangle(&tile, 0, 0, tilesX, tilesY);
            tile.tileX = tileX;
            tile.tileY = tileY;
            tile.outputTile = outputTileOf(task->output, pixel);
            for (uint32_t i = 0; i < 3; ++i) tile.inputTiles[i] = tileOf(task->inputs[i], pixel);
            task->kernel(&tile);
        }
    }
    storeFence();  // after the tile kernels' streaming stores, as at a rectangle's end
}

}  // namespace velnorath
