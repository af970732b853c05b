// The render loop on the host's thread (synchronous Start): command execution and job order,
// completion-only jobs, input changes and their job-time values, flush, pause, deferred settings,
// the budget callback around a switch's evictions, and the host's MXCSR.
#include "engine/render_loop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/handle.h"
#include "graph/evaluation/render_job.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

using test::HostEvents;
using test::RenderLoopFixture;
using test::stateOf;
using test::TestInputFloat;
using test::TestInputFloat4;

constexpr uint32_t kOneBits = 0x3F800000;
constexpr uint32_t kTwoBits = 0x40000000;

class RenderLoopTest : public RenderLoopFixture {
protected:
    static HostEvents& events() { return HostEvents::instance(); }

    static uint32_t liveWord(Handle* handle, uint32_t word) { return handle->evaluation.frame.values[word]; }
    static uint32_t jobWord(Handle* handle, uint32_t word) { return handle->jobEvaluation.frame.values[word]; }
    static uint32_t inputWord(uint32_t input) { return test::kTestInputOffsets[input]; }

    static void pushFloat(Handle* handle, uint32_t input, uint32_t bits, uint64_t userData, uint32_t flags = 0) {
        ASSERT_EQ(velnorathHandlePushSetInput(handle, flags, input, VelnorathTypeFloat, &bits, userData),
                  VelnorathSuccess);
    }
    static void startSync(Handle* handle) { ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess); }
};

TEST_F(RenderLoopTest, SynchronousStartWithoutJobReturnsStoppedAndAppliesDeferredSettings) {
    Handle* handle = load();
    VelnorathRuntimeSettings later{};
    later.memoryLimitA = 1 << 20;
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, nullptr, &later, 100000000), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(handle->flags, 0u);
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
    // The loop ended at once, so the budget of 100 s did not have to run out.
    EXPECT_EQ(handle->timeBudget, 0.0f);
    EXPECT_EQ(handle->currentSettings.memoryLimitA, later.memoryLimitA);
    EXPECT_EQ(handle->budget.limitA, later.memoryLimitA);
}

TEST_F(RenderLoopTest, OutputsAreDeliveredInNodeOrderAndTheJobReported) {
    Handle* handle = load(4);
    const uint32_t descending[] = {3, 1, 0};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, descending, 3, 77), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(events().outputsReady(handle), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(events().jobsDone(handle), std::vector<uint64_t>{77});
    EXPECT_FALSE(events().progress(handle).empty());
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
}

TEST_F(RenderLoopTest, RequestWithoutListAndRequestsByIdRenderTheirOutputs) {
    Handle* handle = load(3);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 1), VelnorathSuccess);
    const uint32_t ids[] = {test::kTestOutputIdBase + 2};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, VelnorathOutputsById, ids, 1, 2), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{1, 2}));
}

// A completion-only job is reported once, without progress or rendering; a command that arrives
// while it is first waits until the pass after its report; a job after it for the same outputs
// still renders them.
TEST_F(RenderLoopTest, CompletionOnlyRenderJobIsOnlyReported) {
    Handle* handle = load(2);
    const uint32_t first[] = {0};
    const uint32_t both[] = {0, 1};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, first, 1, 4), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, VelnorathCompletionOnly, both, 2, 5), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, both, 2, 6), VelnorathSuccess);
    std::vector<uint64_t> labelAtReport;
    events().onJobDone = [&labelAtReport](Handle* h, uint64_t userData) {
        if (userData == 4) {
            EXPECT_EQ(velnorathHandleSyncSetLabel(h, 99), VelnorathSuccess);
        }
        uint64_t label = 0;
        velnorathHandleSyncGetLabel(h, &label);
        labelAtReport.push_back(label);
    };
    std::set<uint64_t> firstJobsAtProgress;
    events().onProgress = [&firstJobsAtProgress](Handle* h, uint32_t, uint32_t) {
        uint64_t userData = 0;
        velnorathHandleGetState(h, &userData, nullptr);
        firstJobsAtProgress.insert(userData);
    };
    startSync(handle);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{4, 5, 6}));
    // The label queued at the first report was stored only after the completion-only report.
    EXPECT_EQ(labelAtReport, (std::vector<uint64_t>{0, 0, 99}));
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{0, 0, 1}));
    // Progress is reported for the steps of the two render jobs only.
    EXPECT_EQ(firstJobsAtProgress, (std::set<uint64_t>{4, 6}));
}

TEST_F(RenderLoopTest, InputChangesAreAppliedAndReportedPerEntry) {
    Handle* handle = load(2);
    pushFloat(handle, TestInputFloat, kOneBits, 11);
    pushFloat(handle, TestInputFloat, kTwoBits, 12);
    startSync(handle);
    EXPECT_EQ(liveWord(handle, inputWord(TestInputFloat)), kTwoBits);
    EXPECT_EQ(handle->inputUserData[TestInputFloat], 12u);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{11, 12}));
    // The job-time values follow: a job built later decides its pass-throughs with them.
    EXPECT_EQ(jobWord(handle, inputWord(TestInputFloat)), kTwoBits);
}

TEST_F(RenderLoopTest, JobTimeValuesHoldQueuedChangesBeforeTheyAreApplied) {
    Handle* handle = load(2);
    const uint32_t one[] = {1};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, one, 1, 1), VelnorathSuccess);
    pushFloat(handle, TestInputFloat, kOneBits, 2);
    const uint32_t vector[4] = {1, 2, 3, 4};
    ASSERT_EQ(velnorathHandlePushSetInput(handle, 0, TestInputFloat4, VelnorathTypeFloat4, vector, 3),
              VelnorathSuccess);
    // Pause after the commands: the render job is first, the input-change job waits behind it.
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, &paused, nullptr, 0), VelnorathSuccess);
    startSync(handle);
    ASSERT_NE(handle->jobs, nullptr);
    EXPECT_EQ(liveWord(handle, inputWord(TestInputFloat)), 0u);
    EXPECT_EQ(jobWord(handle, inputWord(TestInputFloat)), kOneBits);
    EXPECT_EQ(std::memcmp(&handle->jobEvaluation.frame.values[inputWord(TestInputFloat4)], vector, 16), 0);
}

TEST_F(RenderLoopTest, CompletionOnlyInputChangesAreReportedAndNotApplied) {
    Handle* handle = load(2);
    for (uint64_t i = 0; i < 3; ++i) pushFloat(handle, TestInputFloat, kOneBits, 20 + i, VelnorathResetQueuedInputs);
    ASSERT_EQ(velnorathHandlePushSetInput(handle, VelnorathResetQueuedInputs, TestInputFloat4, VelnorathTypeFloat,
                                          nullptr, 23),
              VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{20, 21, 22, 23}));
    EXPECT_EQ(liveWord(handle, inputWord(TestInputFloat)), 0u);
    EXPECT_EQ(jobWord(handle, inputWord(TestInputFloat)), 0u);
}

TEST_F(RenderLoopTest, FlushDropsPendingJobsWithoutReports) {
    Handle* handle = load(2);
    pushFloat(handle, TestInputFloat, kOneBits, 1);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 2), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleFlush(handle), VelnorathSuccess);
    const uint32_t one[] = {1};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, one, 1, 3), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{3}));
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{1}));
    EXPECT_EQ(liveWord(handle, inputWord(TestInputFloat)), 0u);
    EXPECT_EQ(jobWord(handle, inputWord(TestInputFloat)), 0u);
}

// The host lends its list by reference and changes it before the job is built: an index outside the
// graph then drops the job, which is still reported done.
TEST_F(RenderLoopTest, ListByReferenceIsCheckedAgainWhenTheJobIsBuilt) {
    Handle* handle = load(2);
    uint32_t lent[] = {1, 0};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, VelnorathListByReference, lent, 2, 8), VelnorathSuccess);
    uint32_t changed[] = {0};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, VelnorathListByReference, changed, 1, 9), VelnorathSuccess);
    lent[0] = 2;     // no such output
    changed[0] = 1;  // another output, still valid: read as it is now
    startSync(handle);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{8, 9}));
    EXPECT_EQ(events().deliveries(handle), (std::vector<uint32_t>{1}));
}

TEST_F(RenderLoopTest, SynchronousStartPausedBySettingsReturnsWithTheJobKept) {
    Handle* handle = load(2);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 1), VelnorathSuccess);
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 0, &paused, nullptr, 0), VelnorathSuccess);  // never blocks
    startSync(handle);
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStatePaused));
    EXPECT_TRUE(events().deliveries(handle).empty());
    // Settings that use processor 0 again let the next Start finish the job.
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 0, nullptr, nullptr, 0), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().jobsDone(handle), (std::vector<uint64_t>{1}));
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
}

// A switch's own evictions make no budget report (the callback is out of the context meanwhile and
// back afterwards); the same limit arriving as deferred settings reports when eviction falls short.
TEST_F(RenderLoopTest, SwitchEvictionsSuspendTheBudgetCallback) {
    Handle* handle = load(2);
    // Usage B is only ever moved in by a cache transfer; eviction cannot lower it.
    handle->budget.usageB = 100;
    VelnorathRuntimeSettings lowB{};
    lowB.memoryLimitB = 1;
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, &lowB, nullptr, 0), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(handle->budget.limitB, 1u);
    EXPECT_TRUE(events().budgetReports(handle).empty());
    EXPECT_NE(handle->context->callbacks[VelnorathBudgetExceededCallbackSlot].load(), nullptr);

    VelnorathRuntimeSettings unlimited{};
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, &unlimited, &lowB, 1), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(events().budgetReports(handle), (std::vector<uint32_t>{16}));
}

TEST_F(RenderLoopTest, SuspendedBudgetCallbackKeepsOneTheHostInstalledMeanwhile) {
    Handle* handle = load(1);
    const VelnorathBudgetExceededCallback original = suspendBudgetCallback(handle);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(handle->context->callbacks[VelnorathBudgetExceededCallbackSlot].load(), nullptr);
    auto replacement = +[](VelnorathHandle*, uint32_t) {};
    velnorathContextSetCallback(context(), VelnorathBudgetExceededCallbackSlot, reinterpret_cast<void*>(replacement));
    restoreBudgetCallback(handle, original);
    EXPECT_EQ(handle->context->callbacks[VelnorathBudgetExceededCallbackSlot].load(),
              reinterpret_cast<void*>(replacement));
}

// A host thread that rounds by truncation keeps that mode inside the loop (its callbacks see it, with
// the engine's policy bits added) and finds its MXCSR as it was afterwards.
TEST_F(RenderLoopTest, SynchronousStartRestoresTheHostMxcsr) {
    Handle* handle = load(2);
    const uint32_t saved = readMxcsr();
    const uint32_t truncating = (saved & ~(kMxcsrFlushAndMask | kMxcsrDenormalsAreZero)) | 0x6000 | 0x1F80;
    writeMxcsr(truncating);
    std::vector<uint32_t> seen;
    events().onJobDone = [&seen](Handle*, uint64_t) { seen.push_back(readMxcsr()); };
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 1), VelnorathSuccess);
    const VelnorathErrorCode code = velnorathHandleStart(handle, 0);
    const uint32_t after = readMxcsr();
    writeMxcsr(saved);
    ASSERT_EQ(code, VelnorathSuccess);
    EXPECT_EQ(after, truncating);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0] & 0x6000, 0x6000u);
    EXPECT_EQ(seen[0] & kMxcsrFlushAndMask, kMxcsrFlushAndMask);
}

TEST_F(RenderLoopTest, UnknownCommandTypeIsPoppedAndIgnored) {
    Handle* handle = load(1);
    lockMutex(&handle->commands.mutex);
    pushCommand(&handle->commands)->type = 6;
    unlockMutex(&handle->commands.mutex);
    ASSERT_EQ(velnorathHandleSyncSetLabel(handle, 5), VelnorathSuccess);
    startSync(handle);
    EXPECT_TRUE(isCommandQueueEmpty(&handle->commands));
    uint64_t label = 0;
    ASSERT_EQ(velnorathHandleSyncGetLabel(handle, &label), VelnorathSuccess);
    EXPECT_EQ(label, 5u);
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
}

TEST_F(RenderLoopTest, SyncLabelIsStoredWhenItsCommandRuns) {
    Handle* handle = load(1);
    ASSERT_EQ(velnorathHandleSyncSetLabel(handle, 0x1234567890ull), VelnorathSuccess);
    uint64_t label = 1;
    ASSERT_EQ(velnorathHandleSyncGetLabel(handle, &label), VelnorathSuccess);
    EXPECT_EQ(label, 0u);
    startSync(handle);
    ASSERT_EQ(velnorathHandleSyncGetLabel(handle, &label), VelnorathSuccess);
    EXPECT_EQ(label, 0x1234567890ull);
}

// A synchronous Start made inside a render pass of the same context (an output-ready callback runs
// in one) is refused; one made from a job-done callback, between passes, renders.
TEST_F(RenderLoopTest, SynchronousStartInsideARenderOfTheContextIsBusy) {
    Handle* first = load(1);
    Handle* second = load(1);
    ASSERT_EQ(velnorathHandlePushOutputs(second, 0, nullptr, 0, 2), VelnorathSuccess);
    std::vector<VelnorathErrorCode> nested;
    events().onOutputReady = [&](Handle* h, uint32_t) {
        if (h == first) nested.push_back(velnorathHandleStart(second, 0));
    };
    events().onJobDone = [&](Handle* h, uint64_t) {
        if (h == first) nested.push_back(velnorathHandleStart(second, 0));
    };
    ASSERT_EQ(velnorathHandlePushOutputs(first, 0, nullptr, 0, 1), VelnorathSuccess);
    startSync(first);
    EXPECT_EQ(nested, (std::vector<VelnorathErrorCode>{VelnorathContextBusy, VelnorathSuccess}));
    EXPECT_EQ(events().jobsDone(second), (std::vector<uint64_t>{2}));
}

// A Start made from one of the loop's own callbacks finds the handle running, also from a callback
// made while the loop ends (a budget report of deferred settings applied on the way out, inside the
// pass: a synchronous Start is refused there before anything else).
TEST_F(RenderLoopTest, StartFromTheLoopsOwnCallbacksFindsItRunning) {
    Handle* handle = load(1);
    std::vector<VelnorathErrorCode> codes;
    auto startBoth = [&codes](Handle* h) {
        codes.push_back(velnorathHandleStart(h, 0));
        codes.push_back(velnorathHandleStart(h, VelnorathStartAsynchronous));
    };
    events().onJobDone = [&](Handle* h, uint64_t) { startBoth(h); };
    events().onBudgetExceeded = [&](Handle* h, uint32_t) { startBoth(h); };
    handle->budget.usageB = 100;
    VelnorathRuntimeSettings lowB{};
    lowB.memoryLimitB = 1;
    ASSERT_EQ(velnorathHandleSwitchHard(handle, 1, nullptr, &lowB, 100000000), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 1), VelnorathSuccess);
    startSync(handle);
    EXPECT_EQ(codes, (std::vector<VelnorathErrorCode>{VelnorathHandleRunning, VelnorathHandleRunning,
                                                      VelnorathContextBusy, VelnorathHandleRunning}));
    EXPECT_EQ(events().budgetReports(handle), (std::vector<uint32_t>{16}));
    EXPECT_EQ(stateOf(handle), uint32_t(VelnorathStateNoJob));
}

}  // namespace
}  // namespace velnorath
