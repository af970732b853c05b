// Replays the graph-format fuzzer's corpus through the checks HandleInit makes: no file may make
// them read outside the blob, and a file they accept must walk back consistently. The seed files
// named valid-* are well-formed graphs and must be accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "support/graph_blob_check.h"

namespace velnorath {
namespace {

tools::GraphBlob readBlob(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const tools::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return tools::GraphBlob::fromBytes(bytes);
}

TEST(GraphFormatCorpus, EveryFileIsCheckedSafely) {
    const std::filesystem::path folder = VELNORATH_GRAPH_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty()) << "no corpus in " << folder;

    for (const std::filesystem::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        // An allocation of exactly the file's size, on a 16-byte boundary.
        const tools::GraphBlob blob = readBlob(path);
        GraphLayout layout;
        const VelnorathErrorCode code = test::checkGraphBlob(blob.data(), blob.size(), test::kAllGraphLevels, layout);
        if (path.filename().string().starts_with("valid-")) {
            EXPECT_EQ(code, VelnorathSuccess);
        }
        if (code == VelnorathSuccess) {
            EXPECT_TRUE(test::walkValidatedGraph(layout).consistent);
        }
    }
}

}  // namespace
}  // namespace velnorath
