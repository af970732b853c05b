#include "graph/evaluation/node_images.h"

#include "graph/evaluation/handle_state.h"
#include "image/image.h"
#include "runtime/context.h"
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

}  // namespace velnorath
