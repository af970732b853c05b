// The host allocator the fuzz targets give their contexts: it counts the blocks still live, so a
// target can check that nothing the engine allocated stays behind, and refuses blocks above a
// limit, so an input that asks for a huge block takes the out-of-memory path.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <cstdlib>

namespace velnorath::fuzz {

inline uint64_t liveBlocks = 0;

inline void expect(bool condition) {
    if (!condition) __builtin_trap();
}

template <uint64_t MaxBlock>
void* allocateCounted(uint64_t size, uint64_t alignment) {
    if (size > MaxBlock) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
    ++liveBlocks;
    return block;
}

inline void releaseCounted(void* block) {
    --liveBlocks;
    std::free(block);
}

// Gives a newly made context the counting allocator; traps when the context could not be made.
template <uint64_t MaxBlock = UINT64_MAX>
VelnorathContext* counted(VelnorathContext* context) {
    expect(context != nullptr);
    velnorathContextSetCallback(context, VelnorathAllocCallbackSlot,
                                reinterpret_cast<void*>(&allocateCounted<MaxBlock>));
    velnorathContextSetCallback(context, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&releaseCounted));
    return context;
}

// Releases a context made for one input and checks that it gave back every block.
inline void releaseCounted(VelnorathContext* context) {
    expect(velnorathContextRelease(context) == VelnorathSuccess);
    expect(liveBlocks == 0);
}

}  // namespace velnorath::fuzz
