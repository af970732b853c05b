/*
 * Counts, logs and can refuse the allocations a context makes through its callbacks, with
 * posix_memalign and std::free behind them. The callbacks are static and reach one process-wide
 * instance, so contexts that share them add to the same counters. One mutex guards the counters,
 * the log and the map of live blocks, and log() returns a copy taken under it.
 */
#include "support/counting_allocator.h"

#include <cstdlib>

namespace velnorath::test {

CountingAllocator& CountingAllocator::instance() {
    static CountingAllocator allocator;
    return allocator;
}

void CountingAllocator::install(VelnorathContext* context) {
    reset();
    installCallbacks(context);
}

void CountingAllocator::installCallbacks(VelnorathContext* context) {
    velnorathContextSetCallback(context, VelnorathAllocCallbackSlot, reinterpret_cast<void*>(&allocate));
    velnorathContextSetCallback(context, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&release));
}

void CountingAllocator::reset() {
    std::lock_guard guard(lock_);
    live_.clear();
    log_.clear();
    allocations_ = 0;
    frees_ = 0;
    failAt_ = 0;
    smallestAlignment_ = UINT64_MAX;
    foreignFree_ = false;
}

void CountingAllocator::failAllocation(uint64_t number) {
    std::lock_guard guard(lock_);
    failAt_ = number;
}

uint64_t CountingAllocator::allocations() const {
    std::lock_guard guard(lock_);
    return allocations_;
}

uint64_t CountingAllocator::frees() const {
    std::lock_guard guard(lock_);
    return frees_;
}

uint64_t CountingAllocator::liveBlocks() const {
    std::lock_guard guard(lock_);
    return live_.size();
}

uint64_t CountingAllocator::smallestAlignment() const {
    std::lock_guard guard(lock_);
    return smallestAlignment_;
}

std::vector<CountingAllocator::Allocation> CountingAllocator::log() const {
    std::lock_guard guard(lock_);
    return log_;
}

bool CountingAllocator::sawForeignFree() const {
    std::lock_guard guard(lock_);
    return foreignFree_;
}

void* CountingAllocator::allocate(uint64_t size, uint64_t alignment) {
    CountingAllocator& self = instance();
    std::lock_guard guard(self.lock_);
    // Counted before the comparison below, so a failAt_ of 3 refuses the third call, and 0 matches
    // nothing because the count is at least 1 by then.
    self.allocations_ += 1;
    if (alignment < self.smallestAlignment_) self.smallestAlignment_ = alignment;
    // Logged as refused first, so that both early null returns leave the entry right.
    self.log_.push_back({size, alignment, true, false});
    if (self.allocations_ == self.failAt_) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) return nullptr;
    self.log_.back().refused = false;
    self.live_.emplace(block, self.log_.size() - 1);
    return block;
}

void CountingAllocator::release(void* block) {
    CountingAllocator& self = instance();
    std::lock_guard guard(self.lock_);
    self.frees_ += 1;
    const auto entry = self.live_.find(block);
    // A null, a second free of one block, or a block handed out before the last reset is not in
    // live_: it is flagged and does not reach std::free.
    if (entry == self.live_.end()) {
        self.foreignFree_ = true;
        return;
    }
    self.log_[entry->second].freed = true;
    self.live_.erase(entry);
    std::free(block);
}

}  // namespace velnorath::test
