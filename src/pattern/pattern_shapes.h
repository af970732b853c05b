// The 17 procedural profiles of shape patterns. A profile maps the position (u, v) of a pixel
// centre in the pattern's own frame, where the pattern fills -1 <= u, v <= 1, to a weight w, given
// the instance's shape parameter p (used as stored, never clamped) and an intensity factor k.
//
// Every quantity is an f32 and every step rounds on its own in the order written; add and multiply
// keep their first operand first (so the NaN that wins is fixed), min and max take the second
// operand where a lane is NaN. With
//   r2 = u u + v v, d = min(r2, 1), m = max(|u|, |v|),
//   Qs = 1 where not (1 < m), else 0 (the square), Qd = 1 where not (1 < r2), else 0 (the disc),
//   P4(d) = (((d - 4) d + 6) d - 4) d + 1                (= (1 - d)^4)
//   G(e)  = ((e + e) - 3)(e e) + 1                       (= 1 - S(e), S(t) = t^2 (3 - 2t))
//   S(t)  = (t (-2) + 3)(t t)
// the weights are those beside each evaluation below. The per-instance constant c of a shape is
// computed once by setUpPatternShape; the pixel code only reads it. The softness guard epsilon
// keeps the divisions of SmoothBox, BellFadeU and RingFadeU finite at p = 0 or 1.
//
// patternShapeWeights<shape> evaluates four lanes without a branch.
#pragma once

#include <cstdint>

#include "image/simd.h"

namespace velnorath {

enum class PatternShape : uint32_t {
    Square = 0,        // k inside the square
    Disc = 1,          // k inside the disc
    Paraboloid = 2,    // k (1 - r2) in the disc
    Bell = 3,          // k (1 - r2)^4 in the disc
    Gaussian = 4,      // k (2^(-16 r2) - 2^-16) in the disc
    ConeQuartic = 5,   // k (1 - r)^4 in the disc
    Pyramid = 6,       // k (1 - m) in the square
    SmoothBox = 7,     // k S(ex) S(ey): a box whose edges fall off over a width p
    RampU = 8,         // k (1 - p)(u + 1) / 2 in the square
    Waves = 9,         // k (1/2 + cos(2 pi f u) / 2)(1 - r2), f = 6p + 1.5, in the disc
    BellFadeU = 10,    // the bell faded out towards +u between u = 0 and u = 1 - p
    PinchedBell = 11,  // the bell times (1 - |u|)^2
    RingFadeU = 12,    // a ring peaking at r2 = 1/3, faded out from u = -1 towards u = 1 - 2p
    Capsule = 13,      // k max(1 - 20 D, 0), D the squared distance to the segment |u| <= 0.77 p
    Cone = 14,         // k (1 - r) in the disc
    OffsetRampU = 15,  // k (u + 1) / 2 + p in the square
    Dome = 16,         // k sqrt(1 - r2) + p; p everywhere
};
inline constexpr uint32_t kPatternShapeCount = 17;

// Softness guards of the splat kernels: 2^-11 in the gray add kernel, 2^-10 in the others.
inline constexpr float kShapeEpsilonGrayAdd = 0x1p-11f;
inline constexpr float kShapeEpsilon = 0x1p-10f;

// Once per instance, each value in all four lanes.
struct PatternShapeConstants {
    F32x4 k;  // intensity factor
    F32x4 c;  // the shape's own constant (see setUpPatternShape); 0 for shapes that have none
    F32x4 p;  // shape parameter, as stored
};

// The constants of one instance:
//   SmoothBox    c = 1 / (p + epsilon)
//   RampU        c = (0.5 - p 0.5) k
//   Waves        c = f = p 6 + 1.5
//   BellFadeU    c = 1 / ((1 - p) + epsilon)
//   RingFadeU    c = 0.5 / ((1 - p) + epsilon)
//   Capsule      c = p 0.77
//   OffsetRampU  c = k 0.5
// A shape of 17 or more gets c = 0.
inline PatternShapeConstants setUpPatternShape(uint32_t shape, float k, float p, float epsilon) noexcept {
    const F32x4 kv = F32x4::broadcast(k);
    const F32x4 pv = F32x4::broadcast(p);
    const F32x4 e = F32x4::broadcast(epsilon);
    const F32x4 one = F32x4::one();
    const F32x4 half = F32x4::half();
    F32x4 c = F32x4::zero();
    switch (PatternShape(shape)) {
        case PatternShape::SmoothBox:
            c = one / addInOrder(pv, e);
            break;
        case PatternShape::RampU:
            c = mulInOrder(half - mulInOrder(pv, half), kv);
            break;
        case PatternShape::Waves:
            c = addInOrder(mulInOrder(pv, F32x4::broadcast(6.0f)), F32x4::broadcast(1.5f));
            break;
        case PatternShape::BellFadeU:
            c = one / addInOrder(one - pv, e);
            break;
        case PatternShape::RingFadeU:
            c = half / addInOrder(one - pv, e);
            break;
        case PatternShape::Capsule:
            c = mulInOrder(pv, F32x4::broadcastBits(0x3F451EB8u));  // 0.77
            break;
        case PatternShape::OffsetRampU:
            c = mulInOrder(kv, half);
            break;
        default:
            break;
    }
    return {kv, c, pv};
}

namespace shape_detail {

// 1.0 where not (1 < x), 0 elsewhere: a NaN counts as inside.
inline F32x4 insideMask(F32x4 x) noexcept { return andNot(cmpLt(F32x4::one(), x), F32x4::one()); }

// r2 = u u + v v
inline F32x4 radiusSquared(F32x4 u, F32x4 v) noexcept { return addInOrder(mulInOrder(u, u), mulInOrder(v, v)); }

// P4(d) = (((d - 4) d + 6) d - 4) d + 1
inline F32x4 quarticFalloff(F32x4 d) noexcept {
    F32x4 q = mulInOrder(d - F32x4::broadcast(4.0f), d);
    q = mulInOrder(addInOrder(q, F32x4::broadcast(6.0f)), d);
    q = mulInOrder(q - F32x4::broadcast(4.0f), d);
    return addInOrder(q, F32x4::one());
}

// G(e) = ((e + e) - 3)(e e) + 1
inline F32x4 fadeOut(F32x4 e) noexcept {
    return addInOrder(mulInOrder(addInOrder(e, e) - F32x4::broadcast(3.0f), mulInOrder(e, e)), F32x4::one());
}

// S(t) = (t (-2) + 3)(t t)
inline F32x4 smoothStep(F32x4 t) noexcept {
    return mulInOrder(addInOrder(mulInOrder(t, F32x4::broadcast(-2.0f)), F32x4::broadcast(3.0f)), mulInOrder(t, t));
}

// 1 - min(sqrt(max(r2, 0)), 1)
inline F32x4 coneOf(F32x4 r2) noexcept { return F32x4::one() - min(sqrtOfPositive(r2), F32x4::one()); }

// The Gaussian: s = d 16, i = trunc(s), f = min(s - i, 1), q = ((c3 f + c2) f + c1) f + 1 (about
// 2^-f), q 2^-i by subtracting i from the exponent field, w = max(0, q - 2^-16).
inline F32x4 gaussianOf(F32x4 d) noexcept {
    const F32x4 s = mulInOrder(d, F32x4::broadcast(16.0f));
    const I32x4 i = toI32x4Truncate(s);
    const F32x4 f = min(s - toF32x4(i), F32x4::one());
    const F32x4 c3 = F32x4::broadcastBits(0xBD222B80u);  // -0.039592266
    const F32x4 c2 = F32x4::broadcastBits(0x3E6CCC90u);  // 0.2312491
    const F32x4 c1 = F32x4::broadcastBits(0xBF311068u);  // -0.6916566
    F32x4 q = addInOrder(mulInOrder(c3, f), c2);
    q = addInOrder(mulInOrder(q, f), c1);
    q = addInOrder(mulInOrder(q, f), F32x4::one());
    q = bitCast<F32x4>(bitCast<I32x4>(q) - shiftLeft<23>(i));
    return max(F32x4::zero(), q - F32x4::broadcastBits(0x37800000u));  // 2^-16
}

// About cos(2 pi t) for the phase t = |f u|: g = t - trunc(t + 0.5), a = |g| the distance to the
// nearest whole number; s = 0.25 - a, x = |s| (-4) + 1, y = x x - 1,
// c = (y 0.22393668 - 0.7760633) y with the sign of s.
inline F32x4 wavesCosine(F32x4 t) noexcept {
    const F32x4 g = t - toF32x4(toI32x4Truncate(addInOrder(t, F32x4::half())));
    const F32x4 s = F32x4::broadcast(0.25f) - abs(g);
    const F32x4 x = addInOrder(mulInOrder(abs(s), F32x4::broadcast(-4.0f)), F32x4::one());
    const F32x4 y = mulInOrder(x, x) - F32x4::one();
    const F32x4 a2 = F32x4::broadcastBits(0x3E654FA8u);  // 0.22393668
    const F32x4 a1 = F32x4::broadcastBits(0x3F46AC16u);  // 0.7760633
    const F32x4 c = mulInOrder(mulInOrder(y, a2) - a1, y);
    return c ^ (s & F32x4::broadcastBits(0x80000000u));
}

}  // namespace shape_detail

// The weights of four positions (u, v), in the order of each formula.
template <PatternShape kShape>
inline F32x4 patternShapeWeights(F32x4 u, F32x4 v, const PatternShapeConstants& c) noexcept {
    using namespace shape_detail;
    const F32x4 one = F32x4::one();
    const F32x4 zero = F32x4::zero();
    if constexpr (kShape == PatternShape::Square) {
        // w = Qs k
        return mulInOrder(insideMask(max(abs(u), abs(v))), c.k);
    } else if constexpr (kShape == PatternShape::Disc) {
        // w = Qd k
        return mulInOrder(insideMask(radiusSquared(u, v)), c.k);
    } else if constexpr (kShape == PatternShape::Paraboloid) {
        // w = (1 - d) k
        return mulInOrder(one - min(radiusSquared(u, v), one), c.k);
    } else if constexpr (kShape == PatternShape::Bell) {
        // w = max(0, P4(d)) k
        return mulInOrder(max(zero, quarticFalloff(min(radiusSquared(u, v), one))), c.k);
    } else if constexpr (kShape == PatternShape::Gaussian) {
        return mulInOrder(gaussianOf(min(radiusSquared(u, v), one)), c.k);
    } else if constexpr (kShape == PatternShape::ConeQuartic) {
        // t = 1 - min(sqrt(max(r2, 0)), 1); w = ((t t)(t t)) k
        F32x4 t = coneOf(radiusSquared(u, v));
        t = mulInOrder(t, t);
        t = mulInOrder(t, t);
        return mulInOrder(t, c.k);
    } else if constexpr (kShape == PatternShape::Pyramid) {
        // w = (1 - min(m, 1)) k
        return mulInOrder(one - min(max(abs(u), abs(v)), one), c.k);
    } else if constexpr (kShape == PatternShape::SmoothBox) {
        // ex = min(1, max(0, (1 - |u|) s)), ey likewise; w = (S(ey) S(ex)) k
        const F32x4 ex = min(one, max(zero, mulInOrder(one - abs(u), c.c)));
        const F32x4 ey = min(one, max(zero, mulInOrder(one - abs(v), c.c)));
        return mulInOrder(mulInOrder(smoothStep(ey), smoothStep(ex)), c.k);
    } else if constexpr (kShape == PatternShape::RampU) {
        // w = (Qs (u + 1)) c
        return mulInOrder(mulInOrder(insideMask(max(abs(u), abs(v))), addInOrder(u, one)), c.c);
    } else if constexpr (kShape == PatternShape::Waves) {
        // h = cos 0.5 + 0.5; window = max(1 - r2, 0); w = (h window) k
        const F32x4 h = addInOrder(mulInOrder(wavesCosine(abs(mulInOrder(c.c, u))), F32x4::half()), F32x4::half());
        const F32x4 window = max(one - radiusSquared(u, v), zero);
        return mulInOrder(mulInOrder(h, window), c.k);
    } else if constexpr (kShape == PatternShape::BellFadeU) {
        // e = max(min(s u, 1), 0); w = (P4(d) G(e)) k
        const F32x4 e = max(min(mulInOrder(c.c, u), one), zero);
        return mulInOrder(mulInOrder(quarticFalloff(min(radiusSquared(u, v), one)), fadeOut(e)), c.k);
    } else if constexpr (kShape == PatternShape::PinchedBell) {
        // q = (1 - |u|)^2; w = (P4(d) q) k
        F32x4 q = one - abs(u);
        q = mulInOrder(q, q);
        return mulInOrder(mulInOrder(quarticFalloff(min(radiusSquared(u, v), one)), q), c.k);
    } else if constexpr (kShape == PatternShape::RingFadeU) {
        // e = max(min((u + 1) s, 1), 0); h = (((d - 1)(d - 1)) d) 6.75; w = (G(e) h) k
        const F32x4 e = max(min(mulInOrder(addInOrder(u, one), c.c), one), zero);
        const F32x4 d = min(radiusSquared(u, v), one);
        const F32x4 h = mulInOrder(mulInOrder(mulInOrder(d - one, d - one), d), F32x4::broadcast(6.75f));
        return mulInOrder(mulInOrder(fadeOut(e), h), c.k);
    } else if constexpr (kShape == PatternShape::Capsule) {
        // t = max(|u| - q, 0); D = t t + |v| |v|; w = max(D (-20) + 1, 0) k, and 0 where 1 < |u|
        const F32x4 au = abs(u);
        const F32x4 av = abs(v);
        const F32x4 t = max(au - c.c, zero);
        const F32x4 dist = addInOrder(mulInOrder(t, t), mulInOrder(av, av));
        const F32x4 w = mulInOrder(max(addInOrder(mulInOrder(dist, F32x4::broadcast(-20.0f)), one), zero), c.k);
        return andNot(cmpLt(one, au), w);
    } else if constexpr (kShape == PatternShape::Cone) {
        // w = (1 - min(sqrt(max(r2, 0)), 1)) k
        return mulInOrder(coneOf(radiusSquared(u, v)), c.k);
    } else if constexpr (kShape == PatternShape::OffsetRampU) {
        // w = Qs ((u + 1) c + p)
        return mulInOrder(insideMask(max(abs(u), abs(v))), addInOrder(mulInOrder(addInOrder(u, one), c.c), c.p));
    } else {
        static_assert(kShape == PatternShape::Dome);
        // w = sqrt(max(1 - d, 0)) k + p
        return addInOrder(mulInOrder(sqrtOfPositive(one - min(radiusSquared(u, v), one)), c.k), c.p);
    }
}

}  // namespace velnorath
