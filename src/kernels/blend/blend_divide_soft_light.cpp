// The Divide and SoftLight blend operations in Rgba8 and Rgba32f, run by the frame of
// blend_frame.h; bg is a channel of the background, fg the same channel of the foreground.
//
// The Rgba8 Divide works in single precision inside the byte kernel, and its weighted loops mix the
// unsaturated quotient with the background in 15-bit fixed point instead of stepping with lerp8. A
// zero foreground byte is a defined case: the largest result. The Rgba8 SoftLight is integer only:
// squares by 16-bit high products, square roots in single precision (rootsOf). The Rgba32f Divide has a
// clamped and an unclamped twin, chosen by BlendParams::clampToUnit.
#include <cstdint>

#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {
namespace {

// ---- Divide --------------------------------------------------------------------------------------------

// The float nearest 1/255 (slightly above it).
inline F32x4 nearOneOver255() noexcept { return F32x4::broadcastBits(0x3B808081u); }

// Lanes 0-3 and 4-7 of 16-bit values read as unsigned, as floats.
inline F32x4 lowToF32(I16x8 a) noexcept { return toF32x4(zeroExtendLow(a)); }
inline F32x4 highToF32(I16x8 a) noexcept { return toF32x4(zeroExtendHigh(a)); }

struct DivideRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Divide;
    // kA = 0: the alpha byte's s is trunc(1 x 0 + 0.5) = 0 and u >> 7 = (ba x 257 / 2) >> 7 = ba.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;

    // N = D = 255 where fg = 0, else N = bg, D = fg; byte = min(255, trunc(N / (D x K) + 0.5)).
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 zero = cmpEq(fg, U8x16::zero());
        const U8x16 all = U8x16::allOnes();
        F32x4 n[4], d[4], q[4];
        toFourF32x4(select(zero, all, bg), n);
        toFourF32x4(select(zero, all, fg), d);
        const F32x4 k = nearOneOver255(), half = F32x4::half();
        for (int i = 0; i < 4; ++i) q[i] = n[i] / (d[i] * k) + half;
        return fourToU8x16(q[0], q[1], q[2], q[3]);
    }

    // Every byte with its channel weight k (alpha: N = D = 255):
    //   q = float(N16) / float(D16); s = min(32767, trunc(q x k + 0.5)); u = hi(bg16 x (32768 - k));
    //   byte = min(32767, s + u) >> 7; then 255 for a colour byte whose fg is 0 and whose k is not 0.
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 zero = cmpEq(fg, U8x16::zero()) & colourBytes();
        const U8x16 unit = zero | alphaBytes();
        const U8x16 all = U8x16::allOnes();
        const U8x16 n = select(unit, all, bg), d = select(unit, all, fg);
        const F32x4 half = F32x4::half();
        const I16x8 n16[2] = {duplicateLow(n), duplicateHigh(n)};
        const I16x8 d16[2] = {duplicateLow(d), duplicateHigh(d)};
        const I16x8 b16[2] = {duplicateLow(bg), duplicateHigh(bg)};
        const I16x8 full = I16x8::broadcast(0x8000);
        I16x8 mixed[2], weighs[2];
        for (int h = 0; h < 2; ++h) {
            const I16x8 w = k.channel[h];
            const F32x4 sLow = (lowToF32(n16[h]) / lowToF32(d16[h])) * lowToF32(w) + half;
            const F32x4 sHigh = (highToF32(n16[h]) / highToF32(d16[h])) * highToF32(w) + half;
            const I16x8 s = packToI16Saturate(toI32x4Truncate(sLow), toI32x4Truncate(sHigh));
            const I16x8 u = mulHighUnsigned(b16[h], full - w);
            mixed[h] = shiftRight<7>(addSaturate(s, u));
            weighs[h] = ~cmpEq(w, I16x8::zero());
        }
        const U8x16 override = zero & packToI8Saturate(weighs[0], weighs[1]);
        return packToU8Saturate(mixed[0], mixed[1]) | override;
    }
};

// N = 2^24 and D = 1 where fg == 0 (either sign), else N = bg, D = fg; r = N / D.
template <bool kClamped>
struct DivideRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Divide;
    static constexpr bool kClampsToUnit = kClamped;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept {
        const F32x4 zero = cmpEq(fg, F32x4::zero());
        return select(zero, F32x4::broadcast(16777216.0f), bg) / select(zero, F32x4::one(), fg);
    }
};

// ---- SoftLight -----------------------------------------------------------------------------------------

struct SoftLightRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::SoftLight;
    // kA = 0: lerp8 steps the alpha byte by 0.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;

    // round(65535 x sqrt(b / 255)) = round(257 x sqrt(255 b)) per byte b, pixels 0-1 in roots[0] and
    // 2-3 in roots[1], 0 for the alpha bytes. In single precision: 255 b is exact, SQRTPS rounds
    // once and the product by 257 and the half once more each, and over the 256 bytes these
    // roundings never carry a root across a half, so the lanes are the nearest integers.
    // Vector arithmetic instead of a table: the table's byte-by-byte lookups stall the loop on
    // the vector load of their 16-bit stores.
    static void rootsOf(U8x16 bg, I16x8 roots[2]) noexcept {
        const U8x16 colour = bg & colourBytes();
        const F32x4 scale = F32x4::broadcast(255.0f), factor = F32x4::broadcast(257.0f), half = F32x4::half();
        const auto root = [&](I32x4 b) {
            return toI32x4Truncate(sqrtOfPositive(toF32x4(b) * scale) * factor + half);
        };
        const I16x8 low = zeroExtendLow(colour), high = zeroExtendHigh(colour);
        roots[0] = packLowHalves(root(zeroExtendLow(low)), root(zeroExtendHigh(low)));
        roots[1] = packLowHalves(root(zeroExtendLow(high)), root(zeroExtendHigh(high)));
    }

    // M = fg >= 128; t0 = M ? 2 (255 - fg) : 2 fg; t = t0 + (t0 >= 128); z = M ? round(65535 x
    // sqrt(bg / 255)) : hi(bg16 x bg16); S = (hi(z x (65535 - t16)) +u hi(bg16 x t16)) >> 8. The
    // alpha byte of S is never used: its root lane is 0.
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 upper = cmpGtSigned(flipSignBit(fg), U8x16::allOnes());
        const U8x16 t0 = select(upper, ~fg + ~fg, fg + fg);
        const U8x16 t = t0 | (isNegativeSigned(t0) & U8x16::broadcast(1));
        I16x8 roots[2];
        rootsOf(bg, roots);
        const auto half = [](I16x8 b16, I16x8 t16, I16x8 upper16, I16x8 root) {
            const I16x8 z = select(upper16, root, mulHighUnsigned(b16, b16));
            return shiftRight<8>(addSaturateUnsigned(mulHighUnsigned(z, ~t16), mulHighUnsigned(b16, t16)));
        };
        return packToU8Saturate(
            half(duplicateLow(bg), duplicateLow(t), duplicateLow(upper), roots[0]),
            half(duplicateHigh(bg), duplicateHigh(t), duplicateHigh(upper), roots[1]));
    }
    // lerp8(bg, S with alpha 255, k)
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return lerp8(bg, unweighted(bg, fg) | alphaBytes(), k);
    }
};

// p2 = (fg x bg) + (fg x bg); lo = (bg x bg) x (1 - (fg + fg)) + p2;
// hi = sqrt(max(bg, 0)) x ((fg + fg) - 1) + ((bg + bg) - p2); r = fg < 0.5 ? lo : hi (a NaN
// foreground takes hi).
struct SoftLightRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::SoftLight;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept {
        const F32x4 one = F32x4::one();
        const F32x4 product = mulInOrder(fg, bg);
        const F32x4 p2 = product + product;
        const F32x4 fg2 = fg + fg;
        const F32x4 lo = addInOrder(mulInOrder(bg * bg, one - fg2), p2);
        const F32x4 hi = addInOrder(mulInOrder(sqrtOfPositive(bg), fg2 - one), (bg + bg) - p2);
        return select(cmpLt(fg, F32x4::half()), lo, hi);
    }
};

}  // namespace

void blendDivideRgba8(KernelJob* job) { blendKernelRgba8<DivideRgba8>(job); }
void blendDivideClampedRgba32f(KernelJob* job) { blendKernelRgba32f<DivideRgba32f<true>>(job); }
void blendDivideUnclampedRgba32f(KernelJob* job) { blendKernelRgba32f<DivideRgba32f<false>>(job); }
void blendDivideRgba8Entry(KernelJob* job) { blendDivideRgba8(job); }
void blendDivideRgba32fEntry(KernelJob* job) {
    blendClampChoiceEntry<blendDivideClampedRgba32f, blendDivideUnclampedRgba32f>(job);
}

void blendSoftLightRgba8(KernelJob* job) { blendKernelRgba8<SoftLightRgba8>(job); }
void blendSoftLightRgba32f(KernelJob* job) { blendKernelRgba32f<SoftLightRgba32f>(job); }
void blendSoftLightRgba8Entry(KernelJob* job) { blendSoftLightRgba8(job); }
void blendSoftLightRgba32fEntry(KernelJob* job) { blendSoftLightRgba32f(job); }

}  // namespace velnorath
