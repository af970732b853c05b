// The size-class cache (class selection, reuse, refusals, release, ownership) and the memory
// budget's eviction steps, on handles built by hand in a real context with the counting allocator.
#include "runtime/size_class_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/handle.h"
#include "engine/node_release.h"
#include "runtime/context.h"
#include "runtime/memory_poison.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kHeader = kSizeClassHeaderSize;

// What the fake evictor and the budget callback saw. Function pointers carry no user data, so
// the fixture points this at its own record.
struct EvictionLog {
    struct Call {
        Handle* handle;
        int32_t which;
        uint64_t limit;
    };
    std::vector<Call> evictions;
    std::vector<std::pair<Handle*, uint32_t>> reports;
    std::function<void(Handle*, int32_t, uint64_t)> action;  // what the evictor does
};
EvictionLog* activeLog = nullptr;

void fakeEvictor(Handle* handle, int32_t which, uint64_t limit) {
    activeLog->evictions.push_back({handle, which, limit});
    if (activeLog->action) activeLog->action(handle, which, limit);
}

void recordReport(Handle* handle, uint32_t limitCode) { activeLog->reports.emplace_back(handle, limitCode); }

// A stand-in for a pending job: the budget only tests the job list for null.
alignas(8) unsigned char pendingJob[64];

class SizeClassCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        velnorathContextSetCallback(context_, VelnorathBudgetExceededCallbackSlot,
                                    reinterpret_cast<void*>(&recordReport));
        activeLog = &log_;
        setNodeImageEvictor(&fakeEvictor);
        handle_ = makeHandle(0, 0);
    }
    void TearDown() override {
        setNodeImageEvictor(nullptr);
        activeLog = nullptr;
        for (auto& handle : handles_) destroySizeClassCache(&handle->sizeClassCache);
        velnorathContextRelease(context_);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
    }
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    // A zeroed handle of the context with its cache and budget initialised; limits as in settings.
    Handle* makeHandle(uint64_t limitA, uint64_t limitB) {
        auto& handle = handles_.emplace_back(std::make_unique<VelnorathHandle>());
        handle->context = context_;
        handle->currentSettings.memoryLimitA = limitA;
        handle->currentSettings.memoryLimitB = limitB;
        EXPECT_TRUE(initSizeClassCache(&handle->sizeClassCache, handle.get()));
        initMemoryBudget(&handle->budget, handle.get());
        return handle.get();
    }
    void setLimits(uint64_t limitA, uint64_t limitB) {
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = limitA;
        settings.memoryLimitB = limitB;
        setMemoryLimits(&handle_->budget, &settings);
    }
    void* alloc(uint64_t size) { return sizeClassAlloc(&handle_->sizeClassCache, size); }
    MemoryBudget& budget() { return handle_->budget; }

    VelnorathContext* context_ = nullptr;
    std::vector<std::unique_ptr<VelnorathHandle>> handles_;
    Handle* handle_ = nullptr;
    EvictionLog log_;
};

TEST(SizeClassLog2Test, FloorAndCeiling) {
    struct Case {
        uint64_t v;
        uint32_t floor;
        uint32_t ceil;
    };
    const Case cases[] = {
        {1, 0, 0},
        {2, 1, 1},
        {3, 1, 2},
        {4096, 12, 12},
        {4097, 12, 13},
        {uint64_t{1} << 32, 32, 32},
        {(uint64_t{1} << 32) + 1, 32, 33},
        {UINT64_MAX, 63, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(floorLog2(c.v), c.floor);
        EXPECT_EQ(ceilLog2(c.v), c.ceil);
    }
}

TEST_F(SizeClassCacheTest, RequestsRoundUpToAlignedPowerOfTwoBuffers) {
    struct Case {
        uint64_t size;
        uint32_t sizeClass;
    };
    const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {63, 6}, {64, 6}, {65, 7}, {3000, 12}, {4097, 13}, {kMiB, 20}};
    std::vector<void*> areas;
    uint64_t usage = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* area = alloc(c.size);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % 64, 0u);
        EXPECT_EQ(sizeClassBytes(area), uint64_t{1} << c.sizeClass);
        usage += (uint64_t{1} << c.sizeClass) + kHeader;
        EXPECT_EQ(budget().usageA, usage);
        areas.push_back(area);
    }
    EXPECT_EQ(allocator().smallestAlignment(), 64u);
    for (void* area : areas) sizeClassFree(area);
    EXPECT_EQ(budget().usageA, usage);
}

TEST_F(SizeClassCacheTest, FreedBufferIsReusedByTheNextRequestOfItsClass) {
    void* first = alloc(3000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sizeClassBytes(first), 4096u);
    EXPECT_EQ(budget().usageA, 4160u);
    void* other = alloc(2048);  // class 11 keeps its own list
    sizeClassFree(first);
    sizeClassFree(other);
    EXPECT_EQ(budget().usageA, 4160u + 2048u + kHeader);

    const uint64_t allocations = allocator().allocations();
    EXPECT_EQ(alloc(4096), first);
    EXPECT_EQ(alloc(2048), other);
    EXPECT_EQ(allocator().allocations(), allocations);
    EXPECT_EQ(budget().usageA, 4160u + 2048u + kHeader);
    sizeClassFree(first);
    sizeClassFree(other);
}

// With a poison pattern set, new and recycled buffers come filled with it, whole class included;
// without one, a recycled buffer keeps what it held.
TEST_F(SizeClassCacheTest, PoisonFillsNewAndRecycledBuffers) {
    const auto holdsOnly = [](const void* block, uint64_t bytes, uint32_t word) {
        const auto* p = static_cast<const uint8_t*>(block);
        for (uint64_t i = 0; i < bytes; ++i) {
            if (p[i] != uint8_t(word >> (8 * (i % 4)))) return false;
        }
        return true;
    };
    setMemoryPoison(0x11223344);
    void* block = alloc(3000);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(holdsOnly(block, 4096, 0x11223344)) << "a new buffer";
    std::memset(block, 0, 4096);
    sizeClassFree(block);
    setMemoryPoison(0xA5A5F00D);
    ASSERT_EQ(alloc(4096), block);
    EXPECT_TRUE(holdsOnly(block, 4096, 0xA5A5F00D)) << "a recycled buffer";
    clearMemoryPoison();
    sizeClassFree(block);
    ASSERT_EQ(alloc(4096), block);
    EXPECT_TRUE(holdsOnly(block, 4096, 0xA5A5F00D)) << "no pattern: the buffer is not filled";
    sizeClassFree(block);
}

TEST_F(SizeClassCacheTest, RefusesSizesWithoutAClass) {
    for (uint64_t size : {uint64_t{0}, (uint64_t{1} << 32) + 1, UINT64_MAX}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(alloc(size), nullptr);
    }
    EXPECT_EQ(allocator().allocations(), 0u);
    EXPECT_EQ(budget().usageA, 0u);
    EXPECT_TRUE(log_.evictions.empty());
}

TEST_F(SizeClassCacheTest, FailedHostAllocationGivesNullAndLeavesUsage) {
    void* kept = alloc(4096);
    allocator().failAllocation(allocator().allocations() + 1);
    EXPECT_EQ(alloc(8192), nullptr);
    EXPECT_EQ(budget().usageA, 4096u + kHeader);
    // Nothing was put on a list: the next request of that class goes to the host again.
    void* next = alloc(8192);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(budget().usageA, 4096u + 8192u + 2 * kHeader);
    sizeClassFree(kept);
    sizeClassFree(next);
}

TEST_F(SizeClassCacheTest, ReleaseFreesEveryIdleBufferAndLowersUsage) {
    std::vector<void*> areas;
    for (uint64_t size : {1u, 100u, 4096u, 4096u, 70000u}) areas.push_back(alloc(size));
    void* held = alloc(512);
    for (void* area : areas) sizeClassFree(area);

    EXPECT_TRUE(releaseSizeClassCache(&handle_->sizeClassCache));
    EXPECT_EQ(allocator().liveBlocks(), 1u);
    EXPECT_EQ(budget().usageA, 512u + kHeader);
    EXPECT_FALSE(releaseSizeClassCache(&handle_->sizeClassCache));

    // Usage that left with a cache transfer is not taken below 0.
    sizeClassFree(held);
    budget().usageA = 100;
    EXPECT_TRUE(releaseSizeClassCache(&handle_->sizeClassCache));
    EXPECT_EQ(budget().usageA, 0u);
    EXPECT_EQ(allocator().liveBlocks(), 0u);
}

TEST_F(SizeClassCacheTest, FreedBufferReturnsToTheCacheInItsHeader) {
    Handle* other = makeHandle(0, 0);
    void* area = alloc(4096);
    // A cache transfer hands the image and the usage of its buffer to the other handle.
    adoptSizeClassBuffer(&other->sizeClassCache, area);
    other->budget.usageA = budget().usageA.load();
    budget().usageA = 0;
    sizeClassFree(area);

    EXPECT_EQ(sizeClassAlloc(&other->sizeClassCache, 4096), area);
    sizeClassFree(area);
    void* own = alloc(4096);
    EXPECT_NE(own, area);
    sizeClassFree(own);

    EXPECT_TRUE(releaseSizeClassCache(&handle_->sizeClassCache));
    EXPECT_EQ(budget().usageA, 0u);
    EXPECT_EQ(allocator().liveBlocks(), 1u);  // the adopted buffer waits in the other cache
    EXPECT_TRUE(releaseSizeClassCache(&other->sizeClassCache));
    EXPECT_EQ(other->budget.usageA, 0u);
}

TEST_F(SizeClassCacheTest, LimitsComeFromTheSettingsWithZeroUnlimited) {
    EXPECT_EQ(budget().limitA, UINT64_MAX);
    EXPECT_EQ(budget().limitB, UINT64_MAX);
    Handle* limited = makeHandle(5 * kMiB, 7 * kMiB);
    EXPECT_EQ(limited->budget.limitA, 5 * kMiB);
    EXPECT_EQ(limited->budget.limitB, 7 * kMiB);
    EXPECT_EQ(limited->budget.handle, limited);

    setLimits(3 * kMiB, 0);
    EXPECT_EQ(budget().limitA, 3 * kMiB);
    EXPECT_EQ(budget().limitB, UINT64_MAX);
    setLimits(0, 0);
    void* big = alloc(64 * kMiB);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(log_.evictions.empty());
    EXPECT_TRUE(log_.reports.empty());
    sizeClassFree(big);
}

// A miss that would pass limit A evicts first, down to limitA - bytes (0 when the buffer alone is
// larger than the limit), and allocates even when eviction fell short. The host hears of every
// overrun, also of a buffer that passes the limit on its own on an empty cache.
TEST_F(SizeClassCacheTest, MissEvictsToMakeRoomForTheNewBuffer) {
    struct Case {
        uint64_t limit;
        uint64_t usage;
        uint64_t size;
        bool evicts;
        uint64_t target;
        bool reported;  // the fake evictor frees nothing
    };
    const Case cases[] = {
        {kMiB, kMiB, 256 * kKiB, true, 768 * kKiB - kHeader, true},
        {kMiB, 4096, kMiB, true, 0, true},
        {4096, 100, 8192, true, 0, true},
        {kMiB, 0, kMiB, false, 0, true},             // nothing to evict, but the buffer alone passes the limit
        {kMiB + kHeader, 0, kMiB, false, 0, false},  // exactly at the limit
        {kMiB, 768 * kKiB - kHeader, 256 * kKiB, false, 0, false},
        {kMiB, 768 * kKiB - kHeader + 1, 256 * kKiB, true, 768 * kKiB - kHeader, true},
        {kMiB, 2 * kMiB, 4096, true, kMiB - 4096 - kHeader, true},
    };
    handle_->jobs = reinterpret_cast<RenderJob*>(pendingJob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.usage);
        log_ = {};
        setLimits(c.limit, 0);
        budget().usageA = c.usage;
        void* area = alloc(c.size);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(log_.evictions.size(), c.evicts ? 1u : 0u);
        if (c.evicts) {
            EXPECT_EQ(log_.evictions[0].handle, handle_);
            EXPECT_EQ(log_.evictions[0].which, UsageA);
            EXPECT_EQ(log_.evictions[0].limit, c.target);
        }
        EXPECT_EQ(log_.reports.size(), c.reported ? 1u : 0u);
        EXPECT_EQ(budget().usageA, c.usage + sizeClassBytes(area) + kHeader);

        // A hit never evicts, whatever the usage.
        sizeClassFree(area);
        log_ = {};
        EXPECT_EQ(alloc(c.size), area);
        EXPECT_TRUE(log_.evictions.empty());
        sizeClassFree(area);
        budget().usageA = sizeClassBytes(area) + kHeader;
        releaseSizeClassCache(&handle_->sizeClassCache);
    }
    handle_->jobs = nullptr;
}

TEST_F(SizeClassCacheTest, IdleBuffersGoFirstAndMayMakeEvictionUnneeded) {
    void* idle = alloc(64 * kKiB);
    void* held = alloc(64 * kKiB);
    sizeClassFree(idle);
    handle_->jobs = reinterpret_cast<RenderJob*>(pendingJob);

    setLimits(100 * kKiB, 0);
    EXPECT_TRUE(log_.evictions.empty());
    EXPECT_TRUE(log_.reports.empty());
    EXPECT_EQ(budget().usageA, 64 * kKiB + kHeader);
    EXPECT_EQ(allocator().liveBlocks(), 1u);

    handle_->jobs = nullptr;
    sizeClassFree(held);
}

// The host hears of a usage above its limit only when eviction could not bring it down; usage A
// reports 0, usage B 16. Eviction for usage B leaves the idle buffers alone.
TEST_F(SizeClassCacheTest, BudgetCallbackOnlyWhenEvictionFallsShort) {
    struct Case {
        int32_t which;
        bool evictorFrees;
        bool callbackInstalled;
        std::vector<uint32_t> reports;
    };
    const Case cases[] = {
        {UsageA, true, true, {}}, {UsageA, false, true, {0}},  {UsageA, false, false, {}},
        {UsageB, true, true, {}}, {UsageB, false, true, {16}},
    };
    handle_->jobs = reinterpret_cast<RenderJob*>(pendingJob);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        SCOPED_TRACE(c.evictorFrees);
        log_ = {};
        std::vector<void*> held;
        for (int i = 0; i < 4; ++i) held.push_back(alloc(64 * kKiB));
        void* idle = alloc(4096);
        sizeClassFree(idle);
        budget().usageB = c.which == UsageB ? 4 * kMiB : 0;
        velnorathContextSetCallback(context_, VelnorathBudgetExceededCallbackSlot,
                                    c.callbackInstalled ? reinterpret_cast<void*>(&recordReport) : nullptr);
        // What a real evictor does: release images, whose buffers return to the cache, then trim it.
        if (c.evictorFrees) {
            log_.action = [&](Handle* handle, int32_t which, uint64_t) {
                if (which == UsageB) {
                    handle->budget.usageB = 0;
                    return;
                }
                for (void* area : held) sizeClassFree(area);
                held.clear();
                releaseSizeClassCache(&handle->sizeClassCache);
            };
        }
        if (c.which == UsageA) {
            setLimits(128 * kKiB, 0);
        } else {
            setLimits(0, kMiB);
            EXPECT_EQ(allocator().liveBlocks(), 5u);  // the idle buffer stayed
        }
        ASSERT_EQ(log_.evictions.size(), 1u);
        EXPECT_EQ(log_.evictions[0].which, c.which);
        EXPECT_EQ(log_.evictions[0].limit, c.which == UsageA ? 128 * kKiB : kMiB);
        std::vector<uint32_t> codes;
        for (auto& [handle, code] : log_.reports) {
            EXPECT_EQ(handle, handle_);
            codes.push_back(code);
        }
        EXPECT_EQ(codes, c.reports);
        EXPECT_EQ(handle_->flags & FlagEvicting, 0u);

        for (void* area : held) sizeClassFree(area);
        setLimits(0, 0);
        releaseSizeClassCache(&handle_->sizeClassCache);
    }
    handle_->jobs = nullptr;
}

// An eviction that frees buffers may come back into evictNodeImages: that nested call trims the
// cache and reports, but starts no second eviction.
TEST_F(SizeClassCacheTest, NestedEvictionOnlyTrimsAndReports) {
    std::vector<void*> held;
    for (int i = 0; i < 4; ++i) held.push_back(alloc(64 * kKiB));
    handle_->jobs = reinterpret_cast<RenderJob*>(pendingJob);
    uint64_t usageAfterNested = 0;
    bool evictingInside = false;
    log_.action = [&](Handle* handle, int32_t which, uint64_t limit) {
        evictingInside = (handle->flags & FlagEvicting) != 0;
        sizeClassFree(held.back());
        held.pop_back();
        evictNodeImages(&handle->budget, which, limit);
        usageAfterNested = handle->budget.usageA;
    };
    setLimits(64 * kKiB, 0);

    EXPECT_EQ(log_.evictions.size(), 1u);
    EXPECT_TRUE(evictingInside);
    EXPECT_EQ(usageAfterNested, 3 * (64 * kKiB + kHeader));  // the nested call trimmed the cache
    // Both the nested call and the outer one found usage still above the limit.
    ASSERT_EQ(log_.reports.size(), 2u);
    EXPECT_EQ(log_.reports[0].second, 0u);
    EXPECT_EQ(handle_->flags & FlagEvicting, 0u);

    handle_->jobs = nullptr;
    for (void* area : held) sizeClassFree(area);
}

// Below 4096 bytes a handle with no pending job drops everything itself instead of ranking images.
TEST_F(SizeClassCacheTest, TinyLimitWithoutPendingJobDropsEverything) {
    struct Case {
        bool jobPending;
        uint64_t limit;
        bool evictorCalled;
    };
    const Case cases[] = {{false, 4095, false}, {false, 0, false}, {false, 4096, true}, {true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.jobPending);
        log_ = {};
        void* held = alloc(8192);
        void* idle = alloc(8192);
        sizeClassFree(idle);
        handle_->jobs = c.jobPending ? reinterpret_cast<RenderJob*>(pendingJob) : nullptr;
        evictNodeImages(&budget(), UsageA, c.limit);
        EXPECT_EQ(log_.evictions.size(), c.evictorCalled ? 1u : 0u);
        EXPECT_EQ(allocator().liveBlocks(), 1u);
        EXPECT_EQ(log_.reports.size(), 1u);  // the held buffer keeps usage above the limit
        handle_->jobs = nullptr;
        sizeClassFree(held);
        releaseSizeClassCache(&handle_->sizeClassCache);
    }
}

// The same drop on a handle with node images: every image goes, its buffer back to the host.
TEST_F(SizeClassCacheTest, DroppingEverythingReleasesEveryNodeImage) {
    GraphNodeState states[3]{};
    handle_->nodeStates = states;
    handle_->nodeCount = 3;
    for (int i : {0, 2}) {
        states[i].image =
            newImageBuffer(&context_->imageRecordPool, context_, 6, 6, static_cast<uint8_t>(PixelFormat::Rgba8));
        ASSERT_NE(states[i].image, nullptr);
        ASSERT_TRUE(allocateImageData(handle_, states[i].image));
    }
    EXPECT_EQ(budget().usageA, 2 * (16 * kKiB + kHeader));

    setLimits(4000, 0);
    EXPECT_TRUE(log_.evictions.empty());
    EXPECT_TRUE(log_.reports.empty());
    EXPECT_EQ(budget().usageA, 0u);
    for (const GraphNodeState& state : states) EXPECT_EQ(state.image, nullptr);
    handle_->nodeStates = nullptr;
    handle_->nodeCount = 0;
}

}  // namespace
}  // namespace velnorath
