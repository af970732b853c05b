// Image records and their references, pixel memory from the handle's size-class cache, and the
// release of kernel tasks once their batch has finished.
//
// Every image starts with one creator reference; each image slot of a kernel task holds one more.
// When the last reference goes, an owned data block returns to its size-class cache and the record
// to its pool. The engine's memory usage does not fall then: the block stays cached for the next
// image of its class until the cache is trimmed.
//
// NOTE: records, tasks and the context's batch lists are touched only by the thread that renders
// with the context (holding its renderLock) or by an interface call on a handle that is not
// rendering; workers only count finished rectangles.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "runtime/block_pool.h"
#include "runtime/kernel_batch.h"
#include "runtime/kernel_task.h"

struct VelnorathContext;

namespace velnorath {

using Context = VelnorathContext;
struct RuntimeHandle;

// NodeBufferCallback events.
enum NodeBufferEvent : uint32_t {
    NodeBufferAllocated = 1,    // a node image handed to the host: it copies the bytes during the call
    NodeBufferReleased = 4,     // the host's copy is no longer needed
    NodeBufferReallocated = 6,  // the host writes its copy into the fresh buffer during the call
};

// A record from the pool with no data, not owned, one reference; null when the pool has no record.
ImageBuffer* newImageBuffer(BlockPool* pool, Context* context, uint8_t log2Width, uint8_t log2Height, uint8_t format);
// Drops one reference. At the last one an owned data block goes back to the cache that owns it and
// the record back to the pool. Null and NullImage are skipped.
void releaseImageBuffer(BlockPool* pool, RuntimeHandle* handle, ImageBuffer* image);
// Gives a record without data a block of its size class from the handle's cache (owned = 1);
// nothing for a record that has data. False, with the record left without data, when the cache
// has no memory for it or the record has no byte size.
bool allocateImageData(RuntimeHandle* handle, ImageBuffer* image);

// Notes in the context that every byte of the image is the 16-byte pattern, in place of the oldest
// note.
void noteUniformImage(RuntimeHandle* handle, const ImageBuffer* image, const uint32_t pattern[4]);
// The pattern of a noted image; null when the image has no note.
const uint32_t* uniformImagePattern(const RuntimeHandle* handle, const ImageBuffer* image);

// Drops the references of the task's output and inputs and returns the record to its pool.
void releaseKernelTask(RuntimeHandle* handle, KernelTask* task);
// Releases the tasks of every finished batch, oldest first, up to the first one still running.
void releaseFinishedKernelTasks(RuntimeHandle* handle);
// Releases the tasks gathered in a batch that was never flushed, waits until the workers are idle
// and releases the finished batches.
void discardBatchTasks(KernelBatch* batch, RuntimeHandle* handle);
// Releases finished batches, then enqueues the task on the context's batch (enqueueKernelTask).
// False when a batch flushed on the way could not get pixel memory for its output.
bool submitKernelTask(RuntimeHandle* handle, KernelTask* task);
// Flushes the context's batch, waits for every flushed batch and releases their tasks: afterwards
// every queued kernel has run (a worker may still be about to start a share that takes nothing).
// False when the flushed batch could not get pixel memory for its output (none of its kernels ran).
bool finishNodeKernels(RuntimeHandle* handle);

}  // namespace velnorath
