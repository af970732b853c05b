// The scalar formulas of the Rgba8 and Rgba32f blend operations, written from the operations'
// definitions, as operations that plug into the frame reference of blend_reference.h; shared by the
// kernel tests of each operation and the rendered checks of blend nodes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/blend/blend_params.h"
#include "kernels/blend_reference.h"

namespace velnorath::test::blend_operators {

namespace ref = blend_reference;
using ref::fadd;
using ref::fdiv;
using ref::fmaxps;
using ref::fmul;
using ref::fsub;
using ref::hi;

// An Rgba32f operation from its per-lane formula r(bg, fg); clamped selects the twin that limits
// the result to [0, 1].
inline ref::ReferenceOpRgba32f formulaRgba32f(BlendOp op, float (*formula)(float bg, float fg), bool clamped = false) {
    ref::ReferenceOpRgba32f r;
    r.op = op;
    r.clampsToUnit = clamped;
    r.result = [formula](const float* bg, const float* fg, float* out) {
        for (int c = 0; c < 4; ++c) out[c] = formula(bg[c], fg[c]);
    };
    return r;
}

// ---- Add, Subtract, AddSub ------------------------------------------------------------------------------

// t(x, k) = hi(x16 x k) >> 7, saturated to a byte (weights above 32767 come from wide masks).
inline uint32_t term(uint32_t x, uint32_t k) { return std::min(255u, hi(x * 257u, k) >> 7); }
inline uint8_t addByte(uint32_t a, uint32_t b) { return uint8_t(std::min(255u, a + b)); }
inline uint8_t subByte(uint32_t a, uint32_t b) { return uint8_t(a > b ? a - b : 0); }

// d = |2 fg - 255|, added for fg >= 128, subtracted below.
inline uint32_t addSubDistance(uint32_t fg) { return fg >= 128 ? 2 * fg - 255 : 255 - 2 * fg; }
inline uint8_t addSubByte(uint32_t bg, uint32_t fg, uint32_t d) { return fg >= 128 ? addByte(bg, d) : subByte(bg, d); }

// The weighted alpha byte of all three operations: ba + t(255 - ba, kA).
inline uint8_t weightedAlpha(const uint8_t* bg, const ref::Weights8& k) {
    return addByte(bg[3], term(255u - bg[3], k.alpha));
}

inline ref::ReferenceOpRgba8 addRgba8() {
    return {.op = BlendOp::Add,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = addByte(bg[c], fg[c]);
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) out[c] = addByte(bg[c], term(fg[c], k.colour));
                    out[3] = weightedAlpha(bg, k);
                }};
}

inline ref::ReferenceOpRgba8 subtractRgba8() {
    return {.op = BlendOp::Subtract,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = subByte(bg[c], fg[c]);
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) out[c] = subByte(bg[c], term(fg[c], k.colour));
                    out[3] = weightedAlpha(bg, k);
                }};
}

inline ref::ReferenceOpRgba8 addSubRgba8() {
    return {.op = BlendOp::AddSub,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = addSubByte(bg[c], fg[c], addSubDistance(fg[c]));
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) {
                        out[c] = addSubByte(bg[c], fg[c], term(addSubDistance(fg[c]), k.colour));
                    }
                    out[3] = weightedAlpha(bg, k);
                }};
}

// fg + bg
inline float add32f(float bg, float fg) { return fadd(fg, bg); }
// bg - fg
inline float subtract32f(float bg, float fg) { return fsub(bg, fg); }
// ((fg + fg) + bg) - 1
inline float addSub32f(float bg, float fg) { return fsub(fadd(fadd(fg, fg), bg), 1.0f); }

// ---- Multiply, Screen, Overlay ----------------------------------------------------------------------------

// Multiply: hi(fg16 x bg16) >> 8. Weighted, colour: d = bg (255 - fg), bg - (hi(d + (d >> 7), kC) >> 7)
// saturated at 0; alpha: d = (255 - ba) 255, ba + (hi(d + (d >> 7), kA) >> 7) saturated at 255.
inline uint32_t multiplyTerm(uint32_t d, uint32_t k) { return hi(d + (d >> 7), k) >> 7; }

inline ref::ReferenceOpRgba8 multiplyRgba8() {
    return {.op = BlendOp::Multiply,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = uint8_t(hi(fg[c] * 257u, bg[c] * 257u) >> 8);
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t r = multiplyTerm(bg[c] * (255u - fg[c]), k.colour);
                        out[c] = uint8_t(bg[c] > r ? bg[c] - r : 0);
                    }
                    out[3] = uint8_t(std::min(255u, bg[3] + multiplyTerm((255u - bg[3]) * 255u, k.alpha)));
                }};
}

// Screen: bg + (hi(fg16 x (255 - bg)16) >> 8); weighted bg + (hi(hi(k, fg16), (255 - bg)16) >> 7), the
// alpha with fg 255; both saturated at 255.
inline ref::ReferenceOpRgba8 screenRgba8() {
    return {.op = BlendOp::Screen,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) {
                        r[c] = uint8_t(std::min(255u, bg[c] + (hi(fg[c] * 257u, (255u - bg[c]) * 257u) >> 8)));
                    }
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t t = c < 3 ? fg[c] : 255u, weight = c < 3 ? k.colour : k.alpha;
                        const uint32_t r = hi(hi(weight, t * 257u), (255u - bg[c]) * 257u) >> 7;
                        out[c] = uint8_t(std::min(255u, bg[c] + r));
                    }
                }};
}

// Overlay, per byte: h = bg >= 128; x, y = bg, fg (inverted when h); s = 2x + (2x >= 128);
// p = hi(y16 x s16) >> 8; c = h ? 255 - p : p. Weighted: lerp8 towards c with alpha 255.
inline uint32_t overlayByte(uint32_t bg, uint32_t fg) {
    const bool h = bg >= 128;
    const uint32_t x = h ? 255 - bg : bg, y = h ? 255 - fg : fg;
    const uint32_t s = 2 * x + (2 * x >= 128 ? 1 : 0);
    const uint32_t p = hi(y * 257, s * 257) >> 8;
    return h ? 255 - p : p;
}

inline ref::ReferenceOpRgba8 overlayRgba8() {
    return {.op = BlendOp::Overlay,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = uint8_t(overlayByte(bg[c], fg[c]));
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c)
                        out[c] = uint8_t(ref::lerp8(bg[c], overlayByte(bg[c], fg[c]), k.colour));
                    out[3] = uint8_t(ref::lerp8(bg[3], 255, k.alpha));
                }};
}

// fg x bg
inline float multiply32f(float bg, float fg) { return fmul(fg, bg); }
// (fg + bg) - (fg x bg)
inline float screen32f(float bg, float fg) { return fsub(fadd(fg, bg), fmul(fg, bg)); }
// bg < 0.5 ? p + p : 1 - (q + q), p = fg x bg, q = (1 - fg) x (1 - bg)
inline float overlay32f(float bg, float fg) {
    const float p = fmul(fg, bg), q = fmul(fsub(1.0f, fg), fsub(1.0f, bg));
    return bg < 0.5f ? fadd(p, p) : fsub(1.0f, fadd(q, q));
}

// ---- Divide, SoftLight ------------------------------------------------------------------------------------

// trunc(x) for the non-negative, bounded values of these formulas.
inline uint32_t truncated(float x) { return uint32_t(int32_t(x)); }

// Divide, unweighted: N = D = 255 where fg = 0, else bg, fg; min(255, trunc(N / (D x K) + 0.5)),
// K the float nearest 1/255.
inline uint32_t divideUnweighted(uint32_t bg, uint32_t fg) {
    const float k = std::bit_cast<float>(0x3B808081u);
    const float n = fg == 0 ? 255.0f : float(bg), d = fg == 0 ? 255.0f : float(fg);
    return std::min(255u, truncated(n / (d * k) + 0.5f));
}
// Divide, weighted, one byte with weight k (unit: N = D = 255): q = N16 / D16;
// s = min(32767, trunc(q x k + 0.5)); u = hi(bg16, 32768 - k); byte of (s +sat u) >> 7; 255 for a
// zero divisor under a non-zero weight.
inline uint32_t divideWeighted(uint32_t bg, uint32_t fg, uint32_t k, bool unit) {
    const bool zero = !unit && fg == 0;
    const uint32_t n = unit || zero ? 255 : bg, d = unit || zero ? 255 : fg;
    const float q = float(n * 257) / float(d * 257);
    const uint32_t s = std::min(32767u, truncated(q * float(k) + 0.5f));
    const uint32_t u = hi(bg * 257, 32768 - k);
    const uint32_t byte = ref::toByte(ref::addSigned(s, u) >> 7);
    return zero && k != 0 ? 255 : byte;
}

inline ref::ReferenceOpRgba8 divideRgba8() {
    return {.op = BlendOp::Divide,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = uint8_t(divideUnweighted(bg[c], fg[c]));
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) out[c] = uint8_t(divideWeighted(bg[c], fg[c], k.colour, false));
                    out[3] = uint8_t(divideWeighted(bg[3], fg[3], k.alpha, true));
                }};
}

// The integer nearest 65535 sqrt(i / 255).
inline std::array<uint32_t, 256> sqrtTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = uint32_t(std::lround(65535.0 * std::sqrt(i / 255.0)));
    return t;
}

// SoftLight, one colour byte: t0 = fg < 128 ? 2 fg : 2 (255 - fg); t = t0 + (t0 >= 128);
// z = fg >= 128 ? table[bg] : hi(bg16, bg16); (hi(z, 65535 - t16) +u hi(bg16, t16)) >> 8.
inline uint32_t softLightByte(uint32_t bg, uint32_t fg) {
    static const std::array<uint32_t, 256> table = sqrtTable();
    const uint32_t t0 = fg < 128 ? 2 * fg : 2 * (255 - fg), t = t0 + (t0 >= 128 ? 1 : 0);
    const uint32_t b16 = bg * 257, t16 = t * 257;
    const uint32_t z = fg >= 128 ? table[bg] : hi(b16, b16);
    return ref::addUnsigned(hi(z, 65535 - t16), hi(b16, t16)) >> 8;
}

inline ref::ReferenceOpRgba8 softLightRgba8() {
    return {.op = BlendOp::SoftLight,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 3; ++c) r[c] = uint8_t(softLightByte(bg[c], fg[c]));
                    r[3] = 0;  // replaced by the frame
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c)
                        out[c] = uint8_t(ref::lerp8(bg[c], softLightByte(bg[c], fg[c]), k.colour));
                    out[3] = uint8_t(ref::lerp8(bg[3], 255, k.alpha));
                }};
}

// Divide: fg == 0 (either sign) gives 2^24, else bg / fg.
inline float divide32f(float bg, float fg) { return fg == 0.0f ? 16777216.0f : fdiv(bg, fg); }
// SoftLight: p2 = (fg bg) + (fg bg); lo = (bg bg)(1 - (fg + fg)) + p2;
// hi = sqrt(max(bg, 0))((fg + fg) - 1) + ((bg + bg) - p2); fg < 0.5 ? lo : hi.
inline float softLight32f(float bg, float fg) {
    const float p2 = fadd(fmul(fg, bg), fmul(fg, bg)), fg2 = fadd(fg, fg);
    const float lo = fadd(fmul(fmul(bg, bg), fsub(1.0f, fg2)), p2);
    const float high = fadd(fmul(std::sqrt(fmaxps(bg, 0.0f)), fsub(fg2, 1.0f)), fsub(fadd(bg, bg), p2));
    return fg < 0.5f ? lo : high;
}

// ---- Min, Max, LerpAll, PremultipliedOver ---------------------------------------------------------------

// Min / Max: the byte minimum or maximum; weighted, lerp8 towards it with alpha 255.
template <bool kMax>
ref::ReferenceOpRgba8 minMaxRgba8() {
    const auto pick = [](uint32_t b, uint32_t t) { return kMax ? std::max(b, t) : std::min(b, t); };
    return {.op = kMax ? BlendOp::Max : BlendOp::Min,
            .unweighted =
                [pick](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 4; ++c) r[c] = uint8_t(pick(bg[c], fg[c]));
                },
            .weighted =
                [pick](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) out[c] = uint8_t(ref::lerp8(bg[c], pick(bg[c], fg[c]), k.colour));
                    out[3] = uint8_t(ref::lerp8(bg[3], 255, k.alpha));
                }};
}

// LerpAll: lerp8(bg, fg, w) on all four bytes; no alpha scan.
inline ref::ReferenceOpRgba8 lerpAllRgba8() {
    return {.op = BlendOp::LerpAll,
            .copiesForeground = true,
            .scansForegroundAlpha = false,
            .unweighted = [](const uint8_t*, const uint8_t* fg, uint8_t* r) { std::copy(fg, fg + 4, r); },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 4; ++c) out[c] = uint8_t(ref::lerp8(bg[c], fg[c], c < 3 ? k.colour : k.alpha));
                }};
}

// PremultipliedOver: unweighted min(255, fg + (hi(bg16 x (255 - fa)16) >> 8)) per colour byte;
// weighted, every byte: min(32767, hi(bg16 x (32768 - f)) +s hi(fg16 x (w + 1))) >> 7, saturated.
inline ref::ReferenceOpRgba8 premultipliedOverRgba8() {
    return {.op = BlendOp::PremultipliedOver,
            .copiesForeground = true,
            .unweighted =
                [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) {
                    for (int c = 0; c < 3; ++c) {
                        r[c] = uint8_t(std::min(255u, fg[c] + (hi(bg[c] * 257u, (255u - fg[3]) * 257u) >> 8)));
                    }
                    r[3] = 0;  // replaced by the frame
                },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const ref::Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t a = hi(bg[c] * 257u, 32768u - k.effective);
                        const uint32_t b = hi(fg[c] * 257u, k.opacity + 1);
                        out[c] = uint8_t(ref::toByte(ref::addSigned(a, b) >> 7));
                    }
                }};
}

inline ref::ReferenceOpRgba32f minMaxRgba32f(bool isMax) {
    ref::ReferenceOpRgba32f r;
    r.op = isMax ? BlendOp::Max : BlendOp::Min;
    r.result = [isMax](const float* bg, const float* fg, float* out) {
        for (int c = 0; c < 4; ++c) out[c] = isMax ? ref::fmaxps(bg[c], fg[c]) : ref::fminps(bg[c], fg[c]);
    };
    return r;
}
inline ref::ReferenceOpRgba32f lerpAllRgba32f() {
    ref::ReferenceOpRgba32f r;
    r.op = BlendOp::LerpAll;
    r.copiesForeground = true;
    r.scansForegroundAlpha = false;
    r.weighsAlphaLane = true;
    r.result = [](const float*, const float* fg, float* out) { std::copy(fg, fg + 4, out); };
    return r;
}
// ((1 - fa) x bg) + fg per colour lane.
inline ref::ReferenceOpRgba32f premultipliedOverRgba32f() {
    ref::ReferenceOpRgba32f r;
    r.op = BlendOp::PremultipliedOver;
    r.copiesForeground = true;
    r.result = [](const float* bg, const float* fg, float* out) {
        for (int c = 0; c < 4; ++c) out[c] = fadd(fmul(fsub(1.0f, fg[3]), bg[c]), fg[c]);
    };
    return r;
}

// ---- Every operation by its BlendOp ---------------------------------------------------------------------

inline ref::ReferenceOpRgba8 operationRgba8(BlendOp op) {
    switch (op) {
        case BlendOp::Add:
            return addRgba8();
        case BlendOp::Subtract:
            return subtractRgba8();
        case BlendOp::Multiply:
            return multiplyRgba8();
        case BlendOp::AddSub:
            return addSubRgba8();
        case BlendOp::Max:
            return minMaxRgba8<true>();
        case BlendOp::Min:
            return minMaxRgba8<false>();
        case BlendOp::LerpAll:
            return lerpAllRgba8();
        case BlendOp::Divide:
            return divideRgba8();
        case BlendOp::Overlay:
            return overlayRgba8();
        case BlendOp::Screen:
            return screenRgba8();
        case BlendOp::SoftLight:
            return softLightRgba8();
        case BlendOp::PremultipliedOver:
            return premultipliedOverRgba8();
        default:
            return ref::copyReferenceRgba8();
    }
}

// clampToUnit selects the clamped twin of the operations that have one (Add, Subtract, AddSub,
// Divide); the others ignore it.
inline ref::ReferenceOpRgba32f operationRgba32f(BlendOp op, bool clampToUnit) {
    switch (op) {
        case BlendOp::Add:
            return formulaRgba32f(op, add32f, clampToUnit);
        case BlendOp::Subtract:
            return formulaRgba32f(op, subtract32f, clampToUnit);
        case BlendOp::Multiply:
            return formulaRgba32f(op, multiply32f);
        case BlendOp::AddSub:
            return formulaRgba32f(op, addSub32f, clampToUnit);
        case BlendOp::Max:
            return minMaxRgba32f(true);
        case BlendOp::Min:
            return minMaxRgba32f(false);
        case BlendOp::LerpAll:
            return lerpAllRgba32f();
        case BlendOp::Divide:
            return formulaRgba32f(op, divide32f, clampToUnit);
        case BlendOp::Overlay:
            return formulaRgba32f(op, overlay32f);
        case BlendOp::Screen:
            return formulaRgba32f(op, screen32f);
        case BlendOp::SoftLight:
            return formulaRgba32f(op, softLight32f);
        case BlendOp::PremultipliedOver:
            return premultipliedOverRgba32f();
        default:
            return ref::copyReferenceRgba32f();
    }
}

}  // namespace velnorath::test::blend_operators
