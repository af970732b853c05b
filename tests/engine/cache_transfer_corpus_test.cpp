// Replays the cache-transfer fuzzer's seed corpus through what the fuzzer runs: no map may make the
// engine break its promises or read or write outside its buffers, the files named valid-* are maps
// the engine accepts and invalid-* ones it refuses, and nothing allocated stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cache_transfer_rig.h"
#include "support/corpus_replay.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

// The corpus sits beside the fuzzer, two folders up from this file.
const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/cache_transfer";

TEST(CacheTransferCorpus, EveryMapRunsSafely) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    test::replayCorpus(kCorpus, [&](const std::string& name, const uint8_t* data, size_t size) {
        VelnorathContext* context = test::makeSingleWorkerContext();
        ASSERT_NE(context, nullptr);
        allocator.install(context);
        const test::CacheTransferOutcome outcome = test::exerciseCacheMap(context, data, size);
        EXPECT_TRUE(outcome.consistent);
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(outcome.ran);
            EXPECT_EQ(outcome.code, VelnorathSuccess);
        }
        if (name.starts_with("invalid-")) {
            EXPECT_TRUE(outcome.ran);
            EXPECT_EQ(outcome.code, VelnorathCacheMapMismatch);
        }
    });
}

}  // namespace
}  // namespace velnorath
