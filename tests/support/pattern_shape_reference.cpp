/*
 * Computes the weight of one pattern position in plain scalar steps, to be compared bit for bit
 * with the vector form. Small helpers fix the operand order of each operation, the falloff curves
 * are built from them, and patternShapeWeight picks the curve and its window by shape. Rewriting
 * an expression into an equal one can change the rounding or the NaN result and so break the
 * match.
 */
#include "support/pattern_shape_reference.h"

#include <bit>

#include "image/simd_math.h"

namespace velnorath::test {
namespace {

// Single SSE operations on one float, in the operand order of the four-lane form: add and multiply
// keep their first operand first (ADDSS, MULSS), min and max give the second operand for a NaN.
// NOTE: written as inline assembly because the compiler may swap the operands of a commutative
// operation, which changes the NaN that comes out when both are NaN.
inline float add(float a, float b) noexcept {
    // The braces hold the AT&T and the Intel spelling; "+x" makes a both the first operand and the
    // destination.
    __asm__("addss {%1, %0|%0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline float mul(float a, float b) noexcept {
    __asm__("mulss {%1, %0|%0, %1}" : "+x"(a) : "x"(b));
    return a;
}
// Argument order matters to callers: minOf(x, 1) turns a NaN into 1, while minOf(1, x) lets it
// through. Equal operands, such as zeros of either sign, also give the second.
inline float minOf(float a, float b) noexcept { return a < b ? a : b; }
inline float maxOf(float a, float b) noexcept { return a > b ? a : b; }
inline float sqrtOf(float a) noexcept { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(a))); }
inline float truncOf(float a) noexcept { return float(truncateToInt32(a)); }

// 1.0 where not (1 < x): a NaN counts as inside.
inline float inside(float x) noexcept { return 1.0f < x ? 0.0f : 1.0f; }

inline float radiusSquared(float u, float v) noexcept { return add(mul(u, u), mul(v, v)); }

// P4(d) = (((d - 4) d + 6) d - 4) d + 1
inline float quarticFalloff(float d) noexcept {
    // This is (1 - d)^4 multiplied out: 1 at d = 0, 0.0625 at d = 0.5 and 0 at d = 1.
    float q = mul(d - 4.0f, d);
    q = mul(add(q, 6.0f), d);
    q = mul(q - 4.0f, d);
    return add(q, 1.0f);
}

// G(e) = ((e + e) - 3)(e e) + 1
inline float fadeOut(float e) noexcept { return add(mul(add(e, e) - 3.0f, mul(e, e)), 1.0f); }

// S(t) = (t (-2) + 3)(t t)
inline float smoothStep(float t) noexcept { return mul(add(mul(t, -2.0f), 3.0f), mul(t, t)); }

// 1 - min(sqrt(max(r2, 0)), 1)
inline float coneOf(float r2) noexcept { return 1.0f - minOf(sqrtOf(maxOf(r2, 0.0f)), 1.0f); }

inline float gaussianOf(float d) noexcept {
    const float s = mul(d, 16.0f);
    const int32_t i = truncateToInt32(s);
    const float f = minOf(s - float(i), 1.0f);
    float q = add(mul(std::bit_cast<float>(0xBD222B80u), f), std::bit_cast<float>(0x3E6CCC90u));
    q = add(mul(q, f), std::bit_cast<float>(0xBF311068u));
    q = add(mul(q, f), 1.0f);
    // Taking i from the exponent bits halves q i times: d = 0.25 gives s = 4, f = 0 and q = 1,
    // which becomes 1/16. Callers limit d to 1, so i is at most 16 and the exponent cannot run
    // below its range.
    q = std::bit_cast<float>(std::bit_cast<uint32_t>(q) - (uint32_t(i) << 23));
    return maxOf(0.0f, q - std::bit_cast<float>(0x37800000u));
}

inline float wavesCosine(float t) noexcept {
    // One period is t = 1, and t must not be negative, as truncation rounds to the nearest period
    // only from zero up. At t = 0.5, g is -0.5 and s is -0.25, so the result is that of t = 0 with
    // its sign flipped.
    const float g = t - truncOf(add(t, 0.5f));
    const float s = 0.25f - absScalar(g);
    const float x = add(mul(absScalar(s), -4.0f), 1.0f);
    const float y = mul(x, x) - 1.0f;
    const float c = mul(mul(y, std::bit_cast<float>(0x3E654FA8u)) - std::bit_cast<float>(0x3F46AC16u), y);
    return std::bit_cast<float>(std::bit_cast<uint32_t>(c) ^ (std::bit_cast<uint32_t>(s) & 0x80000000u));
}

}  // namespace

float patternShapeWeight(uint32_t shape, const PatternShapeConstants& constants, float u, float v) noexcept {
    const float k = lanes(constants.k)[0];
    const float c = lanes(constants.c)[0];
    const float p = lanes(constants.p)[0];
    const float au = absScalar(u);
    const float av = absScalar(v);
    switch (PatternShape(shape)) {
        case PatternShape::Square:
            return mul(inside(maxOf(au, av)), k);
        case PatternShape::Disc:
            return mul(inside(radiusSquared(u, v)), k);
        case PatternShape::Paraboloid:
            return mul(1.0f - minOf(radiusSquared(u, v), 1.0f), k);
        case PatternShape::Bell:
            // The multiplied-out quartic can round to just below zero near the rim, which the
            // maximum removes.
            return mul(maxOf(0.0f, quarticFalloff(minOf(radiusSquared(u, v), 1.0f))), k);
        case PatternShape::Gaussian:
            return mul(gaussianOf(minOf(radiusSquared(u, v), 1.0f)), k);
        case PatternShape::ConeQuartic: {
            float t = coneOf(radiusSquared(u, v));
            t = mul(t, t);
            t = mul(t, t);
            return mul(t, k);
        }
        case PatternShape::Pyramid:
            return mul(1.0f - minOf(maxOf(au, av), 1.0f), k);
        case PatternShape::SmoothBox: {
            // c sets the steepness of the edge: with c = 5, the weight is full up to |u| = 0.8,
            // half at 0.9 and zero from 1 on.
            const float ex = minOf(1.0f, maxOf(0.0f, mul(1.0f - au, c)));
            const float ey = minOf(1.0f, maxOf(0.0f, mul(1.0f - av, c)));
            return mul(mul(smoothStep(ey), smoothStep(ex)), k);
        }
        case PatternShape::RampU:
            return mul(mul(inside(maxOf(au, av)), add(u, 1.0f)), c);
        case PatternShape::Waves: {
            const float h = add(mul(wavesCosine(absScalar(mul(c, u))), 0.5f), 0.5f);
            const float window = maxOf(1.0f - radiusSquared(u, v), 0.0f);
            return mul(mul(h, window), k);
        }
        case PatternShape::BellFadeU: {
            // With c = 2 the fade is 1 for u up to 0, 0.5 at u = 0.25 and 0 from u = 0.5 on.
            const float e = maxOf(minOf(mul(c, u), 1.0f), 0.0f);
            return mul(mul(quarticFalloff(minOf(radiusSquared(u, v), 1.0f)), fadeOut(e)), k);
        }
        case PatternShape::PinchedBell: {
            // Past |u| = 1 this square grows again, but there d is 1 and the quartic is exactly 0.
            float q = 1.0f - au;
            q = mul(q, q);
            return mul(mul(quarticFalloff(minOf(radiusSquared(u, v), 1.0f)), q), k);
        }
        case PatternShape::RingFadeU: {
            const float e = maxOf(minOf(mul(add(u, 1.0f), c), 1.0f), 0.0f);
            const float d = minOf(radiusSquared(u, v), 1.0f);
            // The factor 6.75 brings the ring's peak, at d = 1/3, to 1: 4/9 x 1/3 x 27/4.
            const float h = mul(mul(mul(d - 1.0f, d - 1.0f), d), 6.75f);
            return mul(mul(fadeOut(e), h), k);
        }
        case PatternShape::Capsule: {
            // Distance is measured from the segment |u| <= c on the u axis, so the weight is
            // constant along it and reaches 0 at a squared distance of 0.05.
            const float t = maxOf(au - c, 0.0f);
            const float dist = add(mul(t, t), mul(av, av));
            const float w = mul(maxOf(add(mul(dist, -20.0f), 1.0f), 0.0f), k);
            return 1.0f < au ? 0.0f : w;
        }
        case PatternShape::Cone:
            return mul(coneOf(radiusSquared(u, v)), k);
        case PatternShape::OffsetRampU:
            return mul(inside(maxOf(au, av)), add(mul(add(u, 1.0f), c), p));
        case PatternShape::Dome:
            // p is added after the clamp, so outside the disc the weight is p and not 0.
            return add(mul(sqrtOf(maxOf(1.0f - minOf(radiusSquared(u, v), 1.0f), 0.0f)), k), p);
    }
    return 0.0f;
}

}  // namespace velnorath::test
