// Image input graphs rendered through the public interface: a host image whose pixels the host
// poisons inside the release callback, with the callbacks' arguments checked against the input
// that was pushed; raw pixels embedded in the graph for each working format; and a JPEG resource of
// two streams, colour and alpha.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/jpeg_streams.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

// What the callbacks saw.
struct Seen {
    int acquires = 0;
    int releases = 0;
    uint64_t acquireUser = 0, releaseUser = 0;
    uint32_t acquireIndex = ~0u, releaseIndex = ~0u;
    const VelnorathInputImageRecord* acquired = nullptr;
    const VelnorathInputImageRecord* released = nullptr;
    VelnorathInputImageRecord expected{};
    uint8_t* poison = nullptr;  // overwritten inside the release callback
    uint64_t poisonBytes = 0;
};
Seen& seen() {
    static Seen s;
    return s;
}

void onAcquire(VelnorathHandle*, uint64_t user, uint32_t index, VelnorathInputImageRecord** record,
               VelnorathInputImageRecord* expected) {
    Seen& s = seen();
    ++s.acquires;
    s.acquireUser = user;
    s.acquireIndex = index;
    s.acquired = *record;
    s.expected = *expected;
}

void onRelease(VelnorathHandle*, uint64_t user, uint32_t index, VelnorathInputImageRecord* record) {
    Seen& s = seen();
    ++s.releases;
    s.releaseUser = user;
    s.releaseIndex = index;
    s.released = record;
    if (s.poison != nullptr) std::memset(s.poison, 0xEE, s.poisonBytes);
}

class ImageInputRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(graph_.valid());
        seen() = {};
    }
    test::GraphRender graph_;
};

// A 64 x 64 Rgba8 host image, 64-byte aligned so that the import kernel reads it in place, for a
// colour node fed by input 1 (value words 18-19; input 0 is a float at word 16). The host poisons
// the pixels when it is told to release them: the output still has the host's pixels, and the
// callbacks named input 1, its user data and the host's record, the expected record carrying the
// node's size and working-format code.
TEST_F(ImageInputRender, TheHostMayPoisonItsPixelsOnRelease) {
    constexpr uint32_t kSide = 64;
    void* block = nullptr;
    ASSERT_EQ(posix_memalign(&block, 64, kSide * kSide * 4), 0);
    auto* pixels = static_cast<uint8_t*>(block);
    std::mt19937 random(3);
    for (uint32_t i = 0; i < kSide * kSide * 4; ++i) pixels[i] = uint8_t(random());
    const std::vector<uint8_t> want(pixels, pixels + kSide * kSide * 4);

    tools::ImageInputNode node;
    node.head = test::squareHead(0, 6);
    node.color = true;
    node.fromValues = true;
    node.index = 18;
    tools::GraphBuilder b;
    b.addNode(tools::encodeImageInputNode(node));
    b.addInput(1, VelnorathTypeFloat, 16, {});
    b.addInput(2, VelnorathTypeImage, 18, {0});
    b.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph_.load(b.build()));
    velnorathContextSetCallback(graph_.context(), VelnorathInputImageAcquireCallbackSlot,
                                reinterpret_cast<void*>(&onAcquire));
    velnorathContextSetCallback(graph_.context(), VelnorathInputImageReleaseCallbackSlot,
                                reinterpret_cast<void*>(&onRelease));

    VelnorathInputImageRecord record{};
    record.pixels = pixels;
    record.width = kSide;
    record.height = kSide;
    record.format = VelnorathFormatRgba8;
    ASSERT_EQ(velnorathHandlePushSetInput(graph_.handle(), 0, 1, VelnorathTypeImage, &record, 0xFEEDFACE12ull),
              VelnorathSuccess);
    seen().poison = pixels;
    seen().poisonBytes = kSide * kSide * 4;
    EXPECT_EQ(graph_.render(kSide, 4), want);

    EXPECT_EQ(seen().acquires, 1);
    EXPECT_EQ(seen().releases, 1);
    EXPECT_EQ(seen().acquireIndex, 1u);
    EXPECT_EQ(seen().releaseIndex, 1u);
    EXPECT_EQ(seen().acquireUser, 0xFEEDFACE12ull);
    EXPECT_EQ(seen().releaseUser, 0xFEEDFACE12ull);
    EXPECT_EQ(seen().acquired, &record);
    EXPECT_EQ(seen().released, &record);
    EXPECT_EQ(seen().expected.pixels, nullptr);
    EXPECT_EQ(seen().expected.width, kSide);
    EXPECT_EQ(seen().expected.height, kSide);
    EXPECT_EQ(seen().expected.format, VelnorathFormatRgba8);
    EXPECT_EQ(seen().expected.mipCount, 1);
    EXPECT_EQ(record.pixels, pixels);  // the host's record is not written
    graph_.releaseHandle();
    std::free(block);
}

// Raw pixels embedded in the graph, of the node's size in the host code of its working format: the
// output in that code gives them back (16-bit gray with its lowest bit from its highest, as the
// import halves and the export widens it).
TEST_F(ImageInputRender, EmbeddedRawPixelsOfEachWorkingFormat) {
    struct Case {
        const char* name;
        bool colour;
        uint8_t precision;
        uint16_t code;
        uint32_t pixelBytes;
    };
    const Case cases[] = {{"L16", false, 0, VelnorathFormatL16, 2},
                          {"L32f", false, 3, VelnorathFormatL32f, 4},
                          {"Rgba8", true, 0, VelnorathFormatRgba8, 4},
                          {"Rgba32f", true, 3, VelnorathFormatRgba32f, 16}};
    constexpr uint32_t kSide = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> raw(kSide * kSide * c.pixelBytes);
        std::mt19937 random(c.pixelBytes);
        for (uint8_t& v : raw) v = uint8_t(random());
        tools::GraphBuilder b;
        tools::ImageInputNode node;
        node.head = test::squareHead(c.precision, 5);
        node.color = c.colour;
        node.sourceFormat = 0;
        node.index = b.addResource(raw);
        b.addNode(tools::encodeImageInputNode(node));
        b.addOutput(1, 0, c.code, VelnorathTypeImage, 1);
        ASSERT_TRUE(graph_.load(b.build()));
        std::vector<uint8_t> want = raw;
        if (c.code == VelnorathFormatL16) {
            for (uint32_t i = 0; i < want.size(); i += 2) {
                const uint16_t v = uint16_t((want[i] | want[i + 1] << 8) >> 1);
                const uint16_t back = uint16_t((v << 1) + (v >> 14));
                want[i] = uint8_t(back);
                want[i + 1] = uint8_t(back >> 8);
            }
        }
        EXPECT_EQ(graph_.render(kSide, c.pixelBytes), want);
        EXPECT_EQ(seen().acquires, 0);
    }
}

// A JPEG resource of a 4:2:0 colour stream and a gray alpha stream, 56 x 40 pixels, for a 64 x 64
// colour node: the output is the decoder's model of both streams over a cleared image.
TEST_F(ImageInputRender, AnEmbeddedJpegResourceOfTwoStreams) {
    const test::Bytes colour = test::encodeJpeg420(56, 40, 85, 3);
    const test::Bytes alpha = test::encodeJpegGray(56, 40, 85, 4);
    tools::GraphBuilder b;
    tools::ImageInputNode node;
    node.head = test::squareHead(0, 6);
    node.color = true;
    node.sourceFormat = 4;
    node.streamCount = 2;
    node.index = b.addResource(tools::encodeJpegResource(colour, alpha));
    b.addNode(tools::encodeImageInputNode(node));
    b.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph_.load(b.build()));

    test::RowImage decoded, want;
    ASSERT_TRUE(test::modelJpegDecode(colour, test::ModelWrite::Colour,
                                      test::RowImage(test::ImageShape{PixelFormat::Rgba8, 6, 6}), &decoded));
    ASSERT_TRUE(test::modelJpegDecode(alpha, test::ModelWrite::Alpha, decoded, &want));
    EXPECT_EQ(graph_.render(64, 4), want.bytes());
}

}  // namespace
}  // namespace velnorath
