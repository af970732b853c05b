// Fast numeric approximations that kernels inline: polynomial exp2, log2 and pow, cosine and sine
// of a phase in turns, and a few scalar helpers.
//
// All arithmetic is single precision, evaluated in the order written (no contraction, no
// reassociation), with constants given by their bit patterns, so results are the same on every
// x86-64. Results depend on the calling thread's MXCSR: engine threads flush denormal results to 0.
#pragma once

#include "image/simd.h"

namespace velnorath {

// About 2^x.
//   x is clamped to [-126.999992, 129]; a NaN lane becomes 129 (MINPS gives its second operand).
//   k = trunc(x - 0.5), f = x - k in (-0.5, 1.5), e = 2^k built from its exponent bits (0 for
//   k = -127, +inf for k = 128), result = p(f) * e with a degree-5 polynomial p.
// exp2Approx(0) is 0.99999994, exp2Approx(128) the largest finite float, above 128 +inf, and
// x <= -126.5 gives 0.
inline F32x4 exp2Approx(F32x4 x) noexcept {
    x = min(x, F32x4::broadcast(129.0f));
    x = max(x, F32x4::broadcastBits(0xC2FDFFFFu));  // -126.999992
    I32x4 k = toI32x4Truncate(x - F32x4::half());
    F32x4 f = x - toF32x4(k);
    F32x4 e = bitCast<F32x4>(shiftLeft<23>(k + I32x4::broadcast(127)));
    F32x4 p = F32x4::broadcastBits(0x3AF61905u);    // c5 = 0.00187757669
    p = p * f + F32x4::broadcastBits(0x3C134806u);  // c4 = 0.00898933969
    p = p * f + F32x4::broadcastBits(0x3D64AA23u);  // c3 = 0.0558263175
    p = p * f + F32x4::broadcastBits(0x3E75EAD4u);  // c2 = 0.240153611
    p = p * f + F32x4::broadcastBits(0x3F31727Bu);  // c1 = 0.693153083
    p = p * f + F32x4::broadcastBits(0x3F7FFFFFu);  // c0 = 0.99999994
    return p * e;
}

// About log2(abs(x)): the exponent field gives e, the mantissa m in [1, 2) feeds a degree-4
// polynomial: result = p(m) * (m - 1) + e. The sign bit is ignored; log2Approx(0) is -127 and
// log2Approx(+inf) is 128.
inline F32x4 log2Approx(F32x4 x) noexcept {
    I32x4 bits = bitCast<I32x4>(x);
    F32x4 m = bitCast<F32x4>((bits & I32x4::broadcast(0x007FFFFF)) | I32x4::broadcast(0x3F800000));
    F32x4 e = toF32x4(shiftRight<23>(bits & I32x4::broadcast(0x7F800000)) - I32x4::broadcast(127));
    F32x4 p = F32x4::broadcastBits(0x3D74552Fu);    // d4 = 0.0596515499
    p = p * m + F32x4::broadcastBits(0xBEEE7397u);  // d3 = -0.465725631
    p = p * m + F32x4::broadcastBits(0x3FBD96DDu);  // d2 = 1.48116648
    p = p * m + F32x4::broadcastBits(0xC02153F6u);  // d1 = -2.52074957
    p = p * m + F32x4::broadcastBits(0x4038D96Cu);  // d0 = 2.88827038
    return p * (m - F32x4::one()) + e;
}

// About x^y for x >= 0: exp2Approx(log2Approx(x) * y).
// NOTE: powApprox(x, 0) and powApprox(1, y) are 0.99999994, not 1.
inline F32x4 powApprox(F32x4 x, F32x4 y) noexcept { return exp2Approx(log2Approx(x) * y); }

// step(0) to step(3) as four statements, not a loop: GCC at -O2 leaves a loop of four rolled and
// keeps the arrays it walks in stack memory.
template <typename Step>
[[gnu::always_inline]] inline void eachOfFour(Step step) {
    step(0);
    step(1);
    step(2);
    step(3);
}

// powApprox of four vectors, x[j] = powApprox(x[j], y): each step of log2Approx and exp2Approx
// on all four before the next, the same operations on each vector and so the same bits. Written
// one power after the other, the first power's chain of some thirty dependent operations fills
// the processor's scheduler and the other three wait behind it; side by side they overlap.
[[gnu::always_inline]] inline void powApprox4(F32x4 (&x)[4], F32x4 y) noexcept {
    // log2Approx
    F32x4 m[4], e[4], p[4];
    eachOfFour([&](int j) __attribute__((always_inline)) {
        const I32x4 bits = bitCast<I32x4>(x[j]);
        m[j] = bitCast<F32x4>((bits & I32x4::broadcast(0x007FFFFF)) | I32x4::broadcast(0x3F800000));
        e[j] = toF32x4(shiftRight<23>(bits & I32x4::broadcast(0x7F800000)) - I32x4::broadcast(127));
    });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = F32x4::broadcastBits(0x3D74552Fu) * m[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0xBEEE7397u); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * m[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3FBD96DDu); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * m[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0xC02153F6u); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * m[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x4038D96Cu); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * (m[j] - F32x4::one()); });
    // exp2Approx of log2 x * y
    F32x4 z[4], f[4];
    eachOfFour([&](int j) __attribute__((always_inline)) {
        z[j] = (p[j] + e[j]) * y;
        z[j] = min(z[j], F32x4::broadcast(129.0f));
        z[j] = max(z[j], F32x4::broadcastBits(0xC2FDFFFFu));
    });
    eachOfFour([&](int j) __attribute__((always_inline)) {
        const I32x4 k = toI32x4Truncate(z[j] - F32x4::half());
        f[j] = z[j] - toF32x4(k);
        e[j] = bitCast<F32x4>(shiftLeft<23>(k + I32x4::broadcast(127)));
    });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = F32x4::broadcastBits(0x3AF61905u) * f[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3C134806u); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * f[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3D64AA23u); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * f[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3E75EAD4u); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * f[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3F31727Bu); });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] * f[j]; });
    eachOfFour([&](int j) __attribute__((always_inline)) { p[j] = p[j] + F32x4::broadcastBits(0x3F7FFFFFu); });
    eachOfFour([&](int j) __attribute__((always_inline)) { x[j] = p[j] * e[j]; });
}

// (cos 2 pi x0, sin 2 pi x1, cos 2 pi x2, sin 2 pi x3), x in turns; absolute error below 1.5e-5
// for abs(x) <= 2. A quarter turn of offset turns the cosine lanes into sines; the phase is folded
// to u in [-0.25, 0.25] and an odd degree-7 polynomial gives sin(2 pi u).
inline F32x4 cosSinTurnsApprox(F32x4 x) noexcept {
    F32x4 v = abs(x + F32x4::set(0.5f, 0.25f, 0.5f, 0.25f));
    F32x4 f = v - toF32x4(toI32x4Truncate(v));
    F32x4 u = min(f, F32x4::one() - f) - F32x4::broadcast(0.25f);
    F32x4 u2 = u * u;
    F32x4 u3 = u * u2;
    F32x4 u5 = u3 * u2;
    F32x4 u7 = u5 * u2;
    F32x4 r =
        F32x4::broadcastBits(0x40C90FDBu) * u - F32x4::broadcastBits(0x42255DE7u) * u3;  // 2 pi u - 41.3417015 u^3
    r = r + F32x4::broadcastBits(0x42A335E3u) * u5;                                      // + 81.6052475 u^5
    return r - F32x4::broadcastBits(0x4294463Du) * u7;                                   // - 74.1371841 u^7
}

// min(max(s, 0), 1); NaN gives 0.
inline float clamp01(float s) noexcept {
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(s), _mm_setzero_ps()), _mm_set_ss(1.0f)));
}

inline float reciprocal(float s) noexcept { return 1.0f / s; }

// As floor of F32x4 on one lane: exact for abs(s) < 2^31, -2147483648 outside that range and for NaN.
inline float floorScalar(float s) noexcept {
    __m128 a = _mm_set_ss(s);
    __m128 t = _mm_cvtsi32_ss(_mm_setzero_ps(), truncateToInt32(s));
    return _mm_cvtss_f32(_mm_sub_ss(t, _mm_and_ps(_mm_cmplt_ss(a, t), _mm_set_ss(1.0f))));
}

// Sign bit cleared.
inline float absScalar(float s) noexcept { return std::bit_cast<float>(std::bit_cast<uint32_t>(s) & 0x7FFFFFFFu); }

}  // namespace velnorath
