// Image pixels come from a per-handle cache of power-of-two buffers, kept after use on one free
// list per size class, and counted against the handle's memory budget. Eviction of cached node
// images keeps usage under the host's limits.
#pragma once

#include <cstdint>

#include "platform/mutex.h"

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
struct SizeClassCache;

inline constexpr uint32_t kSizeClassCount = 33;       // usable sizes 2^0 .. 2^32
inline constexpr uint64_t kSizeClassHeaderSize = 64;  // keeps the usable areas 64-byte aligned

// In front of every buffer's usable area.
struct SizeClassBlockHeader {
    SizeClassBlockHeader* nextFree;  // free-list link while the buffer is idle
    uint64_t sizeClass;              // k: the usable size is 2^k
    uint64_t allocatedBytes;         // 2^k + the header
    SizeClassCache* cache;           // the cache the buffer returns to
};
static_assert(sizeof(SizeClassBlockHeader) <= kSizeClassHeaderSize);

struct SizeClassCache {
    Handle* owner;  // whose budget counts the buffers
    uint64_t headerSize;
    CriticalSection lock;  // guards the free lists only
    SizeClassBlockHeader* freeLists[kSizeClassCount];
};

// Usage "which" of the budget functions.
enum BudgetUsage : int32_t {
    UsageA = 0,
    UsageB = 1,
};

struct MemoryBudget {
    Handle* handle;
    uint64_t limitA;  // bytes of node images; all ones = unlimited
    uint64_t limitB;
    uint64_t usageA;  // size-class buffers allocated and not yet freed to the host, idle ones included
    uint64_t usageB;  // moved between handles only by a cache transfer
};

}  // namespace velnorath
