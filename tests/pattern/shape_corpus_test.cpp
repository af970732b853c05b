// Replays the shape fuzzer's seed corpus through what the fuzzer runs: no file may make the walk or
// the shape fill kernels read outside its bytes; the files named valid-* are lists that end within
// their bytes and draw something, those named invalid-* lists that do not end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/shape_exercise.h"

namespace velnorath {
namespace {

// The corpus sits beside the fuzzer, two folders up from this file.
const std::filesystem::path kCorpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/shape_fill";

TEST(ShapeCorpus, EveryFileDrawsSafely) {
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    uint32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // An allocation of exactly the file's size.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[contents.size() + (contents.empty() ? 1 : 0)]);
        std::copy(contents.begin(), contents.end(), bytes.get());
        const test::ShapeExerciseResult result = test::exerciseShapeList(bytes.get(), contents.size());
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(result.ended);
            EXPECT_GT(result.drawn, 0u);
        } else if (name.starts_with("invalid-")) {
            EXPECT_FALSE(result.ended);
        }
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace velnorath
