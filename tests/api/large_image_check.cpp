// One render through images of 2 GiB (16384 x 8192 Rgba32f), so that every byte offset past 2^31
// is computed in 64 bits: a small colour resized up and turned by a transform, blended with a
// second resized colour, and exported as Rgba32f and as Rgba8. Every input is uniform, so every
// output pixel must equal the one a small render of the same graph gives; the buffers are
// poisoned first, so a pixel nobody wrote shows.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graph_builder/node_encoders_early.h"
#include "support/graph_render.h"
#include "support/kind_sweep.h"

namespace velnorath {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
uint64_t availableMemory() {
    std::ifstream file("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (file >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

// The graph at 2^log2Width x 2^log2Height: output 0 as Rgba32f, output 1 as Rgba8.
tools::GraphBlob largeGraph(uint8_t log2Width, uint8_t log2Height) {
    tools::GraphBuilder b;
    tools::UniformColorNode colour;
    colour.head = test::squareHead(2, 4);
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({0.8f, 0.4f, 0.2f, 1.0f});
    const uint32_t first = b.addNode(tools::encodeUniformColorNode(colour));
    colour.value = tools::ParamValue::constantFloats({0.1f, 0.5f, 0.9f, 0.5f});
    const uint32_t second = b.addNode(tools::encodeUniformColorNode(colour));

    tools::NodeHeadValues head;
    head.log2Width = log2Width;
    head.log2Height = log2Height;
    head.precision = 2;
    tools::TransformNode turn;
    turn.head = head;
    turn.color = true;
    turn.tiling = 3;
    turn.bilinear = true;
    turn.input = first;
    turn.matrixSelector = 1;
    turn.matrix = tools::ParamValue::constantFloats({0.866025404f, 0.5f, -0.5f, 0.866025404f});
    turn.offsetSelector = 1;
    turn.offset = tools::ParamValue::constantFloats({0.1f, 0.2f});
    const uint32_t turned = b.addNode(tools::encodeTransformNode(turn), {first});

    tools::BlendNode blend;
    blend.head = head;
    blend.color = true;
    blend.background = turned;
    blend.foreground = second;
    blend.opacity = tools::ParamValue::constantFloats({0.5f});
    const uint32_t blended = b.addNode(tools::encodeBlendNode(blend), {turned, second});
    b.addOutput(0, blended, VelnorathFormatRgba32f, VelnorathTypeImage, 1);
    b.addOutput(1, blended, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return b.build();
}

// Whether every pixel of the texture equals the given pixel bytes; the first row that does not in
// *row. Rows are compared whole against one row of that pixel.
bool everyPixelIs(const test::SweepTexture& t, const uint8_t* pixel, uint32_t pixelBytes, uint64_t* row) {
    const uint64_t rowBytes = uint64_t(t.width) * pixelBytes;
    std::vector<uint8_t> want(rowBytes);
    for (uint64_t i = 0; i < rowBytes; i += pixelBytes) std::memcpy(want.data() + i, pixel, pixelBytes);
    for (uint64_t y = 0; y < t.height; ++y) {
        if (std::memcmp(t.bytes.data() + y * rowBytes, want.data(), rowBytes) != 0) {
            *row = y;
            return false;
        }
    }
    return true;
}

TEST(LargeImage, RenderThroughTwoGibImages) {
    if (kSanitized) GTEST_SKIP() << "2 GiB images are rendered in the release build only";
    // Two full-size images, the resized inputs, the Rgba32f export and the Rgba8 one, and the
    // test's copies of both textures.
    constexpr uint64_t kNeeded = 14ull << 30;
    if (availableMemory() < kNeeded) GTEST_SKIP() << "needs 14 GiB of available memory";

    const test::SweepRender small = test::renderSweepGraph(largeGraph(6, 5), 0, std::nullopt, "64 x 32");
    ASSERT_TRUE(small.rendered);
    ASSERT_EQ(small.outputs.size(), 2u);

    const test::SweepRender large = test::renderSweepGraph(largeGraph(14, 13), 0, test::kPoisonA, "16384 x 8192");
    ASSERT_TRUE(large.rendered);
    ASSERT_EQ(large.outputs.size(), 2u);
    const uint32_t pixelBytes[2] = {16, 4};
    for (uint32_t output = 0; output < 2; ++output) {
        const test::SweepTexture& t = large.outputs[output];
        ASSERT_EQ(t.width, 16384);
        ASSERT_EQ(t.height, 8192);
        ASSERT_EQ(t.bytes.size(), uint64_t(16384) * 8192 * pixelBytes[output]);
        uint64_t row = 0;
        EXPECT_TRUE(everyPixelIs(t, small.outputs[output].bytes.data(), pixelBytes[output], &row))
            << "output " << output << ": row " << row << " differs from the small render's pixels";
    }
}

}  // namespace
}  // namespace velnorath
