// Warp and lookup nodes rendered through the public interface, each node's pixels compared with the
// scalar model of its kernel applied to its rendered inputs, under the record worked out here from
// the node's fields: directional and height warps (bilinear, and nearest for contrast) in the four
// working formats with wrapping and clamped edges, axis lookups from sources 16 to 16384 pixels
// along the looked-up axis, and normal maps of a 16 x 16384 height.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/scalar_math.h"
#include "kernels/axis_lookup_reference.h"
#include "kernels/color/normal_map_params.h"
#include "kernels/directional_warp_reference.h"
#include "kernels/height_warp_reference.h"
#include "kernels/normal_map_reference.h"
#include "kernels/warp/warp_params.h"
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

// Width and height differ, so swapping them in a record changes its values.
constexpr Shape2D kSize{6, 5};  // 64 x 32

bool isFloat(const NodeFormat& f) { return f.precision != 0; }

// A set tiling bit means that axis wraps, while a set edge-mode bit means it clamps, hence the
// inversion. Tiling 3 gives 0, tiling 0 gives 3, tiling 1 gives 2. Only the two axis bits are kept
// for the reference models.
uint32_t edgeModeOf(uint8_t tiling) { return ~uint32_t(tiling) & 3; }

// Eight random patches over a fixed background, in the node's own format. Callers advance the seed
// with each call, so that images within a graph differ.
uint32_t addSource(SourceGraph& g, const NodeFormat& f, Shape2D size, uint32_t seed) {
    return g.patches(f.colour, f.precision, size, {0.4f, 0.6f, 0.2f, 0.9f},
                     test::randomPatches(seed, size.log2Width, size.log2Height, 8));
}
// A one-channel image of ramps: a bilinear turn of a patch image, then the given patches over it.
uint32_t addRamps(SourceGraph& g, uint8_t precision, Shape2D size, uint32_t seed, const std::vector<Patch>& over = {}) {
    const uint32_t steps = g.patches(false, precision, size, {0.5f, 0, 0, 0},
                                     test::randomPatches(seed, size.log2Width, size.log2Height, 6));
    // Resampling the patches through a turn softens their hard steps into slopes, so a map or
    // height made from them varies between neighbouring pixels.
    uint32_t image = g.transformed(false, precision, size, steps, {0.43f, 0.21f, -0.18f, 0.52f}, {0.1f, 0.05f});
    for (const Patch& p : over) {
        // Each patch is laid over the result of the one before, so where two overlap the later one
        // wins. With an empty list the plain ramps are returned.
        image = g.clipCopy(false, precision, size, image, g.uniform(false, precision, size, p.colour), p);
    }
    return image;
}

// ---- Directional warp ------------------------------------------------------------------------------

struct DirectionalCase {
    // The angle is in whole turns: 0 moves along x, 0.25 would move along y, and 0.875 is 315
    // degrees.
    float intensity, angle, factorX, factorY, offset;
    uint8_t tiling;
    bool nearest;
};
const DirectionalCase kDirectionalCases[] = {
    {0.1f, 0.0f, 1.0f, 1.0f, 0.3f, 3, false},
    {0.35f, 0.3f, 1.0f, 0.5f, 0.0f, 0, false},
    {2.0f, 0.61f, 0.25f, 2.0f, 0.5f, 1, false},
    {0.2f, 0.875f, 1.0f, 1.0f, 0.2f, 2, true},
};

DirectionalWarpParams directionalRecord(const DirectionalCase& c) {
    // Turns to radians. cosFloat and sinFloat are used below instead of the standard functions,
    // whose last bits may differ.
    const float a = c.angle * 6.2831855f;
    const float w = float(1u << kSize.log2Width), h = float(1u << kSize.log2Height);
    return {(cosFloat(a) * c.intensity) * ((w * 256.0f) * c.factorX),
            (sinFloat(a) * c.intensity) * ((h * 256.0f) * c.factorY), c.nearest ? 1u : 0u, c.offset};
}

TEST(WarpRenderedChecks, DirectionalWarpInEveryFormat) {
    // Held for the whole test, so it also covers the records and reference models computed on this
    // thread after the render.
    ScopedMxcsrPolicy policy;
    uint32_t seed = 5;
    // The map, with values beyond [0, 1] in a band.
    const std::vector<Patch> band = {{3, 20, 60, 24, {1.75f, 0, 0, 0}}, {40, 2, 44, 30, {-0.6f, 0, 0, 0}}};
    for (const NodeFormat& f : test::kWorkingFormats) {
        SCOPED_TRACE(f.name);
        SourceGraph g;
        const uint32_t source = addSource(g, f, kSize, seed++);
        // The map is float even for the integer formats, so the band's 1.75 and -0.6 reach the
        // node instead of being clamped to [0, 1].
        const uint32_t map = addRamps(g, 2, kSize, seed++, band);
        // The source and the map are delivered too, and the model runs on these rendered images. A
        // difference in the result then points at the warp and not at the nodes that made its
        // inputs.
        const uint32_t sourceOutput = g.output(source, f.colour, f.precision, kSize);
        const uint32_t mapOutput = g.output(map, false, 2, kSize);
        for (const DirectionalCase& c : kDirectionalCases) {
            tools::DirectionalWarpNode node;
            node.head = SourceGraph::head(f.precision, kSize);
            node.color = f.colour;
            node.tiling = c.tiling;
            node.input = source;
            node.intensityInput = map;
            node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
            node.intensity = tools::ParamValue::constantFloats({c.intensity});
            node.angle = tools::ParamValue::constantFloats({c.angle});
            node.nearest.stored = c.nearest ? 1 : 0;
            node.mapOffset = tools::ParamValue::constantFloats({c.offset});
            // The list of inputs has to name the same nodes as input and intensityInput above.
            g.output(g.builder.addNode(tools::encodeDirectionalWarpNode(node), {source, map}), f.colour, f.precision,
                     kSize);
        }
        // One render serves the whole table. Images come back in the order of the output calls:
        // source, map, then one per case.
        const std::vector<RowImage> images = g.render();
        // Fatal, because the loop below indexes up to i + 2; here 4 cases + 2 inputs make 6
        // images.
        ASSERT_EQ(images.size(), std::size(kDirectionalCases) + 2);
        for (size_t i = 0; i < std::size(kDirectionalCases); ++i) {
            const DirectionalCase& c = kDirectionalCases[i];
            SCOPED_TRACE(testing::Message() << "angle " << c.angle << ", tiling " << int(c.tiling)
                                            << (c.nearest ? ", nearest" : ", bilinear"));
            EXPECT_TRUE(test::sameSamples(images[i + 2], test::directional_warp_reference::referenceDirectionalWarp(
                                                             images[sourceOutput], images[mapOutput],
                                                             directionalRecord(c), edgeModeOf(c.tiling))));
        }
    }
}

// ---- Height warp -----------------------------------------------------------------------------------

struct HeightCase {
    float intensity, factorX, factorY;
    uint8_t tiling;
    bool nearest;
    bool floatHeight;  // an L32f height for an integer node (its own kernels)
};
const HeightCase kHeightCases[] = {
    {0.02f, 1.0f, 1.0f, 3, false, false}, {0.05f, 0.5f, 2.0f, 0, false, false}, {-0.08f, 1.0f, 1.0f, 1, false, false},
    {0.03f, 1.0f, 1.0f, 2, true, false},  {0.04f, 1.0f, 0.7f, 0, false, true},
};

// The scales grow with the square of the size, since a slope per pixel and a shift in pixels each
// bring in one factor. For the first case kx = 4096 x 0.02 = 81.92 and ky = 1024 x 0.02 = 20.48,
// before the step scaling below.
HeightWarpParams heightRecord(const NodeFormat& f, const HeightCase& c) {
    const uint32_t w = 1u << kSize.log2Width, h = 1u << kSize.log2Height;
    float kx = float(w * w) * (c.intensity * c.factorX);
    float ky = float(h * h) * (c.intensity * c.factorY);
    // An integer output driven by a 15-bit height counts its steps in 1/32767.
    if (!isFloat(f) && !c.floatHeight) {
        // The bit pattern is the float nearest 1/32767, so kx of 81.92 becomes about 0.0025. A
        // full-scale height of 32767 steps then moves as far as a float height of 1.
        kx = kx * std::bit_cast<float>(0x38000100u);
        ky = ky * std::bit_cast<float>(0x38000100u);
    }
    return {kx, ky, c.nearest ? 1u : 0u};
}

TEST(WarpRenderedChecks, HeightWarpInEveryFormat) {
    ScopedMxcsrPolicy policy;
    uint32_t seed = 40;
    for (const NodeFormat& f : test::kWorkingFormats) {
        SCOPED_TRACE(f.name);
        SourceGraph g;
        const uint32_t source = addSource(g, f, kSize, seed++);
        // Two different heights, one per format, so a node reading the wrong one would not match
        // its model.
        const uint32_t height16 = addRamps(g, 0, kSize, seed++);
        const uint32_t height32 = addRamps(g, 2, kSize, seed++);
        const uint32_t sourceOutput = g.output(source, f.colour, f.precision, kSize);
        const uint32_t height16Output = g.output(height16, false, 0, kSize);
        const uint32_t height32Output = g.output(height32, false, 2, kSize);
        for (const HeightCase& c : kHeightCases) {
            // The same choice is made in heightRecord and again where the model's height is
            // picked; the three have to agree. For float formats the flag changes nothing, as they
            // take the float height anyway.
            const bool useFloatHeight = isFloat(f) || c.floatHeight;
            tools::HeightWarpNode node;
            node.head = SourceGraph::head(f.precision, kSize);
            node.color = f.colour;
            node.tiling = c.tiling;
            node.input = source;
            node.heightInput = useFloatHeight ? height32 : height16;
            node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
            node.intensity = tools::ParamValue::constantFloats({c.intensity});
            node.nearest.stored = c.nearest ? 1 : 0;
            g.output(g.builder.addNode(tools::encodeHeightWarpNode(node), {source, node.heightInput}), f.colour,
                     f.precision, kSize);
        }
        const std::vector<RowImage> images = g.render();
        // Three inputs come first, so case i is image i + 3: 5 cases make 8 images.
        ASSERT_EQ(images.size(), std::size(kHeightCases) + 3);
        for (size_t i = 0; i < std::size(kHeightCases); ++i) {
            const HeightCase& c = kHeightCases[i];
            SCOPED_TRACE(testing::Message()
                         << "intensity " << c.intensity << ", tiling " << int(c.tiling)
                         << (c.nearest ? ", nearest" : ", bilinear") << (c.floatHeight ? ", float height" : ""));
            const RowImage& height = images[isFloat(f) || c.floatHeight ? height32Output : height16Output];
            EXPECT_TRUE(test::sameSamples(images[i + 3],
                                          test::height_warp_reference::referenceHeightWarp(
                                              images[sourceOutput], height, heightRecord(f, c), edgeModeOf(c.tiling))));
        }
    }
}

// ---- Axis lookup -----------------------------------------------------------------------------------

struct LookupCase {
    // 0 looks up along x and 1 along y; the source's long side in the table follows this axis.
    uint8_t axis;
    Shape2D source;
    // Picks the line on the other axis, from 0 for the first to 1 for the last: on 16 rows, 1/3 x
    // 15 is row 5.
    float position;
    bool wrap;
};
// Sources 16 to 16384 pixels along the looked-up axis, with a short other axis.
const LookupCase kLookupCases[] = {
    {0, {4, 4}, 0.0f, false}, {0, {7, 5}, 0.5f, true},  {0, {11, 4}, 0.37f, false}, {0, {14, 4}, 1.0f, true},
    {1, {4, 4}, 0.25f, true}, {1, {5, 8}, 0.5f, false}, {1, {4, 12}, 0.8f, true},   {1, {5, 14}, 0.61f, false},
};

TEST(WarpRenderedChecks, AxisLookupFromSixteenToSixteenThousandPixels) {
    ScopedMxcsrPolicy policy;
    uint32_t seed = 70;
    // Float maps also go beyond [0, 1], where the limit or the wrap applies.
    const std::vector<Patch> beyond = {{5, 3, 30, 9, {1.4f, 0, 0, 0}}, {33, 18, 61, 27, {-0.3f, 0, 0, 0}}};
    for (const NodeFormat& f : test::kWorkingFormats) {
        SCOPED_TRACE(f.name);
        SourceGraph g;
        // Matches the map format the planner fetches, L32f for float outputs and L16 otherwise, so
        // the delivered map is what the kernel reads.
        const uint8_t mapPrecision = isFloat(f) ? 2 : 0;
        // An L16 map cannot hold values outside [0, 1], so the extra patches go to float maps
        // only.
        const uint32_t map = addRamps(g, mapPrecision, kSize, seed++, isFloat(f) ? beyond : std::vector<Patch>{});
        const uint32_t mapOutput = g.output(map, false, mapPrecision, kSize);
        std::vector<uint32_t> sourceOutputs;
        for (const LookupCase& c : kLookupCases) {
            const uint32_t source = addSource(g, f, c.source, seed++);
            // Outputs alternate after the map at 0: case i has its source at 1 + 2i and its result
            // right after it, at 2 + 2i. Adding another output inside this loop would break the +
            // 1 used below.
            sourceOutputs.push_back(g.output(source, f.colour, f.precision, c.source));
            tools::AxisLookupNode node;
            // The node stays 64 x 32 whatever the source's size, as the result takes the map's
            // size.
            node.head = SourceGraph::head(f.precision, kSize);
            node.color = f.colour;
            node.axis = c.axis;
            node.wrap = c.wrap;
            node.mapInput = map;
            node.input = source;
            node.position = tools::ParamValue::constantFloats({c.position});
            g.output(g.builder.addNode(tools::encodeAxisLookupNode(node), {map, source}), f.colour, f.precision, kSize);
        }
        const std::vector<RowImage> images = g.render();
        // The map, then a source and a result for each of the 8 cases: 17 images.
        ASSERT_EQ(images.size(), 1 + 2 * std::size(kLookupCases));
        for (size_t i = 0; i < std::size(kLookupCases); ++i) {
            const LookupCase& c = kLookupCases[i];
            SCOPED_TRACE(testing::Message()
                         << "axis " << int(c.axis) << ", source " << (1u << c.source.log2Width) << " x "
                         << (1u << c.source.log2Height) << ", position " << c.position << (c.wrap ? ", wrapping" : ""));
            // The wrap selector is 64 when the coordinate wraps and 0 when it is limited, as the
            // planner writes it.
            const AxisLookupParams p{c.axis, c.position, c.wrap ? 64u : 0u};
            EXPECT_TRUE(test::sameSamples(
                images[sourceOutputs[i] + 1],
                test::axis_lookup_reference::referenceAxisLookup(images[sourceOutputs[i]], images[mapOutput], p)));
        }
    }
}

// ---- Normal map ------------------------------------------------------------------------------------

struct NormalCase {
    float intensity, factorX, factorY;
    uint8_t tiling;
    uint8_t flipY;  // the selector: 0 none, 1 off, 2 on
    bool heightToAlpha;
};
const NormalCase kNormalCases[] = {
    {1.0f, 1.0f, 1.0f, 3, 0, false},
    {4.0f, 0.5f, 2.0f, 0, 2, true},
    {-2.5f, 1.0f, 0.01f, 1, 1, false},
    {60.0f, 1.0f, 1.0f, 2, 2, true},
};

// xScale = (k (W ax)) x -1/256 and yScale = -(k t) with t = (H ay) / 256, negated by the flip,
// k = intensity (x 1/32767 for a 15-bit height).
NormalMapParams normalRecord(const NormalCase& c, bool floatHeight, Shape2D size) {
    // As for the height warp, the factor near 1/32767 turns 15-bit steps back into a height from 0
    // to 1.
    const float k = c.intensity * (floatHeight ? 1.0f : std::bit_cast<float>(0x38000100u));
    const float w = float(1u << size.log2Width), h = float(1u << size.log2Height);
    NormalMapParams p{};
    // On the 16 x 16384 float height, case one gives xScale = 16 x -1/256 = -0.0625, t = 64 and
    // yScale = -64. Case two gives xScale = 4 x 8 x -1/256 = -0.125, t = 128 negated by the flip,
    // and yScale = 512.
    p.xScale = (k * (w * c.factorX)) * -0.00390625f;
    float t = (h * c.factorY) * 0.00390625f;
    // Only selector 2 flips; 0 and 1 give the same record.
    if (c.flipY == 2) t = -t;
    p.yScale = -(k * t);
    p.blueOffset = 128.5f;
    p.channelScale = 127.0f;
    // The word has opposite senses in the two forms. For float heights it is all ones when the
    // height goes to alpha and zero when it does not.
    if (floatHeight) {
        p.alphaWord = c.heightToAlpha ? 0xffffffffu : 0u;
    } else {
        // For 15-bit heights zero lets the height into alpha, and otherwise full scale fills both
        // halves: 0x7fff7fff.
        const uint32_t a = c.heightToAlpha ? 0u : 32767u;
        p.alphaWord = a | a << 16;
    }
    return p;
}

TEST(WarpRenderedChecks, NormalMapOfASixteenBySixteenThousandHeight) {
    // The height is 1024 times the width, so the x and y scales lie far apart.
    constexpr Shape2D kTall{4, 14};
    ScopedMxcsrPolicy policy;
    uint32_t seed = 90;
    for (const uint8_t precision : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(testing::Message() << "precision " << int(precision));
        const bool floatHeight = precision != 0;
        SourceGraph g;
        // Made in the precision the node works in, so the image read back is the height its kernel
        // was given.
        const uint32_t height = addRamps(g, floatHeight ? 2 : 0, kTall, seed++);
        const uint32_t heightOutput = g.output(height, false, floatHeight ? 2 : 0, kTall);
        for (const NormalCase& c : kNormalCases) {
            tools::NormalMapNode node;
            node.head = SourceGraph::head(precision, kTall);
            node.tiling = c.tiling;
            node.input = height;
            node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
            node.intensity = tools::ParamValue::constantFloats({c.intensity});
            node.flipY = c.flipY;
            node.heightToAlpha.stored = c.heightToAlpha ? 1 : 0;
            // The node's output is colour although its height input has one channel.
            g.output(g.builder.addNode(tools::encodeNormalMapNode(node), {height}), true, precision, kTall);
        }
        const std::vector<RowImage> images = g.render();
        ASSERT_EQ(images.size(), std::size(kNormalCases) + 1);
        for (size_t i = 0; i < std::size(kNormalCases); ++i) {
            const NormalCase& c = kNormalCases[i];
            SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", tiling " << int(c.tiling));
            const NormalMapParams p = normalRecord(c, floatHeight, kTall);
            namespace ref = test::normal_map_reference;
            // Each height format has its own model, and the record must be of the matching form
            // because of the alpha word.
            const RowImage want = floatHeight ? ref::referenceL32f(images[heightOutput], p, edgeModeOf(c.tiling))
                                              : ref::referenceL16(images[heightOutput], p, edgeModeOf(c.tiling));
            // Image 0 is the height, so case i is image i + 1.
            EXPECT_TRUE(test::sameSamples(images[i + 1], want));
        }
    }
}

}  // namespace
}  // namespace velnorath
