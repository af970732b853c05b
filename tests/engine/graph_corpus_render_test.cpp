// Replays the graph-blob fuzzers' corpus through what the HandleInit fuzzer runs: each file loaded
// on a context of its own (its code section turned into returns, as the fuzzer does: the code is
// trusted), its first output rendered with nodes clamped to 256 x 256 under a 4 MiB limit of node
// images, and everything released. A delivery has a buffer and levels or neither, and nothing
// allocated stays behind; some of the files render.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graph/format/graph_format.h"
#include "graph_builder/graph_builder.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

const std::filesystem::path kCorpus =
    std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/graph_format";

TEST(GraphCorpusRender, EveryFileLoadsOrIsRefusedAndRendersSafely) {
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    uint32_t rendered = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const tools::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        tools::GraphBlob blob = tools::GraphBlob::fromBytes(bytes);
        GraphLayout layout;
        if (parseGraphLayout(blob.data(), blob.size(), layout) == VelnorathSuccess) {
            const uint64_t offset = layout.header->codeOffset, size = layout.header->codeBytes;
            if (offset <= blob.size() && size <= blob.size() - offset) std::memset(blob.data() + offset, 0xC3, size);
        }

        VelnorathContext* context = nullptr;
        ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        allocator.install(context);
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = uint64_t{4} << 20;
        VelnorathHandle* handle = nullptr;
        const VelnorathErrorCode code = velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings);
        VelnorathGraphDesc desc{};
        if (code == VelnorathSuccess && velnorathHandleGetDesc(handle, &desc) == VelnorathSuccess &&
            desc.outputCount != 0) {
            EXPECT_EQ(velnorathHandleSetMaxNodeSize(handle, 8, 8), VelnorathSuccess);
            const uint32_t first = 0;
            EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, &first, 1, 0), VelnorathSuccess);
            velnorathHandleStart(handle, 0);
            VelnorathTextureRecord texture{};
            if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) == VelnorathSuccess) {
                EXPECT_EQ(texture.buffer == nullptr, texture.mipCount == 0);
                if (texture.buffer != nullptr) {
                    EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
                    ++rendered;
                }
            }
        }
        if (handle != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    allocator.reset();
    EXPECT_GT(rendered, 0u);
}

}  // namespace
}  // namespace velnorath
