// A handle: one compiled graph loaded into a context, with its per-node and per-output state, its
// memory budget and caches, and the synchronisation of its rendering. Evaluation reads and writes
// the record directly; the engine builds it (engine/handle.h) and drives it.
#pragma once

#include <velnorath/velnorath.h>

#include <atomic>
#include <cstdint>

#include "graph/decoders/node_record.h"
#include "graph/format/graph_format.h"
#include "pattern/font_cache.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "runtime/command_queue.h"
#include "runtime/runtime_handle.h"
#include "runtime/size_class_cache.h"

struct VelnorathHandle;

namespace velnorath {

using Context = VelnorathContext;
using Handle = VelnorathHandle;
using RuntimeSettings = VelnorathRuntimeSettings;
using TextureRecord = VelnorathTextureRecord;

struct ImageBuffer;
struct RenderJob;
struct ScatterScheduler;

// HandleFlags, guarded by the handle mutex.
enum HandleFlags : uint32_t {
    FlagRunning = 0x1,
    FlagAsynchronous = 0x2,
    FlagPaused = 0x4,
    FlagKeepWaiting = 0x8,
    FlagWaitingForWork = 0x10,
    FlagEvicting = 0x20,  // set only while an eviction runs
};

// GraphNodeState stateBits.
inline constexpr uint16_t kPredecessorCountMask = 0x1FFF;
inline constexpr uint16_t kNodeInProgress = 0x2000;
inline constexpr uint16_t kNodeHostHeld = 0x4000;  // the image's pixels belong to the host
// Set only during a walk over the graph, so that each node is visited once; clear between walks.
inline constexpr uint16_t kNodeWalkMark = 0x8000;

// Per-node runtime state.
struct GraphNodeState {
    ImageBuffer* image;  // the node's current image; null when it has none
    uint32_t valueResults[4];
    uint32_t* successors;  // nodes that list this one as a predecessor, in descending order
    const uint32_t* predecessors;
    uint16_t successorCount;
    uint16_t stateBits;
    uint32_t bypassIndex;  // 0xFFFFFFFF = none
    uint64_t recomputeCost;
    uint16_t sizeLog2;
    uint16_t evictionRank;
};

// OutputState state values.
enum OutputStateValue : uint8_t {
    OutputNone = 0,
    OutputReady = 1,
    OutputTaken = 2,
};

// Per output, guarded by the output mutex. NOTE: GetOutputDesc reads state without the mutex, so
// every access of it goes through the relaxed atomics below.
struct OutputState {
    TextureRecord texture;
    uint32_t values[4];  // numeric outputs
    uint8_t state;       // OutputStateValue
};

inline uint8_t outputStateOf(const OutputState* output) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(output->state)).load(std::memory_order_relaxed);
}
inline void setOutputState(OutputState* output, OutputStateValue value) {
    std::atomic_ref<uint8_t>(output->state).store(value, std::memory_order_relaxed);
}

}  // namespace velnorath

// The handle record. Its runtime part (context, size-class cache, memory budget, current settings)
// comes first, from RuntimeHandle.
struct VelnorathHandle : velnorath::RuntimeHandle {
    uint64_t userData;
    void* block;  // the handle's one allocation
    velnorath::EvaluationContext evaluation;          // over the live ParameterValues
    velnorath::EvaluationContext jobEvaluation;       // over the job-time ParameterValues
    velnorath::EvaluationContext* workerEvaluations;  // one per worker; null until first requested
    void* codePages;     // the executable copy of the code section; null when the graph has none
    uint64_t codeBytes;  // size of the code section the pages were made for
    velnorath::GraphNodeState* nodeStates;
    uint64_t nodeCount;
    uint64_t bypassCount;
    velnorath::OutputState* outputStates;
    uint64_t outputCount;
    velnorath::RecursiveMutex outputMutex;
    uint64_t* inputUserData;
    velnorath::RenderJob* jobs;        // the first pending job; null when none
    velnorath::FontCache fontCache;    // insertions under the handle mutex
    uint32_t flags;                    // HandleFlags
    velnorath::CommandQueue commands;  // with the handle mutex: commands, flags, jobs, pending wait
    velnorath::Thread renderThread;
    velnorath::Semaphore wakeSemaphore;
    uint32_t pendingWait;
    velnorath::Semaphore renderSemaphore;
    uint64_t syncLabel;
    VelnorathRuntimeSettings initialSettings;
    float timeBudget;
    uint64_t timeBudgetStart;
    VelnorathRuntimeSettings deferredSettings;
    uint8_t wakeWhenApplied;
    uint8_t settingsChanged;
    velnorath::GraphNodeState** evictionScratch;
    velnorath::ScatterScheduler* scatterScheduler;
    VelnorathHandle* nextHandle;
    VelnorathHandle** link;
};

namespace velnorath {

// The handle mutex, kept in the command queue it guards first of all.
inline RecursiveMutex* handleMutex(Handle* handle) { return &handle->commands.mutex; }

// findOrLoadFont in the handle's cache without copying, under the handle mutex: the text planner's
// lookup, with the font bytes a graph carries and their size (bytes without a size are no usable
// font), or null for a font from an input.
FontCacheEntry* findOrLoadFontLocked(Handle* handle, const uint8_t* data, uint32_t size, uint32_t fontId,
                                     uint32_t faceIndex);

}  // namespace velnorath
