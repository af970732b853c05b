// The render loop of a handle: it runs on the host's thread inside a synchronous Start, or on the
// handle's own render thread after an asynchronous one. Each pass executes the queued commands,
// decides whether to wait, pause or stop, applies deferred settings when their time has come, and
// then advances the first job of the handle by one node. The loop is the only place where jobs are
// created, stepped and removed, where settings are switched and where blocked callers are released.
//
// Locks: a pass holds the context's render lock (the kernel batch, worker 0 and the record pools
// are the context's) and, for its bookkeeping, the handle mutex; both are released before every
// sleep, and the render lock also around ProgressCallback and JobDoneCallback, so two handles of
// one context render interleaved, node by node.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "platform/thread.h"
#include "runtime/command_queue.h"

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;

// Which blocked interface caller the loop must release (Handle::pendingWait).
enum PendingWait : uint32_t {
    WaitNone = 0,
    WaitSwitch = 1,       // a waiting SwitchHard without time budget
    WaitTimedSwitch = 2,  // a waiting SwitchHard with a time budget
    WaitStop = 3,         // a waiting Stop
};

// PushOutputs flags the loop reads from a queued request.
inline constexpr uint32_t kOutputsCompletionOnly = VelnorathCompletionOnly;
// SetInput flags the loop reads from a queued change.
inline constexpr uint32_t kSetInputResetQueued = VelnorathResetQueuedInputs;

// Runs until the handle stops running: no job left (without keep-waiting), a Stop executed, or a
// synchronous handle paused by its settings. Always 0. The caller's MXCSR is restored on return.
uint32_t runRenderLoop(Handle* handle);

// The render thread's procedure: names the thread and runs the loop; the argument is the Handle.
uint32_t renderThreadMain(void* handle);

// Starts a thread running procedure(handle) and stores it in the slot; the thread that was there
// before is let go without waiting for it (it has left the loop of this handle). False, with the
// slot unchanged, when the system refuses the thread.
bool startRenderThread(Thread* slot, ThreadMain procedure, Handle* handle);

// True when the calling thread is inside runRenderLoop for this handle (on its render thread, or
// in a synchronous Start), e.g. in one of its callbacks.
bool renderLoopOnCurrentThread(const Handle* handle);
// Running, or its render loop is on this thread (a callback of it, as that loop ends): a handle
// that may not be released or take part in a cache transfer.
bool handleBusy(Handle* handle);

// ---- Command execution (the handle mutex is held) ---------------------------------------------

// Applies one command; a type the loop does not know is ignored.
void executeCommand(Handle* handle, CommandRecord* command);
// Executes and pops every queued command, oldest first.
void executeQueuedCommands(Handle* handle);

// The bodies of executeCommand by type.
void buildRenderJob(Handle* handle, RequestOutputsPayload* request);
// The change's job block (PushSetInput allocated it) becomes the new input-change job when the
// change cannot join the last job, and is freed otherwise, so a queued change is never dropped for
// want of memory. Only a change queued without a block has its job allocated here.
void appendInputChange(Handle* handle, SetInputPayload* change);
void discardAllJobs(Handle* handle);
void applySwitchSettings(Handle* handle, const SwitchPayload* change);
void setSyncLabel(Handle* handle, const SyncLabelPayload* label);

// The last label a CommandSyncLabel stored; read without a lock.
uint64_t readSyncLabel(const Handle* handle);

// Takes BudgetExceededCallback out of the handle's context (the slot becomes null) and puts it
// back; a callback the host installed in between is kept.
VelnorathBudgetExceededCallback suspendBudgetCallback(Handle* handle);
void restoreBudgetCallback(Handle* handle, VelnorathBudgetExceededCallback callback);

// HandleStateBits of the handle; the caller holds the handle mutex.
uint32_t handleStateBits(const Handle* handle);

}  // namespace velnorath
