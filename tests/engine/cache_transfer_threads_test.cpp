// Cache transfers next to other threads: a handle whose render thread runs is refused, and transfers
// between two handles go on while a host thread pushes fonts into both and a third handle of the
// context renders on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/cache_map.h"
#include "graph/evaluation/handle_state.h"
#include "pattern/murmur_hash.h"
#include "support/cache_transfer_rig.h"
#include "support/handles_fixture.h"
#include "support/test_font.h"

namespace velnorath {
namespace {

using test::writeCacheMap;

class CacheTransferThreadsTest : public test::HandlesFixture {
protected:
    // The transfer graph goes into blob_ here, before a test body makes its first load().
    void SetUp() override {
        HandlesFixture::SetUp();
        blob_ = test::transferTestGraph();
    }
};

// The refusal is checked with the running handle first as destination, then as source, since the
// destination is the first argument. The same map succeeds after the stop, so it was not the map
// that was refused.
TEST_F(CacheTransferThreadsTest, AHandleWhoseRenderThreadRunsIsRefused) {
    VelnorathHandle* running = load();
    VelnorathHandle* other = load();
    test::renderKeepingImages(context_, other);
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = {0, 0}});
    ASSERT_EQ(velnorathHandleStart(running, VelnorathStartAsynchronous | VelnorathStartKeepWaiting), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleTransferCache(running, other, test::asCacheMap(map)), VelnorathHandleRunning);
    EXPECT_EQ(velnorathHandleTransferCache(other, running, test::asCacheMap(map)), VelnorathHandleRunning);
    // Neither refused call may have moved anything: each node of the idle handle still has its one
    // image.
    EXPECT_EQ(test::snapshotHandle(other).images, std::vector<uint32_t>(test::kTransferNodeCount, 1));
    ASSERT_EQ(velnorathHandleStop(running, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleTransferCache(running, other, test::asCacheMap(map)), VelnorathSuccess);
    // The map pairs only node 0 with node 0, so only the first of the four counts becomes 1.
    EXPECT_EQ(test::snapshotHandle(running).images, (std::vector<uint32_t>{1, 0, 0, 0}));
}

TEST_F(CacheTransferThreadsTest, TransfersRunWhileFontsArePushedAndAnotherHandleRenders) {
    constexpr uint32_t kRounds = 24;
    VelnorathHandle* a = load();
    VelnorathHandle* b = load();
    VelnorathHandle* renderer = load();
    std::vector<test::FontBytes> fonts;
    // Ascents run from 500 to 523, so no two fonts have the same bytes and the ownership count at
    // the end can expect kRounds. The vector is filled before the host thread starts and not
    // changed afterwards, which keeps the pushed pointers valid.
    for (uint32_t i = 0; i < kRounds; ++i) fonts.push_back(test::makeTestFont({.ascent = int16_t(500 + i)}));
    ASSERT_EQ(velnorathHandleStart(renderer, VelnorathStartAsynchronous | VelnorathStartKeepWaiting), VelnorathSuccess);

    std::atomic<bool> pushing{true};
    std::thread host([&] {
        for (uint32_t i = 0; i < kRounds; ++i) {
            const VelnorathFontData value{fonts[i].data(), uint32_t(fonts[i].size()), 0};
            EXPECT_EQ(velnorathHandlePushSetInput(i % 2 == 0 ? a : b, 0, 4, VelnorathTypeFont, &value, 0),
                      VelnorathSuccess);
            EXPECT_EQ(velnorathHandlePushOutputs(renderer, 0, nullptr, 0, i), VelnorathSuccess);
            std::this_thread::yield();
        }
        pushing = false;
    });
    const std::vector<uint32_t> map = writeCacheMap({.valuePairs = {test::kTransferFont, test::kTransferFont}});
    // Even rounds move from b to a, odd rounds from a to b. The lower bound of 4 gives two
    // transfers each way even if the host thread has already finished.
    for (uint32_t round = 0; pushing || round < 4; ++round) {
        EXPECT_EQ(velnorathHandleTransferCache(round % 2 == 0 ? a : b, round % 2 == 0 ? b : a, test::asCacheMap(map)),
                  VelnorathSuccess);
    }
    // The thread uses locals by reference, and the checks below need every push done.
    host.join();
    EXPECT_EQ(velnorathHandleStop(renderer, 0), VelnorathSuccess);

    // A font stays where it was pushed, and whichever handle owns it last has it too.
    for (uint32_t i = 0; i < kRounds; ++i) {
        const uint32_t id = fontIdOf(fonts[i].data(), uint32_t(fonts[i].size()));
        // No font bytes are passed, only the id, so the font has to be in that handle already.
        EXPECT_NE(findOrLoadFontLocked(i % 2 == 0 ? a : b, nullptr, 0, id, 0), nullptr) << i;
    }
    // Transfers move ownership without duplicating or dropping it: 24 fonts pushed, 24 owned
    // across both caches.
    EXPECT_EQ(countOwnedFonts(&a->fontCache) + countOwnedFonts(&b->fontCache), kRounds);
}

}  // namespace
}  // namespace velnorath
