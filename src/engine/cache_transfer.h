// Cache transfer: what one handle has computed moves into another handle of the same context, so
// that the receiving handle renders only what the host's map says is no longer valid for it. Node
// images are handed over pair by pair (their pixel blocks and budget usage with them), input values
// are copied, nodes are invalidated outright or when a source value differs from what the map
// expects, override values are written, and the fonts the source copied are given to the
// destination. The source is left without node images, cached buffers, owned fonts or usage, and
// otherwise intact.
#pragma once

#include <velnorath/velnorath.h>

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;

// The transfer after the interface's argument checks (two distinct handles of one context, a map).
// Holds the context's render lock throughout, so no render pass of the context runs meanwhile:
// - ContextBusy when called inside a render pass of the context (from one of its callbacks);
// - HandleRunning when either handle is running, or its render loop is on this thread;
// - the map's head and lists are checked against both graphs (checkCacheMap), and the destination's
//   font entries are reserved (OutOfMemory when they cannot be);
// then the transfer runs to the end and returns Success. Every failure changes nothing. The jobs
// either handle has built and not finished are marked again, so that a later Start delivers what a
// fresh render from the handle's images and values after the transfer would.
VelnorathErrorCode transferCache(Handle* destination, Handle* source, const VelnorathCacheMapRecord* map);

}  // namespace velnorath
