// The exported work and control functions: requesting outputs, setting inputs, flushing, starting,
// stopping and switching settings, sync labels and the handle's state. Apart from Start none of them
// renders: each checks its arguments on the caller's thread, then appends one command under the
// handle mutex, which the render loop executes in order.
//
// Every allocation a command needs is made here, so that a host allocator that refuses it gives the
// call OutOfMemory with nothing queued: the job block of an output request (also for a request of
// every output and for a list lent by reference), the job block of an input change (for the job it
// starts when it cannot join the last one) and the overflow record of a long queue. Font bytes are
// the exception: they are copied into the font cache once the change is queued, and a copy that
// gets no memory gives InputValueRejected with the change queued, as an unusable font does.
#include <velnorath/velnorath.h>

#include <cstdint>
#include <cstring>

#include "engine/handle.h"
#include "engine/render_loop.h"
#include "graph/evaluation/render_job.h"
#include "graph/format/graph_format.h"
#include "pattern/font_cache.h"
#include "pattern/murmur_hash.h"
#include "platform/memory.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "runtime/allocator.h"
#include "runtime/command_queue.h"
#include "runtime/context.h"

namespace velnorath {
namespace {

constexpr uint64_t kJobBlockAlignment = 8;

uint64_t inputCount(const Handle* handle) { return handle->evaluation.layout.inputCount; }
const InputRecord* inputRecord(const Handle* handle, uint32_t index) {
    return handle->evaluation.layout.inputRecords[index];
}

// Whether a blocking Stop or SwitchHard on this thread may wait for the handle's render loop. It
// may not on the loop's own thread (from one of its callbacks: the loop would wait for itself),
// inside a render pass of the context (the loop needs the context's render lock to go on), or while
// the caller holds the handle mutex already (the loop could never take it). The handle mutex is
// held once by the caller of this test.
bool callerMayWait(Handle* handle) {
    return !renderLoopOnCurrentThread(handle) && !mutexHeldByCurrentThread(&handle->context->renderLock) &&
           mutexDepth(handleMutex(handle)) == 1;
}

void postRenderSemaphoreIf(Handle* handle, uint32_t sleepingFlags) {
    if ((handle->flags & sleepingFlags) != 0) postSemaphore(&handle->renderSemaphore);
}

// ---- PushOutputs -------------------------------------------------------------------------------

// Prepares the job block (with the output indices at its start, unless the list is lent by
// reference) and queues the request.
VelnorathErrorCode queueOutputRequest(Handle* handle, uint32_t flags, const uint32_t* list, uint32_t count,
                                      uint64_t userData, bool byReference) {
    const uint64_t outputCount = list != nullptr ? count : handle->outputCount;
    const uint32_t jobFlags = (flags & VelnorathCompletionOnly) != 0 ? uint32_t(JobCompletionOnly) : 0u;
    void* block = contextAlloc(handle->context, renderJobSize(handle, jobFlags, outputCount), kJobBlockAlignment);
    if (block == nullptr) return VelnorathOutOfMemory;
    auto* indices = static_cast<uint32_t*>(block);

    if (list == nullptr) {
        for (uint64_t i = 0; i < outputCount; ++i) indices[i] = uint32_t(i);
    } else if ((flags & VelnorathOutputsById) != 0) {
        const GraphLayout& layout = handle->evaluation.layout;
        const OutputRecord* end = layout.outputRecords + layout.outputCount;
        for (uint32_t i = 0; i < count; ++i) {
            const OutputRecord* output = findOutputById(layout.outputRecords, end, list[i]);
            if (output == nullptr) {
                contextFree(handle->context, block);
                return VelnorathUnknownOutputId;
            }
            indices[i] = uint32_t(outputIndex(layout, output));
        }
    } else if (!byReference) {
        std::memcpy(indices, list, sizeof(uint32_t) * count);
    }

    lockMutex(handleMutex(handle));
    CommandRecord* command = pushCommand(&handle->commands);
    if (command == nullptr) {
        unlockMutex(handleMutex(handle));
        contextFree(handle->context, block);
        return VelnorathOutOfMemory;
    }
    command->type = CommandRequestOutputs;
    RequestOutputsPayload& request = command->requestOutputs;
    request.flags = flags;
    // A lent list is copied into the block when the loop builds the job.
    request.outputList = byReference ? list : nullptr;
    request.outputCount = outputCount;
    request.userData = userData;
    request.jobBlock = block;
    postRenderSemaphoreIf(handle, FlagWaitingForWork);
    unlockMutex(handleMutex(handle));
    return VelnorathSuccess;
}

// ---- PushSetInput ------------------------------------------------------------------------------

// The words a value of the type stores, taken from value. Fonts are loaded into the handle's cache
// (the handle mutex is held); false when the font is not usable, its words being stored all the same.
bool fillValueWords(Handle* handle, uint32_t type, const void* value, SetInputPayload* change) {
    switch (type) {
        case VelnorathTypeImage:
        case VelnorathTypePointer: {
            const uint64_t pointer = reinterpret_cast<uintptr_t>(value);
            change->words[0] = uint32_t(pointer);
            change->words[1] = uint32_t(pointer >> 32);
            change->wordCount = 2;
            return true;
        }
        case VelnorathTypeFont: {
            VelnorathFontData font;
            std::memcpy(&font, value, sizeof(font));
            // Without bytes there is nothing to hash or load: the lookup then finds no font.
            const auto* bytes = static_cast<const uint8_t*>(font.bytes);
            const uint32_t size = bytes != nullptr ? font.byteSize : 0;
            const uint32_t fontId = fontIdOf(bytes, size);
            change->words[0] = fontId;
            change->words[1] = font.faceIndex;
            change->wordCount = 2;
            return findOrLoadFont(&handle->fontCache, handle->context, bytes, size, true, fontId, font.faceIndex) !=
                   nullptr;
        }
        default: {
            const uint32_t words = valueTypeWords(type);
            std::memcpy(change->words, value, sizeof(uint32_t) * words);
            change->wordCount = words;
            return true;
        }
    }
}

VelnorathErrorCode queueInputChange(Handle* handle, uint32_t flags, uint32_t inputIndex, uint32_t type,
                                    const void* value, uint64_t userData) {
    void* block = contextAlloc(handle->context, renderJobSize(handle, JobInputChange, 0), kJobBlockAlignment);
    if (block == nullptr) return VelnorathOutOfMemory;
    lockMutex(handleMutex(handle));
    CommandRecord* command = pushCommand(&handle->commands);
    if (command == nullptr) {
        unlockMutex(handleMutex(handle));
        contextFree(handle->context, block);
        return VelnorathOutOfMemory;
    }
    command->type = CommandSetInput;
    SetInputPayload& change = command->setInput;
    change.flags = flags;
    change.inputIndex = inputIndex;
    change.userData = userData;
    change.wordCount = 0;
    change.jobBlock = block;
    VelnorathErrorCode result = VelnorathSuccess;
    if (value != nullptr || (flags & VelnorathResetQueuedInputs) == 0) {
        if (!fillValueWords(handle, type, value, &change)) result = VelnorathInputValueRejected;
    }
    unlockMutex(handleMutex(handle));
    return result;
}

// ---- Start, Stop, SwitchHard -------------------------------------------------------------------

VelnorathErrorCode startHandle(Handle* handle, uint32_t startFlags) {
    const bool asynchronous = (startFlags & VelnorathStartAsynchronous) != 0;
    lockMutex(handleMutex(handle));
    // A loop of this handle still active on this thread (a callback made as it ends) counts as
    // running: a second loop must not start beside it.
    const bool wasRunning = (handle->flags & FlagRunning) != 0 || renderLoopOnCurrentThread(handle);
    const uint32_t previousFlags = handle->flags;
    if (!wasRunning) handle->flags = FlagRunning | (asynchronous ? uint32_t(FlagAsynchronous) : 0u);
    if ((startFlags & VelnorathStartKeepWaiting) != 0 && (handle->flags & FlagAsynchronous) != 0) {
        handle->flags |= FlagKeepWaiting;
    }
    if (wasRunning) {
        unlockMutex(handleMutex(handle));
        return VelnorathHandleRunning;
    }
    if (!asynchronous) {
        unlockMutex(handleMutex(handle));
        return runRenderLoop(handle);
    }
    // The thread is made under the mutex, so no call can see the handle running without it; it
    // waits for the mutex before its first pass.
    if (!startRenderThread(&handle->renderThread, renderThreadMain, handle)) {
        handle->flags = previousFlags;
        unlockMutex(handleMutex(handle));
        return VelnorathSystemResourceFailure;
    }
    unlockMutex(handleMutex(handle));
    return VelnorathSuccess;
}

VelnorathErrorCode stopHandle(Handle* handle, uint32_t noWait) {
    lockMutex(handleMutex(handle));
    const bool running = (handle->flags & FlagRunning) != 0;
    const bool asynchronous = (handle->flags & FlagAsynchronous) != 0;
    VelnorathErrorCode result = VelnorathSuccess;
    // Only one caller waits; a Stop that cannot wait safely acts as one that does not wait.
    bool wait = noWait == 0 && running && asynchronous && callerMayWait(handle);
    if (wait && handle->pendingWait != WaitNone) {
        result = VelnorathWaiterPresent;
        wait = false;
    }
    if (running) {
        CommandRecord* command = pushCommand(&handle->commands);
        if (command == nullptr) {
            unlockMutex(handleMutex(handle));
            return VelnorathOutOfMemory;
        }
        command->type = CommandStop;
        // Nonzero unless this very caller waits: the loop releases only the caller that waits.
        command->stop.noWait = wait ? 0 : 1;
    }
    if (asynchronous) {
        postRenderSemaphoreIf(handle, FlagPaused | FlagWaitingForWork);
        if (wait) {
            handle->pendingWait = WaitStop;
            unlockMutexAndWait(handleMutex(handle), &handle->wakeSemaphore);
            return VelnorathSuccess;
        }
    }
    unlockMutex(handleMutex(handle));
    return result;
}

VelnorathErrorCode switchHandle(Handle* handle, uint32_t mode, const RuntimeSettings* now, const RuntimeSettings* later,
                                uint32_t timeBudgetMicros) {
    lockMutex(handleMutex(handle));
    const bool asynchronous = (handle->flags & FlagAsynchronous) != 0;
    VelnorathErrorCode result = VelnorathSuccess;
    bool wait = mode == 0 && asynchronous && (handle->flags & FlagRunning) != 0 && callerMayWait(handle);
    if (wait && handle->pendingWait != WaitNone) {
        result = VelnorathWaiterPresent;
        wait = false;
    }
    CommandRecord* command = pushCommand(&handle->commands);
    if (command == nullptr) {
        unlockMutex(handleMutex(handle));
        return VelnorathOutOfMemory;
    }
    command->type = CommandSwitch;
    SwitchPayload& change = command->switchSettings;
    // Mode 0 in the command marks the switch of the caller that waits, and that one only.
    change.mode = wait ? 0 : (mode != 0 ? mode : 1);
    change.timeBudgetMicroseconds = timeBudgetMicros;
    std::memcpy(&change.settingsNow, now != nullptr ? now : &handle->initialSettings, sizeof(RuntimeSettings));
    if (timeBudgetMicros != 0) {
        std::memcpy(&change.settingsLater, later != nullptr ? later : &handle->initialSettings,
                    sizeof(RuntimeSettings));
        change.startMicroseconds = microsecondCounter();
    }
    if (asynchronous) {
        postRenderSemaphoreIf(handle, FlagPaused | FlagWaitingForWork);
        if (wait) {
            handle->pendingWait = timeBudgetMicros != 0 ? WaitTimedSwitch : WaitSwitch;
            unlockMutexAndWait(handleMutex(handle), &handle->wakeSemaphore);
            return VelnorathSuccess;
        }
    }
    unlockMutex(handleMutex(handle));
    return result;
}

// A command without payload of its own beyond what fill writes.
template <typename Fill>
VelnorathErrorCode queueSimpleCommand(Handle* handle, uint32_t type, Fill fill) {
    lockMutex(handleMutex(handle));
    CommandRecord* command = pushCommand(&handle->commands);
    if (command == nullptr) {
        unlockMutex(handleMutex(handle));
        return VelnorathOutOfMemory;
    }
    command->type = type;
    fill(command);
    unlockMutex(handleMutex(handle));
    return VelnorathSuccess;
}

}  // namespace
}  // namespace velnorath

using namespace velnorath;

extern "C" {

VELNORATH_API VelnorathErrorCode velnorathHandlePushOutputs(VelnorathHandle* handle, uint32_t flags,
                                                            const uint32_t* list, uint32_t count, uint64_t userData) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    const bool byId = (flags & VelnorathOutputsById) != 0;
    if (list != nullptr && !byId) {
        for (uint32_t i = 0; i < count; ++i) {
            if (list[i] >= handle->outputCount) return VelnorathIndexOutOfRange;
        }
    }
    const bool byReference = list != nullptr && !byId && (flags & VelnorathListByReference) != 0;
    if (list != nullptr && !byReference && count == 0) return VelnorathEmptyOutputList;
    return queueOutputRequest(handle, flags, list, count, userData, byReference);
}

VELNORATH_API VelnorathErrorCode velnorathHandlePushSetInput(VelnorathHandle* handle, uint32_t flags,
                                                             uint32_t inputIndex, VelnorathValueType type,
                                                             const void* value, uint64_t userData) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (inputIndex >= inputCount(handle)) return VelnorathIndexOutOfRange;
    const bool resetQueued = (flags & VelnorathResetQueuedInputs) != 0;
    if (value == nullptr && !resetQueued && type != VelnorathTypeImage) return VelnorathInvalidArgument;
    const bool typeChecked = !(value == nullptr && type != VelnorathTypeImage);
    // A value of a type past the value types never matches the input's type, which graph validation
    // keeps within them: it is refused here.
    if (typeChecked && type != inputValueType(inputRecord(handle, inputIndex))) return VelnorathTypeMismatch;
    return queueInputChange(handle, flags, inputIndex, type, value, userData);
}

VELNORATH_API VelnorathErrorCode velnorathHandleFlush(VelnorathHandle* handle) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    return queueSimpleCommand(handle, CommandFlush, [](CommandRecord*) {});
}

VELNORATH_API VelnorathErrorCode velnorathHandleStart(VelnorathHandle* handle, uint32_t startFlags) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (handle->context->statesLost != 0) return VelnorathStatesLost;
    // A synchronous render nested in a render pass of the same context would share its kernel
    // batch and workers mid-node.
    if ((startFlags & VelnorathStartAsynchronous) == 0 && mutexHeldByCurrentThread(&handle->context->renderLock)) {
        return VelnorathContextBusy;
    }
    return startHandle(handle, startFlags);
}

VELNORATH_API VelnorathErrorCode velnorathHandleStop(VelnorathHandle* handle, uint32_t noWait) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    return stopHandle(handle, noWait);
}

VELNORATH_API VelnorathErrorCode velnorathHandleSwitchHard(VelnorathHandle* handle, uint32_t mode,
                                                           const VelnorathRuntimeSettings* now,
                                                           const VelnorathRuntimeSettings* later,
                                                           uint32_t timeBudgetMicros) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (handle->context->statesLost != 0) return VelnorathStatesLost;
    return switchHandle(handle, mode, now, later, timeBudgetMicros);
}

VELNORATH_API VelnorathErrorCode velnorathHandleSyncSetLabel(VelnorathHandle* handle, uint64_t label) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    return queueSimpleCommand(handle, CommandSyncLabel, [label](CommandRecord* c) { c->syncLabel.label = label; });
}

VELNORATH_API VelnorathErrorCode velnorathHandleSyncGetLabel(VelnorathHandle* handle, uint64_t* label) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (label == nullptr) return VelnorathInvalidArgument;
    *label = readSyncLabel(handle);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetState(VelnorathHandle* handle, uint64_t* jobUserData,
                                                         uint32_t* state) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    lockMutex(handleMutex(handle));
    if (jobUserData != nullptr) {
        const RenderJob* first = handle->jobs;
        *jobUserData = first != nullptr && (first->flags & JobInputChange) == 0 ? first->userData : 0;
    }
    if (state != nullptr) *state = handleStateBits(handle);
    unlockMutex(handleMutex(handle));
    return VelnorathSuccess;
}

}  // extern "C"
