// Kernel tasks gathered into batches and run tile by tile on the worker pool.
//
// Enqueueing runs a task's set-up phase at once and gathers it into the context's KernelBatch. A
// batch is always a chain: a per-tile task joins it only when it reads the batch's last output
// through input 0, and inside a chain every tile passes through all the batch's kernels on one
// worker, the intermediate tiles staying in two scratch tiles on the worker's stack (only the last
// output ever gets pixel memory). A flush cuts the last output along one axis into at most
// 2^(ceil(log2 n) + 4) strips or bands of whole 16 x 16 tiles for n > 1 usable workers (one
// rectangle for one worker) and queues one share of the batch on each of workers 0 .. n - 1 (as a
// tree, each share queueing two more before it runs, so that no thread wakes more than two): a
// share claims the next rectangle nobody took until none is left, so the workers that finish first
// (and the rendering thread, which runs worker 0's share while it waits) take the rest. The first
// claims take four pieces each and the last quarter one piece each, so that the batch ends with
// small rectangles and no worker waits long for the last one. Range kernels that slow down on
// narrow strips (the blurs' column passes) get strips of their least width instead, one a claim,
// where every worker still gets one. A batch is finished when its last rectangle is written, and
// the next one may start then: a share that starts after every claim was taken (its worker woke
// late) leaves without touching the batch. A batch of a kernel flushed ahead (a 2x reduction) is
// handed over while the batch before still runs: its shares, queued behind their workers' shares
// of that batch, wait until every batch flushed before theirs has finished, so that a mip chain's
// levels follow one another on workers that stay awake; a share that reaches its worker before
// that worker's share of the batch just before (still to be queued down the tree) takes the
// claims of that batch itself. Which worker runs a rectangle, and how many pieces it covers, never
// changes its pixels.
//
// NOTE: the batch, the flushed-batch list, worker 0's queue and the block pools belong to the
// context, so everything here except runBatchTile is called on the thread that renders with the
// context, holding its renderLock (two handles of one context may render from two threads).
// runBatchTile runs on whichever worker dequeued the rectangle.
#pragma once

#include <atomic>
#include <cstdint>

#include "image/image.h"
#include "runtime/kernel_batch.h"
#include "runtime/kernel_registry.h"
#include "runtime/kernel_task.h"
#include "runtime/worker_pool.h"

namespace velnorath {

struct RuntimeHandle;

// Pixels on a side of the tiles work is cut into, and its log2.
inline constexpr uint32_t kTileSizeLog2 = 4;
// One 16 x 16 tile of the widest working format (Rgba32f): the size of each chain scratch tile.
inline constexpr uint32_t kScratchTileBytes = 4096;

// One rectangle of a flushed batch.
struct BatchRectangle {
    KernelTask* first;
    KernelTask* last;
    uint32_t x0, y0, x1, y1;   // half-open, in tiles
    uint32_t walkColumns = 0;  // 1: per-tile work runs down each tile column in turn, else along each row
};

// Shares a share queues before it runs: the shares of a flush are queued as a binary tree, the
// rendering thread queueing those of workers 1 and 2 and the share of worker w those of workers
// 2w + 1 and 2w + 2, so that no thread wakes more than two others.
inline constexpr uint32_t kSharesQueuedByAShare = 2;

// The payload of a worker's share of a flushed batch: rectangle i of the grid is range i / 2^cutsY
// along x and range i mod 2^cutsY along y. Claim c of the grid is number firstClaim + c of the
// context's count of claims taken. The queued shares are filled in before the flush queues any
// share; null where there is none. claimsFinished is the context's count of finished claims, to
// which every share adds its own; the shares of a batch flushed ahead (see
// KernelSchedulingHints::flushesAhead) take no claim of it before it reaches firstClaim. Such a
// share that finds claims of the batch flushed just before untaken (its worker's share of that
// batch is still to come) takes them itself, once the batches before that one have finished.
struct BatchShare {
    KernelTask* first;
    KernelTask* last;
    BatchGrid grid;
    std::atomic<uint64_t>* claimsTaken;
    uint64_t firstClaim;
    WorkerTask* queues[kSharesQueuedByAShare];
    std::atomic<uint64_t>* claimsFinished;
    // The batch flushed just before, for a share of a batch flushed ahead (else null), and its first
    // claim. Its task is read only while a claim of it is held: the batch may be released otherwise.
    KernelTask* before;
    uint64_t beforeFirstClaim;
    uint32_t waitForEarlier;  // a ShareWait
};
static_assert(sizeof(BatchShare) <= kWorkerTaskPayloadSize);

// How a share waits for the batches flushed before its own.
enum ShareWait : uint32_t {
    // The batch was flushed after every batch before it had finished.
    ShareWaitNone = 0,
    // Waits while every earlier claim is taken (their rectangles are being written, so the wait is
    // as long as the slowest of them), takes the untaken claims of the batch just before, and
    // leaves when a claim of a batch before that one is not yet taken: worker 0's share waits for
    // it. A worker that ran its share of the batch before finds every claim of that one taken.
    ShareWaitWhileTaken = 1,
    // Waits until the batches before have finished, however long: worker 0's share, which the
    // rendering thread runs after its share of every batch before, and a share the flush runs
    // itself (after those batches finished).
    ShareWaitToTheEnd = 2,
};

// The pieces of a grid are taken in claims, through one counter: a claim of the first three
// quarters takes four neighbouring pieces as one rectangle, a claim of the last quarter one piece.
// Grids of fewer than 16 pieces are taken piece by piece.
inline constexpr uint32_t kPiecesPerGroupedClaim = 4;
struct ClaimedPieces {
    uint32_t first, count;  // along the cut axis
};
// The pieces taken four at a time: three quarters of a grid of 16 or more (a power of two).
constexpr uint32_t groupedPieces(uint32_t pieces) { return pieces >= 16 ? pieces / 4 * 3 : 0; }
// The claims that cover a grid of this many pieces.
uint32_t batchClaimCount(uint32_t pieces);
// The pieces claim number `claim` (below batchClaimCount) takes.
ClaimedPieces claimedPieces(uint32_t claim, uint32_t pieces);
// The same for a grid: its pieces one at a time when it says so, else as above.
uint32_t gridClaimCount(const BatchGrid& grid);
ClaimedPieces gridClaim(const BatchGrid& grid, uint32_t claim);

// Fills a task: its kernel from the registry, the op code, class 0, the output and the inputs
// (NullImage for each null one). Takes no references.
void makeKernelTask(KernelTask* task, uint32_t opCode, ImageBuffer* output, ImageBuffer* in0, ImageBuffer* in1,
                    ImageBuffer* in2);

// The SchedulingClass of an op code by its family; families without a fixed class go by the
// output's aspect (vertical strips when wider than high, else horizontal bands).
uint8_t schedulingClassFor(uint32_t opCode, const ImageBuffer* output);
// The split of a batch whose first task has this class and these hints, over this many workers (at
// least 1): 2^k pieces with k = 0 for one worker and ceil(log2 n) + 4 for n > 1, never more than
// the axis has tiles. A range kernel cut into strips whose least width is 2^log2WideStripTiles
// tiles gets strips that wide instead of narrower ones, claimed singly, when there are still at
// least n of them. Per-tile work that walks its tile columns is cut into vertical strips, so that
// each column it walks is whole.
BatchGrid planBatchGrid(uint8_t schedulingClass, const ImageBuffer* output, uint32_t workerCount,
                        const KernelSchedulingHints& hints = {});

// Classifies the task, runs its set-up phase on the calling thread and gathers it, flushing as
// the chain rules ask. False when a flush made on the way dropped its batch (see flushKernelBatch);
// the task itself is gathered or flushed either way.
bool enqueueKernelTask(KernelBatch* batch, RuntimeHandle* handle, KernelTask* task);
// Hands the gathered batch to the workers (one share on each usable worker, or as many as there are
// rectangles), after the previously flushed batch has finished; true for an empty batch. The
// batch's last output gets its pixel memory here. When it cannot, the flush returns false and runs
// none of the batch's kernels: the batch goes on the flushed list already complete (no shares), so
// its tasks are released like any other, and the output stays without data, which kernels reading
// it see as a null input tile.
bool flushKernelBatch(KernelBatch* batch, RuntimeHandle* handle);
// Runs worker 0's tasks until every flushed batch has finished, that is until the last rectangle
// of each is written and visible here; shares that start later take nothing and are not waited for.
void waitForFlushedBatches(Context* context);
// The WorkerTask function of a batch share: queues the shares it carries, runs rectangles until
// none is left, then counts the claims it finished.
void runBatchShare(WorkerTask* workerTask);
// Runs one task over its whole output on the calling thread, without batch or workers. The output
// must have its pixel memory.
void runKernelTaskSync(KernelTask* task);

}  // namespace velnorath
