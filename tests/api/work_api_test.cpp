// The work and control functions: the argument checks of each in their documented order, what each
// queues (read back from the handle's command queue), allocation failures, fonts pushed as inputs,
// and the state word.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/handle.h"
#include "pattern/font_cache.h"
#include "pattern/murmur_hash.h"
#include "runtime/command_queue.h"
#include "runtime/context.h"
#include "support/counting_allocator.h"
#include "support/render_loop_fixture.h"
#include "support/test_font.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using test::stateOf;
using test::TestInputFloat;
using test::TestInputFloat4;
using test::TestInputFont;
using test::TestInputImage;
using test::TestInputInt2;
using test::TestInputPointer;

// Outputs 0 to 2 exist on the loaded handle, so 3 is the first index out of range and
// kTestOutputIdBase + 3 the first id that no output has.
constexpr uint32_t kNodes = 3;

// Gives each test a freshly loaded handle and a view of its command queue. As long as a test does
// not start the handle, the records it queues stay in the list and can be read back.
class WorkApiTest : public test::RenderLoopFixture {
protected:
    void SetUp() override {
        RenderLoopFixture::SetUp();
        handle_ = load(kNodes);
        ASSERT_NE(handle_, nullptr);
    }

    // Follows the list from head to tail, so the vector is in queueing order. The pointers are
    // borrowed from the handle's queue; take a new list after each call that may change it.
    std::vector<const CommandRecord*> queued() const {
        std::vector<const CommandRecord*> records;
        for (const CommandRecord* r = handle_->commands.head; r != nullptr; r = r->next) records.push_back(r);
        return records;
    }
    const CommandRecord* lastQueued() const { return handle_->commands.tail; }
    uint64_t queuedCount() const { return queued().size(); }

    // The next allocation the engine asks the host for fails.
    static void failNextAllocation() {
        // The allocator numbers its allocations, so the one to refuse is the present count plus
        // one. The number is absolute: the request has to be made again for each failure wanted.
        CountingAllocator& allocator = CountingAllocator::instance();
        allocator.failAllocation(allocator.allocations() + 1);
    }

    Handle* handle_ = nullptr;
};

TEST_F(WorkApiTest, NullHandleIsRefusedByEveryFunction) {
    uint32_t value = 0;
    uint64_t label = 0;
    uint32_t state = 0;
    // The null list and null settings here are accepted on a live handle in other tests, so the
    // null handle alone explains each refusal.
    EXPECT_EQ(velnorathHandlePushOutputs(nullptr, 0, nullptr, 0, 0), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandlePushSetInput(nullptr, 0, 0, VelnorathTypeFloat, &value, 0), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleFlush(nullptr), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleStart(nullptr, 0), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleStop(nullptr, 0), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleSwitchHard(nullptr, 0, nullptr, nullptr, 0), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleSyncSetLabel(nullptr, 1), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleSyncGetLabel(nullptr, &label), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleGetState(nullptr, &label, &state), VelnorathInvalidHandle);
}

TEST_F(WorkApiTest, PushOutputsChecks) {
    const uint32_t unknownId = test::kTestOutputIdBase + kNodes;
    // nullList is kept apart from an empty list because the call treats them differently: a null
    // pointer asks for all outputs and succeeds, while an empty list without by-reference is an
    // error.
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> list;
        bool nullList;
        VelnorathErrorCode expected;
    };
    // Bounds are checked for a lent list as well, at the call. When both flags are set the by-id
    // rule wins: the unknown id is reported as an id, not as an index out of range. Only the
    // by-reference form accepts an empty list.
    const Case cases[] = {
        {"index equal to the output count", 0, {0, kNodes}, false, VelnorathIndexOutOfRange},
        {"index out of range by reference", VelnorathListByReference, {kNodes}, false, VelnorathIndexOutOfRange},
        {"empty list", 0, {}, false, VelnorathEmptyOutputList},
        {"empty list by id", VelnorathOutputsById, {}, false, VelnorathEmptyOutputList},
        {"unknown id", VelnorathOutputsById, {test::kTestOutputIdBase, unknownId}, false, VelnorathUnknownOutputId},
        {"by id ignores by reference",
         VelnorathOutputsById | VelnorathListByReference,
         {unknownId},
         false,
         VelnorathUnknownOutputId},
        {"empty list by reference", VelnorathListByReference, {}, false, VelnorathSuccess},
        {"no list", 0, {}, true, VelnorathSuccess},
        {"ids may be any number; indices are checked",
         VelnorathOutputsById,
         {test::kTestOutputIdBase + 2},
         false,
         VelnorathSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = queuedCount();
        // data() of an empty vector may be null, which the call would take for no list at all.
        const uint32_t* list = c.nullList ? nullptr : c.list.data();
        // A non-null pointer for the empty lists, so that the count alone decides.
        static const uint32_t placeholder = 0;
        if (!c.nullList && c.list.empty()) list = &placeholder;
        EXPECT_EQ(velnorathHandlePushOutputs(handle_, c.flags, list, uint32_t(c.list.size()), 0), c.expected);
        EXPECT_EQ(queuedCount(), before + (c.expected == VelnorathSuccess ? 1 : 0));
    }
}

// What a request carries: its job block always (made by the call), holding the indices unless the
// list is lent by reference, which the command keeps instead.
TEST_F(WorkApiTest, PushOutputsQueuesTheJobBlock) {
    // The three lists differ in kind: indices copied in the order given, an id that the call turns
    // into index 1, and a lent list with a duplicate that is kept as it is.
    const uint32_t byIndex[] = {2, 0};
    const uint32_t byId[] = {test::kTestOutputIdBase + 1};
    const uint32_t lent[] = {1, 1, 2};
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0x4, byIndex, 2, 10), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, VelnorathOutputsById, byId, 1, 11), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, VelnorathListByReference, lent, 3, 12), VelnorathSuccess);
    // A null list is expanded at the call to every output, here 0, 1 and 2, with an output count
    // of 3 although 0 was passed.
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, VelnorathCompletionOnly, nullptr, 0, 13), VelnorathSuccess);
    const std::vector<const CommandRecord*> records = queued();
    ASSERT_EQ(records.size(), 4u);
    // A null list here means the indices must be in the job block; otherwise the record must hold
    // this very pointer and blockList is not compared.
    struct Expected {
        uint32_t flags;
        const uint32_t* list;
        std::vector<uint32_t> blockList;
        uint64_t userData;
    };
    const Expected expected[] = {
        {0x4, nullptr, {2, 0}, 10},
        {VelnorathOutputsById, nullptr, {1}, 11},
        {VelnorathListByReference, lent, {}, 12},
        {VelnorathCompletionOnly, nullptr, {0, 1, 2}, 13},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const RequestOutputsPayload& r = records[i]->requestOutputs;
        EXPECT_EQ(records[i]->type, uint32_t(CommandRequestOutputs));
        EXPECT_EQ(r.flags, expected[i].flags);
        EXPECT_EQ(r.outputList, expected[i].list);
        EXPECT_EQ(r.userData, expected[i].userData);
        ASSERT_NE(r.jobBlock, nullptr);
        const auto* block = static_cast<const uint32_t*>(r.jobBlock);
        if (expected[i].list == nullptr) {
            EXPECT_EQ(r.outputCount, expected[i].blockList.size());
            EXPECT_EQ(std::vector<uint32_t>(block, block + r.outputCount), expected[i].blockList);
        } else {
            EXPECT_EQ(r.outputCount, 3u);
        }
    }
    // Queueing alone builds no job, so the state has both bits until the handle is started.
    EXPECT_EQ(stateOf(handle_), uint32_t(VelnorathStateNoJob | VelnorathStateCommandsQueued));
}

// A refused allocation, of the job block or of the overflow record past 32 queued commands, fails
// the call with nothing queued and nothing leaked (the fixture counts the blocks).
TEST_F(WorkApiTest, AllocationFailuresQueueNothing) {
    const uint32_t list[] = {0};
    // The first allocation of the call is the job block; a null list needs one too, as the second
    // call shows.
    failNextAllocation();
    EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathOutOfMemory);
    failNextAllocation();
    EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, nullptr, 0, 0), VelnorathOutOfMemory);
    EXPECT_EQ(queuedCount(), 0u);

    // Labels take up the 32 records that need no allocation. After them, even a command without a
    // job block has to ask the host for a record.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(velnorathHandleSyncSetLabel(handle_, i), VelnorathSuccess);
    const uint32_t one = 0x3F800000;
    // The job block is had; the overflow record is not.
    CountingAllocator::instance().failAllocation(CountingAllocator::instance().allocations() + 2);
    EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathOutOfMemory);
    for (const auto& call : std::vector<std::function<VelnorathErrorCode()>>{
             [&] { return velnorathHandlePushSetInput(handle_, 0, TestInputFloat, VelnorathTypeFloat, &one, 0); },
             [&] { return velnorathHandleFlush(handle_); },
             [&] { return velnorathHandleSyncSetLabel(handle_, 99); },
             [&] { return velnorathHandleSwitchHard(handle_, 0, nullptr, nullptr, 0); },
         }) {
        failNextAllocation();
        EXPECT_EQ(call(), VelnorathOutOfMemory);
    }
    EXPECT_EQ(queuedCount(), 32u);
    // Zero is used here to lift the refusal. The flush then becomes record 33, which shows that
    // the failed calls left the list in order and able to grow.
    CountingAllocator::instance().failAllocation(0);
    EXPECT_EQ(velnorathHandleFlush(handle_), VelnorathSuccess);
    EXPECT_EQ(queuedCount(), 33u);
}

// An input change's job block is allocated by the call: a queued change is applied and reported
// even when the render loop can get no memory at all, and a refused block fails the call with
// nothing queued.
TEST_F(WorkApiTest, AnInputChangeHasItsJobBlockFromTheCall) {
    const uint32_t one = 0x3F800000;
    // User data 7 is what both checks after the start look for: once in the completion the host
    // received and once in the input's own slot.
    ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFloat, VelnorathTypeFloat, &one, 7), VelnorathSuccess);
    // Armed after the push and before the start, so that the refusal falls on the render loop and
    // not on the call that made the job block.
    failNextAllocation();
    ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    CountingAllocator::instance().failAllocation(0);
    EXPECT_EQ(test::HostEvents::instance().jobsDone(handle_), std::vector<uint64_t>{7});
    EXPECT_EQ(handle_->inputUserData[TestInputFloat], 7u);

    failNextAllocation();
    EXPECT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFloat, VelnorathTypeFloat, &one, 6),
              VelnorathOutOfMemory);
    CountingAllocator::instance().failAllocation(0);
    EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(WorkApiTest, PushSetInputChecks) {
    const uint32_t words[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t input;
        uint32_t type;
        const void* value;
        VelnorathErrorCode expected;
    };
    // A null pointer is an argument error for a float or font, but for an image it is a legal
    // value, so a null image on a float input fails on its type instead. With the reset flag a
    // null value means reset only, and then even type 9 is not checked; a null image still counts
    // as a value.
    const Case cases[] = {
        {"index past the inputs", 0, test::TestInputCount, VelnorathTypeFloat, words, VelnorathIndexOutOfRange},
        {"null value", 0, TestInputFloat, VelnorathTypeFloat, nullptr, VelnorathInvalidArgument},
        {"null value of another type", 0, TestInputFloat, VelnorathTypeFont, nullptr, VelnorathInvalidArgument},
        {"type of another input", 0, TestInputFloat, VelnorathTypeFloat4, words, VelnorathTypeMismatch},
        {"null image on a float input", 0, TestInputFloat, VelnorathTypeImage, nullptr, VelnorathTypeMismatch},
        {"type past the value types", 0, TestInputFloat, 11, words, VelnorathTypeMismatch},
        {"null image on the image input", 0, TestInputImage, VelnorathTypeImage, nullptr, VelnorathSuccess},
        {"reset with a null value of any type", VelnorathResetQueuedInputs, TestInputFloat, 9, nullptr,
         VelnorathSuccess},
        {"reset with a null image on a float input", VelnorathResetQueuedInputs, TestInputFloat, VelnorathTypeImage,
         nullptr, VelnorathTypeMismatch},
        {"reset with a value", VelnorathResetQueuedInputs, TestInputFloat4, VelnorathTypeFloat4, words,
         VelnorathSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = queuedCount();
        EXPECT_EQ(velnorathHandlePushSetInput(handle_, c.flags, c.input, c.type, c.value, 5), c.expected);
        EXPECT_EQ(queuedCount(), before + (c.expected == VelnorathSuccess ? 1 : 0));
    }
}

// The words each value type stores, and the flags, index and user data beside them.
TEST_F(WorkApiTest, PushSetInputStoresTheValueWords) {
    const uint32_t words[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    int pointee = 0;
    // Widened to 64 bits first, so that the shift by 32 below is defined on a 32-bit target too.
    const uint64_t pointer = reinterpret_cast<uintptr_t>(&pointee);
    // Low half first: an address of 0x112345678 is stored as 0x12345678, 1.
    const uint32_t pointerWords[2] = {uint32_t(pointer), uint32_t(pointer >> 32)};
    struct Case {
        uint32_t flags;
        uint32_t input;
        uint32_t type;
        const void* value;
        std::vector<uint32_t> stored;
    };
    // Float and int types copy words from behind the pointer, 1, 2 or 4 of them. Pointer and image
    // inputs store the address passed in, not what it points to. A reset without a value stores no
    // words.
    const Case cases[] = {
        {0, TestInputFloat, VelnorathTypeFloat, words, {0xA1}},
        {0, TestInputFloat4, VelnorathTypeFloat4, words, {0xA1, 0xB2, 0xC3, 0xD4}},
        {0, TestInputInt2, VelnorathTypeInt2, words, {0xA1, 0xB2}},
        {0, TestInputPointer, VelnorathTypePointer, &pointee, {pointerWords[0], pointerWords[1]}},
        {0, TestInputImage, VelnorathTypeImage, &pointee, {pointerWords[0], pointerWords[1]}},
        {0, TestInputImage, VelnorathTypeImage, nullptr, {0, 0}},
        {VelnorathResetQueuedInputs, TestInputFloat, VelnorathTypeFloat, nullptr, {}},
        {VelnorathResetQueuedInputs, TestInputFloat4, VelnorathTypeFloat4, words, {0xA1, 0xB2, 0xC3, 0xD4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(velnorathHandlePushSetInput(handle_, c.flags, c.input, c.type, c.value, 40 + c.input),
                  VelnorathSuccess);
        const CommandRecord* record = lastQueued();
        EXPECT_EQ(record->type, uint32_t(CommandSetInput));
        const SetInputPayload& change = record->setInput;
        EXPECT_EQ(change.flags, c.flags);
        EXPECT_EQ(change.inputIndex, c.input);
        EXPECT_EQ(change.userData, 40u + c.input);
        // Must stop the test on a mismatch, since the next check reads wordCount words.
        ASSERT_EQ(change.wordCount, c.stored.size());
        EXPECT_EQ(std::vector<uint32_t>(change.words, change.words + change.wordCount), c.stored);
    }
    EXPECT_EQ(stateOf(handle_), uint32_t(VelnorathStateNoJob | VelnorathStateCommandsQueued));
}

// A font value is hashed into its id and loaded (copied) into the handle's cache; bytes that are no
// font are still queued with their id, and the call says the value was rejected.
TEST_F(WorkApiTest, PushSetInputLoadsFonts) {
    test::FontBytes font = test::makeTestFont();
    const uint32_t fontId = murmurHash3X86_32(font.data(), font.size(), 0);
    VelnorathFontData value{font.data(), uint32_t(font.size()), 0};
    ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFont, VelnorathTypeFont, &value, 1), VelnorathSuccess);
    // Word 0 is the font id and word 1 the face index from the value's last field; the bad font
    // below uses face 3 to tell it from a default 0.
    EXPECT_EQ(lastQueued()->setInput.wordCount, 2u);
    EXPECT_EQ(lastQueued()->setInput.words[0], fontId);
    EXPECT_EQ(lastQueued()->setInput.words[1], 0u);
    // The host's bytes may go: the cache kept a copy, found again without bytes by id and face.
    std::fill(font.begin(), font.end(), uint8_t(0));
    // With a null pointer and size 0 there is nothing to load from, so a result can only come from
    // the cache.
    const FontCacheEntry* entry = findOrLoadFont(&handle_->fontCache, handle_->context, nullptr, 0, false, fontId, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ownsData, 1u);

    // An error code does not always mean that nothing was queued: for VelnorathInputValueRejected
    // the record is there, with the hash of the useless bytes and their face.
    std::vector<uint8_t> notAFont(256, 0x5A);
    VelnorathFontData bad{notAFont.data(), uint32_t(notAFont.size()), 3};
    const uint64_t before = queuedCount();
    EXPECT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFont, VelnorathTypeFont, &bad, 2),
              VelnorathInputValueRejected);
    EXPECT_EQ(queuedCount(), before + 1);
    EXPECT_EQ(lastQueued()->setInput.words[0], murmurHash3X86_32(notAFont.data(), notAFont.size(), 0));
    EXPECT_EQ(lastQueued()->setInput.words[1], 3u);

    // A size without bytes must not be read through the null pointer. This too is reported as
    // rejected and still queued.
    VelnorathFontData noBytes{nullptr, 1000, 0};
    EXPECT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFont, VelnorathTypeFont, &noBytes, 3),
              VelnorathInputValueRejected);
    EXPECT_EQ(queuedCount(), before + 2);
}

TEST_F(WorkApiTest, SwitchHardQueuesBothSettings) {
    // Each settings object marks a different field, and the handle's initial settings carry 77, so
    // the numbers in a record tell which source was copied.
    VelnorathRuntimeSettings now{};
    now.memoryLimitA = 1;
    VelnorathRuntimeSettings later{};
    later.memoryLimitB = 2;
    handle_->initialSettings.memoryLimitA = 77;
    struct Case {
        uint32_t mode;
        const VelnorathRuntimeSettings* now;
        const VelnorathRuntimeSettings* later;
        uint32_t budget;
        uint64_t nowLimitA;
        uint64_t laterLimitA;
        uint64_t laterLimitB;
    };
    // In the third row the later limits 0 and 2 are those of the later object itself; in the
    // fourth, 77 shows the initial settings in place of the null one.
    const Case cases[] = {
        {2, &now, &later, 0, 1, 0, 0},       // without budget nothing later is carried
        {2, nullptr, nullptr, 0, 77, 0, 0},  // the initial settings stand in for null
        {2, &now, &later, 500, 1, 0, 2},
        {2, &now, nullptr, 500, 1, 77, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(velnorathHandleSwitchHard(handle_, c.mode, c.now, c.later, c.budget), VelnorathSuccess);
        const SwitchPayload& s = lastQueued()->switchSettings;
        EXPECT_EQ(lastQueued()->type, uint32_t(CommandSwitch));
        // Mode 2 is stored unchanged. Mode 0 would not be on this idle handle, as the test after
        // this one shows.
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.timeBudgetMicroseconds, c.budget);
        EXPECT_EQ(s.settingsNow.memoryLimitA, c.nowLimitA);
        EXPECT_EQ(s.settingsLater.memoryLimitA, c.laterLimitA);
        EXPECT_EQ(s.settingsLater.memoryLimitB, c.laterLimitB);
        // The start time is recorded only when there is a budget to measure against it.
        EXPECT_EQ(s.startMicroseconds != 0, c.budget != 0);
    }
}

// Stop queues only while the handle runs; neither Stop nor SwitchHard blocks on a handle that is not
// running asynchronously, whatever they ask for (a waiting switch is queued as one nobody waits for).
TEST_F(WorkApiTest, StopAndSwitchOfAnIdleHandleNeverWait) {
    EXPECT_EQ(velnorathHandleStop(handle_, 0), VelnorathSuccess);
    EXPECT_EQ(queuedCount(), 0u);
    // Mode 0 asks to wait. It is tried without and with a budget, and the handle is never started,
    // so a call that really waited would not return.
    EXPECT_EQ(velnorathHandleSwitchHard(handle_, 0, nullptr, nullptr, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleSwitchHard(handle_, 0, nullptr, nullptr, 1000), VelnorathSuccess);
    ASSERT_EQ(queuedCount(), 2u);
    EXPECT_NE(queued()[0]->switchSettings.mode, 0u);
    EXPECT_EQ(handle_->pendingWait, 0u);
}

TEST_F(WorkApiTest, StatesLostRefusesStartAndSwitch) {
    // Set by hand on the handle's context, in place of a real loss, and cleared again before the
    // fixture tears the handle down.
    handle_->context->statesLost = 1;
    EXPECT_EQ(velnorathHandleStart(handle_, 0), VelnorathStatesLost);
    EXPECT_EQ(velnorathHandleSwitchHard(handle_, 0, nullptr, nullptr, 0), VelnorathStatesLost);
    EXPECT_EQ(velnorathHandleFlush(handle_), VelnorathSuccess);  // queueing is not refused
    handle_->context->statesLost = 0;
    EXPECT_EQ(queuedCount(), 1u);
}

TEST_F(WorkApiTest, FlushAndSyncLabelQueueTheirCommands) {
    ASSERT_EQ(velnorathHandleFlush(handle_), VelnorathSuccess);
    EXPECT_EQ(lastQueued()->type, uint32_t(CommandFlush));
    // The label needs more than 32 bits, so a truncated copy would be noticed.
    ASSERT_EQ(velnorathHandleSyncSetLabel(handle_, 0xFEEDFACECAFEull), VelnorathSuccess);
    EXPECT_EQ(lastQueued()->type, uint32_t(CommandSyncLabel));
    EXPECT_EQ(lastQueued()->syncLabel.label, 0xFEEDFACECAFEull);
    EXPECT_EQ(velnorathHandleSyncGetLabel(handle_, nullptr), VelnorathInvalidArgument);
}

TEST_F(WorkApiTest, GetStateReportsTheFirstJob) {
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    uint64_t userData = 1;
    uint32_t state = 0;
    ASSERT_EQ(velnorathHandleGetState(handle_, &userData, &state), VelnorathSuccess);
    EXPECT_EQ(state, uint32_t(VelnorathStateNoJob));
    EXPECT_EQ(userData, 0u);
    EXPECT_EQ(velnorathHandleGetState(handle_, nullptr, nullptr), VelnorathSuccess);

    // Jobs are built by a Start that then pauses; the first job is a render job, then an input change.
    const uint32_t one = 0x3F800000;
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0, nullptr, 0, 21), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFloat, VelnorathTypeFloat, &one, 22), VelnorathSuccess);
    // The switch is queued last: the start first turns the two pushes into jobs and then reaches
    // the paused settings, so the jobs are still there to be inspected.
    const VelnorathRuntimeSettings paused = test::pausedSettings();
    ASSERT_EQ(velnorathHandleSwitchHard(handle_, 0, &paused, nullptr, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleGetState(handle_, &userData, &state), VelnorathSuccess);
    EXPECT_EQ(userData, 21u);
    // The state is paused alone: the queue has been drained and a job exists, so neither of the
    // other two bits is set.
    EXPECT_EQ(state, uint32_t(VelnorathStatePaused));

    // An input-change job first reports no user data.
    ASSERT_EQ(velnorathHandleFlush(handle_), VelnorathSuccess);
    // The flush just queued clears the way: job 21 no longer heads the list, and this change does,
    // followed by render job 24.
    ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, TestInputFloat, VelnorathTypeFloat, &one, 23), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle_, 0, nullptr, 0, 24), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleSwitchHard(handle_, 0, &paused, nullptr, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleGetState(handle_, &userData, &state), VelnorathSuccess);
    EXPECT_EQ(userData, 0u);
    EXPECT_EQ(state, uint32_t(VelnorathStatePaused));
}

}  // namespace
}  // namespace velnorath
