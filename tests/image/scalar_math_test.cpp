#include "image/scalar_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velnorath {
namespace {

int64_t ulpsApart(float a, float b) {
    auto key = [](float v) {
        const int32_t bits = std::bit_cast<int32_t>(v);
        return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
    };
    return std::llabs(key(a) - key(b));
}

// Against the double-precision library rounded once to float (accurate to well under a float ulp):
// over a sweep of the arguments planners pass (angles in radians, a few turns either way, and
// every binade down to the tiny ones), the result is that correctly rounded value or, on the rare
// argument within a hair of a rounding boundary, one ulp from it.
TEST(ScalarMath, SineAndCosineAreCorrectlyRoundedAlmostEverywhere) {
    uint64_t total = 0, offByOne = 0;
    for (uint32_t bits = 0x30000000; bits < 0x42000000; bits += 997) {
        for (const float x : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)}) {
            const float wantSin = float(std::sin(double(x)));
            const float wantCos = float(std::cos(double(x)));
            const int64_t s = ulpsApart(sinFloat(x), wantSin);
            const int64_t c = ulpsApart(cosFloat(x), wantCos);
            ASSERT_LE(s, 1) << x;
            ASSERT_LE(c, 1) << x;
            offByOne += uint64_t(s) + uint64_t(c);
            total += 2;
        }
    }
    EXPECT_LT(offByOne * 100000, total) << offByOne << " of " << total;
}

TEST(ScalarMath, FixedValuesAndEdges) {
    EXPECT_EQ(sinFloat(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(sinFloat(-0.0f)));
    EXPECT_EQ(cosFloat(0.0f), 1.0f);
    EXPECT_EQ(sinFloat(1.5707964f), 1.0f);
    EXPECT_EQ(cosFloat(3.1415927f), -1.0f);
    EXPECT_EQ(sinFloat(0.5f), float(std::sin(0.5)));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(sinFloat(inf)));
    EXPECT_TRUE(std::isnan(cosFloat(-inf)));
    EXPECT_TRUE(std::isnan(sinFloat(std::numeric_limits<float>::quiet_NaN())));
    // Huge arguments stay in [-1, 1].
    for (const float x : {1e7f, -3e12f, 3.4e38f}) {
        EXPECT_LE(std::fabs(sinFloat(x)), 1.0f) << x;
        EXPECT_LE(std::fabs(cosFloat(x)), 1.0f) << x;
    }
}

}  // namespace
}  // namespace velnorath
