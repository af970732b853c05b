// The per-handle command queue: host calls that change what a handle is to do append a command
// under the handle mutex, and the render loop takes the commands off in the order they were
// appended. 32 records live inside the queue as a ring; further records are allocated from the
// context only while more than 32 commands are outstanding, so ordinary use allocates nothing.
#pragma once

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>

#include "platform/mutex.h"

namespace velnorath {

using Context = VelnorathContext;
using RuntimeSettings = VelnorathRuntimeSettings;

enum CommandType : uint32_t {
    CommandRequestOutputs = 0,
    CommandSetInput = 1,
    CommandFlush = 2,
    CommandStop = 3,
    CommandSwitch = 4,
    CommandSyncLabel = 5,
};

// PushOutputs: the outputs to deliver as one render job.
struct RequestOutputsPayload {
    uint32_t flags;              // PushOutputsFlags
    const uint32_t* outputList;  // the host's list when kept by reference, else null
    uint64_t outputCount;
    uint64_t userData;
    // A RenderJob block from contextAlloc with the output list at its start, or null. The command
    // owns it until the render loop builds the job from it.
    void* jobBlock;
};

// PushSetInput: one input value, or a change without a value (wordCount 0).
struct SetInputPayload {
    uint32_t flags;  // SetInputFlags
    uint32_t inputIndex;
    uint32_t words[4];  // the value's words, a pointer in words 0-1, or font id and face index
    uint64_t wordCount;
    uint64_t userData;
    // An input-change job block from contextAlloc, for the job the change starts when it cannot
    // join the last one, or null. The command owns it until the render loop executes the change.
    void* jobBlock;
};

struct StopPayload {
    uint32_t noWait;  // nonzero: the caller does not wait for the stop
};

// SwitchHard: settings in force at once and, with a time budget, settings applied when it runs out.
struct SwitchPayload {
    uint32_t mode;  // 0: the caller waits until the switch is applied
    RuntimeSettings settingsNow;
    RuntimeSettings settingsLater;    // only meaningful with a time budget
    uint32_t timeBudgetMicroseconds;  // 0: no deferred settings
    uint64_t startMicroseconds;       // clock reading of the call, only with a time budget
};

struct SyncLabelPayload {
    uint64_t label;
};

// One queued command. The pushing call writes type and payload after pushCommand returns.
struct CommandRecord {
    uint32_t type;  // CommandType
    union {
        RequestOutputsPayload requestOutputs;
        SetInputPayload setInput;
        StopPayload stop;
        SwitchPayload switchSettings;
        SyncLabelPayload syncLabel;
    };
    CommandRecord* next;   // next (newer) record, null for the tail
    CommandRecord** link;  // the queue's head or the previous record's next
};

static_assert(sizeof(CommandRecord) == 272);
static_assert(offsetof(CommandRecord, next) == 256 && offsetof(CommandRecord, link) == 264);

inline constexpr uint32_t kCommandRingSize = 32;

// A first-in first-out queue over the inline ring and overflow records, in one doubly linked list.
// Ring records are handed out in ring order and come back in that order, since records leave only
// at the head: the ring record at the head is always oldestRingSlot, any other is an overflow record.
struct CommandQueue {
    Context* context;     // serves the overflow records
    CommandRecord* head;  // oldest queued record, null when empty
    CommandRecord* tail;  // newest queued record, null when empty
    CommandRecord ring[kCommandRingSize];
    CommandRecord* oldestRingSlot;  // the next ring record to come back
    uint64_t ringSlotsInUse;        // 0 to 32
    // The handle mutex: guards the queue and the handle's flags, jobs and pending wait. Recursive,
    // since callbacks made under it may call back into the interface.
    RecursiveMutex mutex;
};

// An empty queue whose next ring record is ring[0], and the handle mutex; false when the mutex
// could not be created (nothing to destroy then).
bool initCommandQueue(CommandQueue* queue, Context* context);

// A record linked at the tail with a zeroed type and payload; the caller holds the handle mutex and
// writes the command before releasing it. Null when an overflow record was needed and the context's
// allocator refused it: the queue is then unchanged.
CommandRecord* pushCommand(CommandQueue* queue);

// Unlinks the head record and gives it back to the ring or frees it; the caller holds the handle
// mutex. An empty queue is left as it is.
void popCommand(CommandQueue* queue);

inline bool isCommandQueueEmpty(const CommandQueue* queue) { return queue->head == nullptr; }

// Drops every queued command without executing it (freeing overflow records and the job blocks of
// output requests and input changes) and closes the handle mutex.
void destroyCommandQueue(CommandQueue* queue);

}  // namespace velnorath
