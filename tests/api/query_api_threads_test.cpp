// GetOutputs while a render thread delivers: both sides hold the output mutex, so the host sees a
// texture either not ready or complete, and takes it exactly once. SetMaxNodeSize and GetOutputDesc
// take no lock while the render thread decodes and delivers: their fields are relaxed atomics on
// both sides, which the ThreadSanitizer run checks.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace velnorath {
namespace {

constexpr uint32_t kOutputs = 8;

// kOutputs uniform Rgba8 nodes 32 pixels wide and 2^log2Height high, output i delivering node i.
tools::GraphBlob uniformOutputs(uint32_t log2Height) {
    tools::GraphBuilder builder;
    for (uint32_t i = 0; i < kOutputs; ++i) {
        tools::UniformColorNode node;
        node.color = true;
        node.head.log2Width = 5;
        node.head.log2Height = uint8_t(log2Height);
        node.value = tools::ParamValue::constantFloats({0.25f, 0.5f, 0.75f, 1.0f});
        builder.addNode(tools::encodeUniformColorNode(node));
        builder.addOutput(10 + i, i, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    }
    return builder.build();
}

TEST(QueryApiThreads, TextureDeliveredByTheRenderThreadIsTakenOnceAndComplete) {
    const tools::GraphBlob blob = uniformOutputs(4);

    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    uint32_t list[kOutputs];
    for (uint32_t i = 0; i < kOutputs; ++i) list[i] = i;
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, list, kOutputs, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, VelnorathStartAsynchronous), VelnorathSuccess);

    // Poll every output until each has been taken once; bounded so a lost delivery fails.
    uint32_t taken = 0;
    bool done[kOutputs] = {};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < kOutputs && std::chrono::steady_clock::now() < limit) {
        for (uint32_t i = 0; i < kOutputs; ++i) {
            VelnorathTextureRecord texture{};
            const VelnorathErrorCode result = velnorathHandleGetOutputs(handle, 0, i, 1, &texture);
            if (result == VelnorathOutputNotReady) continue;
            ASSERT_EQ(result, VelnorathSuccess);
            ASSERT_FALSE(done[i]) << "output " << i << " taken twice";
            done[i] = true;
            ++taken;
            EXPECT_EQ(texture.width, 32);
            EXPECT_EQ(texture.height, 16);
            ASSERT_NE(texture.buffer, nullptr);
            EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(taken, kOutputs);
    EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// A second host thread changes the maxima and reads every output's state, without any lock, while
// an asynchronous render decodes and delivers 32 x 32 nodes round after round. Every texture has a
// side from one of the two maxima pairs (a pair is not set as one).
TEST(QueryApiThreads, MaxNodeSizeAndOutputDescNeedNoLockWhileTheRenderThreadDecodes) {
    constexpr uint32_t kRounds = 64;
    const tools::GraphBlob blob = uniformOutputs(5);

    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    for (uint32_t round = 0; round < kRounds; ++round) {
        ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, round), VelnorathSuccess);
    }

    // One of the two pairs before the render starts: the host thread may first run after every
    // round has been decoded.
    ASSERT_EQ(velnorathHandleSetMaxNodeSize(handle, 5, 4), VelnorathSuccess);
    std::atomic<bool> rendered{false};
    uint32_t badStates = 0;
    std::thread host([&] {
        for (uint32_t step = 0; !rendered.load(std::memory_order_acquire); ++step) {
            const uint32_t side = step % 2 == 0 ? 4 : 5;
            EXPECT_EQ(velnorathHandleSetMaxNodeSize(handle, side, side - 1), VelnorathSuccess);
            VelnorathOutputDesc desc{};
            EXPECT_EQ(velnorathHandleGetOutputDesc(handle, step % kOutputs, &desc), VelnorathSuccess);
            if (desc.state > 2) ++badStates;
        }
    });
    ASSERT_EQ(velnorathHandleStart(handle, VelnorathStartAsynchronous), VelnorathSuccess);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint32_t state = VelnorathStateRunning;
    while ((state & VelnorathStateRunning) != 0 && std::chrono::steady_clock::now() < limit) {
        uint64_t job = 0;
        ASSERT_EQ(velnorathHandleGetState(handle, &job, &state), VelnorathSuccess);
        std::this_thread::yield();
    }
    rendered.store(true, std::memory_order_release);
    host.join();
    EXPECT_EQ(state & VelnorathStateRunning, 0u);
    EXPECT_EQ(badStates, 0u);

    for (uint32_t i = 0; i < kOutputs; ++i) {
        VelnorathTextureRecord texture{};
        ASSERT_EQ(velnorathHandleGetOutputs(handle, 0, i, 1, &texture), VelnorathSuccess) << "output " << i;
        EXPECT_TRUE(texture.width == 16 || texture.width == 32) << texture.width;
        EXPECT_TRUE(texture.height == 8 || texture.height == 16) << texture.height;
        EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
    }
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

}  // namespace
}  // namespace velnorath
