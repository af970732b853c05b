// The render loop on render threads: asynchronous Start, keep-waiting, pause, Stop and SwitchHard with
// and without waiting, waits that must not block (a second waiter, a callback on the render thread),
// time budgets, and two handles of one context rendering at once. Run under ThreadSanitizer.
#include "engine/render_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/handle.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "runtime/context.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

using namespace std::chrono_literals;
using test::HostEvents;
using test::runBounded;
using test::stateOf;
using test::stopped;
using test::waitUntil;

constexpr uint32_t kAsync = VelnorathStartAsynchronous;
constexpr uint32_t kKeepWaiting = VelnorathStartAsynchronous | VelnorathStartKeepWaiting;
constexpr uint32_t kIdleKeepWaitingState =
    VelnorathStateRunning | VelnorathStateAsynchronous | VelnorathStateKeepWaiting | VelnorathStateNoJob;

// A gate a callback on the render thread waits at (at most a few seconds) until the test opens it.
class Gate {
public:
    // True when opened in time.
    bool pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        reachedChanged_.notify_all();
        return opened_.wait_for(lock, 10s, [this] { return open_; });
    }
    bool waitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return reachedChanged_.wait_for(lock, 10s, [this] { return reached_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::condition_variable reachedChanged_;
    bool open_ = false;
    bool reached_ = false;
};

// The result of a call made on a thread of its own, waited for with a limit.
VelnorathErrorCode resultWithin(std::future<VelnorathErrorCode>& result) {
    if (result.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "a blocking call was never released";
        std::abort();  // the call's thread cannot be joined; ending here beats hanging
    }
    return result.get();
}

class RenderLoopThreadsTest : public test::RenderLoopFixture {
protected:
    static HostEvents& events() { return HostEvents::instance(); }

    static uint32_t flagsOf(Handle* handle) {
        lockMutex(&handle->commands.mutex);
        const uint32_t flags = handle->flags;
        unlockMutex(&handle->commands.mutex);
        return flags;
    }
    static uint32_t pendingWaitOf(Handle* handle) {
        lockMutex(&handle->commands.mutex);
        const uint32_t wait = handle->pendingWait;
        unlockMutex(&handle->commands.mutex);
        return wait;
    }
    static RuntimeSettings currentSettingsOf(Handle* handle) {
        lockMutex(&handle->commands.mutex);
        const RuntimeSettings settings = handle->currentSettings;
        unlockMutex(&handle->commands.mutex);
        return settings;
    }
    // Posts waiting on the render semaphore.
    static uint32_t renderPosts(Handle* handle) {
        pthread_mutex_lock(&handle->renderSemaphore.lock);
        const uint32_t count = handle->renderSemaphore.count;
        pthread_mutex_unlock(&handle->renderSemaphore.lock);
        return count;
    }
    static bool sleepingForWork(Handle* handle) { return (flagsOf(handle) & FlagWaitingForWork) != 0; }
    static size_t jobsDone(Handle* handle) { return events().jobsDone(handle).size(); }

    static void pushAll(Handle* handle, uint64_t userData) {
        ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, userData), VelnorathSuccess);
    }
    // Switches to the paused settings, queues a job for all outputs (user data 1) and starts the
    // render thread, which is asleep and paused when this returns.
    static void startPausedWithJob(Handle* handle, const VelnorathRuntimeSettings& paused) {
        ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, &paused, nullptr, 0), VelnorathSuccess);
        pushAll(handle, 1);
        ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
        ASSERT_TRUE(waitUntil([&] { return (stateOf(handle) & VelnorathStatePaused) != 0; }));
    }
};

TEST_F(RenderLoopThreadsTest, AsynchronousStartRendersOnItsThreadAndEnds) {
    Handle* handle = load(3);
    pushAll(handle, 1);
    std::thread::id renderThread;
    events().onJobDone = [&renderThread](Handle*, uint64_t) { renderThread = std::this_thread::get_id(); };
    ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(events().jobsDone(handle), std::vector<uint64_t>{1});
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
    EXPECT_NE(renderThread, std::this_thread::get_id());
}

// A keep-waiting thread sleeps while it has no job and wakes for each request. Two requests that
// both post while it is waking leave no post behind that would end its next sleep for nothing.
TEST_F(RenderLoopThreadsTest, KeepWaitingThreadSleepsBetweenJobsUntilStopped) {
    Handle* handle = load(2);
    ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return sleepingForWork(handle); }));
    EXPECT_EQ(stateOf(handle), kIdleKeepWaitingState);

    pushAll(handle, 1);
    ASSERT_TRUE(waitUntil([&] { return jobsDone(handle) == 1 && sleepingForWork(handle); }));

    std::vector<uint32_t> postsAtLastReport;
    events().onJobDone = [&](Handle* h, uint64_t userData) {
        if (userData == 3) postsAtLastReport.push_back(renderPosts(h));
    };
    // The loop cannot take the handle mutex while the test holds it: the first request's post wakes
    // it, the second posts again before the loop has cleared its sleeping flag.
    lockMutex(&handle->commands.mutex);
    pushAll(handle, 2);
    EXPECT_TRUE(waitUntil([&] { return renderPosts(handle) == 0; }));
    pushAll(handle, 3);
    EXPECT_EQ(renderPosts(handle), 1u);
    unlockMutex(&handle->commands.mutex);

    ASSERT_TRUE(waitUntil([&] { return jobsDone(handle) == 3 && sleepingForWork(handle); }));
    EXPECT_EQ(postsAtLastReport, std::vector<uint32_t>{0});
    EXPECT_EQ(stateOf(handle), kIdleKeepWaitingState);

    runBounded([&] { EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess); });
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
}

TEST_F(RenderLoopThreadsTest, StopWithoutWaitingReturnsAndTheThreadEnds) {
    Handle* handle = load(1);
    ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return sleepingForWork(handle); }));
    EXPECT_EQ(velnorathHandleStop(handle, 1), VelnorathSuccess);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(pendingWaitOf(handle), uint32_t(WaitNone));
}

// A second Start on a running handle is refused but may still add keep-waiting.
TEST_F(RenderLoopThreadsTest, StartOnARunningHandleAddsKeepWaitingOnly) {
    Handle* handle = load(2);
    Gate gate;
    events().onProgress = [&gate](Handle*, uint32_t, uint32_t) { gate.pass(); };
    pushAll(handle, 1);
    ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    ASSERT_TRUE(gate.waitReached());
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathHandleRunning);
    EXPECT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathHandleRunning);
    EXPECT_EQ(stateOf(handle) & VelnorathStateKeepWaiting, uint32_t(VelnorathStateKeepWaiting));
    gate.open();
    // Keep-waiting now: the job is done and the thread stays.
    ASSERT_TRUE(waitUntil([&] { return jobsDone(handle) == 1 && sleepingForWork(handle); }));
    EXPECT_EQ(stateOf(handle), kIdleKeepWaitingState);
}

TEST_F(RenderLoopThreadsTest, RenderThreadThatCannotBeMadeLeavesTheHandleStopped) {
    Handle* handle = load(1);
    pushAll(handle, 1);
    refuseThreadCreation(true);
    const VelnorathErrorCode refused = velnorathHandleStart(handle, kAsync);
    refuseThreadCreation(false);
    EXPECT_EQ(refused, VelnorathSystemResourceFailure);
    EXPECT_EQ(flagsOf(handle), 0u);
    EXPECT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle) && jobsDone(handle) == 1; }));
}

// Paused by its settings, the thread sleeps with its jobs; a request does not wake it; a waiting
// SwitchHard to settings that use processor 0 returns once they apply, and the jobs then finish.
TEST_F(RenderLoopThreadsTest, PauseBySettingsSleepsUntilASwitch) {
    Handle* handle = load(2);
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_NO_FATAL_FAILURE(startPausedWithJob(handle, paused));
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateRunning | VelnorathStateAsynchronous | VelnorathStatePaused));
    pushAll(handle, 2);
    EXPECT_EQ(renderPosts(handle), 0u);
    EXPECT_TRUE(events().deliveries(handle).empty());

    VelnorathRuntimeSettings resume{};
    resume.memoryLimitA = 1 << 30;
    runBounded([&] { EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, &resume, nullptr, 0), VelnorathSuccess); });
    EXPECT_EQ(currentSettingsOf(handle).memoryLimitA, resume.memoryLimitA);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{1, 2}));
}

// A waiting Stop of a paused thread returns after the loop executed it; the jobs stay queued.
TEST_F(RenderLoopThreadsTest, WaitingStopOfAPausedThreadKeepsTheJobs) {
    Handle* handle = load(4);
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_NO_FATAL_FAILURE(startPausedWithJob(handle, paused));
    runBounded([&] { EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess); });
    EXPECT_EQ(stateOf(handle) & (VelnorathStateRunning | VelnorathStateNoJob), 0u);
    EXPECT_TRUE(events().jobsDone(handle).empty());
}

// While one caller waits for a Stop, a second waiting Stop returns WaiterPresent at once.
TEST_F(RenderLoopThreadsTest, SecondWaiterGetsWaiterPresent) {
    Handle* handle = load(2);
    Gate gate;
    events().onProgress = [&gate](Handle*, uint32_t, uint32_t) { gate.pass(); };
    pushAll(handle, 1);
    ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    ASSERT_TRUE(gate.waitReached());  // the loop is held in a callback, without locks

    std::future<VelnorathErrorCode> first =
        std::async(std::launch::async, [handle] { return velnorathHandleStop(handle, 0); });
    ASSERT_TRUE(waitUntil([&] { return pendingWaitOf(handle) == WaitStop; }));
    EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathWaiterPresent);
    EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, nullptr, nullptr, 0), VelnorathWaiterPresent);
    gate.open();
    EXPECT_EQ(resultWithin(first), VelnorathSuccess);
    EXPECT_TRUE(stopped(handle));
    EXPECT_EQ(pendingWaitOf(handle), uint32_t(WaitNone));
}

// A waiting SwitchHard sent to an idle keep-waiting thread returns once applied; the wake-up finds
// no job, which ends the thread.
TEST_F(RenderLoopThreadsTest, WaitingSwitchOfAnIdleThreadAppliesAndEndsIt) {
    Handle* handle = load(1);
    ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return sleepingForWork(handle); }));
    VelnorathRuntimeSettings now{};
    now.memoryLimitA = 12345678;
    runBounded([&] { EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, &now, nullptr, 0), VelnorathSuccess); });
    EXPECT_EQ(currentSettingsOf(handle).memoryLimitA, now.memoryLimitA);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
}

// A waiting timed switch whose immediate settings pause the thread returns when the budget has run
// out and the later settings apply; the job then renders.
TEST_F(RenderLoopThreadsTest, TimedSwitchThatPausesAppliesTheLaterSettings) {
    Handle* handle = load(2);
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_NO_FATAL_FAILURE(startPausedWithJob(handle, paused));

    VelnorathRuntimeSettings later{};
    later.memoryLimitA = 87654321;
    runBounded([&] { EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, &paused, &later, 20000), VelnorathSuccess); });
    EXPECT_EQ(currentSettingsOf(handle).memoryLimitA, later.memoryLimitA);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(events().jobsDone(handle), std::vector<uint64_t>{1});
}

// A waiting timed switch whose deferred settings a later timed switch replaces before its budget
// runs out: the waiting caller is released when the replacing settings apply.
TEST_F(RenderLoopThreadsTest, ReplacedTimedSwitchStillReleasesItsWaiter) {
    Handle* handle = load(8);
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_NO_FATAL_FAILURE(startPausedWithJob(handle, paused));

    VelnorathRuntimeSettings first{};
    first.memoryLimitA = 111;
    VelnorathRuntimeSettings second{};
    second.memoryLimitA = 222;
    std::future<VelnorathErrorCode> waiting = std::async(std::launch::async, [&] {
        return velnorathHandleSwitchHard(handle, 0, &paused, &first, 60000000);  // one minute
    });
    ASSERT_TRUE(waitUntil([&] { return pendingWaitOf(handle) == WaitTimedSwitch; }));
    EXPECT_EQ(velnorathHandleSwitchHard(handle, 1, &paused, &second, 20000), VelnorathSuccess);
    EXPECT_EQ(resultWithin(waiting), VelnorathSuccess);
    EXPECT_EQ(currentSettingsOf(handle).memoryLimitA, second.memoryLimitA);
    EXPECT_TRUE(waitUntil([&] { return stopped(handle); }));
}

// A timed switch executed while a keep-waiting thread has work: the thread runs out of jobs before
// the budget does, and its sleep still ends with the budget so the waiting caller is released; the
// thread keeps waiting for work.
TEST_F(RenderLoopThreadsTest, TimedSwitchAppliesWhileTheThreadWaitsForWork) {
    Handle* handle = load(2);
    VelnorathRuntimeSettings later{};
    later.memoryLimitA = 55555555;
    std::future<VelnorathErrorCode> switched;
    std::once_flag once;
    // At the first step the switch is made and the loop goes on only once its caller waits.
    events().onProgress = [&](Handle* h, uint32_t, uint32_t) {
        std::call_once(once, [&] {
            switched = std::async(std::launch::async,
                                  [h, &later] { return velnorathHandleSwitchHard(h, 0, nullptr, &later, 50000); });
            EXPECT_TRUE(waitUntil([h] { return pendingWaitOf(h) == WaitTimedSwitch; }));
        });
    };
    pushAll(handle, 1);
    ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return jobsDone(handle) == 1; }));
    EXPECT_EQ(resultWithin(switched), VelnorathSuccess);
    EXPECT_EQ(currentSettingsOf(handle).memoryLimitA, later.memoryLimitA);
    ASSERT_TRUE(waitUntil([&] { return sleepingForWork(handle); }));
    EXPECT_EQ(stateOf(handle), kIdleKeepWaitingState);
}

// Stop and SwitchHard asking to wait, called from a callback on the render thread, do not wait for
// the thread they run on.
TEST_F(RenderLoopThreadsTest, WaitingCallsFromTheRenderThreadDoNotWaitForIt) {
    Handle* handle = load(2);
    std::vector<VelnorathErrorCode> codes;
    events().onProgress = [&codes](Handle* h, uint32_t, uint32_t) {
        if (codes.empty()) codes.push_back(velnorathHandleSwitchHard(h, 0, nullptr, nullptr, 0));
    };
    events().onJobDone = [&codes](Handle* h, uint64_t) { codes.push_back(velnorathHandleStop(h, 0)); };
    pushAll(handle, 1);
    ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return stopped(handle); }));
    EXPECT_EQ(codes, (std::vector<VelnorathErrorCode>{VelnorathSuccess, VelnorathSuccess}));
    EXPECT_EQ(pendingWaitOf(handle), uint32_t(WaitNone));
}

// Two handles of one context on two render threads: each step of one lets the other take a step,
// which only works when a render pass keeps the context's render lock to itself for no longer
// than the pass.
TEST_F(RenderLoopThreadsTest, TwoHandlesOfOneContextRenderInterleaved) {
    constexpr uint32_t kNodes = 8;
    std::array<Handle*, 2> handles = {load(kNodes), load(kNodes)};
    std::mutex lock;
    std::condition_variable changed;
    std::array<uint32_t, 2> steps{};
    std::array<bool, 2> done{};
    bool lockstepBroken = false;
    auto indexOf = [&handles](Handle* h) { return h == handles[0] ? 0 : 1; };
    events().onProgress = [&](Handle* h, uint32_t, uint32_t) {
        const int self = indexOf(h);
        const int other = 1 - self;
        std::unique_lock<std::mutex> guard(lock);
        steps[self] += 1;
        changed.notify_all();
        // Never more than one step ahead of the other handle while it still renders.
        const bool caughtUp =
            changed.wait_for(guard, 5s, [&] { return done[other] || steps[other] + 1 >= steps[self]; });
        if (!caughtUp) lockstepBroken = true;
    };
    events().onJobDone = [&](Handle* h, uint64_t) {
        std::lock_guard<std::mutex> guard(lock);
        done[indexOf(h)] = true;
        changed.notify_all();
    };
    for (Handle* handle : handles) pushAll(handle, 1);
    for (Handle* handle : handles) ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
    ASSERT_TRUE(waitUntil([&] { return stopped(handles[0]) && stopped(handles[1]); }, 30s));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_FALSE(lockstepBroken);
    for (Handle* handle : handles) {
        EXPECT_EQ(events().deliveries(handle).size(), kNodes);
        EXPECT_EQ(events().jobsDone(handle), std::vector<uint64_t>{1});
    }
}

}  // namespace
}  // namespace velnorath
