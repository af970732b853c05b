// Replays the node-record fuzzer's corpus through what the fuzzer runs (support/node_records_exercise.h):
// no description may make the engine read or write outside its buffers or deliver a texture with a
// buffer and no levels, nothing allocated stays behind, and the files named valid-* (one node of
// each kind of the every-kind graph, with its data) load and deliver their node's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/cache_transfer_rig.h"
#include "support/counting_allocator.h"
#include "support/node_records_exercise.h"

namespace velnorath {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/node_records";

TEST(NodeRecordsCorpus, EveryDescriptionRendersSafely) {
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
        const test::NodeRecordsResult result = test::exerciseNodeRecords(
            context, reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
        EXPECT_TRUE(result.consistent);
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(result.loaded);
            EXPECT_EQ(result.delivered, 1u);
        }
        ++files;
    }
    allocator.reset();
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace velnorath
