// A handle: one compiled graph loaded into a context, with its per-node and per-output state, its
// memory budget and caches, and the synchronisation of its rendering.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/format/graph_format.h"
#include "graph/decoders/node_record.h"
#include "pattern/font_cache.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "runtime/command_queue.h"
#include "runtime/size_class_cache.h"

namespace velnorath {

using Context = VelnorathContext;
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

// Per output, guarded by the output mutex.
struct OutputState {
    TextureRecord texture;
    uint32_t values[4];  // numeric outputs
    uint8_t state;       // OutputStateValue
};

}  // namespace velnorath

struct VelnorathHandle {
    uint64_t userData;
    VelnorathContext* context;
    void* block;  // the handle's one allocation
    velnorath::SizeClassCache sizeClassCache;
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
    velnorath::MemoryBudget budget;
    VelnorathRuntimeSettings initialSettings;
    float timeBudget;
    uint64_t timeBudgetStart;
    VelnorathRuntimeSettings deferredSettings;
    uint8_t wakeWhenApplied;
    uint8_t settingsChanged;
    VelnorathRuntimeSettings currentSettings;
    velnorath::GraphNodeState** evictionScratch;
    velnorath::ScatterScheduler* scatterScheduler;
    VelnorathHandle* nextHandle;
    VelnorathHandle** link;
};

namespace velnorath {

// Byte offsets of the areas of a handle's one allocation from its start (64-byte aligned), each
// starting where the one before ends, every one on a 16-byte boundary.
struct HandleBlockLayout {
    uint64_t inputRecordTable;  // inputCount pointers to the packed InputRecords
    uint64_t liveValues;        // 64 + P words
    uint64_t nodeStates;        // nodeCount GraphNodeStates
    uint64_t successors;        // E node indices: every node's successor list
    uint64_t evictionScratch;   // nodeCount pointers
    uint64_t outputStates;      // outputCount OutputStates
    uint64_t jobValues;         // 64 + P words
    uint64_t inputUserData;     // inputCount words
    uint64_t recordEnds;        // nodeCount words: the sorted node record offsets
    uint64_t constantCopy;      // the constant data, when it does not start on 16 bytes
    bool copiesConstants;
    uint64_t total;
};

HandleBlockLayout handleBlockLayout(const GraphLayout& layout);

// Checks the graph in the documented order (format, then the running engine's requirements unless
// the context lost its states, then the graph's own consistency) and builds a handle for it in one
// allocation, linked at the head of the context's list. On any failure nothing stays allocated:
// the format codes, OutOfMemory when an allocation fails, SystemResourceFailure when a mutex,
// semaphore, critical section or the executable pages could not be made. *result is written last.
// The arguments were checked by the caller; data is a multiple of 16.
VelnorathErrorCode initHandle(Context* context, Handle** result, const void* data, uint64_t size,
                              const RuntimeSettings* settings);

// Takes a handle that is not running apart: its kernel work, caches, node images, locks,
// render thread, code pages and block, and unlinks it from its context.
void releaseHandle(Handle* handle);

// The per-worker evaluation contexts (context->coreCount of them), made on the first call: each
// has the handle's graph, code, constant data and maximum node sizes and a zeroed values area of
// its own. Null when the allocation fails; a later call tries again.
EvaluationContext* getWorkerEvalContexts(Handle* handle);

// Per node: its predecessor list in the edge table, its predecessor count, its bypass index and
// the number of nodes that list it. bypassCount counts up from the handle's value.
void countSuccessors(Handle* handle);
// Gives every node its successor list in the area (E words), in descending node order. Needs the
// counts of countSuccessors.
void fillSuccessorLists(Handle* handle, uint32_t* successorArea);
// Both passes, on node states that start zeroed.
void buildNodeLists(Handle* handle, uint32_t* successorArea);

// Workers that kernel work is spread over: the processor bytes not equal to 1 among the first
// coreCount bytes of the current settings, at least 1.
uint32_t countUsableWorkers(const Handle* handle);
// Processor byte 0 (the thread that renders) is not 1.
bool renderThreadUsable(const Handle* handle);

}  // namespace velnorath
