// The images cached in a handle's node states, handle-wide: dropping them all or those computed
// from one node, handing one over to the host, the eviction that keeps memory under the host's
// limits, and the status a query reports. A node image is engine-held or host-held (see
// graph/evaluation/node_images.h, which drops or brings back a single node's image).
//
// Called on the thread that runs the handle's render loop, or by HandleRelease and TransferCache
// while the handle is not running; the NodeBufferCallback is called on that thread.
#pragma once

#include <cstdint>

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
struct GraphNodeState;
struct RuntimeHandle;

// nodeImageStatus values.
inline constexpr uint32_t kNodeImageNone = 0;
inline constexpr uint32_t kNodeImagePresent = 1;
inline constexpr uint32_t kNodeImageHostHeld = 16;

// releaseNodeOutput on every node, in index order.
void releaseAllNodeOutputs(Handle* handle);
// Releases the node's image and those of every node computed from it, each once, in ascending
// index order: one pass from the node along the successor lists.
void invalidateNodeAndSuccessors(Handle* handle, uint64_t nodeIndex);
// kNodeImageHostHeld, else kNodeImagePresent when the node has an image, else kNodeImageNone.
uint32_t nodeImageStatus(const Handle* handle, uint64_t nodeIndex);

// Eviction's last resort: copies the node's image out to the host (NodeBufferCallback event 1),
// keeps a host-held record of its geometry and format and returns the pixel memory to the cache.
// Only for an engine-held image with data that no kernel task still uses (reference count below 2),
// and only while a NodeBufferCallback is installed; true when the image was handed over.
// NOTE: the caller trims afterwards (releaseFinishedKernelTasks, releaseSizeClassCache) when it
// evicts for usage A: the returned block lowers usage only once it goes back to the host.
bool handNodeImageToHost(Handle* handle, GraphNodeState* state);

// Releases a handle's cached node images, in the order that protects pending work, until usage
// "which" is at most limit or nothing more can go.
using NodeImageEvictor = void (*)(Handle* handle, int32_t which, uint64_t limit);
// The evictor that the eviction step calls when dropping everything is not an option:
// evictCachedNodeImages (engine/node_eviction.h) unless replaced; null puts it back. Process-wide.
// NOTE: only while nothing renders (tests use it to watch or replace the ranking).
void setNodeImageEvictor(NodeImageEvictor evictor);

// The handle eviction step of the memory budget (setHandleEviction in runtime/size_class_cache.h):
// with no pending job and a limit below 4096 bytes every node image goes, else the evictor runs;
// a nested call while one runs only reports. Tells the host through the budget-exceeded callback
// when usage stays above the limit, or when overrun says a buffer larger than the limit is coming.
void evictHandleImages(RuntimeHandle* handle, int32_t which, uint64_t limit, bool overrun);

// Whether the handle's pattern-scatter scheduler may be released: no job is pending and no
// pattern-scatter run is active.
bool scatterSchedulerReleasable(const Handle* handle);
// Releases the handle's scatter scheduler when it has one, as an eviction that drops everything
// does; only while scatterSchedulerReleasable holds (asserted), else nothing. False when nothing
// was released.
bool releaseScatterSchedulerForEviction(Handle* handle);

}  // namespace velnorath
