// Sharpen and emboss nodes rendered through the public interface in every precision of both kinds,
// over step-edge sources and bilinear ramps as heights, with wrapping and clamped edges, strong
// gains and lights, and absent inputs. Each node's pixels are compared with the scalar model of its
// kernel applied to the rendered inputs, under the record worked out here from the node's fields.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"
#include "image/scalar_math.h"
#include "kernels/emboss_reference.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/sharpen_reference.h"
#include "runtime/cpu_features.h"
#include "support/graph_sources.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::RowImage;
using test::Shape2D;
using test::SourceGraph;

// The sides are given as log2 values and differ, so a mix-up of width and height would show: the
// same light strength is scaled by 64/256 along x and by 32/256 along y.
constexpr Shape2D kSize{6, 5};  // 64 x 32

// The same precision number means different things for the two kinds. Colour nodes are Rgba8 at 0
// and float at 1 and 2, with 1 clamped; gray nodes are still integer at 1 and become float only at
// 2.
struct Format {
    bool colour;
    uint8_t precision;
};
constexpr Format kFormats[] = {{false, 0}, {false, 1}, {false, 2}, {true, 0}, {true, 1}, {true, 2}};

bool isFloat(const Format& f) { return f.precision >= (f.colour ? 1 : 2); }
// Tiling has a set bit for each axis that wraps, x in bit 0 and y in bit 1, while the edge word
// has a set bit for each axis that clamps. Tiling 1 gives 2, tiling 3 gives 0, and the mask drops
// the high bits that the inversion sets.
uint32_t edgeModeOf(uint8_t tiling) { return ~uint32_t(tiling) & 3; }

uint32_t addSource(SourceGraph& g, const Format& f, uint32_t seed) {
    return g.patches(f.colour, f.precision, kSize, {0.4f, 0.6f, 0.2f, 0.9f},
                     test::randomPatches(seed, kSize.log2Width, kSize.log2Height, 8));
}
// Ramps across the edges of a patch image, turned and scaled by a bilinear transform; one channel,
// L16 for integer nodes and L32f for float ones.
uint32_t addHeight(SourceGraph& g, const Format& f, uint32_t seed) {
    // The height is gray even under a colour node, so a float height needs precision 2. Passing on
    // the node's own precision would give an integer height to a colour node of precision 1.
    const uint8_t precision = isFloat(f) ? 2 : 0;
    const uint32_t steps = g.patches(false, precision, kSize, {0.5f, 0, 0, 0},
                                     test::randomPatches(seed, kSize.log2Width, kSize.log2Height, 6));
    return g.transformed(false, precision, kSize, steps, {0.43f, 0.21f, -0.18f, 0.52f}, {0.1f, 0.05f});
}

// ---- Sharpen ---------------------------------------------------------------------------------------

struct SharpenCase {
    float intensity, factorX, factorY;
    uint8_t tiling;
    bool keepAlpha;
};
// The gains are chosen for the Rgba8 encoding as much as for the filter: 0.1 needs no shift, 40
// needs a large one, -0.5 goes through the sign bit, and 3.0e5 x 131068 is beyond a 32-bit
// integer, so there test::truncI32 decides the result.
const SharpenCase kSharpenCases[] = {
    {1.0f, 1.0f, 0.5f, 0, false}, {0.1f, 1.0f, 1.0f, 3, true},   {2.0f, 0.25f, 1.0f, 1, false},
    {40.0f, 1.0f, 1.0f, 2, true}, {-0.5f, 1.0f, 2.0f, 3, false}, {3.0e5f, 1.0f, 1.0f, 0, false},
};

// The records of the sharpen planning rules: gains 2 x intensity x factor; Rgba8 G = trunc(a x
// 131068 + 0.5) as mantissa G >> shift and shift max(0, highest bit of G - 14).
SharpenParams sharpenRecord(const Format& f, const SharpenCase& c) {
    const float ax = c.intensity * c.factorX, ay = c.intensity * c.factorY;
    SharpenParams p{};
    p.gainX = 2.0f * ax;
    p.gainY = 2.0f * ay;
    // Both float colour precisions share one pixel format, so only this flag tells them apart.
    p.clampToUnit = f.colour && f.precision == 1 ? 1 : 0;
    // The other three lanes keep the zeros of the initialiser, so only alpha can be held back from
    // the filter.
    p.keepMask[3] = c.keepAlpha ? 0xffffffffu : 0u;
    return p;
}
SharpenParamsRgba8 sharpenRecordRgba8(const SharpenCase& c) {
    const auto encode = [](float a, uint16_t* mantissa, uint16_t* shift) {
        // A gain of 1 gives g = 131068, highest bit 16, shift 2 and mantissa 32767; a gain of 0.1
        // gives 13107 with no shift. A positive mantissa thus stays within 15 bits. A negative g
        // has bit 31 set, so its shift is 17 and the arithmetic shift keeps the sign: -0.5 gives g
        // = -65533 and the word 0xFFFF.
        const int32_t g = test::truncI32(a * 131068.0f + 0.5f);
        const uint32_t bits = uint32_t(g);
        // Zero has 32 leading zeros, and 31 - 32 would wrap to a huge unsigned number and then to
        // a shift wider than the integer.
        const uint32_t top = bits == 0 ? 0 : 31 - uint32_t(std::countl_zero(bits));
        *shift = uint16_t(top > 14 ? top - 14 : 0);
        *mantissa = uint16_t(uint32_t(g >> *shift) & 0xFFFF);
    };
    SharpenParamsRgba8 p{};
    encode(c.intensity * c.factorX, &p.gainMantissaX, &p.gainShiftX);
    encode(c.intensity * c.factorY, &p.gainMantissaY, &p.gainShiftY);
    // Alpha is the top byte of the packed pixel.
    p.keepMask = c.keepAlpha ? 0xff000000u : 0u;
    return p;
}

RowImage sharpened(const Format& f, const SharpenCase& c, const RowImage& in) {
    namespace ref = test::sharpen_reference;
    // The input's pixel format picks the model, so gray precisions 0 and 1 both take the L16 path,
    // and the last return serves one-channel and four-channel float images alike.
    const uint32_t edge = edgeModeOf(c.tiling);
    if (in.format() == PixelFormat::Rgba8) return ref::referenceRgba8(in, sharpenRecordRgba8(c), edge);
    if (in.format() == PixelFormat::L16) return ref::referenceL16(in, sharpenRecord(f, c), edge);
    return ref::referenceFloat(in, sharpenRecord(f, c), edge);
}

TEST(HeightFilterRenderedChecks, SharpenInEveryPrecision) {
    ScopedMxcsrPolicy policy;  // the reference's float arithmetic as the kernels do it
    uint32_t seed = 10;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(testing::Message() << (f.colour ? "colour" : "gray") << " precision " << int(f.precision));
        SourceGraph g;
        const uint32_t source = addSource(g, f, seed++);
        // The source is the first output asked for, which puts the filter nodes at image 1 onwards
        // in the order they are added.
        const uint32_t sourceOutput = g.output(source, f.colour, f.precision, kSize);
        std::vector<std::pair<const SharpenCase*, bool>> nodes;  // case, absent input
        for (const SharpenCase& c : kSharpenCases) {
            // Cases with tiling 3 are added once, with their input present, and the other four
            // twice, which makes ten nodes for each format.
            for (const bool absent : {false, true}) {
                tools::SharpenNode node;
                node.head = SourceGraph::head(f.precision, kSize);
                node.color = f.colour;
                node.tiling = c.tiling;
                // An absent input is written as the index the new node is about to get, that is, a
                // reference to itself, and the input list passed to addNode is then empty. The
                // count has to be read before the node is added.
                node.input = absent ? g.builder.nodeCount() : source;
                node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
                node.intensity = tools::ParamValue::constantFloats({c.intensity});
                node.keepAlpha.stored = c.keepAlpha ? 1 : 0;
                const uint32_t n = g.builder.addNode(tools::encodeSharpenNode(node),
                                                     absent ? std::vector<uint32_t>{} : std::vector<uint32_t>{source});
                g.output(n, f.colour, f.precision, kSize);
                nodes.push_back({&c, absent});
                if (c.tiling == 3) break;  // one absent input per format is enough
            }
        }
        const std::vector<RowImage> images = g.render();
        // The loop below indexes images by node, so a wrong count has to end the test here.
        ASSERT_EQ(images.size(), nodes.size() + 1);
        const RowImage& in = images[sourceOutput];
        for (size_t i = 0; i < nodes.size(); ++i) {
            const SharpenCase& c = *nodes[i].first;
            SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", tiling " << int(c.tiling)
                                            << (nodes[i].second ? ", absent input" : ""));
            // For an absent input the model runs on a newly made image of the source's shape, so
            // both variants go through the same reference code.
            EXPECT_TRUE(test::sameSamples(images[i + 1], sharpened(f, c, nodes[i].second ? RowImage(in.shape()) : in)));
        }
    }
}

// ---- Emboss ----------------------------------------------------------------------------------------

struct EmbossCase {
    // The angle is in turns, so 0.125 is 45 degrees. The fourth component of each colour is handed
    // to colour nodes but enters no expected record, so a kernel that let it affect the pixels
    // would fail the comparison.
    float intensity, angle, factorX, factorY;
    uint8_t tiling;
    std::array<float, 4> highlight, shadow;
    uint32_t absent;  // 0 none, 1 the image to light, 2 the height
};
const EmbossCase kEmbossCases[] = {
    {5.0f, 0.125f, 1.0f, 1.0f, 0, {1, 1, 1, 1}, {0, 0, 0, 1}, 0},
    {1.7f, 0.5f, 1.0f, 2.0f, 3, {1.5f, 0.5f, -1.0f, 0.75f}, {0.2f, 1.0f, 0.3f, 0.5f}, 0},
    {0.8f, 0.3f, 0.5f, 1.0f, 1, {0.9f, 0.2f, 0.6f, 1.0f}, {0.1f, 0.4f, 0.8f, 0.0f}, 0},
    // |lx| = 800 x 64 / 256 = 200: beyond the Rgba8 factor; far beyond the 32-bit term in L16.
    {800.0f, 0.0f, 1.0f, 1.0f, 2, {1, 1, 1, 1}, {0, 0, 0, 1}, 0},
    {2.0e6f, 0.6f, 1.0f, 1.0f, 0, {0.7f, 0.7f, 0.7f, 1}, {0.3f, 0.3f, 0.3f, 1}, 0},
    {5.0f, 0.125f, 1.0f, 1.0f, 0, {1, 1, 1, 1}, {0, 0, 0, 1}, 1},
    {5.0f, 0.125f, 1.0f, 1.0f, 3, {1, 1, 1, 1}, {0, 0, 0, 1}, 2},
};

// b(c) = trunc(min(c, 1) x 255 + 0.5), 0 for a negative or NaN c.
uint32_t colourByte(float c) { return c >= 0.0f ? uint32_t(std::min(c, 1.0f) * 255.0f + 0.5f) : 0u; }
// floor(v) limited to the 16-bit factor the kernel reads; a NaN is no light.
int32_t lightWord(float v) {
    // This test comes first because a NaN fails both limit comparisons and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // The limits are applied before the cast, since a float outside the int32_t range cannot be
    // converted either. At intensity 2.0e6 and angle 0.6 both components are far below the lower
    // limit and become -32767. In between, floor rounds downwards, so -0.5 becomes -1.
    return v >= 32767.0f ? 32767 : v <= -32767.0f ? -32767 : int32_t(std::floor(v));
}

// The light vector of the emboss planning rules and the record of each format.
struct Light {
    float lx, ly;
};
Light lightOf(const EmbossCase& c) {
    const float turn = c.angle * 6.2831855f;
    // The grouping of the products matters, as another order may round differently in the last
    // bit. For the first case this is 0.7071 x 5 x 64 / 256 = 0.884, and ly is half of that,
    // 0.442.
    const float lx = (cosFloat(turn) * (c.intensity * c.factorX)) * float(1u << kSize.log2Width) / 256.0f;
    const float ly = (sinFloat(turn) * (c.intensity * c.factorY)) * float(1u << kSize.log2Height) / 256.0f;
    return {lx, ly};
}

RowImage embossed(const Format& f, const EmbossCase& c, const RowImage& a, const RowImage& height) {
    namespace ref = test::emboss_reference;
    const Light l = lightOf(c);
    const uint32_t edge = edgeModeOf(c.tiling);
    // The height has to come in the matching kind, L16 for the two integer formats and L32f for
    // the float ones, which addHeight provides.
    switch (a.format()) {
        case PixelFormat::L16: {
            EmbossParamsL16 p{};
            // L16 splits the light into a direction in 16-bit words and a length that goes into
            // the two gains. The first case has length 0.988, words 29307 and 14653, and a
            // highlight gain of 1.976.
            const float length = std::sqrt(l.ly * l.ly + l.lx * l.lx);
            // Without light the record stays all zero; dividing by the length would give infinity
            // times zero, a NaN that cannot be cast to an integer.
            if (length != 0.0f) {
                // Going through int32_t keeps a negative component as a two's complement word once
                // the mask has cut it to 16 bits.
                const uint32_t kx = uint32_t(int32_t(std::floor((1.0f / length * l.lx) * 32767.0f))) & 0xFFFF;
                const uint32_t ky = uint32_t(int32_t(std::floor((1.0f / length * l.ly) * 32767.0f))) & 0xFFFF;
                // The word fills both halves of the 32-bit field, so 29307 (0x727B) is stored as
                // 0x727B727B.
                p.lightX = kx | kx << 16;
                p.lightY = ky | ky << 16;
                p.highlight = 2.0f * (length * c.highlight[0]);
                p.shadowComplement = 2.0f * ((1.0f - c.shadow[0]) * length);
            }
            return ref::referenceL16(a, height, p, edge);
        }
        case PixelFormat::L32f:
            // Float nodes take the light as it is, neither normalised nor limited. The initialiser
            // is positional, so its order must follow the members of the record.
            return ref::referenceL32f(a, height, {l.lx, l.ly, c.highlight[0], 1.0f - c.shadow[0], 0}, edge);
        case PixelFormat::Rgba8: {
            // The light carries 8 fractional bits: 0.884 becomes 226. Colours are packed with red
            // in the lowest byte and the top byte left zero, so the highlight {1.5, 0.5, -1.0}
            // becomes 0x0080FF. The shadow is complemented after rounding to a byte, not before.
            const EmbossParamsRgba8 p{
                lightWord(l.lx * 256.0f), lightWord(l.ly * 256.0f),
                colourByte(c.highlight[0]) | colourByte(c.highlight[1]) << 8 | colourByte(c.highlight[2]) << 16,
                (255 - colourByte(c.shadow[0])) | (255 - colourByte(c.shadow[1])) << 8 |
                    (255 - colourByte(c.shadow[2])) << 16};
            return ref::referenceRgba8(a, height, p, edge);
        }
        default: {
            EmbossParamsRgba32f p{};
            // The highlight of a colour node carries no alpha.
            for (int i = 0; i < 3; ++i) p.highlight[i] = c.highlight[i];
            // As with the highlight, the fourth entry stays zero.
            for (int i = 0; i < 3; ++i) p.shadowComplement[i] = 1.0f - c.shadow[i];
            p.lightX = l.lx;
            p.lightY = l.ly;
            p.clampOutput = f.precision == 1 ? 1 : 0;
            return ref::referenceRgba32f(a, height, p, edge);
        }
    }
}

TEST(HeightFilterRenderedChecks, EmbossInEveryPrecision) {
    // It has to stay in scope for the whole test, because lightOf and the reference models do
    // their float arithmetic in this function's thread.
    ScopedMxcsrPolicy policy;
    uint32_t seed = 50;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(testing::Message() << (f.colour ? "colour" : "gray") << " precision " << int(f.precision));
        SourceGraph g;
        const uint32_t source = addSource(g, f, seed++);
        const uint32_t height = addHeight(g, f, seed++);
        // This repeats the choice made in addHeight; the two must agree, or the height would be
        // declared as an output in another format than its node has.
        const uint8_t heightPrecision = isFloat(f) ? 2 : 0;
        const uint32_t sourceOutput = g.output(source, f.colour, f.precision, kSize);
        // The height is rendered as an output too, so the model reads the very samples the node
        // got. With source and height taking the first two places, the result of case i is image i
        // + 2.
        const uint32_t heightOutput = g.output(height, false, heightPrecision, kSize);
        for (const EmbossCase& c : kEmbossCases) {
            tools::EmbossNode node;
            node.head = SourceGraph::head(f.precision, kSize);
            node.color = f.colour;
            node.tiling = c.tiling;
            // Read before addNode, this is the index the emboss node will have, and it marks
            // whichever of its two inputs is absent.
            const uint32_t self = g.builder.nodeCount();
            node.input = c.absent == 1 ? self : source;
            node.heightInput = c.absent == 2 ? self : height;
            node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
            node.intensity = tools::ParamValue::constantFloats({c.intensity});
            node.angle = tools::ParamValue::constantFloats({c.angle});
            // A gray node has one level for each colour.
            const auto colour = [&](const std::array<float, 4>& v) {
                return f.colour ? tools::ParamValue::constantFloats({v[0], v[1], v[2], v[3]})
                                : tools::ParamValue::constantFloats({v[0]});
            };
            node.highlightColor = colour(c.highlight);
            node.shadowColor = colour(c.shadow);
            std::vector<uint32_t> inputs;
            // Only present inputs are listed, the image to light before the height, so a case with
            // one absent input passes a single entry.
            if (c.absent != 1) inputs.push_back(source);
            if (c.absent != 2) inputs.push_back(height);
            g.output(g.builder.addNode(tools::encodeEmbossNode(node), inputs), f.colour, f.precision, kSize);
        }
        const std::vector<RowImage> images = g.render();
        ASSERT_EQ(images.size(), std::size(kEmbossCases) + 2);
        const RowImage& a = images[sourceOutput];
        const RowImage& h = images[heightOutput];
        for (size_t i = 0; i < std::size(kEmbossCases); ++i) {
            const EmbossCase& c = kEmbossCases[i];
            SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", angle " << c.angle << ", tiling "
                                            << int(c.tiling) << ", absent " << c.absent);
            // An absent height is a uniform image: no relief at all.
            const RowImage want =
                embossed(f, c, c.absent == 1 ? RowImage(a.shape()) : a, c.absent == 2 ? RowImage(h.shape()) : h);
            EXPECT_TRUE(test::sameSamples(images[i + 2], want));
        }
    }
}

}  // namespace
}  // namespace velnorath
