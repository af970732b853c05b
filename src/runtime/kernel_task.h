// Kernel tasks: one kernel invocation on one output image, and the frame a kernel receives.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "image/tiled_layout.h"

namespace velnorath {

struct KernelTask;
struct KernelJob;

// A kernel does what the job's phase bits ask and nothing else.
using KernelFn = void (*)(KernelJob* job);

// Bytes at the start of a task that hold the family's parameter record, followed by the values the
// kernel computes for itself in its set-up phase.
inline constexpr uint32_t kKernelParameterAreaSize = 832;

// How a task is scheduled; set when it is enqueued.
enum SchedulingClass : uint8_t {
    ClassNone = 0,             // never enqueued: run synchronously with phase 3
    ClassTile = 1,             // per tile; always starts a new batch
    ClassChainedTile = 3,      // per tile; joins the batch whose last output is its input 0
    ClassHorizontalBands = 4,  // once per full-width band, alone in its batch
    ClassVerticalStrips = 8,   // once per full-height strip, alone in its batch
};
inline constexpr uint8_t kClassPerTileBit = 0x1;
inline constexpr uint8_t kClassChainsBit = 0x2;
inline constexpr uint8_t kClassStripsBit = 0x8;

// KernelJob phases (bits).
enum KernelPhase : uint32_t {
    PhaseSetup = 1,
    PhaseRectangle = 2,
    PhaseSetupAndRectangle = 3,
    PhaseTile = 4,
};

// How a flush cuts an output: 2^cutsX ranges along x, each 2^(log2TilesX - cutsX) tiles wide, by
// 2^cutsY ranges along y; one of cutsX, cutsY is 0.
struct BatchGrid {
    uint32_t log2TilesX, log2TilesY;  // images narrower (lower) than one tile count as one tile
    uint32_t cutsX, cutsY;
    uint32_t singleClaims;  // 1: every claim takes one piece (wide strips, a few a worker)
    uint32_t walkColumns;   // 1: a per-tile rectangle is run down its tile columns, one after the other
};

struct KernelTask {
    alignas(16) uint8_t parameters[kKernelParameterAreaSize];
    uint32_t edgeMode;  // EdgeModeFlags, where the family reads them
    uint32_t opCode;
    uint8_t schedulingClass;
    KernelFn kernel;
    ImageBuffer* output;
    ImageBuffer* inputs[3];  // NullImage in every absent slot
    KernelTask* batchNext;
    KernelTask* nextFlushedBatch;  // first task of a batch only
    uint32_t claimCount;           // first task of a batch only: the claims that cover its grid, 0 when none runs
    uint32_t finishedClaims;       // first task of a batch only; atomic: the claims whose rectangles are written
    // First task of a flushed batch only: its last task, its grid and its first claim, written by
    // the flush before any share is queued. The shares of a batch flushed ahead of it read them to
    // take its claims they find untaken (see BatchShare), and a range kernel, alone in its batch,
    // may read its grid to know the pieces its rectangles are made of.
    KernelTask* batchLast;
    BatchGrid grid;
    uint64_t firstClaim;
};

// A clear EdgeModeFlags bit of a task's edge-mode word means the image repeats along that axis.
inline uint32_t taskEdgeModeFlags(const KernelTask* task) { return task->edgeMode; }
inline void setTaskEdgeModeFlags(KernelTask* task, uint32_t flags) { task->edgeMode = flags; }
inline uint32_t taskOutputWidth(const KernelTask* task) { return imageWidth(task->output); }
inline uint32_t taskOutputHeight(const KernelTask* task) { return imageHeight(task->output); }

// The parameter record of a task, as the family's record type.
template <typename Params>
Params* taskParams(KernelTask* task) {
    static_assert(sizeof(Params) <= kKernelParameterAreaSize, "a parameter record must fit the task's area");
    return reinterpret_cast<Params*>(task->parameters);
}
template <typename Params>
const Params* taskParams(const KernelTask* task) {
    static_assert(sizeof(Params) <= kKernelParameterAreaSize, "a parameter record must fit the task's area");
    return reinterpret_cast<const Params*>(task->parameters);
}

// The frame a kernel receives, built on the stack of the thread that calls it.
struct KernelJob {
    KernelTask* task;
    uint32_t phase;
    uint32_t x0, y0, x1, y1;       // half-open rectangle, in 16 x 16 tiles
    uint32_t tileX, tileY;         // the tile of a phase-4 call
    uint8_t* outputTile;           // the output tile, or a scratch tile inside a chain
    const uint8_t* inputTiles[3];  // the same tile of each input; null without pixel memory
};

// Output images at least this large are no longer in the caches when the next kernel reads them.
inline constexpr uint64_t kStreamingOutputBytes = uint64_t(32) << 20;

// True when an output image is large enough for its stores to bypass the caches.
inline bool streamsOutput(const ImageBuffer* output) {
    return output->data != nullptr && imageByteSize(output) >= kStreamingOutputBytes;
}
// True when a phase-4 call writes a tile of its task's output image, not a scratch tile of a chain.
inline bool writesOutputImageTile(const KernelJob* job) {
    const ImageBuffer* output = job->task->output;
    const uintptr_t tile = reinterpret_cast<uintptr_t>(job->outputTile);
    const uintptr_t data = reinterpret_cast<uintptr_t>(output->data);
    return tile - data < imageByteSize(output);
}
// True when a phase-4 call writes a tile of a large output image: the kernel may then write it
// with stores that bypass the caches, which saves reading each line before it is written. The
// runtime fences them at the end of the rectangle.
inline bool streamsOutputTile(const KernelJob* job) {
    return streamsOutput(job->task->output) && writesOutputImageTile(job);
}

// An input whose batch could not get pixel memory has none. A kernel that reads an input through
// its data pointer asks this first: then the output tile is written as zero pixels and it is true.
inline bool zeroTileWithoutInput(KernelJob* job, const ImageBuffer* input) {
    if (input->data != nullptr) return false;
    std::memset(job->outputTile, 0, (uint64_t(256) << formatBitsLog2(job->task->output->format)) >> 3);
    return true;
}

}  // namespace velnorath
