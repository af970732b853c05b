#include "kernels/color/hsl_adjust.h"

#include <algorithm>
#include <cstring>

#include "image/simd.h"
#include "kernels/color/hsl_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

constexpr uint32_t kTilePixels = 256;

HslSetup* hslSetup(KernelTask* task) { return reinterpret_cast<HslSetup*>(task->parameters + kHslSetupOffset); }

void runSetup(KernelTask* task, bool floatRecord) {
    HslSetup* s = hslSetup(task);
    std::memcpy(s->record, task->parameters, sizeof(s->record));
    s->clampOutput = floatRecord && taskParams<HslParamsRgba32f>(task)->clampOutput != 0 ? 1 : 0;
}

// A tile call without an input tile writes zero pixels.
bool zeroTileWithoutInputTile(KernelJob* job, uint32_t outputBytes) {
    if (job->inputTiles[0] != nullptr) return false;
    std::memset(job->outputTile, 0, outputBytes);
    return true;
}

// ---- Rgba8 -----------------------------------------------------------------------------------

struct Planes {
    U8x16 r, g, b, a;
};

// 16 Rgba8 pixels (64 bytes) into one register per channel, pixel k in byte k: four rounds of byte
// interleaves. Each round moves the top bit of the byte index out to the register index and the
// bit that tells the paired registers apart in at the bottom, so after the fourth the register
// index is the channel and the byte index the pixel.
[[gnu::always_inline]] inline Planes deinterleave(const uint8_t* p) {
    const U8x16 g0 = U8x16::load(p), g1 = U8x16::load(p + 16), g2 = U8x16::load(p + 32), g3 = U8x16::load(p + 48);
    const U8x16 a0 = interleaveLow(g0, g2), a1 = interleaveHigh(g0, g2);
    const U8x16 a2 = interleaveLow(g1, g3), a3 = interleaveHigh(g1, g3);
    const U8x16 b0 = interleaveLow(a0, a2), b1 = interleaveHigh(a0, a2);
    const U8x16 b2 = interleaveLow(a1, a3), b3 = interleaveHigh(a1, a3);
    const U8x16 c0 = interleaveLow(b0, b2), c1 = interleaveHigh(b0, b2);
    const U8x16 c2 = interleaveLow(b1, b3), c3 = interleaveHigh(b1, b3);
    return {interleaveLow(c0, c2), interleaveHigh(c0, c2), interleaveLow(c1, c3), interleaveHigh(c1, c3)};
}

[[gnu::always_inline]] inline void interleave(const Planes& c, uint8_t* p) {
    const U8x16 t0 = interleaveLow(c.r, c.b), t1 = interleaveLow(c.g, c.a);
    const U8x16 t2 = interleaveHigh(c.r, c.b), t3 = interleaveHigh(c.g, c.a);
    store(interleaveLow(t0, t1), p);
    store(interleaveHigh(t0, t1), p + 16);
    store(interleaveLow(t2, t3), p + 32);
    store(interleaveHigh(t2, t3), p + 48);
}

// trunc(32640 / d) for every byte d as 16-bit lanes (low eight, high eight); f32 division then
// truncation gives the integer quotient exactly for d <= 255. A zero d gives garbage the callers
// mask away.
[[gnu::always_inline]] inline void quotients32640(U8x16 d, I16x8* low, I16x8* high) {
    F32x4 f[4];
    toFourF32x4(d, f);
    const F32x4 n = F32x4::broadcast(32640.0f);
    *low = packToI16Saturate(toI32x4Truncate(n / f[0]), toI32x4Truncate(n / f[1]));
    *high = packToI16Saturate(toI32x4Truncate(n / f[2]), toI32x4Truncate(n / f[3]));
}

// min(255, (x x k) >> 7) for bytes x and 16-bit factors k whose products stay below 65536: the
// shifted products are at most 511, so the saturating pack is the min.
[[gnu::always_inline]] inline U8x16 scaledBy128ths(U8x16 x, I16x8 kLow, I16x8 kHigh) {
    const I16x8 low = shiftRight<7>(mulLow(zeroExtendLow(x), kLow));
    const I16x8 high = shiftRight<7>(mulLow(zeroExtendHigh(x), kHigh));
    return packToU8Saturate(low, high);
}

// Byte lanes selected by a mask of whole bytes.
[[gnu::always_inline]] inline U8x16 pick(U8x16 m, U8x16 a, U8x16 b) { return select(m, a, b); }

// One colour channel from its hue phase: u = 2 phi, v = min(255, 3u), ramp = phi < 128 ? v : 255 - v;
// channel = mulNormalized(ramp, w) + pb.
[[gnu::always_inline]] inline U8x16 channelFromPhase(U8x16 phase, U8x16 w, U8x16 pb) {
    const U8x16 u = phase + phase;
    const U8x16 v = addSaturate(addSaturate(u, u), u);
    const U8x16 ramp = v ^ isNegativeSigned(phase);
    return mulNormalized(ramp, w) + pb;
}

// 16 pixels after the conversion to hue, saturation and lightness and the shifts.
struct ShiftedHsl16 {
    U8x16 h2, s2, l2, a;
};

// The per-tile steps: hb, and 2 sb and 2 lb as a byte added with saturation and a byte subtracted
// with saturation (one of the two zero; a step of -128 subtracts 255, which clamps as -256 does).
struct ByteSteps {
    U8x16 hue, saturationUp, saturationDown, lightnessUp, lightnessDown;
};

[[gnu::always_inline]] inline void toShiftedHsl16(const Planes& c, const ByteSteps& step, ShiftedHsl16* out) {
    const U8x16 zero = U8x16::zero();
    // rgbToHslRgba8. mx, mn, ch = mx - mn, L = (mx + mn + 1) >> 1.
    const U8x16 mx = max(max(c.r, c.g), c.b);
    const U8x16 mn = min(min(c.r, c.g), c.b);
    const U8x16 ch = mx - mn;
    const U8x16 l = average(mx, mn);
    // Sector of the largest channel, R before G before B: base 0, 85, 170 and n = x - y with
    // (x, y) = (G, B), (B, R), (R, G), held as |n| and the mask of x <= y (the sign of a non-zero
    // n; a zero n gives o = 0 with either sign).
    const U8x16 isR = cmpEq(c.r, mx);
    const U8x16 gIsMax = cmpEq(c.g, mx);  // G's sector where R is not the largest
    const U8x16 base = andNot(isR, gIsMax ^ U8x16::broadcast(170));
    const U8x16 x = pick(isR, c.g, pick(gIsMax, c.b, c.r));
    const U8x16 y = pick(isR, c.b, pick(gIsMax, c.r, c.g));
    const U8x16 xOverY = subSaturate(x, y);
    const U8x16 absN = xOverY | subSaturate(y, x);
    const U8x16 negN = cmpEq(xOverY, zero);
    // q = (|n| x (32640 div ch)) >> 7; |n| <= ch keeps the product below 32641, and a zero ch has
    // a zero |n|, whose product with the garbage quotient is zero.
    I16x8 kLow, kHigh;
    quotients32640(ch, &kLow, &kHigh);
    const U8x16 q = scaledBy128ths(absN, kLow, kHigh);
    // o, about q x 21/128, by seven rounding averages.
    const U8x16 a1 = average(q, zero);
    const U8x16 a2 = average(a1, zero);
    const U8x16 a3 = average(q, a2);
    const U8x16 a4 = average(a3, zero);
    const U8x16 a5 = average(a4, q);
    const U8x16 a6 = average(a5, zero);
    const U8x16 o = average(a6, zero);
    // H = base + o or base - o, mod 256: o negated as (o ^ -1) + 1 where negN is all ones.
    const U8x16 h = base + ((o ^ negN) - negN);
    // D = 2L for L < 128, 2 (255 - L) for L >= 128 (254 for L = 0, but then ch is 0 and S is 0
    // whatever D is); S = min(255, (ch x (32640 div D)) >> 7) when D > 0, else 0. The product
    // stays below 48961 (ch is at most D + 1).
    const U8x16 folded = l ^ isNegativeSigned(l);
    const U8x16 d = folded + folded;
    quotients32640(d, &kLow, &kHigh);
    const U8x16 s = andNot(cmpEq(d, zero), scaledBy128ths(ch, kLow, kHigh));

    // shiftHslRgba8. H' = H + hb mod 256; S' = clamp(S + 2 sb, 0, 255); L' = clamp(L + 2 lb, 0, 255).
    *out = {h + step.hue, subSaturate(addSaturate(s, step.saturationUp), step.saturationDown),
            subSaturate(addSaturate(l, step.lightnessUp), step.lightnessDown), c.a};
}

[[gnu::always_inline]] inline Planes fromShiftedHsl16(const ShiftedHsl16& v) {
    const U8x16 h2 = v.h2, s2 = v.s2, l2 = v.l2;
    // hslToRgbRgba8. m = min(L', 255 - L'); X = mulNormalized(m, S'); pb = L' - X; w = 2X.
    const U8x16 m = min(l2, ~l2);
    const U8x16 x = mulNormalized(m, s2);
    const U8x16 pb = l2 - x;
    const U8x16 w = x + x;
    // Phases R: H' + 85, G: H', B: H' + 171.
    return {channelFromPhase(h2 + U8x16::broadcast(85), w, pb), channelFromPhase(h2, w, pb),
            channelFromPhase(h2 + U8x16::broadcast(171), w, pb), v.a};
}

void tileRgba8(KernelJob* job) {
    if (zeroTileWithoutInputTile(job, kTilePixels * 4)) return;
    uint32_t packed = 0;
    std::memcpy(&packed, hslSetup(job->task)->record, sizeof(packed));
    // The saturation and lightness steps are signed bytes, added twice.
    const int sb = int(int8_t(uint8_t(packed >> 8)));
    const int lb = int(int8_t(uint8_t(packed >> 16)));
    const ByteSteps step = {U8x16::broadcast(int(packed & 0xFF)), U8x16::broadcast(std::clamp(2 * sb, 0, 255)),
                            U8x16::broadcast(std::clamp(-2 * sb, 0, 255)), U8x16::broadcast(std::clamp(2 * lb, 0, 255)),
                            U8x16::broadcast(std::clamp(-2 * lb, 0, 255))};
    const uint8_t* in = job->inputTiles[0];
    uint8_t* out = job->outputTile;
    // Two passes over a stack buffer, as for Rgba32f below.
    ShiftedHsl16 stage[kTilePixels / 16];
    for (uint32_t i = 0; i < kTilePixels; i += 16) toShiftedHsl16(deinterleave(in + i * 4), step, &stage[i / 16]);
    for (uint32_t i = 0; i < kTilePixels; i += 16) interleave(fromShiftedHsl16(stage[i / 16]), out + i * 4);
}

// ---- Rgba32f ---------------------------------------------------------------------------------

struct FloatShifts {
    F32x4 hue, saturation, lightness;
};

// Four pixels after the conversion to hue, saturation and lightness and the shifts, as the
// second half of the conversion takes them.
struct ShiftedHsl4 {
    F32x4 scale, h6s, s2, l2, alpha;
};

// The first half for four pixels in channel vectors. Sums and products whose operands may both be
// NaN keep their written order; the clamps of S' and L' leave no NaN in the later steps but the
// hue and the scale.
[[gnu::always_inline]] inline void toShiftedHsl4(const F32x4 c[4], const FloatShifts& shift, ShiftedHsl4* o) {
    const F32x4 zero = F32x4::zero(), one = F32x4::one(), half = F32x4::half();
    // rgbToHslRgba32f. M = max(max(R, G), B); scale = max(1, M); k = 1 / scale.
    const F32x4 bigM = max(max(c[0], c[1]), c[2]);
    const F32x4 scale = max(one, bigM);
    const F32x4 k = one / scale;
    const F32x4 r = mulInOrder(k, c[0]), g = mulInOrder(k, c[1]), b = mulInOrder(k, c[2]);
    const F32x4 mx = mulInOrder(k, bigM);
    const F32x4 mn = min(min(r, g), b);
    const F32x4 ch = mx - mn;
    // L = (mn + mx) x 0.5
    const F32x4 l = addInOrder(mn, mx) * half;
    // Sector of the smallest channel, r before g before b: base 3, 5, 1 and n = g - b, b - r, r - g.
    const F32x4 isR = cmpEq(mn, r);
    const F32x4 gIsMin = cmpEq(mn, g);  // G's sector where r is not the smallest
    const F32x4 base = select(isR, F32x4::broadcast(3.0f), select(gIsMin, F32x4::broadcast(5.0f), one));
    const F32x4 n = select(isR, g - b, select(gIsMin, b - r, r - g));
    // h6 = base - (n + 3 x 2^-12) / (2^-12 + ch)
    const F32x4 h6 = base - (n + F32x4::broadcast(0.000732421875f)) / (F32x4::broadcast(0.000244140625f) + ch);
    // S = ch / ((1 + 2^-12) - |1 - 2L|)
    const F32x4 s = ch / (F32x4::broadcastBits(0x3f800800u) - abs(one - (l + l)));

    // shiftHslRgba32f.
    o->scale = scale;
    o->h6s = addInOrder(h6, shift.hue);
    o->s2 = min(max(addInOrder(s, shift.saturation), zero), one);
    o->l2 = min(max(addInOrder(l, shift.lightness), zero), one);
    o->alpha = c[3];
}

// The second half: r, g, b of four pixels from their shifted hue, saturation and lightness, alpha
// passed through. The ramps' min / max leave no NaN in the products but the scale's.
[[gnu::always_inline]] inline void fromShiftedHsl4(const ShiftedHsl4& v, F32x4 c[4]) {
    const F32x4 zero = F32x4::zero(), one = F32x4::one(), half = F32x4::half();
    // hslToRgbRgba32f. hue = h6' / 6 as a product; hf = hue - floor(hue).
    const F32x4 hue = v.h6s * F32x4::broadcast(0.16666667f);
    const F32x4 hf = hue - floor(hue);
    // qv = S' x (0.5 - |0.5 - L'|) + L'; pv = 2L' - qv; d = qv - pv.
    const F32x4 l2 = v.l2;
    const F32x4 qv = v.s2 * (half - abs(half - l2)) + l2;
    const F32x4 pv = (l2 + l2) - qv;
    const F32x4 d = qv - pv;
    const F32x4 six = F32x4::broadcast(6.0f), minusSix = F32x4::broadcast(-6.0f), two = F32x4::broadcast(2.0f);
    const F32x4 rampR = max(min(abs(hf - half) * six - one, one), zero);
    const F32x4 rampG = max(min(abs(hf - F32x4::broadcast(0.33333334f)) * minusSix + two, one), zero);
    const F32x4 rampB = max(min(abs(hf - F32x4::broadcast(0.6666667f)) * minusSix + two, one), zero);
    // channel = (ramp x d + pv) x scale
    c[0] = (rampR * d + pv) * v.scale;
    c[1] = (rampG * d + pv) * v.scale;
    c[2] = (rampB * d + pv) * v.scale;
    c[3] = v.alpha;
}

// The tile in two passes over a stack buffer: each pass is a short loop of independent steps, so
// the processor overlaps the division and conversion chains of several steps, which it cannot do
// across the long body of one loop over the whole conversion.
template <bool ClampOutput>
void pixelLoopRgba32f(const float* in, float* out, const FloatShifts& shift) {
    ShiftedHsl4 stage[kTilePixels / 4];
    for (uint32_t i = 0; i < kTilePixels; i += 4) {
        const float* p = in + i * 4;
        F32x4 c[4];
        transpose4x4(F32x4::load(p), F32x4::load(p + 4), F32x4::load(p + 8), F32x4::load(p + 12), c);
        toShiftedHsl4(c, shift, &stage[i / 4]);
    }
    const F32x4 zero = F32x4::zero(), one = F32x4::one();
    for (uint32_t i = 0; i < kTilePixels; i += 4) {
        F32x4 c[4];
        fromShiftedHsl4(stage[i / 4], c);
        if constexpr (ClampOutput) {
            for (int k = 0; k < 4; ++k) c[k] = max(min(c[k], one), zero);
        }
        F32x4 px[4];
        transpose4x4(c[0], c[1], c[2], c[3], px);
        float* q = out + i * 4;
        store(px[0], q);
        store(px[1], q + 4);
        store(px[2], q + 8);
        store(px[3], q + 12);
    }
}

void tileRgba32f(KernelJob* job) {
    if (zeroTileWithoutInputTile(job, kTilePixels * 16)) return;
    const HslSetup* s = hslSetup(job->task);
    HslParamsRgba32f record;
    std::memcpy(&record, s->record, sizeof(record));
    const FloatShifts shift = {F32x4::broadcast(record.hueShift), F32x4::broadcast(record.saturationShift),
                               F32x4::broadcast(record.lightnessShift)};
    const float* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    float* out = reinterpret_cast<float*>(job->outputTile);
    if (s->clampOutput != 0) {
        pixelLoopRgba32f<true>(in, out, shift);
    } else {
        pixelLoopRgba32f<false>(in, out, shift);
    }
}

}  // namespace

void hslAdjustRgba8(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) runSetup(job->task, false);
    if ((job->phase & PhaseTile) != 0) tileRgba8(job);
}

void hslAdjustRgba32f(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) runSetup(job->task, true);
    if ((job->phase & PhaseTile) != 0) tileRgba32f(job);
}

}  // namespace velnorath
