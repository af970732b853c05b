// The Multiply, Screen and Overlay blend operations in Rgba8 and Rgba32f, run by the frame of
// blend_frame.h. a is a channel of the background (bg), b the same channel of the foreground (fg);
// Overlay is not symmetric, and neither is the rounding of most Rgba8 forms.
//
// Rgba8: bytes widened to x x 257, products are unsigned 16-bit high halves. The weighted loops of
// Multiply and Screen scale an operation-specific term and take it from or add it to the
// background; Overlay steps towards its finished result with lerp8. Rgba32f: single precision,
// no clamping, the alpha lane from the frame.
#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {
namespace {

// ---- Multiply ------------------------------------------------------------------------------------------

struct MultiplyRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Multiply;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // c = hi(fg16 x bg16) >> 8
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        return packToU8Saturate(shiftRight<8>(mulHighUnsigned(duplicateLow(fg), duplicateLow(bg))),
                                shiftRight<8>(mulHighUnsigned(duplicateHigh(fg), duplicateHigh(bg))));
    }
    // colour: d = bg x (255 - fg); r = hi(d + (d >> 7), kC) >> 7; bg -sat r
    // alpha:  d = (255 - ba) x 255; r = hi(d + (d >> 7), kA) >> 7; ba + r
    // NOTE: r reaches 511 only for weights above 32767 (mask values beyond 15 bits): the byte
    // saturation then gives 0 and 255, as the 16-bit forms would.
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 alpha = alphaBytes();
        const U8x16 x = select(alpha, ~bg, bg);
        const U8x16 y = ~fg | alpha;
        const auto term = [](I16x8 d, I16x8 weight) {
            return shiftRight<7>(mulHighUnsigned(d + shiftRight<7>(d), weight));
        };
        const U8x16 r = packToU8Saturate(term(mulLow(zeroExtendLow(x), zeroExtendLow(y)), k.channel[0]),
                                         term(mulLow(zeroExtendHigh(x), zeroExtendHigh(y)), k.channel[1]));
        return select(alpha, addSaturate(bg, r), subSaturate(bg, r));
    }
    // kA = 0: the alpha byte's r is 0, and bg -sat 0 is ba.
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 y = ~fg;
        const auto term = [](I16x8 d, I16x8 weight) {
            return shiftRight<7>(mulHighUnsigned(d + shiftRight<7>(d), weight));
        };
        const U8x16 r = packToU8Saturate(term(mulLow(zeroExtendLow(bg), zeroExtendLow(y)), k.channel[0]),
                                         term(mulLow(zeroExtendHigh(bg), zeroExtendHigh(y)), k.channel[1]));
        return subSaturate(bg, r);
    }
};

struct MultiplyRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Multiply;
    // r = fg x bg
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return mulInOrder(fg, bg); }
};

// ---- Screen --------------------------------------------------------------------------------------------

struct ScreenRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Screen;
    // kA = 0: the alpha byte's term hi(hi(0 x 255), ~ba) >> 7 is 0.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // c = bg +sat (hi(fg16 x (255 - bg)16) >> 8)
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 inverse = ~bg;
        const U8x16 p = packToU8Saturate(shiftRight<8>(mulHighUnsigned(duplicateLow(fg), duplicateLow(inverse))),
                                         shiftRight<8>(mulHighUnsigned(duplicateHigh(fg), duplicateHigh(inverse))));
        return addSaturate(bg, p);
    }
    // bg +sat (hi(hi(k x fg16), (255 - bg)16) >> 7), the alpha byte with fg = 255 and kA.
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 t = fg | alphaBytes();
        const U8x16 inverse = ~bg;
        const U8x16 r = packToU8Saturate(
            shiftRight<7>(mulHighUnsigned(mulHighUnsigned(k.channel[0], duplicateLow(t)), duplicateLow(inverse))),
            shiftRight<7>(mulHighUnsigned(mulHighUnsigned(k.channel[1], duplicateHigh(t)), duplicateHigh(inverse))));
        return addSaturate(bg, r);
    }
};

struct ScreenRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Screen;
    // r = (fg + bg) - (fg x bg)
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return addInOrder(fg, bg) - mulInOrder(fg, bg); }
};

// ---- Overlay -------------------------------------------------------------------------------------------

struct OverlayRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Overlay;
    // kA = 0: lerp8 steps the alpha byte by 0.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // h = bg >= 128; x = bg ^ h, y = fg ^ h; s = 2x + (2x >= 128); p = hi(y16 x s16) >> 8;
    // c = p ^ h. Every byte, alpha included, goes through the same steps.
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 h = isNegativeSigned(bg);
        const U8x16 x = bg ^ h, y = fg ^ h;
        const I16x8 bit0 = I16x8::broadcast(1);
        const auto half = [&](I16x8 x16, I16x8 y16) {
            const I16x8 s = shiftLeft<1>(x16) | (shiftRight<6>(x16) & bit0);
            return shiftRight<8>(mulHighUnsigned(y16, widen257(s)));
        };
        const U8x16 p =
            packToU8Saturate(half(zeroExtendLow(x), duplicateLow(y)), half(zeroExtendHigh(x), duplicateHigh(y)));
        return p ^ h;
    }
    // lerp8(bg, c with alpha 255, k)
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return lerp8(bg, unweighted(bg, fg) | alphaBytes(), k);
    }
};

struct OverlayRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Overlay;
    // p = fg x bg; q = (1 - fg) x (1 - bg); r = bg < 0.5 ? p + p : 1 - (q + q). A NaN background
    // fails the ordered test and takes the second form.
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept {
        const F32x4 one = F32x4::one();
        const F32x4 p = mulInOrder(fg, bg);
        const F32x4 q = mulInOrder(one - fg, one - bg);
        return select(cmpLt(bg, F32x4::half()), p + p, one - (q + q));
    }
};

}  // namespace

void blendMultiplyRgba8(KernelJob* job) { blendKernelRgba8<MultiplyRgba8>(job); }
void blendMultiplyRgba32f(KernelJob* job) { blendKernelRgba32f<MultiplyRgba32f>(job); }
void blendMultiplyRgba8Entry(KernelJob* job) { blendMultiplyRgba8(job); }
void blendMultiplyRgba32fEntry(KernelJob* job) { blendMultiplyRgba32f(job); }

void blendScreenRgba8(KernelJob* job) { blendKernelRgba8<ScreenRgba8>(job); }
void blendScreenRgba32f(KernelJob* job) { blendKernelRgba32f<ScreenRgba32f>(job); }
void blendScreenRgba8Entry(KernelJob* job) { blendScreenRgba8(job); }
void blendScreenRgba32fEntry(KernelJob* job) { blendScreenRgba32f(job); }

void blendOverlayRgba8(KernelJob* job) { blendKernelRgba8<OverlayRgba8>(job); }
void blendOverlayRgba32f(KernelJob* job) { blendKernelRgba32f<OverlayRgba32f>(job); }
void blendOverlayRgba8Entry(KernelJob* job) { blendOverlayRgba8(job); }
void blendOverlayRgba32fEntry(KernelJob* job) { blendOverlayRgba32f(job); }

}  // namespace velnorath
