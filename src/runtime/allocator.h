// The context's allocator pair: every engine allocation goes through the host's allocation
// callbacks when they are installed, else through the platform's aligned allocation.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

namespace velnorath {

using Context = VelnorathContext;

// A block of at least size bytes aligned to max(alignment, 8); null when the allocator has none.
void* contextAlloc(Context* context, uint64_t size, uint64_t alignment);
// Frees a block of contextAlloc; null is ignored.
void contextFree(Context* context, void* block);

}  // namespace velnorath
