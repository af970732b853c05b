// Rgba8 blend frame routines (set-up, scans, copies, pixel opacities, post-passes, the alpha
// composition) and the Rgba8 Copy kernel. Rgba8 arithmetic stays in 16-bit lanes: a byte x is
// widened to x x 257, products keep the high half of the unsigned 16 x 16-bit product, 15-bit
// weights (32767 = 1.0) end with a logical shift right by 7.
#include <cstring>

#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {

alignas(16) const uint8_t kBlendZeroTile[4096] = {};

void setUpBlendRgba8(KernelTask* task) {
    const BlendParams& params = *taskParams<BlendParams>(task);
    BlendSetup& setup = *blendSetup(task);
    const uint32_t o15 = (params.opacityWord >> 1) & 0x7fff;
    for (uint16_t& v : setup.opacityVector.rgba8) v = uint16_t(o15);
    setBlendTileFlagsAndClip(setup, params, o15 == 0, o15 < 32767);
}

// The scans stop at the first checkpoint that leaves neither outcome possible: the rest of the tile
// cannot change a result that is already {false, false}. The first checkpoint comes after 32
// bytes, where a tile whose values vary usually shows it; then one after each quarter.
BlendTileScan scanMaskRgba8(const uint8_t* mask) {
    constexpr int32_t kStops[] = {32, 128, 256, 384, 512};
    I16x8 all = I16x8::allOnes(), any = I16x8::zero();
    const I16x8 full = I16x8::broadcast(0x7fff);
    BlendTileScan scan{};
    int32_t offset = 0;
    for (const int32_t stop : kStops) {
        for (; offset < stop; offset += 16) {
            const I16x8 m = I16x8::loadAt(mask, offset);
            all &= m;
            any |= m;
        }
        scan = {allLanesEqual(all & full, full), allLanesEqual(any, I16x8::zero())};
        if (!scan.allOne && !scan.allZero) break;
    }
    return scan;
}

BlendTileScan scanForegroundAlphaRgba8(const uint8_t* foreground) {
    constexpr int32_t kStops[] = {32, 256, 512, 768, 1024};
    U8x16 all = U8x16::allOnes(), any = U8x16::zero();
    const U8x16 alpha = alphaBytes();
    BlendTileScan scan{};
    int32_t offset = 0;
    for (const int32_t stop : kStops) {
        for (; offset < stop; offset += 16) {
            const U8x16 p = U8x16::loadAt(foreground, offset);
            all &= p;
            any |= p;
        }
        scan = {allLanesEqual(all & alpha, alpha), allLanesEqual(any & alpha, U8x16::zero())};
        if (!scan.allOne && !scan.allZero) break;
    }
    return scan;
}

void copyBlendTileRgba8(uint8_t* out, const uint8_t* source) { std::memcpy(out, source, 1024); }

void pixelOpacitiesRgba8(const uint8_t* mask, const BlendSetup& setup, uint16_t* out) {
    // w = ((m + 1) x (2 x o15)) >> 16, in 16-bit lanes.
    const I16x8 twiceOpacity = doubled(I16x8::load(setup.opacityVector.rgba8));
    const I16x8 one = I16x8::broadcast(1);
    for (int32_t offset = 0; offset < 512; offset += 16) {
        storeAt(mulHighUnsigned(I16x8::loadAt(mask, offset) + one, twiceOpacity), out, offset);
    }
}

void copyAlphaRgba8(uint8_t* out, const uint8_t* background) {
    for (int32_t offset = 0; offset < 1024; offset += 16) {
        storeAt(select(alphaBytes(), U8x16::loadAt(background, offset), U8x16::loadAt(out, offset)), out, offset);
    }
}

void restoreOutsideClipRgba8(uint8_t* out, const uint8_t* background, const BlendClipRect& local) {
    // NOTE: the bounds are limited to 0..16 before they are narrowed to 16 bits: a bound from a
    // clip word far outside the image would otherwise wrap and turn inside pixels into outside.
    const auto bound = [](int32_t v) { return int16_t(v < 0 ? 0 : v > 16 ? 16 : v); };
    const I32x4 x0 = I32x4::broadcast(bound(local.x0)), x1 = I32x4::broadcast(bound(local.x1));
    const int32_t y0 = bound(local.y0), y1 = bound(local.y1);
    for (int32_t strip = 0; strip < 4; ++strip) {
        // Exactly one of (x1 > x) and (x0 > x), per pixel of a 4-pixel row of the strip.
        const I32x4 x = I32x4::laneIndex() + I32x4::broadcast(4 * strip);
        const I32x4 insideX = cmpGt(x1, x) ^ cmpGt(x0, x);
        for (int32_t y = 0; y < 16; ++y) {
            if ((y1 > y) == (y0 > y)) {
                storeAt(U8x16::loadAt(background, strip * 256 + y * 16), out, strip * 256 + y * 16);
                continue;
            }
            const int32_t offset = strip * 256 + y * 16;
            const U8x16 inside = bitCast<U8x16>(insideX);
            storeAt(select(inside, U8x16::loadAt(out, offset), U8x16::loadAt(background, offset)), out, offset);
        }
    }
}

// ---- Alpha composition ---------------------------------------------------------------------------------

namespace {

// Q(a, d) = trunc(float(a) / float(d) x 32767.0 + 0.5), saturated to a signed 16-bit value, 0 where
// d is not positive. kUnsigned reads the lanes as 0..65535 (16-bit quantities), else as signed
// (the 15-bit quantities of the signed saturating steps).
template <bool kUnsigned>
inline I16x8 quotient15(I16x8 a, I16x8 d) noexcept {
    const I32x4 aLow = kUnsigned ? zeroExtendLow(a) : signExtendLow(a);
    const I32x4 aHigh = kUnsigned ? zeroExtendHigh(a) : signExtendHigh(a);
    const I32x4 dLow = kUnsigned ? zeroExtendLow(d) : signExtendLow(d);
    const I32x4 dHigh = kUnsigned ? zeroExtendHigh(d) : signExtendHigh(d);
    const F32x4 scale = F32x4::broadcast(32767.0f), half = F32x4::half();
    const I32x4 qLow = toI32x4Truncate(toF32x4(aLow) / toF32x4(dLow) * scale + half) & cmpGt(dLow, I32x4::zero());
    const I32x4 qHigh = toI32x4Truncate(toF32x4(aHigh) / toF32x4(dHigh) * scale + half) & cmpGt(dHigh, I32x4::zero());
    return packToI16Saturate(qLow, qHigh);
}

// Per-pixel coefficients of eight pixels, each repeated over the four channels of its pixel.
struct ComposeCoefficients {
    I16x8 background[4];  // kb
    I16x8 foreground[4];  // kf'
    I16x8 result[4];      // kB'
    I16x8 alpha[4];       // the output alpha byte value
};

inline void spread(I16x8 kb, I16x8 kf, I16x8 kr, I16x8 alpha, ComposeCoefficients* c) noexcept {
    repeatPerChannel(kb, c->background);
    repeatPerChannel(kf, c->foreground);
    repeatPerChannel(kr, c->result);
    repeatPerChannel(alpha, c->alpha);
}

// byte = (hi(Cb16 x kb) +s hi(Cf16 x kf') [+s hi(B16 x kB')]) >> 7, saturated to 0..255; the alpha
// byte from the coefficients' alpha.
template <bool kWithResult>
inline void mixPixels(U8x16 b0, U8x16 b1, U8x16 t0, U8x16 t1, U8x16 r0, U8x16 r1, const ComposeCoefficients& c,
                      U8x16* out0, U8x16* out1) noexcept {
    const I16x8 cb[4] = {duplicateLow(b0), duplicateHigh(b0), duplicateLow(b1), duplicateHigh(b1)};
    const I16x8 cf[4] = {duplicateLow(t0), duplicateHigh(t0), duplicateLow(t1), duplicateHigh(t1)};
    const I16x8 cr[4] = {duplicateLow(r0), duplicateHigh(r0), duplicateLow(r1), duplicateHigh(r1)};
    I16x8 mixed[4];
    for (int k = 0; k < 4; ++k) {
        I16x8 sum = addSaturate(mulHighUnsigned(cb[k], c.background[k]), mulHighUnsigned(cf[k], c.foreground[k]));
        if constexpr (kWithResult) sum = addSaturate(sum, mulHighUnsigned(cr[k], c.result[k]));
        mixed[k] = select(alphaLanesI16(), c.alpha[k], shiftRight<7>(sum));
    }
    *out0 = packToU8Saturate(mixed[0], mixed[1]);
    *out1 = packToU8Saturate(mixed[2], mixed[3]);
}

}  // namespace

void composeBlendAlphaRgba8(uint32_t flags, uint32_t blendOp, uint8_t* out, const uint8_t* background,
                            const uint8_t* foreground, const uint16_t* weights, uint32_t weightsPerPixel) {
    const uint32_t formula = flags & (AlphaVaries | MaskWeight);
    const bool isCopy = blendOp == uint32_t(BlendOp::Copy);
    const uint32_t weightStep = weightsPerPixel != 0 ? 8 : 0;
    const I16x8 one = I16x8::broadcast(1), half = I16x8::broadcast(0x8000), low16 = I16x8::broadcast(-1);
    const uint16_t* w = weights;
    for (int32_t offset = 0; offset < 1024; offset += 32, w += weightStep) {
        const U8x16 b0 = U8x16::loadAt(background, offset), b1 = U8x16::loadAt(background, offset + 16);
        const U8x16 t0 = U8x16::loadAt(foreground, offset), t1 = U8x16::loadAt(foreground, offset + 16);
        const U8x16 r0 = U8x16::loadAt(out, offset), r1 = U8x16::loadAt(out, offset + 16);
        const I16x8 ba16 = widen257(alphasRgba8(b0, b1));
        const I16x8 fa16 = widen257(alphasRgba8(t0, t1));
        const I16x8 inverseBa16 = ba16 ^ low16;  // 65535 - ba16
        const I16x8 ba15 = shiftRight<1>(ba16);
        const I16x8 pixelOpacity = (formula & MaskWeight) != 0 ? I16x8::load(w) : I16x8::broadcast(32767);
        ComposeCoefficients c;
        U8x16 o0, o1;
        if (isCopy) {
            I16x8 kf, alpha;
            if (formula == AlphaVaries) {
                // ao16 = hi((65535 - ba16) x fa16) +u ba16; kf = Q(fa16, ao16); alpha = ao16 >> 8.
                const I16x8 ao16 = addSaturateUnsigned(mulHighUnsigned(inverseBa16, fa16), ba16);
                kf = quotient15<true>(fa16, ao16);
                alpha = shiftRight<8>(ao16);
            } else {
                // f15 = hi(fa16 x (w + 1)) with AlphaVaries, else w;
                // ao15 = hi((65535 - ba16) x (f15 + 1)) +s ba15; kf = Q(f15, ao15); alpha = ao15 >> 7.
                const I16x8 f15 =
                    (formula & AlphaVaries) != 0 ? mulHighUnsigned(fa16, pixelOpacity + one) : pixelOpacity;
                const I16x8 ao15 = addSaturate(mulHighUnsigned(inverseBa16, f15 + one), ba15);
                kf = quotient15<false>(f15, ao15);
                alpha = shiftRight<7>(ao15);
            }
            // kb = 32768 - kf, kf' = kf + 1.
            spread(half - kf, kf + one, I16x8::zero(), alpha, &c);
            mixPixels<false>(b0, b1, t0, t1, r0, r1, c, &o0, &o1);
        } else if (formula == 0) {
            // Each channel lerp8(Cf, B, ba15), then alpha 255.
            I16x8 k[4];
            repeatPerChannel(ba15, k);
            o0 = lerp8(t0, r0, k[0], k[1]) | alphaBytes();
            o1 = lerp8(t1, r1, k[2], k[3]) | alphaBytes();
        } else {
            I16x8 k1, k2, alpha;
            if (formula == AlphaVaries) {
                // t = hi((65535 - ba16) x fa16); q = hi(fa16 x ba16); ao16 = t +b ba16 (byte by byte);
                // k1 = Q(q, ao16); k2 = Q(ao16 -u ba16, ao16); alpha = ao16 >> 8.
                const I16x8 t = mulHighUnsigned(inverseBa16, fa16);
                const I16x8 q = mulHighUnsigned(fa16, ba16);
                const I16x8 ao16 = bitCast<I16x8>(addSaturate(bitCast<U8x16>(t), bitCast<U8x16>(ba16)));
                k1 = quotient15<true>(q, ao16);
                k2 = quotient15<true>(subSaturateUnsigned(ao16, ba16), ao16);
                alpha = shiftRight<8>(ao16);
            } else {
                // f15 = hi(fa16 x (w + 1)) with AlphaVaries, else w; t = hi((65535 - ba16) x (f15 + 1));
                // q = hi((f15 + 1) x ba16); ao15 = t +s ba15; k1 = Q(q, ao15); k2 = Q(ao15 -s ba15, ao15).
                const I16x8 f15 =
                    (formula & AlphaVaries) != 0 ? mulHighUnsigned(fa16, pixelOpacity + one) : pixelOpacity;
                const I16x8 t = mulHighUnsigned(inverseBa16, f15 + one);
                const I16x8 q = mulHighUnsigned(f15 + one, ba16);
                const I16x8 ao15 = addSaturate(t, ba15);
                k1 = quotient15<false>(q, ao15);
                k2 = quotient15<false>(subSaturate(ao15, ba15), ao15);
                alpha = shiftRight<7>(ao15);
            }
            // kb = 32768 - (k2 +s k1), kf' = k2 + 1, kB' = k1 + 1.
            spread(half - addSaturate(k2, k1), k2 + one, k1 + one, alpha, &c);
            mixPixels<true>(b0, b1, t0, t1, r0, r1, c, &o0, &o1);
        }
        storeAt(o0, out, offset);
        storeAt(o1, out, offset + 16);
    }
}

// ---- Copy ----------------------------------------------------------------------------------------------

namespace {

// The foreground stepped from the background: R, G, B by kC, A by kA towards the foreground pixel
// with its alpha byte forced to 255; unweighted, the foreground itself (the frame sets the alpha).
struct CopyRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Copy;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    static constexpr bool kCopiesForeground = true;
    static U8x16 unweighted(U8x16, U8x16 fg) noexcept { return fg; }
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return lerp8(bg, fg | alphaBytes(), k);
    }
    // kA = 0: the alpha byte's step is 0 whatever its target.
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept { return lerp8(bg, fg, k); }
};

}  // namespace

void blendCopyRgba8(KernelJob* job) { blendKernelRgba8<CopyRgba8>(job); }
void blendCopyRgba8Entry(KernelJob* job) { blendCopyRgba8(job); }

}  // namespace velnorath
