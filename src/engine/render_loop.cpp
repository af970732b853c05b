// The render loop and the execution of queued commands.
//
// A pass: take the context's render lock and the handle mutex, execute the queued commands, decide
// whether to sleep (no job, keep-waiting), stop or pause, apply deferred settings whose time budget
// ran out, release the mutex and advance the first job by one node. Every sleep releases the render
// lock, then the handle mutex and starts the wait in one step, so that a post an interface call
// makes after it saw the sleeping flag under the mutex is never lost.
//
// The job-time values (jobEvaluation) hold the live values with every queued input change applied
// that will be applied: each change is written into them when the loop queues it, and a flush puts
// the live values back. Bypass detection for a new job therefore always decodes with the values the
// job will run with, also after the input-change jobs before it have left the list.
#include "engine/render_loop.h"

#include <atomic>
#include <cstring>

#include "engine/handle.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/render_job.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/size_class_cache.h"

namespace velnorath {

namespace {

constexpr float kSecondsPerMicrosecond = 1e-6f;
// The longest time budget, u32 microseconds, in seconds: bounds the remaining time of a sleep.
constexpr float kLongestBudgetSeconds = 4295.0f;

// The runRenderLoop calls active on this thread, innermost first. A thread runs more than one only
// when a callback of one loop starts another handle synchronously.
struct LoopFrame {
    const Handle* handle;
    const LoopFrame* outer;
};
thread_local const LoopFrame* activeLoops = nullptr;

class ScopedLoopFrame {
public:
    explicit ScopedLoopFrame(const Handle* handle) : frame_{handle, activeLoops} { activeLoops = &frame_; }
    ~ScopedLoopFrame() { activeLoops = frame_.outer; }
    ScopedLoopFrame(const ScopedLoopFrame&) = delete;
    ScopedLoopFrame& operator=(const ScopedLoopFrame&) = delete;

private:
    LoopFrame frame_;
};

RecursiveMutex* renderLock(Handle* handle) { return &handle->context->renderLock; }

// Both locks of a pass, in the lock order: the context's render lock, then the handle mutex.
void lockPass(Handle* handle) {
    lockMutex(renderLock(handle));
    lockMutex(handleMutex(handle));
}

uint32_t* liveValues(Handle* handle) { return handle->evaluation.frame.values; }
uint32_t* jobValues(Handle* handle) { return handle->jobEvaluation.frame.values; }

void copyLiveValuesToJobValues(Handle* handle) {
    std::memcpy(jobValues(handle), liveValues(handle), parameterValuesBytes(&handle->evaluation.layout));
}

RenderJob* lastJob(Handle* handle) {
    RenderJob* job = handle->jobs;
    while (job != nullptr && job->next != nullptr) job = job->next;
    return job;
}

void postWakeSemaphore(Handle* handle) {
    handle->pendingWait = WaitNone;
    postSemaphore(&handle->wakeSemaphore);
}

// Seconds since the SwitchHard call that set the pending time budget.
float budgetSecondsElapsed(const Handle* handle) {
    const uint64_t now = microsecondCounter();
    const uint64_t elapsed = now > handle->timeBudgetStart ? now - handle->timeBudgetStart : 0;
    return float(elapsed) * kSecondsPerMicrosecond;
}

bool timeBudgetRanOut(const Handle* handle) { return budgetSecondsElapsed(handle) >= handle->timeBudget; }

// Microseconds a sleep may last before the pending time budget runs out (at least 1); 0, meaning no
// limit, when no budget is pending.
uint64_t sleepLimitMicroseconds(const Handle* handle) {
    if (handle->timeBudget == 0.0f) return 0;
    float remaining = handle->timeBudget - budgetSecondsElapsed(handle);
    if (!(remaining > 0.0f)) return 1;
    if (remaining > kLongestBudgetSeconds) remaining = kLongestBudgetSeconds;
    // remaining lies in (0, 4295] here, so the conversion is in range; rounded up by the + 1.
    return uint64_t(double(remaining) * 1e6) + 1;
}

// Sleeps on the render semaphore until a post or, with a limit, until it runs out; both locks are
// held on entry and on return. The caller clears its sleeping flag right after: from then on no
// post is made for this sleep, so a second post that landed meanwhile is taken off here and cannot
// wake the next sleep for nothing. True when a post was made.
bool sleepOnRenderSemaphore(Handle* handle, uint64_t limitMicroseconds) {
    unlockMutex(renderLock(handle));
    bool posted;
    if (limitMicroseconds == 0) {
        unlockMutexAndWait(handleMutex(handle), &handle->renderSemaphore);
        posted = true;
    } else {
        posted = unlockMutexAndWaitFor(handleMutex(handle), &handle->renderSemaphore, limitMicroseconds);
    }
    lockPass(handle);
    return posted;
}

bool takeStrayPost(Handle* handle) { return waitSemaphoreFor(&handle->renderSemaphore, 0); }

// Deferred settings whose time budget ran out (or whose loop is ending) come into force. Their
// evictions keep BudgetExceededCallback installed.
void applyDeferredSettings(Handle* handle) {
    handle->currentSettings = handle->deferredSettings;
    setMemoryLimits(&handle->budget, &handle->currentSettings);
    handle->flags &= ~uint32_t(FlagPaused);
    handle->settingsChanged = 1;
    handle->timeBudget = 0.0f;
    if (handle->wakeWhenApplied != 0 && handle->pendingWait == WaitTimedSwitch) postWakeSemaphore(handle);
    handle->wakeWhenApplied = 0;
}

// Whether a list the host lent by reference still names outputs of the graph only.
bool listNamesOutputs(const Handle* handle, const uint32_t* list, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (list[i] >= handle->outputCount) return false;
    }
    return true;
}

void callJobDone(Handle* handle, uint64_t userData) {
    if (auto done = contextCallback<VelnorathJobDoneCallback>(handle->context, VelnorathJobDoneCallbackSlot)) {
        done(handle, userData);
    }
}

void callProgress(Handle* handle, const RenderJob* job) {
    if (auto progress = contextCallback<VelnorathProgressCallback>(handle->context, VelnorathProgressCallbackSlot)) {
        // Reported as 32-bit differences from the first node of the job's range.
        const NodeSet& needed = job->neededNodes;
        progress(handle, uint32_t(job->nodeCursor - needed.first), uint32_t(needed.end - needed.first));
    }
}

}  // namespace

bool renderLoopOnCurrentThread(const Handle* handle) {
    for (const LoopFrame* frame = activeLoops; frame != nullptr; frame = frame->outer) {
        if (frame->handle == handle) return true;
    }
    return false;
}

bool handleBusy(Handle* handle) {
    lockMutex(handleMutex(handle));
    const bool running = (handle->flags & FlagRunning) != 0;
    unlockMutex(handleMutex(handle));
    return running || renderLoopOnCurrentThread(handle);
}

// ---- Command execution -------------------------------------------------------------------------

void buildRenderJob(Handle* handle, RequestOutputsPayload* request) {
    uint32_t flags = (request->flags & kOutputsCompletionOnly) != 0 ? uint32_t(JobCompletionOnly) : 0u;
    const uint32_t* list = request->outputList;
    uint64_t count = request->outputCount;
    // A list lent by reference was checked by the call, but the host may have changed it since: a
    // job whose list now names something else renders nothing and is only reported done.
    if (list != nullptr && !listNamesOutputs(handle, list, count)) {
        flags |= JobCompletionOnly;
        list = nullptr;
        count = 0;
    }
    RenderJob* job = allocateRenderJob(handle, flags, request->jobBlock, list, count);
    request->jobBlock = nullptr;  // the job owns the block now (or it was never there)
    if (job == nullptr) return;
    job->userData = request->userData;

    // Input changes queued after the last render job: the job-time values have them, so the
    // pass-through decisions are made anew. Otherwise they are those of the last job.
    RenderJob* last = lastJob(handle);
    if (last == nullptr || (last->flags & JobInputChange) != 0) {
        detectBypassNodes(job);
    } else {
        copyBypassRecords(job, last);
    }
    appendRenderJob(job);
    // NOTE: a completion-only job marks no node. It never renders, so a later job that found a
    // node in its needed set would count on it for an image that never comes.
    if ((flags & JobCompletionOnly) == 0) markJobOutputs(job);
}

void appendInputChange(Handle* handle, SetInputPayload* change) {
    const uint32_t completionOnly = (change->flags & kSetInputResetQueued) != 0 ? uint32_t(JobCompletionOnly) : 0u;
    void* block = change->jobBlock;
    change->jobBlock = nullptr;  // the new job owns the block now, or it is freed here
    RenderJob* last = lastJob(handle);
    RenderJob* job = last;
    const bool joinsLast = job != nullptr && (job->flags & JobInputChange) != 0 &&
                           (job->flags & JobCompletionOnly) == completionOnly && job->changeCount < kMaxInputChanges;
    if (joinsLast) {
        contextFree(handle->context, block);
    } else {
        job = allocateInputChangeJob(handle, block);
        if (job == nullptr) return;
        if (last != nullptr) {
            copyBypassRecords(job, last);
        } else {
            detectBypassNodes(job);
        }
        job->flags |= completionOnly;
        appendRenderJob(job);
    }
    if (!addInputChange(job, change->inputIndex, change->wordCount, change->words, change->userData)) return;
    // A change that will be applied is part of the job-time values from now on; a completion-only
    // one never is.
    if (completionOnly == 0) {
        const InputChangeEntry& entry = job->changes[job->changeCount - 1];
        uint32_t* values = jobValues(handle);
        for (uint64_t k = 0; k < entry.wordCount; ++k) values[entry.valueOffset + k] = entry.words[k];
    }
}

void discardAllJobs(Handle* handle) {
    bool droppedInputChange = false;
    while (RenderJob* job = handle->jobs) {
        droppedInputChange |= (job->flags & JobInputChange) != 0;
        unlinkRenderJob(job);
    }
    // The dropped changes will never be applied.
    if (droppedInputChange) copyLiveValuesToJobValues(handle);
}

void applySwitchSettings(Handle* handle, const SwitchPayload* change) {
    handle->currentSettings = change->settingsNow;
    // A switch's own evictions tell the host nothing: it asked for the lower limit itself.
    const VelnorathBudgetExceededCallback exceeded = suspendBudgetCallback(handle);
    setMemoryLimits(&handle->budget, &handle->currentSettings);
    restoreBudgetCallback(handle, exceeded);
    handle->flags &= ~uint32_t(FlagPaused);
    handle->settingsChanged = 1;

    if (change->timeBudgetMicroseconds != 0) {
        // NOTE: deferred settings that a waiting caller waits for may be replaced before they are
        // applied; that caller is then released when the replacing settings are.
        const bool waiterCarried = handle->timeBudget != 0.0f && handle->wakeWhenApplied != 0;
        handle->timeBudget = float(change->timeBudgetMicroseconds) * kSecondsPerMicrosecond;
        handle->timeBudgetStart = change->startMicroseconds;
        handle->deferredSettings = change->settingsLater;
        handle->wakeWhenApplied = change->mode == 0 || waiterCarried ? 1 : 0;
    } else if (change->mode == 0 && handle->pendingWait == WaitSwitch) {
        postWakeSemaphore(handle);
    }
}

void setSyncLabel(Handle* handle, const SyncLabelPayload* label) {
    std::atomic_ref<uint64_t>(handle->syncLabel).store(label->label, std::memory_order_relaxed);
}

uint64_t readSyncLabel(const Handle* handle) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(handle->syncLabel)).load(std::memory_order_relaxed);
}

void executeCommand(Handle* handle, CommandRecord* command) {
    switch (command->type) {
        case CommandRequestOutputs:
            buildRenderJob(handle, &command->requestOutputs);
            break;
        case CommandSetInput:
            appendInputChange(handle, &command->setInput);
            break;
        case CommandFlush:
            discardAllJobs(handle);
            break;
        case CommandStop:
            // Queued jobs stay: a later Start continues them.
            handle->flags = 0;
            if (command->stop.noWait == 0 && handle->pendingWait == WaitStop) postWakeSemaphore(handle);
            break;
        case CommandSwitch:
            applySwitchSettings(handle, &command->switchSettings);
            break;
        case CommandSyncLabel:
            setSyncLabel(handle, &command->syncLabel);
            break;
        default:
            break;
    }
}

void executeQueuedCommands(Handle* handle) {
    CommandQueue* queue = &handle->commands;
    // A callback made while a command executes may queue more; they are executed in this call too.
    while (!isCommandQueueEmpty(queue)) {
        executeCommand(handle, queue->head);
        popCommand(queue);
    }
}

VelnorathBudgetExceededCallback suspendBudgetCallback(Handle* handle) {
    void* taken = handle->context->callbacks[VelnorathBudgetExceededCallbackSlot].exchange(nullptr);
    return reinterpret_cast<VelnorathBudgetExceededCallback>(taken);
}

void restoreBudgetCallback(Handle* handle, VelnorathBudgetExceededCallback callback) {
    void* expected = nullptr;
    handle->context->callbacks[VelnorathBudgetExceededCallbackSlot].compare_exchange_strong(
        expected, reinterpret_cast<void*>(callback));
}

uint32_t handleStateBits(const Handle* handle) {
    const uint32_t flags = handle->flags;
    uint32_t state = 0;
    if ((flags & FlagRunning) != 0) state |= VelnorathStateRunning;
    if ((flags & FlagAsynchronous) != 0) state |= VelnorathStateAsynchronous;
    if ((flags & FlagKeepWaiting) != 0) state |= VelnorathStateKeepWaiting;
    if (handle->jobs == nullptr) state |= VelnorathStateNoJob;
    if ((flags & FlagPaused) != 0) state |= VelnorathStatePaused;
    if (!isCommandQueueEmpty(&handle->commands)) state |= VelnorathStateCommandsQueued;
    return state;
}

// ---- The loop ----------------------------------------------------------------------------------

uint32_t runRenderLoop(Handle* handle) {
    const ScopedLoopFrame frame(handle);
    const ScopedMxcsrPolicy mxcsr;  // the caller's MXCSR comes back when the loop returns
    lockPass(handle);
    handle->settingsChanged = 1;

    for (;;) {
        // While a completion-only job is first, commands wait until it has been reported.
        if (handle->jobs == nullptr || (handle->jobs->flags & JobCompletionOnly) == 0) executeQueuedCommands(handle);

        // No job: a keep-waiting loop sleeps until an interface call posts; any post after which the
        // commands leave it without a job ends it. While a time budget is pending the sleep ends
        // when the budget does, so that the deferred settings come into force on time.
        bool budgetWake = false;
        if (handle->jobs == nullptr) {
            if ((handle->flags & FlagKeepWaiting) != 0) {
                handle->flags |= FlagWaitingForWork;
                bool posted = sleepOnRenderSemaphore(handle, sleepLimitMicroseconds(handle));
                handle->flags &= ~uint32_t(FlagWaitingForWork);
                posted |= takeStrayPost(handle);
                executeQueuedCommands(handle);
                if (handle->jobs == nullptr) {
                    if (posted) {
                        handle->flags = 0;
                    } else {
                        budgetWake = true;
                    }
                }
            } else {
                handle->flags = 0;
            }
        }

        if (handle->timeBudget != 0.0f && ((handle->flags & FlagRunning) == 0 || timeBudgetRanOut(handle))) {
            applyDeferredSettings(handle);
        }
        if (budgetWake) continue;

        // Pause: processor 0 not to be used. An asynchronous loop sleeps until Stop or SwitchHard
        // posts (or a pending time budget runs out); a synchronous Start returns.
        if ((handle->flags & FlagRunning) != 0 && handle->settingsChanged != 0) {
            if (!renderThreadUsable(handle)) {
                handle->flags |= FlagPaused;
                if ((handle->flags & FlagAsynchronous) != 0) {
                    bool posted = sleepOnRenderSemaphore(handle, sleepLimitMicroseconds(handle));
                    handle->flags &= ~uint32_t(FlagPaused);
                    posted |= takeStrayPost(handle);
                    // settingsChanged stays set: the next pass looks at the pause again.
                    if (!posted) continue;
                } else {
                    handle->flags &= ~uint32_t(FlagRunning);
                }
            } else {
                handle->settingsChanged = 0;
            }
        }

        RenderJob* job = handle->jobs;
        if ((handle->flags & FlagRunning) == 0) {
            // The handle mutex goes last: once it is free the handle may be released at once.
            unlockMutex(renderLock(handle));
            unlockMutex(handleMutex(handle));
            return 0;
        }
        if (job == nullptr) continue;  // a running loop always has a job here; looked at again
        unlockMutex(handleMutex(handle));

        // The first job, as it was when the mutex was last held; commands that arrive meanwhile are
        // executed in the next pass. Callbacks are made with no lock held.
        if ((job->flags & JobInputChange) != 0) {
            if ((job->flags & JobCompletionOnly) == 0) applyInputChangeJob(job);
            unlockMutex(renderLock(handle));
            for (uint64_t i = 0; i < job->changeCount; ++i) callJobDone(handle, job->changes[i].userData);
        } else if ((job->flags & JobCompletionOnly) != 0) {
            unlockMutex(renderLock(handle));
            callJobDone(handle, job->userData);
        } else {
            unlockMutex(renderLock(handle));
            callProgress(handle, job);
            lockMutex(renderLock(handle));
            uint32_t done = 0;
            stepRenderJob(job, &done);
            if (done == 0) {
                lockMutex(handleMutex(handle));
                continue;
            }
            unlockMutex(renderLock(handle));
            callJobDone(handle, job->userData);
        }
        lockPass(handle);
        unlinkRenderJob(job);
    }
}

uint32_t renderThreadMain(void* handle) {
    nameCurrentThread();
    runRenderLoop(static_cast<Handle*>(handle));
    return 0;
}

bool startRenderThread(Thread* slot, ThreadMain procedure, Handle* handle) {
    Thread started;
    if (!createThread(&started, procedure, handle)) return false;
    // The thread that was there has left this handle's loop; it ends on its own.
    detachThread(slot);
    *slot = started;
    return true;
}

}  // namespace velnorath
