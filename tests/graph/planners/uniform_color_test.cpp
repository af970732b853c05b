// Uniform colour nodes: the packed fill and the per-format values, then every precision and colour
// mode rendered through the public interface, taken with GetOutputs and checked pixel by pixel, and a
// colour computed by the graph's code from an input, rendered again after the input changes.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graph/planners/uniform_color.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "image/image.h"

namespace velnorath {
namespace {

// Edge inputs for the conversion table below: NaN has to come out as 0 and +infinity as full
// scale.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FillImageUniform, WritesEveryWordInMemoryOrder) {
    // Sized beyond the larger image of the table (16 x 16 Rgba8, 1024 bytes), so the bytes left
    // over show a fill that runs too far.
    alignas(16) uint8_t pixels[16 * 32 * 4 + 16];
    struct Case {
        PixelFormat format;
        uint32_t value;
        // Number of 32-bit words the 16 x 16 image covers: 256 pixels x 2 bytes / 4 = 128 for L16,
        // and 256 for Rgba8.
        uint32_t words;
        uint32_t expected;
    };
    const Case cases[] = {
        {PixelFormat::L16, 0x1234, 128, 0x12341234},
        {PixelFormat::L16, 0xabcd1234, 128, 0x12341234},  // the low half, in both halves
        {PixelFormat::Rgba8, 0xff0000ff, 256, 0xff0000ff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        // Refilled for each case, so words written by the previous case cannot pass for this one's
        // and the tail holds a known byte.
        std::memset(pixels, 0xa5, sizeof(pixels));
        ImageBuffer image{pixels, 0, 4, 4, uint8_t(c.format), 1};
        fillImageUniform(&image, c.value);
        uint32_t word = 0;
        for (uint32_t i = 0; i < c.words; ++i) {
            std::memcpy(&word, pixels + 4 * i, 4);
            ASSERT_EQ(word, c.expected) << "word " << i;
        }
        for (uint32_t i = c.words * 4; i < sizeof(pixels); ++i) ASSERT_EQ(pixels[i], 0xa5) << "past the image " << i;
    }
}

// Scaling is floor(v x scale + 0.5) in float after the clamp. For 0.25, 8191.75 + 0.5 gives 8192
// and 63.75 + 0.5 gives 64. For 0.7f the product with 255 rounds to exactly 178.5 in float, so the
// byte is 179; the same sum in double would stay just below 179 and give 178.
TEST(UniformColorValues, ClampScaleAndRoundHalfUp) {
    struct Case {
        float v;
        uint32_t l16;
        uint32_t u8;
    };
    const Case cases[] = {
        {0.0f, 0, 0},       {1.0f, 32767, 255},   {1.5f, 32767, 255}, {-1.0f, 0, 0},        {kNaN, 0, 0},
        {kInf, 32767, 255}, {-kInf, 0, 0},        {0.5f, 16384, 128}, {1.0f / 255, 128, 1}, {0.25f, 8192, 64},
        {0.001f, 33, 0},    {0.998f, 32701, 254}, {1e-30f, 0, 0},     {0.7f, 22937, 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(uniformL16Value(c.v), c.l16);
        const float rgba[4] = {c.v, 0.0f, 1.0f, 0.5f};
        // Red is the low byte. Green 0 adds nothing, blue 1 is 255 in bits 16 to 23, and alpha 0.5
        // is 128 in bits 24 to 31; the shift binds before the or.
        EXPECT_EQ(uniformRgba8Value(rgba), c.u8 | 0xff0000u | 128u << 24);
    }
}

// What one render delivered: the texture record GetOutputs gave and a copy of its pixels.
struct HostOutput {
    VelnorathTextureRecord texture{};
    // Copied because render() hands the texture back before it returns; afterwards only plain
    // fields of the record, such as the format, are read.
    std::vector<uint8_t> bytes;
};

// Owns one context per test and at most one handle at a time. The handle is made from the context,
// so TearDown releases the handle first; the null checks let it run after a SetUp or load() that
// failed early.
class UniformColorRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        if (context_ != nullptr) {
            EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        }
    }

    // Replaces the current graph, so one test can load many in turn. A failed ASSERT here leaves
    // only load(), not the test that called it.
    void load(tools::GraphBlob blob) {
        if (handle_ != nullptr) {
            ASSERT_EQ(velnorathHandleRelease(handle_), VelnorathSuccess);
        }
        // Cleared before the next init, so TearDown cannot release the old handle a second time if
        // that init fails without writing one.
        handle_ = nullptr;
        // Kept in a member so the bytes the handle is made from outlive it; the old blob is
        // replaced only once its handle is released.
        blob_ = std::move(blob);
        ASSERT_EQ(velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr), VelnorathSuccess);
    }

    // Renders output 0 synchronously and takes its texture (pixelBytes a pixel) with GetOutputs.
    HostOutput render(uint32_t pixelBytes) {
        HostOutput host;
        const uint32_t list[] = {0};
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(velnorathHandlePushOutputs(handle_, 0, list, 1, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleStart(handle_, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleGetOutputs(handle_, 0, 0, 1, &host.texture), VelnorathSuccess);
        EXPECT_EQ(host.texture.width, 16u);
        EXPECT_EQ(host.texture.height, 32u);
        EXPECT_EQ(host.texture.mipCount, 1u);
        // With a null buffer the bytes stay empty, and the size check in expectEveryPixel reports
        // it without reading pixels.
        if (host.texture.buffer != nullptr) {
            const auto* pixels = static_cast<const uint8_t*>(host.texture.buffer);
            host.bytes.assign(pixels, pixels + uint64_t(pixelBytes) * host.texture.width * host.texture.height);
        }
        // Comes after the copy, since the buffer is not ours to read once released.
        EXPECT_EQ(velnorathContextTextureRelease(context_, &host.texture), VelnorathSuccess);
        return host;
    }

    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    tools::GraphBlob blob_;
};

// One uniform colour node of 16 x 32 pixels with one image output.
tools::GraphBlob uniformGraph(bool color, uint8_t precision, tools::ParamValue value, uint16_t outputFormat,
                              const tools::CodeEmitter* code = nullptr) {
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    // Sizes are log2: 4 and 5 give 16 x 32, which render() checks, so change them together.
    node.head.log2Width = 4;
    node.head.log2Height = 5;
    node.head.precision = precision;
    node.color = color;
    node.value = std::move(value);
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, outputFormat, VelnorathTypeImage, 1);
    // Only a computed colour needs an input and code. The input starts as four zeros, so a render
    // before it is set is black.
    if (code != nullptr) {
        builder.addInput(2, VelnorathTypeFloat4, 16, {0});
        builder.setInitialValues({0, 0, 0, 0});
        builder.setCode(code->code());
    }
    return builder.build();
}

// NaN fails the first comparison and falls through to 0. A form that tested v < 0 first and passed
// the rest on would let NaN through.
float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The host pixel the output format gives for the node's colour, computed from the formulas: L16
// from the 15-bit value widened to 16 bits, Rgba8 bytes, floats as they are or clamped.
std::vector<uint8_t> expectedPixel(bool color, uint8_t precision, const float c[4]) {
    std::vector<uint8_t> px;
    // Appends raw bytes, so a float keeps its exact bits, NaN included.
    auto put = [&px](const void* p, size_t n) {
        px.insert(px.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    if (!color && precision < 2) {
        const uint32_t v15 = uint32_t(std::floor(clampUnit(c[0]) * 32767.0f + 0.5f));
        // Copies the top bit of the 15-bit value into the new low bit, so full scale stays full
        // scale: 32767 becomes 65535, 22937 becomes 45875 and 8192 becomes 16384.
        const uint16_t v16 = uint16_t((v15 << 1) + (v15 >> 14));
        put(&v16, 2);
    } else if (!color) {
        put(&c[0], 4);
    } else if (precision == 0) {
        for (int i = 0; i < 4; ++i) px.push_back(uint8_t(std::floor(clampUnit(c[i]) * 255.0f + 0.5f)));
    } else {
        for (int i = 0; i < 4; ++i) {
            // Precision 1 delivers floats limited to [0, 1], precision 2 leaves them alone: 2.0
            // becomes 1.0 at the first and stays 2.0 at the second.
            const float v = precision == 1 ? clampUnit(c[i]) : c[i];
            put(&v, 4);
        }
    }
    return px;
}

// Has to branch as expectedPixel does, which yields 2 bytes for L16, 4 for L32f and Rgba8, and 16
// for Rgba32f.
uint16_t outputFormatFor(bool color, uint8_t precision) {
    if (!color) return precision < 2 ? VelnorathFormatL16 : VelnorathFormatL32f;
    return precision == 0 ? VelnorathFormatRgba8 : VelnorathFormatRgba32f;
}

void expectEveryPixel(const HostOutput& host, const std::vector<uint8_t>& pixel, uint32_t pixels) {
    // Checked first, as the loop below reads pixels x pixel.size() bytes.
    ASSERT_EQ(host.bytes.size(), uint64_t(pixels) * pixel.size());
    for (uint32_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(std::memcmp(host.bytes.data() + i * pixel.size(), pixel.data(), pixel.size()), 0) << "pixel " << i;
    }
}

TEST_F(UniformColorRender, EveryPrecisionAndColourMode) {
    const float colours[][4] = {
        {0.7f, 0.25f, 1.0f / 255, 1.0f},
        {1.5f, -1.0f, 0.5f, 1.0f},
        {2.0f, -1.0f, kNaN, 0.998f},
    };
    for (bool color : {false, true}) {
        for (uint8_t precision : {0, 1, 2}) {
            for (const auto& c : colours) {
                SCOPED_TRACE(testing::Message() << "colour " << color << " precision " << int(precision) << " c "
                                                << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
                // A gray node reads only the first value.
                tools::ParamValue value = color ? tools::ParamValue::constantFloats({c[0], c[1], c[2], c[3]})
                                                : tools::ParamValue::constantFloats({c[0]});
                load(uniformGraph(color, precision, value, outputFormatFor(color, precision)));
                const std::vector<uint8_t> pixel = expectedPixel(color, precision, c);
                const HostOutput host = render(uint32_t(pixel.size()));
                // At float precision NaN is copied as it is: the bytes compare equal.
                EXPECT_EQ(host.texture.format, outputFormatFor(color, precision));
                expectEveryPixel(host, pixel, 16 * 32);
            }
        }
    }
}

TEST_F(UniformColorRender, DynamicColourFollowsTheInput) {
    for (uint8_t precision : {0, 2}) {
        SCOPED_TRACE(int(precision));
        tools::CodeEmitter code;
        // The node's colour refers to the code by this entry, so the code is emitted before the
        // graph is built.
        const uint32_t entry = code.copyValueWords(16, 4);
        load(uniformGraph(true, precision, tools::ParamValue::dynamic(entry), outputFormatFor(true, precision), &code));
        const float zero[4] = {0, 0, 0, 0};
        const std::vector<uint8_t> black = expectedPixel(true, precision, zero);
        // Nothing has been pushed yet, so this render shows the input's initial zeros.
        expectEveryPixel(render(uint32_t(black.size())), black, 16 * 32);

        const float first[4] = {0.2f, 0.4f, 1.25f, 1.0f};
        const float second[4] = {1.0f, 0.0f, 0.5f, -3.0f};
        // Both colours go through the same handle, so the second render has to replace the first
        // one's result. At precision 0 they become bytes 51, 102, 255, 255 and then 255, 0, 128,
        // 0; at precision 2 the 1.25 and -3 arrive unclamped.
        for (const auto* c : {first, second}) {
            ASSERT_EQ(velnorathHandlePushSetInput(handle_, 0, 0, VelnorathTypeFloat4, c, 0), VelnorathSuccess);
            const std::vector<uint8_t> pixel = expectedPixel(true, precision, c);
            expectEveryPixel(render(uint32_t(pixel.size())), pixel, 16 * 32);
        }
    }
}

}  // namespace
}  // namespace velnorath
