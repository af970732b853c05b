#include "engine/node_release.h"

#include "image/image.h"
#include "runtime/context.h"
#include "engine/handle.h"
#include "runtime/node_buffers.h"

namespace velnorath {
namespace {

VelnorathNodeBufferCallback nodeBufferCallback(const Handle* handle) {
    return contextCallback<VelnorathNodeBufferCallback>(handle->context, VelnorathNodeBufferCallbackSlot);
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
