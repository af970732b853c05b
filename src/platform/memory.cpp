// Aligned blocks from the C library and the monotonic microsecond clock.
#include "platform/memory.h"

#include <sys/mman.h>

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

bool adviseHugePages(void* block, uint64_t size) {
    if (block == nullptr || size < kHugePageAdviceBytes) return false;
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end <= first) return false;
    // NOTE: MADV_HUGEPAGE never changes the bytes; a system without huge pages refuses it.
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
}

uint64_t microsecondCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace velnorath
