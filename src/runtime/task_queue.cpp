#include "runtime/task_queue.h"

namespace velnorath {
namespace {

// Makes the record the new tail and links it behind the previous one. The exchange is acq_rel:
// its release publishes the record's cleared link (and, for tasks, everything the producer wrote
// into the record), its acquire orders our write of previous->next after the previous producer's
// clearing of it.
void linkAtTail(TaskQueue* queue, TaskQueueNode* record) {
    record->next.store(nullptr, std::memory_order_relaxed);
    TaskQueueNode* previous = queue->tail.exchange(record, std::memory_order_acq_rel);
    previous->next.store(record, std::memory_order_release);
}

}  // namespace

void initTaskQueue(TaskQueue* queue) {
    queue->stub.next.store(nullptr, std::memory_order_relaxed);
    queue->queueHead = &queue->stub;
    queue->tail.store(&queue->stub, std::memory_order_relaxed);
    queue->count.store(0, std::memory_order_relaxed);
}

void pushTaskQueue(TaskQueue* queue, TaskQueueNode* record) {
    // Counted before the record becomes reachable, so a pop's decrement never runs ahead of the
    // increment and the count never wraps below zero.
    queue->count.fetch_add(1, std::memory_order_relaxed);
    linkAtTail(queue, record);
}

TaskQueueNode* popTaskQueue(TaskQueue* queue) {
    TaskQueueNode* head = queue->queueHead;
    TaskQueueNode* next = head->next.load(std::memory_order_acquire);
    if (head == &queue->stub) {
        if (next == nullptr) return nullptr;
        // Step over the stub to the oldest record.
        queue->queueHead = next;
        head = next;
        next = head->next.load(std::memory_order_acquire);
    }
    if (next != nullptr) {
        queue->queueHead = next;
        queue->count.fetch_sub(1, std::memory_order_relaxed);
        return head;
    }
    // head has no successor yet. Unless it is the tail, a producer has swapped the tail past it
    // without linking: the record it pushes is taken by a later pop.
    if (head != queue->tail.load(std::memory_order_acquire)) return nullptr;
    // head is the last record: put the stub behind it so that head can leave the queue. The stub
    // is not counted.
    linkAtTail(queue, &queue->stub);
    next = head->next.load(std::memory_order_acquire);
    if (next == nullptr) return nullptr;  // a producer got in between the tail check and the stub
    queue->queueHead = next;
    queue->count.fetch_sub(1, std::memory_order_relaxed);
    return head;
}

}  // namespace velnorath
