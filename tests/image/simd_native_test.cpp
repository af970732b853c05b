// The SSE2 compositions against the SSSE3 / SSE4.1 instructions that do the same job natively.
// Only the reference helpers below are compiled for those levels; the library stays SSE2. Each
// test is skipped on a processor without the level it needs.
#include "image/simd.h"

#include <smmintrin.h>
#include <tmmintrin.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace velnorath {
namespace {

// The attribute raises the instruction set for one function at a time. The tests that call these
// helpers stay at the file's base level, so the compiler puts no SSE4.1 instruction in code that
// runs before the fixture's processor check.
#define SSE41 __attribute__((target("sse4.1")))
#define SSSE3 __attribute__((target("ssse3")))

// ---- Native references --------------------------------------------------------------------------

SSE41 __m128i nativeMinU32(__m128i a, __m128i b) { return _mm_min_epu32(a, b); }
SSE41 __m128i nativeMaxU32(__m128i a, __m128i b) { return _mm_max_epu32(a, b); }
SSE41 __m128i nativeMinI32(__m128i a, __m128i b) { return _mm_min_epi32(a, b); }
SSE41 __m128i nativeMaxI32(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
SSE41 __m128i nativeMinU16(__m128i a, __m128i b) { return _mm_min_epu16(a, b); }
SSE41 __m128i nativeMaxU16(__m128i a, __m128i b) { return _mm_max_epu16(a, b); }
SSE41 __m128i nativeMulLo32(__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); }
// BLENDV takes its second operand where the mask's top bit is set, so a and b are swapped here to
// give select's meaning: a where the mask is set, b elsewhere.
SSE41 __m128i nativeBlendBytes(__m128i a, __m128i b, __m128i m) { return _mm_blendv_epi8(b, a, m); }
SSE41 __m128 nativeBlendFloats(__m128 a, __m128 b, __m128 m) { return _mm_blendv_ps(b, a, m); }
SSE41 __m128 nativeFloor(__m128 a) { return _mm_floor_ps(a); }
// The widening instructions read only the low lanes. For the high-half operations the tests first
// shift the source down by 8 bytes.
SSE41 __m128i nativeZeroExtendU8(__m128i a) { return _mm_cvtepu8_epi16(a); }
SSE41 __m128i nativeZeroExtendU8To32(__m128i a) { return _mm_cvtepu8_epi32(a); }
SSE41 __m128i nativeZeroExtendU16(__m128i a) { return _mm_cvtepu16_epi32(a); }
SSE41 __m128i nativeSignExtendI16(__m128i a) { return _mm_cvtepi16_epi32(a); }
SSE41 __m128i nativeZeroExtendU32(__m128i a) { return _mm_cvtepu32_epi64(a); }
SSE41 __m128i nativeCmpEq64(__m128i a, __m128i b) { return _mm_cmpeq_epi64(a, b); }
// PTEST reports whether a & a is zero, which is true only when all 128 bits are clear.
SSE41 bool nativeAllZero(__m128i a) { return _mm_testz_si128(a, a) != 0; }

SSSE3 __m128i nativeAbs32(__m128i a) { return _mm_abs_epi32(a); }
// PALIGNR needs its byte count as a compile-time constant, hence the switch. With n = 1 the result
// is a1, a2, a3, b0. The default branch is the n = 3 case, so n has to lie in 0..3.
SSSE3 __m128i nativeAlignr(__m128i a, __m128i b, int n) {
    switch (n) {  // lanes n..n+3 of (a, b): PALIGNR takes b:a in bytes
        case 0:
            return a;
        case 1:
            return _mm_alignr_epi8(b, a, 4);
        case 2:
            return _mm_alignr_epi8(b, a, 8);
        default:
            return _mm_alignr_epi8(b, a, 12);
    }
}
// PSHUFB writes 0 for an index byte with its top bit set and otherwise uses its low four bits.
// Callers pass indices 0..15.
SSSE3 __m128i nativeShuffleBytes(__m128i a, const std::array<int8_t, 16>& order) {
    return _mm_shuffle_epi8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(order.data())));
}
// The usual PSHUFB de-interleave: gather each channel's bytes per group, then unpack the groups.
SSSE3 void nativeDeinterleaveRgba8(const uint8_t* p, uint8_t* out[4]) {
    // After this shuffle a register of four pixels holds R0-3, G0-3, B0-3, A0-3, one channel per
    // 32-bit lane.
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), order);
    // Two rounds of unpacking act as a 4x4 transpose of those 32-bit groups. lo01 holds R0-3,
    // R4-7, G0-3, G4-7 and lo23 the same for pixels 8-15, so joining their low halves gives the 16
    // red bytes and their high halves the green ones.
    __m128i lo01 = _mm_unpacklo_epi32(g[0], g[1]), hi01 = _mm_unpackhi_epi32(g[0], g[1]);
    __m128i lo23 = _mm_unpacklo_epi32(g[2], g[3]), hi23 = _mm_unpackhi_epi32(g[2], g[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0]), _mm_unpacklo_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1]), _mm_unpackhi_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2]), _mm_unpacklo_epi64(hi01, hi23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3]), _mm_unpackhi_epi64(hi01, hi23));
}
// Even bytes of a and b (the low byte of every 16-bit lane), and the odd bytes.
SSSE3 __m128i nativePackBytes(__m128i a, __m128i b, bool high) {
    // The -1 entries zero the upper eight bytes, which the final unpack ignores because it joins
    // only the two low halves.
    const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odd = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i order = high ? odd : even;
    return _mm_unpacklo_epi64(_mm_shuffle_epi8(a, order), _mm_shuffle_epi8(b, order));
}

// ---- Inputs -------------------------------------------------------------------------------------

bool sameBits(__m128i a, __m128i b) { return std::memcmp(&a, &b, 16) == 0; }

// Random vectors whose 32-bit, 16-bit and 8-bit lanes often hold edge values.
std::vector<I32x4> inputs() {
    // Built once and shared by the tests in this group. The seed is fixed, so an index i printed
    // by a failure names the same vector on the next run.
    static const std::vector<I32x4> values = [] {
        std::mt19937 rng(777u);
        const uint32_t edges[] = {0u,          1u,          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x00008000u,
                                  0x80008000u, 0x7FFF7FFFu, 0xFFFF0000u, 0x0000FFFFu, 0x80808080u, 0x7F7F7F7Fu,
                                  0x00FF00FFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x4F000000u};
        std::vector<I32x4> v;
        for (int i = 0; i < 20000; ++i) {
            uint32_t w[4];
            // About one word in three is an edge value. Lanes are chosen separately, so edge and
            // random values meet in one vector.
            for (uint32_t& x : w) x = (rng() % 3 == 0) ? edges[rng() % std::size(edges)] : static_cast<uint32_t>(rng());
            v.push_back(I32x4::load(w));
        }
        return v;
    }();
    return values;
}

class SimdVersusSse41 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp stops GoogleTest from running the test body. That matters because an
        // SSE4.1 instruction on an older processor would end the whole program with an
        // illegal-instruction fault.
        if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "processor without SSE4.1";
    }
};
class SimdVersusSsse3 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!__builtin_cpu_supports("ssse3")) GTEST_SKIP() << "processor without SSSE3";
    }
};

TEST_F(SimdVersusSse41, MinMaxMultiplyAndBlend) {
    const auto& in = inputs();
    // Each vector is paired with its successor, so 20000 inputs give 19999 operand pairs.
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        __m128i a = in[i].v, b = in[i + 1].v;
        I32x4 x(a), y(b);
        I16x8 h(a), k(b);
        ASSERT_TRUE(sameBits(minUnsigned(x, y).v, nativeMinU32(a, b))) << i;
        ASSERT_TRUE(sameBits(maxUnsigned(x, y).v, nativeMaxU32(a, b))) << i;
        ASSERT_TRUE(sameBits(min(x, y).v, nativeMinI32(a, b))) << i;
        ASSERT_TRUE(sameBits(max(x, y).v, nativeMaxI32(a, b))) << i;
        ASSERT_TRUE(sameBits(minUnsigned(h, k).v, nativeMinU16(a, b))) << i;
        ASSERT_TRUE(sameBits(maxUnsigned(h, k).v, nativeMaxU16(a, b))) << i;
        ASSERT_TRUE(sameBits(mulLow(x, y).v, nativeMulLo32(a, b))) << i;
        // select with comparison masks of every width, against the byte and float blends.
        __m128i m32 = cmpGtUnsigned(x, y).v, m16 = cmpLt(h, k).v, m8 = cmpGe(U8x16(a), U8x16(b)).v;
        // The third operand comes from seven places further on, wrapping at the end, so it is
        // neither of the two vectors that produced the masks.
        __m128i c = in[(i + 7) % in.size()].v;
        for (__m128i m : {m32, m16, m8})
            ASSERT_TRUE(sameBits(select(U8x16(m), U8x16(a), U8x16(c)).v, nativeBlendBytes(a, c, m))) << i;
        // allLanesEqual against the 64-bit compare and PTEST.
        bool equal = nativeAllZero(_mm_xor_si128(a, b));
        // Neighbouring random vectors will seldom be equal, so the next line compares a vector
        // with itself to reach the true branch.
        ASSERT_EQ(allLanesEqual(x, y), equal);
        ASSERT_TRUE(allLanesEqual(U64x2(a), U64x2(a)));
        // The 64-bit compare fills a half with ones when it matches, so all byte top bits are set
        // only when both halves agree.
        ASSERT_EQ(allLanesSet(U8x16(nativeCmpEq64(a, b))), equal);
    }
}

TEST_F(SimdVersusSse41, FloatSelectAgainstBlendv) {
    const auto& in = inputs();
    for (size_t i = 0; i + 2 < in.size(); ++i) {
        F32x4 a = bitCast<F32x4>(in[i]), b = bitCast<F32x4>(in[i + 1]);
        F32x4 m = cmpLt(a, b);  // a full-lane mask: blendv reads only its top bits
        // The two forms agree only because a comparison yields all ones or all zeros per lane.
        // With a partial mask select would mix bits while BLENDV would still choose whole lanes.
        __m128 native = nativeBlendFloats(a.v, b.v, m.v);
        ASSERT_TRUE(sameBits(bitCast<I32x4>(select(m, a, b)).v, _mm_castps_si128(native))) << i;
    }
}

TEST_F(SimdVersusSse41, FloorWithinTheExactRange) {
    const auto& in = inputs();
    std::vector<float> values;
    for (const I32x4& v : in) {
        float f[4];
        std::memcpy(f, &v.v, 16);
        // Reads the integer lanes as floats, so the edge words bring in infinities, NaNs and
        // denormals.
        for (float x : f) values.push_back(x);
    }
    for (float x : {-0.5f, 0.5f, -1.0f, 2.0f, -2147483648.0f, 2147483520.0f, -0.0f, 1e-40f, -1e-40f, 0.99999994f})
        values.push_back(x);
    for (size_t i = 0; i + 4 <= values.size(); i += 4) {
        F32x4 a = F32x4::load(&values[i]);
        float ours[4], native[4];
        store(floor(a), ours);
        _mm_storeu_ps(native, nativeFloor(a.v));
        for (int k = 0; k < 4; ++k) {
            float x = values[i + k];
            // The negated comparison also catches NaN. -2147483648 lands in this branch as well,
            // where the expected constant happens to be its exact floor.
            if (std::isnan(x) || !(std::fabs(x) < 2147483648.0f)) {
                ASSERT_EQ(ours[k], -2147483648.0f) << x;  // outside the exact range
            } else {
                ASSERT_EQ(ours[k], native[k]) << x;  // equal values: floor(-0.0) is +0 here, -0 natively
            }
        }
    }
}

TEST_F(SimdVersusSse41, Widenings) {
    for (const I32x4& x : inputs()) {
        __m128i a = x.v;
        ASSERT_TRUE(sameBits(zeroExtendLow(U8x16(a)).v, nativeZeroExtendU8(a)));
        ASSERT_TRUE(sameBits(zeroExtendHigh(U8x16(a)).v, nativeZeroExtendU8(_mm_srli_si128(a, 8))));
        ASSERT_TRUE(sameBits(zeroExtendBytes0To3(U8x16(a)).v, nativeZeroExtendU8To32(a)));
        ASSERT_TRUE(sameBits(zeroExtendLow(I16x8(a)).v, nativeZeroExtendU16(a)));
        ASSERT_TRUE(sameBits(zeroExtendHigh(I16x8(a)).v, nativeZeroExtendU16(_mm_srli_si128(a, 8))));
        ASSERT_TRUE(sameBits(signExtendLow(I16x8(a)).v, nativeSignExtendI16(a)));
        ASSERT_TRUE(sameBits(signExtendHigh(I16x8(a)).v, nativeSignExtendI16(_mm_srli_si128(a, 8))));
        ASSERT_TRUE(sameBits(zeroExtendLow(I32x4(a)).v, nativeZeroExtendU32(a)));
        ASSERT_TRUE(sameBits(zeroExtendHigh(I32x4(a)).v, nativeZeroExtendU32(_mm_srli_si128(a, 8))));
    }
}

TEST_F(SimdVersusSsse3, AbsAlignAndByteShuffles) {
    const std::array<int8_t, 16> transpose = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    // All indices are 0, so PSHUFB copies byte 0 to all sixteen places.
    const std::array<int8_t, 16> byte0 = {};
    const auto& in = inputs();
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        __m128i a = in[i].v, b = in[i + 1].v;
        ASSERT_TRUE(sameBits(abs(I32x4(a)).v, nativeAbs32(a))) << i;
        for (int n = 0; n < 4; ++n)
            ASSERT_TRUE(sameBits(concatShift(I32x4(a), I32x4(b), n).v, nativeAlignr(a, b, n))) << n;
        ASSERT_TRUE(sameBits(concatShift2(I32x4(a), I32x4(b)).v, nativeAlignr(a, b, 2)));
        ASSERT_TRUE(sameBits(concatShift3(I32x4(a), I32x4(b)).v, nativeAlignr(a, b, 3)));
        ASSERT_TRUE(sameBits(transpose4x4Bytes(U8x16(a)).v, nativeShuffleBytes(a, transpose))) << i;
        ASSERT_TRUE(sameBits(broadcastByte0(U8x16(a)).v, nativeShuffleBytes(a, byte0))) << i;
        ASSERT_TRUE(sameBits(packLowBytes(I16x8(a), I16x8(b)).v, nativePackBytes(a, b, false))) << i;
        ASSERT_TRUE(sameBits(packHighBytes(I16x8(a), I16x8(b)).v, nativePackBytes(a, b, true))) << i;
        for (int lane = 0; lane < 8; ++lane) {
            std::array<int8_t, 16> order;
            // Repeats the two bytes of one 16-bit lane: lane 2 gives 4, 5, 4, 5 and so on.
            for (int k = 0; k < 16; ++k) order[k] = static_cast<int8_t>(2 * lane + (k & 1));
            ASSERT_TRUE(sameBits(broadcastLane(I16x8(a), lane).v, nativeShuffleBytes(a, order))) << lane;
        }
    }
}

TEST_F(SimdVersusSsse3, RgbaDeinterleave) {
    const auto& in = inputs();
    for (size_t i = 0; i + 4 <= in.size(); i += 4) {
        uint8_t pixels[64];
        // Four consecutive vectors serve as 16 pixels, which relies on I32x4 occupying exactly 16
        // bytes in the array.
        std::memcpy(pixels, &in[i], 64);
        uint8_t ours[4][16], native[4][16];
        uint8_t* o[4] = {ours[0], ours[1], ours[2], ours[3]};
        uint8_t* n[4] = {native[0], native[1], native[2], native[3]};
        deinterleaveRgba8(pixels, o);
        nativeDeinterleaveRgba8(pixels, n);
        // One comparison covers the four planes, because each 4 by 16 array is a single contiguous
        // block.
        ASSERT_EQ(std::memcmp(ours, native, 64), 0) << i;
    }
}

}  // namespace
}  // namespace velnorath
