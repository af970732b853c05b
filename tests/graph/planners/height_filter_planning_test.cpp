// Emboss and sharpen planning: the records fillEmbossParams and
// fillSharpenParams write for each format, with the light vectors, fixed-point
// directions, colour bytes and gain encodings worked out here from the
// formulas; then sharpen and emboss nodes rendered through the public interface
// over a two-tone image and compared with values computed here.
#include "graph/planners/emboss_planning.h"
#include "graph/planners/gradient_aligned_blur_planning.h"
#include "graph/planners/height_warp_planning.h"
#include "graph/planners/sharpen_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/sharpen_params.h"
#include "runtime/kernel_task.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

constexpr uint32_t kL16 = uint32_t(PixelFormat::L16);
constexpr uint32_t kL32f = uint32_t(PixelFormat::L32f);
constexpr uint32_t kRgba8 = uint32_t(PixelFormat::Rgba8);
constexpr uint32_t kRgba32f = uint32_t(PixelFormat::Rgba32f);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

EmbossFields embossFields(float intensity, float angle, float sx = 1.0f, float sy = 1.0f) {
    EmbossFields f{};
    f.sizeFactor[0] = sx;
    f.sizeFactor[1] = sy;
    f.intensity = intensity;
    f.angle = angle;
    const float highlight[4] = {1.5f, 0.5f, -1.0f, 0.75f};
    const float shadow[4] = {0.2f, 1.0f, kNaN, 0.5f};
    std::memcpy(f.highlightColor, highlight, sizeof(highlight));
    std::memcpy(f.shadowColor, shadow, sizeof(shadow));
    return f;
}

TEST(FillEmbossParams, L16DirectionAndGains) {
    KernelTask task{};
    // Angle 0 at 256 x 256: l = (1, 0), L = 1, kx = 32767.
    fillEmbossParams(&task, kL16, embossFields(1.0f, 0.0f), 8, 8, 0);
    const EmbossParamsL16* p = taskParams<EmbossParamsL16>(&task);
    EXPECT_EQ(p->lightX, 0x7fff7fffu);
    EXPECT_EQ(p->lightY, 0u);
    EXPECT_EQ(p->highlight, 3.0f);                // 2 x (1 x 1.5)
    EXPECT_EQ(p->shadowComplement, 2.0f * 0.8f);  // 2 x ((1 - 0.2) x 1)
    // Zero intensity: no direction and both gains 0.
    std::memset(task.parameters, 0xA5, 16);
    fillEmbossParams(&task, kL16, embossFields(0.0f, 0.125f), 8, 8, 0);
    EXPECT_EQ(p->lightX, 0u);
    EXPECT_EQ(p->lightY, 0u);
    EXPECT_EQ(p->highlight, 0.0f);
    EXPECT_EQ(p->shadowComplement, 0.0f);
    // A quarter turn at 64 x 1024, intensity 2: l = (cos x 0.5, 8), the unit
    // direction along y.
    fillEmbossParams(&task, kL16, embossFields(2.0f, 0.25f), 6, 10, 0);
    const float turn = 0.25f * 6.2831855f;
    const float lx = (cosFloat(turn) * 2.0f) * 0.25f;
    const float ly = (sinFloat(turn) * 2.0f) * 4.0f;
    const float length = std::sqrt(ly * ly + lx * lx);
    const int32_t kx = int32_t(std::floor((1.0f / length * lx) * 32767.0f));
    const int32_t ky = int32_t(std::floor((1.0f / length * ly) * 32767.0f));
    EXPECT_EQ(p->lightX, (uint32_t(kx) & 0xFFFF) * 0x10001u);
    EXPECT_EQ(p->lightY, (uint32_t(ky) & 0xFFFF) * 0x10001u);
    EXPECT_EQ(p->highlight, 2.0f * (length * 1.5f));
}

TEST(FillEmbossParams, Rgba8LightWordsAndColourBytes) {
    KernelTask task{};
    // Half a turn, intensity 1.7 at 256 x 256: lx x 256 = -435.2 rounds down to
    // -436; the sine of the f32 half turn is a tiny negative number, which rounds
    // down to -1.
    fillEmbossParams(&task, kRgba8, embossFields(1.7f, 0.5f), 8, 8, 0);
    const EmbossParamsRgba8* p = taskParams<EmbossParamsRgba8>(&task);
    EXPECT_EQ(p->lightX, -436);
    EXPECT_EQ(p->lightY, -1);
    // b(c) = trunc(min(c, 1) x 255 + 0.5), 0 for negative or NaN: (255, 128, 0)
    // and the shadow complements 255 - (51, 255, 0).
    EXPECT_EQ(p->highlight, 255u | 128u << 8);
    EXPECT_EQ(p->shadowComplement, 204u | 0u << 8 | 255u << 16);
    // Angle 0 at 512 x 128 with factors (0.5, 3): lx = 0.5 x 2 = 1, ly = 0.
    fillEmbossParams(&task, kRgba8, embossFields(1.0f, 0.0f, 0.5f, 3.0f), 9, 7, 0);
    EXPECT_EQ(p->lightX, 256);
    EXPECT_EQ(p->lightY, 0);
    // Lights beyond the 16-bit factor the kernel reads are limited to +-32767: |lx| = 200 gives
    // +-51200 before the limit (whose low 16 bits would flip the direction), 10^8 gives more than
    // 32 bits; a NaN light gives 0.
    const struct {
        float intensity, angle;
        int32_t lightX, lightY;
    } cases[] = {{200.0f, 0.0f, 32767, 0},   {200.0f, 0.5f, -32767, -1},
                 {200.0f, 0.25f, -1, 32767},  // the f32 quarter turn's cosine is a tiny negative
                 {1.0e8f, 0.0f, 32767, 0},   {127.0f, 0.0f, 32512, 0},
                 {kNaN, 0.0f, 0, 0}};
    for (const auto& c : cases) {
        fillEmbossParams(&task, kRgba8, embossFields(c.intensity, c.angle), 8, 8, 0);
        EXPECT_EQ(p->lightX, c.lightX) << c.intensity << " at " << c.angle;
        EXPECT_EQ(p->lightY, c.lightY) << c.intensity << " at " << c.angle;
    }
}

TEST(FillEmbossParams, FloatRecords) {
    KernelTask task{};
    std::memset(task.parameters, 0xA5, 64);
    fillEmbossParams(&task, kL32f, embossFields(3.0f, 0.0f), 8, 9, 2);
    const EmbossParamsL32f* g = taskParams<EmbossParamsL32f>(&task);
    EXPECT_EQ(g->lightX, 3.0f);
    EXPECT_EQ(g->lightY, 0.0f);
    EXPECT_EQ(g->highlight, 1.5f);
    EXPECT_EQ(g->shadowComplement, 0.8f);
    EXPECT_EQ(g->clampOutput, 0u);
    for (uint32_t precision : {0u, 1u, 2u}) {
        fillEmbossParams(&task, kRgba32f, embossFields(1.0f, 0.0f), 7, 8, precision);
        const EmbossParamsRgba32f* c = taskParams<EmbossParamsRgba32f>(&task);
        EXPECT_EQ(c->highlight[0], 1.5f);
        EXPECT_EQ(c->highlight[2], -1.0f);
        EXPECT_EQ(c->highlight[3], 0.75f);
        EXPECT_EQ(c->shadowComplement[0], 0.8f);
        EXPECT_EQ(c->shadowComplement[1], 0.0f);
        EXPECT_TRUE(std::isnan(c->shadowComplement[2]));
        EXPECT_EQ(std::bit_cast<uint32_t>(c->shadowComplement[3]), 0u);
        EXPECT_EQ(c->lightX, 0.5f);
        EXPECT_EQ(c->lightY, 0.0f);
        EXPECT_EQ(c->clampOutput, precision == 1 ? 1u : 0u);
    }
}

SharpenFields sharpenFields(float intensity, float sx, float sy, uint32_t keepAlpha) {
    SharpenFields f{};
    f.sizeFactor[0] = sx;
    f.sizeFactor[1] = sy;
    f.intensity = intensity;
    f.keepAlpha = keepAlpha;
    return f;
}

TEST(FillSharpenParams, Rgba8MantissaAndShift) {
    struct Case {
        float intensity, sx;
        uint16_t mantissa, shift;
    };
    const Case kCases[] = {
        {1.0f, 1.0f, 32767, 2},      // G = 131068, highest bit 16
        {0.1f, 1.0f, 13107, 0},      // G = trunc(13106.8 + 0.5), below 2^15: no shift
        {0.5f, 1.0f, 32767, 1},      // G = 65534
        {4.0f, 2.0f, 32767, 5},      // G = 1048544 = 32767 << 5
        {0.0f, 1.0f, 0, 0},          // G = 0
        {-1.0f, 1.0f, 0xFFFF, 17},   // G = -131067: the sign bit gives shift 17
        {40.0f, 1.0f, 20479, 8},     // G = 5242720, highest bit 22
        {1.0e6f, 1.0f, 0xC000, 17},  // G beyond 32 bits truncates to -2^31: shift 17, no gain
    };
    for (const Case& c : kCases) {
        KernelTask task{};
        fillSharpenParams(&task, kRgba8, sharpenFields(c.intensity, c.sx, c.sx, 1), 0);
        const SharpenParamsRgba8* p = taskParams<SharpenParamsRgba8>(&task);
        EXPECT_EQ(p->gainMantissaX, c.mantissa) << c.intensity << " x " << c.sx;
        EXPECT_EQ(p->gainMantissaY, c.mantissa) << c.intensity << " x " << c.sx;
        EXPECT_EQ(p->gainShiftX, c.shift) << c.intensity << " x " << c.sx;
        EXPECT_EQ(p->gainShiftY, c.shift) << c.intensity << " x " << c.sx;
        EXPECT_EQ(p->keepMask, 0xff000000u);
    }
}

TEST(FillSharpenParams, FloatGainsClampAndKeepMask) {
    for (uint32_t format : {kL16, kL32f, kRgba32f}) {
        for (uint32_t precision : {0u, 1u}) {
            KernelTask task{};
            std::memset(task.parameters, 0xA5, 32);
            fillSharpenParams(&task, format, sharpenFields(1.5f, 0.3f, 2.0f, precision), precision);
            const SharpenParams* p = taskParams<SharpenParams>(&task);
            EXPECT_EQ(p->gainX, 2.0f * (1.5f * 0.3f));
            EXPECT_EQ(p->gainY, 6.0f);
            EXPECT_EQ(p->clampToUnit, format == kRgba32f && precision == 1 ? 1u : 0u);
            EXPECT_EQ(p->keepMask[0], 0u);
            EXPECT_EQ(p->keepMask[2], 0u);
            EXPECT_EQ(p->keepMask[3], precision != 0 ? 0xffffffffu : 0u);
        }
    }
}

// ---- Rendered through the public interface
// ----------------------------------------------------- Node 0 is a uniform
// colour C; node 1 shifts it without wrap into a two-tone image, C where x < 48
// and y < 40 and the border colour B elsewhere; node 2 filters node 1. Rgba8
// nodes, Rgba8 host pixels.

constexpr uint32_t kSide = 64;
constexpr uint32_t kToneEndX = 48;
constexpr uint32_t kToneEndY = 40;
constexpr std::array<uint8_t, 4> kColour = {255, 128, 64, 255};  // (1, 0.5, 0.25, 1), x 255 rounded
constexpr std::array<uint8_t, 4> kBorder = {51, 102, 255, 255};  // (0.2, 0.4, 1, 1), x 255 truncated

tools::ParamValue floats(std::initializer_list<float> values) { return tools::ParamValue::constantFloats(values); }

tools::NodeHeadValues colourHead() {
    tools::NodeHeadValues h;
    h.log2Width = 6;
    h.log2Height = 6;
    return h;
}

int32_t tone(int32_t x, int32_t y, uint32_t channel) {
    return x < int32_t(kToneEndX) && y < int32_t(kToneEndY) ? kColour[channel] : kBorder[channel];
}

class HeightFilterRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    void finish(tools::GraphBuilder& b, uint32_t node) {
        b.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
        ASSERT_TRUE(graph_.load(b.build()));
    }
    void loadSharpen(float intensity, float factorX, float factorY, uint8_t tiling, uint8_t keepAlpha) {
        tools::GraphBuilder b;
        const uint32_t n1 = test::addTwoTone(b);
        tools::SharpenNode sharpen;
        sharpen.head = colourHead();
        sharpen.color = true;
        sharpen.input = n1;
        sharpen.tiling = tiling;
        sharpen.sizeFactor = floats({factorX, factorY});
        sharpen.intensity = floats({intensity});
        sharpen.keepAlpha.stored = keepAlpha;
        finish(b, b.addNode(tools::encodeSharpenNode(sharpen), {n1}));
    }
    // The two-tone image lit by a height of node `heightNode` (0 the uniform
    // colour, 1 the two tones).
    void loadEmboss(float intensity, uint32_t heightNode) {
        tools::GraphBuilder b;
        const uint32_t n1 = test::addTwoTone(b);
        tools::EmbossNode emboss;
        emboss.head = colourHead();
        emboss.color = true;
        emboss.input = n1;
        emboss.heightInput = heightNode == 0 ? n1 - 1 : n1;
        emboss.sizeFactor = floats({1.0f, 1.0f});
        emboss.intensity = floats({intensity});
        emboss.angle = floats({0.125f});
        emboss.highlightColor = floats({1.0f, 1.0f, 1.0f, 1.0f});
        emboss.shadowColor = floats({0.0f, 0.0f, 0.0f, 1.0f});
        finish(b, b.addNode(tools::encodeEmbossNode(emboss), {n1, emboss.heightInput}));
    }
    // Renders output 0 synchronously; its bytes in row order.
    std::vector<uint8_t> render() { return graph_.render(kSide, 4); }
    void reset() {
        EXPECT_NE(graph_.handle(), nullptr);
        graph_.releaseHandle();
    }

    test::GraphRender graph_;
};

// Rgba8 sharpen of the two tones: each channel c + (dH x mx x 2^sx) >> 16 +
// (dV x my x 2^sy) >> 16 with the byte averages of the neighbours, edges
// wrapping or clamped by the node's tiling, evaluated here with the gain
// encodings worked out by hand.
TEST_F(HeightFilterRender, SharpenedTwoTonesMatchTheFormula) {
    struct Case {
        float intensity, factorX, factorY;
        uint8_t tiling, keepAlpha;
        int32_t mantissaX, shiftX, mantissaY, shiftY;
    };
    const Case kCases[] = {
        {1.0f, 1.0f, 0.5f, 0, 0, 32767, 2, 32767, 1},  // G = 131068 and 65534, clamped both ways
        {0.1f, 1.0f, 1.0f, 3, 1, 13107, 0, 13107, 0},  // wrapping, alpha kept
        {2.0f, 0.25f, 1.0f, 1, 0, 32767, 1, 32767, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", tiling " << uint32_t(c.tiling));
        loadSharpen(c.intensity, c.factorX, c.factorY, c.tiling, c.keepAlpha);
        const std::vector<uint8_t> got = render();
        ASSERT_EQ(got.size(), kSide * kSide * 4);
        auto at = [&](int32_t v, bool wraps) {
            return wraps ? (v + int32_t(kSide)) % int32_t(kSide) : std::min(std::max(v, 0), int32_t(kSide) - 1);
        };
        // floor(d x mantissa x 2^shift / 2^16), saturated to 16 bits.
        auto term = [](int32_t d, int32_t shift, int32_t mantissa) {
            return std::clamp<int32_t>(int32_t((int64_t(d) * mantissa * (int64_t(1) << shift)) >> 16), -32768, 32767);
        };
        for (int32_t y = 0; y < int32_t(kSide); ++y) {
            for (int32_t x = 0; x < int32_t(kSide); ++x) {
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    const int32_t v = tone(x, y, ch);
                    int32_t want = v;
                    if (!(ch == 3 && c.keepAlpha != 0)) {
                        const bool wx = (c.tiling & 1) != 0, wy = (c.tiling & 2) != 0;
                        const int32_t aH = (tone(at(x - 1, wx), y, ch) + tone(at(x + 1, wx), y, ch) + 1) >> 1;
                        const int32_t aV = (tone(x, at(y - 1, wy), ch) + tone(x, at(y + 1, wy), ch) + 1) >> 1;
                        want = v + term(v - aH, c.shiftX, c.mantissaX) + term(v - aV, c.shiftY, c.mantissaY);
                        want = std::min(std::max(want, 0), 255);
                    }
                    ASSERT_EQ(got[(size_t(y) * kSide + size_t(x)) * 4 + ch], want)
                        << "(" << x << ", " << y << ") channel " << ch;
                }
            }
        }
        reset();
    }
}

// Zero intensity gives back the input, and so does any light over a flat
// height.
TEST_F(HeightFilterRender, SharpenAndEmbossWithoutEffectKeepTheTwoTones) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(testing::Message() << "case " << which);
        if (which == 0) loadSharpen(0.0f, 1.0f, 1.0f, 0, 0);
        if (which == 1) loadEmboss(0.0f, 1);
        if (which == 2) loadEmboss(5.0f, 0);
        const std::vector<uint8_t> got = render();
        ASSERT_EQ(got.size(), kSide * kSide * 4);
        for (uint32_t i = 0; i < kSide * kSide * 4; ++i) {
            ASSERT_EQ(got[i], tone(int32_t(i / 4 % kSide), int32_t(i / 4 / kSide), i % 4)) << "sample " << i;
        }
        reset();
    }
}

}  // namespace
}  // namespace velnorath
