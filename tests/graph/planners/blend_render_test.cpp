// Blend nodes rendered through the public interface: every blend mode in the four working formats
// (and the clamped Rgba32f of 16-bit nodes), under each alpha treatment, with and without a mask,
// a clip rectangle and a partial opacity, over step-edge sources of uniform colours; and a blend
// whose foreground has twice the node's size. Each node's pixels are compared with a reference
// computed here from its inputs' rendered pixels: the record the planner writes, worked out from
// the node's fields, through the scalar model of the kernels' tile procedure and operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend_gray_reference.h"
#include "kernels/blend_operators.h"
#include "kernels/blend_reference.h"
#include "runtime/cpu_features.h"
#include "support/graph_sources.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::NodeFormat;
using test::Patch;
using test::RowImage;
using test::Shape2D;
using test::SourceGraph;

constexpr Shape2D kSize{6, 5};  // 64 x 32: eight tiles

constexpr NodeFormat kFormats[] = {
    {"L16", false, 0}, {"L32f", false, 2}, {"Rgba8", true, 0}, {"Rgba32f", true, 2}, {"Rgba32f clamped", true, 1},
};

// One blend node of a graph: its fields.
struct Blend {
    uint8_t mode, alphaMode;
    bool combineAlpha;
};

// The node's settings shared by every blend of one graph.
struct Settings {
    float opacity;
    bool mask;
    bool clip;
};
constexpr Patch kClip{13, 4, 45, 28, {}};  // cuts six of the eight tiles

// What planBlend writes for a node of these fields, from the planning rules.
BlendParams plannedRecord(const NodeFormat& f, const Blend& b, const Settings& s) {
    BlendParams p{};
    p.opacity = s.opacity > 0.0f ? (s.opacity < 1.0f ? s.opacity : 1.0f) : 0.0f;
    const uint32_t q = uint32_t(int32_t(p.opacity * 65535.0f + 0.5f)) & 0xFFFF;
    p.opacityWord = q | q << 16;
    p.clampToUnit = f.precision == 1 ? 1 : 0;
    p.modeFlags = s.mask ? uint32_t(MaskWeight) : 0u;
    if (f.colour && b.mode != uint8_t(BlendOp::LerpAll)) {
        if (!b.combineAlpha) p.modeFlags |= KeepBackgroundAlpha;
        if (b.alphaMode == 0) p.modeFlags |= WeightByAlpha;
        if (b.alphaMode == 2) p.modeFlags |= ComposeAlpha;
    }
    const Patch whole{0, 0, 1u << kSize.log2Width, 1u << kSize.log2Height, {}};
    const Patch& r = s.clip ? kClip : whole;
    p.clipX0 = int32_t(r.x0);
    p.clipY0 = int32_t(r.y0);
    p.clipX1 = int32_t(r.x1);
    p.clipY1 = int32_t(r.y1);
    if (s.clip) p.modeFlags |= ClipRect;
    return p;
}

// The operation the planner chooses: a gray LerpAll copies, a premultiplied colour Copy composites.
BlendOp plannedOperation(const NodeFormat& f, const Blend& b) {
    if (!f.colour) return b.mode == uint8_t(BlendOp::LerpAll) ? BlendOp::Copy : BlendOp(b.mode);
    if (b.mode == 0 && b.alphaMode == 3) return BlendOp::PremultipliedOver;
    return BlendOp(b.mode);
}

RowImage reference(const NodeFormat& f, const Blend& b, const Settings& s, const RowImage& background,
                   const RowImage& foreground, const RowImage& mask) {
    const BlendParams p = plannedRecord(f, b, s);
    const BlendOp op = plannedOperation(f, b);
    if (!f.colour) return test::blend_gray_reference::referenceGrayBlend(op, p, background, foreground, &mask);
    namespace ops = test::blend_operators;
    if (foreground.format() == PixelFormat::Rgba8) {
        return test::blend_reference::referenceBlendRgba8(ops::operationRgba8(op), p, background, foreground, mask);
    }
    return test::blend_reference::referenceBlendRgba32f(ops::operationRgba32f(op, p.clampToUnit != 0), p, background,
                                                        foreground, mask);
}

// The sources: a background and a foreground of random patches, with one tile of the foreground
// opaque and one transparent; a mask (L16 for integer nodes, L32f for float ones) with one tile
// full, one empty and the rest random. Float nodes also get values beyond [0, 1].
struct Sources {
    uint32_t background, foreground, mask;
};
Sources addSources(SourceGraph& g, const NodeFormat& f, uint32_t seed) {
    const uint32_t w = 1u << kSize.log2Width;
    std::vector<Patch> back = test::randomPatches(seed, kSize.log2Width, kSize.log2Height, 7);
    std::vector<Patch> front = test::randomPatches(seed + 1, kSize.log2Width, kSize.log2Height, 7);
    front.push_back({16, 0, 32, 16, {0.9f, 0.3f, 0.6f, 1.0f}});
    front.push_back({32, 16, 48, 32, {0.2f, 0.8f, 0.1f, 0.0f}});
    if (f.precision != 0) {
        back.push_back({3, 20, 40, 23, {-0.5f, 1.75f, 0.25f, 0.5f}});
        front.push_back({30, 2, 33, 30, {1.5f, -0.25f, 0.0f, 0.75f}});
    }
    std::vector<Patch> mask = test::randomPatches(seed + 2, kSize.log2Width, kSize.log2Height, 6);
    mask.push_back({0, 16, 16, 32, {1.0f, 0, 0, 0}});
    mask.push_back({w - 16, 0, w, 16, {0.0f, 0, 0, 0}});
    Sources s;
    s.background = g.patches(f.colour, f.precision, kSize, {0.5f, 0.25f, 0.75f, 0.6f}, back);
    s.foreground = g.patches(f.colour, f.precision, kSize, {0.1f, 0.7f, 0.4f, 0.8f}, front);
    s.mask = g.patches(false, f.precision == 0 ? 0 : 2, kSize, {0.3f, 0, 0, 0}, mask);
    return s;
}

TEST(BlendRender, EveryModeInEveryFormatMatchesTheReference) {
    std::vector<Blend> blends;
    for (uint8_t mode = 0; mode < 12; ++mode) {
        for (uint8_t alphaMode = 0; alphaMode < 4; ++alphaMode) {
            for (const bool combine : {false, true}) blends.push_back({mode, alphaMode, combine});
        }
    }
    const Settings kSettings[] = {{1.0f, false, false}, {0.6f, false, true}, {1.0f, true, true}, {0.35f, true, false}};
    ScopedMxcsrPolicy policy;  // the reference's float arithmetic as the kernels do it
    uint32_t seed = 100;
    for (const NodeFormat& f : kFormats) {
        for (const Settings& s : kSettings) {
            SCOPED_TRACE(testing::Message() << f.name << ", opacity " << s.opacity << (s.mask ? ", mask" : "")
                                            << (s.clip ? ", clip" : ""));
            SourceGraph g;
            const Sources src = addSources(g, f, seed += 10);
            for (const Blend& b : blends) {
                tools::BlendNode node;
                node.head = SourceGraph::head(f.precision, kSize);
                node.color = f.colour;
                node.blendMode = b.mode;
                node.alphaMode = b.alphaMode;
                node.combineAlpha = b.combineAlpha;
                node.background = src.background;
                node.foreground = src.foreground;
                if (s.mask) node.mask = src.mask;
                node.opacity = tools::ParamValue::constantFloats({s.opacity});
                if (s.clip) {
                    node.clipSource = 1;
                    node.clipRect = {uint16_t(kClip.x0 << 9), uint16_t(kClip.y0 << 10), uint16_t(kClip.x1 << 9),
                                     uint16_t(kClip.y1 << 10)};
                }
                std::vector<uint32_t> inputs = {src.background, src.foreground};
                if (s.mask) inputs.push_back(src.mask);
                g.output(g.builder.addNode(tools::encodeBlendNode(node), inputs), f.colour, f.precision, kSize);
            }
            const uint32_t first = uint32_t(blends.size());
            g.output(src.background, f.colour, f.precision, kSize);
            g.output(src.foreground, f.colour, f.precision, kSize);
            g.output(src.mask, false, f.precision == 0 ? 0 : 2, kSize);
            const std::vector<RowImage> images = g.render();
            ASSERT_EQ(images.size(), blends.size() + 3);
            for (size_t i = 0; i < blends.size(); ++i) {
                const Blend& b = blends[i];
                SCOPED_TRACE(testing::Message() << "mode " << int(b.mode) << ", alpha mode " << int(b.alphaMode)
                                                << (b.combineAlpha ? ", combined alpha" : ""));
                ASSERT_TRUE(test::sameSamples(images[i],
                                              reference(f, b, s, images[first], images[first + 1], images[first + 2])));
            }
        }
    }
}

// The background at twice the node's size is reduced first, a 2 x 2 rounding average (per channel
// and horizontal pairs first for Rgba8, vertical pairs first for L16, summed in order and then
// quartered for floats); then the blend reads the reduced image.
RowImage reduced(const RowImage& in) {
    RowImage out({in.format(), in.shape().log2Width - 1, in.shape().log2Height - 1});
    const auto avg = [](uint32_t a, uint32_t b) { return (a + b + 1) >> 1; };
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            for (uint32_t c = 0; c < in.channels(); ++c) {
                const uint32_t x0 = 2 * x, y0 = 2 * y;
                switch (in.format()) {
                    case PixelFormat::Rgba8:
                        out.u8(x, y, c) = uint8_t(avg(avg(in.u8(x0, y0, c), in.u8(x0 + 1, y0, c)),
                                                      avg(in.u8(x0, y0 + 1, c), in.u8(x0 + 1, y0 + 1, c))));
                        break;
                    case PixelFormat::L16:
                        out.u16(x, y) =
                            uint16_t(std::min(avg(std::min(avg(in.u16(x0, y0), in.u16(x0, y0 + 1)), 32767u),
                                                  std::min(avg(in.u16(x0 + 1, y0), in.u16(x0 + 1, y0 + 1)), 32767u)),
                                              32767u));
                        break;
                    case PixelFormat::L32f:
                        out.f32(x, y) =
                            (((in.f32(x0 + 1, y0) + in.f32(x0, y0)) + in.f32(x0 + 1, y0 + 1)) + in.f32(x0, y0 + 1)) *
                            0.25f;
                        break;
                    default:
                        out.f32(x, y, c) = (((in.f32(x0 + 1, y0, c) + in.f32(x0, y0, c)) + in.f32(x0, y0 + 1, c)) +
                                            in.f32(x0 + 1, y0 + 1, c)) *
                                           0.25f;
                        break;
                }
            }
        }
    }
    return out;
}

TEST(BlendRender, ForegroundOfTwiceTheSizeIsReducedFirst) {
    constexpr Shape2D kLarge{7, 6};
    ScopedMxcsrPolicy policy;
    uint32_t seed = 900;
    for (const NodeFormat& f : kFormats) {
        SCOPED_TRACE(f.name);
        SourceGraph g;
        const uint32_t background = g.patches(f.colour, f.precision, kSize, {0.5f, 0.25f, 0.75f, 0.6f},
                                              test::randomPatches(seed++, kSize.log2Width, kSize.log2Height, 6));
        // Patches on odd pixel bounds, so that the averages mix the two sides of an edge.
        const uint32_t large = g.patches(f.colour, f.precision, kLarge, {0.1f, 0.7f, 0.4f, 0.8f},
                                         test::randomPatches(seed++, kLarge.log2Width, kLarge.log2Height, 9));
        const Blend b{uint8_t(BlendOp::Multiply), 1, true};
        tools::BlendNode node;
        node.head = SourceGraph::head(f.precision, kSize);
        node.color = f.colour;
        node.blendMode = b.mode;
        node.alphaMode = b.alphaMode;
        node.combineAlpha = b.combineAlpha;
        node.background = background;
        node.foreground = large;
        node.opacity = tools::ParamValue::constantFloats({0.75f});
        g.output(g.builder.addNode(tools::encodeBlendNode(node), {background, large}), f.colour, f.precision, kSize);
        g.output(background, f.colour, f.precision, kSize);
        g.output(large, f.colour, f.precision, kLarge);
        const std::vector<RowImage> images = g.render();
        ASSERT_EQ(images.size(), 3u);
        const Settings s{0.75f, false, false};
        EXPECT_TRUE(test::sameSamples(images[0], reference(f, b, s, images[1], reduced(images[2]), RowImage())));
    }
}

}  // namespace
}  // namespace velnorath
