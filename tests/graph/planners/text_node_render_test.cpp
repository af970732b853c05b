// Text nodes rendered through the public interface with DejaVu Sans pushed as a font input: a node
// of each kind over its colour and over an input, compared pixel for pixel with the composite
// worked out here over the coverage bitmap that renderText draws for the node's box; and a font the
// graph carries, cut short by the end of the graph, shows the background alone.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "pattern/text_layout.h"
#include "support/graph_render.h"
#include "support/text_fonts.h"

namespace velnorath {
namespace {

constexpr uint32_t kLog2Size = 6;
constexpr uint32_t kSize = 1u << kLog2Size;
constexpr uint32_t kFontInput = 0;
constexpr uint16_t kFontWord = 16;
const std::vector<uint32_t> kText = {'A', 'V', 'g', 10, 'W'};
constexpr float kFontSize = 0.3f;
constexpr float kOrigin[2] = {-0.4f, -0.1f};
constexpr float kBackground[4] = {0.2f, 0.6f, 0.9f, 1.0f};
constexpr float kTextColour[4] = {0.95f, 0.1f, 0.3f, 0.7f};

uint32_t unit(float v, float scale) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * scale + 0.5f); }
uint32_t widen15(uint32_t b) { return (b << 7) | (b >> 1); }
uint32_t narrow(uint32_t v) { return std::min(v + 64, 32767u) >> 7; }
// lo + ((257 (flip ? 255 - c : c)) (d + 1)) >> 16 between b and t.
uint32_t ramp15(uint32_t b, uint32_t t, uint32_t c, bool flip) {
    const uint32_t lo = std::min(b, t), d = b > t ? b - t : t - b;
    return lo + ((257u * (flip ? 255u - c : c) * (d + 1)) >> 16);
}

// The coverage of the node image's pixels: the text's box rounded out to tiles, drawn as the
// planner draws it (the box lies inside the image here), and zero elsewhere; -1 outside the box's
// tiles.
std::vector<int32_t> expectedCoverage(test::LoadedFont& font) {
    TextDrawParams draw{};
    draw.size = kFontSize;
    draw.Xx = float(kSize), draw.Yy = float(kSize);
    draw.originX = (kOrigin[0] + 0.5f) * float(kSize);
    draw.originY = (kOrigin[1] + 0.5f) * float(kSize);
    const std::vector<uint8_t> text = test::codePointBytes(kText);
    int32_t b[4];
    layoutText(nullptr, font.get(), b, &draw, text.data(), uint32_t(kText.size()));
    EXPECT_GE(b[0], 0);
    EXPECT_GE(b[1], 0);
    EXPECT_LE(b[2], int32_t(kSize));
    EXPECT_LE(b[3], int32_t(kSize));
    const int32_t xa = b[0] & ~15, ya = b[1] & ~15, xe = (b[2] + 15) & ~15, ye = (b[3] + 15) & ~15;
    const uint32_t pitch = uint32_t(1) << log2Ceil(uint32_t(xe - xa));
    std::vector<uint8_t> bitmap(size_t(pitch) * uint32_t(ye - ya), 0);
    TextDrawParams piece = draw;
    const int32_t xs = b[0] - xa, ys = b[1] - ya;
    piece.coverage = bitmap.data() + size_t(ys) * pitch + size_t(xs);
    piece.width = uint32_t(b[2] - b[0]);
    piece.height = uint32_t(b[3] - b[1]);
    piece.stride = pitch;
    piece.originX = (draw.originX - float(xa)) - float(xs);
    piece.originY = (draw.originY - float(ya)) - float(ys);
    renderText(nullptr, font.get(), &piece, text.data(), uint32_t(kText.size()));

    std::vector<int32_t> coverage(kSize * kSize, -1);
    uint32_t inked = 0;
    for (int32_t y = ya; y < ye; ++y) {
        for (int32_t x = xa; x < xe; ++x) {
            coverage[size_t(y) * kSize + size_t(x)] = bitmap[size_t(y - ya) * pitch + size_t(x - xa)];
            inked += bitmap[size_t(y - ya) * pitch + size_t(x - xa)] != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 50u);
    return coverage;
}

struct RenderCase {
    const char* what;
    bool colour;
    bool overInput;
};

// Sample ch of a pixel of coverage c (-1: outside the bitmap's tiles), as the host receives it:
// the 16-bit gray (v << 1) + (v >> 14) of an L16 node, the bytes of an Rgba8 node.
uint32_t expectedSample(const RenderCase& k, int32_t c, uint32_t ch) {
    if (!k.colour) {
        const uint32_t b = unit(kBackground[0], 32767.0f), t = unit(kTextColour[0], 32767.0f);
        const uint32_t v = c < 0 ? b : ramp15(b, t, uint32_t(c), k.overInput ? b > t : t < b);
        return (v << 1) + (v >> 14);
    }
    const uint32_t b = unit(kBackground[ch], 255.0f), t = unit(kTextColour[ch], 255.0f);
    if (c < 0) return b;
    if (!k.overInput) return narrow(ramp15(widen15(b), widen15(t), uint32_t(c), widen15(b) > widen15(t)));
    // Over the input: the change weighted by coverage x text alpha, the text's alpha counting 255.
    const uint32_t a15 = widen15(unit(kTextColour[3], 255.0f));
    const uint32_t cc = ((257u * uint32_t(c)) * (a15 + 1)) >> 16, cc16 = (cc << 1) | (cc >> 14);
    const uint32_t i15 = widen15(b), t15 = ch == 3 ? 32767u : widen15(t);
    const uint32_t w = i15 > t15 ? 65535u - cc16 : cc16;
    const uint32_t d = i15 > t15 ? i15 - t15 : t15 - i15;
    return narrow(std::min(i15, t15) + ((w * (d + 1)) >> 16));
}

class TextNodeRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(graph_.valid());
        font_ = test::readFontFile();
        ASSERT_FALSE(font_.empty()) << test::kDejaVuSansPath << " is missing: run scripts/install-deps.sh";
    }

    // A text node (and the uniform colour node under it, for a background from an input); the
    // string is a resource whose offset the node's record takes after building.
    tools::GraphBlob buildGraph(const RenderCase& k, tools::TextNode node) {
        tools::GraphBuilder builder;
        node.head = test::squareHead(0, uint8_t(kLog2Size));
        node.color = k.colour;
        node.textColor = test::floatParam(k.colour ? std::vector<float>(kTextColour, kTextColour + 4)
                                                   : std::vector<float>{kTextColour[0]});
        node.fontSize = test::floatParam({kFontSize});
        node.textOrigin = test::floatParam({kOrigin[0], kOrigin[1]});
        std::vector<uint32_t> predecessors;
        if (k.overInput) {
            tools::UniformColorNode source;
            source.head = test::squareHead(0, uint8_t(kLog2Size));
            source.color = k.colour;
            source.value = test::floatParam(k.colour ? std::vector<float>(kBackground, kBackground + 4)
                                                     : std::vector<float>{kBackground[0]});
            predecessors.push_back(builder.addNode(tools::encodeUniformColorNode(source)));
            node.backgroundInput = predecessors.back();
        } else {
            node.background = test::floatParam(k.colour ? std::vector<float>(kBackground, kBackground + 4)
                                                        : std::vector<float>{kBackground[0]});
        }
        node.text = 1;  // patched below
        const uint32_t textNode = builder.addNode(tools::encodeTextNode(node), predecessors);
        const uint32_t textResource = builder.addResource(tools::encodeTextData(kText));
        builder.addInput(kFontInput, VelnorathTypeFont, kFontWord, {textNode});
        builder.addOutput(1, textNode, k.colour ? VelnorathFormatRgba8 : VelnorathFormatL16, VelnorathTypeImage, 1);
        tools::GraphBlob blob = builder.build();
        blob.poke32(blob.nodeRecordOffset(textNode) + 8, uint32_t(blob.resourceOffset(textResource)));
        return blob;
    }

    test::GraphRender graph_;
    std::vector<uint8_t> font_;
};

TEST_F(TextNodeRenderTest, EachKindOverItsColourAndOverAnInputIsTheCompositeOfItsCoverage) {
    auto font = test::loadFont(font_);
    ASSERT_TRUE(font->usable);
    const std::vector<int32_t> coverage = expectedCoverage(*font);
    const RenderCase cases[] = {
        {"gray over its colour", false, false},
        {"colour over its colour", true, false},
        {"gray over an input", false, true},
        {"colour over an input", true, true},
    };
    for (const RenderCase& k : cases) {
        SCOPED_TRACE(k.what);
        tools::TextNode node;
        node.fontFromValues = true;
        node.font = kFontWord;
        ASSERT_TRUE(graph_.load(buildGraph(k, node)));
        const VelnorathFontData value{font_.data(), uint32_t(font_.size()), 0};
        ASSERT_EQ(velnorathHandlePushSetInput(graph_.handle(), 0, kFontInput, VelnorathTypeFont, &value, 0),
                  VelnorathSuccess);
        const uint32_t sampleBytes = k.colour ? 1 : 2, channels = k.colour ? 4 : 1;
        const std::vector<uint8_t> bytes = graph_.render(kSize, sampleBytes * channels);
        const std::vector<uint32_t> samples = test::samplesOf(bytes, sampleBytes);
        ASSERT_EQ(samples.size(), size_t(kSize) * kSize * channels);
        uint32_t mismatches = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const uint32_t want = expectedSample(k, coverage[i], ch);
                if (samples[i * channels + ch] != want && mismatches++ < 4) {
                    ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") channel " << ch << ": got "
                                  << samples[i * channels + ch] << ", want " << want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_F(TextNodeRenderTest, AGraphFontCutShortByTheGraphsEndShowsTheBackground) {
    // The font is the graph's last resource, its bytes cut to half: the font checks run up to the
    // graph's end and refuse it.
    const RenderCase k{"gray over its colour", false, false};
    for (const bool cut : {false, true}) {
        tools::GraphBuilder builder;
        tools::TextNode node;
        node.head = test::squareHead(0, uint8_t(kLog2Size));
        node.textColor = test::floatParam({kTextColour[0]});
        node.fontSize = test::floatParam({kFontSize});
        node.textOrigin = test::floatParam({kOrigin[0], kOrigin[1]});
        node.background = test::floatParam({kBackground[0]});
        node.text = 1;  // both offsets patched below
        node.font = 1;
        const uint32_t textNode = builder.addNode(tools::encodeTextNode(node));
        const uint32_t textResource = builder.addResource(tools::encodeTextData(kText));
        const std::vector<uint8_t> fontBytes(font_.begin(), cut ? font_.begin() + font_.size() / 2 : font_.end());
        const uint32_t fontResource = builder.addResource(tools::encodeFontData(0x600D, fontBytes));
        builder.addOutput(1, textNode, VelnorathFormatL16, VelnorathTypeImage, 1);
        tools::GraphBlob blob = builder.build();
        blob.poke32(blob.nodeRecordOffset(textNode) + 8, uint32_t(blob.resourceOffset(textResource)));
        blob.poke32(blob.nodeRecordOffset(textNode) + 12, uint32_t(blob.resourceOffset(fontResource)));
        ASSERT_TRUE(graph_.load(std::move(blob)));
        const std::vector<uint32_t> samples = test::samplesOf(graph_.render(kSize, 2), 2);
        ASSERT_EQ(samples.size(), size_t(kSize) * kSize);
        const uint32_t background = expectedSample(k, -1, 0);
        const auto drawn = std::count_if(samples.begin(), samples.end(), [&](uint32_t s) { return s != background; });
        if (cut) {
            EXPECT_EQ(drawn, 0) << "a font cut short draws nothing";
        } else {
            EXPECT_GT(drawn, 50) << "the whole font draws the text";
        }
    }
}

}  // namespace
}  // namespace velnorath
