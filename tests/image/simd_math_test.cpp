// The numeric approximations under the engine's MXCSR policy (flush-to-zero, exceptions masked,
// denormals-are-zero): bit-exact at their defining values, bit-exact against a scalar rendering of
// their steps, and within their error bounds of libm.
#include "image/simd_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace velnorath {
namespace {

float floatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The vector arrives by value, so lanes() refers to this local copy and reading one lane leaves
// the caller's vector alone.
float lane(F32x4 a, int k) { return lanes(a)[k]; }

// Kernels run with MXCSR |= 0x9FC0; the fixture does the same and restores the caller's word.
class SimdMath : public ::testing::Test {
protected:
    // The OR only adds bits: flush-to-zero, the six exception masks and denormals-are-zero. The
    // rounding mode and any flags already raised stay as the thread had them, and the whole
    // earlier word is kept for TearDown.
    void SetUp() override {
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x9FC0u);
    }
    // MXCSR belongs to the thread, not to the test. Without this, later tests on the same thread
    // would run with denormals flushed. GoogleTest also calls it after a failed ASSERT.
    void TearDown() override { _mm_setcsr(saved_); }

private:
    unsigned saved_ = 0;
};

// Scalar renderings of the approximations' steps, single precision, in the order written.
float minModel(float a, float b) { return a < b ? a : b; }  // MINPS: b unless a < b
float maxModel(float a, float b) { return a > b ? a : b; }
// The range test has to come before the cast, because converting a NaN or an out-of-range float to
// int is undefined in C++. INT32_MIN is what CVTTPS2DQ returns for those inputs. -2147483648
// itself fits and takes the cast.
int32_t truncateModel(float s) {
    if (std::isnan(s) || s >= 2147483648.0f || s < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(s);
}

// Splits x into k + f, evaluates a polynomial for 2^f and scales it by 2^k. The order of the two
// clamps matters: minModel gives its second operand on NaN, so NaN becomes 129 and ends as
// infinity.
float exp2Model(float x) {
    x = maxModel(minModel(x, 129.0f), floatFromBits(0xC2FDFFFFu));
    // Truncation goes toward zero, so f depends on the sign of x: 1.4 gives k = 0 and f = 1.4,
    // while -1.4 gives k = -1 and f = -0.4.
    int32_t k = truncateModel(x - 0.5f);
    float f = x - static_cast<float>(k);
    // Builds 2^k directly in the exponent field. The clamps keep k within -127..128, so the field
    // stays in 0..255: k = -127 gives 0 and k = 128 gives infinity, which is how underflow and
    // overflow come out without a branch.
    float e = floatFromBits(static_cast<uint32_t>(k + 127) << 23);
    float p = floatFromBits(0x3AF61905u);
    p = p * f + floatFromBits(0x3C134806u);
    p = p * f + floatFromBits(0x3D64AA23u);
    p = p * f + floatFromBits(0x3E75EAD4u);
    p = p * f + floatFromBits(0x3F31727Bu);
    p = p * f + floatFromBits(0x3F7FFFFFu);
    return p * e;
}

// Takes the exponent field as the integer part and fits the logarithm of the mantissa m in [1, 2).
// The sign bit is masked away, so -4 gives 2. Nothing is special-cased: zero has field 0 and m = 1
// and gives -127, infinity gives 128, and a NaN gives a finite number.
float log2Model(float x) {
    uint32_t bits = bitsOf(x);
    float m = floatFromBits((bits & 0x007FFFFFu) | 0x3F800000u);
    float e = static_cast<float>(static_cast<int32_t>((bits & 0x7F800000u) >> 23) - 127);
    float p = floatFromBits(0x3D74552Fu);
    p = p * m + floatFromBits(0xBEEE7397u);
    p = p * m + floatFromBits(0x3FBD96DDu);
    p = p * m + floatFromBits(0xC02153F6u);
    p = p * m + floatFromBits(0x4038D96Cu);
    // The factor m - 1 makes the polynomial part exactly 0 at m = 1, so powers of two give exact
    // integers and log2 of 1 is +0.
    return p * (m - 1.0f) + e;
}

// Folds the angle, in turns, onto a triangle wave u in [-0.25, 0.25] and evaluates an odd
// polynomial there. Offset 0.25 gives the sine and 0.5 the cosine: at x = 0 the first yields u = 0
// and the second u = 0.25, the peak. Taking the absolute value is valid because the fold is even.
float sinTurnsModel(float x, float offset) {
    float v = std::fabs(x + offset);
    float f = v - static_cast<float>(truncateModel(v));
    float u = minModel(f, 1.0f - f) - 0.25f;
    float u2 = u * u, u3 = u * u2, u5 = u3 * u2, u7 = u5 * u2;
    // The terms are combined one at a time from the lowest power up. Regrouping them changes the
    // roundings, and the bit comparison with the vector code would then fail.
    float r = floatFromBits(0x40C90FDBu) * u - floatFromBits(0x42255DE7u) * u3;
    r = r + floatFromBits(0x42A335E3u) * u5;
    return r - floatFromBits(0x4294463Du) * u7;
}

// Inputs: a dense sweep of the useful range plus edge values.
std::vector<float> sweep(float lo, float hi, int steps) {
    // Returns steps + 1 values with both ends included. Each is computed from i and not by
    // repeated addition, so rounding errors don't build up: sweep(0, 1, 4) is 0, 0.25, 0.5, 0.75,
    // 1.
    std::vector<float> v;
    for (int i = 0; i <= steps; ++i) v.push_back(lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(steps));
    return v;
}
std::vector<float> edgeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    return {0.0f,
            -0.0f,
            1.0f,
            -1.0f,
            0.5f,
            -0.5f,
            128.0f,
            128.25f,
            128.5f,
            129.0f,
            200.0f,
            -126.0f,
            -126.5f,
            -126.999992f,
            -127.0f,
            -200.0f,
            inf,
            -inf,
            floatFromBits(0x7FC00000u),
            floatFromBits(0xFFC00000u),
            std::numeric_limits<float>::max(),
            std::numeric_limits<float>::min(),
            1e-40f,
            -1e-40f,
            1e-30f,
            3e9f};
}

// Stricter than ==, since +0 and -0 count as different, but any NaN matches any other NaN whatever
// its payload.
bool sameBits(float got, float expected) {
    return bitsOf(got) == bitsOf(expected) || (std::isnan(got) && std::isnan(expected));
}

TEST_F(SimdMath, PolicyIsInForce) { EXPECT_EQ(_mm_getcsr() & 0x9FC0u, 0x9FC0u); }

TEST_F(SimdMath, Exp2ApproxStatedValuesAndSteps) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        uint32_t bits;
    };
    // The neighbours of 128 show where overflow starts. 128 splits into k = 127 and f = 1, and the
    // polynomial stays just under 2, giving the largest float. 128.25 has f = 1.25, goes past 2
    // and overflows to infinity. At -126.5, k is already -127 and the scale is 0.
    const Case cases[] = {{0.0f, 0x3F7FFFFFu},
                          {1.0f, 0x3FFFFFFFu},
                          {128.0f, 0x7F7FFFFFu},
                          {128.25f, 0x7F800000u},
                          {129.0f, 0x7F800000u},
                          {1e30f, 0x7F800000u},
                          {inf, 0x7F800000u},
                          {-126.5f, 0u},
                          {-127.0f, 0u},
                          {-1e30f, 0u},
                          {-inf, 0u}};
    for (const Case& c : cases) EXPECT_EQ(bitsOf(lane(exp2Approx(F32x4::broadcast(c.x)), 1)), c.bits) << c.x;
    EXPECT_EQ(bitsOf(lane(exp2Approx(F32x4::broadcast(std::numeric_limits<float>::quiet_NaN())), 2)), bitsOf(inf));
    // Results below the normal range are flushed to 0 on engine threads.
    EXPECT_EQ(bitsOf(lane(exp2Approx(F32x4::broadcast(-126.25f)), 0)), 0u);

    std::vector<float> xs = sweep(-130.0f, 130.0f, 40000);
    for (float x : edgeValues()) xs.push_back(x);
    // The bound keeps each four-float load inside the vector.
    for (size_t i = 0; i + 4 <= xs.size(); i += 4) {
        F32x4 got = exp2Approx(F32x4::load(&xs[i]));
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(sameBits(lane(got, k), exp2Model(xs[i + k]))) << xs[i + k];
    }
}

TEST_F(SimdMath, Exp2ApproxWithinBoundOfLibm) {
    // The polynomial fits [0, 1]; the fraction reaches (-0.5, 0) for negative x, where the relative
    // error grows to about 1.7e-4.
    for (float x : sweep(-125.0f, 127.99f, 200000)) {
        // The sweep stops short of -126 and 128, so no expected value is flushed or infinite and
        // the relative error is well defined.
        double expected = std::exp2(static_cast<double>(x));
        double got = lane(exp2Approx(F32x4::broadcast(x)), 0);
        ASSERT_LE(std::fabs(got - expected) / expected, 2e-4) << x;
    }
    for (float x : sweep(0.0f, 1.0f, 10000)) {
        double expected = std::exp2(static_cast<double>(x));
        ASSERT_LE(std::fabs(lane(exp2Approx(F32x4::broadcast(x)), 0) - expected) / expected, 2e-7) << x;
    }
}

TEST_F(SimdMath, Log2ApproxStatedValuesStepsAndBound) {
    const float inf = std::numeric_limits<float>::infinity();
    F32x4 got = log2Approx(F32x4::set(0.0f, 1.0f, -4.0f, inf));
    EXPECT_EQ(lane(got, 0), -127.0f);
    EXPECT_EQ(bitsOf(lane(got, 1)), 0u);
    EXPECT_EQ(lane(got, 2), 2.0f);
    EXPECT_EQ(lane(got, 3), 128.0f);

    std::vector<float> xs = edgeValues();
    for (float e : sweep(-140.0f, 128.0f, 20000)) xs.push_back(std::exp2(e));
    for (size_t i = 0; i + 4 <= xs.size(); i += 4) {
        F32x4 r = log2Approx(F32x4::load(&xs[i]));
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(sameBits(lane(r, k), log2Model(xs[i + k]))) << xs[i + k];
    }
    // Positive normal floats: absolute error below 1e-4 (about 6e-5 at worst).
    for (float e : sweep(-125.0f, 127.0f, 100000)) {
        // The reference logarithm is taken of x after its rounding to float. Rounding e's power is
        // therefore not charged to log2Approx.
        float x = static_cast<float>(std::exp2(static_cast<double>(e)));
        double expected = std::log2(static_cast<double>(x));
        ASSERT_LE(std::fabs(lane(log2Approx(F32x4::broadcast(x)), 0) - expected), 1e-4) << x;
        ASSERT_EQ(lane(log2Approx(F32x4::broadcast(-x)), 0), lane(log2Approx(F32x4::broadcast(x)), 0)) << x;
    }
}

TEST_F(SimdMath, PowApproxStatedValuesAndBound) {
    const uint32_t almostOne = 0x3F7FFFFFu;  // 0.99999994, not 1
    for (float x : {0.5f, 1.0f, 2.0f, 1000.0f})
        EXPECT_EQ(bitsOf(lane(powApprox(F32x4::broadcast(x), F32x4::zero()), 0)), almostOne) << x;
    for (float y : {-3.0f, 0.0f, 0.5f, 2.2f, 100.0f})
        EXPECT_EQ(bitsOf(lane(powApprox(F32x4::one(), F32x4::broadcast(y)), 0)), almostOne) << y;
    // pow(0, y) = exp2(-127 y): about 7.67e-20 for y = 0.5, and 0 once that leaves the normal range.
    EXPECT_NEAR(lane(powApprox(F32x4::zero(), F32x4::half()), 0), 7.67e-20, 0.01e-20);
    // pow(0, y) is exp2(-127 y), which leaves the normal range where 127 y passes 126, at y of
    // about 0.992. 0.995 gives -126.365 and is flushed, while 0.99 gives -125.73 and survives.
    EXPECT_EQ(lane(powApprox(F32x4::zero(), F32x4::broadcast(0.995f)), 0), 0.0f);
    EXPECT_GT(lane(powApprox(F32x4::zero(), F32x4::broadcast(0.99f)), 0), 0.0f);

    for (float x : sweep(0.001f, 4.0f, 4000)) {
        for (float y : sweep(0.0f, 8.0f, 40)) {
            double expected = std::pow(static_cast<double>(x), static_cast<double>(y));
            if (expected < 1e-30 || expected > 1e30) continue;
            float got = lane(powApprox(F32x4::broadcast(x), F32x4::broadcast(y)), 3);
            // Pins powApprox to the exact composition of the two models, so a change to either
            // step or to the product shows up in the last bit. The looser libm bound follows.
            ASSERT_EQ(bitsOf(got), bitsOf(exp2Model(log2Model(x) * y))) << x << " ^ " << y;
            ASSERT_LE(std::fabs(got - expected) / expected, 1e-3) << x << " ^ " << y;
        }
    }
}

// The four-vector form against powApprox vector by vector: edge bases (zeros, denormals, 1, the
// largest float, infinities, NaN, negatives) and random bit patterns, with edge and ordinary
// exponents, each vector of the four holding different bases.
TEST_F(SimdMath, PowApprox4GivesPowApproxBitsPerVector) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float largest = std::numeric_limits<float>::max();
    const float smallest = floatFromBits(1), denormal = floatFromBits(0x007FFFFFu);
    std::vector<float> bases = {0.0f, -0.0f, smallest, denormal, 1e-30f,  0.25f, 0.5f, 1.0f, -1.0f,
                                1.5f, 3.0f,  -0.75f,   1e30f,    largest, inf,   -inf, nan};
    // The fixed seed repeats the same bases on each run. The loop below pads the list to at least
    // 4096 entries and to a multiple of 16, so blocks of four vectors cover it without a tail.
    std::mt19937 random(11);
    while (bases.size() % 16 != 0 || bases.size() < 4096) bases.push_back(floatFromBits(uint32_t(random())));
    const float exponents[] = {0.0f, 1.0f / 9.0f, 0.3846154f, 1.0f, 2.6f, 9.0f, -2.0f, 1e20f, -inf, nan};
    for (float y : exponents) {
        for (size_t i = 0; i < bases.size(); i += 16) {
            F32x4 x[4];
            for (int j = 0; j < 4; ++j) x[j] = F32x4::load(&bases[i + 4 * j]);
            powApprox4(x, F32x4::broadcast(y));
            for (int j = 0; j < 4; ++j) {
                // powApprox4 overwrites x with its results, so the bases have to be loaded again
                // for the reference.
                const F32x4 want = powApprox(F32x4::load(&bases[i + 4 * j]), F32x4::broadcast(y));
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(bitsOf(lane(x[j], k)), bitsOf(lane(want, k))) << bases[i + 4 * j + k] << " ^ " << y;
                }
            }
        }
    }
}

TEST_F(SimdMath, CosSinTurnsStatedValuesStepsAndBound) {
    F32x4 atZero = cosSinTurnsApprox(F32x4::zero());
    F32x4 atQuarter = cosSinTurnsApprox(F32x4::broadcast(0.25f));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lane(atZero, k), k % 2 == 0 ? 1.0f : 0.0f) << k;
        EXPECT_EQ(lane(atQuarter, k), k % 2 == 0 ? 0.0f : 1.0f) << k;
    }
    const double twoPi = 6.283185307179586;
    for (float x : sweep(-2.0f, 2.0f, 200000)) {
        // Lanes 0 and 1 get x and lanes 2 and 3 get -x. One call thus checks both cosine and sine
        // pairs, and that negating the angle keeps the cosine and flips the sine.
        F32x4 r = cosSinTurnsApprox(F32x4::set(x, x, -x, -x));
        ASSERT_TRUE(sameBits(lane(r, 0), sinTurnsModel(x, 0.5f))) << x;
        ASSERT_TRUE(sameBits(lane(r, 1), sinTurnsModel(x, 0.25f))) << x;
        ASSERT_LT(std::fabs(lane(r, 0) - std::cos(twoPi * x)), 1.5e-5) << x;
        ASSERT_LT(std::fabs(lane(r, 1) - std::sin(twoPi * x)), 1.5e-5) << x;
        ASSERT_LT(std::fabs(lane(r, 2) - std::cos(twoPi * -x)), 1.5e-5) << x;
        ASSERT_LT(std::fabs(lane(r, 3) - std::sin(twoPi * -x)), 1.5e-5) << x;
    }
}

TEST_F(SimdMath, ScalarHelpers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float s, clamped, floored;
    };
    // NaN clamps to 0. Floors outside the int32 range, NaN included, become -2147483648, since the
    // floor goes through the truncating conversion. 2147483520 is the largest float below 2^31 and
    // still floors to itself.
    const Case cases[] = {{0.5f, 0.5f, 0.0f},
                          {-0.5f, 0.0f, -1.0f},
                          {2.0f, 1.0f, 2.0f},
                          {1.0f, 1.0f, 1.0f},
                          {-3.7f, 0.0f, -4.0f},
                          {nan, 0.0f, -2147483648.0f},
                          {inf, 1.0f, -2147483648.0f},
                          {-inf, 0.0f, -2147483648.0f},
                          {3.0e9f, 1.0f, -2147483648.0f},
                          {-2147483648.0f, 0.0f, -2147483648.0f},
                          {2147483520.0f, 1.0f, 2147483520.0f},
                          {0.99999994f, 0.99999994f, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(bitsOf(clamp01(c.s)), bitsOf(c.clamped)) << c.s;
        EXPECT_EQ(floorScalar(c.s), c.floored) << c.s;
        EXPECT_EQ(floorScalar(c.s), lane(floor(F32x4::broadcast(c.s)), 0)) << c.s;
    }
    EXPECT_EQ(bitsOf(absScalar(-0.0f)), 0u);
    EXPECT_EQ(absScalar(-2.5f), 2.5f);
    // Only the sign bit may be cleared, so the NaN keeps its payload.
    EXPECT_EQ(bitsOf(absScalar(floatFromBits(0xFFC00001u))), 0x7FC00001u);
    EXPECT_EQ(reciprocal(4.0f), 0.25f);
    // Dividing by zero raises no trap here because the fixture masks the exceptions.
    EXPECT_EQ(reciprocal(-0.0f), -inf);
    EXPECT_EQ(reciprocal(3.0f), 1.0f / 3.0f);
}

}  // namespace
}  // namespace velnorath
