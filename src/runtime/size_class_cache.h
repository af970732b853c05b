// Image pixels come from a per-handle cache of power-of-two buffers, kept after use on one free
// list per size class, and counted against the handle's memory budget. Eviction of cached node
// images keeps usage under the host's limits.
#pragma once

#include <velnorath/velnorath.h>

#include <atomic>
#include <cstdint>

#include "platform/mutex.h"

namespace velnorath {

struct RuntimeHandle;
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
    RuntimeHandle* owner;  // whose budget counts the buffers
    uint64_t headerSize;
    CriticalSection lock;  // guards the free lists only
    SizeClassBlockHeader* freeLists[kSizeClassCount];
};

// Usage "which" of the budget functions.
enum BudgetUsage : int32_t {
    UsageA = 0,
    UsageB = 1,
};

// The limits and usages are changed only by the thread that renders with the handle (or an interface
// call on a handle that is not rendering); other threads may read them at any time (the headroom of
// a context), so each is an atomic, loaded and stored with relaxed order.
struct MemoryBudget {
    RuntimeHandle* handle;
    std::atomic<uint64_t> limitA;  // bytes of node images; all ones = unlimited
    std::atomic<uint64_t> limitB;
    std::atomic<uint64_t> usageA;  // size-class buffers allocated and not yet freed to the host, idle ones included
    std::atomic<uint64_t> usageB;  // moved between handles only by a cache transfer
};

inline uint64_t budgetUsage(const MemoryBudget* budget, int32_t which) {
    return (which == UsageA ? budget->usageA : budget->usageB).load(std::memory_order_relaxed);
}
inline uint64_t budgetLimit(const MemoryBudget* budget, int32_t which) {
    return (which == UsageA ? budget->limitA : budget->limitB).load(std::memory_order_relaxed);
}

// ---- Size-class cache ----------------------------------------------------------------------

// Empty lists, header size 64, the critical section made; false when it could not be made.
bool initSizeClassCache(SizeClassCache* cache, RuntimeHandle* owner);
// releaseSizeClassCache, then the critical section is deleted.
void destroySizeClassCache(SizeClassCache* cache);
// A usable area of at least size bytes (1 or more), 64-byte aligned: an idle buffer of the class
// when there is one, else a new one after the budget made room for it. Null when the host's
// allocator has none.
void* sizeClassAlloc(SizeClassCache* cache, uint64_t size);
// Puts the buffer back on the free list of the cache recorded in its header; usage is not changed.
// Null is ignored.
void sizeClassFree(void* area);
// From now on the buffer returns to cache when it is freed. A cache transfer hands images, and the
// budget usage of their buffers, to another handle this way.
void adoptSizeClassBuffer(SizeClassCache* cache, void* area);
// Frees every idle buffer to the host; true when at least one was freed.
bool releaseSizeClassCache(SizeClassCache* cache);
// The usable size of a buffer of sizeClassAlloc.
uint64_t sizeClassBytes(const void* area);

// ---- Memory budget ---------------------------------------------------------------------------

// Both usages 0, both limits from the handle's current settings (0 = unlimited).
void initMemoryBudget(MemoryBudget* budget, RuntimeHandle* handle);
// Limit A and limit B from the settings' two memory-limit fields, a 0 there meaning no limit (kept
// as all ones). Nothing is evicted.
void storeMemoryLimits(MemoryBudget* budget, const VelnorathRuntimeSettings* settings);
// Both limits from the settings; evicts at once when a usage is above its new limit.
void setMemoryLimits(MemoryBudget* budget, const VelnorathRuntimeSettings* settings);
void addBudgetUsage(MemoryBudget* budget, uint64_t bytes);
// Takes min(bytes, usage A) off usage A and returns that amount.
uint64_t subtractBudgetUsage(MemoryBudget* budget, uint64_t bytes);
// Brings usage "which" to limit or below as far as eviction can: idle memory goes first, then, when
// that is not enough, the handle eviction step (setHandleEviction) releases node images and tells
// the host when even that is not enough.
void evictNodeImages(MemoryBudget* budget, int32_t which, uint64_t limit);
// Makes room under limit A for a new buffer of bytes (2^k plus the header): evicts down to
// limitA - bytes. A buffer larger than limit A on its own passes the limit whatever goes: usage is
// brought to 0 as far as it can be, and the host is told even when it gets there.
void makeBudgetRoom(MemoryBudget* budget, uint64_t bytes);

// Idle buffers and the buffers of finished kernel tasks go back to the host: they cost no
// recomputation.
void releaseIdleMemory(RuntimeHandle* handle);

// What evictNodeImages does once idle memory is not enough: release the handle's cached node
// images in the order that protects pending work until usage "which" is at most limit, and report
// to the host through the budget-exceeded callback when it stays above, or in any case when
// overrun is set (a buffer larger than the limit on its own is coming). The node images and their
// order belong to the layers above, which install the step once before the first context is made.
// Process-wide; null (the default) only trims idle memory.
using HandleEviction = void (*)(RuntimeHandle* handle, int32_t which, uint64_t limit, bool overrun);
void setHandleEviction(HandleEviction eviction);

uint32_t floorLog2(uint64_t v);
uint32_t ceilLog2(uint64_t v);

}  // namespace velnorath
