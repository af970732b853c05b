// SSE2 vector types in which every kernel and per-tile routine is written.
//
// Five 128-bit value types share one register: F32x4, I32x4, I16x8, U8x16 and U64x2. Lane 0 lies
// at the lowest address. bitCast<To>(a) reinterprets the bits and costs nothing. Comparisons
// return masks (lanes of all ones or all zeros) that select() and the bitwise operators consume.
//
// Only SSE2 instructions are used. What later instruction sets provide directly (unsigned
// compares and min/max, 32-bit low multiply, 64-bit arithmetic shifts, gathers, byte
// de-interleaving) is composed here, so the same code runs on every processor the engine accepts.
//
// Conventions every kernel relies on:
// - Float to integer goes through toI32x4Truncate() / truncateToInt32(): rounded toward zero,
//   NaN and out-of-range values give INT32_MIN (0x80000000), as CVTTPS2DQ does.
// - F32x4 min(a, b) / max(a, b) keep MINPS/MAXPS operand order: a NaN in either lane gives b.
// - Constant shift counts are template arguments checked against the lane width; the shift
//   functions taking a vector count give 0 for any count of the lane width or more.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace velnorath {

struct F32x4;
struct I32x4;
struct I16x8;
struct U8x16;
struct U64x2;

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// Construction shared by the four integer types. V is the derived vector type.
template <typename V>
struct IntegerVectorStatics {
    static V zero() noexcept { return V(_mm_setzero_si128()); }
    static V allOnes() noexcept { return V(_mm_set1_epi32(-1)); }
    // 16 bytes from p, any alignment.
    static V load(const void* p) noexcept { return V(_mm_loadu_si128(static_cast<const __m128i*>(p))); }
    static V loadAligned(const void* p) noexcept { return V(_mm_load_si128(static_cast<const __m128i*>(p))); }
    // 16 bytes at p + byteOffset.
    static V loadAt(const void* p, int32_t byteOffset) noexcept {
        return load(static_cast<const uint8_t*>(p) + byteOffset);
    }
    // 8 bytes into the low half; the high half is 0.
    static V load64(const void* p) noexcept { return V(_mm_loadl_epi64(static_cast<const __m128i*>(p))); }
    static V load64At(const void* p, int32_t byteOffset) noexcept {
        return load64(static_cast<const uint8_t*>(p) + byteOffset);
    }
};

struct F32x4 {
    using Lane = float;
    __m128 v;

    F32x4() = default;
    explicit F32x4(__m128 raw) noexcept : v(raw) {}

    static F32x4 zero() noexcept { return F32x4(_mm_setzero_ps()); }
    static F32x4 allOnes() noexcept { return F32x4(_mm_castsi128_ps(_mm_set1_epi32(-1))); }
    static F32x4 load(const void* p) noexcept { return F32x4(_mm_loadu_ps(static_cast<const float*>(p))); }
    static F32x4 loadAligned(const void* p) noexcept { return F32x4(_mm_load_ps(static_cast<const float*>(p))); }
    static F32x4 set(float s0, float s1, float s2, float s3) noexcept { return F32x4(_mm_setr_ps(s0, s1, s2, s3)); }
    static F32x4 broadcast(float s) noexcept { return F32x4(_mm_set1_ps(s)); }
    // The float whose bit pattern is `bits`, in every lane: exact constants whatever the rounding mode.
    static F32x4 broadcastBits(uint32_t bits) noexcept {
        return F32x4(_mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(bits))));
    }

    static F32x4 one() noexcept { return broadcast(1.0f); }
    static F32x4 half() noexcept { return broadcast(0.5f); }
    static F32x4 oneOver256() noexcept { return broadcast(1.0f / 256.0f); }
    static F32x4 oneOver65536() noexcept { return broadcast(1.0f / 65536.0f); }
    static F32x4 infinity() noexcept { return broadcastBits(0x7F800000u); }
    static F32x4 halfInLane3() noexcept { return set(0.0f, 0.0f, 0.0f, 0.5f); }
};

struct I32x4 : IntegerVectorStatics<I32x4> {
    using Lane = int32_t;
    __m128i v;

    I32x4() = default;
    explicit I32x4(__m128i raw) noexcept : v(raw) {}

    static I32x4 set(int32_t s0, int32_t s1, int32_t s2, int32_t s3) noexcept {
        return I32x4(_mm_setr_epi32(s0, s1, s2, s3));
    }
    static I32x4 broadcast(int32_t s) noexcept { return I32x4(_mm_set1_epi32(s)); }
    // s in lane 0, 0 in the others.
    static I32x4 fromScalar(int32_t s) noexcept { return I32x4(_mm_cvtsi32_si128(s)); }

    static I32x4 laneIndex() noexcept { return set(0, 1, 2, 3); }
    static I32x4 maskLane3() noexcept { return set(0, 0, 0, -1); }
    // Shift counts for the shift functions that read the low 64 bits of a vector.
    static I32x4 shiftCount48() noexcept { return fromScalar(48); }
    static I32x4 shiftCount64() noexcept { return fromScalar(64); }
    static I32x4 const64() noexcept { return broadcast(64); }
};

struct I16x8 : IntegerVectorStatics<I16x8> {
    using Lane = int16_t;
    __m128i v;

    I16x8() = default;
    explicit I16x8(__m128i raw) noexcept : v(raw) {}

    // Lanes take the low 16 bits of each argument, so 0x8000 and -32768 give the same lane.
    static I16x8 set(int s0, int s1, int s2, int s3, int s4, int s5, int s6, int s7) noexcept {
        return I16x8(_mm_setr_epi16(static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(s2),
                                    static_cast<int16_t>(s3), static_cast<int16_t>(s4), static_cast<int16_t>(s5),
                                    static_cast<int16_t>(s6), static_cast<int16_t>(s7)));
    }
    static I16x8 broadcast(int s) noexcept { return I16x8(_mm_set1_epi16(static_cast<int16_t>(s))); }
    static I16x8 const64() noexcept { return broadcast(64); }
};

struct U8x16 : IntegerVectorStatics<U8x16> {
    using Lane = uint8_t;
    __m128i v;

    U8x16() = default;
    explicit U8x16(__m128i raw) noexcept : v(raw) {}

    // The low 8 bits of s in every byte.
    static U8x16 broadcast(int s) noexcept { return U8x16(_mm_set1_epi8(static_cast<char>(s))); }
    static U8x16 const64() noexcept { return broadcast(64); }
};

struct U64x2 : IntegerVectorStatics<U64x2> {
    using Lane = uint64_t;
    __m128i v;

    U64x2() = default;
    explicit U64x2(__m128i raw) noexcept : v(raw) {}

    static U64x2 set(uint64_t s0, uint64_t s1) noexcept {
        return U64x2(_mm_set_epi64x(static_cast<int64_t>(s1), static_cast<int64_t>(s0)));
    }
    // (s, t), each zero-extended to 64 bits.
    static U64x2 fromTwoU32(uint32_t s, uint32_t t) noexcept {
        return U64x2(_mm_setr_epi32(static_cast<int32_t>(s), 0, static_cast<int32_t>(t), 0));
    }
    static U64x2 const64() noexcept { return set(64, 64); }
};

static_assert(sizeof(F32x4) == 16 && alignof(F32x4) == 16);
static_assert(sizeof(I32x4) == 16 && sizeof(I16x8) == 16 && sizeof(U8x16) == 16 && sizeof(U64x2) == 16);

template <typename T>
concept IntegerVector =
    std::same_as<T, I32x4> || std::same_as<T, I16x8> || std::same_as<T, U8x16> || std::same_as<T, U64x2>;
template <typename T>
concept SimdVector = IntegerVector<T> || std::same_as<T, F32x4>;

// ---------------------------------------------------------------------------------------------
// Operations of every type
// ---------------------------------------------------------------------------------------------

// Reinterprets the 128 bits of a as another vector type.
template <SimdVector To, SimdVector From>
inline To bitCast(From a) noexcept {
    if constexpr (std::same_as<To, F32x4> && std::same_as<From, F32x4>) {
        return a;
    } else if constexpr (std::same_as<To, F32x4>) {
        return To(_mm_castsi128_ps(a.v));
    } else if constexpr (std::same_as<From, F32x4>) {
        return To(_mm_castps_si128(a.v));
    } else {
        return To(a.v);
    }
}

// The address of a's lanes, for reading or writing them as an array.
template <SimdVector V>
inline typename V::Lane* lanes(V& a) noexcept {
    return reinterpret_cast<typename V::Lane*>(&a.v);
}
template <SimdVector V>
inline const typename V::Lane* lanes(const V& a) noexcept {
    return reinterpret_cast<const typename V::Lane*>(&a.v);
}

inline void store(F32x4 a, void* p) noexcept { _mm_storeu_ps(static_cast<float*>(p), a.v); }
inline void storeAligned(F32x4 a, void* p) noexcept { _mm_store_ps(static_cast<float*>(p), a.v); }
template <IntegerVector V>
inline void store(V a, void* p) noexcept {
    _mm_storeu_si128(static_cast<__m128i*>(p), a.v);
}
template <IntegerVector V>
inline void storeAligned(V a, void* p) noexcept {
    _mm_store_si128(static_cast<__m128i*>(p), a.v);
}
template <IntegerVector V>
inline void storeAt(V a, void* p, int32_t byteOffset) noexcept {
    store(a, static_cast<uint8_t*>(p) + byteOffset);
}
// A store that bypasses the caches (p 16-byte aligned), for output that nothing reads soon.
// NOTE: such stores are weakly ordered: the writer issues storeFence() before it signals that
// the memory is ready to another thread.
template <IntegerVector V>
inline void storeStreaming(V a, void* p) noexcept {
    _mm_stream_si128(static_cast<__m128i*>(p), a.v);
}
inline void storeStreaming(F32x4 a, void* p) noexcept { _mm_stream_ps(static_cast<float*>(p), a.v); }
// With Streaming a store past the caches (as storeStreaming: p aligned, the writer fences), else an
// ordinary one: for loops built both ways, by whether their output is read back soon.
template <bool Streaming, typename V>
[[gnu::always_inline]] inline void storeMaybeStreaming(V a, void* p) noexcept {
    if constexpr (Streaming) {
        storeStreaming(a, p);
    } else {
        store(a, p);
    }
}
inline void storeFence() noexcept { _mm_sfence(); }
// The line `offset` bytes past p, into the caches. The address is formed as an integer: it may lie
// past the end of an image (or of a scratch or zero tile), where a pointer may not point, and a
// prefetch never faults.
inline void prefetchAt(const void* p, uintptr_t offset) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + offset));
}
// The line `offset` bytes into the Rgba32f tile after the one at `tile`, into the caches. A Rgba32f
// tile is one 4 KiB page, and the processor's own prefetch stops at the end of a page: without
// this, a walk along a row of tiles meets the first lines of every tile cold.
inline void prefetchNextTileRgba32f(const void* tile, uintptr_t offset) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(tile) + 4096 + offset));
}
// The low 8 bytes of a to p + byteOffset.
template <IntegerVector V>
inline void store64At(V a, void* p, int32_t byteOffset) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(p) + byteOffset), a.v);
}

inline F32x4 operator&(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_and_ps(a.v, b.v)); }
inline F32x4 operator|(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_or_ps(a.v, b.v)); }
inline F32x4 operator^(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_xor_ps(a.v, b.v)); }
inline F32x4 operator~(F32x4 a) noexcept { return a ^ F32x4::allOnes(); }
// (not a) and b.
inline F32x4 andNot(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_andnot_ps(a.v, b.v)); }

template <IntegerVector V>
inline V operator&(V a, V b) noexcept {
    return V(_mm_and_si128(a.v, b.v));
}
template <IntegerVector V>
inline V operator|(V a, V b) noexcept {
    return V(_mm_or_si128(a.v, b.v));
}
template <IntegerVector V>
inline V operator^(V a, V b) noexcept {
    return V(_mm_xor_si128(a.v, b.v));
}
template <IntegerVector V>
inline V operator~(V a) noexcept {
    return a ^ V::allOnes();
}
template <IntegerVector V>
inline V andNot(V a, V b) noexcept {
    return V(_mm_andnot_si128(a.v, b.v));
}

// Bit by bit: a where m is 1, b where m is 0.
template <SimdVector V>
inline V select(V m, V a, V b) noexcept {
    return (m & a) | andNot(m, b);
}

template <SimdVector V>
inline V& operator&=(V& a, V b) noexcept {
    return a = a & b;
}
template <SimdVector V>
inline V& operator|=(V& a, V b) noexcept {
    return a = a | b;
}
template <SimdVector V>
inline V& operator^=(V& a, V b) noexcept {
    return a = a ^ b;
}

// ---------------------------------------------------------------------------------------------
// Operations of the integer types
// ---------------------------------------------------------------------------------------------

// True if the top bit of any of the 16 bytes is set.
template <IntegerVector V>
inline bool anyLaneSet(V a) noexcept {
    return _mm_movemask_epi8(a.v) != 0;
}
// True if the top bits of all 16 bytes are set.
template <IntegerVector V>
inline bool allLanesSet(V a) noexcept {
    return _mm_movemask_epi8(a.v) == 0xFFFF;
}
// True if a and b are equal in all 128 bits.
template <IntegerVector V>
inline bool allLanesEqual(V a, V b) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, b.v)) == 0xFFFF;
}

// Byte shifts of the whole register (PSLLDQ, PSRLDQ): the vacated bytes are 0.
template <int N, IntegerVector V>
inline V shiftBytesLeft(V a) noexcept {
    static_assert(N >= 0 && N < 16, "byte shift count out of range");
    return V(_mm_slli_si128(a.v, N));
}
template <int N, IntegerVector V>
inline V shiftBytesRight(V a) noexcept {
    static_assert(N >= 0 && N < 16, "byte shift count out of range");
    return V(_mm_srli_si128(a.v, N));
}

// Toggles the top bit of every lane, mapping the unsigned order onto the signed order.
inline U8x16 flipSignBit(U8x16 a) noexcept { return U8x16(_mm_sub_epi8(a.v, _mm_set1_epi8(-128))); }
inline I16x8 flipSignBit(I16x8 a) noexcept { return I16x8(_mm_sub_epi16(a.v, _mm_set1_epi16(-32768))); }
inline I32x4 flipSignBit(I32x4 a) noexcept {
    return I32x4(_mm_sub_epi32(a.v, _mm_set1_epi32(static_cast<int32_t>(0x80000000u))));
}

// ---------------------------------------------------------------------------------------------
// F32x4
// ---------------------------------------------------------------------------------------------

inline F32x4 add(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_add_ps(a.v, b.v)); }
inline F32x4 sub(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_sub_ps(a.v, b.v)); }
inline F32x4 mul(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_mul_ps(a.v, b.v)); }
inline F32x4 div(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_div_ps(a.v, b.v)); }
inline F32x4 operator+(F32x4 a, F32x4 b) noexcept { return add(a, b); }
inline F32x4 operator-(F32x4 a, F32x4 b) noexcept { return sub(a, b); }
inline F32x4 operator*(F32x4 a, F32x4 b) noexcept { return mul(a, b); }
inline F32x4 operator/(F32x4 a, F32x4 b) noexcept { return div(a, b); }
inline F32x4& operator+=(F32x4& a, F32x4 b) noexcept { return a = a + b; }
inline F32x4& operator-=(F32x4& a, F32x4 b) noexcept { return a = a - b; }
inline F32x4& operator*=(F32x4& a, F32x4 b) noexcept { return a = a * b; }
inline F32x4& operator/=(F32x4& a, F32x4 b) noexcept { return a = a / b; }

// a + b and a x b with a as the first operand of ADDPS / MULPS: where both lanes are NaN the
// result is a's NaN, quieted.
// NOTE: the compiler treats the intrinsics as commutative and may swap their operands, so kernels
// whose NaN payloads follow a stated operand order use these.
inline F32x4 addInOrder(F32x4 a, F32x4 b) noexcept {
    __asm__("addps {%1, %0|%0, %1}" : "+x"(a.v) : "x"(b.v));
    return a;
}
inline F32x4 mulInOrder(F32x4 a, F32x4 b) noexcept {
    __asm__("mulps {%1, %0|%0, %1}" : "+x"(a.v) : "x"(b.v));
    return a;
}

// a*b + c and a*b - c with two roundings: never a fused multiply-add.
inline F32x4 mulAdd(F32x4 a, F32x4 b, F32x4 c) noexcept { return a * b + c; }
inline F32x4 mulSub(F32x4 a, F32x4 b, F32x4 c) noexcept { return a * b - c; }
// a + (b - a) * t
inline F32x4 lerp(F32x4 a, F32x4 b, F32x4 t) noexcept { return a + (b - a) * t; }

// a < b ? a : b and a > b ? a : b (MINPS, MAXPS).
// NOTE: a lane in which either operand is NaN gives b's lane; put the fallback second.
inline F32x4 min(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_min_ps(a.v, b.v)); }
inline F32x4 max(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_max_ps(a.v, b.v)); }

inline F32x4 abs(F32x4 a) noexcept { return andNot(F32x4::broadcastBits(0x80000000u), a); }
inline F32x4 negate(F32x4 a) noexcept { return a ^ F32x4::broadcastBits(0x80000000u); }
inline F32x4 operator-(F32x4 a) noexcept { return negate(a); }

// sqrt(max(a, 0)): negative and NaN lanes give 0.
inline F32x4 sqrtOfPositive(F32x4 a) noexcept { return F32x4(_mm_sqrt_ps(max(a, F32x4::zero()).v)); }

// Ordered compares: false in a lane holding a NaN.
inline F32x4 cmpLt(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_cmplt_ps(a.v, b.v)); }
inline F32x4 cmpGt(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_cmpgt_ps(a.v, b.v)); }
inline F32x4 cmpEq(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_cmpeq_ps(a.v, b.v)); }
inline F32x4 operator<(F32x4 a, F32x4 b) noexcept { return cmpLt(a, b); }
inline F32x4 operator>(F32x4 a, F32x4 b) noexcept { return cmpGt(a, b); }
inline F32x4 operator==(F32x4 a, F32x4 b) noexcept { return cmpEq(a, b); }
// a < 0: false for -0.0 and NaN.
inline F32x4 isNegative(F32x4 a) noexcept { return cmpLt(a, F32x4::zero()); }
// 0 where a > b, else c.
inline F32x4 zeroWhereGreater(F32x4 a, F32x4 b, F32x4 c) noexcept { return andNot(cmpGt(a, b), c); }

// The one float-to-integer conversion of the kernels (CVTTPS2DQ): rounded toward zero; NaN and
// values outside the 32-bit range give INT32_MIN. Never convert a float with a C++ cast.
// NOTE: written as inline assembly because the compiler folds the conversion intrinsics of known
// operands with saturating semantics (3e9 to INT32_MAX), unlike the instruction.
inline I32x4 toI32x4Truncate(F32x4 a) noexcept {
    __m128i r;
    __asm__("cvttps2dq {%1, %0|%0, %1}" : "=x"(r) : "x"(a.v));
    return I32x4(r);
}

// The same truncation saturated by sign: a value of 2^31 or more gives INT32_MAX instead of
// INT32_MIN; below the range and NaN still give INT32_MIN, and every value in range is unchanged.
// The instruction's INT32_MIN in the lanes above the range has every bit flipped.
inline I32x4 toI32x4TruncateSaturate(F32x4 a) noexcept {
    return toI32x4Truncate(a) ^ bitCast<I32x4>(cmpGt(a, F32x4::broadcastBits(0x4EFFFFFFu)));  // 2147483520
}

// Scalar forms of the same conversion (CVTTSS2SI, CVTTSD2SI).
inline int32_t truncateToInt32(float s) noexcept {
    int32_t r;
    __asm__("cvttss2si {%1, %0|%0, %1}" : "=r"(r) : "x"(s));
    return r;
}
inline int32_t truncateToInt32(double s) noexcept {
    int32_t r;
    __asm__("cvttsd2si {%1, %0|%0, %1}" : "=r"(r) : "x"(s));
    return r;
}
// The 64-bit form (CVTTSS2SI with a 64-bit destination): NaN and values outside the 64-bit range
// give INT64_MIN.
inline int64_t truncateToInt64(float s) noexcept {
    int64_t r;
    __asm__("cvttss2si {%1, %0|%0, %1}" : "=r"(r) : "x"(s));
    return r;
}

// t = trunc(a); floor = t - (a < t ? 1 : 0). Exact for abs(a) < 2^31; outside that range and for
// NaN the truncation gives -2147483648, and so does the result.
inline F32x4 floor(F32x4 a) noexcept {
    F32x4 t(_mm_cvtepi32_ps(toI32x4Truncate(a).v));
    return t - (cmpLt(a, t) & F32x4::one());
}

// (a0, b0, a1, b1), (a2, b2, a3, b3)
inline F32x4 interleaveLow(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_unpacklo_ps(a.v, b.v)); }
inline F32x4 interleaveHigh(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_unpackhi_ps(a.v, b.v)); }
// (a0, a1, b0, b1), (a2, a3, b2, b3)
inline F32x4 lowHalves(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_movelh_ps(a.v, b.v)); }
inline F32x4 highHalves(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_movehl_ps(b.v, a.v)); }
// (a0, a2, b0, b2), (a1, a3, b1, b3)
inline F32x4 evenLanes(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))); }
inline F32x4 oddLanes(F32x4 a, F32x4 b) noexcept { return F32x4(_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))); }

// (a[L0], a[L1], a[L2], a[L3]): lane k of the result is lane Lk of a.
template <int L0, int L1, int L2, int L3>
inline F32x4 shuffle(F32x4 a) noexcept {
    static_assert(L0 >= 0 && L0 < 4 && L1 >= 0 && L1 < 4 && L2 >= 0 && L2 < 4 && L3 >= 0 && L3 < 4);
    return F32x4(_mm_shuffle_ps(a.v, a.v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6)));
}
// (a[L0], a[L1], b[L2], b[L3]) (SHUFPS).
template <int L0, int L1, int L2, int L3>
inline F32x4 shuffle(F32x4 a, F32x4 b) noexcept {
    static_assert(L0 >= 0 && L0 < 4 && L1 >= 0 && L1 < 4 && L2 >= 0 && L2 < 4 && L3 >= 0 && L3 < 4);
    return F32x4(_mm_shuffle_ps(a.v, b.v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6)));
}

// Lanes kN .. kN + 3 of a and b side by side (0 <= kN <= 4), as concatShift gives them by bytes:
// one or two SHUFPS where the byte shifts take three operations and a copy. The lanes move as
// they are, NaN payloads included.
template <int kN>
inline F32x4 concatLanes(F32x4 a, F32x4 b) noexcept {
    static_assert(kN >= 0 && kN <= 4);
    if constexpr (kN == 0) return a;
    if constexpr (kN == 4) return b;
    if constexpr (kN == 2) return shuffle<2, 3, 0, 1>(a, b);
    const F32x4 seam = shuffle<3, 3, 0, 0>(a, b);  // (a3, a3, b0, b0)
    if constexpr (kN == 1) return shuffle<1, 2, 0, 2>(a, seam);
    return shuffle<0, 2, 1, 2>(seam, b);
}

template <int N>
inline F32x4 broadcastLane(F32x4 a) noexcept {
    return shuffle<N, N, N, N>(a);
}
// Lane (n and 3) of a in every lane.
inline F32x4 broadcastLane(F32x4 a, int n) noexcept {
    switch (n & 3) {
        case 0:
            return broadcastLane<0>(a);
        case 1:
            return broadcastLane<1>(a);
        case 2:
            return broadcastLane<2>(a);
        default:
            return broadcastLane<3>(a);
    }
}

// out[k] = (a_k, b_k, c_k, d_k), k = 0..3.
inline void transpose4x4(F32x4 a, F32x4 b, F32x4 c, F32x4 d, F32x4 out[4]) noexcept {
    F32x4 t0 = interleaveLow(a, b);
    F32x4 t1 = interleaveLow(c, d);
    F32x4 t2 = interleaveHigh(a, b);
    F32x4 t3 = interleaveHigh(c, d);
    out[0] = lowHalves(t0, t1);
    out[1] = highHalves(t0, t1);
    out[2] = lowHalves(t2, t3);
    out[3] = highHalves(t2, t3);
}

// ---------------------------------------------------------------------------------------------
// I32x4
// ---------------------------------------------------------------------------------------------

inline int32_t lane0(I32x4 a) noexcept { return _mm_cvtsi128_si32(a.v); }

// (a[L0], a[L1], a[L2], a[L3]) (PSHUFD).
template <int L0, int L1, int L2, int L3>
inline I32x4 shuffle(I32x4 a) noexcept {
    static_assert(L0 >= 0 && L0 < 4 && L1 >= 0 && L1 < 4 && L2 >= 0 && L2 < 4 && L3 >= 0 && L3 < 4);
    return I32x4(_mm_shuffle_epi32(a.v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6)));
}
template <int N>
inline I32x4 broadcastLane(I32x4 a) noexcept {
    return shuffle<N, N, N, N>(a);
}
inline I32x4 broadcastLane0(I32x4 a) noexcept { return broadcastLane<0>(a); }
inline I32x4 broadcastLane3(I32x4 a) noexcept { return broadcastLane<3>(a); }
// Lane (n and 3) of a in every lane.
inline I32x4 broadcastLane(I32x4 a, int n) noexcept {
    switch (n & 3) {
        case 0:
            return broadcastLane<0>(a);
        case 1:
            return broadcastLane<1>(a);
        case 2:
            return broadcastLane<2>(a);
        default:
            return broadcastLane<3>(a);
    }
}

inline I32x4 add(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_add_epi32(a.v, b.v)); }
inline I32x4 sub(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_sub_epi32(a.v, b.v)); }

// Low 32 bits of a*b, the same for signed and unsigned lanes. Lanes 0 and 2 are multiplied to 64
// bits by PMULUDQ, lanes 1 and 3 likewise after a 4-byte shift; the low halves are gathered back.
inline I32x4 mulLow(I32x4 a, I32x4 b) noexcept {
    __m128i even = _mm_mul_epu32(a.v, b.v);
    __m128i odd = _mm_mul_epu32(_mm_srli_si128(a.v, 4), _mm_srli_si128(b.v, 4));
    return I32x4(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                    _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))));
}
inline I32x4 mulLowAdd(I32x4 a, I32x4 b, I32x4 c) noexcept { return add(mulLow(a, b), c); }

inline I32x4 operator+(I32x4 a, I32x4 b) noexcept { return add(a, b); }
inline I32x4 operator-(I32x4 a, I32x4 b) noexcept { return sub(a, b); }
inline I32x4 operator*(I32x4 a, I32x4 b) noexcept { return mulLow(a, b); }
inline I32x4& operator+=(I32x4& a, I32x4 b) noexcept { return a = a + b; }
inline I32x4& operator-=(I32x4& a, I32x4 b) noexcept { return a = a - b; }
inline I32x4& operator*=(I32x4& a, I32x4 b) noexcept { return a = a * b; }

inline I32x4 cmpEq(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_cmpeq_epi32(a.v, b.v)); }
inline I32x4 cmpGt(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_cmpgt_epi32(a.v, b.v)); }
inline I32x4 cmpLt(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_cmpgt_epi32(b.v, a.v)); }
inline I32x4 cmpGe(I32x4 a, I32x4 b) noexcept { return ~cmpLt(a, b); }
inline I32x4 cmpLe(I32x4 a, I32x4 b) noexcept { return ~cmpGt(a, b); }
inline I32x4 operator==(I32x4 a, I32x4 b) noexcept { return cmpEq(a, b); }
inline I32x4 operator<(I32x4 a, I32x4 b) noexcept { return cmpLt(a, b); }
inline I32x4 operator>(I32x4 a, I32x4 b) noexcept { return cmpGt(a, b); }
inline I32x4 cmpGtUnsigned(I32x4 a, I32x4 b) noexcept { return cmpGt(flipSignBit(a), flipSignBit(b)); }
inline I32x4 cmpLtUnsigned(I32x4 a, I32x4 b) noexcept { return cmpGtUnsigned(b, a); }

inline I32x4 min(I32x4 a, I32x4 b) noexcept { return select(cmpGt(b, a), a, b); }
inline I32x4 max(I32x4 a, I32x4 b) noexcept { return select(cmpGt(a, b), a, b); }
inline I32x4 minUnsigned(I32x4 a, I32x4 b) noexcept { return select(cmpGtUnsigned(b, a), a, b); }
inline I32x4 maxUnsigned(I32x4 a, I32x4 b) noexcept { return select(cmpGtUnsigned(a, b), a, b); }
// a > hi ? hi : (lo > a ? lo : a), signed, for lo <= hi.
inline I32x4 clamp(I32x4 a, I32x4 lo, I32x4 hi) noexcept {
    I32x4 mHi = cmpGt(a, hi);
    I32x4 mLo = cmpGt(lo, a);
    return (hi & mHi) | (lo & mLo) | andNot(mHi | mLo, a);
}

// All ones where a < 0.
inline I32x4 signMask(I32x4 a) noexcept { return I32x4(_mm_srai_epi32(a.v, 31)); }
// Wrapping: -2147483648 stays -2147483648.
inline I32x4 abs(I32x4 a) noexcept {
    I32x4 s = signMask(a);
    return (a ^ s) - s;
}

template <int N>
inline I32x4 shiftLeft(I32x4 a) noexcept {
    static_assert(N >= 0 && N < 32, "shift count out of range");
    return I32x4(_mm_slli_epi32(a.v, N));
}
template <int N>
inline I32x4 shiftRight(I32x4 a) noexcept {
    static_assert(N >= 0 && N < 32, "shift count out of range");
    return I32x4(_mm_srli_epi32(a.v, N));
}
template <int N>
inline I32x4 shiftRightArithmetic(I32x4 a) noexcept {
    static_assert(N >= 0 && N < 32, "shift count out of range");
    return I32x4(_mm_srai_epi32(a.v, N));
}
// Every lane shifted left by the count in c's low 64 bits; a count above 31 gives 0.
template <IntegerVector C>
inline I32x4 shiftLeft(I32x4 a, C count) noexcept {
    return I32x4(_mm_sll_epi32(a.v, count.v));
}
// Every lane shifted right by the count in c's low 64 bits, filling with the sign; a count above 31
// fills the whole lane.
template <IntegerVector C>
inline I32x4 shiftRightArithmetic(I32x4 a, C count) noexcept {
    return I32x4(_mm_sra_epi32(a.v, count.v));
}

// Rounded to nearest (CVTDQ2PS).
inline F32x4 toF32x4(I32x4 a) noexcept { return F32x4(_mm_cvtepi32_ps(a.v)); }

// (a0..a3, b0..b3), each saturated to -32768..32767 (PACKSSDW).
inline I16x8 packToI16Saturate(I32x4 a, I32x4 b) noexcept { return I16x8(_mm_packs_epi32(a.v, b.v)); }
// The low 16 bits of every lane, exactly.
inline I16x8 packLowHalves(I32x4 a, I32x4 b) noexcept {
    return packToI16Saturate(shiftRightArithmetic<16>(shiftLeft<16>(a)), shiftRightArithmetic<16>(shiftLeft<16>(b)));
}
// The low 16 bits read as 0..65535, saturated to 32767.
inline I16x8 packLowHalvesSaturate(I32x4 a, I32x4 b) noexcept {
    I32x4 low = I32x4::broadcast(0xFFFF);
    return packToI16Saturate(a & low, b & low);
}
// The high 16 bits of every lane, exactly.
inline I16x8 packHighHalves(I32x4 a, I32x4 b) noexcept {
    return packToI16Saturate(shiftRightArithmetic<16>(a), shiftRightArithmetic<16>(b));
}
// The high 16 bits read as 0..65535, saturated to 32767.
inline I16x8 packHighHalvesSaturate(I32x4 a, I32x4 b) noexcept {
    return packToI16Saturate(shiftRight<16>(a), shiftRight<16>(b));
}

// (a0, b0, a1, b1), (a2, b2, a3, b3)
inline I32x4 interleaveLow(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_unpacklo_epi32(a.v, b.v)); }
inline I32x4 interleaveHigh(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_unpackhi_epi32(a.v, b.v)); }
// (a0, a1, b0, b1)
inline I32x4 concatLowHalves(I32x4 a, I32x4 b) noexcept { return I32x4(_mm_unpacklo_epi64(a.v, b.v)); }

// Lanes n..n+3 of (a0, a1, a2, a3, b0, b1, b2, b3).
inline I32x4 concatShift2(I32x4 a, I32x4 b) noexcept { return shiftBytesRight<8>(a) | shiftBytesLeft<8>(b); }
inline I32x4 concatShift3(I32x4 a, I32x4 b) noexcept { return shiftBytesRight<12>(a) | shiftBytesLeft<4>(b); }
// n in 0..3; any other n gives b.
inline I32x4 concatShift(I32x4 a, I32x4 b, int n) noexcept {
    switch (n) {
        case 0:
            return a;
        case 1:
            return shiftBytesRight<4>(a) | shiftBytesLeft<12>(b);
        case 2:
            return concatShift2(a, b);
        case 3:
            return concatShift3(a, b);
        default:
            return b;
    }
}

// (a0, a1), (a2, a3), each zero-extended to 64 bits.
inline U64x2 zeroExtendLow(I32x4 a) noexcept { return U64x2(_mm_unpacklo_epi32(a.v, _mm_setzero_si128())); }
inline U64x2 zeroExtendHigh(I32x4 a) noexcept { return U64x2(_mm_unpackhi_epi32(a.v, _mm_setzero_si128())); }

// out[k] = (a_k, b_k, c_k, d_k), k = 0..3.
inline void transpose4x4(I32x4 a, I32x4 b, I32x4 c, I32x4 d, I32x4 out[4]) noexcept {
    I32x4 t0 = interleaveLow(a, c);
    I32x4 t1 = interleaveLow(b, d);
    I32x4 t2 = interleaveHigh(a, c);
    I32x4 t3 = interleaveHigh(b, d);
    out[0] = interleaveLow(t0, t1);
    out[1] = interleaveHigh(t0, t1);
    out[2] = interleaveLow(t2, t3);
    out[3] = interleaveHigh(t2, t3);
}

// In every lane, the lane of a, b, c or d chosen by the low two bits of i (0, 1, 2, 3).
inline I32x4 select4(I32x4 i, I32x4 a, I32x4 b, I32x4 c, I32x4 d) noexcept {
    I32x4 bit0 = shiftRightArithmetic<31>(shiftLeft<31>(i));
    I32x4 bit1 = shiftRightArithmetic<31>(shiftLeft<30>(i));
    return select(bit1, select(bit0, d, c), select(bit0, b, a));
}

// In each of the sixteen 2-bit fields of every lane, (a + b) mod 4 with no carry between fields:
// the low bit is a0 ^ b0, the high bit a1 ^ b1 ^ (a0 & b0).
inline I32x4 add2BitFields(I32x4 a, I32x4 b) noexcept {
    I32x4 carry = a & b & I32x4::broadcast(0x55555555);
    return (a ^ b) ^ shiftLeft<1>(carry);
}

namespace simd_detail {

// The index of lane K of an index vector, zero-extended.
template <int K>
inline uint32_t indexLane(I32x4 i) noexcept {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i.v, K)));
}
template <int K>
inline uint32_t indexLane(I16x8 i) noexcept {
    return static_cast<uint32_t>(_mm_extract_epi16(i.v, K));
}
// Four 32-bit elements put back together with interleaves, lane 0 first.
inline __m128i combine4(uint32_t e0, uint32_t e1, uint32_t e2, uint32_t e3) noexcept {
    __m128i lo =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(e0)), _mm_cvtsi32_si128(static_cast<int32_t>(e1)));
    __m128i hi =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(e2)), _mm_cvtsi32_si128(static_cast<int32_t>(e3)));
    return _mm_unpacklo_epi64(lo, hi);
}
template <typename T, typename Index>
inline I32x4 gather32(const T* p, Index i) noexcept {
    static_assert(sizeof(T) == 4);
    return I32x4(combine4(static_cast<uint32_t>(p[indexLane<0>(i)]), static_cast<uint32_t>(p[indexLane<1>(i)]),
                          static_cast<uint32_t>(p[indexLane<2>(i)]), static_cast<uint32_t>(p[indexLane<3>(i)])));
}
template <int First, typename T>
inline I32x4 gatherByU16(const T* p, I16x8 i) noexcept {
    static_assert(sizeof(T) == 4);
    return I32x4(
        combine4(static_cast<uint32_t>(p[indexLane<First>(i)]), static_cast<uint32_t>(p[indexLane<First + 1>(i)]),
                 static_cast<uint32_t>(p[indexLane<First + 2>(i)]), static_cast<uint32_t>(p[indexLane<First + 3>(i)])));
}

}  // namespace simd_detail

// (p[i0], p[i1], p[i2], p[i3]); indices read as unsigned 32-bit.
// NOTE: gathers make no bound check; the caller supplies valid indices.
inline I32x4 gather(const int32_t* p, I32x4 i) noexcept { return simd_detail::gather32(p, i); }
inline I32x4 gather(const uint32_t* p, I32x4 i) noexcept { return simd_detail::gather32(p, i); }
// The same from a table of 16-bit values, each zero-extended.
inline I32x4 gatherU16(const uint16_t* p, I32x4 i) noexcept {
    return I32x4(simd_detail::combine4(p[simd_detail::indexLane<0>(i)], p[simd_detail::indexLane<1>(i)],
                                       p[simd_detail::indexLane<2>(i)], p[simd_detail::indexLane<3>(i)]));
}
// 32-bit table values indexed by lanes 0-3 (or 4-7) of i, read as unsigned 16-bit.
inline I32x4 gatherByU16Low(const int32_t* p, I16x8 i) noexcept { return simd_detail::gatherByU16<0>(p, i); }
inline I32x4 gatherByU16Low(const uint32_t* p, I16x8 i) noexcept { return simd_detail::gatherByU16<0>(p, i); }
inline I32x4 gatherByU16High(const int32_t* p, I16x8 i) noexcept { return simd_detail::gatherByU16<4>(p, i); }
inline I32x4 gatherByU16High(const uint32_t* p, I16x8 i) noexcept { return simd_detail::gatherByU16<4>(p, i); }

// (p[i0], p[i1], p[i2], p[i3]) from a table of floats; indices read as unsigned 32-bit.
inline F32x4 gather(const float* p, I32x4 i) noexcept {
    __m128 e0 = _mm_load_ss(p + simd_detail::indexLane<0>(i));
    __m128 e1 = _mm_load_ss(p + simd_detail::indexLane<1>(i));
    __m128 e2 = _mm_load_ss(p + simd_detail::indexLane<2>(i));
    __m128 e3 = _mm_load_ss(p + simd_detail::indexLane<3>(i));
    return F32x4(_mm_movelh_ps(_mm_unpacklo_ps(e0, e1), _mm_unpacklo_ps(e2, e3)));
}
// out[k] = row i_k of a table of rows of four floats (16 bytes each), k = 0..3.
inline void gatherRows(const float* p, I32x4 i, F32x4 out[4]) noexcept {
    out[0] = F32x4::load(p + 4 * static_cast<uint64_t>(simd_detail::indexLane<0>(i)));
    out[1] = F32x4::load(p + 4 * static_cast<uint64_t>(simd_detail::indexLane<1>(i)));
    out[2] = F32x4::load(p + 4 * static_cast<uint64_t>(simd_detail::indexLane<2>(i)));
    out[3] = F32x4::load(p + 4 * static_cast<uint64_t>(simd_detail::indexLane<3>(i)));
}

// The four lanes of an index vector read as unsigned 32-bit, moved out two at a time (MOVQ): half
// the vector-to-integer moves of one per lane.
struct IndexLanes {
    uint32_t lane[4];
};
inline IndexLanes indexLanes(I32x4 i) noexcept {
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(i.v));
    const uint64_t high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(i.v, i.v)));
    return {{static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32), static_cast<uint32_t>(high),
             static_cast<uint32_t>(high >> 32)}};
}
// The 32 bits at p (any alignment) in lane 0, zero in the others (MOVD from memory).
inline I32x4 load32(const void* p) noexcept {
    int32_t bits;
    std::memcpy(&bits, p, 4);
    return I32x4(_mm_cvtsi32_si128(bits));
}
// The 32 bits at four addresses in lanes 0..3, lane j from at(j) (any alignment): four MOVDs put
// together in registers. The addresses are asked for in lane order, so that a caller's index
// arithmetic is scheduled as it is written.
template <typename Address>
[[gnu::always_inline]] inline I32x4 load32x4(Address at) noexcept {
    const I32x4 low = interleaveLow(load32(at(0)), load32(at(1)));
    const I32x4 high = interleaveLow(load32(at(2)), load32(at(3)));
    return concatLowHalves(low, high);
}

// ---------------------------------------------------------------------------------------------
// I16x8
// ---------------------------------------------------------------------------------------------

// Lane k of the result is lane Lk of a's low four lanes (PSHUFLW) / high four lanes (PSHUFHW);
// the other half is unchanged.
template <int L0, int L1, int L2, int L3>
inline I16x8 shuffleLow(I16x8 a) noexcept {
    static_assert(L0 >= 0 && L0 < 4 && L1 >= 0 && L1 < 4 && L2 >= 0 && L2 < 4 && L3 >= 0 && L3 < 4);
    return I16x8(_mm_shufflelo_epi16(a.v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6)));
}
template <int L0, int L1, int L2, int L3>
inline I16x8 shuffleHigh(I16x8 a) noexcept {
    static_assert(L0 >= 0 && L0 < 4 && L1 >= 0 && L1 < 4 && L2 >= 0 && L2 < 4 && L3 >= 0 && L3 < 4);
    return I16x8(_mm_shufflehi_epi16(a.v, L0 | (L1 << 2) | (L2 << 4) | (L3 << 6)));
}

// Lane N in every lane.
template <int N>
inline I16x8 broadcastLane(I16x8 a) noexcept {
    static_assert(N >= 0 && N < 8);
    if constexpr (N < 4) {
        __m128i low = shuffleLow<N, N, N, N>(a).v;
        return I16x8(_mm_shuffle_epi32(low, _MM_SHUFFLE(0, 0, 0, 0)));
    } else {
        __m128i high = shuffleHigh<N - 4, N - 4, N - 4, N - 4>(a).v;
        return I16x8(_mm_shuffle_epi32(high, _MM_SHUFFLE(2, 2, 2, 2)));
    }
}
inline I16x8 broadcastLane0(I16x8 a) noexcept { return broadcastLane<0>(a); }
inline I16x8 broadcastLane3(I16x8 a) noexcept { return broadcastLane<3>(a); }
// Lane n in every lane for n in 1..7; any other n gives lane 0.
inline I16x8 broadcastLane(I16x8 a, int n) noexcept {
    switch (n) {
        case 1:
            return broadcastLane<1>(a);
        case 2:
            return broadcastLane<2>(a);
        case 3:
            return broadcastLane<3>(a);
        case 4:
            return broadcastLane<4>(a);
        case 5:
            return broadcastLane<5>(a);
        case 6:
            return broadcastLane<6>(a);
        case 7:
            return broadcastLane<7>(a);
        default:
            return broadcastLane<0>(a);
    }
}

inline I16x8 add(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_add_epi16(a.v, b.v)); }
inline I16x8 sub(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_sub_epi16(a.v, b.v)); }
inline I16x8 addSaturate(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_adds_epi16(a.v, b.v)); }
inline I16x8 subSaturate(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_subs_epi16(a.v, b.v)); }
inline I16x8 addSaturateUnsigned(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_adds_epu16(a.v, b.v)); }
inline I16x8 subSaturateUnsigned(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_subs_epu16(a.v, b.v)); }
// a + a, wrapping. (Named for the operation `double`, a C++ keyword.)
inline I16x8 doubled(I16x8 a) noexcept { return add(a, a); }
// Low 16 bits of a*b; that plus c, wrapping.
inline I16x8 mulLow(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_mullo_epi16(a.v, b.v)); }
inline I16x8 mulLowAdd(I16x8 a, I16x8 b, I16x8 c) noexcept { return add(mulLow(a, b), c); }
// High 16 bits of the signed, unsigned 32-bit product.
inline I16x8 mulHigh(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_mulhi_epi16(a.v, b.v)); }
inline I16x8 mulHighUnsigned(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_mulhi_epu16(a.v, b.v)); }

inline I16x8 operator+(I16x8 a, I16x8 b) noexcept { return add(a, b); }
inline I16x8 operator-(I16x8 a, I16x8 b) noexcept { return sub(a, b); }
inline I16x8 operator*(I16x8 a, I16x8 b) noexcept { return mulLow(a, b); }
inline I16x8& operator+=(I16x8& a, I16x8 b) noexcept { return a = a + b; }
inline I16x8& operator-=(I16x8& a, I16x8 b) noexcept { return a = a - b; }
inline I16x8& operator*=(I16x8& a, I16x8 b) noexcept { return a = a * b; }

// (a0 b0 + a1 b1, a2 b2 + a3 b3, a4 b4 + a5 b5, a6 b6 + a7 b7), signed (PMADDWD).
inline I32x4 mulAddPairs(I16x8 a, I16x8 b) noexcept { return I32x4(_mm_madd_epi16(a.v, b.v)); }
// a_k a_k + b_k b_k for k = 0..3, 4..7.
inline I32x4 sumSquaresLow(I16x8 a, I16x8 b) noexcept {
    __m128i ab = _mm_unpacklo_epi16(a.v, b.v);
    return I32x4(_mm_madd_epi16(ab, ab));
}
inline I32x4 sumSquaresHigh(I16x8 a, I16x8 b) noexcept {
    __m128i ab = _mm_unpackhi_epi16(a.v, b.v);
    return I32x4(_mm_madd_epi16(ab, ab));
}

// (a + b + 1) >> 1, unsigned (PAVGW).
inline I16x8 averageUnsigned(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_avg_epu16(a.v, b.v)); }
// About (a + 3b) / 4.
inline I16x8 averageWeighted13(I16x8 a, I16x8 b) noexcept { return averageUnsigned(b, averageUnsigned(a, b)); }

inline I16x8 min(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_min_epi16(a.v, b.v)); }
inline I16x8 max(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_max_epi16(a.v, b.v)); }
inline I16x8 absDiffSaturate(I16x8 a, I16x8 b) noexcept { return max(subSaturate(a, b), subSaturate(b, a)); }

// a - a t / 65536 + b t / 65536, wrapping: t is a fraction in 65536ths.
inline I16x8 lerpFraction16(I16x8 a, I16x8 b, I16x8 t) noexcept {
    return a - mulHighUnsigned(a, t) + mulHighUnsigned(b, t);
}
// (a (32 - t) + b t + 16) >> 5 for t in 0..32, in 32 bits with the lanes read as unsigned, packed
// back with signed saturation.
inline I16x8 lerpFraction5(I16x8 a, I16x8 b, I16x8 t) noexcept {
    __m128i w = _mm_sub_epi16(_mm_set1_epi16(32), t.v);
    __m128i aLo = _mm_mullo_epi16(a.v, w), aHi = _mm_mulhi_epu16(a.v, w);
    __m128i bLo = _mm_mullo_epi16(b.v, t.v), bHi = _mm_mulhi_epu16(b.v, t.v);
    __m128i round = _mm_set1_epi32(16);
    __m128i low = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(aLo, aHi), _mm_unpacklo_epi16(bLo, bHi)), round);
    __m128i high = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(aLo, aHi), _mm_unpackhi_epi16(bLo, bHi)), round);
    return I16x8(_mm_packs_epi32(_mm_srli_epi32(low, 5), _mm_srli_epi32(high, 5)));
}

inline I16x8 cmpEq(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_cmpeq_epi16(a.v, b.v)); }
inline I16x8 cmpGt(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_cmpgt_epi16(a.v, b.v)); }
inline I16x8 cmpLt(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_cmpgt_epi16(b.v, a.v)); }
inline I16x8 operator==(I16x8 a, I16x8 b) noexcept { return cmpEq(a, b); }
inline I16x8 operator<(I16x8 a, I16x8 b) noexcept { return cmpLt(a, b); }
inline I16x8 operator>(I16x8 a, I16x8 b) noexcept { return cmpGt(a, b); }
// 0 > a.
inline I16x8 isNegative(I16x8 a) noexcept { return cmpGt(I16x8::zero(), a); }
inline I16x8 cmpGtUnsigned(I16x8 a, I16x8 b) noexcept { return cmpGt(flipSignBit(a), flipSignBit(b)); }
inline I16x8 cmpLtUnsigned(I16x8 a, I16x8 b) noexcept { return cmpGtUnsigned(b, a); }
// Unsigned a <= b: nothing is left of a after subtracting b with unsigned saturation.
inline I16x8 cmpLeUnsigned(I16x8 a, I16x8 b) noexcept { return cmpEq(subSaturateUnsigned(a, b), I16x8::zero()); }
inline I16x8 cmpGeUnsigned(I16x8 a, I16x8 b) noexcept { return cmpEq(subSaturateUnsigned(b, a), I16x8::zero()); }
inline I16x8 minUnsigned(I16x8 a, I16x8 b) noexcept { return select(cmpGtUnsigned(b, a), a, b); }
inline I16x8 maxUnsigned(I16x8 a, I16x8 b) noexcept { return select(cmpGtUnsigned(a, b), a, b); }

template <int N>
inline I16x8 shiftLeft(I16x8 a) noexcept {
    static_assert(N >= 0 && N < 16, "shift count out of range");
    return I16x8(_mm_slli_epi16(a.v, N));
}
template <int N>
inline I16x8 shiftRight(I16x8 a) noexcept {
    static_assert(N >= 0 && N < 16, "shift count out of range");
    return I16x8(_mm_srli_epi16(a.v, N));
}
template <int N>
inline I16x8 shiftRightArithmetic(I16x8 a) noexcept {
    static_assert(N >= 0 && N < 16, "shift count out of range");
    return I16x8(_mm_srai_epi16(a.v, N));
}
// Every lane shifted left by the count in c's low 64 bits; a count above 15 gives 0.
template <IntegerVector C>
inline I16x8 shiftLeft(I16x8 a, C count) noexcept {
    return I16x8(_mm_sll_epi16(a.v, count.v));
}

// (a0..a7, b0..b7), signed lanes saturated to 0..255 (PACKUSWB).
inline U8x16 packToU8Saturate(I16x8 a, I16x8 b) noexcept { return U8x16(_mm_packus_epi16(a.v, b.v)); }
// Signed lanes saturated to -128..127 (PACKSSWB).
inline U8x16 packToI8Saturate(I16x8 a, I16x8 b) noexcept { return U8x16(_mm_packs_epi16(a.v, b.v)); }
// Lanes read as 0..65535, saturated to 255: min(x, 255) = x - max(x - 255, 0), then packed.
inline U8x16 packUnsignedToU8Saturate(I16x8 a, I16x8 b) noexcept {
    I16x8 limit = I16x8::broadcast(255);
    return packToU8Saturate(a - subSaturateUnsigned(a, limit), b - subSaturateUnsigned(b, limit));
}
// The low byte, the high byte of every lane.
inline U8x16 packLowBytes(I16x8 a, I16x8 b) noexcept {
    I16x8 low = I16x8::broadcast(0x00FF);
    return packToU8Saturate(a & low, b & low);
}
inline U8x16 packHighBytes(I16x8 a, I16x8 b) noexcept { return packToU8Saturate(shiftRight<8>(a), shiftRight<8>(b)); }
// 15-bit L16 values to 8 bits: every lane shifted right by 7 (logical), then saturated to 0..255.
inline U8x16 packShiftRight7ToU8(I16x8 a, I16x8 b) noexcept {
    return packToU8Saturate(shiftRight<7>(a), shiftRight<7>(b));
}

// Lanes 0-3, 4-7 widened to 32 bits.
inline I32x4 zeroExtendLow(I16x8 a) noexcept { return I32x4(_mm_unpacklo_epi16(a.v, _mm_setzero_si128())); }
inline I32x4 zeroExtendHigh(I16x8 a) noexcept { return I32x4(_mm_unpackhi_epi16(a.v, _mm_setzero_si128())); }
inline I32x4 signExtendLow(I16x8 a) noexcept { return I32x4(_mm_srai_epi32(_mm_unpacklo_epi16(a.v, a.v), 16)); }
inline I32x4 signExtendHigh(I16x8 a) noexcept { return I32x4(_mm_srai_epi32(_mm_unpackhi_epi16(a.v, a.v), 16)); }

// (a0, a0, a1, a1, a2, a2, a3, a3), the same of lanes 4-7.
inline I16x8 duplicateLow(I16x8 a) noexcept { return I16x8(_mm_unpacklo_epi16(a.v, a.v)); }
inline I16x8 duplicateHigh(I16x8 a) noexcept { return I16x8(_mm_unpackhi_epi16(a.v, a.v)); }
// (a0, b0, a1, b1, a2, b2, a3, b3), the same of lanes 4-7.
inline I16x8 interleaveLow(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_unpacklo_epi16(a.v, b.v)); }
inline I16x8 interleaveHigh(I16x8 a, I16x8 b) noexcept { return I16x8(_mm_unpackhi_epi16(a.v, b.v)); }

// In each 64-bit half: (a3, b0, b1, b2) of that half's four lanes.
inline I16x8 concatShift3PerHalf(I16x8 a, I16x8 b) noexcept {
    return I16x8(_mm_or_si128(_mm_srli_epi64(a.v, 48), _mm_slli_epi64(b.v, 16)));
}
// In each 64-bit half: lanes k..k+3 of that half's (a0..a3, b0..b3), k = n and 3. A shift by 64
// gives 0, so k = 0 gives a without a branch.
inline I16x8 concatShiftPerHalf(I16x8 a, I16x8 b, int n) noexcept {
    int bits = 16 * (n & 3);
    return I16x8(
        _mm_or_si128(_mm_srl_epi64(a.v, _mm_cvtsi32_si128(bits)), _mm_sll_epi64(b.v, _mm_cvtsi32_si128(64 - bits))));
}

namespace simd_detail {

template <typename T>
inline I16x8 gather16(const T* p, I16x8 i) noexcept {
    static_assert(sizeof(T) == 2);
    __m128i r = _mm_cvtsi32_si128(static_cast<uint16_t>(p[indexLane<0>(i)]));
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<1>(i)]), 1);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<2>(i)]), 2);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<3>(i)]), 3);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<4>(i)]), 4);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<5>(i)]), 5);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<6>(i)]), 6);
    r = _mm_insert_epi16(r, static_cast<uint16_t>(p[indexLane<7>(i)]), 7);
    return I16x8(r);
}

}  // namespace simd_detail

// Lane K replaced by the 16 bits at p (PINSRW from memory); the other lanes unchanged.
template <int K>
inline I16x8 insertLane(I16x8 a, const void* p) noexcept {
    static_assert(K >= 0 && K < 8);
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    return I16x8(_mm_insert_epi16(a.v, bits, K));
}

// Lanes First..First + 3 replaced by the 16 bits at four addresses, lane First + j from at(j), in
// lane order; the other lanes unchanged.
template <int First, typename Address>
[[gnu::always_inline]] inline I16x8 insertLanes4(I16x8 a, Address at) noexcept {
    static_assert(First >= 0 && First <= 4);
    a = insertLane<First>(a, at(0));
    a = insertLane<First + 1>(a, at(1));
    a = insertLane<First + 2>(a, at(2));
    return insertLane<First + 3>(a, at(3));
}

// (p[i0], .., p[i7]) from a table of 16-bit values; indices read as unsigned 16-bit. No bound check.
inline I16x8 gather(const int16_t* p, I16x8 i) noexcept { return simd_detail::gather16(p, i); }
inline I16x8 gather(const uint16_t* p, I16x8 i) noexcept { return simd_detail::gather16(p, i); }

// s | (t << 16), s in 0..65535.
inline uint32_t packWordPair(uint32_t s, uint32_t t) noexcept { return s | (t << 16); }

// ---------------------------------------------------------------------------------------------
// U8x16
// ---------------------------------------------------------------------------------------------

inline U8x16 broadcastByte0(U8x16 a) noexcept {
    __m128i pairs = _mm_unpacklo_epi8(a.v, a.v);
    return U8x16(_mm_shuffle_epi32(_mm_unpacklo_epi16(pairs, pairs), _MM_SHUFFLE(0, 0, 0, 0)));
}

inline U8x16 add(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_add_epi8(a.v, b.v)); }
inline U8x16 sub(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_sub_epi8(a.v, b.v)); }
inline U8x16 operator+(U8x16 a, U8x16 b) noexcept { return add(a, b); }
inline U8x16 operator-(U8x16 a, U8x16 b) noexcept { return sub(a, b); }
inline U8x16& operator+=(U8x16& a, U8x16 b) noexcept { return a = a + b; }
inline U8x16& operator-=(U8x16& a, U8x16 b) noexcept { return a = a - b; }
inline U8x16 addSaturate(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_adds_epu8(a.v, b.v)); }
inline U8x16 subSaturate(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_subs_epu8(a.v, b.v)); }
// Bytes read as signed, saturating to -128..127.
inline U8x16 addSaturateSigned(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_adds_epi8(a.v, b.v)); }
// (a + b + 1) >> 1 (PAVGB).
inline U8x16 average(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_avg_epu8(a.v, b.v)); }
inline U8x16 averageWeighted13(U8x16 a, U8x16 b) noexcept { return average(b, average(a, b)); }
inline U8x16 min(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_min_epu8(a.v, b.v)); }
inline U8x16 max(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_max_epu8(a.v, b.v)); }
// abs(a - b)
inline U8x16 absDiff(U8x16 a, U8x16 b) noexcept { return subSaturate(a, b) | subSaturate(b, a); }

inline U8x16 cmpEq(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_cmpeq_epi8(a.v, b.v)); }
inline U8x16 cmpGtSigned(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_cmpgt_epi8(a.v, b.v)); }
inline U8x16 isNegativeSigned(U8x16 a) noexcept { return cmpGtSigned(U8x16::zero(), a); }
inline U8x16 cmpGtUnsigned(U8x16 a, U8x16 b) noexcept { return cmpGtSigned(flipSignBit(a), flipSignBit(b)); }
inline U8x16 cmpLtUnsigned(U8x16 a, U8x16 b) noexcept { return cmpGtUnsigned(b, a); }
// Unsigned a >= b, a <= b: max(a, b) == a, min(a, b) == a.
inline U8x16 cmpGe(U8x16 a, U8x16 b) noexcept { return cmpEq(max(a, b), a); }
inline U8x16 cmpLe(U8x16 a, U8x16 b) noexcept { return cmpEq(min(a, b), a); }
inline U8x16 operator==(U8x16 a, U8x16 b) noexcept { return cmpEq(a, b); }
inline U8x16 operator<(U8x16 a, U8x16 b) noexcept { return cmpLtUnsigned(a, b); }
inline U8x16 operator>(U8x16 a, U8x16 b) noexcept { return cmpGtUnsigned(a, b); }

// Bytes 0-7, 8-15 widened to 16 bits: zero-extended; each byte twice (x * 257); in the high byte (x * 256).
inline I16x8 zeroExtendLow(U8x16 a) noexcept { return I16x8(_mm_unpacklo_epi8(a.v, _mm_setzero_si128())); }
inline I16x8 zeroExtendHigh(U8x16 a) noexcept { return I16x8(_mm_unpackhi_epi8(a.v, _mm_setzero_si128())); }
inline I16x8 duplicateLow(U8x16 a) noexcept { return I16x8(_mm_unpacklo_epi8(a.v, a.v)); }
inline I16x8 duplicateHigh(U8x16 a) noexcept { return I16x8(_mm_unpackhi_epi8(a.v, a.v)); }
inline I16x8 toHighByteLow(U8x16 a) noexcept { return I16x8(_mm_unpacklo_epi8(_mm_setzero_si128(), a.v)); }
inline I16x8 toHighByteHigh(U8x16 a) noexcept { return I16x8(_mm_unpackhi_epi8(_mm_setzero_si128(), a.v)); }
// Bytes 0-3 widened to 32 bits.
inline I32x4 zeroExtendBytes0To3(U8x16 a) noexcept { return zeroExtendLow(zeroExtendLow(a)); }

// out[k] = bytes 4k..4k+3 as floats 0.0..255.0, k = 0..3.
inline void toFourF32x4(U8x16 a, F32x4 out[4]) noexcept {
    I16x8 low = zeroExtendLow(a);
    I16x8 high = zeroExtendHigh(a);
    out[0] = toF32x4(zeroExtendLow(low));
    out[1] = toF32x4(zeroExtendHigh(low));
    out[2] = toF32x4(zeroExtendLow(high));
    out[3] = toF32x4(zeroExtendHigh(high));
}

// Every lane truncated toward zero, saturated to -32768..32767, then to 0..255; a gives bytes 0-3,
// d bytes 12-15.
inline U8x16 fourToU8x16(F32x4 a, F32x4 b, F32x4 c, F32x4 d) noexcept {
    return packToU8Saturate(packToI16Saturate(toI32x4Truncate(a), toI32x4Truncate(b)),
                            packToI16Saturate(toI32x4Truncate(c), toI32x4Truncate(d)));
}
// The same for one vector: its four bytes repeated four times.
inline U8x16 toU8x16Replicated(F32x4 a) noexcept {
    I16x8 words = packToI16Saturate(toI32x4Truncate(a), toI32x4Truncate(a));
    return packToU8Saturate(words, words);
}

// (a0, b0, a1, b1, .., a7, b7), the same of bytes 8-15.
inline U8x16 interleaveLow(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_unpacklo_epi8(a.v, b.v)); }
inline U8x16 interleaveHigh(U8x16 a, U8x16 b) noexcept { return U8x16(_mm_unpackhi_epi8(a.v, b.v)); }

// Four pixels of four bytes into four runs of one byte each:
// (a0, a4, a8, a12, a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15).
inline U8x16 transpose4x4Bytes(U8x16 a) noexcept {
    U8x16 u = interleaveLow(a, shiftBytesRight<8>(a));
    return interleaveLow(u, shiftBytesRight<8>(u));
}

// Int whose bit k is the top bit of byte k (PMOVMSKB).
inline int moveMask(U8x16 a) noexcept { return _mm_movemask_epi8(a.v); }

// About a * b / 255: r = (a * 257 b) >> 16, then r + 1 where r >= 127.
// (255, 255) gives 255, (128, 255) 128, (127, 255) 126, (a, 0) 0.
inline U8x16 mulNormalized(U8x16 a, U8x16 b) noexcept {
    I16x8 low = mulHighUnsigned(zeroExtendLow(a), duplicateLow(b));
    I16x8 high = mulHighUnsigned(zeroExtendHigh(a), duplicateHigh(b));
    U8x16 r = packToU8Saturate(low, high);
    U8x16 roundUp = cmpEq(max(r, U8x16::broadcast(127)), r);
    return r - roundUp;  // a mask byte is -1
}

// About 21/64 of x by a chain of rounding averages: 3 gives 1, 6 gives 2, 100 gives 33, 255 gives 84.
inline U8x16 divideBy3Approx(U8x16 x) noexcept {
    U8x16 z = U8x16::zero();
    U8x16 q = average(average(x, z), z);
    U8x16 r = average(x, q);
    r = average(r, z);
    r = average(r, x);
    return average(r, z);
}

// About c * 255 / alpha per byte, at most 255; alpha = 0 gives 0.
// k = 2 trunc(32640 / alpha) in 16 bits (alpha = 0: +inf truncates to INT32_MIN, saturates to
// -32768 and doubles to 0); result = min(255, (256 c k) >> 16).
// NOTE: the product is unsigned 16-bit and reaches 65025 for alpha = 1, so it is saturated as
// unsigned; a signed pack would turn every colour of 129 or more over alpha 1 into 0.
inline U8x16 unpremultiply(U8x16 c, U8x16 alpha) noexcept {
    F32x4 a[4];
    toFourF32x4(alpha, a);
    F32x4 numerator = F32x4::broadcast(32640.0f);
    I16x8 kLow = packToI16Saturate(toI32x4Truncate(numerator / a[0]), toI32x4Truncate(numerator / a[1]));
    I16x8 kHigh = packToI16Saturate(toI32x4Truncate(numerator / a[2]), toI32x4Truncate(numerator / a[3]));
    I16x8 low = mulHighUnsigned(toHighByteLow(c), doubled(kLow));
    I16x8 high = mulHighUnsigned(toHighByteHigh(c), doubled(kHigh));
    return packUnsignedToU8Saturate(low, high);
}

// De-interleaves 16 RGBA8 pixels (byte 0 = R .. 3 = A) into planes R, G, B, A written to out[0..3]
// (lane k = pixel k). Each 16-byte group read as I16x8 holds R + 256 G and B + 256 A; two rounds
// of "low bytes, high bytes" packs separate them. Every packed value is 0..255, so the saturation
// never changes a value.
inline void deinterleaveRgba8Groups(U8x16 g0, U8x16 g1, U8x16 g2, U8x16 g3, uint8_t* const out[4]) noexcept {
    I16x8 rb01 = bitCast<I16x8>(packLowBytes(bitCast<I16x8>(g0), bitCast<I16x8>(g1)));   // R0 B0 R1 B1 ..
    I16x8 ga01 = bitCast<I16x8>(packHighBytes(bitCast<I16x8>(g0), bitCast<I16x8>(g1)));  // G0 A0 G1 A1 ..
    I16x8 rb23 = bitCast<I16x8>(packLowBytes(bitCast<I16x8>(g2), bitCast<I16x8>(g3)));
    I16x8 ga23 = bitCast<I16x8>(packHighBytes(bitCast<I16x8>(g2), bitCast<I16x8>(g3)));
    store(packLowBytes(rb01, rb23), out[0]);
    store(packLowBytes(ga01, ga23), out[1]);
    store(packHighBytes(rb01, rb23), out[2]);
    store(packHighBytes(ga01, ga23), out[3]);
}
// From 64 consecutive bytes.
inline void deinterleaveRgba8(const uint8_t* p, uint8_t* const out[4]) noexcept {
    deinterleaveRgba8Groups(U8x16::load(p), U8x16::load(p + 16), U8x16::load(p + 32), U8x16::load(p + 48), out);
}
// From four groups of 16 bytes (4 pixels each).
inline void deinterleaveRgba8(const uint8_t* const groups[4], uint8_t* const out[4]) noexcept {
    deinterleaveRgba8Groups(U8x16::load(groups[0]), U8x16::load(groups[1]), U8x16::load(groups[2]),
                            U8x16::load(groups[3]), out);
}

// The inverse: planes[0..3] = R, G, B, A of 16 pixels into RGBA8 pixels, 4 per 16-byte group.
inline void interleaveRgba8Groups(const uint8_t* const planes[4], uint8_t* g0, uint8_t* g1, uint8_t* g2,
                                  uint8_t* g3) noexcept {
    U8x16 r = U8x16::load(planes[0]), g = U8x16::load(planes[1]);
    U8x16 b = U8x16::load(planes[2]), a = U8x16::load(planes[3]);
    U8x16 t0 = interleaveLow(r, b), t1 = interleaveLow(g, a);    // R B pairs, G A pairs of pixels 0-7
    U8x16 t2 = interleaveHigh(r, b), t3 = interleaveHigh(g, a);  // the same of pixels 8-15
    store(interleaveLow(t0, t1), g0);
    store(interleaveHigh(t0, t1), g1);
    store(interleaveLow(t2, t3), g2);
    store(interleaveHigh(t2, t3), g3);
}
// To 64 consecutive bytes.
inline void interleaveRgba8(const uint8_t* const planes[4], uint8_t* p) noexcept {
    interleaveRgba8Groups(planes, p, p + 16, p + 32, p + 48);
}
// To four groups of 16 bytes.
inline void interleaveRgba8(const uint8_t* const planes[4], uint8_t* const groups[4]) noexcept {
    interleaveRgba8Groups(planes, groups[0], groups[1], groups[2], groups[3]);
}

// r | g << 8 | b << 16 | a << 24, and the same without a; the channels are 0..255.
inline uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) noexcept {
    return r | (g << 8) | (b << 16) | (a << 24);
}
inline uint32_t packRgb(uint32_t r, uint32_t g, uint32_t b) noexcept { return r | (g << 8) | (b << 16); }

// ---------------------------------------------------------------------------------------------
// U64x2
// ---------------------------------------------------------------------------------------------

// Wrapping modulo 2^64.
inline U64x2 add(U64x2 a, U64x2 b) noexcept { return U64x2(_mm_add_epi64(a.v, b.v)); }
inline U64x2 sub(U64x2 a, U64x2 b) noexcept { return U64x2(_mm_sub_epi64(a.v, b.v)); }
inline U64x2 operator+(U64x2 a, U64x2 b) noexcept { return add(a, b); }
inline U64x2 operator-(U64x2 a, U64x2 b) noexcept { return sub(a, b); }
inline U64x2& operator+=(U64x2& a, U64x2 b) noexcept { return a = a + b; }
inline U64x2& operator-=(U64x2& a, U64x2 b) noexcept { return a = a - b; }

// (a.u32[0] * b.u32[0], a.u32[2] * b.u32[2]) as unsigned 64-bit products (PMULUDQ).
inline U64x2 mulEvenU32(U64x2 a, U64x2 b) noexcept { return U64x2(_mm_mul_epu32(a.v, b.v)); }

template <int N>
inline U64x2 shiftLeft(U64x2 a) noexcept {
    static_assert(N >= 0 && N < 64, "shift count out of range");
    return U64x2(_mm_slli_epi64(a.v, N));
}
template <int N>
inline U64x2 shiftRight(U64x2 a) noexcept {
    static_assert(N >= 0 && N < 64, "shift count out of range");
    return U64x2(_mm_srli_epi64(a.v, N));
}
// Logical shifts by the count in c's low 64 bits; a count above 63 gives 0.
template <IntegerVector C>
inline U64x2 shiftLeft(U64x2 a, C count) noexcept {
    return U64x2(_mm_sll_epi64(a.v, count.v));
}
template <IntegerVector C>
inline U64x2 shiftRight(U64x2 a, C count) noexcept {
    return U64x2(_mm_srl_epi64(a.v, count.v));
}
// Lanes read as signed, shifted right by n (SSE2 has no 64-bit arithmetic shift): the logical
// shift, with the vacated high bits filled from the sign. n of 64 or more gives 0 or -1; a
// negative n counts as huge.
inline U64x2 shiftRightArithmetic(U64x2 a, int n) noexcept {
    __m128i count = _mm_cvtsi32_si128(n);
    // The sign of each 64-bit lane, taken from its high 32-bit half and copied to both halves.
    __m128i signs = _mm_shuffle_epi32(_mm_cmpgt_epi32(_mm_setzero_si128(), a.v), _MM_SHUFFLE(3, 3, 1, 1));
    __m128i fill = _mm_andnot_si128(_mm_srl_epi64(_mm_set1_epi32(-1), count), signs);
    return U64x2(_mm_or_si128(_mm_srl_epi64(a.v, count), fill));
}
inline U64x2 shiftRightArithmetic1(U64x2 a) noexcept { return shiftRightArithmetic(a, 1); }

// (a0, b0), (a1, b1)
inline U64x2 interleaveLow(U64x2 a, U64x2 b) noexcept { return U64x2(_mm_unpacklo_epi64(a.v, b.v)); }
inline U64x2 interleaveHigh(U64x2 a, U64x2 b) noexcept { return U64x2(_mm_unpackhi_epi64(a.v, b.v)); }
// (a0, a0), (a1, a1)
inline U64x2 duplicateLow(U64x2 a) noexcept { return interleaveLow(a, a); }
inline U64x2 duplicateHigh(U64x2 a) noexcept { return interleaveHigh(a, a); }

// Lanes k .. k + 3 of (a0 .. a3, b0 .. b3), 16-bit lanes, k = 0 .. 4; in the low half.
inline I16x8 laneWindow16(I16x8 a, I16x8 b, uint32_t k) noexcept {
    const I16x8 q = bitCast<I16x8>(interleaveLow(bitCast<U64x2>(a), bitCast<U64x2>(b)));
    switch (k) {
        case 0:
            return q;
        case 1:
            return shiftBytesRight<2>(q);
        case 2:
            return shiftBytesRight<4>(q);
        case 3:
            return shiftBytesRight<6>(q);
        default:
            return shiftBytesRight<8>(q);
    }
}

}  // namespace velnorath
