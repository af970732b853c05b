// Replays the font fuzzer's seed corpus through what the fuzzer runs: no file may make validation,
// the font cache or the glyph accessors read outside its bytes, and the files named valid-* are
// well-formed fonts whose faces must load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "support/font_exercise.h"

namespace velnorath {
namespace {

// The corpus sits beside the fuzzer, two folders up from this file.
const std::filesystem::path kCorpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/font_load";

TEST(FontCorpus, EveryFileLoadsSafely) {
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << kCorpus;
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    uint32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // An allocation of exactly the file's size.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[contents.size() + (contents.empty() ? 1 : 0)]);
        std::copy(contents.begin(), contents.end(), bytes.get());
        const test::FontExerciseResult result = test::exerciseFontBytes(context, bytes.get(), contents.size());
        if (entry.path().filename().string().starts_with("valid-")) {
            EXPECT_GE(result.facesLoaded, 2u);
        }
        ++files;
    }
    EXPECT_GT(files, 0u);
    velnorathContextRelease(context);
}

}  // namespace
}  // namespace velnorath
