// Intrusive lock-free queue of records whose first field is a `next` link: any number of threads
// push, one thread at a time pops (the stub-node design: a dummy record keeps the queue non-empty
// for the consumer, so a push is one atomic exchange and a pop needs no atomic read-modify-write
// on the links).
#pragma once

#include <atomic>
#include <cstdint>

namespace velnorath {

// The link every queued record starts with. Records derive from it, so a record and its link are
// the same address.
struct TaskQueueNode {
    std::atomic<TaskQueueNode*> next{nullptr};
};

struct TaskQueue {
    std::atomic<TaskQueueNode*> tail;  // last record pushed; producers swap it
    TaskQueueNode* queueHead;          // the consumer's position: the stub or the oldest record
    TaskQueueNode stub;                // the queue's own dummy record
    std::atomic<uint32_t> count;       // records pushed and not yet popped
};

// An empty queue: tail and head at the stub.
void initTaskQueue(TaskQueue* queue);
// Appends a record. Safe from any number of threads at once.
void pushTaskQueue(TaskQueue* queue, TaskQueueNode* record);
// Takes the oldest record, or null when there is none. One consumer at a time.
// NOTE: a push that has swapped `tail` but not yet linked its record makes this return null even
// though records are queued; the record is returned by a pop after the producer has linked it.
TaskQueueNode* popTaskQueue(TaskQueue* queue);

}  // namespace velnorath
