// A stress run of the render loop: four host threads push input changes and output requests to two
// handles of one context while those render on their own threads, and a control thread stops,
// restarts and switches them with and without waiting. Every request must be reported done exactly
// once, with nothing lost. Run under ThreadSanitizer; a watchdog ends the program if anything hangs.
#include "engine/render_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/handle.h"
#include "runtime/context.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

using namespace std::chrono_literals;
using test::HostEvents;
using test::stopped;
using test::waitUntil;

constexpr uint32_t kAsync = VelnorathStartAsynchronous;
constexpr uint32_t kKeepWaiting = VelnorathStartAsynchronous | VelnorathStartKeepWaiting;
constexpr int kPushers = 4;
constexpr uint32_t kPushesPerThread = 60;
constexpr uint32_t kControlRounds = 24;

// Ends the program with a message when it is not disarmed in time: a deadlock must fail the run
// rather than hang it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "render stress test: no progress within %lld s, deadlock assumed\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        disarmed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};

class RenderStressThreadsTest : public test::RenderLoopFixture {
protected:
    static HostEvents& events() { return HostEvents::instance(); }
};

TEST_F(RenderStressThreadsTest, EveryRequestIsReportedOnceUnderConcurrentControl) {
    Watchdog watchdog(20s);
    std::array<Handle*, 2> handles = {load(4), load(4)};

    // User data names the pushing thread, the operation and the handle, so a report can be traced
    // back to the one request that asked for it.
    auto userDataOf = [](int thread, uint32_t operation) { return (uint64_t(thread + 1) << 32) | operation; };
    std::array<std::vector<uint64_t>, 2> requested;
    std::mutex requestedLock;
    std::atomic<int> failedPushes{0};
    std::atomic<int> pushersDone{0};

    std::vector<std::thread> pushers;
    for (int t = 0; t < kPushers; ++t) {
        pushers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPushesPerThread; ++i) {
                const int target = (t + int(i)) & 1;
                Handle* handle = handles[target];
                const uint64_t userData = userDataOf(t, i);
                VelnorathErrorCode code;
                if (i % 3 == 0) {
                    const float value = float(i) * 0.01f;
                    code = velnorathHandlePushSetInput(handle, 0, test::TestInputFloat, VelnorathTypeFloat, &value,
                                                       userData);
                } else if (i % 3 == 1) {
                    const uint32_t one = i % 4;
                    code = velnorathHandlePushOutputs(handle, 0, &one, 1, userData);
                } else {
                    code = velnorathHandlePushOutputs(handle, 0, nullptr, 0, userData);
                }
                if (code != VelnorathSuccess) {
                    failedPushes.fetch_add(1);
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard(requestedLock);
                    requested[target].push_back(userData);
                }
                std::this_thread::yield();  // lets the control thread and the renderers in between
            }
            pushersDone.fetch_add(1);
        });
    }

    // The control thread: restarts, waiting and non-waiting stops, immediate and timed switches.
    VelnorathRuntimeSettings settings{};
    settings.memoryLimitA = 1 << 30;
    VelnorathRuntimeSettings later = settings;
    later.memoryLimitA = (1 << 30) + 4096;
    // The control rounds go on while anything is still pushed.
    for (uint32_t round = 0; round < kControlRounds || (pushersDone.load() < kPushers && round < 4000); ++round) {
        for (Handle* handle : handles) {
            const VelnorathErrorCode started = velnorathHandleStart(handle, kKeepWaiting);
            EXPECT_TRUE(started == VelnorathSuccess || started == VelnorathHandleRunning) << started;
        }
        Handle* handle = handles[round & 1];
        switch (round % 4) {
            case 0:
                EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, &settings, nullptr, 0), VelnorathSuccess);
                break;
            case 1:
                EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, &settings, &later, 2000), VelnorathSuccess);
                break;
            case 2:
                EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess);
                break;
            default:
                EXPECT_EQ(velnorathHandleStop(handle, 1), VelnorathSuccess);
                EXPECT_EQ(velnorathHandleSwitchHard(handles[1 - (round & 1)], 1, &settings, nullptr, 0),
                          VelnorathSuccess);
                break;
        }
        std::this_thread::yield();
    }
    for (std::thread& pusher : pushers) pusher.join();
    EXPECT_EQ(failedPushes.load(), 0);

    // A stopped handle keeps its jobs: stop both, then let a run without keep-waiting drain them.
    for (Handle* handle : handles) EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess);
    for (Handle* handle : handles) ASSERT_TRUE(waitUntil([&] { return stopped(handle); }));
    for (Handle* handle : handles) ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    for (Handle* handle : handles) ASSERT_TRUE(waitUntil([&] { return stopped(handle); }));

    for (int h = 0; h < 2; ++h) {
        std::map<uint64_t, int> reports;
        for (uint64_t userData : events().jobsDone(handles[h])) reports[userData] += 1;
        std::map<uint64_t, int> expected;
        for (uint64_t userData : requested[h]) expected[userData] = 1;
        EXPECT_EQ(reports, expected) << "handle " << h;
    }
    EXPECT_EQ(requested[0].size() + requested[1].size(), size_t(kPushers) * kPushesPerThread);
}

}  // namespace
}  // namespace velnorath
