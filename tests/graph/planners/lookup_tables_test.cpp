// Curve and gradient lookup tables: curves sampled from their keys (the identity without keys, flat
// ends, straight segments, a Bezier checked against a bisection of its own x polynomial), the curve
// node's tables in every format with a master curve applied, gradient stops in both encodings and
// both modes, the smoothing of point lists, and malformed keys that must stay inside the buffers.
#include "graph/planners/lookup_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "graph/decoders/node_params.h"

namespace velnorath {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

CurveKey point(float x, float y) { return {x, y, x, y, x, y}; }

// Keys as a graph record stores them: packed bytes in a buffer of exactly their size.
std::vector<uint8_t> packed(const std::vector<CurveKey>& keys) {
    std::vector<uint8_t> bytes(keys.size() * sizeof(CurveKey));
    if (!keys.empty()) std::memcpy(bytes.data(), keys.data(), bytes.size());
    return bytes;
}

std::vector<float> curve(const std::vector<CurveKey>& keys, uint32_t n) {
    std::vector<float> out(n, -99.0f);
    buildCurveLut(uint32_t(keys.size()), keys.data(), out.data(), n);
    return out;
}

// ---- Curves ------------------------------------------------------------------------------------------

TEST(CurveLut, WithoutKeysIsTheIdentity) {
    for (uint32_t n : {256u, 1024u}) {
        const std::vector<float> out = curve({}, n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], double(i) / (n - 1), 1e-6) << n << " entry " << i;
    }
}

TEST(CurveLut, FlatBeforeTheFirstKeyAndAfterTheLast) {
    for (float v : curve({point(0.3f, 0.8f)}, 1024)) ASSERT_EQ(v, 0.8f);
    // Two keys inside (0, 1): the value of the nearer end outside them, a straight line between.
    const std::vector<float> out = curve({point(0.25f, 0.2f), point(0.75f, 0.6f)}, 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        const double x = double(i) / 1023;
        const double want = x <= 0.25 ? 0.2 : x >= 0.75 ? 0.6 : 0.2 + (x - 0.25) * 0.8;
        // Within half a sample step of a key the key's own value is taken.
        ASSERT_NEAR(out[i], want, 0.8 * 0.5 / 1023 + 1e-6) << i;
    }
}

TEST(CurveLut, StraightSegmentAndItsEndKey) {
    const std::vector<float> out = curve({point(0, 0), point(1, 0.5f)}, 1024);
    EXPECT_EQ(out[1023], 0.5f) << "taken as the end key within the tolerance";
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[512], float(512) * (1.0f / 1023.0f) * 0.5f);
}

// y at x of the segment's Bezier, by bisection of x(t) in double (x monotonic on [0, 1]).
double bezier(double p0, double p1, double p2, double p3, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}
double bezierYAtX(const CurveKey& a, const CurveKey& b, double x) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(a.x, a.outX, b.inX, b.x, mid) < x ? lo : hi) = mid;
    }
    return bezier(a.y, a.outY, b.inY, b.y, (lo + hi) / 2);
}

TEST(CurveLut, BezierSegmentsFollowTheirCurve) {
    // An S curve and a curve through an inner key with asymmetric handles.
    const CurveKey s0{0, 0, 0, 0, 0.6f, 0}, s1{1, 1, 0.4f, 1, 1, 1};
    const CurveKey m{0.4f, 0.7f, 0.3f, 0.5f, 0.55f, 0.9f};
    const std::vector<std::vector<CurveKey>> curves = {{s0, s1}, {point(0, 0.1f), m, point(1, 0.2f)}};
    for (const auto& keys : curves) {
        for (uint32_t n : {256u, 1024u}) {
            const std::vector<float> out = curve(keys, n);
            for (uint32_t i = 0; i < n; ++i) {
                const double x = double(i) / (n - 1);
                size_t k = 1;
                while (k + 1 < keys.size() && x > keys[k].x) ++k;
                // The curve is solved to half a sample step in x; its slope here stays below 3.
                ASSERT_NEAR(out[i], bezierYAtX(keys[k - 1], keys[k], x), 3.0 / (n - 1)) << n << " entry " << i;
            }
        }
    }
}

TEST(CurveLut, NewtonSolveFindsTheParameter) {
    for (float x : {0.05f, 0.3f, 0.5f, 0.77f, 0.99f}) {
        const float t = solveBezierParameter(0, 0.9f, 0.1f, 1, x, 0.5f, 1e-6f);
        EXPECT_NEAR(bezier(0, 0.9, 0.1, 1, t), x, 1e-5) << x;
    }
    // A flat spot at the start: the slope vanishes and the solve restarts, then converges.
    const float t = solveBezierParameter(0, 0, 1, 1, 0.8f, 0.0f, 1e-6f);
    EXPECT_NEAR(bezier(0, 0, 1, 1, t), 0.8, 1e-5);
}

// Keys a graph may hold: unsorted, NaN and infinite values, zero-width segments, handles far away.
// Each table is built from an exact-size buffer (so a sanitizer sees any read past it) and every
// entry written.
TEST(CurveLut, MalformedKeysStayInsideTheBuffers) {
    const std::vector<std::vector<CurveKey>> cases = {
        {point(0.9f, 0.1f), point(0.2f, 0.5f), point(0.5f, 1)},
        {point(kNaN, kNaN), point(0.5f, kNaN)},
        {point(0, 0), point(0, 1), point(0, 0.5f), point(1, 1)},
        {point(-kInf, 2), point(kInf, -2)},
        {CurveKey{0, 0, kNaN, 5, 1e30f, -1e30f}, CurveKey{1, 1, -1e30f, kInf, 1, 1}},
        {point(0.001f, 0), point(0.0011f, 1), point(0.0012f, 0), point(0.0013f, 1)},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<uint8_t> bytes = packed(cases[c]);
        for (uint32_t n : {1u, 2u, 256u, 1024u}) {
            auto out = std::make_unique<float[]>(n);
            for (uint32_t i = 0; i < n; ++i) out[i] = -99.0f;
            buildCurveLutFromBytes(uint32_t(cases[c].size()), bytes.data(), out.get(), n);
            for (uint32_t i = 0; i < n; ++i) EXPECT_NE(out[i], -99.0f) << "case " << c << " n " << n << " entry " << i;
        }
    }
}

// ---- The curve node's tables -----------------------------------------------------------------------

class ChannelCurveTables : public ::testing::Test {
protected:
    // Curve 0 is the master; 1-4 are R, G, B, A.
    void setCurves(std::vector<std::vector<CurveKey>> curves) {
        curves_.clear();
        for (const auto& keys : curves) curves_.push_back(packed(keys));
        std::memset(static_cast<void*>(&params_), 0, sizeof(params_));
        params_.head.kind = curves.size() > 1 ? KindCurvesColor : KindCurvesGray;
        params_.curves.curveCount = uint32_t(curves.size());
        for (size_t i = 0; i < curves.size(); ++i) {
            params_.curves.curveKeyCount[i] = uint32_t(curves[i].size());
            params_.curves.curveKeys[i] = curves_[i].data();
        }
    }
    NodeParams params_{};
    std::vector<std::vector<uint8_t>> curves_;
};

TEST_F(ChannelCurveTables, OneChannelTables) {
    setCurves({{}});
    std::vector<uint16_t> u16(1024);
    buildChannelCurveLuts(&params_, u16.data(), 1024, LutL16);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_NEAR(u16[i], double(i) / 1023 * 65535 + 0.5, 1.0) << i;

    // Values outside [0, 1] clamp in the 16-bit table and stay in the float one.
    setCurves({{point(0, -0.5f), point(1, 1.5f)}});
    buildChannelCurveLuts(&params_, u16.data(), 1024, LutL16);
    std::vector<float> f32(1024);
    buildChannelCurveLuts(&params_, f32.data(), 1024, LutL32f);
    EXPECT_EQ(u16[0], 0);
    EXPECT_EQ(u16[1023], 65535);
    EXPECT_EQ(f32[0], -0.5f);
    EXPECT_EQ(f32[1023], 1.5f);
    EXPECT_EQ(u16[512], uint16_t(f32[512] * 65535.0f + 0.5f));
}

TEST_F(ChannelCurveTables, ByteTableWithAnInvertingMaster) {
    // R: identity, G: constant 0.5, B: identity, A: identity; the master inverts R, G and B.
    setCurves({{point(0, 1), point(1, 0)}, {}, {point(0.5f, 0.5f)}, {}, {}});
    std::vector<uint8_t> table(1024);
    buildChannelCurveLuts(&params_, table.data(), 256, LutRgba8);
    for (uint32_t v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(table[v * 4 + 0], 255 - int(v), 1);
        EXPECT_NEAR(table[v * 4 + 1], 255 - 128, 1);
        EXPECT_NEAR(table[v * 4 + 2], 255 - int(v), 1);
        EXPECT_EQ(table[v * 4 + 3], v) << "alpha is not mastered";
    }
}

TEST_F(ChannelCurveTables, FloatTableMasterOverTheChannelsRange) {
    // R reaches 1.5, so the master maps over [0, 1.5]; G stays within [0, 1]. Master: 1 - x.
    setCurves({{point(0, 1), point(1, 0)}, {point(0, 0), point(1, 1.5f)}, {}, {}, {point(0, 0.25f), point(1, 0.75f)}});
    std::vector<float> table(4096);
    buildChannelCurveLuts(&params_, table.data(), 1024, LutRgba32f);
    for (uint32_t i = 0; i < 1024; ++i) {
        SCOPED_TRACE(i);
        const double x = double(i) / 1023;
        // R: 1.5 . master(r / 1.5) with r = 1.5 x, the master's entry rounded to the nearest.
        const double r = 1.5 * x;
        const double rIndex = std::floor(r / 1.5 * 1023 + 0.5);
        EXPECT_NEAR(table[i * 4 + 0], 1.5 * (1 - rIndex / 1023), 1e-5);
        EXPECT_NEAR(table[i * 4 + 1], 1 - std::floor(x * 1023 + 0.5) / 1023, 1e-5);
        EXPECT_NEAR(table[i * 4 + 3], 0.25 + 0.5 * x, 1e-5) << "alpha is not mastered";
    }
}

// NaN and infinite channel values must not index outside the master curve.
TEST_F(ChannelCurveTables, NonFiniteChannelsKeepTheMasterIndexInside) {
    setCurves({{point(0, 1), point(1, 0)}, {point(0, kNaN)}, {point(0, kInf), point(1, -kInf)}, {point(0, 1e30f)}, {}});
    std::vector<float> table(4096);
    buildChannelCurveLuts(&params_, table.data(), 1024, LutRgba32f);
    std::vector<uint8_t> bytes(1024);
    buildChannelCurveLuts(&params_, bytes.data(), 256, LutRgba8);
    std::vector<uint16_t> u16(1024);
    setCurves({{point(0, kNaN), point(1, kInf)}});
    buildChannelCurveLuts(&params_, u16.data(), 1024, LutL16);
    EXPECT_EQ(u16[0], 0) << "NaN clamps to 0";
    EXPECT_EQ(u16[1023], 65535);
}

// ---- Gradients ------------------------------------------------------------------------------------

TEST(GradientLut, WithoutKeysIsTheIdentityPerChannel) {
    std::vector<float> out(4096);
    buildGradientLut(0, nullptr, out.data());
    for (uint32_t i = 0; i < 1024; ++i) {
        for (uint32_t c = 0; c < 4; ++c) ASSERT_NEAR(out[i * 4 + c], double(i) / 1023, 1e-6) << i;
    }
    // One key inside: its colour everywhere.
    GradientKey key{};
    key.x = key.inX = key.outX = 0.4f;
    const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int c = 0; c < 4; ++c) key.colour[c] = key.inColour[c] = key.outColour[c] = colour[c];
    buildGradientLut(1, &key, out.data());
    for (uint32_t i = 0; i < 1024; ++i) {
        for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(out[i * 4 + c], colour[c]) << i;
    }
}

// Gradient stop records as a kind 0/1 node holds them.
class GradientStops : public ::testing::Test {
protected:
    void setStops(bool color, bool floatKeys, uint32_t keyMode, std::vector<uint8_t> bytes, uint32_t count) {
        bytes_ = std::move(bytes);
        std::memset(static_cast<void*>(&params_), 0, sizeof(params_));
        params_.head.kind = color ? KindGradientMapColor : KindGradientMapGray;
        params_.gradientMap.keyMode = keyMode;
        params_.gradientMap.floatKeys = floatKeys ? 1 : 0;
        params_.gradientMap.keyCount = count;
        params_.gradientMap.keys = bytes_.data();
    }
    template <typename T>
    static void put(std::vector<uint8_t>& bytes, T v) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &v, sizeof(T));
    }
    NodeParams params_{};
    std::vector<uint8_t> bytes_;
};

TEST_F(GradientStops, SingleStopEverywhere) {
    std::vector<uint8_t> b;
    put(b, 0.5f);
    put(b, 0.25f);
    setStops(false, true, 0, b, 1);
    std::vector<float> out(1024, -1.0f);
    buildGradientStopLut(&params_, out.data(), LutL32f);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0.25f) << i;
}

TEST_F(GradientStops, LinearInEveryFormat) {
    // Stops (0.25, 0.2) and (0.75, 0.6): flat outside, a line between.
    std::vector<uint8_t> b;
    put(b, 0.25f);
    put(b, 0.2f);
    put(b, 0.75f);
    put(b, 0.6f);
    setStops(false, true, 0, b, 2);
    std::vector<float> f(1024);
    std::vector<uint16_t> w(1024);
    buildGradientStopLut(&params_, f.data(), LutL32f);
    buildGradientStopLut(&params_, w.data(), LutL16);
    for (uint32_t i = 0; i < 1024; ++i) {
        const double x = double(i) / 1023;
        const double want = x <= 0.25 ? 0.2 : x >= 0.75 ? 0.6 : 0.2 + (x - 0.25) * 0.8;
        ASSERT_NEAR(f[i], want, 1e-5) << i;
        ASSERT_NEAR(w[i], want * 65535 + 0.5, 1.0) << i;
    }
}

TEST_F(GradientStops, SmoothedStopsAndTheirBias) {
    // (0, 0) and (1, 1) with bias 0: smoothstep.
    std::vector<uint8_t> b;
    put(b, 0.0f);
    put(b, 0.0f);
    put(b, 0.0f);
    put(b, 1.0f);
    put(b, 1.0f);
    put(b, 0.0f);
    setStops(false, true, 1, b, 2);
    std::vector<float> out(1024);
    buildGradientStopLut(&params_, out.data(), LutL32f);
    for (uint32_t i = 0; i < 1024; ++i) {
        const double t = double(i) / 1023;
        ASSERT_NEAR(out[i], t * t * (3 - 2 * t), 1e-5) << i;
    }
    // 16-bit stops, RGBA bytes, bias words: 0x8000 is -1, 0x7FFF is 1, 0 is 32768/65535 . 2 - 1.
    for (uint16_t word : {uint16_t(0x8000), uint16_t(0x7FFF), uint16_t(0)}) {
        SCOPED_TRACE(word);
        const double bias = (double(int16_t(word)) + 32768) / 65535 * 2 - 1;
        std::vector<uint8_t> s;
        put(s, uint16_t(0));
        for (int c = 0; c < 4; ++c) put(s, uint8_t(0));
        put(s, word);
        put(s, uint16_t(65535));
        for (int c = 0; c < 4; ++c) put(s, uint8_t(255));
        put(s, word);
        setStops(true, false, 1, s, 2);
        std::vector<float> rgba(4096);
        buildGradientStopLut(&params_, rgba.data(), LutRgba32f);
        for (uint32_t i = 0; i < 1024; i += 31) {
            const double t = double(i) / 1023;
            const double u = (bias * t - bias + 1) * t;
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(rgba[i * 4 + c], (3 - 2 * u) * u * u, 1e-4) << i;
        }
    }
}

// Stops whose positions are NaN, infinite, negative or beyond 1 fill nothing outside the table,
// and every entry is written.
TEST_F(GradientStops, MalformedStopsFillExactlyTheTable) {
    const std::vector<std::vector<float>> cases = {
        {kNaN, 0.5f, 0.3f, 0.1f},  {5.0f, 1.0f, -3.0f, 0.5f},
        {kInf, 1.0f, -kInf, 0.0f}, {0.7f, 0.1f, 0.2f, 0.9f},  // unsorted
        {0.5f, 0.1f, 0.5f, 0.9f},                             // equal positions
        {0.3f, 0.2f, 2.0f, 0.7f},                             // last stop at the virtual end's position
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<uint8_t> b;
        for (float v : cases[c]) put(b, v);
        setStops(false, true, 0, b, 2);
        auto out = std::make_unique<float[]>(1024);
        for (uint32_t i = 0; i < 1024; ++i) out[i] = -99.0f;
        buildGradientStopLut(&params_, out.get(), LutL32f);
        for (uint32_t i = 0; i < 1024; ++i) EXPECT_NE(out[i], -99.0f) << "case " << c << " entry " << i;
        auto bytes = std::make_unique<uint8_t[]>(4096);
        setStops(true, true, 0, std::vector<uint8_t>(40, 0x7F), 2);
        buildGradientStopLut(&params_, bytes.get(), LutRgba8);
    }
}

// ---- Point lists -----------------------------------------------------------------------------------

void expectKey(const CurveKey& got, const CurveKey& want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.inX, want.inX);
    EXPECT_FLOAT_EQ(got.inY, want.inY);
    EXPECT_FLOAT_EQ(got.outX, want.outX);
    EXPECT_FLOAT_EQ(got.outY, want.outY);
}

TEST(SmoothPoints, HandlesOfInnerAndEndKeys) {
    // (0, 0), (0.5, 1), (1, 0), s = 1: the inner key's handles flat at a quarter on each side; the end
    // keys' handles half way towards them.
    const float points[] = {0, 0, 0.5f, 1, 1, 0};
    CurveKey keys[5];
    ASSERT_EQ(smoothCurvePoints(points, 1.0f, 3, false, false, keys), 3u);
    expectKey(keys[0], {0, 0, 0, 0, 0.125f, 0.5f});
    expectKey(keys[1], {0.5f, 1, 0.25f, 1, 0.75f, 1});
    expectKey(keys[2], {1, 0, 0.875f, 0.5f, 1, 0});

    // (0.2, 0.3), (1, 1) with an added start key: a flat straight join to (0, 0.3).
    const float two[] = {0.2f, 0.3f, 1, 1};
    bool addStart = false, addEnd = false;
    pointListEndFlags(two, 2, 2, &addStart, &addEnd);
    EXPECT_TRUE(addStart);
    EXPECT_FALSE(addEnd);
    ASSERT_EQ(smoothCurvePoints(two, 1.0f, 2, addStart, addEnd, keys), 3u);
    expectKey(keys[0], point(0, 0.3f));
    // slope (1 - 0.3) / 1 = 0.7; out-handle 0.4 on; the in-handle joins the added key straight.
    expectKey(keys[1], {0.2f, 0.3f, 0.2f, 0.3f, 0.6f, 0.3f + 0.4f * 0.7f});
    expectKey(keys[2], {1, 1, 1 + (0.6f - 1) * 0.5f, 1 + (0.3f + 0.4f * 0.7f - 1) * 0.5f, 1, 1});

    ASSERT_EQ(smoothCurvePoints(nullptr, 1.0f, 0, false, false, keys), 2u);
    expectKey(keys[0], point(0, 0));
    expectKey(keys[1], point(1, 1));
}

TEST(SmoothPoints, GradientChannelsEachOnTheirOwn) {
    const float points[] = {0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0, 1, 1, 1};
    GradientKey keys[5];
    ASSERT_EQ(smoothGradientPoints(points, 1.0f, 3, false, false, keys), 3u);
    EXPECT_FLOAT_EQ(keys[1].inX, 0.25f);
    EXPECT_FLOAT_EQ(keys[1].outX, 0.75f);
    const float slopes[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // (c2 - c0) / (x2 - x0)
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(keys[1].inColour[c], keys[1].colour[c] - 0.25f * slopes[c]) << c;
        EXPECT_FLOAT_EQ(keys[1].outColour[c], keys[1].colour[c] + 0.25f * slopes[c]) << c;
    }
}

}  // namespace
}  // namespace velnorath
