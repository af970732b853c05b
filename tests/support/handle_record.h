// A bare handle record for code that plans nodes and runs kernels without a loaded graph: linked
// into its context as HandleInit links one, with the command queue, output mutex, size-class
// cache, memory budget (no limits) and font cache that planning and the task path read. The tests'
// handle and the bench's fixture both build on it; it needs no test framework.
#pragma once

#include "engine/handle.h"
#include "runtime/context.h"

namespace velnorath::test {

VelnorathHandle* newHandleRecord(VelnorathContext* context);

// Releases what newHandleRecord made and unlinks the record. NOTE: the owner waits for its kernels
// and releases the images and evaluation state it made first.
void deleteHandleRecord(VelnorathHandle* handle);

}  // namespace velnorath::test
