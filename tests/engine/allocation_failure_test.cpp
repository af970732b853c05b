// A graph with a node of every kind, loaded and rendered through the public interface while the
// Nth allocation the engine asks the host for is refused, for every N: HandleInit refuses with
// OutOfMemory and leaves nothing behind, or the render ends with every output either delivered with
// the pixels of a render that had all its memory, or delivered failed (no buffer, mip count 0).
// A second render once memory is back delivers every output right: a failed job leaves no wrong
// node image in the cache. After the release nothing is left allocated.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/counting_allocator.h"
#include "support/every_kind_graph.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using test::EveryKindGraph;
using test::everyKindGraph;

// Two processors: the failures reach the workers' allocations too, and the order of allocations
// stays nearly the same from one run to the next.
VelnorathRuntimeSettings twoWorkers() {
    VelnorathRuntimeSettings settings{};
    for (uint32_t i = 2; i < 32; ++i) settings.processors[i] = 1;
    return settings;
}

struct Delivery {
    bool delivered = false;
    bool failed = false;  // delivered without buffer and with mip count 0
    std::vector<uint8_t> bytes;
};

// Renders every output synchronously and takes each one that was delivered.
std::vector<Delivery> renderAll(VelnorathContext* context, VelnorathHandle* handle, const EveryKindGraph& graph) {
    std::vector<Delivery> deliveries(graph.outputs.size());
    const VelnorathErrorCode pushed = velnorathHandlePushOutputs(handle, 0, nullptr, uint32_t(graph.outputs.size()), 0);
    EXPECT_TRUE(pushed == VelnorathSuccess || pushed == VelnorathOutOfMemory) << pushed;
    velnorathHandleStart(handle, 0);
    for (uint32_t i = 0; i < graph.outputs.size(); ++i) {
        VelnorathTextureRecord texture{};
        if (velnorathHandleGetOutputs(handle, 0, i, 1, &texture) != VelnorathSuccess) continue;
        Delivery& d = deliveries[i];
        d.delivered = true;
        d.failed = texture.buffer == nullptr || texture.mipCount == 0;
        if (!d.failed) {
            const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
            d.bytes.assign(bytes, bytes + graph.outputs[i].bytes);
        }
        EXPECT_EQ(d.failed, texture.buffer == nullptr && texture.mipCount == 0) << graph.outputs[i].name;
        if (texture.buffer != nullptr) {
            EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
        }
    }
    return deliveries;
}

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
    }
    void TearDown() override {
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
        allocator().reset();
    }
    static CountingAllocator& allocator() { return CountingAllocator::instance(); }
    static bool refusedOne() {
        for (const CountingAllocator::Allocation& a : allocator().log()) {
            if (a.refused) return true;
        }
        return false;
    }

    VelnorathContext* context_ = nullptr;
};

TEST_F(AllocationFailureTest, EveryKindGraphUnderEveryRefusedAllocation) {
    const EveryKindGraph graph = everyKindGraph();
    const VelnorathRuntimeSettings settings = twoWorkers();

    // The render with all its memory: every output delivered.
    std::vector<Delivery> reference;
    {
        VelnorathHandle* handle = nullptr;
        ASSERT_EQ(velnorathHandleInit(&handle, context_, graph.blob.data(), graph.blob.size(), &settings),
                  VelnorathSuccess);
        reference = renderAll(context_, handle, graph);
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_TRUE(reference[i].delivered && !reference[i].failed) << graph.outputs[i].name;
        }
    }
    ASSERT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
    context_ = nullptr;
    EXPECT_EQ(allocator().liveBlocks(), 0u);

    uint64_t initFailures = 0, failedRenders = 0;
    // The small graph keeps the loop short: a few hundred allocations in all.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " refused");
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        allocator().failAllocation(n);

        VelnorathHandle* handle = nullptr;
        const VelnorathErrorCode init =
            velnorathHandleInit(&handle, context_, graph.blob.data(), graph.blob.size(), &settings);
        bool done = false;
        if (init != VelnorathSuccess) {
            EXPECT_EQ(init, VelnorathOutOfMemory);
            EXPECT_EQ(handle, nullptr);
            initFailures += 1;
        } else {
            const std::vector<Delivery> first = renderAll(context_, handle, graph);
            const bool refused = refusedOne();
            bool anyFailed = false;
            for (size_t i = 0; i < first.size(); ++i) {
                SCOPED_TRACE(graph.outputs[i].name);
                anyFailed |= !first[i].delivered || first[i].failed;
                if (first[i].delivered && !first[i].failed) {
                    EXPECT_EQ(first[i].bytes, reference[i].bytes);
                }
            }
            // Without a refusal nothing may fail; with one the render must say so somewhere.
            EXPECT_EQ(anyFailed, refused) << "a refused allocation that no output reports, or a failure without one";
            failedRenders += anyFailed ? 1 : 0;
            done = !refused;

            allocator().failAllocation(0);
            const std::vector<Delivery> second = renderAll(context_, handle, graph);
            for (size_t i = 0; i < second.size(); ++i) {
                SCOPED_TRACE(graph.outputs[i].name);
                EXPECT_TRUE(second[i].delivered && !second[i].failed);
                EXPECT_EQ(second[i].bytes, reference[i].bytes);
            }
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        context_ = nullptr;
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        if (done || HasFailure()) break;
    }
    EXPECT_GT(initFailures, 0u);
    EXPECT_GT(failedRenders, 0u);
}

}  // namespace
}  // namespace velnorath
