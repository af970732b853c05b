// A host allocator for tests: counts every allocation and free that reaches the callbacks, records
// the smallest alignment asked for, and can refuse the Nth allocation. The callbacks carry no user
// pointer, so one instance serves the process; install it in a context with install().
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velnorath::test {

class CountingAllocator {
public:
    static CountingAllocator& instance();

    // Resets the counters and the failure point, and installs the callbacks in the context.
    void install(VelnorathContext* context);
    // Installs the callbacks in another context without resetting the counters.
    static void installCallbacks(VelnorathContext* context);
    void reset();

    // The allocation with this 1-based number (counted from the last reset) returns null;
    // 0 refuses none.
    void failAllocation(uint64_t number);

    uint64_t allocations() const;
    uint64_t frees() const;
    uint64_t liveBlocks() const;
    uint64_t smallestAlignment() const;  // UINT64_MAX before the first allocation
    // Every allocation since the last reset, in order (refused ones included, with freed false).
    struct Allocation {
        uint64_t size;
        uint64_t alignment;
        bool refused;
        bool freed;
    };
    std::vector<Allocation> log() const;
    bool sawForeignFree() const;         // a free of a block this allocator never gave out

private:
    static void* allocate(uint64_t size, uint64_t alignment);
    static void release(void* block);

    mutable std::mutex lock_;
    std::unordered_map<void*, uint64_t> live_;  // block -> index in log_
    std::vector<Allocation> log_;
    uint64_t allocations_ = 0;
    uint64_t frees_ = 0;
    uint64_t failAt_ = 0;
    uint64_t smallestAlignment_ = UINT64_MAX;
    bool foreignFree_ = false;
};

}  // namespace velnorath::test
