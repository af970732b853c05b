#include "runtime/node_release.h"

#include "image/image.h"
#include "runtime/context.h"
#include "runtime/handle.h"
#include "runtime/node_buffers.h"

namespace velnorath {
namespace {

// Set on the nodes an invalidation walk has reached, and cleared again before it returns.
// NOTE: bit 15 of stateBits is otherwise unused; nothing else may run while a walk holds it.
constexpr uint16_t kNodeWalkMark = 0x8000;

VelnorathNodeBufferCallback nodeBufferCallback(const Handle* handle) {
    return contextCallback<VelnorathNodeBufferCallback>(handle->context, VelnorathNodeBufferCallbackSlot);
}

// Depth first along the successor lists, releasing each node the first time it is reached: the
// release order of a walk that follows every path, without the exponential cost of reaching a
// node again along each of its paths (a later release of the same node would do nothing).
void releaseReachedNodes(Handle* handle, uint64_t nodeIndex) {
    GraphNodeState* state = &handle->nodeStates[nodeIndex];
    if ((state->stateBits & kNodeWalkMark) != 0) return;
    state->stateBits |= kNodeWalkMark;
    releaseNodeOutput(handle, state);
    for (uint32_t i = 0; i < state->successorCount; ++i) releaseReachedNodes(handle, state->successors[i]);
}

void clearWalkMarks(Handle* handle, uint64_t nodeIndex) {
    GraphNodeState* state = &handle->nodeStates[nodeIndex];
    if ((state->stateBits & kNodeWalkMark) == 0) return;
    state->stateBits &= uint16_t(~kNodeWalkMark);
    for (uint32_t i = 0; i < state->successorCount; ++i) clearWalkMarks(handle, state->successors[i]);
}

}  // namespace

void releaseNodeOutput(Handle* handle, GraphNodeState* state) {
    ImageBuffer* image = state->image;
    if (image == nullptr) return;
    Context* context = handle->context;
    if ((state->stateBits & kNodeHostHeld) != 0) {
        if (VelnorathNodeBufferCallback callback = nodeBufferCallback(handle)) {
            callback(handle, NodeBufferReleased, uint64_t(state - handle->nodeStates), nullptr, 0);
        }
        state->stateBits &= uint16_t(~kNodeHostHeld);
        blockPoolFree(&context->hostImageRecordPool, context, image);
    } else {
        releaseImageBuffer(&context->imageRecordPool, handle, image);
    }
    state->image = nullptr;
}

void releaseAllNodeOutputs(Handle* handle) {
    for (uint64_t i = 0; i < handle->nodeCount; ++i) releaseNodeOutput(handle, &handle->nodeStates[i]);
}

void invalidateNodeAndSuccessors(Handle* handle, uint64_t nodeIndex) {
    releaseReachedNodes(handle, nodeIndex);
    clearWalkMarks(handle, nodeIndex);
}

bool reallocNodeOutput(Handle* handle, uint64_t nodeIndex) {
    GraphNodeState* state = &handle->nodeStates[nodeIndex];
    if ((state->stateBits & kNodeHostHeld) == 0 || state->image == nullptr) return false;
    Context* context = handle->context;
    ImageBuffer* held = state->image;
    ImageBuffer* image =
        newImageBuffer(&context->imageRecordPool, context, held->log2Width, held->log2Height, held->format);
    if (image == nullptr) return false;
    const bool hasMemory = allocateImageData(handle, image);
    // NOTE: a cache miss may evict, and an eviction that drops every node image releases this node
    // too (event 4, its held record gone); there is then nothing left to fetch.
    if (!hasMemory || state->image != held) {
        // Without memory the host keeps the pixels: the node stays host-held for a later attempt.
        releaseImageBuffer(&context->imageRecordPool, handle, image);
        return false;
    }
    if (VelnorathNodeBufferCallback callback = nodeBufferCallback(handle)) {
        callback(handle, NodeBufferReallocated, nodeIndex, image->data, imageByteSize(image));
    }
    blockPoolFree(&context->hostImageRecordPool, context, held);
    state->stateBits &= uint16_t(~kNodeHostHeld);
    state->image = image;
    return true;
}

uint32_t nodeImageStatus(const Handle* handle, uint64_t nodeIndex) {
    const GraphNodeState* state = &handle->nodeStates[nodeIndex];
    if ((state->stateBits & kNodeHostHeld) != 0) return kNodeImageHostHeld;
    return state->image != nullptr ? kNodeImagePresent : kNodeImageNone;
}

}  // namespace velnorath
