// GetOutputs while a render thread delivers: both sides hold the output mutex, so the host sees a
// texture either not ready or complete, and takes it exactly once.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace velnorath {
namespace {

TEST(QueryApiThreads, TextureDeliveredByTheRenderThreadIsTakenOnceAndComplete) {
    constexpr uint32_t kOutputs = 8;
    tools::GraphBuilder builder;
    for (uint32_t i = 0; i < kOutputs; ++i) {
        tools::UniformColorNode node;
        node.color = true;
        node.head.log2Width = 5;
        node.head.log2Height = 4;
        node.value = tools::ParamValue::constantFloats({0.25f, 0.5f, 0.75f, 1.0f});
        builder.addNode(tools::encodeUniformColorNode(node));
        builder.addOutput(10 + i, i, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    }
    const tools::GraphBlob blob = builder.build();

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

}  // namespace
}  // namespace velnorath
