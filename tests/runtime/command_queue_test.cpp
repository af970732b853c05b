// The command queue: ring and overflow records in one first-in first-out order, ring-slot reuse,
// payloads that survive the queue, and the release of everything a destroyed queue still holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/command_queue.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

// Distinct values for every payload field of every command type.
struct PayloadValues {
    // Fills the two settings byte by byte in opposite directions: offset 0 holds 0x11 and 0xE7,
    // offset 1 holds 0x12 and 0xE6. Settings that were swapped or shifted in the queue therefore
    // fail the memcmp in checkPayload.
    PayloadValues() {
        for (size_t i = 0; i < sizeof(RuntimeSettings); ++i) {
            reinterpret_cast<uint8_t*>(&now)[i] = static_cast<uint8_t>(0x11 + i);
            reinterpret_cast<uint8_t*>(&later)[i] = static_cast<uint8_t>(0xE7 - i);
        }
    }
    RuntimeSettings now;
    RuntimeSettings later;
    // Commands carry only the address of this list and of the job blocks below, and checkPayload
    // compares addresses, so this object must outlive the commands that point into it.
    uint32_t list[3] = {2, 0, 1};
    // Not taken from the context's allocator. Destroying a queue frees the job blocks it still
    // holds, so commands carrying these two must be popped first.
    uint64_t jobBlock[4] = {};
    uint64_t inputJobBlock[4] = {};
};

// Fills the payload member that belongs to the type. The constants are repeated in checkPayload,
// so a changed value or a new field has to be entered in both.
void writePayload(CommandRecord* c, uint32_t type, PayloadValues& v) {
    c->type = type;
    switch (type) {
        case CommandRequestOutputs:
            c->requestOutputs = {0x1802u, v.list, 0x1122334455667788u, 0x99AABBCCDDEEFF01u, v.jobBlock};
            break;
        case CommandSetInput:
            c->setInput = {.flags = 0x800u,
                           .inputIndex = 7u,
                           .words = {0xA1A2A3A4u, 0xB1B2B3B4u, 0xC1C2C3C4u, 0xD1D2D3D4u},
                           .wordCount = 4u,
                           .userData = 0x0102030405060708u,
                           .jobBlock = v.inputJobBlock};
            break;
        case CommandStop:
            // Not just 0 or 1, so a queue that reduced the flag to a boolean would be noticed.
            c->stop.noWait = 0xFEEDFACEu;
            break;
        case CommandSwitch:
            c->switchSettings.mode = 0x5A5A0001u;
            c->switchSettings.settingsNow = v.now;
            c->switchSettings.settingsLater = v.later;
            c->switchSettings.timeBudgetMicroseconds = 0xFFFFFFFFu;
            c->switchSettings.startMicroseconds = 0xFEDCBA9876543210u;
            break;
        case CommandSyncLabel:
            // Bits 63 and 0 are both set: cut to 32 bits the label would read 1 and the check
            // would fail.
            c->syncLabel.label = 0x8000000000000001u;
            break;
        default:  // CommandFlush: no payload
            break;
    }
}

void checkPayload(const CommandRecord* c, uint32_t type, PayloadValues& v) {
    EXPECT_EQ(c->type, type);
    switch (type) {
        case CommandRequestOutputs:
            EXPECT_EQ(c->requestOutputs.flags, 0x1802u);
            EXPECT_EQ(c->requestOutputs.outputList, v.list);
            EXPECT_EQ(c->requestOutputs.outputCount, 0x1122334455667788u);
            EXPECT_EQ(c->requestOutputs.userData, 0x99AABBCCDDEEFF01u);
            EXPECT_EQ(c->requestOutputs.jobBlock, v.jobBlock);
            break;
        case CommandSetInput:
            EXPECT_EQ(c->setInput.flags, 0x800u);
            EXPECT_EQ(c->setInput.inputIndex, 7u);
            EXPECT_EQ(c->setInput.words[0], 0xA1A2A3A4u);
            EXPECT_EQ(c->setInput.words[1], 0xB1B2B3B4u);
            EXPECT_EQ(c->setInput.words[2], 0xC1C2C3C4u);
            EXPECT_EQ(c->setInput.words[3], 0xD1D2D3D4u);
            EXPECT_EQ(c->setInput.wordCount, 4u);
            EXPECT_EQ(c->setInput.userData, 0x0102030405060708u);
            EXPECT_EQ(c->setInput.jobBlock, v.inputJobBlock);
            break;
        case CommandStop:
            EXPECT_EQ(c->stop.noWait, 0xFEEDFACEu);
            break;
        case CommandSwitch:
            EXPECT_EQ(c->switchSettings.mode, 0x5A5A0001u);
            EXPECT_EQ(std::memcmp(&c->switchSettings.settingsNow, &v.now, sizeof(RuntimeSettings)), 0);
            EXPECT_EQ(std::memcmp(&c->switchSettings.settingsLater, &v.later, sizeof(RuntimeSettings)), 0);
            EXPECT_EQ(c->switchSettings.timeBudgetMicroseconds, 0xFFFFFFFFu);
            EXPECT_EQ(c->switchSettings.startMicroseconds, 0xFEDCBA9876543210u);
            break;
        case CommandSyncLabel:
            EXPECT_EQ(c->syncLabel.label, 0x8000000000000001u);
            break;
        default:
            break;
    }
}

// Gives each test a live queue on a context whose memory goes through the counting allocator.
// Tests look at the queue's own fields, so the helpers below state the list and ring invariants in
// one place.
class CommandQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        queue_ = std::make_unique<CommandQueue>();
        ASSERT_TRUE(initCommandQueue(queue_.get(), context_));
        // Set only once the queue is initialised, so a failed SetUp does not make TearDown destroy
        // a queue that was never set up.
        live_ = true;
    }

    void TearDown() override {
        // The queue goes before the leak check, since records and job blocks still queued are
        // freed here, and before the context, whose allocator it needs for that.
        if (live_) destroyCommandQueue(queue_.get());
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
    }

    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    bool inRing(const CommandRecord* record) const {
        return record >= queue_->ring && record < queue_->ring + kCommandRingSize;
    }

    // Pushes a sync label under the handle mutex; the record, or null when the push was refused.
    CommandRecord* pushLabel(uint64_t label) {
        lockMutex(&queue_->mutex);
        CommandRecord* record = pushCommand(queue_.get());
        if (record != nullptr) {
            // The record is already linked into the queue when pushCommand returns, so type and
            // label are written before the mutex is released; otherwise a consumer could pop a
            // half-filled command.
            record->type = CommandSyncLabel;
            record->syncLabel.label = label;
        }
        unlockMutex(&queue_->mutex);
        return record;
    }

    // Pops every queued command, checking the links on the way; the labels in the order popped.
    std::vector<uint64_t> popAll() {
        std::vector<uint64_t> labels;
        lockMutex(&queue_->mutex);
        // Bounded, so a queue whose head does not move fails instead of hanging.
        while (!isCommandQueueEmpty(queue_.get()) && labels.size() < 1000) {
            checkLinks();
            // The label is read before the pop, because popping an overflow record frees its
            // memory.
            labels.push_back(queue_->head->syncLabel.label);
            popCommand(queue_.get());
        }
        unlockMutex(&queue_->mutex);
        EXPECT_EQ(queue_->head, nullptr);
        EXPECT_EQ(queue_->tail, nullptr);
        EXPECT_EQ(queue_->ringSlotsInUse, 0u);
        return labels;
    }

    void popSome(int count) {
        for (int i = 0; i < count; ++i) popCommand(queue_.get());
    }

    // Every record's link points at the pointer that points at it; the tail is the last record;
    // the ring records queued are exactly ringSlotsInUse, the first of them at oldestRingSlot.
    void checkLinks() {
        // For queued records A and B, A's link must be the address of head and B's link the
        // address of A's next. The walk carries that expected address along, starting at head.
        CommandRecord** expectedLink = &queue_->head;
        CommandRecord* last = nullptr;
        uint64_t ringRecords = 0;
        for (CommandRecord* r = queue_->head; r != nullptr; r = r->next) {
            // A failed ASSERT returns from this function only, which is why it returns void; the
            // calling test carries on with the failure recorded.
            ASSERT_EQ(r->link, expectedLink);
            if (inRing(r)) {
                if (ringRecords == 0) {
                    // Overflow records may stand in front, so this compares the first ring record
                    // met, not the head. With no ring record queued, oldestRingSlot goes unchecked
                    // here.
                    ASSERT_EQ(r, queue_->oldestRingSlot);
                }
                ++ringRecords;
            }
            expectedLink = &r->next;
            last = r;
        }
        EXPECT_EQ(queue_->tail, last);
        EXPECT_EQ(ringRecords, queue_->ringSlotsInUse);
    }

    // The end is excluded: range(0, 33) holds the 33 labels 0 to 32.
    static std::vector<uint64_t> range(uint64_t first, uint64_t end) {
        std::vector<uint64_t> values;
        for (uint64_t v = first; v < end; ++v) values.push_back(v);
        return values;
    }

    VelnorathContext* context_ = nullptr;
    std::unique_ptr<CommandQueue> queue_;
    // True while the queue needs destroying; a test that destroys it itself must clear this.
    bool live_ = false;
};

TEST_F(CommandQueueTest, TheThirtyThirdOutstandingCommandIsAnOverflowRecord) {
    for (uint64_t i = 0; i < 32; ++i) {
        CommandRecord* record = pushLabel(i);
        ASSERT_EQ(record, &queue_->ring[i]);
    }
    // Still zero after 32 pushes, so neither the ring nor initCommandQueue takes memory from the
    // context's allocator.
    EXPECT_EQ(allocator().allocations(), 0u);
    CommandRecord* overflow = pushLabel(32);
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(inRing(overflow));
    EXPECT_EQ(allocator().allocations(), 1u);
    EXPECT_EQ(allocator().smallestAlignment(), 8u);
    EXPECT_EQ(popAll(), range(0, 33));
    EXPECT_EQ(allocator().frees(), 1u);
}

TEST_F(CommandQueueTest, RingAndOverflowRecordsComeOutInPushOrder) {
    for (uint64_t i = 0; i < 40; ++i) ASSERT_NE(pushLabel(i), nullptr);
    lockMutex(&queue_->mutex);
    std::vector<uint64_t> popped;
    for (int i = 0; i < 10; ++i) {
        popped.push_back(queue_->head->syncLabel.label);
        popCommand(queue_.get());
    }
    unlockMutex(&queue_->mutex);
    // The pops freed ring[0] to ring[9]. Labels 40 to 49 take those slots, queued behind overflow
    // labels 32 to 39, and labels 50 to 59 find the ring full again.
    for (uint64_t i = 40; i < 60; ++i) ASSERT_NE(pushLabel(i), nullptr);
    checkLinks();
    std::vector<uint64_t> rest = popAll();
    popped.insert(popped.end(), rest.begin(), rest.end());
    EXPECT_EQ(popped, range(0, 60));
    // 8 overflow records for the first 40; of the next 20, 10 reuse freed ring slots.
    EXPECT_EQ(allocator().allocations(), 18u);
    EXPECT_EQ(allocator().liveBlocks(), 0u);
}

TEST_F(CommandQueueTest, APoppedRingSlotIsReusedBehindQueuedOverflowRecords) {
    // Labels 0 to 31 fill the ring and 32 and 33 become overflow records, so the tail is an
    // overflow record.
    for (uint64_t i = 0; i < 34; ++i) ASSERT_NE(pushLabel(i), nullptr);
    CommandRecord* lastOverflow = queue_->tail;
    popSome(1);
    EXPECT_EQ(queue_->oldestRingSlot, &queue_->ring[1]);
    CommandRecord* reused = pushLabel(34);
    // A free ring slot is used even while overflow records are queued. Order comes from the links
    // alone, so ring[0] may follow an overflow record, and the allocation count stays at 2.
    ASSERT_EQ(reused, &queue_->ring[0]);
    EXPECT_EQ(lastOverflow->next, reused);
    EXPECT_EQ(reused->link, &lastOverflow->next);
    EXPECT_EQ(queue_->tail, reused);
    EXPECT_EQ(allocator().allocations(), 2u);
    EXPECT_EQ(popAll(), range(1, 35));
}

TEST_F(CommandQueueTest, AnEmptiedQueueHandsOutTheSlotWhereTheLastPopLeftIt) {
    // One command at a time walks the ring round more than once, wrapping from ring[31] to ring[0].
    for (uint64_t i = 0; i < 70; ++i) {
        CommandRecord* record = pushLabel(i);
        ASSERT_EQ(record, &queue_->ring[i % 32]);
        checkLinks();
        EXPECT_EQ(popAll(), std::vector<uint64_t>{i});
        EXPECT_EQ(queue_->head, nullptr);
        // Emptying the queue does not rewind it to ring[0]: the last label, 69, uses ring[5] and
        // leaves oldestRingSlot at ring[6].
        EXPECT_EQ(queue_->oldestRingSlot, &queue_->ring[(i + 1) % 32]);
    }
    EXPECT_EQ(allocator().allocations(), 0u);
}

TEST_F(CommandQueueTest, EveryPayloadFieldSurvivesTheQueue) {
    // Seven rounds of the six types, every field distinct: 42 commands, so each type lands in ring
    // and overflow records with neighbours written after it on both sides.
    PayloadValues values;
    constexpr uint32_t kCommands = 7 * 6;
    lockMutex(&queue_->mutex);
    for (uint32_t i = 0; i < kCommands; ++i) {
        CommandRecord* record = pushCommand(queue_.get());
        ASSERT_NE(record, nullptr);
        // Passing i % 6 as the type relies on the six command types being numbered 0 to 5.
        // Commands 32 to 41 are overflow records with types 2 to 5, 0, 1 and 2 to 5, so each type
        // occurs there too.
        writePayload(record, i % 6, values);
    }
    checkLinks();
    for (uint32_t i = 0; i < kCommands; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(isCommandQueueEmpty(queue_.get()));
        checkPayload(queue_->head, i % 6, values);
        popCommand(queue_.get());
    }
    unlockMutex(&queue_->mutex);
    EXPECT_TRUE(isCommandQueueEmpty(queue_.get()));
}

TEST_F(CommandQueueTest, ARecycledRingRecordStartsWithAZeroPayload) {
    CommandRecord* record = pushCommand(queue_.get());
    record->type = CommandSwitch;
    std::memset(&record->switchSettings, 0xFF, sizeof(record->switchSettings));
    // The first push took ring[0]. Each pass pops one record and pushes into the next slot, so
    // pass 0 lands in ring[1] and pass 31 comes back to the slot filled with 0xFF.
    for (int i = 0; i < 32; ++i) {
        popCommand(queue_.get());
        record = pushCommand(queue_.get());
    }
    ASSERT_EQ(record, &queue_->ring[0]);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    // The scan stops at next because the record is still queued and its link holds the address of
    // head. A field placed ahead of next falls under this check and must start at zero.
    for (size_t i = 0; i < offsetof(CommandRecord, next); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(CommandQueueTest, DestroyFreesEveryOverflowRecordAndEveryJobBlock) {
    // 40 commands: every fourth an output request with a job block and every fourth an input change
    // with one, in ring and overflow records.
    uint64_t jobBlocks = 0;
    lockMutex(&queue_->mutex);
    for (uint64_t i = 0; i < 40; ++i) {
        CommandRecord* record = pushCommand(queue_.get());
        ASSERT_NE(record, nullptr);
        if (i % 4 == 0) {
            record->type = CommandRequestOutputs;
            record->requestOutputs.jobBlock = contextAlloc(context_, 96, 8);
            ASSERT_NE(record->requestOutputs.jobBlock, nullptr);
            ++jobBlocks;
        } else if (i % 4 == 1) {
            // jobBlock is left unwritten here: the zero payload of a pushed record is what tells
            // destroyCommandQueue that there is nothing to free.
            record->type = CommandRequestOutputs;  // a request for all outputs: no block
        } else if (i % 4 == 2) {
            record->type = CommandSetInput;
            record->setInput.jobBlock = contextAlloc(context_, 96, 8);
            ASSERT_NE(record->setInput.jobBlock, nullptr);
            ++jobBlocks;
        } else {
            record->type = CommandSyncLabel;
            record->syncLabel.label = 0xFFFFFFFFFFFFFFFFu;  // not mistaken for a block
        }
    }
    unlockMutex(&queue_->mutex);
    // Commands 0, 4, 8 and so on and 2, 6, 10 and so on give 20 job blocks; commands 32 to 39 add
    // 8 overflow records, 28 live blocks in all.
    EXPECT_EQ(allocator().liveBlocks(), jobBlocks + 8);

    destroyCommandQueue(queue_.get());
    // Keeps TearDown from destroying the queue a second time.
    live_ = false;
    EXPECT_EQ(allocator().liveBlocks(), 0u);
    EXPECT_EQ(allocator().frees(), jobBlocks + 8);
}

TEST_F(CommandQueueTest, ARefusedOverflowAllocationRefusesThePushAndLeavesTheQueueIntact) {
    for (uint64_t i = 0; i < 33; ++i) ASSERT_NE(pushLabel(i), nullptr);
    CommandRecord* tail = queue_->tail;
    // The 33 pushes used the whole ring and one overflow record, so the next push must allocate,
    // and that allocation is the one refused.
    allocator().failAllocation(allocator().allocations() + 1);
    EXPECT_EQ(pushLabel(99), nullptr);
    EXPECT_EQ(queue_->tail, tail);
    // A refused push must not leave a half-linked record behind the old tail.
    EXPECT_EQ(tail->next, nullptr);
    EXPECT_EQ(queue_->ringSlotsInUse, 32u);
    checkLinks();
    ASSERT_NE(pushLabel(33), nullptr);
    // Label 99 is absent, and 33, pushed after the refusal, directly follows 32.
    EXPECT_EQ(popAll(), range(0, 34));
}

}  // namespace
}  // namespace velnorath
