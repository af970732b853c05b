// Handle construction and release. A handle is built in one allocation from the context: the
// record, then every per-graph table in a fixed order, so that its tables sit next to the record
// and a release is one free. The compiled graph itself is read in place and never copied, except
// for the code section (onto executable pages) and constant data that is not 16-byte aligned.
#include "engine/handle.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/node_release.h"
#include "graph/decoders/node_decoder.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/render_job.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "graph/evaluation/worker_contexts.h"
#include "platform/executable_pages.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "runtime/worker_pool.h"

namespace velnorath {

namespace {

constexpr uint64_t kHandleBlockAlignment = 64;
constexpr uint64_t kAreaAlignment = 16;
constexpr uint32_t kNoBypassRecord = 0xFFFFFFFF;
// The semaphores of a handle count at most one wake-up: a second post before the wait is dropped.
constexpr uint32_t kHandleSemaphoreMaximum = 1;

constexpr uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

bool constantDataAligned(const GraphLayout& layout) { return layout.header->constantOffset % kAreaAlignment == 0; }

// validateGraph with its scratch words, which it needs for graphs with many edges and for graphs with
// inputs (validationScratchWords).
VelnorathErrorCode validateWithScratch(Context* context, const GraphLayout& layout) {
    const uint64_t scratchWords = validationScratchWords(layout);
    uint32_t* scratch = nullptr;
    if (scratchWords != 0) {
        scratch = static_cast<uint32_t*>(contextAlloc(context, scratchWords * sizeof(uint32_t), alignof(uint32_t)));
        if (scratch == nullptr) return VelnorathOutOfMemory;
    }
    const VelnorathErrorCode code = validateGraph(layout, scratch);
    contextFree(context, scratch);
    return code;
}

// The objects construction creates that must be taken down again when a later step fails.
struct MadeObjects {
    bool outputMutex = false;
    bool sizeClassCache = false;
    bool commandQueue = false;
    bool wakeSemaphore = false;
    bool renderSemaphore = false;
};

// Undoes a construction that failed before the handle was linked, and frees the block.
VelnorathErrorCode abandonHandle(Handle* handle, const MadeObjects& made, VelnorathErrorCode code) {
    if (made.renderSemaphore) destroySemaphore(&handle->renderSemaphore);
    if (made.wakeSemaphore) destroySemaphore(&handle->wakeSemaphore);
    if (made.commandQueue) destroyCommandQueue(&handle->commands);
    if (made.sizeClassCache) destroySizeClassCache(&handle->sizeClassCache);
    releaseExecutable(handle->codePages, handle->codeBytes);
    if (made.outputMutex) destroyMutex(&handle->outputMutex);
    Context* context = handle->context;
    void* block = handle->block;
    handle->~VelnorathHandle();
    contextFree(context, block);
    return code;
}

// Creates the handle's synchronisation objects and its size-class cache, noting each one made.
bool createHandleObjects(Handle* handle, MadeObjects& made) {
    made.outputMutex = createMutex(&handle->outputMutex);
    if (!made.outputMutex) return false;
    made.sizeClassCache = initSizeClassCache(&handle->sizeClassCache, handle);
    if (!made.sizeClassCache) return false;
    made.commandQueue = initCommandQueue(&handle->commands, handle->context);
    if (!made.commandQueue) return false;
    made.wakeSemaphore = createSemaphore(&handle->wakeSemaphore, 0, kHandleSemaphoreMaximum);
    if (!made.wakeSemaphore) return false;
    made.renderSemaphore = createSemaphore(&handle->renderSemaphore, 0, kHandleSemaphoreMaximum);
    return made.renderSemaphore;
}

// The list is walked by other threads (the headroom of a context), so it changes under its lock.
void linkHandle(Context* context, Handle* handle) {
    enterCriticalSection(&context->handleListLock);
    handle->nextHandle = context->handles;
    handle->link = &context->handles;
    if (handle->nextHandle != nullptr) handle->nextHandle->link = &handle->nextHandle;
    context->handles = handle;
    leaveCriticalSection(&context->handleListLock);
}

void unlinkHandle(Handle* handle) {
    Context* context = handle->context;
    enterCriticalSection(&context->handleListLock);
    *handle->link = handle->nextHandle;
    if (handle->nextHandle != nullptr) handle->nextHandle->link = handle->link;
    handle->nextHandle = nullptr;
    handle->link = nullptr;
    leaveCriticalSection(&context->handleListLock);
}

}  // namespace

HandleBlockLayout handleBlockLayout(const GraphLayout& layout) {
    const uint64_t valuesBytes = roundUp(parameterValuesBytes(&layout), kAreaAlignment);
    HandleBlockLayout areas{};
    uint64_t end = roundUp(sizeof(Handle), kAreaAlignment);
    auto place = [&end](uint64_t bytes) {
        const uint64_t at = end;
        end += roundUp(bytes, kAreaAlignment);
        return at;
    };
    areas.inputRecordTable = place(sizeof(const InputRecord*) * layout.inputCount);
    areas.liveValues = place(valuesBytes);
    areas.nodeStates = place(sizeof(GraphNodeState) * layout.nodeCount);
    areas.successors = place(sizeof(uint32_t) * layout.edgeCount);
    areas.evictionScratch = place(sizeof(GraphNodeState*) * layout.nodeCount);
    areas.outputStates = place(sizeof(OutputState) * layout.outputCount);
    areas.jobValues = place(valuesBytes);
    areas.inputUserData = place(sizeof(uint64_t) * layout.inputCount);
    areas.recordEnds = place(sizeof(uint32_t) * layout.nodeCount);
    areas.copiesConstants = !constantDataAligned(layout);
    areas.constantCopy = place(areas.copiesConstants ? layout.header->constantBytes : 0);
    areas.total = end;
    return areas;
}

void countSuccessors(Handle* handle) {
    const GraphLayout& layout = handle->evaluation.layout;
    GraphNodeState* states = handle->nodeStates;
    const uint32_t* cursor = layout.edges;
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        GraphNodeState& state = states[i];
        const uint32_t countWord = layout.predecessorCounts[i];
        state.predecessors = cursor;
        state.bypassIndex = (countWord & kCountWordBypass) != 0 ? uint32_t(handle->bypassCount++) : kNoBypassRecord;
        state.stateBits = uint16_t((state.stateBits & ~kPredecessorCountMask) | (countWord & kPredecessorCountMask));
        const uint32_t* end = cursor + (countWord & kCountWordPredecessorMask);
        for (; cursor != end; ++cursor) states[*cursor].successorCount += 1;
    }
}

// Each node's successors pointer starts at the end of its region and steps back as its successors
// are stored. Every predecessor has a lower index than its node, so a predecessor's pointer is set
// before anything is stored through it, and when the pass is done every pointer is at the start of
// its region, with the successors in descending order.
void fillSuccessorLists(Handle* handle, uint32_t* successorArea) {
    GraphNodeState* states = handle->nodeStates;
    uint32_t* cursor = successorArea;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) {
        GraphNodeState& state = states[i];
        cursor += state.successorCount;
        state.successors = cursor;
        const uint32_t predecessorCount = state.stateBits & kPredecessorCountMask;
        for (uint32_t k = 0; k < predecessorCount; ++k) *--states[state.predecessors[k]].successors = uint32_t(i);
    }
}

void buildNodeLists(Handle* handle, uint32_t* successorArea) {
    countSuccessors(handle);
    fillSuccessorLists(handle, successorArea);
}

VelnorathErrorCode initHandle(Context* context, Handle** result, const void* data, uint64_t size,
                              const RuntimeSettings* settings) {
    GraphLayout layout;
    VelnorathErrorCode code = parseGraphLayout(data, size, layout);
    if (code != VelnorathSuccess) return code;
    if (context->statesLost == 0) {
        code = checkGraphRequirements(layout, cpuFeatureFlags());
        if (code != VelnorathSuccess) return code;
    }
    code = validateWithScratch(context, layout);
    if (code != VelnorathSuccess) return code;

    const HandleBlockLayout areas = handleBlockLayout(layout);
    void* block = contextAlloc(context, areas.total, kHandleBlockAlignment);
    if (block == nullptr) return VelnorathOutOfMemory;
    uint8_t* base = static_cast<uint8_t*>(block);
    auto area = [base](uint64_t offset) { return static_cast<void*>(base + offset); };

    // Every field of the record starts at zero; the steps below set those that do not.
    Handle* handle = new (block) VelnorathHandle{};
    handle->context = context;
    handle->block = block;
    EvaluationContext& live = handle->evaluation;
    live.layout = layout;
    setMaxNodeLog2Size(&live, kMaxNodeLog2Size, kMaxNodeLog2Size);

    buildInputRecordTable(live.layout, static_cast<const InputRecord**>(area(areas.inputRecordTable)));

    // Words 1 and 2 (the node size) 1.0f, the initial values from word 16 on, every other word 0.
    live.frame.values = static_cast<uint32_t*>(area(areas.liveValues));
    resetParameterValues(&live);

    handle->nodeStates = static_cast<GraphNodeState*>(area(areas.nodeStates));
    std::memset(handle->nodeStates, 0, sizeof(GraphNodeState) * layout.nodeCount);
    handle->nodeCount = layout.nodeCount;
    handle->bypassCount = 0;
    buildNodeLists(handle, static_cast<uint32_t*>(area(areas.successors)));

    handle->evictionScratch = static_cast<GraphNodeState**>(area(areas.evictionScratch));
    handle->outputStates = static_cast<OutputState*>(area(areas.outputStates));
    std::memset(handle->outputStates, 0, sizeof(OutputState) * layout.outputCount);
    handle->outputCount = layout.outputCount;

    handle->inputUserData = static_cast<uint64_t*>(area(areas.inputUserData));
    std::memset(handle->inputUserData, 0, sizeof(uint64_t) * layout.inputCount);

    auto* recordEnds = static_cast<uint32_t*>(area(areas.recordEnds));
    buildRecordEnds(&live.layout, recordEnds);
    live.recordEnds = recordEnds;

    // The graph's code reads its constant data with aligned loads.
    const GraphHeader* header = layout.header;
    const uint8_t* constants = layout.blobStart + header->constantOffset;
    if (areas.copiesConstants) {
        auto* copy = static_cast<uint8_t*>(area(areas.constantCopy));
        std::memcpy(copy, constants, header->constantBytes);
        std::memset(copy + header->constantBytes, 0,
                    roundUp(header->constantBytes, kAreaAlignment) - header->constantBytes);
        constants = copy;
    }
    live.frame.constantData = constants;

    MadeObjects made;
    if (header->codeBytes != 0) {
        handle->codePages = copyCodeToExecutable(layout.blobStart + header->codeOffset, header->codeBytes);
        if (handle->codePages == nullptr) return abandonHandle(handle, made, VelnorathSystemResourceFailure);
        handle->codeBytes = header->codeBytes;
    }
    live.codeBase = static_cast<const uint8_t*>(handle->codePages);

    // Inline producers are evaluated nested on the stack of their consumer, so a graph that nests
    // them too deep is refused (the eviction scratch is not in use yet and has a byte per node).
    code = checkInlineDepth(layout, reinterpret_cast<uint8_t*>(handle->evictionScratch));
    if (code != VelnorathSuccess) return abandonHandle(handle, made, code);

    // Every node record is decoded once now, so a record that lies outside its bounds, or names data
    // outside the blob, refuses the graph here instead of when the node is first rendered. The
    // graph's code runs under the engine's floating-point policy, as it does while rendering.
    {
        ScopedMxcsrPolicy policy;
        code = validateNodeRecords(&live, context);
    }
    if (code != VelnorathSuccess) return abandonHandle(handle, made, code);

    auto* jobValues = static_cast<uint32_t*>(area(areas.jobValues));
    copyEvaluationContext(&live, &handle->jobEvaluation, jobValues);

    handle->flags = 0;
    handle->pendingWait = 0;
    if (settings != nullptr) handle->initialSettings = *settings;
    handle->timeBudget = 0.0f;
    handle->settingsChanged = 1;
    handle->currentSettings = handle->initialSettings;
    initMemoryBudget(&handle->budget, handle);

    if (!createHandleObjects(handle, made)) return abandonHandle(handle, made, VelnorathSystemResourceFailure);

    std::memcpy(jobValues, live.frame.values, parameterValuesBytes(&layout));
    initFontCache(&handle->fontCache);

    // Linked only once nothing can fail any more, so a refused graph never shows in the list.
    linkHandle(context, handle);
    *result = handle;
    return VelnorathSuccess;
}

void releaseHandle(Handle* handle) {
    Context* context = handle->context;

    // The kernel batch, the workers and the image record pools are the context's, shared with its
    // other handles: nothing may render with the context while they are emptied. The workers have
    // finished before anything a task uses is freed. Kernels still queued may be the context's
    // other handles', run here as worker 0 under the engine's floating-point policy.
    lockMutex(&context->renderLock);
    {
        ScopedMxcsrPolicy policy;
        discardBatchTasks(&context->kernelBatch, handle);
    }
    // The scheduler's spare buffers come from the size-class cache and its subtree records use the
    // worker contexts: it goes before both.
    if (handle->scatterScheduler != nullptr) {
        releaseScatterScheduler(handle->scatterScheduler, handle);
        handle->scatterScheduler = nullptr;
    }
    releaseWorkerEvalContexts(handle);
    releaseAllNodeOutputs(handle);
    unlockMutex(&context->renderLock);

    // Jobs still queued are dropped without their JobDoneCallback.
    while (handle->jobs != nullptr) unlinkRenderJob(handle->jobs);

    // A texture delivered into an engine buffer and never taken is still the engine's. Taken
    // textures belong to the host, and host-supplied level buffers (buffer null) always did.
    for (uint64_t i = 0; i < handle->outputCount; ++i) {
        OutputState& state = handle->outputStates[i];
        if (outputStateOf(&state) == OutputReady && state.texture.buffer != nullptr) {
            returnTextureBuffer(context, state.texture.buffer);
        }
        setOutputState(&state, OutputNone);
    }

    destroyMutex(&handle->outputMutex);
    releaseFontCache(&handle->fontCache, context);
    joinThread(&handle->renderThread);
    destroyCommandQueue(&handle->commands);
    destroySemaphore(&handle->wakeSemaphore);
    destroySemaphore(&handle->renderSemaphore);
    destroySizeClassCache(&handle->sizeClassCache);
    releaseExecutable(handle->codePages, handle->codeBytes);
    handle->codePages = nullptr;

    unlinkHandle(handle);
    void* block = handle->block;
    handle->~VelnorathHandle();
    contextFree(context, block);
}

bool renderThreadUsable(const Handle* handle) { return handle->currentSettings.processors[0] != kProcessorNotUsed; }

}  // namespace velnorath
