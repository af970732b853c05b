// The frame every Rgba8 and Rgba32f blend kernel (family 0x0b) runs: the set-up phase that turns
// BlendParams into BlendSetup, and the per-tile procedure:
//   1. clip test           the tile outside the clip rectangle is a background copy; a tile inside
//                          it wholly needs no restore;
//   2. mask scan           an all-one mask drops the mask weight, an all-zero mask copies the
//                          background;
//   3. alpha scan          an opaque foreground drops WeightByAlpha; otherwise AlphaVaries, and a
//                          transparent one under WeightByAlpha or ComposeAlpha copies the background
//                          (Rgba32f scans only with those flags or a foreground copy to find,
//                          Rgba8 not where it keeps the background alpha and weighs nothing);
//   4. foreground copy     (operations with kCopiesForeground) nothing to weigh: copy the foreground;
//   5. fast copies         CopyForeground / CopyBackground: a 1024- or 4096-byte copy;
//   6. weights             pixel opacities: mask x opacity into a stack array, the mask tile itself,
//                          or the uniform opacityVector (a source that does not advance);
//   7. blend loop          by BlendWeightMode, then the alpha composition post-pass (ComposeAlpha);
//   8. KeepBackgroundAlpha output alpha := background alpha (inside the blend loop when no compose
//                          post-pass or copy came first);
//   9. ClipRect            background restored outside the tile-local clip rectangle.
//
// ---- Adding an operation ------------------------------------------------------------------------
//
// An operation is one struct per format, passed as the template parameter of blendKernelRgba8<Op>
// or blendKernelRgba32f<Op>. It derives from BlendOpDefaults and overrides what differs:
//
//   struct MultiplyRgba8 : BlendOpDefaults {
//       static constexpr BlendOp kOp = BlendOp::Multiply;   // passed to the compose post-pass
//       static U8x16 unweighted(U8x16 bg, U8x16 fg);
//       static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k);
//   };
//   void blendMultiplyRgba8(KernelJob* job) { blendKernelRgba8<MultiplyRgba8>(job); }
//
// Rgba8 (four pixels per call: bytes R, G, B, A of pixels 0-3 of the step, alpha = bits 24-31 of
// each u32 lane):
//   unweighted(bg, fg) -> the operation's full-strength result r. Its alpha bytes are ignored: the
//       frame replaces them with 255, or with min(255, ba + (hi(fa16 x (65535 - ba16)) >> 8)) when
//       AlphaVaries is set and ComposeAlpha is not (unweightedAlphaRgba8).
//   unweightedKeepingAlpha(bg, fg) -> optional, r's colour bytes with the background's alpha bytes,
//       for an operation that forms them for less than the frame's select after unweighted().
//   weighted(bg, fg, k) -> all four bytes, alpha included, of the weighted result. k holds, per
//       16-bit lane of the widened pixels (pixels 0-1 in [0], pixels 2-3 in [1], lane = 4 x pixel +
//       channel, as duplicateLow/duplicateHigh of the U8x16 give them):
//         channel    the 15-bit channel weight: kC in the R, G, B lanes, kA in the A lane
//                    (OpacityWeighted: kC = w, kA = f; AlphaWeighted and OpacityAlphaWeighted:
//                    kC = kA = f);
//         opacity    the pixel opacity w in all four lanes (32767 in AlphaWeighted);
//         effective  the effective weight f in all four lanes: w without AlphaVaries,
//                    hi(fa16 x (w + 1)) with it, (fa << 7) | (fa >> 1) in AlphaWeighted.
//       lerp8(b, t, k.channel) is the byte step most operations end with.
//   weightedKeepingAlpha(bg, fg, k) -> optional, for operations with kKeepsAlphaAtZeroWeight: the
//       same colour bytes as weighted() for a k whose alpha lanes are 0, and the background's
//       alpha byte (the operation may skip its alpha step). Without it weighted() serves.
//   weightedKeepingAlpha15(bg, fg, k) -> optional, the same where every channel weight is at most
//       32767 (AlphaWeighted, whose f = (fa << 7) | (fa >> 1); a mask may hold larger values).
//   alphaWeightedKeepingAlpha(bg, fg) -> optional, the bytes weightedKeepingAlpha15 gives for the
//       AlphaWeighted weights of these pixels, computed from the pixels alone: the AlphaWeighted
//       loop with kA = 0 then spreads no weights for the operation.
// Rgba32f (one pixel per call, lanes R, G, B, A):
//   result(bg, fg) -> the operation's result r per lane. The frame combines it: colour lane =
//       ((r - b) x W) + b with W = fa, w or (w x fa) by mode (r itself in Unweighted); alpha lane =
//       (((1 - ba) x w) x fa) + ba (the w factor only with a pixel opacity), unless
//       kWeighsAlphaLane, which treats the alpha lane like a colour lane. With kClampsToUnit every
//       lane then becomes min(max(x, 0), 1), before any compose post-pass.
//   NOTE: where both operands of a float addition or multiplication may be NaN the first
//   operand's NaN wins; use addInOrder / mulInOrder below so that the compiler cannot swap them.
// Traits (BlendOpDefaults): kCopiesForeground (Copy, LerpAll, PremultipliedOver: step 4),
// kScansForegroundAlpha (false only for LerpAll: step 3 skipped, AlphaVaries never set),
// kClampsToUnit and kWeighsAlphaLane (Rgba32f only), kKeepsAlphaAtZeroWeight (Rgba8 only:
// weighted() gives exactly the background's alpha byte wherever kA is 0, so that the loop keeps
// the background alpha by zeroing kA instead of selecting bytes after the operation).
//
// Where operations live: Copy in blend_rgba8.cpp and blend_rgba32f.cpp; every other operation in a
// file of its own group, both formats together (blend_add_subtract.cpp for Add, Subtract, AddSub;
// blend_min_max_lerp.cpp for Min, Max, LerpAll, PremultipliedOver; blend_multiply_screen.cpp for
// Multiply, Screen, Overlay; blend_divide_soft_light.cpp for Divide, SoftLight). Every kernel and
// entry point is declared in blend_kernels.h; a Rgba32f entry with clamped and unclamped twins is
// blendClampChoiceEntry<clamped, unclamped>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/simd.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend/blend_rectangle.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// ---- Set-up values --------------------------------------------------------------------------------

// How the colour channels of a tile are weighted, from the working flags after OpacityWeight has
// been folded into MaskWeight (ClipRect and KeepBackgroundAlpha play no part).
enum class BlendWeightMode : uint32_t {
    Unweighted,            // none, or AlphaVaries alone; every tile with ComposeAlpha
    AlphaWeighted,         // WeightByAlpha + AlphaVaries: fa
    OpacityWeighted,       // MaskWeight, with or without AlphaVaries: w
    OpacityAlphaWeighted,  // MaskWeight + WeightByAlpha + AlphaVaries: w x fa
};

// The per-tile working flags: BlendModeFlags bits, with the tile-only ones (OpacityWeight,
// AlphaVaries, CopyForeground, CopyBackground) added.
using BlendTileFlags = uint32_t;

// The kernel's private values after BlendParams, written by the set-up phase only.
struct BlendSetup {
    union {
        uint16_t rgba8[8];  // o15 = (opacityWord >> 1) & 0x7fff, eight times
        float rgba32f[4];   // opacity, four times
    } opacityVector;
    int32_t clipRect[4];       // clipX0, clipY0, clipX1, clipY1 (output pixels, ends exclusive)
    BlendTileFlags tileFlags;  // what every tile starts from
};
static_assert(sizeof(BlendSetup) == 36);
static_assert(offsetof(BlendSetup, clipRect) == 16);
static_assert(sizeof(BlendParams) % 16 == 0, "the opacity vector is 16-byte aligned in the task");
static_assert(sizeof(BlendParams) + sizeof(BlendSetup) <= kKernelParameterAreaSize,
              "the set-up values follow the family's record inside the task's parameter area");

inline BlendSetup* blendSetup(KernelTask* task) {
    return reinterpret_cast<BlendSetup*>(task->parameters + sizeof(BlendParams));
}
inline const BlendSetup* blendSetup(const KernelTask* task) {
    return reinterpret_cast<const BlendSetup*>(task->parameters + sizeof(BlendParams));
}

// The set-up's tile flags and clip rectangle from the record: a tile of a blend at zero opacity
// copies the background, one below full opacity weighs by it.
inline void setBlendTileFlagsAndClip(BlendSetup& setup, const BlendParams& params, bool zeroOpacity,
                                     bool partialOpacity) {
    setup.tileFlags = zeroOpacity ? uint32_t(CopyBackground) : params.modeFlags | (partialOpacity ? OpacityWeight : 0u);
    setup.clipRect[0] = params.clipX0;
    setup.clipRect[1] = params.clipY0;
    setup.clipRect[2] = params.clipX1;
    setup.clipRect[3] = params.clipY1;
}

// Phase 1 of every Rgba8 / Rgba32f blend kernel.
void setUpBlendRgba8(KernelTask* task);
void setUpBlendRgba32f(KernelTask* task);

// The weight source of the blend loop and the compose post-pass: 256 per-pixel values, or the
// opacityVector read again for every group of pixels.
template <typename Weight>
struct BlendWeights {
    const Weight* values;
    uint32_t perPixel;  // 1: values advance with the pixel index; 0: one group for every pixel
};

// ---- Tile routines (blend_rgba8.cpp, blend_rgba32f.cpp) ---------------------------------------------

// Tile-local clip rectangle: x0, y0, x1, y1 in pixels of the tile, ends exclusive.
struct BlendClipRect {
    int32_t x0, y0, x1, y1;
};

// Result of a scan over one tile's values: every value is one / every value is zero.
struct BlendTileScan {
    bool allOne;
    bool allZero;
};
// L16 mask: allOne when the AND of all values with 32767 is 32767, allZero when their OR is 0.
BlendTileScan scanMaskRgba8(const uint8_t* mask);
// L32f mask: every value == 1.0 / every value == 0.0.
BlendTileScan scanMaskRgba32f(const uint8_t* mask);
// Foreground alpha: every alpha 255 (1.0) / every alpha 0 (0.0).
BlendTileScan scanForegroundAlphaRgba8(const uint8_t* foreground);
BlendTileScan scanForegroundAlphaRgba32f(const uint8_t* foreground);

// 1024 and 4096 bytes.
void copyBlendTileRgba8(uint8_t* out, const uint8_t* source);
void copyBlendTileRgba32f(uint8_t* out, const uint8_t* source);

// ((m + 1) x (2 x o15)) >> 16 (16-bit lanes, high half) and m x opacity, for all 256 pixels.
void pixelOpacitiesRgba8(const uint8_t* mask, const BlendSetup& setup, uint16_t* out);
void pixelOpacitiesRgba32f(const uint8_t* mask, const BlendSetup& setup, float* out);

// Output alpha := background alpha, colour unchanged.
void copyAlphaRgba8(uint8_t* out, const uint8_t* background);
void copyAlphaRgba32f(uint8_t* out, const uint8_t* background);

// Every output pixel outside the tile-local rectangle becomes the background pixel. Rgba32f:
// inside is x0 <= x < x1 and y0 <= y < y1. Rgba8: inside is exactly one of (x1 > x), (x0 > x) and
// exactly one of (y1 > y), (y0 > y), on bounds first limited to 0..16, which is the same for every
// rectangle whose start does not exceed its end.
void restoreOutsideClipRgba8(uint8_t* out, const uint8_t* background, const BlendClipRect& local);
void restoreOutsideClipRgba32f(uint8_t* out, const uint8_t* background, const BlendClipRect& local);

// The alpha composition post-pass: flags are the working tile flags (only AlphaVaries and
// MaskWeight select the formula), blendOp 0 for Copy (the output tile is not read) and the
// operation's BlendOp otherwise (the output tile holds its unweighted result), weights the blend
// loop's source (read only with MaskWeight).
void composeBlendAlphaRgba8(uint32_t flags, uint32_t blendOp, uint8_t* out, const uint8_t* background,
                            const uint8_t* foreground, const uint16_t* weights, uint32_t weightsPerPixel);
void composeBlendAlphaRgba32f(uint32_t flags, uint32_t blendOp, uint8_t* out, const uint8_t* background,
                              const uint8_t* foreground, const float* weights, uint32_t weightsPerPixel);

// A tile of zero pixels (4096 bytes, the largest input tile), read where an input has no pixel
// memory: such an input reads as zero pixels (a mask of zeros).
extern const uint8_t kBlendZeroTile[4096];

// ---- Shared arithmetic ------------------------------------------------------------------------------

// Lane 3 (alpha) of each of four Rgba32f pixels: (p0.a, p1.a, p2.a, p3.a).
inline F32x4 alphasRgba32f(F32x4 p0, F32x4 p1, F32x4 p2, F32x4 p3) noexcept {
    return highHalves(interleaveHigh(p0, p1), interleaveHigh(p2, p3));
}
// Lane k of v in every lane, k = 0..3.
template <int K>
inline F32x4 pixelLane(F32x4 v) noexcept {
    return broadcastLane<K>(v);
}
// a with lane 3 replaced by b's lane 3.
inline F32x4 withAlphaLane(F32x4 a, F32x4 b) noexcept { return select(bitCast<F32x4>(I32x4::maskLane3()), b, a); }

// The alpha bytes of eight Rgba8 pixels (p0: pixels 0-3, p1: pixels 4-7) as 16-bit lanes 0..255.
inline I16x8 alphasRgba8(U8x16 p0, U8x16 p1) noexcept {
    return packToI16Saturate(shiftRight<24>(bitCast<I32x4>(p0)), shiftRight<24>(bitCast<I32x4>(p1)));
}
// x x 257 for lanes 0..255: the byte in both halves.
inline I16x8 widen257(I16x8 x) noexcept { return x | shiftLeft<8>(x); }

// Each of the eight lanes of x four times: out[k] holds pixels 2k and 2k + 1, one lane per channel.
inline void repeatPerChannel(I16x8 x, I16x8 out[4]) noexcept {
    const I16x8 low = duplicateLow(x), high = duplicateHigh(x);
    out[0] = duplicateLow(low);
    out[1] = duplicateHigh(low);
    out[2] = duplicateLow(high);
    out[3] = duplicateHigh(high);
}
// The same with 0 in every alpha lane: out[k] holds (x2k, x2k, x2k, 0, x2k+1, x2k+1, x2k+1, 0).
inline void repeatPerColourChannel(I16x8 x, I16x8 out[4]) noexcept {
    const I32x4 low = bitCast<I32x4>(duplicateLow(x)), high = bitCast<I32x4>(duplicateHigh(x));
    const I32x4 lowAlone = bitCast<I32x4>(interleaveLow(x, I16x8::zero()));
    const I32x4 highAlone = bitCast<I32x4>(interleaveHigh(x, I16x8::zero()));
    out[0] = bitCast<I16x8>(interleaveLow(low, lowAlone));
    out[1] = bitCast<I16x8>(interleaveHigh(low, lowAlone));
    out[2] = bitCast<I16x8>(interleaveLow(high, highAlone));
    out[3] = bitCast<I16x8>(interleaveHigh(high, highAlone));
}
// All ones in the alpha lanes (3 and 7) of a widened pixel pair.
inline I16x8 alphaLanesI16() noexcept { return I16x8::set(0, 0, 0, -1, 0, 0, 0, -1); }
inline U8x16 alphaBytes() noexcept { return bitCast<U8x16>(I32x4::broadcast(int32_t(0xFF000000u))); }
inline U8x16 colourBytes() noexcept { return bitCast<U8x16>(I32x4::broadcast(0x00FFFFFF)); }

// lerp8(b, t, k) per byte, the Rgba8 step from b towards t with a 15-bit weight:
//   d = (t - b) mod 256; m = t < b; p = hi((d x 257) x k); e = (p - (m ? k : 0)) & 0x7fff;
//   result = (b + (e >> 7)) mod 256.
// kLow weighs bytes 0-7, kHigh bytes 8-15, one 16-bit lane per byte. notBelow is the complement
// of m (all ones where t >= b), for operations that know it for less than cmpLe(b, t) costs.
inline U8x16 lerp8(U8x16 b, U8x16 t, U8x16 notBelow, I16x8 kLow, I16x8 kHigh) noexcept {
    const U8x16 d = t - b;
    const I16x8 nLow = bitCast<I16x8>(interleaveLow(notBelow, notBelow));
    const I16x8 nHigh = bitCast<I16x8>(interleaveHigh(notBelow, notBelow));
    const I16x8 e15 = I16x8::broadcast(0x7fff);
    const I16x8 eLow = (mulHighUnsigned(duplicateLow(d), kLow) - andNot(nLow, kLow)) & e15;
    const I16x8 eHigh = (mulHighUnsigned(duplicateHigh(d), kHigh) - andNot(nHigh, kHigh)) & e15;
    return b + packToU8Saturate(shiftRight<7>(eLow), shiftRight<7>(eHigh));
}
inline U8x16 lerp8(U8x16 b, U8x16 t, I16x8 kLow, I16x8 kHigh) noexcept { return lerp8(b, t, cmpLe(b, t), kLow, kHigh); }

// The weights of four Rgba8 pixels in a weighted blend loop (see the file comment).
struct Rgba8Weights {
    I16x8 channel[2];    // kC in the R, G, B lanes, kA in the A lanes
    I16x8 opacity[2];    // w
    I16x8 effective[2];  // f
};
inline U8x16 lerp8(U8x16 b, U8x16 t, const Rgba8Weights& k) noexcept { return lerp8(b, t, k.channel[0], k.channel[1]); }
inline U8x16 lerp8(U8x16 b, U8x16 t, U8x16 notBelow, const Rgba8Weights& k) noexcept {
    return lerp8(b, t, notBelow, k.channel[0], k.channel[1]);
}

// The Rgba8 unweighted alpha rule, in the alpha bytes (the colour bytes are 0):
//   P = hi(fa16 x (65535 - ba16)); P and ba16 added byte by byte with unsigned saturation, the high
//   byte kept: alpha = min(255, ba + (P >> 8)).
inline U8x16 unweightedAlphaRgba8(U8x16 bg, U8x16 fg) noexcept {
    const I32x4 fa = shiftRight<24>(bitCast<I32x4>(fg));
    const I32x4 ba = shiftRight<24>(bitCast<I32x4>(bg));
    const I32x4 fa16 = fa | shiftLeft<8>(fa);
    const I32x4 inverseBa16 = (ba | shiftLeft<8>(ba)) ^ I32x4::broadcast(0xFFFF);
    const I32x4 p = bitCast<I32x4>(mulHighUnsigned(bitCast<I16x8>(fa16), bitCast<I16x8>(inverseBa16)));
    const U8x16 term = bitCast<U8x16>(shiftLeft<16>(p)) & alphaBytes();
    return addSaturate(bg & alphaBytes(), term);
}

// The weights of pixels 0-7 of a step from their pixel opacities w and foreground alphas fa;
// kZeroAlpha: kA = 0 in the channel weights.
template <BlendWeightMode kMode, bool kAlphaVaries, bool kZeroAlpha>
inline void rgba8Weights(I16x8 w, I16x8 fa, Rgba8Weights out[2]) noexcept {
    I16x8 opacity, effective, colour;
    if constexpr (kMode == BlendWeightMode::AlphaWeighted) {
        effective = shiftLeft<7>(fa) | shiftRight<1>(fa);  // (fa << 7) | (fa >> 1)
        opacity = I16x8::broadcast(32767);
        colour = effective;
    } else {
        opacity = w;
        if constexpr (kMode == BlendWeightMode::OpacityAlphaWeighted || kAlphaVaries) {
            effective = mulHighUnsigned(widen257(fa), w + I16x8::broadcast(1));  // hi(fa16 x (w + 1))
        } else {
            effective = w;
        }
        colour = kMode == BlendWeightMode::OpacityWeighted ? w : effective;
    }
    I16x8 o[4], e[4], c[4];
    repeatPerChannel(opacity, o);
    repeatPerChannel(effective, e);
    if constexpr (kZeroAlpha) {
        repeatPerColourChannel(colour, c);
    } else {
        repeatPerChannel(colour, c);
    }
    // Written out lane group by lane group: a loop here is left rolled at -O2 and keeps the
    // weights in stack memory instead of registers.
    // The colour weight differs from the effective one only in OpacityWeighted with AlphaVaries
    // (elsewhere the two are the same value, and a select would cost as much as the lerp).
    if constexpr (kMode == BlendWeightMode::OpacityWeighted && kAlphaVaries && !kZeroAlpha) {
        const I16x8 alphaLanes = alphaLanesI16();
        out[0].channel[0] = select(alphaLanes, e[0], c[0]);
        out[0].channel[1] = select(alphaLanes, e[1], c[1]);
        out[1].channel[0] = select(alphaLanes, e[2], c[2]);
        out[1].channel[1] = select(alphaLanes, e[3], c[3]);
    } else {
        out[0].channel[0] = c[0];
        out[0].channel[1] = c[1];
        out[1].channel[0] = c[2];
        out[1].channel[1] = c[3];
    }
    out[0].opacity[0] = o[0];
    out[0].opacity[1] = o[1];
    out[1].opacity[0] = o[2];
    out[1].opacity[1] = o[3];
    out[0].effective[0] = e[0];
    out[0].effective[1] = e[1];
    out[1].effective[0] = e[2];
    out[1].effective[1] = e[3];
}

// mulLow as one PMULLW whatever b holds. NOTE: inline assembly, because the compiler turns a product
// by some constants (257: a shift and an add) into more instructions than the multiplication.
inline I16x8 mulLowKept(I16x8 a, I16x8 b) noexcept {
    __asm__("pmullw {%1, %0|%0, %1}" : "+x"(a.v) : "x"(b.v));
    return a;
}

// The AlphaWeighted channel weights of four pixels with kA = 0, doubled: K = 2 x ((fa << 7) | (fa >> 1)),
// which is 257 x fa with its low bit cleared, for the bytes of the pixels split by parity into
// 16-bit lanes (evenBytes257 / oddBytes257): a pixel's even bytes R, B take (K, K) and its odd
// bytes G, A take (K, 0), so that the alpha byte's weight is 0.
struct ParityWeightsRgba8 {
    I16x8 even;
    I16x8 odd;
};
inline ParityWeightsRgba8 doubledAlphaWeightsRgba8(U8x16 fg) noexcept {
    // One PMULLW for the product by 257: the loops that use these weights are bound by their
    // instruction count.
    const I16x8 fa = bitCast<I16x8>(shiftRight<24>(bitCast<I32x4>(fg)));
    const I32x4 alone = bitCast<I32x4>(mulLowKept(fa, I16x8::broadcast(257)) & I16x8::broadcast(0xFFFE));
    return {bitCast<I16x8>(alone | shiftLeft<16>(alone)), bitCast<I16x8>(alone)};
}

// The even bytes (0, 2, .., 14) and the odd bytes (1, 3, .., 15) of v, each x 257 in the 16-bit
// lane that holds it: the byte in both halves, as duplicateLow / duplicateHigh give it, but with
// the lanes in place, so that the results go back by a mask and a shift instead of a pack.
inline I16x8 evenBytes257(U8x16 v) noexcept {
    return mulLowKept(bitCast<I16x8>(v) & I16x8::broadcast(0x00FF), I16x8::broadcast(257));
}
inline I16x8 oddBytes257(U8x16 v) noexcept {
    return mulLowKept(shiftRight<8>(bitCast<I16x8>(v)), I16x8::broadcast(257));
}
// The high bytes of the lanes of even and odd, back in the byte order evenBytes257 and oddBytes257
// took them from.
inline U8x16 joinHighBytes(I16x8 even, I16x8 odd) noexcept {
    return bitCast<U8x16>(shiftRight<8>(even) | (odd & I16x8::broadcast(int16_t(0xFF00))));
}

// ---- Operation traits ---------------------------------------------------------------------------------

struct BlendOpDefaults {
    static constexpr bool kCopiesForeground = false;        // step 4: nothing to weigh copies the foreground
    static constexpr bool kScansForegroundAlpha = true;     // step 3
    static constexpr bool kClampsToUnit = false;            // Rgba32f: every lane clamped to [0, 1]
    static constexpr bool kWeighsAlphaLane = false;         // Rgba32f: the alpha lane combined as a colour lane
    static constexpr bool kKeepsAlphaAtZeroWeight = false;  // Rgba8: kA = 0 gives the background alpha
};

// A Rgba32f entry that chooses its twin by BlendParams::clampToUnit on every call.
template <KernelFn kClamped, KernelFn kUnclamped>
void blendClampChoiceEntry(KernelJob* job) {
    if (taskParams<BlendParams>(job->task)->clampToUnit != 0) {
        kClamped(job);
    } else {
        kUnclamped(job);
    }
}

// ---- The tile procedure --------------------------------------------------------------------------------

namespace blend_detail {

inline const uint8_t* tileOrZero(const uint8_t* tile) noexcept { return tile != nullptr ? tile : kBlendZeroTile; }

// Steps 1-4: the working flags of this tile and its local clip rectangle.
template <typename Op, typename Scans>
inline uint32_t tileFlags(const KernelJob* job, const BlendSetup& setup, const uint8_t* foreground, const uint8_t* mask,
                          BlendClipRect* local) noexcept {
    uint32_t flags = setup.tileFlags;
    // Wrapping subtraction: the bounds are whatever the planner derived from the node's words.
    local->x0 = int32_t(uint32_t(setup.clipRect[0]) - job->tileX * 16);
    local->y0 = int32_t(uint32_t(setup.clipRect[1]) - job->tileY * 16);
    local->x1 = int32_t(uint32_t(setup.clipRect[2]) - job->tileX * 16);
    local->y1 = int32_t(uint32_t(setup.clipRect[3]) - job->tileY * 16);
    if ((flags & ClipRect) != 0) {
        if (local->x0 >= 16 || local->y0 >= 16 || local->x1 <= 0 || local->y1 <= 0) {
            return CopyBackground;
        }
        if (local->x0 <= 0 && local->y0 <= 0 && local->x1 >= 16 && local->y1 >= 16) flags &= ~uint32_t(ClipRect);
    }
    if ((flags & MaskWeight) != 0) {
        const BlendTileScan scan = Scans::mask(mask);
        if (scan.allOne) {
            flags &= ~uint32_t(MaskWeight);
        } else if (scan.allZero) {
            return CopyBackground;
        }
    }
    if constexpr (Op::kScansForegroundAlpha) {
        // A format's loops may not depend on AlphaVaries without flags that read it (and the
        // foreground copy of step 4 is given up for it); without them the scan is skipped.
        const bool readsScan = Op::kCopiesForeground || Scans::readsAlphaScan(flags);
        if ((flags & CopyBackground) == 0 && readsScan) {
            const BlendTileScan scan = Scans::foregroundAlpha(foreground);
            if (scan.allOne) {
                flags &= ~uint32_t(WeightByAlpha);
            } else {
                flags |= AlphaVaries;
                if ((flags & (WeightByAlpha | ComposeAlpha)) != 0 && scan.allZero) return CopyBackground;
            }
        }
    }
    if constexpr (Op::kCopiesForeground) {
        if ((flags & ~uint32_t(ClipRect | KeepBackgroundAlpha | ComposeAlpha)) == 0) flags |= CopyForeground;
    }
    return flags;
}

// The weight mode of the working flags once OpacityWeight is folded into MaskWeight. WeightByAlpha
// counts only with AlphaVaries (the alpha scan guarantees that, except for kernels without one).
inline BlendWeightMode weightMode(uint32_t flags) noexcept {
    const bool mask = (flags & MaskWeight) != 0;
    const bool byAlpha = (flags & (WeightByAlpha | AlphaVaries)) == (WeightByAlpha | AlphaVaries);
    if (byAlpha) return mask ? BlendWeightMode::OpacityAlphaWeighted : BlendWeightMode::AlphaWeighted;
    return mask ? BlendWeightMode::OpacityWeighted : BlendWeightMode::Unweighted;
}

// ---- Rgba8 loops ----

// With kKeep (KeepBackgroundAlpha without a compose post-pass: step 8 folded into the loop) the
// loops store the background's alpha bytes. A weighted loop whose operation has
// kKeepsAlphaAtZeroWeight gets them from the operation itself, by a channel weight kA of 0;
// otherwise the loops select them from the background as they store.

// The lines `offset` bytes into the tiles two tiles past out, bg and fg into the caches: the tiles
// a walk along a row of tiles reaches next (see prefetchAt). NOTE: call it from a loop whose
// iteration is one line; behind a test of the offset (every other iteration of a loop of half
// lines) GCC emits no prefetch at all.
inline void prefetchTilesAhead(const uint8_t* out, const uint8_t* bg, const uint8_t* fg, int32_t offset) noexcept {
    const uintptr_t ahead = 2048 + uintptr_t(offset);
    prefetchAt(bg, ahead);
    prefetchAt(fg, ahead);
    prefetchAt(out, ahead);
}

// unweighted() with the background's alpha bytes, by the operation's own form where it has one.
template <typename Op>
inline U8x16 unweightedKeepingAlpha(U8x16 bg, U8x16 fg) noexcept {
    if constexpr (requires { Op::unweightedKeepingAlpha(bg, fg); }) {
        return Op::unweightedKeepingAlpha(bg, fg);
    } else {
        return select(alphaBytes(), bg, Op::unweighted(bg, fg));
    }
}

// Unweighted: r with alpha 255, or with the unweighted alpha rule (kAlphaFromForeground).
template <typename Op, bool kAlphaFromForeground, bool kKeep>
inline void unweightedLoopRgba8(uint8_t* out, const uint8_t* bg, const uint8_t* fg) noexcept {
    for (int32_t line = 0; line < 1024; line += 64) {
        prefetchTilesAhead(out, bg, fg, line);
        for (int32_t offset = line; offset < line + 64; offset += 16) {
            const U8x16 b = U8x16::loadAt(bg, offset);
            const U8x16 t = U8x16::loadAt(fg, offset);
            if constexpr (kKeep) {
                storeAt(unweightedKeepingAlpha<Op>(b, t), out, offset);
            } else if constexpr (kAlphaFromForeground) {
                storeAt((Op::unweighted(b, t) & colourBytes()) | unweightedAlphaRgba8(b, t), out, offset);
            } else {
                storeAt(Op::unweighted(b, t) | alphaBytes(), out, offset);
            }
        }
    }
}

// weighted() of an operation whose weights have kA = 0, by the most specific form it has
// (k15: every channel weight is at most 32767).
template <typename Op, bool k15>
inline U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
    if constexpr (k15 && requires { Op::weightedKeepingAlpha15(bg, fg, k); }) {
        return Op::weightedKeepingAlpha15(bg, fg, k);
    } else if constexpr (requires { Op::weightedKeepingAlpha(bg, fg, k); }) {
        return Op::weightedKeepingAlpha(bg, fg, k);
    } else {
        return Op::weighted(bg, fg, k);
    }
}

// AlphaWeighted with kA = 0, for an operation that computes its result from the pixels alone
// (alphaWeightedKeepingAlpha: the bytes weightedKeepingAlpha15 gives for the weights of
// rgba8Weights<AlphaWeighted>), so that no weights are spread for it. The loop is bound by its
// arithmetic, which leaves the loads no time to wait for memory: it prefetches the lines of the
// inputs and the output two tiles on, the tiles a walk along a row of tiles reaches next.
template <typename Op>
inline void alphaWeightedKeepingAlphaLoopRgba8(uint8_t* out, const uint8_t* bg, const uint8_t* fg) noexcept {
    // A line an iteration, in two pairs of steps, so that the two dependency chains of a pair
    // interleave.
    for (int32_t offset = 0; offset < 1024; offset += 64) {
        prefetchTilesAhead(out, bg, fg, offset);
        for (int32_t pair = offset; pair < offset + 64; pair += 32) {
            const U8x16 b0 = U8x16::loadAt(bg, pair), b1 = U8x16::loadAt(bg, pair + 16);
            const U8x16 t0 = U8x16::loadAt(fg, pair), t1 = U8x16::loadAt(fg, pair + 16);
            storeAt(Op::alphaWeightedKeepingAlpha(b0, t0), out, pair);
            storeAt(Op::alphaWeightedKeepingAlpha(b1, t1), out, pair + 16);
        }
    }
}

// The weighted loop of every other operation and mode. It prefetches the same lines as the loop
// above: on images larger than the caches its loads wait for memory as well.
template <typename Op, BlendWeightMode kMode, bool kAlphaVaries, bool kKeep>
inline void weightedLoopRgba8(uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                              BlendWeights<uint16_t> weights) noexcept {
    constexpr bool kZeroAlpha = kKeep && Op::kKeepsAlphaAtZeroWeight;
    const uint32_t weightStep = weights.perPixel != 0 ? 8 : 0;
    const uint16_t* w = weights.values;
    for (int32_t offset = 0; offset < 1024; offset += 64) {
        prefetchTilesAhead(out, bg, fg, offset);
        for (int32_t pair = offset; pair < offset + 64; pair += 32, w += weightStep) {
            const U8x16 b0 = U8x16::loadAt(bg, pair), b1 = U8x16::loadAt(bg, pair + 16);
            const U8x16 t0 = U8x16::loadAt(fg, pair), t1 = U8x16::loadAt(fg, pair + 16);
            const I16x8 pixelOpacity = kMode == BlendWeightMode::AlphaWeighted ? I16x8::zero() : I16x8::load(w);
            Rgba8Weights k[2];
            rgba8Weights<kMode, kAlphaVaries, kZeroAlpha>(pixelOpacity, alphasRgba8(t0, t1), k);
            if constexpr (kZeroAlpha) {
                constexpr bool k15 = kMode == BlendWeightMode::AlphaWeighted;
                storeAt(weightedKeepingAlpha<Op, k15>(b0, t0, k[0]), out, pair);
                storeAt(weightedKeepingAlpha<Op, k15>(b1, t1, k[1]), out, pair + 16);
            } else if constexpr (kKeep) {
                storeAt(select(alphaBytes(), b0, Op::weighted(b0, t0, k[0])), out, pair);
                storeAt(select(alphaBytes(), b1, Op::weighted(b1, t1, k[1])), out, pair + 16);
            } else {
                storeAt(Op::weighted(b0, t0, k[0]), out, pair);
                storeAt(Op::weighted(b1, t1, k[1]), out, pair + 16);
            }
        }
    }
}

template <typename Op, bool kKeep>
inline void blendLoopRgba8(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                           BlendWeights<uint16_t> weights) noexcept {
    const bool alphaVaries = (flags & AlphaVaries) != 0;
    switch (weightMode(flags)) {
        case BlendWeightMode::Unweighted:
            if (alphaVaries) {
                unweightedLoopRgba8<Op, true, kKeep>(out, bg, fg);
            } else {
                unweightedLoopRgba8<Op, false, kKeep>(out, bg, fg);
            }
            return;
        case BlendWeightMode::AlphaWeighted:
            if constexpr (kKeep && Op::kKeepsAlphaAtZeroWeight &&
                          requires(U8x16 v) { Op::alphaWeightedKeepingAlpha(v, v); }) {
                alphaWeightedKeepingAlphaLoopRgba8<Op>(out, bg, fg);
            } else {
                weightedLoopRgba8<Op, BlendWeightMode::AlphaWeighted, true, kKeep>(out, bg, fg, weights);
            }
            return;
        case BlendWeightMode::OpacityWeighted:
            if (alphaVaries) {
                weightedLoopRgba8<Op, BlendWeightMode::OpacityWeighted, true, kKeep>(out, bg, fg, weights);
            } else {
                weightedLoopRgba8<Op, BlendWeightMode::OpacityWeighted, false, kKeep>(out, bg, fg, weights);
            }
            return;
        case BlendWeightMode::OpacityAlphaWeighted:
            weightedLoopRgba8<Op, BlendWeightMode::OpacityAlphaWeighted, true, kKeep>(out, bg, fg, weights);
            return;
    }
}

template <typename Op>
inline void blendLoopRgba8(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                           BlendWeights<uint16_t> weights) noexcept {
    if ((flags & ComposeAlpha) != 0) {
        // The compose post-pass weighs the result; Copy leaves the whole tile to it.
        if constexpr (Op::kOp != BlendOp::Copy) unweightedLoopRgba8<Op, false, false>(out, bg, fg);
        return;
    }
    if ((flags & KeepBackgroundAlpha) != 0) {
        blendLoopRgba8<Op, true>(flags, out, bg, fg, weights);
    } else {
        blendLoopRgba8<Op, false>(flags, out, bg, fg, weights);
    }
}

// ---- Rgba32f loops ----

// With kKeep (KeepBackgroundAlpha without a compose post-pass) the output alpha is the
// background's, taken after the clamp: the loop then neither forms the combined alpha nor selects
// it first.

// Pixel K of a step of four: the operation's result combined with lane K of the step's colour
// weights and alphas, clamped, and stored.
template <typename Op, BlendWeightMode kMode, bool kKeep, bool kStream, int K>
inline void blendPixelRgba32f(F32x4 b, F32x4 t, F32x4 colourWeight, F32x4 alpha, uint8_t* out) noexcept {
    F32x4 r = Op::result(b, t);
    // colour = ((r - b) x W) + b
    if constexpr (kMode != BlendWeightMode::Unweighted) {
        r = addInOrder(mulInOrder(r - b, pixelLane<K>(colourWeight)), b);
    }
    if constexpr (!Op::kWeighsAlphaLane && !kKeep) r = withAlphaLane(r, pixelLane<K>(alpha));
    // min(max(x, 0), 1): the maximum first, so NaN and -0 give +0.
    if constexpr (Op::kClampsToUnit) r = min(max(r, F32x4::zero()), F32x4::one());
    if constexpr (kKeep) r = withAlphaLane(r, b);
    storeMaybeStreaming<kStream>(r, out);
}

// prefetchNextTileRgba32f of both inputs: the line `offset` bytes into the next tile of each.
// NOTE: the sum is formed once here; written as two calls of the one-input form, GCC schedules
// every Rgba32f blend loop differently.
inline void prefetchNextTileRgba32f(const uint8_t* bg, const uint8_t* fg, int32_t offset) noexcept {
    const uintptr_t ahead = 4096 + uintptr_t(offset);
    prefetchAt(bg, ahead);
    prefetchAt(fg, ahead);
}

// The four pixels of a step are named values, not arrays: GCC at -O2 leaves loops over such
// arrays rolled and keeps the arrays in stack memory, which bound the loop by its stack traffic
// (about the same rate for every operation and image size).
template <typename Op, BlendWeightMode kMode, bool kKeep, bool kStream>
inline void blendLoopRgba32f(uint8_t* out, const uint8_t* bg, const uint8_t* fg, BlendWeights<float> weights) noexcept {
    constexpr bool kPixelOpacity =
        kMode == BlendWeightMode::OpacityWeighted || kMode == BlendWeightMode::OpacityAlphaWeighted;
    const uint32_t weightStep = weights.perPixel != 0 ? 4 : 0;
    const float* w = weights.values;
    const F32x4 one = F32x4::one();
    for (int32_t offset = 0; offset < 4096; offset += 64, w += weightStep) {
        // A step is one line of each input.
        prefetchNextTileRgba32f(bg, fg, offset);
        // Every load of the step comes before its first store: the output may be an input.
        const F32x4 b0 = F32x4::load(bg + offset), b1 = F32x4::load(bg + offset + 16);
        const F32x4 b2 = F32x4::load(bg + offset + 32), b3 = F32x4::load(bg + offset + 48);
        const F32x4 t0 = F32x4::load(fg + offset), t1 = F32x4::load(fg + offset + 16);
        const F32x4 t2 = F32x4::load(fg + offset + 32), t3 = F32x4::load(fg + offset + 48);
        const F32x4 ba = alphasRgba32f(b0, b1, b2, b3);
        const F32x4 fa = alphasRgba32f(t0, t1, t2, t3);
        const F32x4 pixelOpacity = kPixelOpacity ? F32x4::load(w) : one;
        // Colour weight W: fa, w or (w x fa).
        F32x4 colourWeight = fa;
        if constexpr (kMode == BlendWeightMode::OpacityWeighted) colourWeight = pixelOpacity;
        if constexpr (kMode == BlendWeightMode::OpacityAlphaWeighted) colourWeight = mulInOrder(pixelOpacity, fa);
        // alpha = (((1 - ba) x w) x fa) + ba, without the w factor when no pixel opacity applies.
        F32x4 alphaTerm = one - ba;
        if constexpr (kPixelOpacity) alphaTerm = mulInOrder(alphaTerm, pixelOpacity);
        const F32x4 alpha = addInOrder(mulInOrder(alphaTerm, fa), ba);
        blendPixelRgba32f<Op, kMode, kKeep, kStream, 0>(b0, t0, colourWeight, alpha, out + offset);
        blendPixelRgba32f<Op, kMode, kKeep, kStream, 1>(b1, t1, colourWeight, alpha, out + offset + 16);
        blendPixelRgba32f<Op, kMode, kKeep, kStream, 2>(b2, t2, colourWeight, alpha, out + offset + 32);
        blendPixelRgba32f<Op, kMode, kKeep, kStream, 3>(b3, t3, colourWeight, alpha, out + offset + 48);
    }
}

template <typename Op, bool kKeep, bool kStream>
inline void blendLoopRgba32f(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                             BlendWeights<float> weights) noexcept {
    switch (weightMode(flags)) {
        case BlendWeightMode::Unweighted:
            blendLoopRgba32f<Op, BlendWeightMode::Unweighted, kKeep, kStream>(out, bg, fg, weights);
            return;
        case BlendWeightMode::AlphaWeighted:
            blendLoopRgba32f<Op, BlendWeightMode::AlphaWeighted, kKeep, kStream>(out, bg, fg, weights);
            return;
        case BlendWeightMode::OpacityWeighted:
            blendLoopRgba32f<Op, BlendWeightMode::OpacityWeighted, kKeep, kStream>(out, bg, fg, weights);
            return;
        case BlendWeightMode::OpacityAlphaWeighted:
            blendLoopRgba32f<Op, BlendWeightMode::OpacityAlphaWeighted, kKeep, kStream>(out, bg, fg, weights);
            return;
    }
}

// stream: the tile belongs to a large output (blendStreamsOutputTile) and nothing reads it back after
// the loop; its stores then bypass the caches.
template <typename Op>
inline void blendLoopRgba32f(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                             BlendWeights<float> weights, bool stream) noexcept {
    if ((flags & ComposeAlpha) != 0) {
        if constexpr (Op::kOp != BlendOp::Copy) {
            blendLoopRgba32f<Op, BlendWeightMode::Unweighted, false, false>(out, bg, fg, weights);
        }
        return;
    }
    const bool keep = (flags & KeepBackgroundAlpha) != 0;
    if (stream) {
        if (keep) {
            blendLoopRgba32f<Op, true, true>(flags, out, bg, fg, weights);
        } else {
            blendLoopRgba32f<Op, false, true>(flags, out, bg, fg, weights);
        }
    } else if (keep) {
        blendLoopRgba32f<Op, true, false>(flags, out, bg, fg, weights);
    } else {
        blendLoopRgba32f<Op, false, false>(flags, out, bg, fg, weights);
    }
}

// ---- Formats ----

struct FormatRgba8 {
    using Weight = uint16_t;
    // The unweighted loop takes its alpha rule from AlphaVaries, so a tile is scanned unless it
    // keeps the background's alpha with no weight at all: that loop stores r with the background
    // alpha bytes whatever the foreground alpha holds, and a foreground that is clear everywhere
    // copies the background only under WeightByAlpha or ComposeAlpha.
    static constexpr bool readsAlphaScan(uint32_t flags) noexcept {
        constexpr uint32_t kWeighs = WeightByAlpha | ComposeAlpha | MaskWeight | OpacityWeight;
        return (flags & (KeepBackgroundAlpha | kWeighs)) != KeepBackgroundAlpha;
    }
    static BlendTileScan mask(const uint8_t* tile) noexcept { return scanMaskRgba8(tile); }
    static BlendTileScan foregroundAlpha(const uint8_t* tile) noexcept { return scanForegroundAlphaRgba8(tile); }
    static const Weight* uniform(const BlendSetup& s) noexcept { return s.opacityVector.rgba8; }
    static void pixelOpacities(const uint8_t* mask, const BlendSetup& s, Weight* out) noexcept {
        pixelOpacitiesRgba8(mask, s, out);
    }
    static void copyTile(uint8_t* out, const uint8_t* source) noexcept { copyBlendTileRgba8(out, source); }
    // Rgba8 tiles are always stored through the caches (stream is not read).
    template <typename Op>
    static void blend(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg, BlendWeights<Weight> w,
                      bool /*stream*/) noexcept {
        blendLoopRgba8<Op>(flags, out, bg, fg, w);
    }
    static void compose(uint32_t flags, uint32_t op, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                        BlendWeights<Weight> w) noexcept {
        composeBlendAlphaRgba8(flags, op, out, bg, fg, w.values, w.perPixel);
    }
    static void copyAlpha(uint8_t* out, const uint8_t* bg) noexcept { copyAlphaRgba8(out, bg); }
    static void restore(uint8_t* out, const uint8_t* bg, const BlendClipRect& l) noexcept {
        restoreOutsideClipRgba8(out, bg, l);
    }
};

struct FormatRgba32f {
    using Weight = float;
    // The loops form every alpha lane from fa whatever the scan finds; only the weight by alpha and
    // the compose post-pass take another formula (or a background copy) from it.
    static constexpr bool readsAlphaScan(uint32_t flags) noexcept {
        return (flags & (WeightByAlpha | ComposeAlpha)) != 0;
    }
    static BlendTileScan mask(const uint8_t* tile) noexcept { return scanMaskRgba32f(tile); }
    static BlendTileScan foregroundAlpha(const uint8_t* tile) noexcept { return scanForegroundAlphaRgba32f(tile); }
    static const Weight* uniform(const BlendSetup& s) noexcept { return s.opacityVector.rgba32f; }
    static void pixelOpacities(const uint8_t* mask, const BlendSetup& s, Weight* out) noexcept {
        pixelOpacitiesRgba32f(mask, s, out);
    }
    static void copyTile(uint8_t* out, const uint8_t* source) noexcept { copyBlendTileRgba32f(out, source); }
    template <typename Op>
    static void blend(uint32_t flags, uint8_t* out, const uint8_t* bg, const uint8_t* fg, BlendWeights<Weight> w,
                      bool stream) noexcept {
        blendLoopRgba32f<Op>(flags, out, bg, fg, w, stream);
    }
    static void compose(uint32_t flags, uint32_t op, uint8_t* out, const uint8_t* bg, const uint8_t* fg,
                        BlendWeights<Weight> w) noexcept {
        composeBlendAlphaRgba32f(flags, op, out, bg, fg, w.values, w.perPixel);
    }
    static void copyAlpha(uint8_t* out, const uint8_t* bg) noexcept { copyAlphaRgba32f(out, bg); }
    static void restore(uint8_t* out, const uint8_t* bg, const BlendClipRect& l) noexcept {
        restoreOutsideClipRgba32f(out, bg, l);
    }
};

// Phase 4: one tile.
template <typename Format, typename Op>
inline void blendTile(KernelJob* job) noexcept {
    using Weight = typename Format::Weight;
    uint8_t* out = job->outputTile;
    if (out == nullptr) return;
    const BlendSetup& setup = *blendSetup(job->task);
    const uint8_t* bg = tileOrZero(job->inputTiles[0]);
    const uint8_t* fg = tileOrZero(job->inputTiles[1]);
    const uint8_t* mask = tileOrZero(job->inputTiles[2]);

    BlendClipRect local;
    uint32_t flags = tileFlags<Op, Format>(job, setup, fg, mask, &local);
    if ((flags & (CopyForeground | CopyBackground)) != 0) {
        Format::copyTile(out, (flags & CopyForeground) != 0 ? fg : bg);
    } else {
        // Step 6: the weight source, then OpacityWeight folded into MaskWeight.
        alignas(16) Weight pixelOpacities[256];
        BlendWeights<Weight> weights{Format::uniform(setup), 0};
        const uint32_t sources = flags & (MaskWeight | OpacityWeight);
        if (sources == (MaskWeight | OpacityWeight)) {
            Format::pixelOpacities(mask, setup, pixelOpacities);
            weights = {pixelOpacities, 1};
        } else if (sources == MaskWeight) {
            weights = {reinterpret_cast<const Weight*>(mask), 1};
        }
        if ((flags & OpacityWeight) != 0) flags = (flags & ~uint32_t(OpacityWeight)) | MaskWeight;

        // A tile of a large output that no post-pass reads back is stored bypassing the caches.
        const bool stream = (flags & (ComposeAlpha | ClipRect)) == 0 && blendStreamsOutputTile(job);
        Format::template blend<Op>(flags, out, bg, fg, weights, stream);
        if ((flags & ComposeAlpha) != 0) Format::compose(flags, uint32_t(Op::kOp), out, bg, fg, weights);
    }
    // Without a compose post-pass the blend loop has already kept the background alpha.
    const bool keptInLoop = (flags & (CopyForeground | CopyBackground | ComposeAlpha)) == 0;
    if ((flags & KeepBackgroundAlpha) != 0 && !keptInLoop) Format::copyAlpha(out, bg);
    if ((flags & ClipRect) != 0) Format::restore(out, bg, local);
}

}  // namespace blend_detail

// The kernel body of an Rgba8 / Rgba32f blend operation: set-up on phase bit 0, every tile of the
// job's rectangle on phase bit 1 (blend_rectangle.h), one tile on phase bit 2.
template <typename Op>
inline void blendKernelRgba8(KernelJob* job) {
    using blend_detail::FormatRgba8;
    if ((job->phase & PhaseSetup) != 0) setUpBlendRgba8(job->task);
    if ((job->phase & PhaseRectangle) != 0) walkBlendRectangle(job, blend_detail::blendTile<FormatRgba8, Op>);
    if ((job->phase & PhaseTile) != 0) blend_detail::blendTile<FormatRgba8, Op>(job);
}
template <typename Op>
inline void blendKernelRgba32f(KernelJob* job) {
    using blend_detail::FormatRgba32f;
    if ((job->phase & PhaseSetup) != 0) setUpBlendRgba32f(job->task);
    if ((job->phase & PhaseRectangle) != 0) walkBlendRectangle(job, blend_detail::blendTile<FormatRgba32f, Op>);
    if ((job->phase & PhaseTile) != 0) blend_detail::blendTile<FormatRgba32f, Op>(job);
}

}  // namespace velnorath
