#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <xmmintrin.h>

#include "image/half_float.h"
#include "image/half_float_vectors.h"

namespace velnorath {
namespace {

// The engine's floating-point mode on a processor with SSE3: flush-to-zero, denormals-are-zero and
// every exception masked, kept for the scope and then restored.
class ScopedEngineMxcsr {
public:
    ScopedEngineMxcsr() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x9FC0); }
    ~ScopedEngineMxcsr() { _mm_setcsr(saved_); }

private:
    uint32_t saved_;
};

// The compiler's own conversions (libgcc, round to nearest even, blind to MXCSR) as the oracle.
uint16_t referenceToHalf(float x) { return std::bit_cast<uint16_t>(static_cast<_Float16>(x)); }
float referenceToFloat(uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
float floatOf(uint32_t b) { return std::bit_cast<float>(b); }

constexpr float kSmallestNormalHalf = 6.103515625e-05f;  // 2^-14

// The engine's rule against the oracle. Equal except: any NaN becomes the quiet 0x7E00 with its
// sign; an exact tie between two halves goes away from zero (the oracle picks the even one); with
// flush-to-zero, magnitudes below 2^-14 give a signed zero. Returns the engine's expected result.
uint16_t expectedHalf(float x, bool flushToZero) {
    uint16_t sign = uint16_t((bitsOf(x) >> 16) & 0x8000);
    if (std::isnan(x)) return sign | 0x7E00;
    if (flushToZero && std::fabs(x) < kSmallestNormalHalf) return sign;
    uint16_t r = referenceToHalf(x);
    if ((r & 0x7FFF) >= 0x7C00) return r;
    // The neighbour of r on the other side of x, and whether x lies exactly between the two.
    double ax = std::fabs(double(x));
    double ar = std::fabs(double(referenceToFloat(r)));
    uint16_t other = ar < ax ? uint16_t(r + 1) : uint16_t(r - 1);
    if (ar == ax || (other & 0x7FFF) == 0x7FFF) return r;
    double ao = (other & 0x7FFF) == 0x7C00 ? 65536.0 : std::fabs(double(referenceToFloat(other)));
    bool tie = ax - std::min(ar, ao) == std::max(ar, ao) - ax;
    return tie && ao > ar ? other : r;
}

TEST(HalfFloat, FixedValues) {
    struct Case {
        float x;
        uint16_t h;
    };
    const Case toHalf[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65519.996f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1e30f, 0x7C00},
        {-INFINITY, 0xFC00},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {kSmallestNormalHalf, 0x0400},
        // Ties: 1 + 2^-11 lies between 0x3C00 and 0x3C01 and goes up (the even neighbour is 0x3C00).
        {1.00048828125f, 0x3C01},
        {-1.00048828125f, 0xBC01},
        {1.00146484375f, 0x3C02},
        {2049.0f, 0x6801},
        {-2051.0f, 0xE802},
    };
    ScopedEngineMxcsr mode;
    for (const Case& c : toHalf) EXPECT_EQ(floatToHalf(c.x), c.h) << c.x;
    EXPECT_EQ(floatToHalf(floatOf(0x7FC00001)), 0x7E00);
    EXPECT_EQ(floatToHalf(floatOf(0xFF800001)), 0xFE00);  // signalling, negative
    EXPECT_EQ(floatToHalf(1e-6f), 0x0000);
    EXPECT_EQ(floatToHalf(-1e-6f), 0x8000);
    EXPECT_EQ(halfOne, floatToHalf(1.0f));

    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0x7C00), INFINITY);
    EXPECT_EQ(halfToFloat(0xFC00), -INFINITY);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
    EXPECT_EQ(bitsOf(halfToFloat(0x8000)), 0x80000000u);
}

TEST(HalfFloat, SubnormalsUnderEachMode) {
    // floatToHalf of half subnormals and the rounding edge just below 2^-14; halfToFloat of
    // subnormal halves. Without the engine's mode both are exact (ties away); with it they are zero.
    struct Case {
        float x;
        uint16_t plain, engine;
    };
    const Case cases[] = {
        {5.9604645e-08f, 0x0001, 0x0000},       // 2^-24, the smallest subnormal half
        {2.9802322e-08f, 0x0001, 0x0000},       // 2^-25, a tie with zero: away from zero
        {floatOf(0x32FFFFFF), 0x0000, 0x0000},  // just below it
        {-8.940697e-08f, 0x8002, 0x8000},       // 1.5 x 2^-24: tie, away from zero
        {6.0975552e-05f, 0x03FF, 0x0000},       // the largest subnormal half
        {floatOf(0x387FF000), 0x0400, 0x0000},  // rounds up to 2^-14, but is below it
        {floatOf(0x00000001), 0x0000, 0x0000},  // a float subnormal
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatToHalf(c.x), c.plain) << c.x;
        ScopedEngineMxcsr mode;
        EXPECT_EQ(floatToHalf(c.x), c.engine) << c.x;
    }
    EXPECT_EQ(halfToFloat(0x0001), 5.9604645e-08f);
    EXPECT_EQ(halfToFloat(0x83FF), -6.0975552e-05f);
    ScopedEngineMxcsr mode;
    EXPECT_EQ(bitsOf(halfToFloat(0x0001)), 0x00000000u);
    EXPECT_EQ(bitsOf(halfToFloat(0x83FF)), 0x80000000u);
    EXPECT_EQ(halfToFloat(0x0400), kSmallestNormalHalf);
}

// Every half, with and without the engine's mode. The oracle quiets signalling NaNs; the engine
// keeps every NaN's bits, so NaNs are checked against the bit rule itself.
TEST(HalfFloat, HalfToFloatOfEveryHalf) {
    for (bool engineMode : {false, true}) {
        SCOPED_TRACE(engineMode);
        uint32_t saved = _mm_getcsr();
        if (engineMode) _mm_setcsr(saved | 0x9FC0);
        for (uint32_t h = 0; h < 65536; ++h) {
            uint32_t got = bitsOf(halfToFloat(uint16_t(h)));
            uint32_t sign = (h & 0x8000) << 16;
            uint32_t expected;
            if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) {
                expected = sign | 0x7F800000 | ((h & 0x3FF) << 13);
            } else if (engineMode && (h & 0x7C00) == 0) {
                expected = sign;  // subnormal operands are zero
            } else {
                expected = bitsOf(referenceToFloat(uint16_t(h)));
            }
            if (got != expected) {
                _mm_setcsr(saved);
                FAIL() << std::hex << "h " << h << " got " << got << " expected " << expected;
            }
            // Every half survives the round trip, except subnormals under the engine's mode.
            if (!engineMode || (h & 0x7C00) != 0) {
                uint16_t back = floatToHalf(floatOf(got));
                uint16_t want =
                    (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0 ? uint16_t((h & 0x8000) | 0x7E00) : uint16_t(h);
                if (back != want) {
                    _mm_setcsr(saved);
                    FAIL() << std::hex << "round trip of " << h << " gave " << back;
                }
            }
        }
        _mm_setcsr(saved);
    }
}

// The exact conversion gives every half's value whatever the mode: subnormals included, NaNs with
// their sign and payload, signalling ones unquieted.
TEST(HalfFloat, HalfToFloatExactOfEveryHalf) {
    ScopedEngineMxcsr mode;
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint32_t sign = (h & 0x8000) << 16;
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        const uint32_t expected = nan ? sign | 0x7F800000 | ((h & 0x3FF) << 13) : bitsOf(referenceToFloat(uint16_t(h)));
        ASSERT_EQ(bitsOf(halfToFloatExact(uint16_t(h))), expected) << std::hex << "h " << h;
    }
}

// Eight at a time gives the bits of the scalar exact conversion for every half in every lane, in
// every rounding mode with and without the engine's flush modes (none of which may reach it), both
// in vectors of eight non-negative finite halves and with one lane's sign flipped, so that every
// half also takes the way for signs, infinities and NaNs beside the others.
TEST(HalfFloat, HalvesToFloatsExactOfEveryHalfInEveryLane) {
    for (uint32_t rounding : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
        for (bool engineMode : {false, true}) {
            for (bool flipOne : {false, true}) {
                SCOPED_TRACE(testing::Message() << "rounding 0x" << std::hex << rounding << " engine " << engineMode
                                                << " one sign flipped " << flipOne);
                const uint32_t saved = _mm_getcsr();
                _mm_setcsr(0x1F80 | rounding | (engineMode ? 0x8040 : 0));
                uint32_t mismatch = ~0u;
                for (uint32_t shift = 0; shift < 8 && mismatch == ~0u; ++shift) {
                    for (uint32_t base = 0; base < 65536 && mismatch == ~0u; base += 8) {
                        alignas(16) uint16_t h[8];
                        for (uint32_t lane = 0; lane < 8; ++lane) {
                            const bool flip = flipOne && lane == shift;
                            h[lane] = uint16_t((base + (lane + shift) % 8) ^ (flip ? 0x8000 : 0));
                        }
                        F32x4 low, high;
                        halvesToFloatsExact(I16x8::load(h), &low, &high);
                        alignas(16) uint32_t got[8];
                        store(low, got);
                        store(high, got + 4);
                        for (uint32_t lane = 0; lane < 8; ++lane) {
                            if (got[lane] != bitsOf(halfToFloatExact(h[lane]))) mismatch = h[lane];
                        }
                    }
                }
                _mm_setcsr(saved);
                EXPECT_EQ(mismatch, ~0u) << std::hex << "h " << mismatch;
            }
        }
    }
}

// Every tie point between neighbouring halves and the floats one place either side of it, then a
// dense sweep over all float bit patterns, with and without the engine's mode.
TEST(HalfFloat, FloatToHalfAgainstTheCompiler) {
    std::vector<float> inputs;
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        double lo = referenceToFloat(uint16_t(h));
        double hi = h == 0x7BFF ? 65536.0 : double(referenceToFloat(uint16_t(h + 1)));
        uint32_t mid = bitsOf(float((lo + hi) / 2));  // exact: the midpoint has 12 significant bits
        for (uint32_t b : {mid - 1, mid, mid + 1}) {
            inputs.push_back(floatOf(b));
            inputs.push_back(-floatOf(b));
        }
    }
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 0x7F1) inputs.push_back(floatOf(uint32_t(b)));

    for (bool engineMode : {false, true}) {
        SCOPED_TRACE(engineMode);
        uint32_t saved = _mm_getcsr();
        if (engineMode) _mm_setcsr(saved | 0x9FC0);
        size_t differences = 0;
        for (float x : inputs) {
            uint16_t got = floatToHalf(x);
            uint16_t expected = expectedHalf(x, engineMode);
            if (got != expected) {
                _mm_setcsr(saved);
                FAIL() << std::hex << "x " << bitsOf(x) << " got " << got << " expected " << expected;
            }
            differences += expected != referenceToHalf(x) && !std::isnan(x);
        }
        _mm_setcsr(saved);
        EXPECT_GT(differences, 20000u);  // the sweep does reach the ties the compiler rounds to even
    }
}

}  // namespace
}  // namespace velnorath
