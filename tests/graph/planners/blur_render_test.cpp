// Blur nodes rendered through the public interface on images that are not square, in the four
// working formats: extents from none through three-tap and box passes to the plain box of the
// widest radius, wrapping and clamped edges. Each node's pixels are compared with the passes of the
// scalar reference applied to the rendered input: a vertical pass of the extent along y, a
// transpose, a vertical pass of the extent along x and a transpose back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "kernels/filter/blur_params.h"
#include "kernels/vertical_blur_reference.h"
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
    float intensity, factorX, factorY;
    uint8_t tiling;
};
// The last two reach the cap of 128 x size: the widest radius, a plain box in the colour formats.
const Case kCases[] = {
    {0.0f, 1.0f, 1.0f, 3}, {1.0f, 1.0f, 1.0f, 3},    {2.7f, 1.0f, 0.5f, 0},
    {9.3f, 0.2f, 3.0f, 1}, {1000.0f, 1.0f, 1.0f, 2}, {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 0},
};

// r = trunc(max(min((intensity x factor) x size - 127.5, 128 x size), 0)), a NaN taking the cap.
uint32_t extentOf(float intensity, float factor, uint32_t size) {
    const float v = (intensity * factor) * float(size) - 127.5f;
    const float cap = 128.0f * float(size);
    float r = v < cap ? v : cap;
    r = r > 0.0f ? r : 0.0f;
    return uint32_t(r);
}

RowImage blurred(const Case& c, const RowImage& in) {
    namespace ref = test::vertical_blur_reference;
    const PixelFormat format = in.format();
    const uint32_t ry = extentOf(c.intensity, c.factorY, in.height());
    const uint32_t rx = extentOf(c.intensity, c.factorX, in.width());
    const uint32_t edgeY = (c.tiling & 2) != 0 ? 0u : uint32_t(NoWrapY);
    const uint32_t edgeX = (c.tiling & 1) != 0 ? 0u : uint32_t(NoWrapY);
    const RowImage columns = ref::referenceVerticalBlur(format, ry >= 256, ref::paramsFor(format, ry), in, edgeY);
    const RowImage rows =
        ref::referenceVerticalBlur(format, rx >= 256, ref::paramsFor(format, rx), transposed(columns), edgeX);
    return transposed(rows);
}

TEST(BlurRenderedChecks, NonSquareImagesInEveryFormat) {
    const Shape2D kSizes[] = {{8, 5}, {4, 7}};  // 256 x 32, 16 x 128
    ScopedMxcsrPolicy policy;
    uint32_t seed = 12;
    for (const NodeFormat& f : test::kWorkingFormats) {
        for (const Shape2D& size : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << f.name << ", " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            SourceGraph g;
            const uint32_t source = g.patches(f.colour, f.precision, size, {0.4f, 0.6f, 0.2f, 0.9f},
                                              test::randomPatches(seed++, size.log2Width, size.log2Height, 10));
            const uint32_t sourceOutput = g.output(source, f.colour, f.precision, size);
            for (const Case& c : kCases) {
                tools::BlurNode node;
                node.head = SourceGraph::head(f.precision, size);
                node.color = f.colour;
                node.tiling = c.tiling;
                node.input = source;
                node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
                node.intensity = tools::ParamValue::constantFloats({c.intensity});
                g.output(g.builder.addNode(tools::encodeBlurNode(node), {source}), f.colour, f.precision, size);
            }
            const std::vector<RowImage> images = g.render();
            ASSERT_EQ(images.size(), std::size(kCases) + 1);
            for (size_t i = 0; i < std::size(kCases); ++i) {
                const Case& c = kCases[i];
                SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << ", factors " << c.factorX << " "
                                                << c.factorY << ", tiling " << int(c.tiling));
                EXPECT_TRUE(test::sameSamples(images[i + 1], blurred(c, images[sourceOutput])));
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
