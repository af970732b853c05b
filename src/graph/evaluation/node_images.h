// A node's cached image: dropping it, and bringing back one whose pixels the host holds. A node
// image is engine-held (an ImageBuffer with pixels from the size-class cache) or host-held
// (stateBits kNodeHostHeld: a record of the context's hostImageRecordPool keeps only its geometry
// and format; the host took the pixels with NodeBufferCallback event 1).
//
// Called on the thread that runs the handle's render loop, or by HandleRelease and TransferCache
// while the handle is not running; the NodeBufferCallback is called on that thread.
#pragma once

#include <cstdint>

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
struct GraphNodeState;

// Drops the node's image: a host-held one with event 4 (when the callback is installed) and its
// record back to the host-record pool; an engine-held one by one reference. The node is left
// without image, so the next render recomputes it.
void releaseNodeOutput(Handle* handle, GraphNodeState* state);
// Brings a host-held image back: a fresh engine buffer of its geometry, which the host fills during
// event 6. Nothing (false) for a node that is not host-held; false also when no record or pixel
// memory could be had, the node then staying host-held.
bool reallocNodeOutput(Handle* handle, uint64_t nodeIndex);

}  // namespace velnorath
