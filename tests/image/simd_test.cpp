// The SSE2 vector types against plain scalar models written from their definitions: every
// lane-wise operation over all pairs (or triples) of edge values and seeded random values, and the
// whole-vector operations (packs, widenings, permutes, gathers, loads) over edge-filled vectors.
#include "image/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velnorath {
namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

template <SimdVector V>
constexpr int kLaneCount = static_cast<int>(16 / sizeof(typename V::Lane));

template <SimdVector V>
using LaneArray = std::array<typename V::Lane, kLaneCount<V>>;

// Copies the raw 16 bytes, so the lanes keep their exact bits, NaN payloads included. It doesn't
// use the library's own store, whose faults would otherwise blur the results of other tests.
template <SimdVector V>
LaneArray<V> toArray(V a) {
    LaneArray<V> out;
    std::memcpy(out.data(), &a.v, 16);
    return out;
}
// This goes through V::load, so each test that builds its operands here also depends on load being
// right. checkLoadsAndStores tests load by itself, byte by byte.
template <SimdVector V>
V fromArray(const LaneArray<V>& lanesIn) {
    return V::load(lanesIn.data());
}

float floatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// Lane values from wider arithmetic, wrapped or saturated (no signed overflow in the models).
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int16_t wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
uint8_t wrap8(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v)); }
// Needs lo <= hi. With crossed limits the result would be hi.
int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
int16_t sat16(int64_t v) { return static_cast<int16_t>(clampTo(v, -32768, 32767)); }
// Reads the lane as unsigned: -1 becomes 65535. The unsigned models need it because I16x8 and
// I32x4 keep their lanes in signed types.
uint16_t u16(int16_t v) { return static_cast<uint16_t>(v); }
uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

template <typename T>
T mask(bool b) {
    // A float lane with all bits set is a NaN, so it has to be built from bits and can't be
    // compared with ==. sameLane has a rule for this pattern.
    if constexpr (std::is_same_v<T, float>) {
        return floatFromBits(b ? 0xFFFFFFFFu : 0u);
    } else {
        // The complement is formed in the unsigned type and narrowed back, giving -1 for signed
        // lanes and the maximum for unsigned ones.
        return b ? static_cast<T>(~static_cast<std::make_unsigned_t<T>>(0)) : T(0);
    }
}

// The scalar model of the truncating conversion: NaN and out-of-range give INT32_MIN.
int32_t truncateModel(float s) {
    if (std::isnan(s) || s >= 2147483648.0f || s < -2147483648.0f) return kInt32Min;
    return static_cast<int32_t>(s);
}

// Prints the bits next to the value, so that +0 and -0, or two NaNs with different payloads, can
// be told apart in a failure message.
std::string show(float f) {
    std::ostringstream s;
    s << f << " (0x" << std::hex << bitsOf(f) << ")";
    return s.str();
}
template <typename T>
std::string show(T v) {
    std::ostringstream s;
    // The unary plus promotes the lane to int, so a uint8_t is printed as a number and not as a
    // character.
    s << +v;
    return s.str();
}

template <typename T>
bool sameLane(T got, T expected) {
    if constexpr (std::is_same_v<T, float>) {
        // NaN payloads may differ between the vector and the scalar instruction; masks may not.
        if (std::isnan(got) && std::isnan(expected) && bitsOf(got) != 0xFFFFFFFFu && bitsOf(expected) != 0xFFFFFFFFu)
            return true;
        // Comparing bits keeps +0 and -0 apart, and requires a mask of all ones to be matched by
        // exactly the same pattern.
        return bitsOf(got) == bitsOf(expected);
    } else {
        return got == expected;
    }
}

// One generator serves the whole file. Value lists draw from it on first use and vectorsOf on each
// call, so the random values a test sees depend on which tests ran before it. To repeat a failure,
// run the same set of tests in the same order.
std::mt19937& rng() {
    static std::mt19937 generator(20240611u);
    return generator;
}

// Appends count random values to the hand-picked ones. They come after the edge values, and the
// tests that take a prefix of the list rely on that order.
template <typename T>
std::vector<T> withRandom(std::vector<T> values, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t bits = static_cast<uint32_t>(rng()());
        T v;
        // Copies the leading bytes of a 32-bit draw, so T must be no wider than 4 bytes. 64-bit
        // values are built separately in u64Values.
        std::memcpy(&v, &bits, sizeof(T));
        values.push_back(v);
    }
    return values;
}

// Holds 22 chosen values followed by 30 random ones, 52 in all, so the binary tests run over 2704
// pairs. The chosen ones sit at the signed limits, on the 16-bit boundaries where packs saturate,
// and on alternating bit patterns.
const std::vector<int32_t>& i32Values() {
    static const std::vector<int32_t> values = withRandom<int32_t>({0,
                                                                    1,
                                                                    -1,
                                                                    2,
                                                                    3,
                                                                    kInt32Max,
                                                                    kInt32Min,
                                                                    kInt32Max - 1,
                                                                    kInt32Min + 1,
                                                                    0x8000,
                                                                    -0x8000,
                                                                    0x7FFF,
                                                                    0xFFFF,
                                                                    0x10000,
                                                                    -0x10000,
                                                                    0x55555555,
                                                                    static_cast<int32_t>(0xAAAAAAAAu),
                                                                    0x12345678,
                                                                    static_cast<int32_t>(0x9ABCDEF0u),
                                                                    255,
                                                                    256,
                                                                    static_cast<int32_t>(0xFFFF0000u)},
                                                                   30);
    return values;
}
// Again 22 chosen values and 30 random ones. The chosen set covers both sides of the signed and
// unsigned byte limits and the values around 32, which the 5-bit interpolation uses as its full
// weight.
const std::vector<int16_t>& i16Values() {
    static const std::vector<int16_t> values = withRandom<int16_t>({0,
                                                                    1,
                                                                    -1,
                                                                    2,
                                                                    16,
                                                                    31,
                                                                    32,
                                                                    33,
                                                                    127,
                                                                    128,
                                                                    -128,
                                                                    -129,
                                                                    255,
                                                                    256,
                                                                    0x7FFF,
                                                                    -0x8000,
                                                                    0x7FFE,
                                                                    -0x7FFF,
                                                                    0x1234,
                                                                    static_cast<int16_t>(0xABCD),
                                                                    static_cast<int16_t>(0xFF00),
                                                                    0x00FF},
                                                                   30);
    return values;
}
// The order matters: the first 30 entries are finite and not denormal, and the three-operand test
// takes just those. 2147483520 and 2147483648 are neighbouring floats on either side of the int32
// limit, and -2147483904 is the first float below the lower limit.
const std::vector<float>& f32Values() {
    static const std::vector<float> values = [] {
        std::vector<float> v = {0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                0.5f,
                                -0.5f,
                                1.5f,
                                -1.5f,
                                2.5f,
                                -2.5f,
                                3.0f,
                                0.49999997f,
                                255.9f,
                                256.0f,
                                -0.1f,
                                123.456f,
                                65535.5f,
                                32767.9f,
                                -32768.9f,
                                1e20f,
                                2.5e9f,
                                -2.5e9f,
                                3.0e9f,
                                2147483520.0f,
                                2147483648.0f,
                                -2147483648.0f,
                                -2147483904.0f,
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                -std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                floatFromBits(0x7FC00000u),
                                floatFromBits(0xFFC00001u),
                                floatFromBits(0x7FA00000u),
                                1e-40f,
                                -1e-40f,
                                floatFromBits(1u)};
        // Twelve ordinary magnitudes come first, then twelve arbitrary bit patterns, which can
        // turn out to be anything from denormals to NaNs.
        std::uniform_real_distribution<float> moderate(-1000.0f, 1000.0f);
        for (int i = 0; i < 12; ++i) v.push_back(moderate(rng()));
        for (int i = 0; i < 12; ++i) v.push_back(floatFromBits(static_cast<uint32_t>(rng()())));
        return v;
    }();
    return values;
}
std::vector<uint8_t> allBytes() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}
// The chosen values put carries, signs and set bits on both sides of the 32-bit boundary inside a
// lane, where 64-bit operations assembled from 32-bit steps can go wrong.
const std::vector<uint64_t>& u64Values() {
    static const std::vector<uint64_t> values = [] {
        std::vector<uint64_t> v = {0,
                                   1,
                                   2,
                                   0xFFFFFFFFull,
                                   0x100000000ull,
                                   0x7FFFFFFFFFFFFFFFull,
                                   0x8000000000000000ull,
                                   0xFFFFFFFFFFFFFFFFull,
                                   0x8000000080000000ull,
                                   0x123456789ABCDEF0ull};
        for (int i = 0; i < 20; ++i) v.push_back((static_cast<uint64_t>(rng()()) << 32) | rng()());
        return v;
    }();
    return values;
}

// ---------------------------------------------------------------------------------------------
// Lane-wise drivers: every combination of the values, packed into vectors lane by lane.
// ---------------------------------------------------------------------------------------------

template <typename V, typename R = V>
struct UnaryCase {
    const char* name;
    // These are plain function pointers, so the lambdas in the tables can't capture anything. One
    // takes whole vectors and the other single lanes. The driver matches the two lane by lane.
    R (*vector)(V);
    typename R::Lane (*model)(typename V::Lane);
};
// R is separate from V for operations whose result has another type. The driver requires the same
// number of lanes in both, since it pairs lane k of the result with lane k of the operands.
template <typename V, typename R = V>
struct BinaryCase {
    const char* name;
    R (*vector)(V, V);
    typename R::Lane (*model)(typename V::Lane, typename V::Lane);
};
// Has no separate result type: a three-operand operation here returns the type of its operands.
template <typename V>
struct TernaryCase {
    const char* name;
    V (*vector)(V, V, V);
    typename V::Lane (*model)(typename V::Lane, typename V::Lane, typename V::Lane);
};

// Reads lanes from start onward and wraps to the beginning of the column, so the last vector is
// full even when the length isn't a multiple of the lane count. With 52 values and 8 lanes, start
// 48 takes entries 48-51 and then 0-3. The column must not be empty, because the index is taken
// modulo its size.
template <SimdVector V>
V laneVector(const std::vector<typename V::Lane>& column, size_t start) {
    LaneArray<V> a{};
    for (int k = 0; k < kLaneCount<V>; ++k) a[k] = column[(start + k) % column.size()];
    return fromArray<V>(a);
}

// Steps through the values one vector at a time and compares each result lane with the scalar
// model.
template <typename V, typename R>
void check(const UnaryCase<V, R>& c, const std::vector<typename V::Lane>& values) {
    static_assert(kLaneCount<V> == kLaneCount<R>);
    constexpr int n = kLaneCount<V>;
    int failures = 0;
    for (size_t start = 0; start < values.size(); start += n) {
        auto got = toArray(c.vector(laneVector<V>(values, start)));
        for (int k = 0; k < n; ++k) {
            // The index has to wrap exactly as laneVector does, or the padded tail would be judged
            // against the wrong operand.
            auto a = values[(start + k) % values.size()];
            auto expected = c.model(a);
            if (!sameLane(got[k], expected)) {
                ADD_FAILURE() << c.name << "(" << show(a) << ") = " << show(got[k]) << ", expected " << show(expected);
                // Gives up on this operation after eight mismatches, so a broken one doesn't flood
                // the log. ADD_FAILURE doesn't stop the test, and the other cases in the table
                // still run.
                if (++failures == 8) return;
            }
        }
    }
}

template <typename V, typename R>
void check(const BinaryCase<V, R>& c, const std::vector<typename V::Lane>& values) {
    static_assert(kLaneCount<V> == kLaneCount<R>);
    std::vector<typename V::Lane> as, bs;
    // Builds the full cross product, with b changing fastest. All 256 bytes against all 256 give
    // 65536 pairs, or 4096 vectors. Neighbouring lanes hold different pairs, so a result taken
    // from the wrong lane can show too.
    for (auto a : values)
        for (auto b : values) as.push_back(a), bs.push_back(b);
    constexpr int n = kLaneCount<V>;
    int failures = 0;
    for (size_t start = 0; start < as.size(); start += n) {
        auto got = toArray(c.vector(laneVector<V>(as, start), laneVector<V>(bs, start)));
        for (int k = 0; k < n; ++k) {
            size_t i = (start + k) % as.size();
            auto expected = c.model(as[i], bs[i]);
            if (!sameLane(got[k], expected)) {
                ADD_FAILURE() << c.name << "(" << show(as[i]) << ", " << show(bs[i]) << ") = " << show(got[k])
                              << ", expected " << show(expected);
                if (++failures == 8) return;
            }
        }
    }
}

// Takes one list per operand, so a fraction can be limited to its valid range while the other two
// run over edge values. The work grows with the product of the sizes: three lists of 30 give 27000
// triples.
template <typename V>
void check(const TernaryCase<V>& c, const std::vector<typename V::Lane>& av, const std::vector<typename V::Lane>& bv,
           const std::vector<typename V::Lane>& cv) {
    std::vector<typename V::Lane> as, bs, cs;
    for (auto a : av)
        for (auto b : bv)
            for (auto x : cv) as.push_back(a), bs.push_back(b), cs.push_back(x);
    constexpr int n = kLaneCount<V>;
    int failures = 0;
    for (size_t start = 0; start < as.size(); start += n) {
        auto got = toArray(c.vector(laneVector<V>(as, start), laneVector<V>(bs, start), laneVector<V>(cs, start)));
        for (int k = 0; k < n; ++k) {
            size_t i = (start + k) % as.size();
            auto expected = c.model(as[i], bs[i], cs[i]);
            if (!sameLane(got[k], expected)) {
                ADD_FAILURE() << c.name << "(" << show(as[i]) << ", " << show(bs[i]) << ", " << show(cs[i])
                              << ") = " << show(got[k]) << ", expected " << show(expected);
                if (++failures == 8) return;
            }
        }
    }
}

// Passes the value lists on unchanged, so the shape of the case picks the check overload and with
// it the number of lists needed. The trace adds the operation's name to failures raised inside.
template <typename Case, typename... Values>
void checkAll(const std::vector<Case>& cases, const Values&... values) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c, values...);
    }
}

// Vectors whose lanes run through the values at every lane position, for whole-vector operations.
template <SimdVector V>
std::vector<V> vectorsOf(const std::vector<typename V::Lane>& values) {
    // The first pass starts a vector at each value in turn, so each value visits each lane
    // position. The second pass shuffles the list to bring other neighbours together. 52 values
    // give 52 + 18 = 70 vectors, and the shuffled ones differ from call to call because the shared
    // generator moves on.
    std::vector<V> out;
    for (size_t start = 0; start < values.size(); ++start) out.push_back(laneVector<V>(values, start));
    auto shuffled = values;
    std::shuffle(shuffled.begin(), shuffled.end(), rng());
    for (size_t start = 0; start < shuffled.size(); start += 3) out.push_back(laneVector<V>(shuffled, start));
    return out;
}

// V is deduced from the first argument alone, which lets callers write the expected lanes as a
// plain braced list. Only the first wrong lane is reported, since after a misplaced lane the rest
// are usually wrong as well.
template <SimdVector V>
void expectLanes(V got, const LaneArray<V>& expected, const std::string& what) {
    auto g = toArray(got);
    for (int k = 0; k < kLaneCount<V>; ++k) {
        if (!sameLane(g[k], expected[k])) {
            ADD_FAILURE() << what << ": lane " << k << " is " << show(g[k]) << ", expected " << show(expected[k]);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// F32x4
// ---------------------------------------------------------------------------------------------

TEST(SimdF32x4, LaneArithmeticMatchesScalarModel) {
    using F = float;
    // The min and max models are written as a comparison and a choice, not with std::fmin, because
    // MINPS and MAXPS return the second operand when either is NaN or when both are zeros. The
    // table mixes named functions and operators so that both spellings get exercised.
    checkAll<BinaryCase<F32x4>>(
        {
            {"add", [](F32x4 a, F32x4 b) { return add(a, b); }, [](F a, F b) { return a + b; }},
            {"sub", [](F32x4 a, F32x4 b) { return a - b; }, [](F a, F b) { return a - b; }},
            {"mul", [](F32x4 a, F32x4 b) { return mul(a, b); }, [](F a, F b) { return a * b; }},
            {"div", [](F32x4 a, F32x4 b) { return a / b; }, [](F a, F b) { return a / b; }},
            {"min", [](F32x4 a, F32x4 b) { return min(a, b); }, [](F a, F b) { return a < b ? a : b; }},
            {"max", [](F32x4 a, F32x4 b) { return max(a, b); }, [](F a, F b) { return a > b ? a : b; }},
            {"cmpLt", [](F32x4 a, F32x4 b) { return cmpLt(a, b); }, [](F a, F b) { return mask<F>(a < b); }},
            {"cmpGt", [](F32x4 a, F32x4 b) { return a > b; }, [](F a, F b) { return mask<F>(a > b); }},
            {"cmpEq", [](F32x4 a, F32x4 b) { return a == b; }, [](F a, F b) { return mask<F>(a == b); }},
            {"operator<", [](F32x4 a, F32x4 b) { return a < b; }, [](F a, F b) { return mask<F>(a < b); }},
        },
        f32Values());
    // abs and negate are modelled as bit operations, so they must act on NaNs and zeros too. The
    // model of sqrtOfPositive returns +0 for anything not greater than zero, which covers
    // negatives, -0 and NaN in one test.
    checkAll<UnaryCase<F32x4>>(
        {
            {"abs", [](F32x4 a) { return abs(a); }, [](F a) { return floatFromBits(bitsOf(a) & 0x7FFFFFFFu); }},
            {"negate", [](F32x4 a) { return -a; }, [](F a) { return floatFromBits(bitsOf(a) ^ 0x80000000u); }},
            {"sqrtOfPositive", [](F32x4 a) { return sqrtOfPositive(a); },
             [](F a) { return a > 0.0f ? std::sqrt(a) : 0.0f; }},
            {"isNegative", [](F32x4 a) { return isNegative(a); }, [](F a) { return mask<F>(a < 0.0f); }},
            {"floor", [](F32x4 a) { return floor(a); },
             [](F a) {
                 // Truncation to INT32_MIN marks an input the conversion can't represent, or -2^31
                 // itself. The expected floor is -2147483648 in each of those cases.
                 int32_t t = truncateModel(a);
                 return t == kInt32Min ? -2147483648.0f : std::floor(a) + 0.0f;  // +0.0 turns -0 into 0
             }},
        },
        f32Values());
    // Thirty values per operand hold the cross product at 27000 triples. The cut falls before the
    // infinities, NaNs and denormals at the end of the chosen list, though overflow can still
    // produce infinities on the way.
    std::vector<float> some(f32Values().begin(), f32Values().begin() + 30);
    checkAll<TernaryCase<F32x4>>(
        {
            {"mulAdd", [](F32x4 a, F32x4 b, F32x4 c) { return mulAdd(a, b, c); },
             [](F a, F b, F c) {
                 // The volatile store forces the product to be rounded to float before the
                 // addition. Without it the compiler might fuse both steps into one multiply-add
                 // with a single rounding, and the last bit could differ.
                 volatile F p = a * b;  // two roundings
                 return p + c;
             }},
            {"mulSub", [](F32x4 a, F32x4 b, F32x4 c) { return mulSub(a, b, c); },
             [](F a, F b, F c) {
                 volatile F p = a * b;
                 return p - c;
             }},
            {"lerp", [](F32x4 a, F32x4 b, F32x4 t) { return lerp(a, b, t); },
             [](F a, F b, F t) { return a + (b - a) * t; }},
            {"zeroWhereGreater", [](F32x4 a, F32x4 b, F32x4 c) { return zeroWhereGreater(a, b, c); },
             [](F a, F b, F c) { return a > b ? 0.0f : c; }},
            {"select", [](F32x4 m, F32x4 a, F32x4 b) { return select(m, a, b); },
             [](F m, F a, F b) { return floatFromBits((bitsOf(m) & bitsOf(a)) | (~bitsOf(m) & bitsOf(b))); }},
        },
        some, some, some);
}

TEST(SimdF32x4, EdgeValuesOfMinMaxAndCompares) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lanes 0 to 2 cover NaN on the left, on the right and on both sides. Lane 3 compares -0 with
    // +0, which are equal, so the choice falls to the second operand.
    F32x4 a = F32x4::set(nan, 1.0f, nan, -0.0f);
    F32x4 b = F32x4::set(2.0f, nan, nan, 0.0f);
    auto mn = toArray(min(a, b));
    auto mx = toArray(max(a, b));
    EXPECT_EQ(mn[0], 2.0f);  // b's lane when either is NaN
    EXPECT_TRUE(std::isnan(mn[1]));
    EXPECT_EQ(mx[0], 2.0f);
    EXPECT_TRUE(std::isnan(mx[1]));
    EXPECT_EQ(bitsOf(mn[3]), 0u);  // -0 < 0 is false: b
    // Only the 4 is greater than zero, so it alone gets a root. The -0 must come out as +0, which
    // the bit comparison in sameLane enforces.
    expectLanes(sqrtOfPositive(F32x4::set(-4.0f, nan, 4.0f, -0.0f)), {0.0f, 0.0f, 2.0f, 0.0f}, "sqrtOfPositive");
    // Each float lane covers four mask bits. Only lane 2, the -1, is below zero, so bits 8-11 are
    // set. The -0 stays clear because the test is a comparison and not a look at the sign bit.
    EXPECT_EQ(moveMask(bitCast<U8x16>(isNegative(F32x4::set(-0.0f, nan, -1.0f, 0.0f)))), 0x0F00);
    EXPECT_EQ(moveMask(bitCast<U8x16>(cmpEq(a, a))), 0xF0F0);  // NaN never equals itself
}

TEST(SimdF32x4, TruncationFloorAndByteConversions) {
    // The single truncating conversion: vector, and both scalar forms.
    checkAll<UnaryCase<F32x4, I32x4>>(
        {{"toI32x4Truncate", [](F32x4 a) { return toI32x4Truncate(a); }, [](float a) { return truncateModel(a); }},
         {"toI32x4TruncateSaturate", [](F32x4 a) { return toI32x4TruncateSaturate(a); },
          [](float a) { return a >= 2147483648.0f ? kInt32Max : truncateModel(a); }}},
        f32Values());
    for (float s : f32Values()) {
        EXPECT_EQ(truncateToInt32(s), truncateModel(s)) << show(s);
        // The value is a float widened to double, so the float limits still apply. No float lies
        // between -2147483904 and -2147483648, so inputs in that gap need the separate double
        // checks below.
        int32_t expectedDouble =
            std::isnan(s) || s >= 2147483648.0f || s < -2147483648.0f ? kInt32Min : static_cast<int32_t>(s);
        EXPECT_EQ(truncateToInt32(static_cast<double>(s)), expectedDouble) << show(s);
    }
    // A double can carry a fraction beyond the last integer: 2147483647.9 truncates to INT32_MAX
    // and is valid, while 2147483648.0 is the first value too large. -2147483648.9 truncates to
    // INT32_MIN.
    EXPECT_EQ(truncateToInt32(2147483647.9), kInt32Max);
    EXPECT_EQ(truncateToInt32(2147483648.0), kInt32Min);
    EXPECT_EQ(truncateToInt32(-2147483648.9), kInt32Min);

    expectLanes(toI32x4Truncate(F32x4::set(2.5e9f, -2.5e9f, std::numeric_limits<float>::quiet_NaN(), -2.9f)),
                {kInt32Min, kInt32Min, kInt32Min, -2}, "toI32x4Truncate");
    // Saturation changes only the upper side: 2.5e9 becomes INT32_MAX here. NaN and values that
    // are too low still give INT32_MIN.
    expectLanes(
        toI32x4TruncateSaturate(F32x4::set(2.5e9f, -2.5e9f, std::numeric_limits<float>::quiet_NaN(), 2147483520.0f)),
        {kInt32Max, kInt32Min, kInt32Min, 2147483520}, "toI32x4TruncateSaturate");
    expectLanes(floor(F32x4::set(-0.5f, 2.0f, 3.0e9f, -2.0f)), {-1.0f, 2.0f, -2147483648.0f, -2.0f}, "floor");

    checkAll<UnaryCase<I32x4, F32x4>>(
        {{"toF32x4", [](I32x4 a) { return toF32x4(a); }, [](int32_t a) { return static_cast<float>(a); }}},
        i32Values());

    // fourToU8x16: truncate, saturate to 16 bits, then to 0..255; a gives bytes 0-3.
    auto toByte = [](float s) {
        // The clamps follow the packing steps, and an out-of-range float shows why they can't be
        // merged into one clamp of the float. 65535.5 goes to 65535, 32767 and then 255, but 2.5e9
        // truncates to INT32_MIN and so ends as 0, not 255.
        return static_cast<uint8_t>(clampTo(clampTo(truncateModel(s), -32768, 32767), 0, 255));
    };
    auto vs = vectorsOf<F32x4>(f32Values());
    // Slides a window of four vectors by one at a time, so a given vector turns up as the first,
    // second, third and fourth argument, apart from those near the ends.
    for (size_t i = 0; i + 3 < vs.size(); ++i) {
        LaneArray<U8x16> expected, replicated;
        for (int v = 0; v < 4; ++v)
            for (int k = 0; k < 4; ++k) expected[4 * v + k] = toByte(toArray(vs[i + v])[k]);
        // The replicated form repeats the same four converted bytes in each group of four.
        for (int k = 0; k < 16; ++k) replicated[k] = expected[k % 4];
        expectLanes(fourToU8x16(vs[i], vs[i + 1], vs[i + 2], vs[i + 3]), expected, "fourToU8x16");
        expectLanes(toU8x16Replicated(vs[i]), replicated, "toU8x16Replicated");
    }

    // toFourF32x4: bytes 4k..4k+3 as 0.0..255.0.
    U8x16 bytes =
        U8x16::load(std::array<uint8_t, 16>{0, 1, 2, 3, 127, 128, 129, 200, 254, 255, 9, 10, 11, 12, 13, 99}.data());
    F32x4 out[4];
    toFourF32x4(bytes, out);
    for (int k = 0; k < 4; ++k) {
        LaneArray<F32x4> expected;
        // The bytes 128 to 255 matter here: they have to become positive floats, so a
        // sign-extending conversion would fail.
        for (int j = 0; j < 4; ++j) expected[j] = static_cast<float>(toArray(bytes)[4 * k + j]);
        expectLanes(out[k], expected, "toFourF32x4");
    }
}

TEST(SimdF32x4, PermutesGathersAndConstants) {
    F32x4 a = F32x4::set(0, 1, 2, 3);
    F32x4 b = F32x4::set(10, 11, 12, 13);
    expectLanes(interleaveLow(a, b), {0, 10, 1, 11}, "interleaveLow");
    expectLanes(interleaveHigh(a, b), {2, 12, 3, 13}, "interleaveHigh");
    expectLanes(lowHalves(a, b), {0, 1, 10, 11}, "lowHalves");
    expectLanes(highHalves(a, b), {2, 3, 12, 13}, "highHalves");
    expectLanes(evenLanes(a, b), {0, 2, 10, 12}, "evenLanes");
    expectLanes(oddLanes(a, b), {1, 3, 11, 13}, "oddLanes");
    expectLanes(shuffle<3, 0, 2, 1>(a), {3, 0, 2, 1}, "shuffle");
    // In the two-vector form the first two indices choose from a and the last two from b. <1, 1,
    // 3, 0> therefore gives a1, a1, b3, b0, which is 1, 1, 13, 10.
    expectLanes(shuffle<1, 1, 3, 0>(a, b), {1, 1, 13, 10}, "shuffle2");
    // Only the low two bits of the lane number count, for negative numbers as well: -1 picks lane
    // 3 and 5 picks lane 1.
    for (int n : {-4, -1, 0, 1, 2, 3, 4, 5, 7}) {
        float s = static_cast<float>(n & 3);
        expectLanes(broadcastLane(a, n), {s, s, s, s}, "broadcastLane " + std::to_string(n));
    }

    F32x4 rows[4] = {a, b, F32x4::set(20, 21, 22, 23), F32x4::set(30, 31, 32, 33)};
    F32x4 t[4];
    transpose4x4(rows[0], rows[1], rows[2], rows[3], t);
    for (int k = 0; k < 4; ++k) {
        LaneArray<F32x4> expected;
        // Expected lane j of output k is lane k of input row j, which is the definition of a
        // transpose.
        for (int j = 0; j < 4; ++j) expected[j] = toArray(rows[j])[k];
        expectLanes(t[k], expected, "transpose4x4 F32x4");
    }

    std::vector<float> table(1000);
    // Multiples of a quarter are exact in float and differ from entry to entry, so a wrong index
    // can't give the right value by chance.
    for (size_t k = 0; k < table.size(); ++k) table[k] = 0.25f * static_cast<float>(k);
    expectLanes(gather(table.data(), I32x4::set(999, 0, 500, 7)), {249.75f, 0.0f, 125.0f, 1.75f}, "gather F32x4");
    F32x4 got[4];
    // A row is four consecutive floats starting at four times its index. Row 249 ends on the last
    // of the 1000 entries, and the repeated row 3 checks that equal indices are fine.
    gatherRows(table.data(), I32x4::set(249, 0, 3, 3), got);
    int rowIndex[4] = {249, 0, 3, 3};
    for (int k = 0; k < 4; ++k) {
        LaneArray<F32x4> expected;
        for (int j = 0; j < 4; ++j) expected[j] = table[4 * rowIndex[k] + j];
        expectLanes(got[k], expected, "gatherRows");
    }

    expectLanes(F32x4::one(), {1, 1, 1, 1}, "one");
    expectLanes(F32x4::half(), {0.5f, 0.5f, 0.5f, 0.5f}, "half");
    expectLanes(F32x4::oneOver256(), {1 / 256.0f, 1 / 256.0f, 1 / 256.0f, 1 / 256.0f}, "oneOver256");
    expectLanes(F32x4::oneOver65536(), {1 / 65536.0f, 1 / 65536.0f, 1 / 65536.0f, 1 / 65536.0f}, "oneOver65536");
    float inf = std::numeric_limits<float>::infinity();
    expectLanes(F32x4::infinity(), {inf, inf, inf, inf}, "infinity");
    // Only the last lane is 0.5. The zeros in the others are compared by bits, so a -0 there would
    // fail.
    expectLanes(F32x4::halfInLane3(), {0, 0, 0, 0.5f}, "halfInLane3");
    expectLanes(F32x4::broadcast(-3.5f), {-3.5f, -3.5f, -3.5f, -3.5f}, "broadcast");
}

// ---------------------------------------------------------------------------------------------
// I32x4
// ---------------------------------------------------------------------------------------------

TEST(SimdI32x4, LaneArithmeticAndComparesMatchScalarModel) {
    using T = int32_t;
    // Sums go through 64-bit arithmetic and products through unsigned, because signed overflow is
    // undefined in C++ while the vector lanes just wrap. The unsigned comparisons read the same
    // bits as 0..2^32-1, which is where INT32_MIN ranks above INT32_MAX.
    checkAll<BinaryCase<I32x4>>(
        {
            {"add", [](I32x4 a, I32x4 b) { return a + b; }, [](T a, T b) { return wrap32(int64_t(a) + b); }},
            {"sub", [](I32x4 a, I32x4 b) { return sub(a, b); }, [](T a, T b) { return wrap32(int64_t(a) - b); }},
            {"mulLow", [](I32x4 a, I32x4 b) { return mulLow(a, b); },
             [](T a, T b) { return static_cast<T>(u32(a) * u32(b)); }},
            {"operator*", [](I32x4 a, I32x4 b) { return a * b; },
             [](T a, T b) { return static_cast<T>(u32(a) * u32(b)); }},
            {"min", [](I32x4 a, I32x4 b) { return min(a, b); }, [](T a, T b) { return std::min(a, b); }},
            {"max", [](I32x4 a, I32x4 b) { return max(a, b); }, [](T a, T b) { return std::max(a, b); }},
            {"minUnsigned", [](I32x4 a, I32x4 b) { return minUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::min(u32(a), u32(b))); }},
            {"maxUnsigned", [](I32x4 a, I32x4 b) { return maxUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::max(u32(a), u32(b))); }},
            {"cmpEq", [](I32x4 a, I32x4 b) { return a == b; }, [](T a, T b) { return mask<T>(a == b); }},
            {"cmpGt", [](I32x4 a, I32x4 b) { return cmpGt(a, b); }, [](T a, T b) { return mask<T>(a > b); }},
            {"cmpLt", [](I32x4 a, I32x4 b) { return a < b; }, [](T a, T b) { return mask<T>(a < b); }},
            {"cmpGe", [](I32x4 a, I32x4 b) { return cmpGe(a, b); }, [](T a, T b) { return mask<T>(a >= b); }},
            {"cmpLe", [](I32x4 a, I32x4 b) { return cmpLe(a, b); }, [](T a, T b) { return mask<T>(a <= b); }},
            {"cmpGtUnsigned", [](I32x4 a, I32x4 b) { return cmpGtUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u32(a) > u32(b)); }},
            {"cmpLtUnsigned", [](I32x4 a, I32x4 b) { return cmpLtUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u32(a) < u32(b)); }},
            {"add2BitFields", [](I32x4 a, I32x4 b) { return add2BitFields(a, b); },
             [](T a, T b) {
                 uint32_t r = 0;
                 // Adds sixteen independent 2-bit fields modulo 4. Masking each sum with 3 drops
                 // the carry: 3 + 1 in field 0 gives 0 and leaves field 1 untouched, where an
                 // ordinary 32-bit addition would give 4.
                 for (int f = 0; f < 16; ++f) r |= (((u32(a) >> (2 * f)) + (u32(b) >> (2 * f))) & 3u) << (2 * f);
                 return static_cast<T>(r);
             }},
            {"and", [](I32x4 a, I32x4 b) { return a & b; }, [](T a, T b) { return a & b; }},
            {"or", [](I32x4 a, I32x4 b) { return a | b; }, [](T a, T b) { return a | b; }},
            {"xor", [](I32x4 a, I32x4 b) { return a ^ b; }, [](T a, T b) { return a ^ b; }},
            {"andNot", [](I32x4 a, I32x4 b) { return andNot(a, b); }, [](T a, T b) { return ~a & b; }},
        },
        i32Values());
    // abs of INT32_MIN has no positive counterpart and wraps back to itself, so the model negates
    // in 64 bits and then narrows.
    checkAll<UnaryCase<I32x4>>(
        {
            {"abs", [](I32x4 a) { return abs(a); }, [](T a) { return a < 0 ? wrap32(-int64_t(a)) : a; }},
            {"signMask", [](I32x4 a) { return signMask(a); }, [](T a) { return mask<T>(a < 0); }},
            {"flipSignBit", [](I32x4 a) { return flipSignBit(a); },
             [](T a) { return static_cast<T>(u32(a) ^ 0x80000000u); }},
            {"not", [](I32x4 a) { return ~a; }, [](T a) { return ~a; }},
        },
        i32Values());
    // The first 30 entries are the 22 chosen values and 8 random ones, so the triples keep all the
    // edge cases.
    std::vector<T> some(i32Values().begin(), i32Values().begin() + 30);
    checkAll<TernaryCase<I32x4>>(
        {
            {"mulLowAdd", [](I32x4 a, I32x4 b, I32x4 c) { return mulLowAdd(a, b, c); },
             [](T a, T b, T c) { return static_cast<T>(u32(a) * u32(b) + u32(c)); }},
            {"select", [](I32x4 m, I32x4 a, I32x4 b) { return select(m, a, b); },
             [](T m, T a, T b) { return (m & a) | (~m & b); }},
        },
        some, some, some);

    // clamp for lo <= hi.
    for (T a : some)
        for (T lo : some)
            for (T hi : some) {
                // std::clamp is undefined for crossed limits, so those triples are left out and
                // nothing is checked about clamp for them.
                if (lo > hi) continue;
                EXPECT_EQ(lane0(clamp(I32x4::broadcast(a), I32x4::broadcast(lo), I32x4::broadcast(hi))),
                          std::clamp(a, lo, hi))
                    << a << " " << lo << " " << hi;
            }
    EXPECT_EQ(lane0(abs(I32x4::fromScalar(kInt32Min))), kInt32Min);
    // The same two bit patterns are compared both ways: 0x80000000 is above 0x7FFFFFFF as unsigned
    // and below it as signed. A mix-up of the two comparisons fails on one of these lines.
    EXPECT_TRUE(allLanesSet(cmpGtUnsigned(I32x4::broadcast(kInt32Min), I32x4::broadcast(0x7FFFFFFF))));
    EXPECT_FALSE(anyLaneSet(cmpGt(I32x4::broadcast(kInt32Min), I32x4::broadcast(0x7FFFFFFF))));
}

TEST(SimdI32x4, PacksWideningsAndPermutes) {
    for (I32x4 a : vectorsOf<I32x4>(i32Values())) {
        // Derives the second operand from the first by swapping its halves. The XOR then flips the
        // lowest bit of both 16-bit halves of each lane, so the two operands stay distinguishable
        // even when the lanes of a are alike.
        I32x4 b = shuffle<2, 3, 0, 1>(a) ^ I32x4::broadcast(0x00010001);
        auto x = toArray(a), y = toArray(b);
        LaneArray<I16x8> sat, low, lowSat, high, highSat;
        for (int k = 0; k < 8; ++k) {
            // The first operand fills result lanes 0-3 and the second fills lanes 4-7.
            int32_t v = k < 4 ? x[k] : y[k - 4];
            sat[k] = sat16(v);
            low[k] = static_cast<int16_t>(u32(v) & 0xFFFF);
            // The half is read as unsigned and then capped at the signed maximum, so 0x8000 and
            // 0xFFFF both become 32767. packToI16Saturate differs: it looks at the whole signed
            // lane and leaves -1 as -1.
            lowSat[k] = static_cast<int16_t>(std::min<uint32_t>(u32(v) & 0xFFFF, 32767));
            high[k] = static_cast<int16_t>(u32(v) >> 16);
            highSat[k] = static_cast<int16_t>(std::min<uint32_t>(u32(v) >> 16, 32767));
        }
        expectLanes(packToI16Saturate(a, b), sat, "packToI16Saturate");
        expectLanes(packLowHalves(a, b), low, "packLowHalves");
        expectLanes(packLowHalvesSaturate(a, b), lowSat, "packLowHalvesSaturate");
        expectLanes(packHighHalves(a, b), high, "packHighHalves");
        expectLanes(packHighHalvesSaturate(a, b), highSat, "packHighHalvesSaturate");
        expectLanes(zeroExtendLow(a), {u32(x[0]), u32(x[1])}, "zeroExtendLow");
        expectLanes(zeroExtendHigh(a), {u32(x[2]), u32(x[3])}, "zeroExtendHigh");
        expectLanes(interleaveLow(a, b), {x[0], y[0], x[1], y[1]}, "interleaveLow");
        expectLanes(interleaveHigh(a, b), {x[2], y[2], x[3], y[3]}, "interleaveHigh");
        EXPECT_EQ(lane0(a), x[0]);
        expectLanes(broadcastLane0(a), {x[0], x[0], x[0], x[0]}, "broadcastLane0");
        expectLanes(broadcastLane3(a), {x[3], x[3], x[3], x[3]}, "broadcastLane3");
        // For this type the lane number wraps to its low two bits, so -1 means lane 3 and 6 means
        // lane 2.
        for (int n : {-1, 0, 1, 2, 3, 4, 6}) {
            int32_t s = x[n & 3];
            expectLanes(broadcastLane(a, n), {s, s, s, s}, "broadcastLane");
        }
        int32_t both[8] = {x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]};
        for (int n = -2; n <= 5; ++n) {
            LaneArray<I32x4> expected;
            // Unlike broadcastLane, the shift count doesn't wrap. n = 1 gives x1, x2, x3, y0,
            // while a count outside 0..3 gives the second vector whole: that is the natural result
            // for 4, and -2, -1 and 5 follow the same rule.
            for (int k = 0; k < 4; ++k) expected[k] = n >= 0 && n <= 3 ? both[n + k] : y[k];
            expectLanes(concatShift(a, b, n), expected, "concatShift " + std::to_string(n));
        }
        expectLanes(concatShift2(a, b), {x[2], x[3], y[0], y[1]}, "concatShift2");
        expectLanes(concatShift3(a, b), {x[3], y[0], y[1], y[2]}, "concatShift3");
        // The float form moves the lanes as they are, whatever their bits (NaN payloads too).
        const F32x4 fa = bitCast<F32x4>(a), fb = bitCast<F32x4>(b);
        expectLanes(bitCast<I32x4>(concatLanes<0>(fa, fb)), {x[0], x[1], x[2], x[3]}, "concatLanes 0");
        expectLanes(bitCast<I32x4>(concatLanes<1>(fa, fb)), {x[1], x[2], x[3], y[0]}, "concatLanes 1");
        expectLanes(bitCast<I32x4>(concatLanes<2>(fa, fb)), {x[2], x[3], y[0], y[1]}, "concatLanes 2");
        expectLanes(bitCast<I32x4>(concatLanes<3>(fa, fb)), {x[3], y[0], y[1], y[2]}, "concatLanes 3");
        expectLanes(bitCast<I32x4>(concatLanes<4>(fa, fb)), {y[0], y[1], y[2], y[3]}, "concatLanes 4");
    }

    // select4: the low two bits of every index lane choose a, b, c or d.
    I32x4 a = I32x4::set(0, 1, 2, 3), b = I32x4::set(10, 11, 12, 13), c = I32x4::set(20, 21, 22, 23),
          d = I32x4::set(30, 31, 32, 33);
    // Lane by lane: 3 picks d and gives 30; 6 has low bits 2, picks c and gives 21; -3 has low
    // bits 1, picks b and gives 12; 0x7FFFFFFC has low bits 0, picks a and gives 3. The lane
    // position never changes, only the source vector.
    expectLanes(select4(I32x4::set(3, 6, -3, 0x7FFFFFFC), a, b, c, d), {30, 21, 12, 3}, "select4");
    I32x4 t[4];
    transpose4x4(a, b, c, d, t);
    for (int k = 0; k < 4; ++k) expectLanes(t[k], {k, 10 + k, 20 + k, 30 + k}, "transpose4x4 I32x4");

    expectLanes(I32x4::laneIndex(), {0, 1, 2, 3}, "laneIndex");
    expectLanes(I32x4::maskLane3(), {0, 0, 0, -1}, "maskLane3");
    // A count for the shift instructions lives in the low 64 bits, so lane 1 must be 0 as well. A
    // 48 in all lanes would read as a huge count and clear the result.
    expectLanes(I32x4::shiftCount48(), {48, 0, 0, 0}, "shiftCount48");
    expectLanes(I32x4::shiftCount64(), {64, 0, 0, 0}, "shiftCount64");
    expectLanes(I32x4::fromScalar(-7), {-7, 0, 0, 0}, "fromScalar");
    expectLanes(I32x4::const64(), {64, 64, 64, 64}, "const64");
}

TEST(SimdI32x4, GathersReadIndicesAsUnsigned) {
    // The tables are longer than 65536 entries so that index 69999 doesn't fit in 16 bits. A
    // gather that cut its indices short would read another entry.
    std::vector<int32_t> table(70000);
    std::vector<uint16_t> table16(70000);
    for (size_t k = 0; k < table.size(); ++k) {
        // Multiplying by an odd number is one-to-one modulo 2^32, so the 70000 entries all differ
        // and a wrong index is noticed.
        table[k] = static_cast<int32_t>(k * 2654435761u);
        table16[k] = static_cast<uint16_t>(k * 40503u);
    }
    I32x4 i = I32x4::set(0, 69999, 40000, 5);
    expectLanes(gather(table.data(), i), {table[0], table[69999], table[40000], table[5]}, "gather I32x4");
    expectLanes(gather(reinterpret_cast<const uint32_t*>(table.data()), i),
                {table[0], table[69999], table[40000], table[5]}, "gather U32");
    expectLanes(gatherU16(table16.data(), i), {table16[0], table16[69999], table16[40000], table16[5]}, "gatherU16");

    // 16-bit indices above 32767 must not be sign-extended.
    I16x8 j = I16x8::set(0xFFFF, 0x8000, 1, 0x7FFF, 40000, 2, 65534, 3);
    expectLanes(gatherByU16Low(table.data(), j), {table[65535], table[32768], table[1], table[32767]},
                "gatherByU16Low");
    expectLanes(gatherByU16High(reinterpret_cast<const uint32_t*>(table.data()), j),
                {table[40000], table[2], table[65534], table[3]}, "gatherByU16High");

    std::vector<int16_t> t16(65536);
    // XOR with a constant permutes the 16-bit values, so the 65536 entries are all different.
    for (size_t k = 0; k < t16.size(); ++k) t16[k] = static_cast<int16_t>(k ^ 0x5A5A);
    LaneArray<I16x8> expected;
    auto jl = toArray(j);
    // The expected lookup has to convert the signed lane back to unsigned. Using -1 directly would
    // index before the table and not at 65535.
    for (int k = 0; k < 8; ++k) expected[k] = t16[u16(jl[k])];
    expectLanes(gather(t16.data(), j), expected, "gather I16x8");
    expectLanes(gather(reinterpret_cast<const uint16_t*>(t16.data()), j), expected, "gather U16x8");

    // The pieces the warp gathers are built from: lanes moved out in order as unsigned 32-bit
    // values, loads into one lane at any alignment with the other lanes zero or kept.
    const IndexLanes l = indexLanes(I32x4::set(int32_t(0x80000000u), -1, 69999, 0x7FFFFFFF));
    // These two lanes are negative as int32 and must come out as large unsigned values, not
    // sign-extended into the wider address arithmetic that uses them.
    EXPECT_EQ(l.lane[0], 0x80000000u);
    EXPECT_EQ(l.lane[1], 0xFFFFFFFFu);
    EXPECT_EQ(l.lane[2], 69999u);
    EXPECT_EQ(l.lane[3], 0x7FFFFFFFu);
    const auto* bytes = reinterpret_cast<const uint8_t*>(table.data());
    int32_t unaligned;
    // The address is one byte past an entry, so the four bytes straddle two table entries. memcpy
    // is the way to read them without breaking alignment rules.
    std::memcpy(&unaligned, bytes + 4 * 40000 + 1, 4);
    expectLanes(load32(bytes + 4 * 40000 + 1), {unaligned, 0, 0, 0}, "load32");
    I16x8 v = I16x8::broadcast(-1);
    v = insertLane<0>(v, bytes + 3);
    // This is the last element of table16, with only two bytes left before the end. insertLane may
    // read just those two.
    v = insertLane<7>(v, table16.data() + 69999);
    int16_t low;
    std::memcpy(&low, bytes + 3, 2);
    expectLanes(v, {low, -1, -1, -1, -1, -1, -1, int16_t(table16[69999])}, "insertLane");
    expectLanes(concatLowHalves(I32x4::set(1, 2, 3, 4), I32x4::set(5, 6, 7, 8)), {1, 2, 5, 6}, "concatLowHalves");

    // The four-address gathers built from them: lane j from address j, at odd offsets, far apart,
    // and with the untouched 16-bit lanes kept.
    const uint64_t offsets[4] = {4 * 69998 + 3, 1, 4 * 40000 + 2, 4 * 5};
    // The gathers take a callable that maps a lane number to an address, so the caller decides how
    // addresses are formed.
    const auto at = [&](int j) { return bytes + offsets[j]; };
    int32_t words[4];
    int16_t halves[4];
    for (int j = 0; j < 4; ++j) {
        std::memcpy(&words[j], at(j), 4);
        std::memcpy(&halves[j], at(j), 2);
    }
    expectLanes(load32x4(at), {words[0], words[1], words[2], words[3]}, "load32x4");
    // Eight different markers reveal both an overwritten lane and one that was moved.
    const I16x8 marks = I16x8::set(-1, -2, -3, -4, -5, -6, -7, -8);
    expectLanes(insertLanes4<0>(marks, at), {halves[0], halves[1], halves[2], halves[3], -5, -6, -7, -8},
                "insertLanes4<0>");
    expectLanes(insertLanes4<4>(marks, at), {-1, -2, -3, -4, halves[0], halves[1], halves[2], halves[3]},
                "insertLanes4<4>");
}

// ---------------------------------------------------------------------------------------------
// I16x8
// ---------------------------------------------------------------------------------------------

TEST(SimdI16x8, LaneArithmeticAndComparesMatchScalarModel) {
    using T = int16_t;
    // Models widen to 32 bits, compute exactly and then wrap or saturate once. absDiffSaturate
    // takes the larger of the two saturated differences: for 32767 and -32768 these are 32767 and
    // -32768, so the result is 32767. Signed and unsigned variants share the same lane bits, and
    // only the u16 conversions tell them apart.
    checkAll<BinaryCase<I16x8>>(
        {
            {"add", [](I16x8 a, I16x8 b) { return a + b; }, [](T a, T b) { return wrap16(int32_t(a) + b); }},
            {"sub", [](I16x8 a, I16x8 b) { return sub(a, b); }, [](T a, T b) { return wrap16(int32_t(a) - b); }},
            {"addSaturate", [](I16x8 a, I16x8 b) { return addSaturate(a, b); },
             [](T a, T b) { return sat16(int32_t(a) + b); }},
            {"subSaturate", [](I16x8 a, I16x8 b) { return subSaturate(a, b); },
             [](T a, T b) { return sat16(int32_t(a) - b); }},
            {"addSaturateUnsigned", [](I16x8 a, I16x8 b) { return addSaturateUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::min<int32_t>(u16(a) + u16(b), 65535)); }},
            {"subSaturateUnsigned", [](I16x8 a, I16x8 b) { return subSaturateUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::max<int32_t>(u16(a) - u16(b), 0)); }},
            {"mulLow", [](I16x8 a, I16x8 b) { return a * b; }, [](T a, T b) { return wrap16(int32_t(a) * b); }},
            {"mulHigh", [](I16x8 a, I16x8 b) { return mulHigh(a, b); },
             [](T a, T b) { return static_cast<T>((int32_t(a) * b) >> 16); }},
            {"mulHighUnsigned", [](I16x8 a, I16x8 b) { return mulHighUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>((uint32_t(u16(a)) * u16(b)) >> 16); }},
            {"averageUnsigned", [](I16x8 a, I16x8 b) { return averageUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>((uint32_t(u16(a)) + u16(b) + 1) >> 1); }},
            {"averageWeighted13", [](I16x8 a, I16x8 b) { return averageWeighted13(a, b); },
             [](T a, T b) {
                 // The 1:3 weighting comes from two averages that each round up, so it isn't the
                 // exact quarter rounded once. With a = 1 and b = 0 the first average is 1 and the
                 // second is 1, although the exact value is 0.25.
                 uint32_t ab = (uint32_t(u16(a)) + u16(b) + 1) >> 1;
                 return static_cast<T>((u16(b) + ab + 1) >> 1);
             }},
            {"min", [](I16x8 a, I16x8 b) { return min(a, b); }, [](T a, T b) { return std::min(a, b); }},
            {"max", [](I16x8 a, I16x8 b) { return max(a, b); }, [](T a, T b) { return std::max(a, b); }},
            {"minUnsigned", [](I16x8 a, I16x8 b) { return minUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::min(u16(a), u16(b))); }},
            {"maxUnsigned", [](I16x8 a, I16x8 b) { return maxUnsigned(a, b); },
             [](T a, T b) { return static_cast<T>(std::max(u16(a), u16(b))); }},
            {"absDiffSaturate", [](I16x8 a, I16x8 b) { return absDiffSaturate(a, b); },
             [](T a, T b) { return std::max(sat16(int32_t(a) - b), sat16(int32_t(b) - a)); }},
            {"cmpEq", [](I16x8 a, I16x8 b) { return a == b; }, [](T a, T b) { return mask<T>(a == b); }},
            {"cmpGt", [](I16x8 a, I16x8 b) { return a > b; }, [](T a, T b) { return mask<T>(a > b); }},
            {"cmpLt", [](I16x8 a, I16x8 b) { return cmpLt(a, b); }, [](T a, T b) { return mask<T>(a < b); }},
            {"cmpGtUnsigned", [](I16x8 a, I16x8 b) { return cmpGtUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u16(a) > u16(b)); }},
            {"cmpLtUnsigned", [](I16x8 a, I16x8 b) { return cmpLtUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u16(a) < u16(b)); }},
            {"cmpLeUnsigned", [](I16x8 a, I16x8 b) { return cmpLeUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u16(a) <= u16(b)); }},
            {"cmpGeUnsigned", [](I16x8 a, I16x8 b) { return cmpGeUnsigned(a, b); },
             [](T a, T b) { return mask<T>(u16(a) >= u16(b)); }},
        },
        i16Values());
    checkAll<UnaryCase<I16x8>>(
        {
            {"doubled", [](I16x8 a) { return doubled(a); }, [](T a) { return wrap16(2 * int32_t(a)); }},
            {"isNegative", [](I16x8 a) { return isNegative(a); }, [](T a) { return mask<T>(a < 0); }},
            {"flipSignBit", [](I16x8 a) { return flipSignBit(a); },
             [](T a) { return static_cast<T>(u16(a) ^ 0x8000); }},
        },
        i16Values());
    std::vector<T> some(i16Values().begin(), i16Values().begin() + 32);
    std::vector<T> fractions5;
    // The weight runs from 0 to 32 inclusive. At 32 the weight of a is 0 and the result is b
    // itself, subject to the final saturation.
    for (int t = 0; t <= 32; ++t) fractions5.push_back(static_cast<T>(t));
    check(TernaryCase<I16x8>{"mulLowAdd", [](I16x8 a, I16x8 b, I16x8 c) { return mulLowAdd(a, b, c); },
                             [](T a, T b, T c) { return wrap16(int64_t(a) * b + c); }},
          some, some, some);
    check(TernaryCase<I16x8>{"lerpFraction16", [](I16x8 a, I16x8 b, I16x8 t) { return lerpFraction16(a, b, t); },
                             [](T a, T b, T t) {
                                 // Each product is cut to its high 16 bits before the two are
                                 // combined, so the truncations happen separately. With a = 100, b
                                 // = 200 and t = 0x8000 the parts are 50 and 100, and the result
                                 // is 100 - 50 + 100 = 150. t is a fraction of 65536 and can't
                                 // reach a full 1.
                                 int64_t ha = (int64_t(u16(a)) * u16(t)) >> 16, hb = (int64_t(u16(b)) * u16(t)) >> 16;
                                 return wrap16(a - ha + hb);
                             }},
          some, some, some);
    check(TernaryCase<I16x8>{"lerpFraction5", [](I16x8 a, I16x8 b, I16x8 t) { return lerpFraction5(a, b, t); },
                             [](T a, T b, T t) {
                                 // The operands are read as unsigned and the 16 rounds to nearest
                                 // before the shift: 10 and 20 at t = 16 give 496 >> 5 = 15. The
                                 // result is then saturated as signed, so two operands of 0xFFFF
                                 // give 32767.
                                 int64_t v = (int64_t(u16(a)) * (32 - t) + int64_t(u16(b)) * t + 16) >> 5;
                                 return sat16(v);
                             }},
          some, some, fractions5);
}

TEST(SimdI16x8, WideningMultipliesMatchScalarModel) {
    auto vs = vectorsOf<I16x8>(i16Values());
    for (size_t i = 0; i + 1 < vs.size(); ++i) {
        auto a = toArray(vs[i]), b = toArray(vs[i + 1]);
        LaneArray<I32x4> pairs, low, high;
        for (int k = 0; k < 4; ++k) {
            // The sum of two products overflows in a single case: with all four factors at -32768
            // it is 2^31, which wraps to INT32_MIN. The other sums fit.
            pairs[k] = wrap32(int64_t(a[2 * k]) * b[2 * k] + int64_t(a[2 * k + 1]) * b[2 * k + 1]);
            // Squares are summed across the two vectors, lane k of a with lane k of b, and not
            // across neighbours as in mulAddPairs.
            low[k] = wrap32(int64_t(a[k]) * a[k] + int64_t(b[k]) * b[k]);
            high[k] = wrap32(int64_t(a[k + 4]) * a[k + 4] + int64_t(b[k + 4]) * b[k + 4]);
        }
        expectLanes(mulAddPairs(vs[i], vs[i + 1]), pairs, "mulAddPairs");
        expectLanes(sumSquaresLow(vs[i], vs[i + 1]), low, "sumSquaresLow");
        expectLanes(sumSquaresHigh(vs[i], vs[i + 1]), high, "sumSquaresHigh");
    }
}

TEST(SimdI16x8, PacksWideningsAndPermutes) {
    auto vs = vectorsOf<I16x8>(i16Values());
    for (size_t i = 0; i + 1 < vs.size(); ++i) {
        I16x8 va = vs[i], vb = vs[i + 1];
        auto a = toArray(va), b = toArray(vb);
        // Treats the two operands as one run of 16 lanes, in the order the packs write them.
        auto both = [&](int k) { return k < 8 ? a[k] : b[k - 8]; };
        LaneArray<U8x16> u8, i8, unsignedU8, lowBytes, highBytes, shifted7;
        for (int k = 0; k < 16; ++k) {
            int16_t v = both(k);
            // The three saturating packs differ in how they read the lane. 0xFFFF is -1 as signed,
            // giving 0 here and 0xFF in the signed-byte pack. The unsigned pack reads 65535 and
            // gives 255.
            u8[k] = static_cast<uint8_t>(clampTo(v, 0, 255));
            i8[k] = static_cast<uint8_t>(static_cast<int8_t>(clampTo(v, -128, 127)));
            unsignedU8[k] = static_cast<uint8_t>(std::min<uint32_t>(u16(v), 255));
            lowBytes[k] = static_cast<uint8_t>(u16(v) & 0xFF);
            highBytes[k] = static_cast<uint8_t>(u16(v) >> 8);
            // The shift is a logical one on the unsigned lane. 0x7FFF gives exactly 255, while
            // 0x8000 gives 256 and has to be capped, so saturation starts right at the sign bit.
            shifted7[k] = static_cast<uint8_t>(std::min<uint32_t>(u16(v) >> 7, 255));
        }
        expectLanes(packToU8Saturate(va, vb), u8, "packToU8Saturate");
        expectLanes(packToI8Saturate(va, vb), i8, "packToI8Saturate");
        expectLanes(packUnsignedToU8Saturate(va, vb), unsignedU8, "packUnsignedToU8Saturate");
        expectLanes(packLowBytes(va, vb), lowBytes, "packLowBytes");
        expectLanes(packHighBytes(va, vb), highBytes, "packHighBytes");
        expectLanes(packShiftRight7ToU8(va, vb), shifted7, "packShiftRight7ToU8");

        expectLanes(zeroExtendLow(va), {u16(a[0]), u16(a[1]), u16(a[2]), u16(a[3])}, "zeroExtendLow");
        expectLanes(zeroExtendHigh(va), {u16(a[4]), u16(a[5]), u16(a[6]), u16(a[7])}, "zeroExtendHigh");
        expectLanes(signExtendLow(va), {a[0], a[1], a[2], a[3]}, "signExtendLow");
        expectLanes(signExtendHigh(va), {a[4], a[5], a[6], a[7]}, "signExtendHigh");
        expectLanes(duplicateLow(va), {a[0], a[0], a[1], a[1], a[2], a[2], a[3], a[3]}, "duplicateLow");
        expectLanes(duplicateHigh(va), {a[4], a[4], a[5], a[5], a[6], a[6], a[7], a[7]}, "duplicateHigh");
        expectLanes(interleaveLow(va, vb), {a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3]}, "interleaveLow");
        expectLanes(interleaveHigh(va, vb), {a[4], b[4], a[5], b[5], a[6], b[6], a[7], b[7]}, "interleaveHigh");
        expectLanes(concatShift3PerHalf(va, vb), {a[3], b[0], b[1], b[2], a[7], b[4], b[5], b[6]},
                    "concatShift3PerHalf");
        for (int n = -3; n <= 7; ++n) {
            // Here the count does wrap to its low two bits, unlike concatShift on 32-bit lanes: -1
            // acts as 3 and 4 acts as 0, which returns the first vector unchanged.
            int k = n & 3;
            LaneArray<I16x8> expected;
            for (int h = 0; h < 2; ++h) {
                // The shift treats each 64-bit half separately: lanes shifted out of the low half
                // of the result are refilled from the low half of b, never from the high half of
                // a.
                int16_t half[8] = {a[4 * h], a[4 * h + 1], a[4 * h + 2], a[4 * h + 3],
                                   b[4 * h], b[4 * h + 1], b[4 * h + 2], b[4 * h + 3]};
                for (int j = 0; j < 4; ++j) expected[4 * h + j] = half[k + j];
            }
            expectLanes(concatShiftPerHalf(va, vb, n), expected, "concatShiftPerHalf " + std::to_string(n));
        }
        expectLanes(broadcastLane0(va), {a[0], a[0], a[0], a[0], a[0], a[0], a[0], a[0]}, "broadcastLane0");
        expectLanes(broadcastLane3(va), {a[3], a[3], a[3], a[3], a[3], a[3], a[3], a[3]}, "broadcastLane3");
        for (int n = -1; n <= 9; ++n) {
            // Lane numbers outside 1..7 fall back to lane 0. This isn't the wrapping rule of the
            // 32-bit types: 9 gives lane 0, where wrapping would give lane 1.
            int16_t s = n >= 1 && n <= 7 ? a[n] : a[0];
            expectLanes(broadcastLane(va, n), {s, s, s, s, s, s, s, s}, "broadcastLane " + std::to_string(n));
        }
        // Only the named half is permuted. The other four lanes have to pass through as they are.
        expectLanes(shuffleLow<3, 2, 1, 0>(va), {a[3], a[2], a[1], a[0], a[4], a[5], a[6], a[7]}, "shuffleLow");
        expectLanes(shuffleHigh<0, 0, 3, 1>(va), {a[0], a[1], a[2], a[3], a[4], a[4], a[7], a[5]}, "shuffleHigh");
    }
    // The first argument goes in the low half and the second in the high half. A set top bit in
    // either must not spill over, which a sign-extending conversion would cause.
    EXPECT_EQ(packWordPair(0xFFFF, 0x1234), 0x1234FFFFu);
    EXPECT_EQ(packWordPair(7, 0xFFFF), 0xFFFF0007u);
}

// ---------------------------------------------------------------------------------------------
// U8x16: the lane-wise operations run over all 65536 pairs of bytes.
// ---------------------------------------------------------------------------------------------

uint8_t averageModel(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

TEST(SimdU8x16, LaneArithmeticAndComparesOverAllBytePairs) {
    using T = uint8_t;
    // With bytes the whole input space is small enough to test, so these operations are checked on
    // all 65536 pairs and not on a sample. Byte operands promote to int in the models, which is
    // why a - b can go negative before it is clamped or wrapped.
    checkAll<BinaryCase<U8x16>>(
        {
            {"add", [](U8x16 a, U8x16 b) { return a + b; }, [](T a, T b) { return wrap8(a + b); }},
            {"sub", [](U8x16 a, U8x16 b) { return sub(a, b); }, [](T a, T b) { return wrap8(a - b); }},
            {"addSaturate", [](U8x16 a, U8x16 b) { return addSaturate(a, b); },
             [](T a, T b) { return static_cast<T>(std::min(a + b, 255)); }},
            {"subSaturate", [](U8x16 a, U8x16 b) { return subSaturate(a, b); },
             [](T a, T b) { return static_cast<T>(std::max(a - b, 0)); }},
            {"addSaturateSigned", [](U8x16 a, U8x16 b) { return addSaturateSigned(a, b); },
             [](T a, T b) {
                 return static_cast<T>(
                     static_cast<int8_t>(clampTo(static_cast<int8_t>(a) + static_cast<int8_t>(b), -128, 127)));
             }},
            {"average", [](U8x16 a, U8x16 b) { return average(a, b); }, [](T a, T b) { return averageModel(a, b); }},
            {"averageWeighted13", [](U8x16 a, U8x16 b) { return averageWeighted13(a, b); },
             [](T a, T b) { return averageModel(b, averageModel(a, b)); }},
            {"min", [](U8x16 a, U8x16 b) { return min(a, b); }, [](T a, T b) { return std::min(a, b); }},
            {"max", [](U8x16 a, U8x16 b) { return max(a, b); }, [](T a, T b) { return std::max(a, b); }},
            {"absDiff", [](U8x16 a, U8x16 b) { return absDiff(a, b); },
             [](T a, T b) { return static_cast<T>(a > b ? a - b : b - a); }},
            {"mulNormalized", [](U8x16 a, U8x16 b) { return mulNormalized(a, b); },
             [](T a, T b) {
                 // Approximates a * b / 255. Multiplying b by 257 widens 255 to 65535, and the
                 // added 1 makes up for the truncation in the upper half: 255 * 255 first gives
                 // 254 and then 255. Below 127 there is no correction, so 127 * 255 stays at 126.
                 uint32_t r = (uint32_t(a) * (257u * b)) >> 16;
                 return static_cast<T>(r >= 127 ? r + 1 : r);
             }},
            {"unpremultiply", [](U8x16 c, U8x16 alpha) { return unpremultiply(c, alpha); },
             [](T c, T alpha) {
                 if (alpha == 0) return T(0);
                 // k is a fixed-point reciprocal of alpha. For alpha 128 it is 510, and c = 100
                 // gives 256 * 100 * 510 >> 16 = 199. The largest case, c = 255 over alpha 1,
                 // reaches 4261478400 and still fits in 32 unsigned bits.
                 uint32_t k = (2u * (32640u / alpha)) & 0xFFFF;
                 return static_cast<T>(std::min<uint32_t>(255, (256u * c * k) >> 16));
             }},
            {"cmpEq", [](U8x16 a, U8x16 b) { return a == b; }, [](T a, T b) { return mask<T>(a == b); }},
            {"cmpGtSigned", [](U8x16 a, U8x16 b) { return cmpGtSigned(a, b); },
             [](T a, T b) { return mask<T>(static_cast<int8_t>(a) > static_cast<int8_t>(b)); }},
            {"cmpGe", [](U8x16 a, U8x16 b) { return cmpGe(a, b); }, [](T a, T b) { return mask<T>(a >= b); }},
            {"cmpLe", [](U8x16 a, U8x16 b) { return cmpLe(a, b); }, [](T a, T b) { return mask<T>(a <= b); }},
            {"cmpGtUnsigned", [](U8x16 a, U8x16 b) { return a > b; }, [](T a, T b) { return mask<T>(a > b); }},
            {"cmpLtUnsigned", [](U8x16 a, U8x16 b) { return a < b; }, [](T a, T b) { return mask<T>(a < b); }},
        },
        allBytes());
    checkAll<UnaryCase<U8x16>>(
        {
            {"divideBy3Approx", [](U8x16 x) { return divideBy3Approx(x); },
             [](T x) {
                 // Builds a third out of rounded halvings only. Without rounding the chain would
                 // be x * 21/64, about 0.328 x. For x = 3 the steps are 2, 1, 2, 1, 2, 1. The
                 // order of the averages matters, since each one rounds up.
                 uint8_t q = averageModel(averageModel(x, 0), 0);
                 uint8_t r = averageModel(x, q);
                 r = averageModel(r, 0);
                 r = averageModel(r, x);
                 return averageModel(r, 0);
             }},
            {"isNegativeSigned", [](U8x16 a) { return isNegativeSigned(a); }, [](T a) { return mask<T>(a >= 128); }},
            {"flipSignBit", [](U8x16 a) { return flipSignBit(a); }, [](T a) { return static_cast<T>(a ^ 0x80); }},
        },
        allBytes());
}

TEST(SimdU8x16, NormalizedMultiplyDivideAndUnpremultiplyExamples) {
    struct Example {
        uint8_t a, b, expected;
    };
    // With 255 as the second factor, values from 128 up come back unchanged and 127 loses one.
    // These rows mark that step.
    const Example multiplies[] = {{255, 255, 255}, {128, 255, 128}, {127, 255, 126},
                                  {0, 255, 0},     {200, 0, 0},     {255, 0, 0}};
    for (Example e : multiplies) {
        EXPECT_EQ(toArray(mulNormalized(U8x16::broadcast(e.a), U8x16::broadcast(e.b)))[5], e.expected)
            << "mulNormalized(" << +e.a << ", " << +e.b << ")";
    }
    // The second field isn't used for this operation. The row for 255 gives 84 and not 85, which
    // shows that the result is an approximation.
    const Example thirds[] = {{3, 0, 1}, {6, 0, 2}, {100, 0, 33}, {255, 0, 84}, {0, 0, 0}};
    for (Example e : thirds) {
        EXPECT_EQ(toArray(divideBy3Approx(U8x16::broadcast(e.a)))[9], e.expected) << "divideBy3Approx(" << +e.a << ")";
    }
    // unpremultiply(c, alpha): alpha 255 keeps c, alpha 0 gives 0, and the result saturates at 255
    // (over alpha 1 too, where the 16-bit product exceeds 32767).
    const Example unpremultiplied[] = {{100, 128, 199}, {77, 255, 77}, {255, 255, 255}, {200, 0, 0},   {255, 1, 255},
                                       {129, 1, 255},   {1, 1, 255},   {128, 1, 255},   {255, 2, 255}, {1, 2, 127}};
    for (Example e : unpremultiplied) {
        EXPECT_EQ(toArray(unpremultiply(U8x16::broadcast(e.a), U8x16::broadcast(e.b)))[15], e.expected)
            << "unpremultiply(" << +e.a << ", " << +e.b << ")";
    }
}

TEST(SimdU8x16, WideningsPermutesAndRgbaPlanes) {
    std::vector<uint8_t> bytes = allBytes();
    std::shuffle(bytes.begin(), bytes.end(), rng());
    // Each block of 16 bytes is paired with the next one, which gives 15 pairs. The list is a
    // shuffled permutation of 0..255, so all 32 bytes of a pair differ and a misplaced byte is
    // seen.
    for (size_t i = 0; i + 32 <= bytes.size(); i += 16) {
        U8x16 va = U8x16::load(&bytes[i]), vb = U8x16::load(&bytes[i + 16]);
        auto a = toArray(va), b = toArray(vb);
        LaneArray<I16x8> zl, zh, dl, dh, hl, hh;
        LaneArray<U8x16> il, ih, transposed, byte0;
        for (int k = 0; k < 8; ++k) {
            zl[k] = a[k];
            zh[k] = a[k + 8];
            // Multiplying by 257 puts the byte in both halves of the lane: 0x12 becomes 0x1212.
            // Multiplying by 256, as below, puts it in the high half alone.
            dl[k] = static_cast<int16_t>(a[k] * 257);
            dh[k] = static_cast<int16_t>(a[k + 8] * 257);
            hl[k] = static_cast<int16_t>(a[k] * 256);
            hh[k] = static_cast<int16_t>(a[k + 8] * 256);
            il[2 * k] = a[k], il[2 * k + 1] = b[k];
            ih[2 * k] = a[k + 8], ih[2 * k + 1] = b[k + 8];
        }
        // Reads the 16 bytes as a 4x4 matrix and swaps rows and columns: output byte 1 is input
        // byte 4, and output byte 4 is input byte 1.
        for (int k = 0; k < 16; ++k) transposed[k] = a[4 * (k % 4) + k / 4];
        byte0.fill(a[0]);
        expectLanes(zeroExtendLow(va), zl, "zeroExtendLow");
        expectLanes(zeroExtendHigh(va), zh, "zeroExtendHigh");
        expectLanes(duplicateLow(va), dl, "duplicateLow");
        expectLanes(duplicateHigh(va), dh, "duplicateHigh");
        expectLanes(toHighByteLow(va), hl, "toHighByteLow");
        expectLanes(toHighByteHigh(va), hh, "toHighByteHigh");
        expectLanes(zeroExtendBytes0To3(va), {a[0], a[1], a[2], a[3]}, "zeroExtendBytes0To3");
        expectLanes(interleaveLow(va, vb), il, "interleaveLow");
        expectLanes(interleaveHigh(va, vb), ih, "interleaveHigh");
        expectLanes(transpose4x4Bytes(va), transposed, "transpose4x4Bytes");
        expectLanes(broadcastByte0(va), byte0, "broadcastByte0");
        int bits = 0;
        // Bit k of the mask is the top bit of byte k, so byte 0 lands in the lowest bit.
        for (int k = 0; k < 16; ++k) bits |= (a[k] >> 7) << k;
        EXPECT_EQ(moveMask(va), bits);
    }
    // Red goes in the lowest byte and alpha in the highest, so in little-endian memory the bytes
    // read R, G, B, A. The three-argument form leaves the alpha byte 0.
    EXPECT_EQ(packRgba(0x11, 0x22, 0x33, 0xFF), 0xFF332211u);
    EXPECT_EQ(packRgb(0xFF, 0x00, 0x80), 0x008000FFu);
}

TEST(SimdU8x16, RgbaDeinterleaveAndInterleaveBothForms) {
    // 16 pixels with distinct bytes, stored between canaries.
    alignas(16) uint8_t source[64 + 32];
    std::memset(source, 0xCD, sizeof(source));
    // 37 is odd, so the 64 values are all different modulo 256. Any swap of pixels or channels
    // therefore changes at least one compared byte.
    for (int k = 0; k < 64; ++k) source[16 + k] = static_cast<uint8_t>(k * 37 + 11);
    const uint8_t* pixels = source + 16;

    // Each plane has two bytes beyond its 16. The first of them is checked after the call to catch
    // a write that runs too far.
    uint8_t planes[4][16 + 2];
    uint8_t* out[4];
    auto checkPlanes = [&](const char* form) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 16; ++k)
                EXPECT_EQ(planes[c][k], pixels[4 * k + c]) << form << " plane " << c << " pixel " << k;
            EXPECT_EQ(planes[c][16], 0xEE) << form << ": wrote past plane " << c;
        }
    };
    // Has to run before each form under test. Otherwise the planes would still hold the correct
    // result of the previous call, and a form that wrote nothing would pass.
    auto reset = [&] {
        std::memset(planes, 0xEE, sizeof(planes));
        for (int c = 0; c < 4; ++c) out[c] = planes[c];
    };
    reset();
    deinterleaveRgba8(pixels, out);
    checkPlanes("one pointer");
    reset();
    // The four groups needn't be adjacent or in order. Bytes 0-3 of each plane come from
    // groups[0], which here holds pixels 12-15.
    const uint8_t* groups[4] = {pixels + 48, pixels + 0, pixels + 32, pixels + 16};  // any order of groups
    deinterleaveRgba8(groups, out);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(planes[c][k], groups[k / 4][4 * (k % 4) + c]) << "four pointers plane " << c << " pixel " << k;

    // Interleaving the planes of the one-pointer form gives the pixels back, at an odd address.
    reset();
    deinterleaveRgba8(pixels, out);
    const uint8_t* in[4] = {planes[0], planes[1], planes[2], planes[3]};
    // Room for the 64 pixel bytes with one guard byte on each side. Starting at back + 1 makes the
    // destination unaligned.
    uint8_t back[64 + 2];
    std::memset(back, 0xAB, sizeof(back));
    interleaveRgba8(in, back + 1);
    EXPECT_EQ(std::memcmp(back + 1, pixels, 64), 0);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[65], 0xAB);

    uint8_t g[4][16];
    // The outputs are permuted so that group 0 is written to g[2], group 1 to g[0] and so on. An
    // implementation that took the four pointers for one contiguous block would fail.
    uint8_t* gp[4] = {g[2], g[0], g[3], g[1]};
    interleaveRgba8(in, gp);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(std::memcmp(gp[k], pixels + 16 * k, 16), 0) << "group " << k;
}

// ---------------------------------------------------------------------------------------------
// U64x2 and the shifts by a vector count
// ---------------------------------------------------------------------------------------------

TEST(SimdU64x2, LaneArithmeticMatchesScalarModel) {
    using T = uint64_t;
    // mulEvenU32 multiplies only the low 32 bits of each lane and keeps the full 64-bit product.
    // The model masks both operands first, so the high halves must have no effect.
    checkAll<BinaryCase<U64x2>>(
        {
            {"add", [](U64x2 a, U64x2 b) { return a + b; }, [](T a, T b) { return a + b; }},
            {"sub", [](U64x2 a, U64x2 b) { return sub(a, b); }, [](T a, T b) { return a - b; }},
            {"mulEvenU32", [](U64x2 a, U64x2 b) { return mulEvenU32(a, b); },
             [](T a, T b) { return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu); }},
        },
        u64Values());
    // Lane 0 is small and lane 1 has its top bit set, so a swap or a sign extension in the
    // operations below is easy to see.
    U64x2 a = U64x2::set(1, 0x8000000000000000ull), b = U64x2::set(2, 3);
    expectLanes(interleaveLow(a, b), {1, 2}, "interleaveLow");
    expectLanes(interleaveHigh(a, b), {0x8000000000000000ull, 3}, "interleaveHigh");
    expectLanes(duplicateLow(a), {1, 1}, "duplicateLow");
    expectLanes(duplicateHigh(a), {0x8000000000000000ull, 0x8000000000000000ull}, "duplicateHigh");
    expectLanes(U64x2::fromTwoU32(0xFFFFFFFFu, 0x80000000u), {0xFFFFFFFFull, 0x80000000ull}, "fromTwoU32");
    expectLanes(U64x2::const64(), {64, 64}, "const64");
}

// Counts the shift instructions read from the low 64 bits: the width or more gives 0 (or the sign).
const std::vector<uint64_t> kShiftCounts = {
    0, 1, 7, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 1000, 0x100000000ull, 0x8000000000000000ull};

TEST(SimdShifts, VectorCountShiftsOfEveryWidth) {
    // The counts include 2^32 and 2^63, whose low 32 bits are 0. An implementation that looked
    // only at the low word would shift by 0 where the result has to be 0 or the sign.
    for (uint64_t count : kShiftCounts) {
        I32x4 c = bitCast<I32x4>(U64x2::set(count, 0xFFFFFFFFFFFFFFFFull));  // the high half is ignored
        for (I32x4 a : vectorsOf<I32x4>(i32Values())) {
            auto x = toArray(a);
            LaneArray<I32x4> e32;
            // The model tests the count itself, because in C++ a shift by the width or more is
            // undefined. The vector instructions define it as 0.
            for (int k = 0; k < 4; ++k) e32[k] = count > 31 ? 0 : static_cast<int32_t>(u32(x[k]) << count);
            expectLanes(shiftLeft(a, c), e32, "I32x4 shiftLeft " + std::to_string(count));
            // An arithmetic shift by too much leaves only copies of the sign, which equals a shift
            // by 31: -5 gives -1 and 5 gives 0.
            for (int k = 0; k < 4; ++k) e32[k] = x[k] >> (count > 31 ? 31 : count);
            expectLanes(shiftRightArithmetic(a, c), e32, "I32x4 shiftRightArithmetic " + std::to_string(count));

            I16x8 h = bitCast<I16x8>(a);
            auto y = toArray(h);
            LaneArray<I16x8> e16;
            // The 16-bit lane is widened as unsigned before the shift, so that a negative lane
            // doesn't bring in extra ones or overflow a signed type.
            for (int k = 0; k < 8; ++k) e16[k] = count > 15 ? 0 : static_cast<int16_t>(uint32_t(u16(y[k])) << count);
            expectLanes(shiftLeft(h, c), e16, "I16x8 shiftLeft " + std::to_string(count));

            U64x2 q = bitCast<U64x2>(a);
            auto z = toArray(q);
            LaneArray<U64x2> left, right;
            for (int k = 0; k < 2; ++k) {
                // The 64-bit lanes keep shifting up to 63, so a count such as 48 clears the
                // narrower types above but not this one.
                left[k] = count > 63 ? 0 : z[k] << count;
                right[k] = count > 63 ? 0 : z[k] >> count;
            }
            expectLanes(shiftLeft(q, bitCast<U64x2>(c)), left, "U64x2 shiftLeft " + std::to_string(count));
            expectLanes(shiftRight(q, c), right, "U64x2 shiftRight " + std::to_string(count));
        }
    }
    // The named count constants.
    I32x4 v = I32x4::broadcast(1);
    // Both counts exceed 31, so they clear 32-bit lanes. The next check uses 48 on 64-bit lanes,
    // where it is a normal shift.
    EXPECT_FALSE(anyLaneSet(shiftLeft(v, I32x4::shiftCount48()) | shiftLeft(v, I32x4::shiftCount64())));
    expectLanes(shiftLeft(U64x2::set(1, 3), I32x4::shiftCount48()), {1ull << 48, 3ull << 48}, "shiftCount48");
    expectLanes(shiftLeft(U64x2::set(1, 3), U64x2::const64()), {0, 0}, "const64 as a count");
}

TEST(SimdShifts, ArithmeticShiftOf64BitLanes) {
    // Includes counts that are negative or beyond 63. Those must behave like a full sign fill and
    // not wrap to the low six bits.
    for (int n : {0, 1, 2, 31, 32, 33, 62, 63, 64, 65, 100, -1}) {
        for (uint64_t x : u64Values()) {
            int64_t s = static_cast<int64_t>(x);
            // The model: floor division by 2^n, written without shifting a negative value.
            uint64_t expected;
            if (n < 0 || n > 63) {
                expected = s < 0 ? ~0ull : 0ull;
            } else {
                uint64_t logical = x >> n;
                // Makes a mask of n ones at the top. For n = 4 it is 0xF000000000000000, which
                // turns the logical shift of a negative value into the arithmetic one.
                uint64_t fill = s < 0 && n > 0 ? ~(~0ull >> n) : 0ull;
                expected = logical | fill;
            }
            // The second lane is the complement and so has the opposite sign. If the sign fill
            // came from the wrong lane, lane 0 would be wrong.
            U64x2 a = U64x2::set(x, ~x);
            auto got = toArray(shiftRightArithmetic(a, n));
            EXPECT_EQ(got[0], expected) << std::hex << x << " >> " << std::dec << n;
            // The variant with a fixed count of 1 is checked against the same expected value.
            if (n == 1) {
                EXPECT_EQ(toArray(shiftRightArithmetic1(a))[0], expected) << std::hex << x;
            }
        }
    }
    // Signs come from each lane's own high half.
    expectLanes(shiftRightArithmetic(U64x2::set(0x8000000000000000ull, 0x00000000FFFFFFFFull), 4),
                {0xF800000000000000ull, 0x000000000FFFFFFFull}, "per-lane sign");
}

TEST(SimdShifts, ConstantCountShifts) {
    // For a shift by 31 only the lowest or the highest bit of a lane survives. The four lanes
    // cover each mix of those two bits: top only, top without lowest in -2, lowest only, and
    // 0x40000001 with its top bit clear.
    I32x4 a = I32x4::set(kInt32Min, -2, 0x40000001, 1);
    expectLanes(shiftLeft<31>(a), {0, 0, kInt32Min, kInt32Min}, "I32x4 shiftLeft<31>");
    expectLanes(shiftRight<31>(a), {1, 1, 0, 0}, "I32x4 shiftRight<31>");
    expectLanes(shiftRightArithmetic<31>(a), {-1, -1, 0, 0}, "I32x4 shiftRightArithmetic<31>");
    I16x8 h = I16x8::set(0x8000, -2, 0x4001, 1, 0, 0x7FFF, 0xFFFF, 2);
    expectLanes(shiftRight<15>(h), {1, 1, 0, 0, 0, 0, 1, 0}, "I16x8 shiftRight<15>");
    expectLanes(shiftRightArithmetic<15>(h), {-1, -1, 0, 0, 0, 0, -1, 0}, "I16x8 shiftRightArithmetic<15>");
    expectLanes(shiftLeft<15>(h), {0, 0, -32768, -32768, 0, -32768, -32768, 0}, "I16x8 shiftLeft<15>");
    U64x2 q = U64x2::set(0x8000000000000001ull, 3);
    expectLanes(shiftLeft<63>(q), {0x8000000000000000ull, 0x8000000000000000ull}, "U64x2 shiftLeft<63>");
    expectLanes(shiftRight<63>(q), {1, 0}, "U64x2 shiftRight<63>");
    U8x16 bytes = U8x16::load(std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.data());
    // Byte shifts move the whole register across lane boundaries. Shifting right by 15 leaves the
    // last byte, 16, at position 0 and fills the rest with zeros.
    expectLanes(shiftBytesRight<15>(bytes), {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "shiftBytesRight<15>");
    expectLanes(shiftBytesLeft<3>(bytes), {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, "shiftBytesLeft<3>");
}

// ---------------------------------------------------------------------------------------------
// Operations of every type: loads, stores, masks, reinterpretation
// ---------------------------------------------------------------------------------------------

template <SimdVector V>
void checkLoadsAndStores() {
    // The bytes are 1 to 80, all different and none 0. A zero in a result can therefore only come
    // from the operation and not from memory.
    alignas(16) uint8_t memory[80];
    for (int k = 0; k < 80; ++k) memory[k] = static_cast<uint8_t>(k + 1);
    auto bytesOf = [](V a) {
        std::array<uint8_t, 16> out;
        std::memcpy(out.data(), &a.v, 16);
        return out;
    };
    // Sixteen consecutive offsets cover each alignment relative to a 16-byte boundary.
    for (int offset = 0; offset < 16; ++offset) {
        auto got = bytesOf(V::load(memory + offset));
        for (int k = 0; k < 16; ++k) ASSERT_EQ(got[k], memory[offset + k]) << "load at " << offset;
    }
    EXPECT_EQ(bytesOf(V::loadAligned(memory + 16))[0], 17);
    EXPECT_EQ(bytesOf(V::zero()), (std::array<uint8_t, 16>{}));
    std::array<uint8_t, 16> ones;
    ones.fill(0xFF);
    EXPECT_EQ(bytesOf(V::allOnes()), ones);

    alignas(16) uint8_t target[48];
    std::memset(target, 0, sizeof(target));
    V a = V::load(memory);
    // Starts at an odd offset. The bytes just before and after, 2 and 19, must stay 0 to prove
    // that exactly 16 bytes were written.
    store(a, target + 3);
    EXPECT_EQ(target[2], 0);
    EXPECT_EQ(std::memcmp(target + 3, memory, 16), 0);
    EXPECT_EQ(target[19], 0);
    storeAligned(a, target + 32);
    EXPECT_EQ(std::memcmp(target + 32, memory, 16), 0);

    // The offset and 64-bit forms are tested only for types that satisfy IntegerVector, and the
    // code for other types isn't even instantiated.
    if constexpr (IntegerVector<V>) {
        // Signed byte offsets, both directions.
        const uint8_t* middle = memory + 40;
        // middle points at memory[40], so offset -40 reaches the first byte, with value 1. Offset
        // 23 covers bytes 63-78, whose last value is 79.
        EXPECT_EQ(bytesOf(V::loadAt(middle, -40))[0], 1);
        EXPECT_EQ(bytesOf(V::loadAt(middle, 23))[15], 79);
        auto half = bytesOf(V::load64(memory + 5));
        auto halfAt = bytesOf(V::load64At(middle, -7));
        for (int k = 0; k < 16; ++k) {
            // A 64-bit load fills the low eight bytes and has to clear the upper eight.
            EXPECT_EQ(half[k], k < 8 ? memory[5 + k] : 0);
            EXPECT_EQ(halfAt[k], k < 8 ? memory[33 + k] : 0);
        }
        std::memset(target, 0, sizeof(target));
        uint8_t* t = target + 24;
        // 24 - 21 = 3, so this must produce the same picture as the plain store above. A byte
        // offset treated as unsigned or scaled by the lane size would miss it.
        storeAt(a, t, -21);
        EXPECT_EQ(target[2], 0);
        EXPECT_EQ(std::memcmp(target + 3, memory, 16), 0);
        EXPECT_EQ(target[19], 0);
        std::memset(target, 0, sizeof(target));
        store64At(a, t, 5);
        // Only the low eight bytes go out, to positions 29-36. The neighbours at 28 and 37 have to
        // remain 0.
        EXPECT_EQ(std::memcmp(target + 29, memory, 8), 0);
        EXPECT_EQ(target[28], 0);
        EXPECT_EQ(target[37], 0);
    }
}

TEST(SimdEveryType, LoadsAndStoresAtAnyAlignmentAndOffset) {
    checkLoadsAndStores<F32x4>();
    checkLoadsAndStores<I32x4>();
    checkLoadsAndStores<I16x8>();
    checkLoadsAndStores<U8x16>();
    checkLoadsAndStores<U64x2>();
}

TEST(SimdEveryType, MaskTestsBitwiseAndReinterpretation) {
    // anyLaneSet and allLanesSet read the top bit of every byte, whatever the lane width.
    for (int byte = 0; byte < 16; ++byte) {
        std::array<uint8_t, 16> b{};
        // A single top bit is enough for anyLaneSet, and a single missing one is enough to make
        // allLanesSet false. The loop moves that byte through all 16 positions.
        b[byte] = 0x80;
        EXPECT_TRUE(anyLaneSet(I16x8::load(b.data())));
        EXPECT_FALSE(allLanesSet(I32x4::load(b.data())));
        b.fill(0xFF);
        b[byte] = 0x7F;
        EXPECT_TRUE(anyLaneSet(U64x2::load(b.data())));
        EXPECT_FALSE(allLanesSet(U8x16::load(b.data())));
        b.fill(0);
        // Only the lowest bit of one byte differs and no top bit is set. allLanesEqual therefore
        // can't just look at the top bits of a XOR: it has to compare first.
        b[byte] = 1;
        EXPECT_FALSE(allLanesEqual(U8x16::zero(), U8x16::load(b.data())));
        EXPECT_FALSE(allLanesEqual(U64x2::zero(), U64x2::load(b.data())));
    }
    // Nonzero bytes whose top bit is clear count as not set. These functions expect comparison
    // masks, not general data.
    EXPECT_FALSE(anyLaneSet(U8x16::broadcast(0x7F)));
    EXPECT_TRUE(allLanesSet(I16x8::allOnes()));
    EXPECT_TRUE(allLanesEqual(I32x4::set(1, 2, 3, 4), I32x4::set(1, 2, 3, 4)));

    // Bitwise operators and select on every type, bit by bit.
    I32x4 m = I32x4::set(0x0F0F0F0F, -1, 0, 0x12345678);
    I32x4 a = I32x4::set(0x11111111, 0x22222222, 0x33333333, 0x44444444);
    I32x4 b = I32x4::set(0x55555555, 0x66666666, 0x77777777, -1);
    I32x4 expected = (m & a) | andNot(m, b);
    EXPECT_TRUE(
        allLanesEqual(bitCast<I32x4>(select(bitCast<U8x16>(m), bitCast<U8x16>(a), bitCast<U8x16>(b))), expected));
    EXPECT_TRUE(
        allLanesEqual(bitCast<I32x4>(select(bitCast<I16x8>(m), bitCast<I16x8>(a), bitCast<I16x8>(b))), expected));
    EXPECT_TRUE(
        allLanesEqual(bitCast<I32x4>(select(bitCast<U64x2>(m), bitCast<U64x2>(a), bitCast<U64x2>(b))), expected));
    EXPECT_TRUE(
        allLanesEqual(bitCast<I32x4>(select(bitCast<F32x4>(m), bitCast<F32x4>(a), bitCast<F32x4>(b))), expected));
    EXPECT_TRUE(allLanesEqual(bitCast<I32x4>(~bitCast<F32x4>(a) ^ bitCast<F32x4>(b)), ~a ^ b));
    EXPECT_TRUE(allLanesEqual(bitCast<I32x4>(bitCast<F32x4>(a) | bitCast<F32x4>(b)), a | b));
    EXPECT_TRUE(allLanesEqual(bitCast<I32x4>(andNot(bitCast<F32x4>(a), bitCast<F32x4>(b))), andNot(a, b)));
    // Applies the three compound operators one after another, and the expected value repeats that
    // order in a single expression.
    I32x4 c = a;
    c &= b;
    c |= m;
    c ^= a;
    EXPECT_TRUE(allLanesEqual(c, ((a & b) | m) ^ a));

    // lanes() reads and writes the vector in place; bitCast keeps all 128 bits.
    F32x4 f = F32x4::broadcast(1.0f);
    // lanes() gives access to the vector itself, so this assignment has to change f and not a
    // copy.
    lanes(f)[2] = -2.0f;
    expectLanes(f, {1.0f, 1.0f, -2.0f, 1.0f}, "lanes write");
    EXPECT_EQ(lanes(bitCast<I32x4>(f))[2], static_cast<int32_t>(0xC0000000u));
    const U64x2 q = bitCast<U64x2>(f);
    // Little-endian order puts 32-bit lane 2, the -2, in the low half of 64-bit lane 1, and lane
    // 3, the 1, in the high half.
    EXPECT_EQ(lanes(q)[1], 0x3F800000C0000000ull);
    // 16-bit lane 5 is the upper half of 32-bit lane 2, and byte 11 in the next check is that
    // lane's top byte. Both read the leading bits of 0xC0000000.
    EXPECT_EQ(lanes(bitCast<I16x8>(q))[5], static_cast<int16_t>(0xC000));
    EXPECT_EQ(lanes(bitCast<U8x16>(f))[11], 0xC0);
    expectLanes(I16x8::const64(), {64, 64, 64, 64, 64, 64, 64, 64}, "I16x8 const64");
    EXPECT_EQ(toArray(U8x16::const64())[15], 64);
}

}  // namespace
}  // namespace velnorath
