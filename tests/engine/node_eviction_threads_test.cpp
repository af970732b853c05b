// Two handles of one context render with memory limits on their own threads at the same time,
// evicting as they go, while the host reads the context's headroom and a third thread makes and
// releases handles of the same context. Run under ThreadSanitizer.
#include "engine/node_eviction.h"

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/handle.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"
#include "support/memory_graphs.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

constexpr uint64_t kImageBytes = test::kMemoryGraphImageBytes;
constexpr uint64_t kBufferBytes = kImageBytes + kSizeClassHeaderSize;

struct Rendering {
    tools::GraphBlob blob;
    uint64_t limitA = 0;
    VelnorathHandle* handle = nullptr;
    std::vector<std::vector<std::vector<uint8_t>>> rounds;  // outputs of each round
};

std::vector<std::vector<uint8_t>> takeOutputs(VelnorathContext* context, VelnorathHandle* handle) {
    std::vector<std::vector<uint8_t>> outputs;
    for (uint32_t i = 0; i < handle->outputCount; ++i) {
        VelnorathTextureRecord texture{};
        EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, i, 1, &texture), VelnorathSuccess);
        const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
        outputs.emplace_back(bytes, bytes + (bytes != nullptr ? kImageBytes : 0));
        velnorathContextTextureRelease(context, &texture);
    }
    return outputs;
}

// Renders every output of the graph once, synchronously and without limits.
std::vector<std::vector<uint8_t>> referenceRender(const tools::GraphBlob& blob) {
    VelnorathContext* context = nullptr;
    EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    VelnorathHandle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, uint32_t(handle->outputCount), 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    std::vector<std::vector<uint8_t>> outputs = takeOutputs(context, handle);
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    return outputs;
}

std::atomic<uint32_t> budgetReports{0};
void countBudgetReport(VelnorathHandle*, uint32_t) { budgetReports.fetch_add(1); }

TEST(NodeEvictionThreadsTest, TwoHandlesEvictWhileTheHostReadsTheContextHeadroom) {
    constexpr int kRounds = 6;
    Rendering renderings[2];
    renderings[0].blob = test::diamondGraph();
    renderings[0].limitA = 3 * kBufferBytes;
    renderings[1].blob = test::chainGraph();
    renderings[1].limitA = 5 * kBufferBytes;
    const std::vector<std::vector<uint8_t>> references[2] = {referenceRender(renderings[0].blob),
                                                             referenceRender(renderings[1].blob)};

    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    test::CountingAllocator::instance().install(context);
    velnorathContextSetCallback(context, VelnorathBudgetExceededCallbackSlot,
                                reinterpret_cast<void*>(&countBudgetReport));
    for (Rendering& r : renderings) {
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = r.limitA;
        settings.memoryLimitB = r.limitA;
        ASSERT_EQ(velnorathHandleInit(&r.handle, context, r.blob.data(), r.blob.size(), &settings), VelnorathSuccess);
    }
    // Every handle of the context is limited, so the headroom is bounded by the limits' sum (the
    // handles the third thread makes allow one byte each).
    const uint64_t limitSum = renderings[0].limitA + renderings[1].limitA;

    std::atomic<bool> done{false};
    std::atomic<uint32_t> headroomChecks{0};
    std::atomic<uint32_t> handlesMade{0};
    std::thread host([&] {
        while (!done.load()) {
            EXPECT_TRUE(hasContextHeadroom(context, UsageA, 0));
            EXPECT_FALSE(hasContextHeadroom(context, UsageA, limitSum + 3));
            EXPECT_FALSE(hasContextHeadroom(context, UsageB, limitSum + 3));
            headroomChecks.fetch_add(1);
        }
    });
    std::thread maker([&] {
        const tools::GraphBlob blob = test::chainGraph();
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = 1;
        settings.memoryLimitB = 1;
        while (!done.load()) {
            VelnorathHandle* handle = nullptr;
            EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings), VelnorathSuccess);
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
            handlesMade.fetch_add(1);
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        for (Rendering& r : renderings) {
            // Odd rounds invalidate every image first, so that each round computes and evicts anew.
            if (round % 2 == 1) {
                const float value = float(round);
                ASSERT_EQ(velnorathHandlePushSetInput(r.handle, 0, 0, VelnorathTypeFloat, &value, 0), VelnorathSuccess);
            }
            const uint32_t count = uint32_t(r.handle->outputCount);
            // A job per output, the last first, on the chain; one job for all on the diamond.
            if (&r == &renderings[1]) {
                for (uint32_t i = count; i-- > 0;) {
                    ASSERT_EQ(velnorathHandlePushOutputs(r.handle, 0, &i, 1, i), VelnorathSuccess);
                }
            } else {
                ASSERT_EQ(velnorathHandlePushOutputs(r.handle, 0, nullptr, count, 0), VelnorathSuccess);
            }
            ASSERT_EQ(velnorathHandleStart(r.handle, VelnorathStartAsynchronous), VelnorathSuccess);
        }
        for (Rendering& r : renderings) {
            ASSERT_TRUE(test::waitUntil([&] { return test::stopped(r.handle); }));
            r.rounds.push_back(takeOutputs(context, r.handle));
        }
    }
    done.store(true);
    host.join();
    maker.join();
    EXPECT_GT(headroomChecks.load(), 0u);
    EXPECT_GT(handlesMade.load(), 0u);
    EXPECT_GT(budgetReports.load(), 0u);  // the diamond's limit is below what one of its nodes needs

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        for (const auto& outputs : renderings[k].rounds) {
            ASSERT_EQ(outputs.size(), references[k].size());
            for (size_t i = 0; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == references[k][i]) << "output " << i;
        }
        EXPECT_EQ(velnorathHandleRelease(renderings[k].handle), VelnorathSuccess);
    }
    EXPECT_TRUE(hasContextHeadroom(context, UsageA, 0));
    EXPECT_FALSE(hasContextHeadroom(context, UsageA, 1));  // no handle left
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_EQ(test::CountingAllocator::instance().liveBlocks(), 0u);
}

}  // namespace
}  // namespace velnorath
