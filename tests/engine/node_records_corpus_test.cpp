// Replays the node-record fuzzer's corpus through what the fuzzer runs (support/node_records_exercise.h):
// no description may make the engine read or write outside its buffers or deliver a texture with a
// buffer and no levels, nothing allocated stays behind, and the files named valid-* (one node of
// each kind of the every-kind graph, with its data) load and deliver their node's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cache_transfer_rig.h"
#include "support/corpus_replay.h"
#include "support/counting_allocator.h"
#include "support/node_records_exercise.h"

namespace velnorath {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/node_records";

TEST(NodeRecordsCorpus, EveryDescriptionRendersSafely) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    test::replayCorpus(kCorpus, [&](const std::string& name, const uint8_t* data, size_t size) {
        VelnorathContext* context = test::makeSingleWorkerContext();
        ASSERT_NE(context, nullptr);
        allocator.install(context);
        const test::NodeRecordsResult result = test::exerciseNodeRecords(context, data, size);
        EXPECT_TRUE(result.consistent);
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(result.loaded);
            EXPECT_EQ(result.delivered, 1u);
        }
    });
    allocator.reset();
}

}  // namespace
}  // namespace velnorath
