// Colour adjustment tables rendered through the public interface: L16 levels, gradient maps and
// curves over every 15-bit input value 0..32767 (a source that holds them all), and the RGBA curve
// pictures' values. Each node's pixels are compared with a reference computed here from the
// node's fields: the levels record and its mappings, the gradient stop and step tables and their
// lookups, and the curve tables of straight segments with the lookup's interpolation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "kernels/color/levels_params.h"
#include "kernels/downsample_2x_reference.h"
#include "kernels/levels_reference.h"
#include "runtime/cpu_features.h"
#include "support/graph_sources.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::Patch;
using test::RowImage;
using test::Shape2D;
using test::SourceGraph;
using Key = tools::CurveKeyValues;

constexpr Shape2D kRampSize{14, 4};  // 16384 x 16
constexpr uint32_t kValues = 32768;

// Every 15-bit value: a 16 x 16 image black in columns 0-7 and white in columns 8-15, magnified by
// a bilinear transform so that the cell between columns 7 and 8 spans the whole width: output
// (X, Y) samples it at fraction 4X + Y of 65536 (the map moves 2^-14 pixel a column and 2^-16 a
// row), whose value is that fraction halved, so rows 0-3 hold every value.
uint32_t addEveryValue(SourceGraph& g) {
    const Shape2D tile{4, 4};
    const uint32_t twoTone = g.patches(false, 0, tile, {0.0f, 0, 0, 0}, {{8, 0, 16, 16, {1.0f, 0, 0, 0}}});
    // a = 1/16 and c = 2^-16 in relative units; the offset puts the left tap at column 7 with a
    // zero fraction for output (0, 0).
    return g.transformed(false, 0, kRampSize, twoTone, {1.0f / 16.0f, 0.0f, 1.0f / 65536.0f, 1.0f},
                         {11.0f / 2097152.0f, 0.0f});
}

// out(x, y) = table[in(x, y)] over a source that must hold every value.
RowImage mapped(const RowImage& in, const std::vector<uint16_t>& table) {
    RowImage out(in.shape());
    const auto src = in.samples<uint16_t>();
    auto dst = out.samples<uint16_t>();
    for (size_t i = 0; i < src.size(); ++i) dst[i] = table[src[i]];
    return out;
}

// ---- Levels ----------------------------------------------------------------------------------------

struct LevelsCase {
    const char* name;
    float inLow, inHigh, midtone, outLow, outHigh;
    bool clampInput;
};
const LevelsCase kLevelsCases[] = {
    {"gamma", 0.1f, 0.9f, 0.3f, 0.05f, 0.95f, true},
    {"linear", 0.2f, 0.7f, 0.5f, 0.0f, 1.0f, true},
    {"reversed range", 0.8f, 0.2f, 0.65f, 0.1f, 0.9f, true},
    {"unclamped", 0.1f, 0.6f, 0.4f, 0.2f, 1.0f, false},
    {"ranges beyond [0, 1]", -0.5f, 1.4f, 0.7f, -0.2f, 1.3f, true},
};

// A one-channel integer node: every range value and the midtone clamped to [0, 1]; the kernel by
// the midtone (linear at exactly 0.5) and clampInput (an unclamped node takes its own kernel).
std::vector<uint16_t> levelsTable(const LevelsCase& c) {
    namespace ref = test::levels;
    const auto unit = [](float v) { return v >= 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    LevelsParams q{};
    for (int k = 0; k < 4; ++k) {
        q.inLow[k] = unit(c.inLow);
        q.inHigh[k] = unit(c.inHigh);
        q.midtone[k] = unit(c.midtone);
        q.outLow[k] = unit(c.outLow);
        q.outHigh[k] = unit(c.outHigh);
    }
    q.clampInput = c.clampInput ? 1 : 0;
    const std::vector<int32_t> curve = ref::curvePoints(q);
    std::vector<uint16_t> table(kValues);
    for (uint32_t v = 0; v < kValues; ++v) {
        if (!c.clampInput) {
            table[v] = ref::unclampedL16(q, uint16_t(v));
        } else if (q.midtone[0] == 0.5f) {
            table[v] = ref::linearL16(q, uint16_t(v));
        } else {
            table[v] = ref::gammaL16(q, curve, uint16_t(v));
        }
    }
    return table;
}

// ---- Gradient maps -----------------------------------------------------------------------------------

struct Stop {
    uint16_t position, value, bias;
};
struct GradientCase {
    const char* name;
    uint8_t keyMode;  // 0 linear stops, 1 smoothed stops, 3 steps
    std::vector<Stop> stops;
};
const GradientCase kGradientCases[] = {
    {"linear stops", 0, {{0, 2000, 0}, {20000, 60000, 0}, {41000, 9000, 0}, {65535, 50000, 0}}},
    {"linear stops inside", 0, {{9000, 30000, 0}, {30000, 1000, 0}, {52000, 65535, 0}}},
    {"smoothed stops", 1, {{0, 0, 0x8000}, {30000, 64000, 0x7FFF}, {50000, 12000, 0x0000}, {65535, 40000, 0x4000}}},
    {"steps", 3, {{0, 1000, 0}, {10000, 65535, 0}, {10001, 30000, 0}, {40000, 20000, 0}, {39000, 5, 0}}},
};

std::vector<uint8_t> stopBytes(const GradientCase& c) {
    std::vector<uint8_t> bytes;
    const auto u16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    for (const Stop& s : c.stops) {
        u16(s.position);
        u16(s.value);
        if (c.keyMode == 1) u16(s.bias);
    }
    return bytes;
}

// The 1024 entries of a stop list: between consecutive stops (a virtual first at position 0 and a
// virtual last at 2.0, each with the nearest stop's value) entries up to trunc(B.pos x 1023) are
// filled from the next unfilled one, with t advancing by 1023^-1 / (B.pos - A.pos) per entry; the
// 16-bit value is trunc(v x 65535 + 0.5), linear stops adding their increment to the start, then
// halved into the 15-bit range.
std::vector<uint16_t> stopTable(const GradientCase& c) {
    const float unit = 1.5259022e-5f;  // 1 / 65535
    struct Point {
        float position, value, bias;
    };
    std::vector<Point> points;
    for (const Stop& s : c.stops) {
        const float bias = float(int32_t(int16_t(s.bias)) + 32768) * unit * 2.0f - 1.0f;
        points.push_back({float(s.position) * unit, float(s.value) * unit, bias});
    }
    std::vector<Point> pairs = {{0.0f, points.front().value, points.front().bias}};
    pairs.insert(pairs.end(), points.begin(), points.end());
    pairs.push_back({2.0f, points.back().value, points.back().bias});
    std::vector<uint16_t> entries(1024);
    int32_t next = 0;
    for (size_t p = 1; p < pairs.size() && next < 1024; ++p) {
        const Point& a = pairs[p - 1];
        const Point& b = pairs[p];
        if (b.position == a.position) continue;
        const int32_t e = std::min(int32_t(b.position * 1023.0f), 1023);
        if (e < next) continue;
        const float step = 0.0009775171f / (b.position - a.position);
        const float t0 = (float(next) - a.position * 1023.0f) * step;
        const float d = b.value - a.value;
        if (c.keyMode == 0) {
            const float start = (a.value + d * t0) * 65535.0f + 0.5f;
            const float increment = d * step * 65535.0f;
            for (int32_t i = next; i <= e; ++i) entries[i] = uint16_t(int32_t(start + float(i - next) * increment));
        } else {
            float t = t0;
            for (int32_t i = next; i <= e; ++i) {
                const float u = (a.bias * t - a.bias + 1.0f) * t;
                const float v = a.value + d * (3.0f - 2.0f * u) * u * u;
                entries[i] = uint16_t(int32_t(v * 65535.0f + 0.5f));
                t += step;
            }
        }
        next = e + 1;
    }
    for (int32_t i = next; i < 1024; ++i) entries[i] = uint16_t(int32_t(points.back().value * 65535.0f + 0.5f));
    // The lookup reads entry v >> 5 of the halved table.
    std::vector<uint16_t> table(kValues);
    for (uint32_t v = 0; v < kValues; ++v) table[v] = uint16_t(entries[v >> 5] >> 1);
    return table;
}

// A step function over every 15-bit value: entries up to x0 >> 1 take key 0's value, entries from
// x(k) >> 1 up to x(k+1) >> 1 key k's, the rest the last key's; a value is y >> 1, and a run that
// ends below the current entry is empty.
std::vector<uint16_t> stepTable(const GradientCase& c) {
    std::vector<uint16_t> table(kValues);
    uint32_t e = 0;
    const auto fill = [&](uint32_t end, const Stop& s) {
        for (; e < end && e < kValues; ++e) table[e] = uint16_t(s.value >> 1);
    };
    fill(c.stops[0].position >> 1, c.stops[0]);
    for (size_t k = 0; k + 1 < c.stops.size(); ++k) fill(c.stops[k + 1].position >> 1, c.stops[k]);
    fill(kValues, c.stops.back());
    return table;
}

// ---- Curves ------------------------------------------------------------------------------------------

Key point(float x, float y) { return {x, y, x, y, x, y}; }

// n samples of a curve of straight segments: virtual end keys at (0, 0) and (1, 1), flat before the
// first key and after the last when those are not at 0 and 1; a sample within half a step of a
// segment's end takes that end's value, else (x - A.x) x slope + A.y; the segment moves on once per
// sample when the sample passes its end.
std::vector<float> straightCurve(const std::vector<Key>& keys, uint32_t n) {
    Key start = point(0, 0), end = point(1, 1);
    if (!keys.empty()) {
        if (keys.front()[0] != 0.0f) start[1] = start[5] = keys.front()[1];
        if (keys.back()[0] != 1.0f) end[1] = end[3] = keys.back()[1];
    }
    size_t next = 0;
    Key a = start, b = keys.empty() ? end : keys[0];
    next = keys.empty() ? 0 : 1;
    if (!keys.empty() && keys[0][0] == 0.0f) {
        a = keys[0];
        b = keys.size() > 1 ? keys[1] : end;
        next = 2;
    }
    const float step = 1.0f / float(n - 1), tolerance = 0.5f / float(n - 1);
    std::vector<float> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        const float x = float(i) * step;
        if (std::fabs(x - a[0]) < tolerance) {
            out[i] = a[1];
        } else if (std::fabs(x - b[0]) < tolerance) {
            out[i] = b[1];
        } else {
            if (x > b[0]) {
                a = b;
                b = next < keys.size() ? keys[next] : end;
                ++next;
            }
            out[i] = (x - a[0]) * ((b[1] - a[1]) / (b[0] - a[0])) + a[1];
        }
    }
    return out;
}

// The L16 lookup: 1024 entries trunc(clamp(v, 0, 1) x 65535 + 0.5) halved, read at i = v >> 5 and
// i + 1 (1023 at the end) with weights 32 - f and f of f = v & 31, rounded.
std::vector<uint16_t> curveTable(const std::vector<Key>& keys) {
    const std::vector<float> samples = straightCurve(keys, 1024);
    std::vector<int32_t> entries(1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        const float v = samples[i] >= 0.0f ? std::min(samples[i], 1.0f) : 0.0f;
        entries[i] = int32_t(v * 65535.0f + 0.5f) >> 1;
    }
    std::vector<uint16_t> table(kValues);
    for (uint32_t v = 0; v < kValues; ++v) {
        const uint32_t i = v >> 5, f = v & 31, j = std::min(i + 1, 1023u);
        table[v] = uint16_t(std::min((entries[i] * int32_t(32 - f) + entries[j] * int32_t(f) + 16) >> 5, 32767));
    }
    return table;
}

const std::vector<std::vector<Key>> kCurves = {
    {},
    {point(0, 0.2f), point(1, 0.8f)},
    {point(0.1f, 0.9f), point(0.35f, 0.05f), point(0.8f, 0.6f)},
    {point(0, -0.3f), point(0.5f, 1.4f), point(1, 0.5f)},
};

TEST(ColorRenderedChecks, L16TablesOverEveryFifteenBitValue) {
    ScopedMxcsrPolicy policy;
    SourceGraph g;
    const uint32_t source = addEveryValue(g);
    const uint32_t sourceOutput = g.output(source, false, 0, kRampSize);
    std::vector<std::vector<uint16_t>> tables;
    std::vector<std::string> names;
    for (const LevelsCase& c : kLevelsCases) {
        tools::LevelsNode node;
        node.head = SourceGraph::head(0, kRampSize);
        node.clampInput = c.clampInput;
        node.input = source;
        node.inLow = tools::ParamValue::constantFloats({c.inLow});
        node.inHigh = tools::ParamValue::constantFloats({c.inHigh});
        node.midtone = tools::ParamValue::constantFloats({c.midtone});
        node.outLow = tools::ParamValue::constantFloats({c.outLow});
        node.outHigh = tools::ParamValue::constantFloats({c.outHigh});
        g.output(g.builder.addNode(tools::encodeLevelsNode(node), {source}), false, 0, kRampSize);
        tables.push_back(levelsTable(c));
        names.push_back(std::string("levels, ") + c.name);
    }
    for (const GradientCase& c : kGradientCases) {
        tools::GradientMapNode node;
        node.head = SourceGraph::head(0, kRampSize);
        node.input = source;
        node.keyMode = c.keyMode;
        node.keyCount = uint16_t(c.stops.size());
        const uint32_t n = g.builder.addNode(tools::encodeGradientMapNode(node), {source});
        g.pointAt(n, 12, g.resource(stopBytes(c)));
        g.output(n, false, 0, kRampSize);
        tables.push_back(c.keyMode == 3 ? stepTable(c) : stopTable(c));
        names.push_back(std::string("gradient map, ") + c.name);
    }
    for (const std::vector<Key>& keys : kCurves) {
        tools::CurvesNode node;
        node.head = SourceGraph::head(0, kRampSize);
        node.input = source;
        const uint32_t n = g.builder.addNode(tools::encodeCurvesNode(node), {source});
        g.pointAt(n, 12, g.resource(tools::encodeCurveData({keys})));
        g.output(n, false, 0, kRampSize);
        tables.push_back(curveTable(keys));
        names.push_back("curve of " + std::to_string(keys.size()) + " keys");
    }
    const std::vector<RowImage> images = g.render();
    ASSERT_EQ(images.size(), tables.size() + 1);
    const RowImage& in = images[sourceOutput];
    std::vector<bool> seen(kValues);
    for (uint16_t v : in.samples<uint16_t>()) seen[v] = true;
    ASSERT_EQ(std::count(seen.begin(), seen.end(), true), int64_t(kValues)) << "the source holds every value";
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(test::sameSamples(images[i + 1], mapped(in, tables[i])));
    }
}

// ---- The RGBA curve picture --------------------------------------------------------------------------

// The picture of a colour curves node: the four channel curves sampled 1024 times side by side (as
// bytes trunc(clamp(v, 0, 1) x 255 + 0.5) for Rgba8, as floats otherwise), the master applied to R,
// G and B (bytes through a 256-sample master table; floats at trunc(v x 1023 + 0.5) of a 1024-sample
// one, over [lo, hi] when a channel leaves [0, 1]), repeated over 16 rows; then brought to the
// node's size.
RowImage curvePicture(const std::vector<std::vector<Key>>& curves, bool bytes) {
    RowImage table({bytes ? PixelFormat::Rgba8 : PixelFormat::Rgba32f, 10, 4});
    std::array<std::vector<float>, 4> channels;
    for (uint32_t c = 0; c < 4; ++c) channels[c] = straightCurve(curves[c + 1], 1024);
    const bool master = !curves[0].empty();
    const auto byteOf = [](float v) {
        return uint8_t(int32_t((v >= 0.0f ? std::min(v, 1.0f) : 0.0f) * 255.0f + 0.5f));
    };
    if (!bytes && master) {
        const std::vector<float> m = straightCurve(curves[0], 1024);
        const auto at = [&](float position) { return m[std::clamp(int32_t(position * 1023.0f + 0.5f), 0, 1023)]; };
        for (uint32_t c = 0; c < 3; ++c) {
            float lo = 0.0f, hi = 1.0f;
            for (float v : channels[c]) lo = std::min(lo, v), hi = std::max(hi, v);
            const bool widened = lo < 0.0f || hi > 1.0f;
            for (float& v : channels[c]) v = widened ? (hi - lo) * at((v - lo) / (hi - lo)) + lo : at(v);
        }
    }
    std::array<uint8_t, 256> masterBytes{};
    if (bytes && master) {
        const std::vector<float> m = straightCurve(curves[0], 256);
        for (uint32_t j = 0; j < 256; ++j) masterBytes[j] = byteOf(m[j]);
    }
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 1024; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                if (bytes) {
                    const uint8_t b = byteOf(channels[c][x]);
                    table.u8(x, y, c) = master && c < 3 ? masterBytes[b] : b;
                } else {
                    table.f32(x, y, c) = channels[c][x];
                }
            }
        }
    }
    return table;
}

TEST(ColorRenderedChecks, RgbaCurvePictures) {
    // Master, R, G, B, A.
    const std::vector<std::vector<std::vector<Key>>> kCurveSets = {
        {{}, {point(0, 1), point(1, 0)}, {}, {point(0.3f, 0.2f), point(0.6f, 0.9f)}, {point(0.5f, 0.5f)}},
        {{point(0, 0.1f), point(1, 0.7f)}, {}, {point(0.2f, 0.8f)}, {point(0, -0.4f), point(1, 1.6f)}, {}},
    };
    const Shape2D kSizes[] = {{10, 4}, {8, 4}};  // the picture as it is, and a quarter of its width
    ScopedMxcsrPolicy policy;
    for (const uint8_t precision : {uint8_t(0), uint8_t(2)}) {
        for (const auto& curves : kCurveSets) {
            SourceGraph g;
            for (const Shape2D& size : kSizes) {
                tools::CurvesNode node;
                node.head = SourceGraph::head(precision, size);
                node.color = true;
                node.curveFlag = true;
                node.input = g.builder.nodeCount();  // no input: the picture reads none
                const uint32_t n = g.builder.addNode(tools::encodeCurvesNode(node));
                g.pointAt(n, 12, g.resource(tools::encodeCurveData(curves)));
                g.output(n, true, precision, size);
            }
            const std::vector<RowImage> images = g.render();
            ASSERT_EQ(images.size(), 2u);
            SCOPED_TRACE(testing::Message()
                         << "precision " << int(precision) << ", curve set " << (&curves - kCurveSets.data()));
            const RowImage picture = curvePicture(curves, precision == 0);
            EXPECT_TRUE(test::sameSamples(images[0], picture));
            // Halved twice along x.
            namespace reduce = test::downsample_2x_reference;
            const RowImage half = reduce::referenceReduction(reduce::Axes::Horizontal, picture);
            EXPECT_TRUE(test::sameSamples(images[1], reduce::referenceReduction(reduce::Axes::Horizontal, half)));
        }
    }
}

}  // namespace
}  // namespace velnorath
