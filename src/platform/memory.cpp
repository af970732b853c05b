// Aligned blocks from the C library and the monotonic microsecond clock.
#include "platform/memory.h"

#include <cstdlib>
#include <ctime>

namespace velnorath {

// A request for 0 bytes gets a block of its own (one byte is asked for), so every successful call
// returns a distinct pointer that alignedFree accepts, whatever the C library does for size 0.
// An alignment that is not a power of two gets null.
void* alignedAlloc(size_t size, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    if (alignment < sizeof(void*)) {
        alignment = sizeof(void*);  // the least alignment posix_memalign takes
    }
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    return block;
}

void alignedFree(void* block) { std::free(block); }

uint64_t microsecondCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace velnorath
