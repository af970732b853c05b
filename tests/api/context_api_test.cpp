/*
 * Exercises the life of a context through the public C interface: opening, argument checks, memory
 * and texture release, slot reuse and worker threads. Contexts come from one pool of slots that
 * the tests share, so a context left open by one test would change the slot counts the next one
 * sees. Tests normally obtain contexts through the fixture, which releases them at the end; a test
 * that releases a context itself opens it directly or removes it from the fixture's list. The
 * counting allocator and the core count override are shared too, so each has to be set before the
 * step that depends on it.
 */
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/texture_buffers.h"
#include "support/counting_allocator.h"
#include "support/threads.h"

namespace velnorath {
namespace {

using test::settledThreadCount;
using test::threadCount;

// Every test leaves the pool as it found it: all 8 slots free.
class ContextTest : public ::testing::Test {
protected:
    // The override is cleared after every release, so that the next test starts with the real core
    // count.
    void TearDown() override {
        for (VelnorathContext* context : contexts_) EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        clearProcessorCoreCountOverride();
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed
    // initialisation therefore returns null, and a caller that needs the context has to check for
    // it.
    VelnorathContext* open() {
        VelnorathContext* context = nullptr;
        EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        if (context != nullptr) contexts_.push_back(context);
        return context;
    }
    // Contexts still open, in the order they were opened. One that a test releases must be erased
    // from here, or the second release in TearDown is refused and fails the test.
    std::vector<VelnorathContext*> contexts_;
};

TEST_F(ContextTest, InitArgumentChecks) {
    struct Case {
        const char* name;
        bool nullResult;
        uint32_t apiVersion;
        uint32_t flags;
        VelnorathErrorCode expected;
    };
    // The accepted versions run from 0x10000 to 0x1FFFF, those with 1 in the upper 16 bits. The
    // second row has three faults at once and expects the one for the null pointer, which fixes
    // the order of the checks. Flags of exactly 1 are refused while 0xFFFFFFFF passes, so a check
    // of the lowest bit alone would fail the last row.
    const Case cases[] = {
        {"null result", true, 0x10000, 0, VelnorathInvalidArgument},
        {"null result before a bad version", true, 0x20000, 1, VelnorathInvalidArgument},
        {"highest 1.x version", false, 0x1FFFF, 0, VelnorathSuccess},
        {"version 2", false, 0x20000, 0, VelnorathApiVersionMismatch},
        {"version below 1", false, 0xFFFF, 0, VelnorathApiVersionMismatch},
        {"flags 1", false, 0x10000, 1, VelnorathInvalidInitFlags},
        {"flags all set", false, 0x10000, 0xFFFFFFFF, VelnorathSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelnorathContext* context = nullptr;
        EXPECT_EQ(velnorathContextInitImpl(c.nullResult ? nullptr : &context, nullptr, c.apiVersion, c.flags),
                  c.expected);
        if (c.expected == VelnorathSuccess) {
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->apiVersion, c.apiVersion);
            EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        } else {
            // The variable started as null, so this shows that a refused call stored nothing
            // through the result pointer.
            EXPECT_EQ(context, nullptr);
        }
    }
    // None of the refused calls claimed a slot: all eight are still there.
    for (uint32_t i = 0; i < kContextSlotCount; ++i) ASSERT_NE(open(), nullptr);
}

TEST_F(ContextTest, ContextFunctionsCheckTheirArguments) {
    VelnorathContext* context = open();
    EXPECT_EQ(velnorathContextSetCallback(nullptr, 0, nullptr), VelnorathInvalidContext);
    // Callback slots run from 0 to 12, so 12 is the last one accepted, and 13 and -1 are the
    // nearest values outside on either side. A null callback is allowed.
    EXPECT_EQ(velnorathContextSetCallback(context, 12, nullptr), VelnorathSuccess);
    EXPECT_EQ(velnorathContextSetCallback(context, 13, nullptr), VelnorathInvalidArgument);
    EXPECT_EQ(velnorathContextSetCallback(context, -1, nullptr), VelnorathInvalidArgument);
    EXPECT_EQ(velnorathContextMemoryFree(nullptr, nullptr), VelnorathInvalidContext);
    EXPECT_EQ(velnorathContextRestoreStates(nullptr), VelnorathInvalidContext);
    EXPECT_EQ(velnorathContextRestoreStates(context), VelnorathSuccess);
    EXPECT_EQ(velnorathContextGetOpaqueGraphicsDevice(context), nullptr);
    EXPECT_EQ(velnorathContextRelease(nullptr), VelnorathInvalidContext);
    // An address inside a slot but not at its start must not pass for the context. The context
    // itself stays live and is released by TearDown.
    EXPECT_EQ(velnorathContextRelease(reinterpret_cast<VelnorathContext*>(reinterpret_cast<uint8_t*>(context) + 8)),
              VelnorathInvalidContext);
}

TEST_F(ContextTest, TextureReleaseFreesThroughTheCallback) {
    VelnorathContext* context = open();
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    allocator.install(context);
    VelnorathTextureRecord texture{};
    EXPECT_EQ(velnorathContextTextureRelease(nullptr, &texture), VelnorathInvalidContext);
    EXPECT_EQ(velnorathContextTextureRelease(context, nullptr), VelnorathInvalidArgument);
    // A zeroed record has a null buffer, which is refused before the free callback is reached, as
    // the count below confirms.
    EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathInvalidArgument);
    EXPECT_EQ(allocator.frees(), 0u);

    texture.buffer = contextAlloc(context, 256, 16);
    // Gives the record a nonzero field besides the buffer, so that the comparison below would also
    // notice a cleared width.
    texture.width = 8;
    const VelnorathTextureRecord before = texture;
    EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
    EXPECT_EQ(allocator.frees(), 1u);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    // Because the buffer pointer is not cleared, it dangles after the release, and the host must
    // not use or release it again.
    EXPECT_EQ(std::memcmp(&before, &texture, sizeof texture), 0);  // the record is left as it was

    void* block = contextAlloc(context, 8, 8);
    EXPECT_EQ(velnorathContextMemoryFree(context, block), VelnorathSuccess);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
}

// Textures go back before their context. A texture the host still holds at ContextRelease is no
// longer the engine's to free: the release of a context already released is refused and reaches
// neither the gone cache nor the host's free callback, and the host frees the block with its own.
TEST_F(ContextTest, TextureReleaseAfterTheContextIsReleasedIsRefused) {
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    allocator.install(context);
    // Fetched while the context is live, since the block is freed by hand after the context is
    // gone.
    const auto hostFree = contextCallback<VelnorathFreeCallback>(context, VelnorathFreeCallbackSlot);
    VelnorathTextureRecord texture{};
    texture.buffer = takeTextureBuffer(context, 4096);
    ASSERT_NE(texture.buffer, nullptr);
    ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    // Read after the context's release, which may itself free blocks through the callback; only
    // calls made from here on count.
    const uint64_t frees = allocator.frees();

    EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathInvalidContext);
    EXPECT_EQ(allocator.frees(), frees);
    // The one block left is the texture's, so the release has given back everything else it held
    // from this allocator.
    EXPECT_EQ(allocator.liveBlocks(), 1u);
    hostFree(texture.buffer);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
}

TEST_F(ContextTest, AllocationsAskForAtLeastEightBytesAlignment) {
    VelnorathContext* context = open();
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    allocator.install(context);
    // Requests for 1 and 4 must reach the callback as 8, while larger ones may not lower the
    // minimum recorded.
    for (uint64_t alignment : {1u, 4u, 8u, 16u, 64u}) contextFree(context, contextAlloc(context, 24, alignment));
    EXPECT_EQ(allocator.smallestAlignment(), 8u);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(ContextTest, PoolHoldsEightContextsAndReusesTheLowestFreeSlot) {
    for (uint32_t i = 0; i < kContextSlotCount; ++i) ASSERT_NE(open(), nullptr);
    VelnorathContext* ninth = nullptr;
    EXPECT_EQ(velnorathContextInit(&ninth, nullptr), VelnorathContextPoolFull);
    EXPECT_EQ(ninth, nullptr);

    VelnorathContext* third = contexts_[2];
    VelnorathContext* sixth = contexts_[5];
    // Index 5 is released before index 2, yet index 2 must be handed out first: the choice goes by
    // position in the pool and not by how long a slot has been free.
    ASSERT_EQ(velnorathContextRelease(sixth), VelnorathSuccess);
    ASSERT_EQ(velnorathContextRelease(third), VelnorathSuccess);
    // The higher index goes first; erasing index 2 first would move the other entry from 5 to 4.
    contexts_.erase(contexts_.begin() + 5);
    contexts_.erase(contexts_.begin() + 2);
    EXPECT_EQ(open(), third);
    EXPECT_EQ(open(), sixth);
}

TEST_F(ContextTest, ReleaseRefusesFreeSlotsAndContextsWithHandles) {
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathInvalidContext);

    context = open();
    // A handle still in the context's list keeps it alive.
    context->handles = reinterpret_cast<VelnorathHandle*>(context);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathContextBusy);
    EXPECT_NE(findLiveContext(context), nullptr);
    // Must be reset before TearDown, whose release would otherwise return VelnorathContextBusy.
    context->handles = nullptr;
}

TEST_F(ContextTest, CoreCountSizesTheWorkerPool) {
    struct Case {
        uint32_t cores;
        uint32_t workers;
    };
    // 40 is cut to kMaxPoolWorkers and 0 is raised to 1. The four contexts stay open together
    // until TearDown, with 31 + 4 + 0 + 0 = 35 worker threads between them.
    for (const Case c : {Case{40, 32}, Case{0, 1}, Case{1, 1}, Case{5, 5}}) {
        SCOPED_TRACE(c.cores);
        // Has to come before open, because the pool is sized during initialisation.
        overrideProcessorCoreCount(c.cores);
        VelnorathContext* context = open();
        EXPECT_EQ(context->coreCount, c.workers);
        EXPECT_EQ(context->workerPool.workerCount, c.workers);
    }
}

TEST_F(ContextTest, ReleaseEndsEveryWorkerThread) {
    const uint32_t before = threadCount();
    overrideProcessorCoreCount(6);
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    EXPECT_EQ(threadCount(), before + 5);  // worker 0 is the rendering thread
    ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    // A thread that has been joined can still appear in the system's count for a moment, so the
    // settled count is compared here.
    EXPECT_EQ(settledThreadCount(before), before);
}

}  // namespace
}  // namespace velnorath
