// Pattern-scatter graphs with an image pattern, rendered through the public interface: a 128 x 128
// float source embedded in the graph, placed twice (two constant transforms in a Repeat) over the
// node's background in each of the 12 ImageSplatModes, against the scalar image splat model of the
// same two instance records in order, with the source's mip levels made by the 2x reduction model.
// As the pattern scale shrinks the footprint grows, and the mipmapped modes read deeper levels.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "graph_builder/node_encoders_late.h"
#include "kernels/downsample_2x_reference.h"
#include "pattern/image_splat_reference.h"
#include "support/graph_render.h"
#include "support/scatter_graphs.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::RowImage;

constexpr uint32_t kImageLog2 = 6;   // the scatter node: 64 x 64
constexpr uint32_t kSourceLog2 = 7;  // the image input: 128 x 128
constexpr uint32_t kSide = 1u << kImageLog2;
// Levels the reduction model makes exactly: the 2x steps down to 16 x 16.
constexpr uint32_t kModelledLevels = kSourceLog2 - 4;

// One placement: its colour (word 3 the intensity) and pattern scale, in cell sizes of the root.
struct Placement {
    std::array<float, 4> colour;
    float scale;
};

struct Format {
    const char* name;
    bool colour;
    PixelFormat pixels;
    uint16_t code;
    uint32_t pixelBytes;
};
constexpr Format kFormats[] = {
    {"L32f", false, PixelFormat::L32f, VelnorathFormatL32f, 4},
    {"Rgba32f", true, PixelFormat::Rgba32f, VelnorathFormatRgba32f, 16},
};

// Random source pixels in [0, 1], alpha included.
RowImage sourceImage(const Format& f) {
    RowImage image({f.pixels, kSourceLog2, kSourceLog2});
    std::mt19937 random(f.pixelBytes);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& v : image.samples<float>()) v = unit(random);
    return image;
}

// Level 0 and the 2x reductions below it.
std::vector<RowImage> sourceLevels(const RowImage& source) {
    std::vector<RowImage> levels{source};
    for (uint32_t k = 1; k <= kModelledLevels; ++k) {
        levels.push_back(test::downsample_2x_reference::referenceReduction(
            test::downsample_2x_reference::Axes::Both, levels.back()));
    }
    return levels;
}

// The record the scatter writes for a placement at the root cell's centre with a box of one cell
// (the whole image), unrotated: u runs over +-scale / 2 of the image either side of its centre,
// sampled at pixel centres.
PatternInstance instanceOf(const Placement& p) {
    PatternInstance r{};
    std::memcpy(r.colour, p.colour.data(), sizeof(r.colour));
    r.x0 = r.y0 = 0;
    r.x1 = r.y1 = int32_t(kSide) - 1;
    const float step = 1.0f / float(kSide);
    const float d = (0.0f - 0.5f * float(kSide)) + 0.5f;
    // u along (cos, sin) and v along (-sin, cos) of no turn; b0 is -0.
    r.a0 = (2.0f / p.scale) * step;
    r.a1 = (2.0f / p.scale * 0.0f) * step;
    r.b0 = (2.0f / p.scale * 0.0f) * -step;
    r.b1 = (2.0f / p.scale) * step;
    r.a3 = r.a0 * d + r.a1 * d;
    r.b3 = r.b0 * d + r.b1 * d;
    return r;
}

test::TransformWords transformOf(const Placement& p) {
    test::TransformWords words = test::defaultTransformWords();
    for (uint32_t c = 0; c < 4; ++c) words[c] = test::floatWord(p.colour[c]);
    words[8] = words[9] = test::floatWord(p.scale);
    return words;
}

// A scatter node over the source whose program places the placements in order (one Quadrant, or
// a Repeat that runs the first once and the second in its one pass), each with image input 0 in
// `mode`.
tools::GraphBlob scatterGraph(const Format& f, const RowImage& source, uint32_t mode,
                              const std::vector<Placement>& placements, float background) {
    tools::GraphBuilder b;
    tools::ImageInputNode input;
    input.head = test::squareHead(3, kSourceLog2);
    input.color = f.colour;
    input.sourceFormat = 0;
    input.index = b.addResource(source.bytes());
    const uint32_t sourceNode = b.addNode(tools::encodeImageInputNode(input));

    tools::PatternProgramWriter program;
    std::vector<uint32_t> quadrants;
    for (const Placement& p : placements) {
        tools::QuadrantFields q;
        q.transformSource = 1;
        q.transform = tools::PatternProgramWriter::ref(program.transform(transformOf(p)));
        q.patternType = 2;
        q.byte3 = 0;
        q.mode = uint8_t(mode);
        quadrants.push_back(program.quadrant(q));
    }
    const uint32_t root = quadrants.size() == 1 ? quadrants[0]
                                                : program.repeat(tools::PatternProgramWriter::ref(quadrants[0]),
                                                                 tools::PatternProgramWriter::ref(quadrants[1]), 1);

    tools::PatternScatterNode node;
    node.head = test::squareHead(3, kImageLog2);
    node.color = f.colour;
    node.imageInputs = {sourceNode};
    node.background = test::floatParam(f.colour ? std::vector<float>{background, 0.5f, 0.125f, background}
                                                : std::vector<float>{background});
    node.mapRange = test::floatParam({0.0f, 1.0f, 0.0f, 1.0f});
    node.cropRange = test::floatParam({0.0f, 1.0f, 0.0f, 1.0f});
    return test::scatterGraph(b, node, {sourceNode}, program, root, f.code, nullptr);
}

RowImage backgroundImage(const Format& f, float background) {
    RowImage image({f.pixels, kImageLog2, kImageLog2});
    const std::array<float, 4> colour{background, 0.5f, 0.125f, background};
    const uint32_t channels = f.colour ? 4 : 1;
    std::span<float> samples = image.samples<float>();
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = colour[i % channels];
    return image;
}

RowImage rendered(test::GraphRender& graph, const Format& f) {
    RowImage image({f.pixels, kImageLog2, kImageLog2});
    image.bytes() = graph.render(kSide, f.pixelBytes);
    return image;
}

// Every mode: bits 0-1 the blend (composite word (mode & 3) ^ 2), bits 2-3 the sampling (0 bilinear
// with the mip chain, 1 bilinear at level 0, 2 point at level 0). Two instances of different
// colours and scales, the second over the first.
TEST(PatternScatterImageRender, EveryModeSplatsTheInstancesInOrder) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    const Placement first{{0.75f, 0.5f, 1.0f, 0.5f}, 1.0f};    // 2 texels per pixel: level 1
    const Placement second{{1.0f, 0.25f, 0.5f, 0.75f}, 0.5f};  // 4 texels per pixel: level 2
    for (const Format& f : kFormats) {
        const RowImage source = sourceImage(f);
        const std::vector<RowImage> levels = sourceLevels(source);
        const std::vector<PatternInstance> records{instanceOf(first), instanceOf(second)};
        for (uint32_t mode = 0; mode < 12; ++mode) {
            SCOPED_TRACE(::testing::Message() << f.name << " mode " << mode);
            ASSERT_TRUE(graph.load(scatterGraph(f, source, mode, {first, second}, 0.25f)));
            const uint32_t sampling = mode >> 2;
            const uint32_t count = sampling == 0 ? kSourceLog2 : 0;
            for (const PatternInstance& r : records) {
                ASSERT_LE(count > 0 ? test::imageSplatLevel(r, levels[0], count) : 0, kModelledLevels);
            }
            const RowImage want = test::splatImagesReference(backgroundImage(f, 0.25f), sampling != 2, levels, count,
                                                             (mode & 3) ^ 2, records);
            EXPECT_TRUE(test::sameSamples(rendered(graph, f), want));
        }
    }
}

// One placement whose scale halves from 2 to 1/4 of the image: the footprint on the source goes
// from 1 to 8 texels per pixel, and the mipmapped mode reads levels 0 to 3 where the unmipmapped
// one stays at level 0.
TEST(PatternScatterImageRender, SmallerPatternsReadDeeperLevels) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    const Format& f = kFormats[1];
    const RowImage source = sourceImage(f);
    const std::vector<RowImage> levels = sourceLevels(source);
    const float scales[] = {2.0f, 1.0f, 0.5f, 0.25f};
    for (uint32_t expectedLevel = 0; expectedLevel < 4; ++expectedLevel) {
        const Placement p{{1.0f, 1.0f, 1.0f, 1.0f}, scales[expectedLevel]};
        const PatternInstance r = instanceOf(p);
        SCOPED_TRACE(::testing::Message() << "scale " << p.scale);
        ASSERT_EQ(test::imageSplatLevel(r, levels[0], kSourceLog2), expectedLevel);
        // Mode 2 (add, bilinear with the chain) against mode 6 (the same at level 0).
        RowImage got[2];
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t mode = i == 0 ? 2 : 6;
            ASSERT_TRUE(graph.load(scatterGraph(f, source, mode, {p}, 0.0f)));
            got[i] = rendered(graph, f);
            const RowImage want = test::splatImagesReference(backgroundImage(f, 0.0f), true, levels,
                                                             i == 0 ? kSourceLog2 : 0, 0, {r});
            EXPECT_TRUE(test::sameSamples(got[i], want)) << "mode " << mode;
        }
        EXPECT_EQ(got[0].bytes() == got[1].bytes(), expectedLevel == 0);
    }
}

}  // namespace
}  // namespace velnorath
