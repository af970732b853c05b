// Transform nodes at 4x minification rendered through the public interface in the four working
// formats: scalings by 4, a turned and scaled map, an anisotropic one, a node a quarter of its
// source's size, fractional offsets, wrapping and clamped edges with a border, nearest and bilinear.
// Each node's pixels are compared with the planning rules applied to the rendered source (the level
// of the map, the 2x reductions down to it, the final map in pixels with bilinear dropped where
// every tap hits a texel centre) through the scalar models of the reduction and sampling kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "kernels/downsample_2x_reference.h"
#include "kernels/resample/resample_params.h"
#include "kernels/transform_sample_reference.h"
#include "runtime/cpu_features.h"
#include "support/graph_sources.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::NodeFormat;
using test::RowImage;
using test::Shape2D;
using test::SourceGraph;

struct Case {
    const char* name;
    Shape2D source, node;
    std::array<float, 4> matrix;  // a, b, c, d
    std::array<float, 2> offset;
    uint8_t tiling;
    bool bilinear;
};
constexpr Shape2D kSource{8, 7};  // 256 x 128
const float kTurnCos = 4.0f * std::cos(0.52f), kTurnSin = 4.0f * std::sin(0.52f);
const Case kCases[] = {
    {"scaled by 4, wrapping", kSource, kSource, {4, 0, 0, 4}, {0, 0}, 3, true},
    {"scaled by 4, clamped", kSource, kSource, {4, 0, 0, 4}, {0.1f, 0.37f}, 0, true},
    {"turned and scaled", kSource, kSource, {kTurnCos, -kTurnSin, kTurnSin, kTurnCos}, {0.03f, -0.2f}, 3, true},
    {"turned, nearest, x clamped", kSource, kSource, {kTurnCos, kTurnSin, -kTurnSin, kTurnCos}, {0, 0}, 2, false},
    {"anisotropic", kSource, kSource, {4, 0, 0, 1.5f}, {0.25f, 0}, 1, true},
    {"a quarter of the size", kSource, {6, 5}, {1, 0, 0, 1}, {0, 0}, 3, true},
    {"a quarter of the size, offset", kSource, {6, 5}, {1, 0.1f, 0, 1}, {0.5f, 0.13f}, 0, true},
};
constexpr std::array<float, 4> kBorder = {0.25f, 0.75f, 0.5f, 0.6f};

float powerOfTwo(int32_t e) { return e >= 0 ? float(1u << e) : 1.0f / float(1u << -e); }

// The level: log2 of the longer source-axis length of the map per output pixel, rounded half up,
// from (trunc(ln(m) x 512 / ln 2 + 0.5) + 512) >> 10 with m the larger squared length.
int32_t levelOf(const Case& c) {
    const int32_t iw = c.source.log2Width, ih = c.source.log2Height, ow = c.node.log2Width, oh = c.node.log2Height;
    const float p = c.matrix[0] * powerOfTwo(iw - ow), q = c.matrix[2] * powerOfTwo(iw - oh);
    const float r = c.matrix[1] * powerOfTwo(ih - ow), t = c.matrix[3] * powerOfTwo(ih - oh);
    const float x = p * p + q * q, y = r * r + t * t;
    const float m = x > y ? x : y;
    if (!(m > 0.0f)) return 0;
    const int32_t level = (int32_t(std::log(m) * 738.65985f + 0.5f) + 512) >> 10;
    return std::min(std::clamp(level, 0, 15), std::max(iw, ih));
}

ResampleParams borderOf(PixelFormat format) {
    ResampleParams p{};
    switch (format) {
        case PixelFormat::Rgba8:
            for (uint32_t i = 0; i < 4; ++i)
                p.borderValue.rgba8 |= (uint32_t(int32_t(kBorder[i] * 255.0f)) & 0xFF) << (8 * i);
            break;
        case PixelFormat::L16: {
            const uint32_t v = uint32_t(int32_t(kBorder[0] * 32767.0f));
            p.borderValue.gray15Pair = v | v << 16;
            break;
        }
        case PixelFormat::L32f:
            p.borderValue.grayF32 = kBorder[0];
            break;
        default:
            std::memcpy(p.borderValue.rgba32f, kBorder.data(), sizeof(kBorder));
            break;
    }
    return p;
}

bool isWhole(float v) { return std::floor(v) == v; }

RowImage transformed(const Case& c, const RowImage& source) {
    const int32_t level = levelOf(c);
    const int32_t iw = c.source.log2Width, ih = c.source.log2Height;
    // Reductions down to the level; these cases never need more than the 16-pixel floor allows.
    const int32_t reduction = std::min(level, std::min(iw - 4, ih - 4));
    EXPECT_EQ(level, 2) << "4x minification";
    EXPECT_EQ(reduction, level) << "a case for the reductions alone";
    RowImage image = source;
    for (int32_t k = 0; k < reduction; ++k) {
        image = test::downsample_2x_reference::referenceReduction(test::downsample_2x_reference::Axes::Both, image);
    }
    // The final map in pixels of the reduced source.
    const float a = c.matrix[0], b = c.matrix[1], cc = c.matrix[2], d = c.matrix[3];
    const float sw = float(image.width()), sh = float(image.height());
    const float ow = float(1u << c.node.log2Width), oh = float(1u << c.node.log2Height);
    AffineMatrix8 m{};
    m.a = a * sw / ow;
    m.b = cc * sw / oh;
    m.c = b * sh / ow;
    m.d = d * sh / oh;
    m.tx = (0.5f - (a + cc) * 0.5f + c.offset[0]) * sw;
    m.ty = (0.5f - (b + d) * 0.5f + c.offset[1]) * sh;
    uint32_t flags = (c.bilinear ? 4u : 0u) | ((c.tiling ^ 3u) & 3u);
    if (c.bilinear && isWhole(m.a) && isWhole(m.c) && isWhole(m.b) && isWhole(m.d) &&
        isWhole((m.a + m.b + 1.0f) * 0.5f + m.tx) && isWhole((m.c + m.d + 1.0f) * 0.5f + m.ty)) {
        flags &= ~4u;
    }
    // A whole-tile copy of a wrapping image gives the pixels of nearest sampling at that offset.
    return test::transform_sample_reference::referenceTransformSample(
        image, {image.format(), c.node.log2Width, c.node.log2Height}, m, flags, borderOf(image.format()));
}

TEST(TransformRenderedChecks, FourTimesMinificationInEveryFormat) {
    ScopedMxcsrPolicy policy;
    uint32_t seed = 31;
    for (const NodeFormat& f : test::kWorkingFormats) {
        SCOPED_TRACE(f.name);
        SourceGraph g;
        const uint32_t steps = g.patches(f.colour, f.precision, kSource, {0.4f, 0.6f, 0.2f, 0.9f},
                                         test::randomPatches(seed++, kSource.log2Width, kSource.log2Height, 14));
        // Ramps across the edges too.
        const uint32_t source =
            g.transformed(f.colour, f.precision, kSource, steps, {0.9f, 0.13f, -0.11f, 0.8f}, {0.02f, 0.1f});
        const uint32_t sourceOutput = g.output(source, f.colour, f.precision, kSource);
        for (const Case& c : kCases) {
            tools::TransformNode node;
            node.head = SourceGraph::head(f.precision, c.node);
            node.color = f.colour;
            node.tiling = c.tiling;
            node.bilinear = c.bilinear;
            node.input = source;
            node.matrixSelector = 1;
            node.matrix = tools::ParamValue::constantFloats({c.matrix[0], c.matrix[1], c.matrix[2], c.matrix[3]});
            node.offsetSelector = 1;
            node.offset = tools::ParamValue::constantFloats({c.offset[0], c.offset[1]});
            node.borderSelector = 1;
            node.border = f.colour ? tools::ParamValue::constantFloats({kBorder[0], kBorder[1], kBorder[2], kBorder[3]})
                                   : tools::ParamValue::constantFloats({kBorder[0]});
            g.output(g.builder.addNode(tools::encodeTransformNode(node), {source}), f.colour, f.precision, c.node);
        }
        const std::vector<RowImage> images = g.render();
        ASSERT_EQ(images.size(), std::size(kCases) + 1);
        for (size_t i = 0; i < std::size(kCases); ++i) {
            SCOPED_TRACE(kCases[i].name);
            EXPECT_TRUE(test::sameSamples(images[i + 1], transformed(kCases[i], images[sourceOutput])));
        }
    }
}

}  // namespace
}  // namespace velnorath
