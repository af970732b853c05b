#include "engine/node_release.h"

#include <atomic>
#include <cassert>

#include "engine/node_eviction.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "image/image.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// Below this limit a handle with no pending job keeps nothing at all.
constexpr uint64_t kDropEverythingLimit = 4096;
// Limit codes of the budget-exceeded callback.
constexpr uint32_t kBudgetCodeA = 0;
constexpr uint32_t kBudgetCodeB = 16;

std::atomic<NodeImageEvictor> nodeImageEvictor{&evictCachedNodeImages};

// A pattern-scatter run holds the scheduler from its reset until every worker has finished.
bool scatterRunActive(const Handle* handle) {
    return handle->scatterScheduler != nullptr && handle->scatterScheduler->runActive != 0;
}

// Sets FlagEvicting unless an eviction of the handle is already running. The flags are the handle
// mutex's, which interface calls read them under.
bool claimEviction(Handle* handle) {
    lockMutex(&handle->commands.mutex);
    const bool claimed = (handle->flags & FlagEvicting) == 0;
    handle->flags |= FlagEvicting;
    unlockMutex(&handle->commands.mutex);
    return claimed;
}

}  // namespace

void releaseAllNodeOutputs(Handle* handle) {
    for (uint64_t i = 0; i < handle->nodeCount; ++i) releaseNodeOutput(handle, &handle->nodeStates[i]);
}

// Every successor has a higher index than its predecessors (the graph's node order is an evaluation
// order), so one ascending pass from the node reaches everything computed from it, each node once,
// with neither recursion nor a work list.
void invalidateNodeAndSuccessors(Handle* handle, uint64_t nodeIndex) {
    GraphNodeState* states = handle->nodeStates;
    states[nodeIndex].stateBits |= kNodeWalkMark;
    for (uint64_t i = nodeIndex; i < handle->nodeCount; ++i) {
        GraphNodeState* state = &states[i];
        if ((state->stateBits & kNodeWalkMark) == 0) continue;
        state->stateBits &= uint16_t(~kNodeWalkMark);
        releaseNodeOutput(handle, state);
        for (uint32_t k = 0; k < state->successorCount; ++k) states[state->successors[k]].stateBits |= kNodeWalkMark;
    }
}

uint32_t nodeImageStatus(const Handle* handle, uint64_t nodeIndex) {
    const GraphNodeState* state = &handle->nodeStates[nodeIndex];
    if ((state->stateBits & kNodeHostHeld) != 0) return kNodeImageHostHeld;
    return state->image != nullptr ? kNodeImagePresent : kNodeImageNone;
}

bool handNodeImageToHost(Handle* handle, GraphNodeState* state) {
    Context* context = handle->context;
    ImageBuffer* image = state->image;
    // A second reference is a kernel task that still reads or writes the image.
    if (image == nullptr || (state->stateBits & kNodeHostHeld) != 0 || image->refCount >= 2 || image->data == nullptr) {
        return false;
    }
    auto callback = contextCallback<VelnorathNodeBufferCallback>(context, VelnorathNodeBufferCallbackSlot);
    if (callback == nullptr) return false;
    auto* held = static_cast<ImageBuffer*>(blockPoolAlloc(&context->hostImageRecordPool, context));
    if (held == nullptr) return false;

    // The held record keeps the geometry and format; its pixels are the host's, so it points at none.
    *held = *image;
    held->data = nullptr;
    held->owned = 0;
    const uint64_t nodeIndex = uint64_t(state - handle->nodeStates);
    callback(handle, NodeBufferAllocated, nodeIndex, image->data, imageByteSize(image));
    releaseImageBuffer(&context->imageRecordPool, handle, image);
    state->image = held;
    state->stateBits |= kNodeHostHeld;
    return true;
}

void setNodeImageEvictor(NodeImageEvictor evictor) {
    nodeImageEvictor.store(evictor != nullptr ? evictor : &evictCachedNodeImages, std::memory_order_release);
}

bool scatterSchedulerReleasable(const Handle* handle) { return handle->jobs == nullptr && !scatterRunActive(handle); }

bool releaseScatterSchedulerForEviction(Handle* handle) {
    assert(scatterSchedulerReleasable(handle));
    if (handle->scatterScheduler == nullptr) return false;
    releaseScatterScheduler(handle->scatterScheduler, handle);
    handle->scatterScheduler = nullptr;
    return true;
}

void evictHandleImages(RuntimeHandle* resources, int32_t which, uint64_t limit, bool overrun) {
    // Every RuntimeHandle is the runtime part of a handle record.
    Handle* handle = static_cast<Handle*>(resources);
    MemoryBudget* budget = &handle->budget;
    // Releasing node images frees buffers, which can come back here; such a nested call only trims
    // and reports.
    if (budgetUsage(budget, which) > limit && claimEviction(handle)) {
        if (handle->jobs == nullptr && limit < kDropEverythingLimit) {
            // No job needs an image and the limit leaves room for almost nothing: drop them all.
            releaseAllNodeOutputs(handle);
            // NOTE: a run sets up without a job only when a test calls the planner itself.
            if (scatterSchedulerReleasable(handle)) releaseScatterSchedulerForEviction(handle);
            if (which == UsageA) releaseIdleMemory(handle);
        } else {
            nodeImageEvictor.load(std::memory_order_acquire)(handle, which, limit);
        }
        lockMutex(&handle->commands.mutex);
        handle->flags &= ~static_cast<uint32_t>(FlagEvicting);
        unlockMutex(&handle->commands.mutex);
    }

    if (budgetUsage(budget, which) > limit || overrun) {
        // Read at each report: the render loop takes the callback out around a switch's evictions.
        auto exceeded =
            contextCallback<VelnorathBudgetExceededCallback>(handle->context, VelnorathBudgetExceededCallbackSlot);
        if (exceeded != nullptr) exceeded(handle, which == UsageA ? kBudgetCodeA : kBudgetCodeB);
    }
}

}  // namespace velnorath
