// The platform's allocation (aligned blocks) and the microsecond clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath {

// A block of size bytes aligned to alignment (a power of two, at least 8); null when none is left.
void* alignedAlloc(size_t size, size_t alignment);
void alignedFree(void* block);

// Asks the system to back the 2 MiB-aligned interior of a block of at least kHugePageAdviceBytes
// with huge pages when it is first touched: one TLB entry then covers 512 pages, which the
// kernels that sample a large image at scattered positions miss one by one otherwise. Only a
// hint: the block's contents, size and owner stay as they are. True when the hint was taken.
inline constexpr uint64_t kHugePageAdviceBytes = uint64_t(8) << 20;
bool adviseHugePages(void* block, uint64_t size);

// A monotonic counter in microseconds.
uint64_t microsecondCounter();

}  // namespace velnorath
