// The platform's allocation (aligned blocks) and the microsecond clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath {

// A block of size bytes aligned to alignment (a power of two, at least 8); null when none is left.
void* alignedAlloc(size_t size, size_t alignment);
void alignedFree(void* block);

// A monotonic counter in microseconds.
uint64_t microsecondCounter();

}  // namespace velnorath
