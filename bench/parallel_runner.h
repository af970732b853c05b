// A small pool of threads for the floor and the memcpy peers: run(n, f) calls f(i, n) for
// i = 0 .. n - 1, f(0, n) on the calling thread and the others on threads that live as long as the
// pool, so a timed run pays no thread start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velnorath::bench {

class ParallelRunner {
public:
    static ParallelRunner& instance();
    ~ParallelRunner();

    void run(uint32_t threads, const std::function<void(uint32_t index, uint32_t count)>& work);

private:
    explicit ParallelRunner(uint32_t threads);
    void threadMain(uint32_t index);

    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(uint32_t, uint32_t)>* work_ = nullptr;
    uint32_t count_ = 0;
    uint64_t generation_ = 0;
    uint32_t unfinished_ = 0;
    bool stopping_ = false;
};

// Splits [0, total) into count nearly equal parts, each a multiple of `grain`, and gives part index.
void partOf(uint64_t total, uint64_t grain, uint32_t index, uint32_t count, uint64_t* begin, uint64_t* end);

}  // namespace velnorath::bench
