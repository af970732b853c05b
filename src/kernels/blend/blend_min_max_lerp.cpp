// The Min, Max, LerpAll and PremultipliedOver blend operations in Rgba8 and Rgba32f, run by the
// frame of blend_frame.h.
//
// Min and Max take the channel minimum or maximum and leave the alpha to the frame. LerpAll steps
// all four channels, alpha included, from the background to the foreground by the pixel opacity;
// it never inspects the foreground alpha. PremultipliedOver composites a foreground whose colour
// is already multiplied by its alpha: fg + (1 - fa) x bg, stepped from the background by the pixel
// opacity. Rgba8 stays in 16-bit lanes (high halves of unsigned products, saturating adds); Rgba32f
// is single precision as written and never clamped.
#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {
namespace {

// ---- Min and Max ---------------------------------------------------------------------------------------

// Rgba8: the byte minimum / maximum; weighted, lerp8 from bg towards it with alpha 255. The side
// of bg each target byte lies on is known: Min's colour bytes are never above bg (t >= bg only
// where they are equal), Max's never below, and the alpha target 255 is never below ba; so lerp8
// is given that mask instead of comparing. With kA = 0 (KeepBackgroundAlpha) the alpha byte's step
// is 0 whatever its target, and the alpha target is left out.
struct MinRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Min;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept { return min(bg, fg); }
    // An alpha byte of 255 in fg leaves ba as the minimum.
    static U8x16 unweightedKeepingAlpha(U8x16 bg, U8x16 fg) noexcept { return min(bg, fg | alphaBytes()); }
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 t = min(bg, fg);
        return lerp8(bg, t | alphaBytes(), cmpEq(t, bg) | alphaBytes(), k);
    }
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 t = min(bg, fg);
        return lerp8(bg, t, cmpEq(t, bg), k);
    }
    // weightedKeepingAlpha with the AlphaWeighted weights of these pixels (every k <= 32767), on the
    // doubled weights K = 2k. lerp8 where t < bg: d = t - bg + 256 and h = hi(d16 x k) < k for k > 0,
    // so e = h - k + 32768 and the byte is bg - g, g = ceil((k - h) / 128), 0 for k = 0 as in lerp8;
    // with k <= 32767 lerp8 never passes its target, so g <= bg - t and g fits a byte. With
    // X = 65536 - d16 = 257 (bg - t) - 256: k - h = ceil(X k / 2^16), so g = ceil(X k / 2^23);
    // likewise K - hi(d16 x K) = ceil(X K / 2^16) = u, and g = ceil(u / 256).
    // bg - g = bg + floor(-u / 256), and -u (0 down to -65534) wraps in 16 bits to a value whose
    // high byte is that floor mod 256: the byte is bg + the high byte of hi(d16 x K) - K. A lane
    // with K = 0 (the alpha lane, a transparent pixel) gives bg; where t == bg lerp8 gives bg, and
    // the step is masked to 0.
    // The bytes are taken by parity (evenBytes257 / oddBytes257): each lane's arithmetic is the
    // same, only the lane order differs.
    static U8x16 alphaWeightedKeepingAlpha(U8x16 bg, U8x16 fg) noexcept {
        const ParityWeightsRgba8 k2 = doubledAlphaWeightsRgba8(fg);
        const U8x16 t = min(bg, fg);
        const U8x16 d = t - bg;
        const I16x8 wEven = mulHighUnsigned(evenBytes257(d), k2.even) - k2.even;
        const I16x8 wOdd = mulHighUnsigned(oddBytes257(d), k2.odd) - k2.odd;
        return bg + andNot(cmpEq(t, bg), joinHighBytes(wEven, wOdd));
    }
};
struct MaxRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Max;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept { return max(bg, fg); }
    // An alpha byte of 0 in fg leaves ba as the maximum.
    static U8x16 unweightedKeepingAlpha(U8x16 bg, U8x16 fg) noexcept { return max(bg, fg & colourBytes()); }
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return lerp8(bg, max(bg, fg) | alphaBytes(), U8x16::allOnes(), k);
    }
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return lerp8(bg, max(bg, fg), U8x16::allOnes(), k);
    }
    // lerp8 where t >= bg: e = hi(d16 x k), below k, so the 15-bit mask drops out for k <= 32767.
    static U8x16 weightedKeepingAlpha15(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 d = max(bg, fg) - bg;
        return bg + packToU8Saturate(shiftRight<7>(mulHighUnsigned(duplicateLow(d), k.channel[0])),
                                     shiftRight<7>(mulHighUnsigned(duplicateHigh(d), k.channel[1])));
    }
};

// Rgba32f: bg < fg ? bg : fg and bg > fg ? bg : fg (MINPS / MAXPS with bg first): equal values,
// +0 against -0 included, and NaN in either give fg.
struct MinRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Min;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return min(bg, fg); }
};
struct MaxRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Max;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return max(bg, fg); }
};

// ---- LerpAll -------------------------------------------------------------------------------------------

// Rgba8: lerp8(bg, fg, w) on all four bytes (no alpha scan, so the alpha weight is w as well).
struct LerpAllRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::LerpAll;
    // kA = 0: lerp8 steps the alpha byte by 0.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    static constexpr bool kCopiesForeground = true;
    static constexpr bool kScansForegroundAlpha = false;
    static U8x16 unweighted(U8x16, U8x16 fg) noexcept { return fg; }
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept { return lerp8(bg, fg, k); }
};

// Rgba32f: r = fg in every lane; the frame gives ((fg - bg) x w) + bg, alpha lane included.
struct LerpAllRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::LerpAll;
    static constexpr bool kCopiesForeground = true;
    static constexpr bool kScansForegroundAlpha = false;
    static constexpr bool kWeighsAlphaLane = true;
    static F32x4 result(F32x4, F32x4 fg) noexcept { return fg; }
};

// ---- PremultipliedOver ---------------------------------------------------------------------------------

struct PremultipliedOverRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::PremultipliedOver;
    static constexpr bool kCopiesForeground = true;
    // min(255, fg + (hi(bg16 x (255 - fa)16) >> 8)) per colour byte; the frame sets the alpha.
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        // 255 - fa in every byte of its pixel.
        I32x4 inverse = shiftRight<24>(bitCast<I32x4>(~fg));
        inverse = inverse | shiftLeft<8>(inverse);
        inverse = inverse | shiftLeft<16>(inverse);
        const U8x16 inverseBytes = bitCast<U8x16>(inverse);
        const U8x16 scaled =
            packToU8Saturate(shiftRight<8>(mulHighUnsigned(duplicateLow(bg), duplicateLow(inverseBytes))),
                             shiftRight<8>(mulHighUnsigned(duplicateHigh(bg), duplicateHigh(inverseBytes))));
        return addSaturate(fg, scaled);
    }
    // Every byte, alpha included: min(32767, hi(bg16 x (32768 - f)) +s hi(fg16 x (w + 1))) >> 7,
    // f the effective weight (w, or hi(fa16 x (w + 1)) where the foreground alpha varies).
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const I16x8 half = I16x8::broadcast(0x8000), one = I16x8::broadcast(1);
        const auto mix = [&](I16x8 b16, I16x8 f16, int i) {
            const I16x8 a = mulHighUnsigned(b16, half - k.effective[i]);
            const I16x8 b = mulHighUnsigned(f16, k.opacity[i] + one);
            return shiftRight<7>(addSaturate(a, b));
        };
        return packToU8Saturate(mix(duplicateLow(bg), duplicateLow(fg), 0),
                                mix(duplicateHigh(bg), duplicateHigh(fg), 1));
    }
};

// r = ((1 - fa) x bg) + fg per colour lane; weighted, the frame's ((r - bg) x w) + bg.
struct PremultipliedOverRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::PremultipliedOver;
    static constexpr bool kCopiesForeground = true;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept {
        return addInOrder(mulInOrder(F32x4::one() - pixelLane<3>(fg), bg), fg);
    }
};

}  // namespace

void blendMinRgba8(KernelJob* job) { blendKernelRgba8<MinRgba8>(job); }
void blendMinRgba32f(KernelJob* job) { blendKernelRgba32f<MinRgba32f>(job); }
void blendMinRgba8Entry(KernelJob* job) { blendMinRgba8(job); }
void blendMinRgba32fEntry(KernelJob* job) { blendMinRgba32f(job); }

void blendMaxRgba8(KernelJob* job) { blendKernelRgba8<MaxRgba8>(job); }
void blendMaxRgba32f(KernelJob* job) { blendKernelRgba32f<MaxRgba32f>(job); }
void blendMaxRgba8Entry(KernelJob* job) { blendMaxRgba8(job); }
void blendMaxRgba32fEntry(KernelJob* job) { blendMaxRgba32f(job); }

void blendLerpAllRgba8(KernelJob* job) { blendKernelRgba8<LerpAllRgba8>(job); }
void blendLerpAllRgba32f(KernelJob* job) { blendKernelRgba32f<LerpAllRgba32f>(job); }
void blendLerpAllRgba8Entry(KernelJob* job) { blendLerpAllRgba8(job); }
void blendLerpAllRgba32fEntry(KernelJob* job) { blendLerpAllRgba32f(job); }

void blendPremultipliedOverRgba8(KernelJob* job) { blendKernelRgba8<PremultipliedOverRgba8>(job); }
void blendPremultipliedOverRgba32f(KernelJob* job) { blendKernelRgba32f<PremultipliedOverRgba32f>(job); }
void blendPremultipliedOverRgba8Entry(KernelJob* job) { blendPremultipliedOverRgba8(job); }
void blendPremultipliedOverRgba32fEntry(KernelJob* job) { blendPremultipliedOverRgba32f(job); }

}  // namespace velnorath
