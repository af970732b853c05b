#include "runtime/node_buffers.h"

#include <atomic>

#include "runtime/context.h"
#include "engine/handle.h"
#include "runtime/kernel_execution.h"
#include "runtime/size_class_cache.h"

namespace velnorath {
namespace {

bool batchFinished(KernelTask* first) {
    // Acquire: the pixels the batch's rectangles wrote are visible once the count is complete.
    return std::atomic_ref<uint32_t>(first->finishedWorkerTasks).load(std::memory_order_acquire) ==
           first->workerTaskCount;
}

}  // namespace

ImageBuffer* newImageBuffer(BlockPool* pool, Context* context, uint8_t log2Width, uint8_t log2Height, uint8_t format) {
    auto* image = static_cast<ImageBuffer*>(blockPoolAlloc(pool, context));
    if (image == nullptr) return nullptr;
    initImageBuffer(image, log2Width, log2Height, format);
    return image;
}

void releaseImageBuffer(BlockPool* pool, Handle* handle, ImageBuffer* image) {
    if (image == nullptr || !dropImageReference(image)) return;
    // The block returns to the cache recorded in its header; usage stays until the cache is trimmed.
    if (image->owned != 0) sizeClassFree(image->data);
    image->data = nullptr;
    image->owned = 0;
    blockPoolFree(pool, handle->context, image);
}

bool allocateImageData(Handle* handle, ImageBuffer* image) {
    if (image->data != nullptr) return true;
    const uint64_t bytes = imageByteSize(image);
    if (bytes == 0) return false;  // NullImage and records below one byte have nothing to hold
    void* area = sizeClassAlloc(&handle->sizeClassCache, bytes);
    if (area == nullptr) return false;
    image->data = static_cast<uint8_t*>(area);
    image->owned = 1;
    return true;
}

void releaseKernelTask(Handle* handle, KernelTask* task) {
    Context* context = handle->context;
    releaseImageBuffer(&context->imageRecordPool, handle, task->output);
    for (ImageBuffer* input : task->inputs) releaseImageBuffer(&context->imageRecordPool, handle, input);
    blockPoolFree(&context->kernelTaskPool, context, task);
}

void releaseFinishedKernelTasks(Handle* handle) {
    Context* context = handle->context;
    while (KernelTask* first = context->flushedBatches) {
        if (!batchFinished(first)) return;
        context->flushedBatches = first->nextFlushedBatch;
        if (context->flushedBatches == nullptr) context->lastFlushedBatch = nullptr;
        // The chain ends at the task whose batchNext is null; every link is read before its task
        // goes back to the pool.
        for (KernelTask* task = first; task != nullptr;) {
            KernelTask* next = task->batchNext;
            releaseKernelTask(handle, task);
            task = next;
        }
    }
}

void discardBatchTasks(KernelBatch* batch, Handle* handle) {
    KernelTask* task = batch->first;
    while (batch->count > 0) {
        KernelTask* next = task->batchNext;
        releaseKernelTask(handle, task);
        task = next;
        batch->count -= 1;
    }
    batch->first = nullptr;
    batch->last = nullptr;
    batch->lastOutput = nullptr;
    waitForWorkers(&handle->context->workerPool);
    releaseFinishedKernelTasks(handle);
}

bool submitKernelTask(Handle* handle, KernelTask* task) {
    releaseFinishedKernelTasks(handle);
    return enqueueKernelTask(&handle->context->kernelBatch, handle, task);
}

bool finishNodeKernels(Handle* handle) {
    Context* context = handle->context;
    const bool handedOver = flushKernelBatch(&context->kernelBatch, handle);
    waitForWorkers(&context->workerPool);
    releaseFinishedKernelTasks(handle);
    return handedOver;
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

}  // namespace velnorath
