// Distance nodes rendered through the public interface over random masks of small and large
// rectangles, against a brute-force search of the nearest seed: every pixel's falloff must be the
// one of the smallest distance to any seed, measured with the node's scales, metric and edge
// rules, in both one-channel precisions; a mask without any seed gives 0 everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"
#include "runtime/cpu_features.h"
#include "support/graph_sources.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::Patch;
using test::RowImage;
using test::Shape2D;
using test::SourceGraph;

struct Case {
    const char* name;
    Shape2D size;
    uint8_t tiling;  // bit 0 x wraps, bit 1 y wraps
    float factorX, factorY, maxDistance;
    uint8_t metric;
    uint32_t seeds;  // rectangles of seeds; 0 for an empty mask
};
const Case kCases[] = {
    {"square, wrapping, Euclidean", {6, 6}, 3, 1.0f, 1.0f, 10.0f, 0, 6},
    {"wide, clamped, sum", {7, 4}, 0, 1.0f, 1.0f, 40.0f, 1, 5},
    {"tall, x wraps, largest axis", {4, 7}, 1, 0.5f, 2.0f, 25.0f, 2, 4},
    {"unequal factors, y wraps", {6, 5}, 2, 0.3f, 1.7f, 60.0f, 0, 8},
    {"one seed, far falloff", {7, 7}, 3, 1.0f, 1.0f, 300.0f, 0, 1},
    {"no seed", {6, 5}, 3, 1.0f, 1.0f, 1e6f, 0, 0},
};

// Seed rectangles of one to four pixels and one of up to a quarter of the image.
std::vector<Patch> seedPatches(uint32_t seed, const Shape2D& size, uint32_t count) {
    std::mt19937 rng(seed);
    const uint32_t w = 1u << size.log2Width, h = 1u << size.log2Height;
    std::vector<Patch> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pw = i == 0 ? 1 + rng() % (w / 4) : 1 + rng() % 4;
        const uint32_t ph = i == 0 ? 1 + rng() % (h / 4) : 1 + rng() % 4;
        const uint32_t x0 = rng() % (w - pw + 1), y0 = rng() % (h - ph + 1);
        out.push_back({x0, y0, x0 + pw, y0 + ph, {0.9f, 0, 0, 0}});
    }
    // Values below the seed threshold around them.
    out.push_back({0, 0, w / 2, h / 8 + 1, {0.2f, 0, 0, 0}});
    return out;
}

// The falloff of the nearest seed, searched over every seed. A seed is a mask pixel above one half
// (L32f) or with bit 14 set (L16); the axis distance is the shorter way round a wrapping axis and
// the plain one on a clamped axis, scaled by 256 / (size x factor).
RowImage bruteForce(const Case& c, const RowImage& mask, bool isFloat) {
    const int64_t w = mask.width(), h = mask.height();
    const float scaleX = 256.0f / (float(w) * c.factorX), scaleY = 256.0f / (float(h) * c.factorY);
    std::vector<std::pair<int64_t, int64_t>> seeds;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const bool inside = isFloat ? mask.f32(uint32_t(x), uint32_t(y)) > 0.5f
                                        : (mask.u16(uint32_t(x), uint32_t(y)) & 0x4000) != 0;
            if (inside) seeds.push_back({x, y});
        }
    }
    const auto axis = [](int64_t p, int64_t s, int64_t size, bool wraps) {
        const int64_t a = std::llabs(p - s);
        return wraps ? std::min(a, size - a) : a;
    };
    const float k = 32767.0f / c.maxDistance;
    RowImage out({isFloat ? PixelFormat::L32f : PixelFormat::L16, mask.shape().log2Width, mask.shape().log2Height});
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            float best = std::numeric_limits<float>::infinity();
            for (const auto& [sx, sy] : seeds) {
                const float fx = std::fabs(float(axis(x, sx, w, (c.tiling & 1) != 0)) * scaleX);
                const float fy = std::fabs(float(axis(y, sy, h, (c.tiling & 2) != 0)) * scaleY);
                const float m = fx > fy ? fx : fy;
                const float d = c.metric == 0 ? fy * fy + fx * fx : c.metric == 1 ? (fx + fy) * (fx + fy) : m * m;
                best = d < best ? d : best;
            }
            // w = max(32767.5 - sqrt(D) x K, 0); no seed at all: 0.
            float weight = seeds.empty() ? 0.0f : 32767.5f - std::sqrt(best) * k;
            weight = weight > 0.0f ? weight : 0.0f;
            if (isFloat) {
                out.f32(uint32_t(x), uint32_t(y)) = weight * std::bit_cast<float>(0x38000080u);
            } else {
                out.u16(uint32_t(x), uint32_t(y)) = uint16_t(weight >= 32767.0f ? 32767 : int32_t(weight));
            }
        }
    }
    return out;
}

TEST(DistanceRenderedChecks, FalloffOfTheNearestSeedOnRandomMasks) {
    ScopedMxcsrPolicy policy;
    uint32_t seed = 3;
    for (const Case& c : kCases) {
        for (const uint8_t precision : {uint8_t(0), uint8_t(2)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", precision " << int(precision));
            SourceGraph g;
            const uint32_t mask =
                g.patches(false, precision, c.size, {0.0f, 0, 0, 0}, seedPatches(seed++, c.size, c.seeds));
            tools::DistanceNode node;
            node.head = SourceGraph::head(precision, c.size);
            node.tiling = c.tiling;
            node.input = mask;
            node.metric = c.metric;
            node.sizeFactor = tools::ParamValue::constantFloats({c.factorX, c.factorY});
            node.maxDistance = tools::ParamValue::constantFloats({c.maxDistance});
            g.output(g.builder.addNode(tools::encodeDistanceNode(node), {mask}), false, precision, c.size);
            g.output(mask, false, precision, c.size);
            const std::vector<RowImage> images = g.render();
            ASSERT_EQ(images.size(), 2u);
            EXPECT_TRUE(test::sameSamples(images[0], bruteForce(c, images[1], precision != 0)));
        }
    }
}

}  // namespace
}  // namespace velnorath
