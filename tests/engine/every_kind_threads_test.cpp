// The every-kind graph (text, pattern scatter, per-pixel programs, image inputs and every filter)
// rendered by several handles of one context at once: two render on their own threads while host
// threads push requests to them, and the test's thread moves the cached images of a third handle
// into a fourth with cache transfers and renders that one synchronously, interleaved with the
// others. Every output of every handle keeps the pixels of a render on one thread alone. Run under
// ThreadSanitizer.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "support/cache_transfer_rig.h"
#include "support/every_kind_graph.h"
#include "support/handles_fixture.h"
#include "support/render_loop_fixture.h"

namespace velnorath {
namespace {

using test::OutputBytes;

constexpr uint32_t kAsync = VelnorathStartAsynchronous;
constexpr uint32_t kKeepWaiting = VelnorathStartAsynchronous | VelnorathStartKeepWaiting;
constexpr uint32_t kPushesPerThread = 6;
constexpr uint32_t kTransferRounds = 4;

class EveryKindThreadsTest : public test::HandlesFixture {
protected:
    void SetUp() override {
        HandlesFixture::SetUp();
        graph_ = test::everyKindGraph();
        blob_ = std::move(graph_.blob);
    }
    // Takes every output a render thread left ready and compares level 0 with the reference.
    void expectReadyOutputs(VelnorathHandle* handle, const OutputBytes& reference) {
        for (uint32_t i = 0; i < graph_.outputs.size(); ++i) {
            VelnorathTextureRecord texture{};
            if (velnorathHandleGetOutputs(handle, 0, i, 1, &texture) != VelnorathSuccess) continue;
            ASSERT_NE(texture.buffer, nullptr) << graph_.outputs[i].name;
            const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + reference[i].size()), reference[i]) << graph_.outputs[i].name;
            EXPECT_EQ(velnorathContextTextureRelease(context_, &texture), VelnorathSuccess);
        }
    }

    // Output by output, so that a failure names the node kind.
    void expectSame(const OutputBytes& outputs, const OutputBytes& reference) {
        ASSERT_EQ(outputs.size(), reference.size());
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], reference[i]) << graph_.outputs[i].name;
    }

    test::EveryKindGraph graph_;  // its blob moved into blob_
};

TEST_F(EveryKindThreadsTest, HandlesRenderingAndTransferringAtOnceKeepTheirPixels) {
    VelnorathHandle* alone = load();
    ASSERT_NE(alone, nullptr);
    const OutputBytes reference = test::renderOutputs(context_, alone);
    ASSERT_EQ(reference.size(), graph_.outputs.size());

    VelnorathHandle* renderers[2] = {load(), load()};
    VelnorathHandle* source = load();
    VelnorathHandle* destination = load();
    for (VelnorathHandle* handle : renderers) ASSERT_EQ(velnorathHandleStart(handle, kKeepWaiting), VelnorathSuccess);

    std::vector<std::thread> pushers;
    for (int t = 0; t < 2; ++t) {
        pushers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPushesPerThread; ++i) {
                // Every output, or one of them, to either renderer.
                VelnorathHandle* handle = renderers[(uint32_t(t) + i) & 1];
                const uint32_t one = (i * 7 + uint32_t(t)) % uint32_t(graph_.outputs.size());
                const VelnorathErrorCode code = i % 2 == 0 ? velnorathHandlePushOutputs(handle, 0, nullptr, 0, i)
                                                           : velnorathHandlePushOutputs(handle, 0, &one, 1, i);
                EXPECT_EQ(code, VelnorathSuccess);
                std::this_thread::yield();
            }
        });
    }

    // Every node's image moves from source to destination, which then renders from them; the
    // source renders again each round, so there is always something to move.
    test::CacheMapContents contents;
    for (uint32_t n = 0; n < graph_.nodeCount; ++n) contents.nodePairs.insert(contents.nodePairs.end(), {n, n});
    const std::vector<uint32_t> map = test::writeCacheMap(contents);
    for (uint32_t round = 0; round < kTransferRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectSame(test::renderKeepingImages(context_, source), reference);
        EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
        expectSame(test::renderOutputs(context_, destination), reference);
    }
    for (std::thread& pusher : pushers) pusher.join();

    // Drain what was pushed, then check what the render threads delivered last.
    for (VelnorathHandle* handle : renderers) {
        EXPECT_EQ(velnorathHandleStop(handle, 0), VelnorathSuccess);
        ASSERT_TRUE(test::waitUntil([&] { return test::stopped(handle); }, std::chrono::seconds(60)));
        ASSERT_EQ(velnorathHandleStart(handle, kAsync), VelnorathSuccess);
        ASSERT_TRUE(test::waitUntil([&] { return test::stopped(handle); }, std::chrono::seconds(60)));
        expectReadyOutputs(handle, reference);
    }
}

}  // namespace
}  // namespace velnorath
