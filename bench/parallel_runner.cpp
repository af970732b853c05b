/*
 * Keeps a pool of waiting threads and runs one function across some of them plus the caller. Each
 * run publishes the work and its counters under the mutex and raises a generation number that
 * wakes the pool. There is one set of these fields, so runs must not overlap.
 */
#include "parallel_runner.h"

#include <algorithm>

#include "bench_table.h"

namespace velnorath::bench {

ParallelRunner& ParallelRunner::instance() {
    static ParallelRunner runner(allWorkers());
    return runner;
}

ParallelRunner::ParallelRunner(uint32_t threads) {
    // Indices start at 1 because the calling thread does part 0 itself.
    for (uint32_t i = 1; i < threads; ++i) threads_.emplace_back([this, i] { threadMain(i); });
}

ParallelRunner::~ParallelRunner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ParallelRunner::run(uint32_t threads, const std::function<void(uint32_t, uint32_t)>& work) {
    threads = std::clamp<uint32_t>(threads, 1, uint32_t(threads_.size()) + 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        count_ = threads;
        unfinished_ = threads - 1;
        ++generation_;
    }
    start_.notify_all();
    work(0, threads);
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers hold only a pointer to the caller's function, so it must outlive their last call.
    done_.wait(lock, [this] { return unfinished_ == 0; });
}

void ParallelRunner::threadMain(uint32_t index) {
    uint64_t seen = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // Threads beyond the count have noted the generation and go back to waiting, and
        // unfinished_ does not include them.
        if (index >= count_) continue;
        const auto* work = work_;
        const uint32_t count = count_;
        lock.unlock();
        (*work)(index, count);
        lock.lock();
        if (--unfinished_ == 0) done_.notify_one();
    }
}

// Splits on grain boundaries, with the last part taking the remainder: total 100, grain 8, count 3
// gives 0-32, 32-64 and 64-100. The grain must not be zero.
void partOf(uint64_t total, uint64_t grain, uint32_t index, uint32_t count, uint64_t* begin, uint64_t* end) {
    const uint64_t units = total / grain;
    *begin = units * index / count * grain;
    *end = index + 1 == count ? total : units * (index + 1) / count * grain;
}

}  // namespace velnorath::bench
