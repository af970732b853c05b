#include "runtime/size_class_cache.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/memory_poison.h"
#include "runtime/node_buffers.h"
#include "runtime/runtime_handle.h"

namespace velnorath {
namespace {

constexpr uint64_t kLargestClassBytes = uint64_t{1} << (kSizeClassCount - 1);
constexpr uint64_t kUnlimited = UINT64_MAX;

std::atomic<HandleEviction> handleEviction{nullptr};

SizeClassBlockHeader* headerOf(const void* area) {
    // The header size is the same 64 bytes for every cache.
    return reinterpret_cast<SizeClassBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(area)) -
                                                   kSizeClassHeaderSize);
}

void* areaOf(const SizeClassCache* cache, SizeClassBlockHeader* header) {
    return reinterpret_cast<uint8_t*>(header) + cache->headerSize;
}

SizeClassBlockHeader* popFree(SizeClassCache* cache, uint64_t sizeClass) {
    enterCriticalSection(&cache->lock);
    SizeClassBlockHeader* header = cache->freeLists[sizeClass];
    if (header != nullptr) cache->freeLists[sizeClass] = header->nextFree;
    leaveCriticalSection(&cache->lock);
    return header;
}

uint64_t limitFromSettings(uint64_t value) { return value == 0 ? kUnlimited : value; }

// Idle memory goes first; the handle step runs when that leaves usage above limit, or to report an
// overrun that no eviction can prevent.
void evictBudget(MemoryBudget* budget, int32_t which, uint64_t limit, bool overrun) {
    RuntimeHandle* handle = budget->handle;
    if (which == UsageA) releaseIdleMemory(handle);
    if (budgetUsage(budget, which) <= limit && !overrun) return;
    if (HandleEviction eviction = handleEviction.load(std::memory_order_acquire)) {
        eviction(handle, which, limit, overrun);
    }
}

}  // namespace

void releaseIdleMemory(RuntimeHandle* handle) {
    releaseFinishedKernelTasks(handle);
    releaseSizeClassCache(&handle->sizeClassCache);
}

uint32_t floorLog2(uint64_t v) { return static_cast<uint32_t>(std::bit_width(v | 1)) - 1; }

uint32_t ceilLog2(uint64_t v) { return floorLog2(v) + (std::has_single_bit(v) || v == 0 ? 0 : 1); }

// ---- Size-class cache ----------------------------------------------------------------------

bool initSizeClassCache(SizeClassCache* cache, RuntimeHandle* owner) {
    cache->owner = owner;
    cache->headerSize = kSizeClassHeaderSize;
    std::fill(std::begin(cache->freeLists), std::end(cache->freeLists), nullptr);
    return createCriticalSection(&cache->lock);
}

void destroySizeClassCache(SizeClassCache* cache) {
    releaseSizeClassCache(cache);
    destroyCriticalSection(&cache->lock);
}

void* sizeClassAlloc(SizeClassCache* cache, uint64_t size) {
    // Class 32 is the last list; a larger request (or none at all) has no class.
    if (size == 0 || size > kLargestClassBytes) return nullptr;
    const uint32_t sizeClass = ceilLog2(size);
    const uint64_t bytes = (uint64_t{1} << sizeClass) + cache->headerSize;

    if (SizeClassBlockHeader* header = popFree(cache, sizeClass)) {
        void* area = areaOf(cache, header);
        poisonMemory(area, uint64_t{1} << sizeClass);
        return area;
    }

    // A miss: make room under limit A before the new buffer is counted. The buffer is allocated
    // even when eviction falls short; the host has then been told through the budget-exceeded
    // callback.
    RuntimeHandle* owner = cache->owner;
    MemoryBudget* budget = &owner->budget;
    makeBudgetRoom(budget, bytes);

    auto* header = static_cast<SizeClassBlockHeader*>(contextAlloc(owner->context, bytes, kSizeClassHeaderSize));
    // NOTE: a host allocator that has nothing left leaves usage as it was; the caller fails the node.
    if (header == nullptr) return nullptr;
    // Before the first touch, so that the pages are faulted in as huge ones.
    adviseHugePages(header, bytes);
    header->nextFree = nullptr;
    header->sizeClass = sizeClass;
    header->allocatedBytes = bytes;
    header->cache = cache;
    addBudgetUsage(budget, bytes);
    void* area = areaOf(cache, header);
    poisonMemory(area, uint64_t{1} << sizeClass);
    return area;
}

void sizeClassFree(void* area) {
    if (area == nullptr) return;
    SizeClassBlockHeader* header = headerOf(area);
    // The buffer returns to the cache it belongs to now, which a cache transfer may have changed.
    SizeClassCache* cache = header->cache;
    enterCriticalSection(&cache->lock);
    header->nextFree = cache->freeLists[header->sizeClass];
    cache->freeLists[header->sizeClass] = header;
    leaveCriticalSection(&cache->lock);
}

void adoptSizeClassBuffer(SizeClassCache* cache, void* area) { headerOf(area)->cache = cache; }

bool releaseSizeClassCache(SizeClassCache* cache) {
    RuntimeHandle* owner = cache->owner;
    bool freed = false;
    for (uint32_t sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        // One buffer per pass under the lock: the host's free callback runs without it.
        while (SizeClassBlockHeader* header = popFree(cache, sizeClass)) {
            const uint64_t bytes = header->allocatedBytes;
            contextFree(owner->context, header);
            subtractBudgetUsage(&owner->budget, bytes);
            freed = true;
        }
    }
    return freed;
}

uint64_t sizeClassBytes(const void* area) { return uint64_t{1} << headerOf(area)->sizeClass; }

// ---- Memory budget ---------------------------------------------------------------------------

void initMemoryBudget(MemoryBudget* budget, RuntimeHandle* handle) {
    budget->handle = handle;
    storeMemoryLimits(budget, &handle->currentSettings);
    budget->usageA.store(0, std::memory_order_relaxed);
    budget->usageB.store(0, std::memory_order_relaxed);
}

void storeMemoryLimits(MemoryBudget* budget, const VelnorathRuntimeSettings* settings) {
    budget->limitA.store(limitFromSettings(settings->memoryLimitA), std::memory_order_relaxed);
    budget->limitB.store(limitFromSettings(settings->memoryLimitB), std::memory_order_relaxed);
}

void setMemoryLimits(MemoryBudget* budget, const VelnorathRuntimeSettings* settings) {
    storeMemoryLimits(budget, settings);
    for (int32_t which : {int32_t(UsageA), int32_t(UsageB)}) {
        const uint64_t limit = budgetLimit(budget, which);
        if (budgetUsage(budget, which) > limit) evictNodeImages(budget, which, limit);
    }
}

void addBudgetUsage(MemoryBudget* budget, uint64_t bytes) {
    budget->usageA.store(budget->usageA.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

uint64_t subtractBudgetUsage(MemoryBudget* budget, uint64_t bytes) {
    const uint64_t usage = budget->usageA.load(std::memory_order_relaxed);
    const uint64_t taken = std::min(bytes, usage);
    budget->usageA.store(usage - taken, std::memory_order_relaxed);
    return taken;
}

void setHandleEviction(HandleEviction eviction) { handleEviction.store(eviction, std::memory_order_release); }

void evictNodeImages(MemoryBudget* budget, int32_t which, uint64_t limit) { evictBudget(budget, which, limit, false); }

void makeBudgetRoom(MemoryBudget* budget, uint64_t bytes) {
    const uint64_t limit = budget->limitA.load(std::memory_order_relaxed);
    const uint64_t usage = budget->usageA.load(std::memory_order_relaxed);
    if (usage <= limit && bytes <= limit - usage) return;
    // limitA - bytes, or 0 when the buffer alone is over the limit: then even an empty cache passes
    // it, which the host hears of like any other overrun.
    evictBudget(budget, UsageA, limit > bytes ? limit - bytes : 0, bytes > limit);
}

}  // namespace velnorath
