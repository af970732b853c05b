/*
 * Image records and kernel tasks come from the context's pools, and pixel blocks from the handle's
 * cache; the code here ties their lifetimes together. A task holds references to its output and
 * inputs, so an image's pixels outlast the tasks that use them. Flushed batches wait in a list on
 * the context, and their tasks are released from its head once the count of finished claims is
 * complete. Submitting a task sweeps that list first, while finishing a node flushes, waits and
 * then sweeps.
 */
#include "runtime/node_buffers.h"

#include <atomic>
#include <cstring>

#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/runtime_handle.h"
#include "runtime/size_class_cache.h"

namespace velnorath {
namespace {

// A batch with a claimCount of 0 passes as soon as finishedClaims is 0 too, so it does not hold up
// the list.
bool batchFinished(KernelTask* first) {
    // Acquire: the pixels the batch's rectangles wrote are visible once the count is complete.
    return std::atomic_ref<uint32_t>(first->finishedClaims).load(std::memory_order_acquire) == first->claimCount;
}

}  // namespace

ImageBuffer* newImageBuffer(BlockPool* pool, Context* context, uint8_t log2Width, uint8_t log2Height, uint8_t format) {
    auto* image = static_cast<ImageBuffer*>(blockPoolAlloc(pool, context));
    if (image == nullptr) return nullptr;
    initImageBuffer(image, log2Width, log2Height, format);
    return image;
}

void releaseImageBuffer(BlockPool* pool, RuntimeHandle* handle, ImageBuffer* image) {
    if (image == nullptr || !dropImageReference(image)) return;
    // The record may come back for any other image.
    for (UniformImageNote& note : handle->context->uniformImages) {
        // A note left behind would give the record's next image the pattern of this one.
        if (note.image == image) note.image = nullptr;
    }
    // The block returns to the cache recorded in its header; usage stays until the cache is trimmed.
    if (image->owned != 0) sizeClassFree(image->data);
    image->data = nullptr;
    image->owned = 0;
    blockPoolFree(pool, handle->context, image);
}

// An image already noted has its pattern overwritten in place, so it never takes up two notes; the
// ring index moves on only for a new image, and wraps from kUniformImageNotes - 1 to 0.
void noteUniformImage(RuntimeHandle* handle, const ImageBuffer* image, const uint32_t pattern[4]) {
    Context* context = handle->context;
    UniformImageNote* note = nullptr;
    for (UniformImageNote& n : context->uniformImages) {
        if (n.image == image) note = &n;
    }
    if (note == nullptr) {
        note = &context->uniformImages[context->nextUniformNote];
        context->nextUniformNote = (context->nextUniformNote + 1) % kUniformImageNotes;
    }
    note->image = image;
    std::memcpy(note->pattern, pattern, sizeof(note->pattern));
}

const uint32_t* uniformImagePattern(const RuntimeHandle* handle, const ImageBuffer* image) {
    for (const UniformImageNote& note : handle->context->uniformImages) {
        // Released images leave notes with a null image, which a null argument would otherwise
        // match.
        if (note.image == image && image != nullptr) return note.pattern;
    }
    return nullptr;
}

bool allocateImageData(RuntimeHandle* handle, ImageBuffer* image) {
    if (image->data != nullptr) return true;
    const uint64_t bytes = imageByteSize(image);
    if (bytes == 0) return false;  // NullImage and records below one byte have nothing to hold
    void* area = sizeClassAlloc(&handle->sizeClassCache, bytes);
    if (area == nullptr) return false;
    image->data = static_cast<uint8_t*>(area);
    // Ownership is what makes releaseImageBuffer free the block; with owned at 0 it only forgets
    // the pointer.
    image->owned = 1;
    return true;
}

void releaseKernelTask(RuntimeHandle* handle, KernelTask* task) {
    Context* context = handle->context;
    releaseImageBuffer(&context->imageRecordPool, handle, task->output);
    for (ImageBuffer* input : task->inputs) releaseImageBuffer(&context->imageRecordPool, handle, input);
    blockPoolFree(&context->kernelTaskPool, context, task);
}

// With three batches at 3 of 3, 1 of 4 and 2 of 2 claims, only the first is released: the third
// waits behind the second although it has finished.
void releaseFinishedKernelTasks(RuntimeHandle* handle) {
    Context* context = handle->context;
    while (KernelTask* first = context->flushedBatches) {
        if (!batchFinished(first)) return;
        // The head moves on before the release, because the link lives in a task that is about to
        // return to the pool.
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

void discardBatchTasks(KernelBatch* batch, RuntimeHandle* handle) {
    KernelTask* task = batch->first;
    // The count ends this walk, not a null link, so an empty batch goes straight to the reset.
    while (batch->count > 0) {
        KernelTask* next = task->batchNext;
        releaseKernelTask(handle, task);
        task = next;
        batch->count -= 1;
    }
    batch->first = nullptr;
    batch->last = nullptr;
    // A stale lastOutput could match a recycled image record and chain a new task onto a batch
    // that is gone.
    batch->lastOutput = nullptr;
    waitForWorkers(&handle->context->workerPool);
    releaseFinishedKernelTasks(handle);
}

bool submitKernelTask(RuntimeHandle* handle, KernelTask* task) {
    releaseFinishedKernelTasks(handle);
    return enqueueKernelTask(&handle->context->kernelBatch, handle, task);
}

bool finishNodeKernels(RuntimeHandle* handle) {
    Context* context = handle->context;
    // A failed flush does not return early: batches flushed before it may still be running and
    // need the wait and the release.
    const bool handedOver = flushKernelBatch(&context->kernelBatch, handle);
    waitForFlushedBatches(context);
    releaseFinishedKernelTasks(handle);
    return handedOver;
}

}  // namespace velnorath
