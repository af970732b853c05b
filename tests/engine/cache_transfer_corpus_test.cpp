// Replays the cache-transfer fuzzer's seed corpus through what the fuzzer runs: no map may make the
// engine break its promises or read or write outside its buffers, the files named valid-* are maps
// the engine accepts and invalid-* ones it refuses, and nothing allocated stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/cache_transfer_rig.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

// The corpus sits beside the fuzzer, two folders up from this file.
const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/cache_transfer";

TEST(CacheTransferCorpus, EveryMapRunsSafely) {
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    uint32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        VelnorathContext* context = test::makeSingleWorkerContext();
        ASSERT_NE(context, nullptr);
        allocator.install(context);
        const test::CacheTransferOutcome outcome = test::exerciseCacheMap(
            context, reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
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
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace velnorath
