// Ring records are taken at (oldestRingSlot + ringSlotsInUse) mod 32, so handing one out and taking
// one back are constant time; overflow records come from the context's allocator with alignment 8.
#include "runtime/command_queue.h"

#include <cstring>

#include "runtime/allocator.h"

namespace velnorath {

namespace {

inline constexpr uint64_t kOverflowRecordAlignment = 8;

}  // namespace

bool initCommandQueue(CommandQueue* queue, Context* context) {
    queue->context = context;
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->oldestRingSlot = &queue->ring[0];
    queue->ringSlotsInUse = 0;
    return createMutex(&queue->mutex);
}

CommandRecord* pushCommand(CommandQueue* queue) {
    CommandRecord* record;
    if (queue->ringSlotsInUse < kCommandRingSize) {
        const uint64_t oldest = static_cast<uint64_t>(queue->oldestRingSlot - queue->ring);
        record = &queue->ring[(oldest + queue->ringSlotsInUse) % kCommandRingSize];
        queue->ringSlotsInUse += 1;
    } else {
        void* block = contextAlloc(queue->context, sizeof(CommandRecord), kOverflowRecordAlignment);
        if (block == nullptr) return nullptr;
        record = static_cast<CommandRecord*>(block);
    }
    // A ring record still holds the command it carried last; the new one starts from zero.
    std::memset(record, 0, offsetof(CommandRecord, next));

    if (queue->tail != nullptr) {
        record->link = &queue->tail->next;
        record->next = queue->tail->next;
        queue->tail->next = record;
    } else {
        record->link = &queue->head;
        record->next = queue->head;
        queue->head = record;
    }
    queue->tail = record;
    return record;
}

void popCommand(CommandQueue* queue) {
    CommandRecord* record = queue->head;
    if (record == nullptr) return;
    *record->link = record->next;
    if (record->next != nullptr) record->next->link = record->link;
    if (queue->head == nullptr) queue->tail = nullptr;

    if (record == queue->oldestRingSlot) {
        queue->ringSlotsInUse -= 1;
        queue->oldestRingSlot = record == &queue->ring[kCommandRingSize - 1] ? &queue->ring[0] : record + 1;
    } else {
        contextFree(queue->context, record);
    }
}

void destroyCommandQueue(CommandQueue* queue) {
    // A dropped output request or input change still owns the job block its call prepared.
    while (queue->head != nullptr) {
        CommandRecord* record = queue->head;
        if (record->type == CommandRequestOutputs) {
            contextFree(queue->context, record->requestOutputs.jobBlock);
            record->requestOutputs.jobBlock = nullptr;
        } else if (record->type == CommandSetInput) {
            contextFree(queue->context, record->setInput.jobBlock);
            record->setInput.jobBlock = nullptr;
        }
        popCommand(queue);
    }
    destroyMutex(&queue->mutex);
}

}  // namespace velnorath
