// Pattern shapes: the four-lane form against the scalar form, bit for bit, on a dense grid of
// positions with the edges mixed in (m = 1, r2 = 1, NaN, infinities, huge and tiny values), for
// parameters across their range; then the values the profiles are defined by, worked out from
// their formulas.
#include "pattern/pattern_shapes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "image/simd.h"
#include "runtime/cpu_features.h"
#include "support/pattern_shape_reference.h"
#include "support/scalar_ops.h"

namespace velnorath {
namespace {

using test::addF;
using test::maxF;
using test::mulF;
using test::subF;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using LanesFn = F32x4 (*)(F32x4, F32x4, const PatternShapeConstants&);
template <size_t... kShapes>
constexpr std::array<LanesFn, kPatternShapeCount> lanesTable(std::index_sequence<kShapes...>) {
    return {&patternShapeWeights<PatternShape(kShapes)>...};
}
constexpr std::array<LanesFn, kPatternShapeCount> kLanes = lanesTable(std::make_index_sequence<kPatternShapeCount>());

// One lane of the four-lane form, the other lanes holding other positions.
float lanesWeight(uint32_t shape, float k, float p, float epsilon, float u, float v) {
    const PatternShapeConstants c = setUpPatternShape(shape, k, p, epsilon);
    return lanes(kLanes[shape](F32x4::set(u, 0.5f, -3.0f, kNaN), F32x4::set(v, kNaN, 0.25f, 1.0f), c))[0];
}
float scalarWeight(uint32_t shape, float k, float p, float epsilon, float u, float v) {
    return test::patternShapeWeight(shape, setUpPatternShape(shape, k, p, epsilon), u, v);
}

// -1.25 .. 1.25 in steps of 1/32, and the edges: the unit square and circle, just either side of
// them, the capsule's radius and crest end, zero of both signs, denormals, huge values, infinities
// and NaNs of both signs.
std::vector<float> gridCoordinates() {
    std::vector<float> values;
    for (int i = -40; i <= 40; ++i) values.push_back(float(i) / 32.0f);
    const float below = std::nextafter(1.0f, 0.0f);
    const float above = std::nextafter(1.0f, 2.0f);
    for (float s : {1.0f, below, above, 0.6f, 0.8f, 0.70710677f, 0.2236068f, 0.77f, 0.99f, 1.0f / 3.0f}) {
        values.push_back(s);
        values.push_back(-s);
    }
    for (float s : {-0.0f, 1e-40f, -1e-40f, 1e-20f, 3e9f, -3e9f, 1e30f, kInf, -kInf, kNaN, -kNaN}) values.push_back(s);
    values.push_back(std::bit_cast<float>(0x7FC12345u));  // a NaN with a payload
    return values;
}

const float kEpsilons[] = {kShapeEpsilonGrayAdd, kShapeEpsilon};

TEST(PatternShapes, LanesMatchTheScalarFormOnADenseGrid) {
    ScopedMxcsrPolicy policy;  // the kernels' floating-point policy
    const std::vector<float> grid = gridCoordinates();
    // The grid four positions at a time, each position once in every lane.
    std::vector<float> us, vs;
    for (float u : grid) {
        for (float v : grid) {
            us.push_back(u);
            vs.push_back(v);
        }
    }
    while (us.size() % 4 != 0) {
        us.push_back(0.0f);
        vs.push_back(0.0f);
    }
    for (float epsilon : kEpsilons) {
        const float parameters[] = {0.0f, 1.0f,  1.0f + epsilon, -epsilon, 0.5f,  0.3f, -0.5f,
                                    2.0f, 1e-3f, 1e-40f,         kNaN,     -kInf, 7.0f};
        for (float p : parameters) {
            for (float k : {1.0f, 0.75f, 0.0f, -2.0f, kNaN, kInf}) {
                for (uint32_t shape = 0; shape < kPatternShapeCount; ++shape) {
                    const PatternShapeConstants c = setUpPatternShape(shape, k, p, epsilon);
                    uint32_t mismatches = 0;
                    for (size_t i = 0; i < us.size(); i += 4) {
                        const F32x4 w = kLanes[shape](F32x4::load(&us[i]), F32x4::load(&vs[i]), c);
                        for (size_t l = 0; l < 4; ++l) {
                            const float want = test::patternShapeWeight(shape, c, us[i + l], vs[i + l]);
                            if (std::bit_cast<uint32_t>(lanes(w)[l]) == std::bit_cast<uint32_t>(want)) continue;
                            if (mismatches++ == 0) {
                                ADD_FAILURE() << "shape " << shape << " p " << p << " k " << k << " epsilon " << epsilon
                                              << " at (" << us[i + l] << ", " << vs[i + l] << "): lanes " << lanes(w)[l]
                                              << ", scalar " << want;
                            }
                        }
                    }
                    EXPECT_EQ(mismatches, 0u) << "shape " << shape << " p " << p << " k " << k;
                }
            }
        }
    }
}

// A shape's weight at one position, checked in both forms.
struct Point {
    PatternShape shape;
    float k, p, u, v;
    float want;  // compared bit for bit
};

void expectPoints(const std::vector<Point>& points) {
    for (const Point& t : points) {
        const uint32_t shape = uint32_t(t.shape);
        for (float epsilon : kEpsilons) {
            const float lane = lanesWeight(shape, t.k, t.p, epsilon, t.u, t.v);
            const float scalar = scalarWeight(shape, t.k, t.p, epsilon, t.u, t.v);
            EXPECT_EQ(std::bit_cast<uint32_t>(lane), std::bit_cast<uint32_t>(t.want))
                << "shape " << shape << " k " << t.k << " p " << t.p << " at (" << t.u << ", " << t.v << "): " << lane
                << ", want " << t.want;
            EXPECT_EQ(std::bit_cast<uint32_t>(scalar), std::bit_cast<uint32_t>(t.want)) << "scalar, shape " << shape;
        }
    }
}

TEST(PatternShapes, GaussianPeaksBelowKAndEndsAtTheUnitCircle) {
    ScopedMxcsrPolicy policy;
    const float centre = 1.0f - 0x1p-16f;  // q = 1 at d = 0, less 2^-16
    std::vector<Point> points;
    for (float k : {1.0f, 0.5f, 3.0f}) {
        points.push_back({PatternShape::Gaussian, k, 0.0f, 0.0f, 0.0f, mulF(centre, k)});
        // r2 >= 1: d = 1, i = 16, q = 2^-16 exactly, w = max(0, 0) k = +0.
        for (auto [u, v] : {std::pair{1.0f, 0.0f}, {0.0f, -1.0f}, {1.5f, 0.0f}, {0.8f, 0.8f}, {-3e9f, 2.0f}}) {
            points.push_back({PatternShape::Gaussian, k, 0.0f, u, v, 0.0f});
        }
    }
    expectPoints(points);
    // Inside, it falls from the centre towards the circle.
    float previous = 2.0f;
    for (int i = 0; i < 32; ++i) {
        const float w = scalarWeight(uint32_t(PatternShape::Gaussian), 1.0f, 0.0f, kShapeEpsilon, float(i) / 32.0f, 0);
        EXPECT_LT(w, previous) << i;
        EXPECT_GT(w, 0.0f) << i;
        previous = w;
    }
}

TEST(PatternShapes, WavesAlongTheVAxisAreTheParaboloidWindow) {
    ScopedMxcsrPolicy policy;
    // At u = 0 the cosine term is 1: w = (1 max(1 - v v, 0)) k.
    std::vector<Point> points;
    for (float p : {0.0f, 0.5f, 1.0f, 3.0f}) {
        for (float k : {1.0f, 0.25f}) {
            for (int i = -36; i <= 36; ++i) {
                const float v = float(i) / 32.0f;
                points.push_back({PatternShape::Waves, k, p, 0.0f, v, mulF(maxF(subF(1.0f, mulF(v, v)), 0.0f), k)});
            }
        }
    }
    expectPoints(points);
}

TEST(PatternShapes, CapsuleRadiusAndCrest) {
    ScopedMxcsrPolicy policy;
    const uint32_t capsule = uint32_t(PatternShape::Capsule);
    const float radius = 1.0f / std::sqrt(20.0f);
    // p = 0: a round spot of radius 1/sqrt(20) in every direction.
    for (auto [du, dv] : {std::pair{1.0f, 0.0f}, {0.0f, 1.0f}, {0.70710677f, -0.70710677f}, {-0.6f, 0.8f}}) {
        const float in = radius * 0.999f;
        const float out = radius * 1.001f;
        EXPECT_GT(scalarWeight(capsule, 1.0f, 0.0f, kShapeEpsilon, du * in, dv * in), 0.0f);
        EXPECT_EQ(scalarWeight(capsule, 1.0f, 0.0f, kShapeEpsilon, du * out, dv * out), 0.0f);
    }
    // p = 1: the crest w = k runs along v = 0 over |u| <= 0.77, then falls off over the radius.
    std::vector<Point> points;
    for (float u : {0.0f, 0.25f, -0.5f, 0.77f, -0.77f})
        points.push_back({PatternShape::Capsule, 0.5f, 1.0f, u, 0.0f, 0.5f});
    points.push_back({PatternShape::Capsule, 0.5f, 1.0f, 0.77f + radius * 1.001f, 0.0f, 0.0f});
    points.push_back({PatternShape::Capsule, 0.5f, 1.0f, 0.0f, radius * 1.001f, 0.0f});
    // p = 1.1 reaches past |u| = 1, where the cut holds w at 0.
    points.push_back({PatternShape::Capsule, 1.0f, 1.1f, std::nextafter(1.0f, 2.0f), 0.0f, 0.0f});
    expectPoints(points);
    EXPECT_LT(scalarWeight(capsule, 0.5f, 1.0f, kShapeEpsilon, 0.8f, 0.0f), 0.5f);
    EXPECT_GT(scalarWeight(capsule, 0.5f, 1.0f, kShapeEpsilon, 0.8f, 0.0f), 0.0f);
    EXPECT_GT(scalarWeight(capsule, 1.0f, 1.1f, kShapeEpsilon, 1.0f, 0.0f), 0.0f);
}

TEST(PatternShapes, DomeAddsPEverywhereAndOffsetRampUOnlyInside) {
    ScopedMxcsrPolicy policy;
    std::vector<Point> points;
    for (float p : {0.25f, -0.5f, 2.0f}) {
        for (float k : {1.0f, 0.5f}) {
            // Outside the disc d = 1: w = sqrt(0) k + p = p.
            for (auto [u, v] : {std::pair{1.2f, 0.0f}, {0.8f, 0.8f}, {1.25f, -1.25f}, {-3.0f, 0.0f}}) {
                points.push_back({PatternShape::Dome, k, p, u, v, p});
            }
            points.push_back({PatternShape::Dome, k, p, 0.0f, 0.0f, addF(k, p)});
            // w = Qs ((u + 1)(k 0.5) + p): Qs = 0 outside the square (a zero of either sign).
            for (auto [u, v] : {std::pair{1.2f, 0.0f}, {0.0f, -1.0625f}, {-3.0f, 0.0f}}) {
                const float ramp = addF(mulF(addF(u, 1.0f), mulF(k, 0.5f)), p);
                points.push_back({PatternShape::OffsetRampU, k, p, u, v, mulF(0.0f, ramp)});
            }
            for (auto [u, v] : {std::pair{-1.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, -1.0f}}) {
                points.push_back({PatternShape::OffsetRampU, k, p, u, v, addF(mulF(addF(u, 1.0f), mulF(k, 0.5f)), p)});
            }
        }
    }
    expectPoints(points);
}

TEST(PatternShapes, WithZeroIntensityOnlyThePTermsRemain) {
    ScopedMxcsrPolicy policy;
    std::vector<float> grid;
    for (float g : gridCoordinates()) {
        if (std::isfinite(g) && std::fabs(g) < 2.0f) grid.push_back(g);
    }
    for (float p : {0.0f, 0.5f, 1.0f, 1.0f + kShapeEpsilon}) {
        for (uint32_t shape = 0; shape < kPatternShapeCount; ++shape) {
            for (float u : grid) {
                for (float v : grid) {
                    const float inside = std::fmax(std::fabs(u), std::fabs(v)) <= 1.0f ? p : 0.0f;
                    const float want = shape == uint32_t(PatternShape::Dome)          ? p
                                       : shape == uint32_t(PatternShape::OffsetRampU) ? inside
                                                                                      : 0.0f;
                    ASSERT_EQ(scalarWeight(shape, 0.0f, p, kShapeEpsilon, u, v), want)
                        << "shape " << shape << " p " << p << " at (" << u << ", " << v << ")";
                    ASSERT_EQ(lanesWeight(shape, 0.0f, p, kShapeEpsilon, u, v), want) << "shape " << shape;
                }
            }
        }
    }
}

TEST(PatternShapes, TheBoundaryCountsAsInside) {
    ScopedMxcsrPolicy policy;
    const float above = std::nextafter(1.0f, 2.0f);
    std::vector<Point> points;
    for (auto [u, v] : {std::pair{1.0f, 0.5f}, {-1.0f, -1.0f}, {0.25f, 1.0f}}) {
        points.push_back({PatternShape::Square, 0.75f, 0.0f, u, v, 0.75f});
        // (Qs (u + 1)) c with c = (0.5 - p 0.5) k
        points.push_back({PatternShape::RampU, 0.75f, 0.5f, u, v, mulF(addF(u, 1.0f), mulF(0.25f, 0.75f))});
        points.push_back({PatternShape::OffsetRampU, 0.75f, 0.5f, u, v, addF(mulF(addF(u, 1.0f), 0.375f), 0.5f)});
    }
    for (auto [u, v] : {std::pair{1.0f, 0.0f}, {0.0f, -1.0f}})
        points.push_back({PatternShape::Disc, 0.75f, 0, u, v, 0.75f});
    for (auto [u, v] : {std::pair{above, 0.0f}, {0.0f, -above}}) {
        points.push_back({PatternShape::Square, 0.75f, 0.0f, u, v, 0.0f});
        points.push_back({PatternShape::Disc, 0.75f, 0.0f, u, v, 0.0f});
        points.push_back({PatternShape::RampU, 0.75f, 0.5f, u, v, 0.0f});
        points.push_back({PatternShape::OffsetRampU, 0.75f, 0.5f, u, v, 0.0f});
    }
    expectPoints(points);
}

TEST(PatternShapes, OnlyBellIsClampedAtZero) {
    ScopedMxcsrPolicy policy;
    // Near r2 = 1 the unclamped P4 of BellFadeU and PinchedBell rounds a little below zero.
    float lowestBell = 1.0f, lowestFade = 1.0f, lowestPinched = 1.0f;
    for (int i = 0; i < 4096; ++i) {
        const float angle = float(i) * (6.2831855f / 4096.0f);
        for (float radius : {0.999f, 0.9995f, 0.9999f, 0.99995f, std::nextafter(1.0f, 0.0f)}) {
            const float u = radius * std::cos(angle);
            const float v = radius * std::sin(angle);
            lowestBell = std::fmin(lowestBell, scalarWeight(uint32_t(PatternShape::Bell), 1.0f, 0.0f, 0x1p-10f, u, v));
            lowestFade =
                std::fmin(lowestFade, scalarWeight(uint32_t(PatternShape::BellFadeU), 1.0f, 1.0f, 0x1p-10f, u, v));
            lowestPinched =
                std::fmin(lowestPinched, scalarWeight(uint32_t(PatternShape::PinchedBell), 1.0f, 0.0f, 0x1p-10f, u, v));
        }
    }
    EXPECT_EQ(lowestBell, 0.0f);
    EXPECT_LT(lowestFade, 0.0f);
    EXPECT_GT(lowestFade, -1e-6f);
    EXPECT_LT(lowestPinched, 0.0f);
    EXPECT_GT(lowestPinched, -1e-6f);
}

TEST(PatternShapes, PIsNeverClamped) {
    ScopedMxcsrPolicy policy;
    std::vector<Point> points = {
        // RampU with p = 2: c = (0.5 - 1) k, so the ramp runs negative: w = 2 c = -k at u = 1.
        {PatternShape::RampU, 0.5f, 2.0f, 1.0f, 0.0f, -0.5f},
        // OffsetRampU and Dome add a negative p as it is.
        {PatternShape::OffsetRampU, 1.0f, -0.75f, -1.0f, 0.0f, -0.75f},
        {PatternShape::Dome, 1.0f, -0.75f, 0.0f, 0.0f, 0.25f},
    };
    expectPoints(points);
    // p above 1 + epsilon turns the fade factors negative: RingFadeU is then unfaded, and
    // BellFadeU fades towards -u instead.
    const uint32_t ring = uint32_t(PatternShape::RingFadeU);
    const uint32_t bell = uint32_t(PatternShape::BellFadeU);
    for (float u : {-0.75f, -0.25f, 0.0f, 0.5f}) {
        const float unfaded = scalarWeight(ring, 1.0f, 3.0f, kShapeEpsilon, u, 0.25f);
        // h = (((d - 1)(d - 1)) d) 6.75 with G(0) = 1
        const float d = addF(mulF(u, u), 0.0625f);
        EXPECT_EQ(unfaded, mulF(mulF(mulF(subF(d, 1.0f), subF(d, 1.0f)), d), 6.75f)) << u;
    }
    EXPECT_EQ(scalarWeight(bell, 1.0f, 3.0f, kShapeEpsilon, 0.5f, 0.0f),
              scalarWeight(uint32_t(PatternShape::PinchedBell), 1.0f, 0.0f, kShapeEpsilon, 0.0f, 0.5f));
    EXPECT_LT(scalarWeight(bell, 1.0f, 3.0f, kShapeEpsilon, -0.5f, 0.0f),
              scalarWeight(bell, 1.0f, 3.0f, kShapeEpsilon, 0.5f, 0.0f));
}

TEST(PatternShapes, SmoothBoxWithNoSoftnessIsNaNOnItsEdges) {
    ScopedMxcsrPolicy policy;
    const uint32_t box = uint32_t(PatternShape::SmoothBox);
    // p + epsilon = 0: s = +inf, so (1 - |u|) s is 0 inf on the edges and +-inf elsewhere.
    for (float epsilon : kEpsilons) {
        for (int i = -40; i <= 40; ++i) {
            for (int j = -40; j <= 40; ++j) {
                const float u = float(i) / 32.0f, v = float(j) / 32.0f;
                const float w = scalarWeight(box, 0.5f, -epsilon, epsilon, u, v);
                if (std::fabs(u) == 1.0f || std::fabs(v) == 1.0f) {
                    EXPECT_TRUE(std::isnan(w)) << u << ", " << v;
                } else {
                    EXPECT_EQ(w, std::fabs(u) < 1.0f && std::fabs(v) < 1.0f ? 0.5f : 0.0f) << u << ", " << v;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
