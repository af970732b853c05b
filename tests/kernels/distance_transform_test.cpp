// The distance transform kernels against a scalar reference written from the per-pixel rules: the
// seed pass (inside tests, the order of the positive offsets by the scales), the jump-flood pass
// (nine candidates in their order, exact integer or single-precision comparisons, wrap sizes), the
// final refinement with its falloff, and the four nearest-seed samplings. Every run goes through
// the bench's three paths; seed coordinate images travel as Rgba8 containers whose bytes are
// rearranged here into their blocks of eight x and eight y coordinates.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/filter/distance_params.h"
#include "kernels/filter/distance_transform.h"
#include "runtime/kernel_task.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

constexpr uint32_t kMarker = 32767;
constexpr float kAtSeed = 32767.5f;
const float kOutputScale = std::bit_cast<float>(0x38000080u);

// ---- Seed coordinate images ----------------------------------------------------------------------

// Seed pairs in row order; written into and read from the block layout of the container.
struct Seeds {
    uint32_t lw, lh;
    std::vector<uint16_t> x, y;

    Seeds(uint32_t log2Width, uint32_t log2Height)
        : lw(log2Width), lh(log2Height), x(size_t(1) << (lw + lh)), y(size_t(1) << (lw + lh)) {}
    uint32_t width() const { return 1u << lw; }
    uint32_t height() const { return 1u << lh; }
    size_t at(uint32_t px, uint32_t py) const { return size_t(py) * width() + px; }
    bool operator==(const Seeds&) const = default;
};

// Byte b of the tiled container lies in the pixel of tiled index b / 4, whose row-order position
// is found by walking every pixel once.
std::vector<std::pair<uint32_t, uint32_t>> tiledPositions(uint32_t lw, uint32_t lh) {
    std::vector<std::pair<uint32_t, uint32_t>> where(size_t(1) << (lw + lh));
    for (uint32_t y = 0; y < (1u << lh); ++y) {
        for (uint32_t x = 0; x < (1u << lw); ++x) where[test::tiledPixelIndex(x, y, lw)] = {x, y};
    }
    return where;
}

// The u16 word that holds the x (or, with 8 added, the y) of pixel (px, py): lane (px & 3) +
// 4 (py & 1) of the block starting at tiled index idx(px & ~3, py & ~1).
size_t pairWord(uint32_t px, uint32_t py, uint32_t lw) {
    const uint32_t block = test::tiledPixelIndex(px & ~3u, py & ~1u, lw);
    return 2 * size_t(block) + (px & 3) + 4 * (py & 1);
}

RowImage container(const Seeds& s) {
    std::vector<uint16_t> words(size_t(2) << (s.lw + s.lh));
    for (uint32_t py = 0; py < s.height(); ++py) {
        for (uint32_t px = 0; px < s.width(); ++px) {
            words[pairWord(px, py, s.lw)] = s.x[s.at(px, py)];
            words[pairWord(px, py, s.lw) + 8] = s.y[s.at(px, py)];
        }
    }
    RowImage image({PixelFormat::Rgba8, s.lw, s.lh});
    const auto where = tiledPositions(s.lw, s.lh);
    for (size_t i = 0; i < where.size(); ++i) {
        std::memcpy(&image.u8(where[i].first, where[i].second), &words[2 * i], 4);
    }
    return image;
}

Seeds seedsOf(RowImage image) {
    const uint32_t lw = image.shape().log2Width, lh = image.shape().log2Height;
    std::vector<uint16_t> words(size_t(2) << (lw + lh));
    const auto where = tiledPositions(lw, lh);
    for (size_t i = 0; i < where.size(); ++i) {
        std::memcpy(&words[2 * i], &image.u8(where[i].first, where[i].second), 4);
    }
    Seeds s(lw, lh);
    for (uint32_t py = 0; py < s.height(); ++py) {
        for (uint32_t px = 0; px < s.width(); ++px) {
            s.x[s.at(px, py)] = words[pairWord(px, py, lw)];
            s.y[s.at(px, py)] = words[pairWord(px, py, lw) + 8];
        }
    }
    return s;
}

// Pairs inside the image, with about one in eight the marker and one in eight the pixel itself.
Seeds randomSeeds(uint32_t lw, uint32_t lh, uint32_t seed) {
    std::mt19937 rng(seed);
    Seeds s(lw, lh);
    for (uint32_t py = 0; py < s.height(); ++py) {
        for (uint32_t px = 0; px < s.width(); ++px) {
            const uint32_t kind = rng() & 7;
            const size_t i = s.at(px, py);
            if (kind == 0) {
                s.x[i] = s.y[i] = kMarker;
            } else if (kind == 1) {
                s.x[i] = uint16_t(px), s.y[i] = uint16_t(py);
            } else {
                s.x[i] = uint16_t(rng() & (s.width() - 1));
                s.y[i] = uint16_t(rng() & (s.height() - 1));
            }
        }
    }
    return s;
}

DistanceParams record(uint32_t pass, uint32_t edgeFlags = 0, float scaleX = 1.0f, float scaleY = 1.0f,
                      float maxDistance = 64.0f, uint32_t fade = 0, uint32_t metric = 0, uint32_t floodInput = 0) {
    return DistanceParams{edgeFlags, pass, scaleX, scaleY, maxDistance, fade, metric, floodInput};
}

// ---- Reference -----------------------------------------------------------------------------------

// The pass's steps: 2^(log2 size - pass) per axis; below 4 on one axis that one becomes 4, below 4
// on both they both take the larger.
std::pair<uint32_t, uint32_t> passSteps(uint32_t lw, uint32_t lh, uint32_t pass) {
    uint32_t sx = 1u << (lw - std::min(lw, pass));
    uint32_t sy = 1u << (lh - std::min(lh, pass));
    if (std::min(sx, sy) < 4) {
        if (std::max(sx, sy) >= 4) {
            sx = std::max(sx, 4u), sy = std::max(sy, 4u);
        } else {
            sx = sy = std::max(sx, sy);
        }
    }
    return {sx, sy};
}

int64_t axisT(int64_t p, int64_t c, int64_t wrap) {
    const int64_t a = std::llabs(p - c);
    return std::min(a, wrap - a);
}

float squaredDistance(const DistanceParams& r, int64_t tx, int64_t ty) {
    const float fx = std::fabs(float(tx) * r.scaleX);
    const float fy = std::fabs(float(ty) * r.scaleY);
    if (r.metric == 0) return fy * fy + fx * fx;
    if (r.metric == 1) return (fx + fy) * (fx + fy);
    const float m = fx > fy ? fx : fy;
    return m * m;
}

uint64_t exactDistance(uint32_t metric, int64_t tx, int64_t ty) {
    const uint64_t ax = uint64_t(std::llabs(tx)), ay = uint64_t(std::llabs(ty));
    if (metric == 0) return ax * ax + ay * ay;
    if (metric == 1) return (ax + ay) * (ax + ay);
    return std::max(ax, ay) * std::max(ax, ay);
}

// The marker knows no seed: it is infinitely far from every pixel.
bool isMarker(uint16_t x, uint16_t y) { return x == kMarker && y == kMarker; }

struct Wraps {
    int64_t x, y;
};
Wraps wrapsOf(const DistanceParams& r, uint32_t w, uint32_t h) {
    return {(r.edgeFlags & 1) != 0 ? 0 : int64_t(w), (r.edgeFlags & 2) != 0 ? 0 : int64_t(h)};
}

template <typename Inside>
Seeds referenceSeedPass(uint32_t lw, uint32_t lh, const DistanceParams& r, Inside inside) {
    Seeds s(lw, lh);
    const auto [sx, sy] = passSteps(lw, lh, r.passNumber);
    for (uint32_t y = 0; y < s.height(); ++y) {
        for (uint32_t x = 0; x < s.width(); ++x) {
            const uint32_t xr = (x + sx) % s.width(), yd = (y + sy) % s.height();
            uint32_t cx = kMarker, cy = kMarker;
            const bool rightFirst = !(r.scaleX > r.scaleY);
            if (inside(x, y)) {
                cx = x, cy = y;
            } else if (rightFirst && inside(xr, y)) {
                cx = xr, cy = y;
            } else if (inside(x, yd)) {
                cx = x, cy = yd;
            } else if (!rightFirst && inside(xr, y)) {
                cx = xr, cy = y;
            } else if (inside(xr, yd)) {
                cx = xr, cy = yd;
            }
            s.x[s.at(x, y)] = uint16_t(cx), s.y[s.at(x, y)] = uint16_t(cy);
        }
    }
    return s;
}

Seeds referencePropagate(const Seeds& in, const DistanceParams& r) {
    const auto [sx0, sy0] = passSteps(in.lw, in.lh, r.passNumber);
    const int64_t sx = sx0, sy = sy0;
    const Wraps wrap = wrapsOf(r, in.width(), in.height());
    const bool stepTwo = sx == 2;
    const int64_t wide[9][2] = {{0, 0},   {sx, 0},    {-sx, 0},  {0, sy},  {0, -sy},
                                {sx, sy}, {-sx, -sy}, {sx, -sy}, {-sx, sy}};
    const int64_t narrow[9][2] = {{0, 0}, {2, 0}, {-2, 0}, {0, 2}, {-2, 2}, {2, 2}, {0, -2}, {-2, -2}, {2, -2}};
    const bool exact = !stepTwo && !(r.scaleX != r.scaleY);
    Seeds out(in.lw, in.lh);
    for (int64_t y = 0; y < in.height(); ++y) {
        for (int64_t x = 0; x < in.width(); ++x) {
            size_t best = 0;
            uint64_t bestExact = 0;
            float bestFloat = 0.0f;
            for (int k = 0; k < 9; ++k) {
                const auto& o = stepTwo ? narrow[k] : wide[k];
                const size_t j =
                    in.at(uint32_t((x + o[0]) & (in.width() - 1)), uint32_t((y + o[1]) & (in.height() - 1)));
                const int64_t tx = axisT(x, in.x[j], wrap.x), ty = axisT(y, in.y[j], wrap.y);
                const bool marker = isMarker(in.x[j], in.y[j]);
                if (exact) {
                    const uint64_t d = marker ? UINT64_MAX : exactDistance(r.metric, tx, ty);
                    if (k == 0 || d < bestExact) best = j, bestExact = d;
                } else {
                    const float d = marker ? std::numeric_limits<float>::infinity() : squaredDistance(r, tx, ty);
                    if (k == 0 || d < bestFloat) best = j, bestFloat = d;
                }
            }
            out.x[out.at(uint32_t(x), uint32_t(y))] = in.x[best];
            out.y[out.at(uint32_t(x), uint32_t(y))] = in.y[best];
        }
    }
    return out;
}

// The final refinement at step 1: the chosen seed and its falloff weight.
struct Nearest {
    uint32_t sx, sy;
    float w;
};
Nearest referenceNearest(const Seeds& in, const DistanceParams& r, int64_t x, int64_t y) {
    const int64_t offsets[9][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    const Wraps wrap = wrapsOf(r, in.width(), in.height());
    size_t best = 0;
    float dmin = 0.0f;
    for (int k = 0; k < 9; ++k) {
        const size_t j =
            in.at(uint32_t((x + offsets[k][0]) & (in.width() - 1)), uint32_t((y + offsets[k][1]) & (in.height() - 1)));
        const float d = isMarker(in.x[j], in.y[j])
                            ? std::numeric_limits<float>::infinity()
                            : squaredDistance(r, axisT(x, in.x[j], wrap.x), axisT(y, in.y[j], wrap.y));
        if (k == 0 || d < dmin) best = j, dmin = d;
    }
    // No seed among the candidates: weight 0.
    if (isMarker(in.x[best], in.y[best])) return {kMarker, kMarker, 0.0f};
    // w = max(32767.5 - f32(sqrt(max(Dmin, 0))) x K, 0), NaN -> 0 at both steps.
    const float k = 32767.0f / r.maxDistance;
    const float d = dmin > 0.0f ? dmin : 0.0f;
    const float root = std::sqrt(d);
    const float product = root * k;
    const float w = kAtSeed - product;
    return {in.x[best], in.y[best], w > 0.0f ? w : 0.0f};
}

uint32_t weight15(float w) { return w >= 32767.0f ? 32767u : uint32_t(w); }

// ---- Set-up --------------------------------------------------------------------------------------

TEST(DistancePassSetupTest, StepsOffsetsAndDerivedValues) {
    struct Case {
        uint32_t lw, lh, pass;
        uint32_t stepX, stepY;
        uint32_t residueX, residueY;  // of a flood's own input
    };
    // 256 x 16 gives (128, 8), (64, 4), (32, 4), (16, 4), (8, 4), (4, 4), (2, 2), (1, 1): y keeps its
    // residues modulo 8 up to pass 2 only, as pass 3 repeats step 4; 16 x 64 repeats x step 4.
    const Case cases[] = {{8, 4, 1, 128, 8, 0, 0}, {8, 4, 2, 64, 4, 64, 4}, {8, 4, 3, 32, 4, 32, 0},
                          {8, 4, 4, 16, 4, 16, 0}, {8, 4, 5, 8, 4, 8, 0},   {8, 4, 6, 4, 4, 4, 0},
                          {8, 4, 7, 2, 2, 2, 2},   {8, 4, 8, 1, 1, 1, 1},   {4, 6, 3, 4, 8, 0, 8},
                          {6, 6, 5, 2, 2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1u << c.lw) << " x " << (1u << c.lh) << " pass " << c.pass);
        ImageBuffer input{};
        initImageBuffer(&input, c.lw, c.lh, uint32_t(PixelFormat::Rgba8));
        KernelTask task{};
        task.inputs[0] = &input;
        *taskParams<DistanceParams>(&task) = record(c.pass, NoWrapY, 0.5f, 2.0f, 8.0f, 8, 1);
        DistancePassSetup s{};
        setupDistancePass(&s, &task);
        EXPECT_EQ(s.stepX, c.stepX);
        EXPECT_EQ(s.stepY, c.stepY);
        EXPECT_EQ(s.residueX, 0u) << "input not marked as the flood's own";
        EXPECT_EQ(s.residueY, 0u);
        DistancePassSetup flood{};
        taskParams<DistanceParams>(&task)->floodInput = 1;
        setupDistancePass(&flood, &task);
        EXPECT_EQ(flood.residueX, c.residueX);
        EXPECT_EQ(flood.residueY, c.residueY);
        const uint32_t w = 1u << c.lw, h = 1u << c.lh;
        const uint32_t ox = std::max(c.stepX, 4u), oy = std::max(c.stepY, 2u);
        // The offsets wrap: -ox columns is W - ox columns, with the y filler; -oy rows is H - oy rows
        // with every x bit set.
        const uint32_t xFill = test::tiledPixelIndex(w - 1, 0, c.lw);
        EXPECT_EQ(s.offsetXPlus, test::tiledPixelIndex(ox % w, 0, c.lw) | 60);
        EXPECT_EQ(s.offsetXMinus, test::tiledPixelIndex(w - ox, 0, c.lw) | 60);
        EXPECT_EQ(s.offsetYPlus, test::tiledPixelIndex(0, oy % h, c.lw) | xFill);
        EXPECT_EQ(s.offsetYMinus, test::tiledPixelIndex(0, h - oy, c.lw) | xFill);
        EXPECT_EQ(s.blockMasks[3], test::tiledPixelIndex(w - 1, 2, c.lw));
        EXPECT_EQ(s.wrapX, w);
        EXPECT_EQ(s.wrapY, 0u);
        EXPECT_EQ(s.coordMaskX, w - 1);
        EXPECT_EQ(s.coordMaskY, h - 1);
        EXPECT_EQ(s.falloffScale, 32767.0f / 8.0f);
        EXPECT_EQ(s.weightBase, 0u);
        EXPECT_EQ(s.metric, 1u);
    }
}

// ---- Seed pass -----------------------------------------------------------------------------------

TEST(DistanceSeedInitTest, MatchesTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t lw, lh;
        PixelFormat format;
        float scaleX, scaleY;
        uint32_t pass = 1;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {4, 4, PixelFormat::L16, 1, 1},    {6, 5, PixelFormat::L16, 2, 1},
        {5, 7, PixelFormat::L32f, 1, 2},   {6, 6, PixelFormat::L32f, 2, 1},
        {5, 4, PixelFormat::L32f, nan, 1}, {5, 4, PixelFormat::L16, 2, 1, 4},  // steps (2, 2): not whole blocks
        {4, 4, PixelFormat::L32f, 1, 2, 4}};                                   // steps (1, 1)
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1u << c.lw) << " x " << (1u << c.lh) << " " << c.scaleX << "/" << c.scaleY
                                        << " pass " << c.pass);
        // Sparse seeds, with the values around the threshold mixed in.
        std::mt19937 rng(c.lw * 31 + c.lh);
        RowImage mask({c.format, c.lw, c.lh});
        const float halfUp = std::nextafter(0.5f, 1.0f);
        const float floats[] = {0.0f, 0.5f, halfUp, nan, 1.0f, 0.25f};
        const uint16_t words[] = {0, 16383, 16384, 32767, 8192, 100};
        for (uint32_t y = 0; y < mask.height(); ++y) {
            for (uint32_t x = 0; x < mask.width(); ++x) {
                const uint32_t pick = (rng() & 3) == 0 ? rng() % 6 : 0;
                if (c.format == PixelFormat::L32f) {
                    mask.f32(x, y) = floats[pick];
                } else {
                    mask.u16(x, y) = words[pick];
                }
            }
        }
        const auto inside = [&](uint32_t x, uint32_t y) {
            return c.format == PixelFormat::L32f ? mask.f32(x, y) > 0.5f : (mask.u16(x, y) & 0x4000) != 0;
        };
        const DistanceParams r = record(c.pass, 0, c.scaleX, c.scaleY);
        const Seeds want = referenceSeedPass(c.lw, c.lh, r, inside);
        bench.expectSameOnAllPaths({.opCode = kOpDistanceSeedInit,
                                    .kernel = distanceSeedInit,
                                    .output = {PixelFormat::Rgba8, c.lw, c.lh},
                                    .inputs = {mask},
                                    .params = test::paramBytes(r)},
                                   container(want));
    }
}

// One seed at (3, 5) of a 64 x 64 mask reaches 4, 16, 64, 256 and 1024 pixels after the seed pass
// and the passes of steps 16, 8, 4 and 2; an empty mask leaves the marker everywhere.
TEST(DistanceSeedInitTest, OneSeedSpreadsByJumpFlooding) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const bool empty : {false, true}) {
        RowImage mask({PixelFormat::L16, 6, 6});
        if (!empty) mask.u16(3, 5) = 32767;
        RowImage seeds = bench.run({.opCode = kOpDistanceSeedInit,
                                    .kernel = distanceSeedInit,
                                    .output = {PixelFormat::Rgba8, 6, 6},
                                    .inputs = {mask},
                                    .params = test::paramBytes(record(1))});
        const uint32_t want[] = {4, 16, 64, 256, 1024};
        for (uint32_t pass = 1; pass <= 5; ++pass) {
            if (pass > 1) {
                seeds = bench.run({.opCode = kOpDistancePropagate,
                                   .kernel = distancePropagate,
                                   .output = {PixelFormat::Rgba8, 6, 6},
                                   .inputs = {seeds},
                                   .params = test::paramBytes(record(pass))});
            }
            const Seeds s = seedsOf(seeds);
            uint32_t holders = 0, markers = 0;
            for (size_t i = 0; i < s.x.size(); ++i) {
                holders += s.x[i] == 3 && s.y[i] == 5;
                markers += s.x[i] == kMarker && s.y[i] == kMarker;
            }
            EXPECT_EQ(holders, empty ? 0 : want[pass - 1]) << "pass " << pass;
            EXPECT_EQ(markers, empty ? 4096 : 4096 - want[pass - 1]) << "pass " << pass;
        }
        if (!empty) {
            const Seeds s = seedsOf(seeds);
            EXPECT_EQ(s.x[s.at(3, 5)], 3);
            EXPECT_EQ(s.x[s.at(4, 5)], kMarker);  // odd offsets wait for the final pass
        }
    }
}

// ---- Propagation ---------------------------------------------------------------------------------

TEST(DistancePropagateTest, MatchesTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t lw, lh, pass, edgeFlags;
        float scaleX, scaleY;
        uint32_t metric;
    };
    const Case cases[] = {
        {6, 6, 2, 0, 1, 1, 0},         // step 16, exact integers
        {6, 6, 4, 3, 1, 1, 1},         // step 4, clamped
        {6, 6, 5, 0, 1, 1, 0},         // step 2, single precision
        {6, 6, 5, 1, 1, 1, 2},         // step 2, x clamped, largest axis
        {7, 5, 3, 2, 0.5f, 2.0f, 0},   // unequal scales
        {5, 7, 4, 0, 3.0f, 0.25f, 1},  // unequal scales, tall
        {8, 4, 6, 0, 1, 1, 7},         // 256 x 16 at step 4, metric 7 as 2
        {4, 4, 2, 1, 1, 1, 0},         // 16 x 16: step 4
        {6, 6, 5, 2, -0.5f, 1.5f, 0},  // step 2, a negative scale
        {7, 5, 3, 0, 2.0f, -1.0f, 1},  // unequal scales, one negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1u << c.lw) << " x " << (1u << c.lh) << " pass " << c.pass << " edges "
                                        << c.edgeFlags << " metric " << c.metric);
        const Seeds in = randomSeeds(c.lw, c.lh, c.pass * 7 + c.lw);
        const DistanceParams r = record(c.pass, c.edgeFlags, c.scaleX, c.scaleY, 10.0f, 0, c.metric);
        bench.expectSameOnAllPaths({.opCode = kOpDistancePropagate,
                                    .kernel = distancePropagate,
                                    .output = {PixelFormat::Rgba8, c.lw, c.lh},
                                    .inputs = {container(in)},
                                    .params = test::paramBytes(r)},
                                   container(referencePropagate(in, r)));
    }
}

// Two seeds whose squared distances from pixel (4096, 0) of 8192 x 16 (clamped on both axes)
// round to one float, 2^24: its own seed (0, 1) at 4096^2 + 1 and a candidate's seed (0, 0) at
// 4096^2. At steps of 4 or more the passes compare exact integer squares and take the candidate;
// the step-2 pass compares single-precision squares, where the pixel's own seed stays.
TEST(DistancePropagateTest, SquaresThatRoundTogether) {
    struct Case {
        const char* name;
        uint32_t pass;
        uint32_t candidateX;  // the candidate of the pass's step left of the pixel
        uint16_t keptY;
    };
    for (const Case& c : {Case{"step 2048 compares exactly", 2, 2048, 0},
                          Case{"step 2 keeps the single-precision order", 12, 4094, 1}}) {
        SCOPED_TRACE(c.name);
        KernelBench bench;
        ASSERT_TRUE(bench.valid());
        Seeds in(13, 4);
        for (size_t i = 0; i < in.x.size(); ++i) in.x[i] = in.y[i] = kMarker;
        in.x[in.at(4096, 0)] = 0, in.y[in.at(4096, 0)] = 1;
        in.x[in.at(c.candidateX, 0)] = 0, in.y[in.at(c.candidateX, 0)] = 0;
        const DistanceParams r = record(c.pass, 3);
        const Seeds got = seedsOf(bench.run({.opCode = kOpDistancePropagate,
                                             .kernel = distancePropagate,
                                             .output = {PixelFormat::Rgba8, 13, 4},
                                             .inputs = {container(in)},
                                             .params = test::paramBytes(r)}));
        EXPECT_EQ(got.x[got.at(4096, 0)], 0);
        EXPECT_EQ(got.y[got.at(4096, 0)], c.keptY);
        EXPECT_EQ(got, referencePropagate(in, r));
    }
}

// ---- Final pass ----------------------------------------------------------------------------------

// What the final pass gives from the nearest seeds: the L16 weights and the L32f distances.
struct FinalWants {
    RowImage l16, l32f;
};
FinalWants finalPassReference(const Seeds& in, const DistanceParams& r) {
    FinalWants want{RowImage({PixelFormat::L16, in.lw, in.lh}), RowImage({PixelFormat::L32f, in.lw, in.lh})};
    for (uint32_t y = 0; y < in.height(); ++y) {
        for (uint32_t x = 0; x < in.width(); ++x) {
            const float w = referenceNearest(in, r, x, y).w;
            want.l16.u16(x, y) = uint16_t(weight15(w));
            want.l32f.f32(x, y) = w * kOutputScale;
        }
    }
    return want;
}

// Both final-pass kernels against the reference, on every path of the kernel bench.
void expectFinalPasses(KernelBench& bench, const Seeds& in, const DistanceParams& r, const FinalWants& want) {
    const KernelFn kernels[] = {distanceToSeedL16, distanceToSeedL32f};
    const RowImage* wants[] = {&want.l16, &want.l32f};
    for (int v = 0; v < 2; ++v) {
        bench.expectSameOnAllPaths({.opCode = uint32_t(kOpDistanceToSeedL16 + v),
                                    .kernel = kernels[v],
                                    .output = wants[v]->shape(),
                                    .inputs = {container(in)},
                                    .params = test::paramBytes(r)},
                                   *wants[v]);
    }
}

// Propagation passes 2 .. last - 1 from `in`, each against the reference, on every path of the
// kernel bench; gives the seeds the last of them leaves. recordOf(pass) is the pass's record.
template <typename RecordOf>
Seeds expectPropagationPasses(KernelBench& bench, Seeds in, uint32_t lw, uint32_t lh, uint32_t last,
                              RecordOf recordOf) {
    for (uint32_t pass = 2; pass < last; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        const DistanceParams r = recordOf(pass);
        const Seeds want = referencePropagate(in, r);
        bench.expectSameOnAllPaths({.opCode = kOpDistancePropagate,
                                    .kernel = distancePropagate,
                                    .output = {PixelFormat::Rgba8, lw, lh},
                                    .inputs = {container(in)},
                                    .params = test::paramBytes(r)},
                                   container(want));
        in = want;
    }
    return in;
}

// Seed images in the states a flood passes through: runs of four pixels that are their own seeds
// (a block of two such runs, all at distance 0, is skipped; one run alone is not), runs of the
// marker, seeds on the image's first and last rows and columns, and random seeds.
Seeds regionSeeds(uint32_t lw, uint32_t lh, uint32_t seed) {
    std::mt19937 rng(seed);
    Seeds s = randomSeeds(lw, lh, seed);
    const uint32_t w = s.width(), h = s.height();
    for (uint32_t py = 0; py < h; ++py) {
        for (uint32_t rx = 0; rx < w; rx += 4) {
            const uint32_t kind = rng() % 4;
            for (uint32_t px = rx; px < rx + 4 && px < w; ++px) {
                const size_t i = s.at(px, py);
                if (kind == 0) {
                    s.x[i] = uint16_t(px), s.y[i] = uint16_t(py);
                } else if (kind == 1) {
                    s.x[i] = s.y[i] = kMarker;
                } else if (kind == 2) {
                    s.x[i] = uint16_t((rng() & 1) != 0 ? w - 1 : 0);
                    s.y[i] = uint16_t((rng() & 1) != 0 ? h - 1 : rng() & (h - 1));
                }
            }
        }
    }
    return s;
}

// Every pass of a flood with equal scales under the Euclidean metric (block steps, whole-tile
// steps, the step-2 pass and the final pass), each fed the reference's result of the pass before:
// from region seeds (also fed to the final pass as they are), from one seed in a corner, from a
// few seeds and from no seed at all, wrapped, clamped and mixed. The few seeds share a column and
// a row in pairs, so that the flood's cells meet along borders where a block of one seed has
// candidate blocks that hold another seed in only some lanes, or the same x (or y) beside another
// y (x).
TEST(DistancePropagateTest, EuclideanFloodMatchesTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t lw, lh, edgeFlags;
        float scale;
    };
    const Case cases[] = {{6, 6, 0, 1},      {7, 6, 3, 1}, {8, 5, 1, 0.5f}, {5, 8, 2, 2},
                          {4, 4, 0, 1},      {7, 7, 0, 0.25f}, {9, 6, 2, 1}, {6, 9, 1, 0.5f}};
    for (const Case& c : cases) {
        for (const char* start : {"regions", "one seed", "few seeds", "no seed"}) {
            SCOPED_TRACE(testing::Message()
                         << (1u << c.lw) << " x " << (1u << c.lh) << " edges " << c.edgeFlags << " from " << start);
            Seeds in = regionSeeds(c.lw, c.lh, c.lw * 11 + c.lh + c.edgeFlags);
            if (start[0] != 'r') {
                std::fill(in.x.begin(), in.x.end(), uint16_t(kMarker));
                std::fill(in.y.begin(), in.y.end(), uint16_t(kMarker));
                const uint32_t w = in.width(), h = in.height();
                const auto place = [&](uint32_t x, uint32_t y) {
                    in.x[in.at(x, y)] = uint16_t(x), in.y[in.at(x, y)] = uint16_t(y);
                };
                if (start[0] == 'o') place(w - 1, h - 1);
                if (start[0] == 'f') {
                    place(w / 5, h / 7), place(w / 5, 3 * h / 4), place(5 * w / 8, 3 * h / 4);
                    place(w - 3, h / 3), place(w / 2 + 1, 1), place(0, h - 1);
                }
            }
            const uint32_t last = std::max(c.lw, c.lh);
            const DistanceParams r = record(last, c.edgeFlags, c.scale, c.scale, 12.0f);
            // The region seeds' blocks of eight markers, some beside seeds, straight into the final
            // pass too.
            if (start[0] == 'r') expectFinalPasses(bench, in, r, finalPassReference(in, r));
            in = expectPropagationPasses(bench, in, c.lw, c.lh, last,
                                         [&](uint32_t pass) { return record(pass, c.edgeFlags, c.scale, c.scale); });
            expectFinalPasses(bench, in, r, finalPassReference(in, r));
        }
    }
}

// Seeds whose squared distances from their pixels lie around 32767, where the passes change from
// 32-bit squares to 16-bit ones and back: each pixel's seed lies at a random offset whose square
// is within 60 of it, or up to 190 columns or rows straight off, with one pixel in eight the marker
// and one in eight its own seed, so that blocks start below, at and above the limit and their
// candidates tie with the best, fall just short or reach just past it. On a 512 x 512 image,
// wrapped, clamped and mixed, at a tile step, a block step, the step-2 pass and the final pass.
TEST(DistancePropagateTest, SquaresAroundTheSixteenBitLimit) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (uint32_t edgeFlags : {0u, 3u, 1u}) {
        SCOPED_TRACE(testing::Message() << "edges " << edgeFlags);
        std::mt19937 rng(edgeFlags + 91);
        Seeds in(9, 9);
        const int32_t side = 512;
        for (int32_t py = 0; py < side; ++py) {
            for (int32_t px = 0; px < side; ++px) {
                const size_t i = in.at(uint32_t(px), uint32_t(py));
                const uint32_t kind = rng() & 7;
                if (kind == 0) {
                    in.x[i] = in.y[i] = kMarker;
                    continue;
                }
                int32_t dx = 0, dy = 0;
                if (kind != 1) {
                    const int32_t target = 32767 + int32_t(rng() % 121) - 60;
                    dx = int32_t(rng() % 191);
                    dy = int32_t(std::lround(std::sqrt(std::max(0.0, double(target - dx * dx)))));
                    if ((rng() & 1) != 0) std::swap(dx, dy);
                    if ((rng() & 1) != 0) dx = -dx;
                    if ((rng() & 1) != 0) dy = -dy;
                }
                // Clamped axes keep the seed inside by taking the offset the other way.
                const auto place = [&](int32_t p, int32_t d, bool clamped) {
                    if (!clamped) return uint16_t((p + d) & (side - 1));
                    return uint16_t(p + d >= 0 && p + d < side ? p + d : p - d);
                };
                in.x[i] = place(px, dx, (edgeFlags & 1) != 0);
                in.y[i] = place(py, dy, (edgeFlags & 2) != 0);
            }
        }
        // Pixel (200, 200) and the blocks around it hold (343, 311), 32770 from it, except its left
        // neighbour, which holds (328, 328), 32768 from it: nearer, though both squares are above
        // what 16 bits keep apart.
        for (uint32_t py = 198; py < 204; ++py) {
            for (uint32_t px = 196; px < 208; ++px) in.x[in.at(px, py)] = 343, in.y[in.at(px, py)] = 311;
        }
        in.x[in.at(199, 200)] = 328, in.y[in.at(199, 200)] = 328;
        for (uint32_t pass : {2u, 6u, 8u}) {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            const DistanceParams r = record(pass, edgeFlags);
            bench.expectSameOnAllPaths({.opCode = kOpDistancePropagate,
                                        .kernel = distancePropagate,
                                        .output = {PixelFormat::Rgba8, 9, 9},
                                        .inputs = {container(in)},
                                        .params = test::paramBytes(r)},
                                       container(referencePropagate(in, r)));
        }
        const DistanceParams r = record(9, edgeFlags, 1.0f, 1.0f, 300.0f);
        expectFinalPasses(bench, in, r, finalPassReference(in, r));
    }
}

// Blocks with the marker in one lane and real seeds in the other seven, beside blocks without any
// marker, fed to every pass of a 64 x 64 flood (tile steps, block steps, the step-2 pass and the
// final pass). Measured as a position the marker would lie near the last row and column and win
// there, so each of the eight lanes must still pass over it, while the blocks without it compare
// their squares alone; on a wrapping or clamped x axis and with both axes clamped.
TEST(DistancePropagateTest, MarkerInOneLaneOfABlock) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (uint32_t edgeFlags : {0u, 1u, 3u}) {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            SCOPED_TRACE(testing::Message() << "edges " << edgeFlags << " marker in lane " << lane);
            Seeds in = randomSeeds(6, 6, 40 + lane + 8 * edgeFlags);
            for (uint32_t py = 0; py < in.height(); ++py) {
                for (uint32_t px = 0; px < in.width(); ++px) {
                    const size_t i = in.at(px, py);
                    const bool markerLane = (px & 3) + 4 * (py & 1) == lane;
                    const bool markedBlock = (px / 4 + py / 2) % 2 == 0;
                    if (markerLane && markedBlock) {
                        in.x[i] = in.y[i] = kMarker;
                    } else if (isMarker(in.x[i], in.y[i])) {
                        in.x[i] = uint16_t(px), in.y[i] = uint16_t(py);
                    }
                }
            }
            for (uint32_t pass = 2; pass < 6; ++pass) {
                SCOPED_TRACE(testing::Message() << "pass " << pass);
                const DistanceParams r = record(pass, edgeFlags);
                bench.expectSameOnAllPaths({.opCode = kOpDistancePropagate,
                                            .kernel = distancePropagate,
                                            .output = {PixelFormat::Rgba8, 6, 6},
                                            .inputs = {container(in)},
                                            .params = test::paramBytes(r)},
                                           container(referencePropagate(in, r)));
            }
            const DistanceParams r = record(6, edgeFlags, 1.0f, 1.0f, 12.0f);
            expectFinalPasses(bench, in, r, finalPassReference(in, r));
        }
    }
}

struct FinalCase {
    const char* name;
    uint32_t lw, lh, edgeFlags;
    float scaleX, scaleY, maxDistance;
    uint32_t fade, metric;
};
const FinalCase kFinalCases[] = {
    {"plain", 5, 5, 0, 1, 1, 64, 0, 0},
    {"faded, clamped, sum", 6, 4, 3, 2, 1, 20, 8, 1},
    {"tall, largest axis", 4, 6, 1, 0.5f, 3, 9, 8, 2},
    {"maximum distance 0", 4, 4, 0, 1, 1, 0, 0, 0},
    {"maximum distance 0, faded", 4, 4, 2, 1, 1, 0, 8, 0},
    {"negative maximum distance", 5, 4, 0, 1, 1, -5, 0, 3},
    {"small maximum distance, faded", 5, 5, 0, 16, 16, 100, 8, 0},
    {"negative scales", 5, 5, 1, -2, -0.5f, 30, 0, 0},
};

TEST(DistanceToSeedTest, FalloffMatchesTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const FinalCase& c : kFinalCases) {
        SCOPED_TRACE(c.name);
        const Seeds in = randomSeeds(c.lw, c.lh, c.lw * 5 + c.metric);
        const DistanceParams r =
            record(std::max(c.lw, c.lh), c.edgeFlags, c.scaleX, c.scaleY, c.maxDistance, c.fade, c.metric);
        expectFinalPasses(bench, in, r, finalPassReference(in, r));
    }
}

// On the exact Euclidean path the final pass takes a chosen seed's float distance as its exact
// square times s^2: at the smallest and largest scales that path accepts, and on 4096 x 16 images
// whose squares reach 2^22 wrapped and nearly 2^24 clamped, the weights are the single-precision
// reference's.
TEST(DistanceToSeedTest, ExactSquaresGiveTheFloatDistances) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t lw, lh, edgeFlags;
        float scale;
    };
    const Case cases[] = {
        {6, 6, 0, 0x1p-40f}, {6, 6, 3, 0x1p40f}, {6, 5, 1, 0.125f}, {12, 4, 0, 1.0f}, {12, 4, 3, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1u << c.lw) << " x " << (1u << c.lh) << " edges " << c.edgeFlags
                                        << " scale " << c.scale);
        const Seeds in = randomSeeds(c.lw, c.lh, c.lw * 3 + c.edgeFlags);
        const float maxDistance = float(1u << c.lw) * c.scale / 2;
        const DistanceParams r = record(std::max(c.lw, c.lh), c.edgeFlags, c.scale, c.scale, maxDistance);
        expectFinalPasses(bench, in, r, finalPassReference(in, r));
    }
}

// 256 x 256, scales 1, maximum distance 64: a seed 3 pixels away in x and 4 in y gives 30207 /
// 0.92187619 (Euclidean), 29183 / 0.89062667 (sum), 30719 / 0.93750095 (largest); a seed at
// x = 250 on the row of x = 2 is 8 pixels away with x wrapping (28671) and 248 when clamped (0).
TEST(DistanceToSeedTest, WorkedValues) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t metric, edgeFlags;
        uint16_t seedX, seedY, pixelX, pixelY;
        uint16_t want16;
        float want32;
    };
    const Case cases[] = {{0, 0, 10, 20, 13, 24, 30207, 0.92187619f},
                          {1, 0, 10, 20, 13, 24, 29183, 0.89062667f},
                          {2, 0, 10, 20, 13, 24, 30719, 0.93750095f},
                          {0, 0, 250, 7, 2, 7, 28671, 28671.625f / 32767.5f},
                          {0, 1, 250, 7, 2, 7, 0, 0.0f},
                          {0, 0, 40, 40, 40, 40, 32767, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "metric " << c.metric << " edges " << c.edgeFlags << " pixel " << c.pixelX);
        Seeds in(8, 8);
        std::fill(in.x.begin(), in.x.end(), c.seedX);
        std::fill(in.y.begin(), in.y.end(), c.seedY);
        const DistanceParams r = record(8, c.edgeFlags, 1, 1, 64, 0, c.metric);
        const RowImage l16 = bench.run({.opCode = kOpDistanceToSeedL16,
                                        .kernel = distanceToSeedL16,
                                        .output = {PixelFormat::L16, 8, 8},
                                        .inputs = {container(in)},
                                        .params = test::paramBytes(r)});
        const RowImage l32 = bench.run({.opCode = kOpDistanceToSeedL32f,
                                        .kernel = distanceToSeedL32f,
                                        .output = {PixelFormat::L32f, 8, 8},
                                        .inputs = {container(in)},
                                        .params = test::paramBytes(r)});
        EXPECT_EQ(l16.u16(c.pixelX, c.pixelY), c.want16);
        EXPECT_NEAR(l32.f32(c.pixelX, c.pixelY), c.want32, 1e-6f);
    }
}

// A pixel whose nine candidates are all the marker weighs 0 also where a negative maximum distance
// makes every real seed's weight grow with its distance, up to +infinity (K = -inf).
TEST(DistanceToSeedTest, NoSeedWeighsZeroAtNegativeMaximumDistances) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // 32 x 32 of markers with a seed on every 11th pixel of every 7th row.
    Seeds in(5, 5);
    std::fill(in.x.begin(), in.x.end(), kMarker);
    std::fill(in.y.begin(), in.y.end(), kMarker);
    for (uint32_t y = 0; y < 32; y += 7) {
        for (uint32_t x = 3; x < 32; x += 11) in.x[in.at(x, y)] = uint16_t(x), in.y[in.at(x, y)] = uint16_t(y);
    }
    for (const float maxDistance : {-5.0f, -1e-40f}) {
        SCOPED_TRACE(maxDistance);
        const DistanceParams r = record(5, 0, 1, 1, maxDistance);
        const FinalWants want = finalPassReference(in, r);
        EXPECT_EQ(want.l16.u16(20, 20), 0);  // no seed within one pixel
        EXPECT_EQ(want.l16.u16(4, 7), 32767);
        expectFinalPasses(bench, in, r, want);
    }
}

// ---- Sampling ------------------------------------------------------------------------------------

// The source index read for a pixel: the seed while w is not 0 and the seed lies in the image, else
// the pixel itself.
std::pair<uint32_t, uint32_t> samplePosition(const Seeds& in, const Nearest& n, uint32_t x, uint32_t y) {
    if (n.w == 0.0f || n.sx >= in.width() || n.sy >= in.height()) return {x, y};
    return {n.sx, n.sy};
}

TEST(NearestSeedSampleTest, MatchesTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const PixelFormat formats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
    const KernelFn kernels[] = {nearestSeedSampleL16, nearestSeedSampleL32f, nearestSeedSampleRgba8,
                                nearestSeedSampleRgba32f};
    for (const FinalCase& c : kFinalCases) {
        const Seeds in = randomSeeds(c.lw, c.lh, c.lh * 11 + c.fade);
        const DistanceParams r =
            record(std::max(c.lw, c.lh), c.edgeFlags, c.scaleX, c.scaleY, c.maxDistance, c.fade, c.metric);
        const bool faded = c.fade != 0;
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE(testing::Message() << c.name << " variant " << v);
            const ImageShape shape{formats[v], c.lw, c.lh};
            const RowImage source = test::randomImage(shape, 17 + v);
            RowImage want(shape);
            for (uint32_t y = 0; y < in.height(); ++y) {
                for (uint32_t x = 0; x < in.width(); ++x) {
                    const Nearest n = referenceNearest(in, r, x, y);
                    const auto [qx, qy] = samplePosition(in, n, x, y);
                    const uint32_t wi = faded ? weight15(n.w) : 32767;
                    switch (v) {
                        case 0: {
                            const uint32_t q = (wi * source.u16(qx, qy)) >> 16;  // (wi v) >> 16
                            want.u16(x, y) = uint16_t((q << 1) | (q & 1));
                            break;
                        }
                        case 1: {
                            const float s = source.f32(qx, qy);
                            const float product = s * n.w;
                            want.f32(x, y) = faded ? product * kOutputScale : s;
                            break;
                        }
                        case 2:
                            for (uint32_t k = 0; k < 3; ++k) want.u8(x, y, k) = source.u8(qx, qy, k);
                            want.u8(x, y, 3) = uint8_t((((wi * source.u8(qx, qy, 3)) >> 7) + 128) >> 8);
                            break;
                        default: {
                            for (uint32_t k = 0; k < 3; ++k) want.f32(x, y, k) = source.f32(qx, qy, k);
                            const float a = source.f32(qx, qy, 3);
                            const float product = a * n.w;
                            want.f32(x, y, 3) = faded ? product * kOutputScale : a;
                            break;
                        }
                    }
                }
            }
            bench.expectSameOnAllPaths({.opCode = uint32_t(kOpNearestSeedSample + v),
                                        .kernel = kernels[v],
                                        .output = shape,
                                        .inputs = {container(in), source},
                                        .params = test::paramBytes(r)},
                                       want);
        }
    }
}

// Whole floods as a node queues them, every pass after the first marked as reading the flood's own
// seeds, so that the walks end where the pass's residues leave no candidate able to be nearer: each
// pass (fed the one before) and the final falloffs and an unfaded L16 sampling (which shows the seed
// chosen among equally near ones) against the reference, which looks at every candidate. Sizes 16 to
// 256, square and not (where an axis' steps stop halving), wrapped, clamped and mixed, every metric
// and unequal scales, from dense, sparse, empty and full masks, a lattice of seeds whose cells tie
// along their borders, and runs of two dense blocks between runs of sparse ones, so that in one
// tile some blocks end before their diagonal candidates and some go on, and blocks holding eight
// markers lie beside blocks whose candidates bring seeds.
TEST(DistanceFloodTest, FloodInputMatchesTheFullLook) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t lw, lh, edgeFlags;
        float scaleX, scaleY;
        uint32_t metric;
    };
    const Case cases[] = {{4, 4, 0, 1, 1, 0},    {8, 5, 3, 1, 1, 0}, {5, 8, 1, 0.5f, 0.5f, 0}, {7, 6, 2, 1, 1, 0},
                          {8, 8, 0, 0.25f, 0.25f, 0}, {6, 4, 1, 1, 1, 1}, {4, 7, 2, 1, 1, 2}, {6, 6, 0, 2, 1, 0}};
    for (const Case& c : cases) {
        for (const char* start : {"dense", "sparse", "empty", "full", "lattice", "mixed"}) {
            SCOPED_TRACE(testing::Message() << (1u << c.lw) << " x " << (1u << c.lh) << " edges " << c.edgeFlags
                                            << " metric " << c.metric << " scales " << c.scaleX << "/" << c.scaleY
                                            << " from " << start);
            std::mt19937 rng(c.lw * 13 + c.lh * 3 + c.edgeFlags);
            RowImage mask({PixelFormat::L16, c.lw, c.lh});
            for (uint32_t y = 0; y < mask.height(); ++y) {
                for (uint32_t x = 0; x < mask.width(); ++x) {
                    bool inside = false;
                    if (start[0] == 'd') inside = (rng() & 1) != 0;
                    if (start[0] == 's') inside = rng() % 97 == 0;
                    if (start[0] == 'f') inside = true;
                    if (start[0] == 'l') inside = x % 6 == 1 && y % 4 == 2;
                    if (start[0] == 'm') inside = (x / 8 + y / 2) % 3 == 0 ? (rng() & 1) != 0 : rng() % 61 == 0;
                    mask.u16(x, y) = inside ? 0x7FFF : 0x3FFF;
                }
            }
            const uint32_t last = std::max(c.lw, c.lh);
            const auto flood = [&](uint32_t pass, float maxDistance = 64.0f) {
                return record(pass, c.edgeFlags, c.scaleX, c.scaleY, maxDistance, 0, c.metric, 1);
            };
            const DistanceParams first = flood(1);
            Seeds in = referenceSeedPass(c.lw, c.lh, first, [&](uint32_t x, uint32_t y) {
                return (mask.u16(x, y) & 0x4000) != 0;
            });
            bench.expectSameOnAllPaths({.opCode = kOpDistanceSeedInit,
                                        .kernel = distanceSeedInit,
                                        .output = {PixelFormat::Rgba8, c.lw, c.lh},
                                        .inputs = {mask},
                                        .params = test::paramBytes(first)},
                                       container(in));
            in = expectPropagationPasses(bench, in, c.lw, c.lh, last, [&](uint32_t pass) { return flood(pass); });
            const DistanceParams r = flood(last, 20.0f);
            expectFinalPasses(bench, in, r, finalPassReference(in, r));
            const ImageShape shape{PixelFormat::L16, c.lw, c.lh};
            const RowImage source = test::randomImage(shape, 23);
            RowImage want(shape);
            for (uint32_t y = 0; y < in.height(); ++y) {
                for (uint32_t x = 0; x < in.width(); ++x) {
                    const auto [qx, qy] = samplePosition(in, referenceNearest(in, r, x, y), x, y);
                    const uint32_t q = (32767u * source.u16(qx, qy)) >> 16;  // (wi v) >> 16
                    want.u16(x, y) = uint16_t((q << 1) | (q & 1));
                }
            }
            bench.expectSameOnAllPaths({.opCode = kOpNearestSeedSample,
                                        .kernel = nearestSeedSampleL16,
                                        .output = shape,
                                        .inputs = {container(in), source},
                                        .params = test::paramBytes(r)},
                                       want);
        }
    }
}

// Without fading an Rgba8 sample is the source pixel unchanged, and L16 rounds to v, v - 1 or
// v - 2: 32767 stays, 16384 gives 16383, 100 gives 99, 3 gives 3, 2 gives 0.
TEST(NearestSeedSampleTest, UnfadedSamplesOfSeeds) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Seeds in(4, 4);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) in.x[in.at(x, y)] = uint16_t(x), in.y[in.at(x, y)] = uint16_t(y);
    }
    RowImage source({PixelFormat::L16, 4, 4});
    const uint16_t values[][2] = {{32767, 32767}, {16384, 16383}, {100, 99}, {3, 3}, {2, 0}, {0, 0}};
    for (uint32_t i = 0; i < 6; ++i) source.u16(i, 0) = values[i][0];
    const RowImage got = bench.run({.opCode = kOpNearestSeedSample,
                                    .kernel = nearestSeedSampleL16,
                                    .output = source.shape(),
                                    .inputs = {container(in), source},
                                    .params = test::paramBytes(record(4))});
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(got.u16(i, 0), values[i][1]) << values[i][0];
}

// A mask without any seed: every candidate is the marker, which is infinitely far, so the
// distance kernels give 0 whatever the maximum distance (the marker measured as a position would
// lie about 32760 pixels away and give nearly 32767 with a maximum distance of 10^9), and the
// sampling kernels read each pixel's own position, faded to 0.
TEST(DistanceToSeedTest, NoSeedIsInfinitelyFar) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Seeds in(5, 4);
    std::fill(in.x.begin(), in.x.end(), uint16_t(kMarker));
    std::fill(in.y.begin(), in.y.end(), uint16_t(kMarker));
    for (const uint32_t edges : {0u, 3u}) {
        const DistanceParams r = record(5, edges, 1, 1, 1e9f, 8);
        bench.expectSameOnAllPaths({.opCode = kOpDistanceToSeedL16,
                                    .kernel = distanceToSeedL16,
                                    .output = {PixelFormat::L16, 5, 4},
                                    .inputs = {container(in)},
                                    .params = test::paramBytes(r)},
                                   RowImage({PixelFormat::L16, 5, 4}));
        bench.expectSameOnAllPaths({.opCode = kOpDistanceToSeedL32f,
                                    .kernel = distanceToSeedL32f,
                                    .output = {PixelFormat::L32f, 5, 4},
                                    .inputs = {container(in)},
                                    .params = test::paramBytes(r)},
                                   RowImage({PixelFormat::L32f, 5, 4}));
        RowImage source({PixelFormat::Rgba8, 5, 4});
        RowImage want(source.shape());
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                for (uint32_t c = 0; c < 4; ++c) source.u8(x, y, c) = uint8_t(x + 7 * y + 50 * c);
                for (uint32_t c = 0; c < 3; ++c) want.u8(x, y, c) = source.u8(x, y, c);
            }
        }
        bench.expectSameOnAllPaths({.opCode = kOpNearestSeedSample + 2,
                                    .kernel = nearestSeedSampleRgba8,
                                    .output = source.shape(),
                                    .inputs = {container(in), source},
                                    .params = test::paramBytes(r)},
                                   want);
    }
}

// One seed on a 16384 x 16 image wrapping on both axes, with a scale along y so small that the
// rows hardly count: the marker, measured as a position, would lie 0 pixels from the last column
// the short way round and win there over the real seed. Through the whole chain (seed pass,
// propagation, final pass) every pixel finds the one seed, as a brute-force search does.
TEST(DistanceToSeedTest, OneSeedOnTheWidestWrappingAxis) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    constexpr uint32_t kLw = 14, kLh = 4;
    constexpr uint32_t kSeedX = 4000, kSeedY = 9;
    const float scaleX = 256.0f / 16384.0f, scaleY = 1.0e-5f, maxDistance = 200.0f;
    RowImage mask({PixelFormat::L16, kLw, kLh});
    mask.u16(kSeedX, kSeedY) = 32767;
    const auto pass = [&](uint32_t opCode, KernelFn kernel, const RowImage& input, uint32_t passNumber) {
        return bench.runSync({.opCode = opCode,
                              .kernel = kernel,
                              .output = {PixelFormat::Rgba8, kLw, kLh},
                              .inputs = {input},
                              .params = test::paramBytes(record(passNumber, 0, scaleX, scaleY, maxDistance))});
    };
    RowImage seeds = pass(kOpDistanceSeedInit, distanceSeedInit, mask, 1);
    for (uint32_t p = 2; p < kLw; ++p) seeds = pass(kOpDistancePropagate, distancePropagate, seeds, p);

    // Brute force: the one seed, measured the short way round on both axes.
    const DistanceParams r = record(kLw, 0, scaleX, scaleY, maxDistance);
    RowImage want({PixelFormat::L16, kLw, kLh});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16384; ++x) {
            const float d = squaredDistance(r, axisT(x, kSeedX, 16384), axisT(y, kSeedY, 16));
            const float w = kAtSeed - std::sqrt(d) * (32767.0f / maxDistance);
            want.u16(x, y) = uint16_t(weight15(w > 0.0f ? w : 0.0f));
        }
    }
    ASSERT_GT(want.u16(16383, 0), 0);  // the far end of the axis lies 4385 pixels from the seed
    bench.expectSameOnAllPaths({.opCode = kOpDistanceToSeedL16,
                                .kernel = distanceToSeedL16,
                                .output = {PixelFormat::L16, kLw, kLh},
                                .inputs = {seeds},
                                .params = test::paramBytes(r)},
                               want);
}

// A mask without any seed leaves the marker in every pixel; sampling then never reads outside the
// source (the pixel's own value stands in), even with a maximum distance that reaches it.
TEST(NearestSeedSampleTest, MarkerIsNeverSampled) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Seeds in(4, 4);
    std::fill(in.x.begin(), in.x.end(), uint16_t(kMarker));
    std::fill(in.y.begin(), in.y.end(), uint16_t(kMarker));
    const RowImage source = test::randomImage({PixelFormat::Rgba32f, 4, 4}, 3);
    const RowImage got = bench.run({.opCode = kOpNearestSeedSample + 3,
                                    .kernel = nearestSeedSampleRgba32f,
                                    .output = source.shape(),
                                    .inputs = {container(in), source},
                                    .params = test::paramBytes(record(4, 0, 1, 1, 1e9f))});
    EXPECT_TRUE(test::sameSamples(got, source));
}

}  // namespace
}  // namespace velnorath
