// Replays the shape fuzzer's seed corpus through what the fuzzer runs: no file may make the walk or
// the shape fill kernels read outside its bytes, nor draw differently one way than another; the
// files named valid-* are lists that end within their bytes and draw something, those named
// invalid-* lists that do not end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/corpus_replay.h"
#include "support/shape_exercise.h"

namespace velnorath {
namespace {

// The corpus sits beside the fuzzer, two folders up from this file.
const std::filesystem::path kCorpus = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/shape_fill";

TEST(ShapeCorpus, EveryFileDrawsSafely) {
    test::replayCorpus(kCorpus, [](const std::string& name, const uint8_t* data, size_t size) {
        const test::ShapeExerciseResult result = test::exerciseShapeList(data, size);
        EXPECT_TRUE(result.consistent) << "the cull table, a rectangle job or the background word changed a pixel";
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(result.ended);
            EXPECT_GT(result.drawn, 0u);
        } else if (name.starts_with("invalid-")) {
            EXPECT_FALSE(result.ended);
        }
    });
}

}  // namespace
}  // namespace velnorath
