#include "kernels/blend/blend_gray.h"

#include <cstring>
#include <type_traits>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend/blend_rectangle.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

// The tile flags a one-channel kernel can hold (BlendTileFlags).
constexpr uint32_t kFlagClip = ClipRect;
constexpr uint32_t kFlagMask = MaskWeight;
constexpr uint32_t kFlagOpacity = OpacityWeight;
constexpr uint32_t kFlagCopyForeground = CopyForeground;
constexpr uint32_t kFlagCopyBackground = CopyBackground;

// What a tile's mask asks for.
enum class MaskScan { Varies, Full, Zero };

// ---- L16 -----------------------------------------------------------------------------------------

// x xor 0x7fff: 32767 - x for a pixel value.
inline I16x8 inverted15(I16x8 x) noexcept { return x ^ I16x8::broadcast(0x7fff); }

// b + sgn(d) * mul15(w, |d|), d = r - b in 16 bits: the step toward r, rounded toward b.
inline I16x8 lerp15(I16x8 b, I16x8 r, I16x8 w) noexcept {
    const I16x8 d = r - b;
    const I16x8 sign = shiftRightArithmetic<15>(d);
    const I16x8 magnitude = (d ^ sign) - sign;
    const I16x8 step = mul15(w, magnitude);
    return b + ((step ^ sign) - sign);
}

// 4a + floor(a / 4096): a in 0..16383 as a fraction of 65536 standing for 2a.
inline I16x8 doubledFraction16(I16x8 a) noexcept { return shiftLeft<2>(a) | shiftRight<12>(a); }

// Lanes zero-extended to floats, low and high four.
inline F32x4 lowToF32(I16x8 a) noexcept { return toF32x4(zeroExtendLow(a)); }
inline F32x4 highToF32(I16x8 a) noexcept { return toF32x4(zeroExtendHigh(a)); }
// trunc(x) saturated to -32768..32767, eight lanes from two vectors.
inline I16x8 truncateToI16(F32x4 low, F32x4 high) noexcept {
    return packToI16Saturate(toI32x4Truncate(low), toI32x4Truncate(high));
}

// c = the float nearest to 1/32767.
inline F32x4 oneOver32767() noexcept { return F32x4::broadcastBits(0x38000100u); }

struct CopyL16 {
    static I16x8 blend(I16x8, I16x8 f) noexcept { return f; }
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return lerp15(b, f, w); }
};

struct AddL16 {
    // b +s f
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return addSaturate(b, f); }
    // b +s mul15(W, f)
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return addSaturate(b, mul15(w, f)); }
};

struct SubtractL16 {
    // b -u f
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return subSaturateUnsigned(b, f); }
    // b -u mul15(W, f)
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return subSaturateUnsigned(b, mul15(w, f)); }
};

struct AddSubL16 {
    // t = 2f - 32767, wrapping
    static I16x8 term(I16x8 f) noexcept { return (f + f) - I16x8::broadcast(32767); }
    // max(b +s t, 0)
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return max(addSaturate(b, term(f)), I16x8::zero()); }
    // max(b +s s, 0), s = mul15(W, t & 0x7fff) - (t < 0 ? W : 0)
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept {
        const I16x8 t = term(f);
        const I16x8 s = mul15(w, t & I16x8::broadcast(0x7fff)) - (isNegative(t) & w);
        return max(addSaturate(b, s), I16x8::zero());
    }
};

struct MultiplyL16 {
    // mul15(b, f)
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return mul15(b, f); }
    // b -s mul15(W, P), P = mul15(32767 - f, b): the part of b the product removes
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept {
        return subSaturate(b, mul15(w, mul15(inverted15(f), b)));
    }
};

struct MaxL16 {
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return max(b, f); }
    // mul15(W, max(b, f) - b) +s b
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return addSaturate(mul15(w, max(b, f) - b), b); }
};

struct MinL16 {
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return min(b, f); }
    // b - mul15(W, b - min(b, f))
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return b - mul15(w, b - min(b, f)); }
};

struct DivideL16 {
    // q = trunc(float(n) / (float(d) * c) + 0.5), n = d = 65535 where f = 0, else n = b, d = f
    static I16x8 blend(I16x8 b, I16x8 f) noexcept {
        const I16x8 zero = cmpEq(f, I16x8::zero());
        const I16x8 all = I16x8::allOnes();
        const I16x8 n = select(zero, all, b);
        const I16x8 d = select(zero, all, f);
        const F32x4 c = oneOver32767(), half = F32x4::half();
        const F32x4 low = lowToF32(n) / (lowToF32(d) * c) + half;
        const F32x4 high = highToF32(n) / (highToF32(d) * c) + half;
        return truncateToI16(low, high);
    }
    // q +s mul15(32767 - W, b), q = trunc((float(n) / float(d)) * float(W) + 0.5),
    // n = 65535 and d = 1 where f = 0, else n = b, d = f
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept {
        const I16x8 zero = cmpEq(f, I16x8::zero());
        const I16x8 n = select(zero, I16x8::allOnes(), b);
        const I16x8 d = select(zero, I16x8::broadcast(1), f);
        const F32x4 half = F32x4::half();
        const F32x4 low = (lowToF32(n) / lowToF32(d)) * lowToF32(w) + half;
        const F32x4 high = (highToF32(n) / highToF32(d)) * highToF32(w) + half;
        return addSaturate(truncateToI16(low, high), mul15(inverted15(w), b));
    }
};

struct OverlayL16 {
    // h = b > 16383; (a, g) = h ? (32767 - b, 32767 - f) : (b, f); K = 4a + floor(a / 4096);
    // R0 = floor((g + 1) * K / 65536); R = h ? 32767 - R0 : R0
    static I16x8 blend(I16x8 b, I16x8 f) noexcept {
        const I16x8 upper = cmpGt(b, I16x8::broadcast(0x3fff));
        const I16x8 flip = upper & I16x8::broadcast(0x7fff);
        const I16x8 k = doubledFraction16(b ^ flip);
        const I16x8 r0 = mulHighUnsigned((f ^ flip) + I16x8::broadcast(1), k);
        return r0 ^ flip;
    }
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return lerp15(b, blend(b, f), w); }
};

struct ScreenL16 {
    // P = mul15(32767 - b, f); b + P
    static I16x8 product(I16x8 b, I16x8 f) noexcept { return mul15(inverted15(b), f); }
    static I16x8 blend(I16x8 b, I16x8 f) noexcept { return b + product(b, f); }
    // b + mul15(P, W)
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return b + mul15(product(b, f), w); }
};

struct SoftLightL16 {
    // h = f > 16383; g = h ? 32767 - f : f; K = 4g + floor(g / 4096); A = float(b) * c;
    // G = trunc((h ? sqrt(max(A, 0)) : A * A) * 32767 + 0.5);
    // R = floor((G + 1) * (65535 - K) / 65536) +s floor((b + 1) * K / 65536)
    static F32x4 scaled(F32x4 a, F32x4 upper) noexcept {
        const F32x4 q = select(upper, sqrtOfPositive(a), a * a);
        return q * F32x4::broadcast(32767.0f) + F32x4::half();
    }
    static I16x8 blend(I16x8 b, I16x8 f) noexcept {
        const I16x8 upper = cmpGt(f, I16x8::broadcast(0x3fff));
        const I16x8 k = doubledFraction16(f ^ (upper & I16x8::broadcast(0x7fff)));
        const F32x4 c = oneOver32767();
        const F32x4 upperLow = bitCast<F32x4>(signExtendLow(upper));
        const F32x4 upperHigh = bitCast<F32x4>(signExtendHigh(upper));
        const I16x8 g = truncateToI16(scaled(lowToF32(b) * c, upperLow), scaled(highToF32(b) * c, upperHigh));
        const I16x8 one = I16x8::broadcast(1);
        const I16x8 t1 = mulHighUnsigned(b + one, k);
        const I16x8 t2 = mulHighUnsigned(g + one, ~k);
        return addSaturate(t2, t1);
    }
    static I16x8 blendWeighted(I16x8 b, I16x8 f, I16x8 w) noexcept { return lerp15(b, blend(b, f), w); }
};

struct FormatL16 {
    using Pixel = uint16_t;
    using Vector = I16x8;
    static constexpr uint32_t kLanes = 8;

    // o15 = (opacityWord >> 1) & 0x7fff; zero copies the background, below 32767 weighs.
    static void setUp(const BlendParams& params, GrayBlendSetup* setup) {
        const uint32_t o15 = (params.opacityWord >> 1) & 0x7fff;
        storeAligned(I16x8::broadcast(int(o15)), setup->opacity);
        if (o15 == 0) {
            setup->tileFlags = kFlagCopyBackground;
        } else {
            setup->tileFlags = (o15 != 0x7fff ? kFlagOpacity : 0) | (params.modeFlags & (kFlagClip | kFlagMask));
        }
    }

    // Full when every value has its low 15 bits set, zero when every value is 0.
    static MaskScan scanMask(const uint16_t* mask) noexcept {
        I16x8 all = I16x8::allOnes(), any = I16x8::zero();
        for (uint32_t i = 0; i < 256; i += 8) {
            const I16x8 m = I16x8::load(mask + i);
            all &= m;
            any |= m;
        }
        const I16x8 low15 = I16x8::broadcast(0x7fff);
        if (allLanesEqual(all & low15, low15)) return MaskScan::Full;
        if (allLanesEqual(any, I16x8::zero())) return MaskScan::Zero;
        return MaskScan::Varies;
    }

    // W = m, o15 or mul15(m, o15).
    template <uint32_t kWeight>
    static I16x8 weight(const uint16_t* mask, size_t i, I16x8 opacity) noexcept {
        if constexpr (kWeight == kFlagMask) {
            return I16x8::load(mask + i);
        } else if constexpr (kWeight == kFlagOpacity) {
            return opacity;
        } else {
            return mul15(I16x8::load(mask + i), opacity);
        }
    }

    static void restoreOutsideClip(uint16_t* output, const uint16_t* background, const int32_t rect[4]) {
        restoreOutsideClipL16(output, background, rect);
    }
};

// ---- L32f ----------------------------------------------------------------------------------------

struct CopyL32f {
    static F32x4 blend(F32x4, F32x4 f) noexcept { return f; }
    // ((f - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((f - b) * w) + b; }
};

struct AddL32f {
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return f + b; }
    // (w * f) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return (w * f) + b; }
};

struct SubtractL32f {
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return b - f; }
    // b - (w * f)
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return b - (w * f); }
};

struct AddSubL32f {
    // (f + f) - 1
    static F32x4 term(F32x4 f) noexcept { return (f + f) - F32x4::one(); }
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return term(f) + b; }
    // (((f + f) - 1) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return (term(f) * w) + b; }
};

struct MultiplyL32f {
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return f * b; }
    // b - ((b - f * b) * w)
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return b - ((b - f * b) * w); }
};

// NOTE: MAXPS/MINPS with b first: f wherever either operand is a NaN or both are zeros.
struct MaxL32f {
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return max(b, f); }
    // ((max(b, f) - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((max(b, f) - b) * w) + b; }
};

struct MinL32f {
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return min(b, f); }
    // ((min(b, f) - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((min(b, f) - b) * w) + b; }
};

struct DivideL32f {
    // q = 2^24 where f = 0 (either sign), else b / f
    static F32x4 blend(F32x4 b, F32x4 f) noexcept {
        return select(cmpEq(f, F32x4::zero()), F32x4::broadcast(16777216.0f), b / f);
    }
    // ((q - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((blend(b, f) - b) * w) + b; }
};

struct OverlayL32f {
    // b < 0.5 ? 2 * (f * b) : 1 - 2 * ((1 - f) * (1 - b)); a NaN background takes the second form
    static F32x4 blend(F32x4 b, F32x4 f) noexcept {
        const F32x4 one = F32x4::one(), two = F32x4::broadcast(2.0f);
        const F32x4 lower = two * (f * b);
        const F32x4 upper = one - two * ((one - f) * (one - b));
        return select(cmpLt(b, F32x4::half()), lower, upper);
    }
    // ((R - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((blend(b, f) - b) * w) + b; }
};

struct ScreenL32f {
    // (f + b) - f * b
    static F32x4 blend(F32x4 b, F32x4 f) noexcept { return (f + b) - f * b; }
    // ((f - f * b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((f - f * b) * w) + b; }
};

struct SoftLightL32f {
    // f < 0.5: (1 - 2f) * (b * b) + 2 * (f * b)
    // else:    sqrt(max(b, 0)) * (2f - 1) + ((b + b) - 2 * (f * b)),   2f = f + f
    static F32x4 blend(F32x4 b, F32x4 f) noexcept {
        const F32x4 one = F32x4::one(), two = F32x4::broadcast(2.0f);
        const F32x4 f2 = f + f;
        const F32x4 fb2 = two * (f * b);
        const F32x4 lower = (one - f2) * (b * b) + fb2;
        const F32x4 upper = sqrtOfPositive(b) * (f2 - one) + ((b + b) - fb2);
        return select(cmpLt(f, F32x4::half()), lower, upper);
    }
    // ((R - b) * w) + b
    static F32x4 blendWeighted(F32x4 b, F32x4 f, F32x4 w) noexcept { return ((blend(b, f) - b) * w) + b; }
};

struct FormatL32f {
    using Pixel = float;
    using Vector = F32x4;
    static constexpr uint32_t kLanes = 4;

    // A zero opacity (either sign) copies the background, anything but 1.0 weighs.
    static void setUp(const BlendParams& params, GrayBlendSetup* setup) {
        const float o = params.opacity;
        storeAligned(F32x4::broadcast(o), setup->opacity);
        if (o == 0.0f) {
            setup->tileFlags = kFlagCopyBackground;
        } else {
            setup->tileFlags = (o != 1.0f ? kFlagOpacity : 0) | (params.modeFlags & (kFlagClip | kFlagMask));
        }
    }

    // Full when every value equals 1.0, zero when every value equals 0.0 of either sign.
    static MaskScan scanMask(const float* mask) noexcept {
        F32x4 allOne = F32x4::allOnes(), allZero = F32x4::allOnes();
        for (uint32_t i = 0; i < 256; i += 4) {
            const F32x4 m = F32x4::load(mask + i);
            allOne &= cmpEq(m, F32x4::one());
            allZero &= cmpEq(m, F32x4::zero());
        }
        if (allLanesSet(bitCast<I32x4>(allOne))) return MaskScan::Full;
        if (allLanesSet(bitCast<I32x4>(allZero))) return MaskScan::Zero;
        return MaskScan::Varies;
    }

    // w = m, o or m * o.
    template <uint32_t kWeight>
    static F32x4 weight(const float* mask, size_t i, F32x4 opacity) noexcept {
        if constexpr (kWeight == kFlagMask) {
            return F32x4::load(mask + i);
        } else if constexpr (kWeight == kFlagOpacity) {
            return opacity;
        } else {
            return F32x4::load(mask + i) * opacity;
        }
    }

    static void restoreOutsideClip(float* output, const float* background, const int32_t rect[4]) {
        restoreOutsideClipL32f(output, background, rect);
    }
};

// ---- Frame ---------------------------------------------------------------------------------------

// One of the four loops over `count` pixels (a tile, or a run of whole tiles): unweighted
// (kWeight 0), by the mask, by the opacity, or by both; kStream: the stores bypass the caches.
template <typename Format, typename Op, uint32_t kWeight, bool kStream>
void blendPixels(typename Format::Pixel* out, const typename Format::Pixel* background,
                 const typename Format::Pixel* foreground, const typename Format::Pixel* mask,
                 typename Format::Vector opacity, uint32_t count) {
    using Vector = typename Format::Vector;
    // Through the caches the index is 64-bit: with a 32-bit one GCC forms it again (and
    // zero-extends it) for each step of the unrolled loop, instructions that a loop of one load,
    // load, operation and store at the rate of the third-level cache feels. NOTE: the streamed
    // loop keeps the 32-bit form, which measured faster there (10-15% on 4096 x 4096 images).
    using Index = std::conditional_t<kStream, uint32_t, size_t>;
#pragma GCC unroll 4
    for (Index i = 0; i < count; i += Format::kLanes) {
        const Vector b = Vector::load(background + i);
        const Vector f = Vector::load(foreground + i);
        Vector r;
        if constexpr (kWeight == 0) {
            r = Op::blend(b, f);
        } else {
            r = Op::blendWeighted(b, f, Format::template weight<kWeight>(mask, i, opacity));
        }
        if constexpr (kStream) {
            storeStreaming(r, out + i);
        } else {
            store(r, out + i);
        }
    }
}

// 256 zero pixels of either format, read in place of a missing input tile.
alignas(16) constexpr uint8_t kZeroTile[256 * sizeof(float)] = {};

template <typename Pixel>
const Pixel* tileOrZero(const uint8_t* tile) {
    return reinterpret_cast<const Pixel*>(tile != nullptr ? tile : kZeroTile);
}

template <typename Format>
void copyPixels(typename Format::Pixel* out, const typename Format::Pixel* source, uint32_t count = 256) {
    std::memcpy(out, source, count * sizeof(typename Format::Pixel));
}

// What is left of a tile once its clip and mask shortcuts are taken, by its working flags, over
// `count` pixels: the tile's 256, or a run of whole tiles that all take the same branch.
template <typename Format, typename Op, bool kIsCopy, bool kStream>
void blendSpan(uint32_t flags, typename Format::Pixel* out, const typename Format::Pixel* background,
               const typename Format::Pixel* foreground, const typename Format::Pixel* mask,
               const GrayBlendSetup* setup, uint32_t count) {
    using Vector = typename Format::Vector;
    if (kIsCopy && (flags & ~kFlagClip) == 0) flags |= kFlagCopyForeground;

    if ((flags & kFlagCopyForeground) != 0) {
        copyPixels<Format>(out, foreground, count);
    } else if ((flags & kFlagCopyBackground) != 0) {
        copyPixels<Format>(out, background, count);
    } else {
        const Vector opacity = Vector::loadAligned(setup->opacity);
        switch (flags & (kFlagMask | kFlagOpacity)) {
            case 0:
                blendPixels<Format, Op, 0, kStream>(out, background, foreground, mask, opacity, count);
                break;
            case kFlagMask:
                blendPixels<Format, Op, kFlagMask, kStream>(out, background, foreground, mask, opacity, count);
                break;
            case kFlagOpacity:
                blendPixels<Format, Op, kFlagOpacity, kStream>(out, background, foreground, mask, opacity, count);
                break;
            default:
                blendPixels<Format, Op, kFlagMask | kFlagOpacity, kStream>(out, background, foreground, mask, opacity,
                                                                           count);
                break;
        }
    }
}

// One tile.
template <typename Format, typename Op, bool kIsCopy>
void blendGrayTile(KernelJob* job) {
    using Pixel = typename Format::Pixel;
    const GrayBlendSetup* setup = grayBlendSetup(job->task);

    // NOTE: an input without a tile (unconnected, or its batch got no pixel memory) is never read
    // through: a missing background or foreground reads as zero pixels, a missing mask as no mask.
    Pixel* out = reinterpret_cast<Pixel*>(job->outputTile);
    const Pixel* background = tileOrZero<Pixel>(job->inputTiles[0]);
    const Pixel* foreground = tileOrZero<Pixel>(job->inputTiles[1]);
    const Pixel* mask = reinterpret_cast<const Pixel*>(job->inputTiles[2]);

    uint32_t flags = setup->tileFlags;
    // The rectangle in this tile's coordinates (32-bit wrapping, as the edges may be anything).
    int32_t rect[4];
    rect[0] = int32_t(uint32_t(setup->clip[0]) - job->tileX * 16);
    rect[1] = int32_t(uint32_t(setup->clip[1]) - job->tileY * 16);
    rect[2] = int32_t(uint32_t(setup->clip[2]) - job->tileX * 16);
    rect[3] = int32_t(uint32_t(setup->clip[3]) - job->tileY * 16);

    if ((flags & kFlagClip) != 0) {
        if (rect[0] > 15 || rect[1] > 15 || rect[2] <= 0 || rect[3] <= 0) {
            copyPixels<Format>(out, background);
            return;
        }
        if (rect[0] <= 0 && rect[1] <= 0 && rect[2] >= 16 && rect[3] >= 16) flags &= ~kFlagClip;
    }
    if ((flags & kFlagMask) != 0) {
        // A null mask tile means no mask.
        const MaskScan scan = mask != nullptr ? Format::scanMask(mask) : MaskScan::Full;
        if (scan == MaskScan::Full) {
            flags &= ~kFlagMask;
        } else if (scan == MaskScan::Zero) {
            copyPixels<Format>(out, background);
            return;
        }
    }
    // A tile of a large output is stored bypassing the caches (blendStreamsOutputTile).
    if (blendStreamsOutputTile(job)) {
        blendSpan<Format, Op, kIsCopy, true>(flags, out, background, foreground, mask, setup, 256);
    } else {
        blendSpan<Format, Op, kIsCopy, false>(flags, out, background, foreground, mask, setup, 256);
    }
    if ((flags & kFlagClip) != 0) Format::restoreOutsideClip(out, background, rect);
}

// True when the image has pixel memory of this pixel size, so that a run of its tiles is a run
// of pixels.
template <typename Pixel>
bool holdsPixelRuns(const ImageBuffer* image) {
    return image->data != nullptr && pixelByteOffset(image, 1) == sizeof(Pixel);
}
template <typename Pixel>
Pixel* pixelsAt(const ImageBuffer* image, uint32_t pixelIndex) {
    return reinterpret_cast<Pixel*>(image->data + pixelByteOffset(image, pixelIndex));
}

// The tiles of the job's rectangle. Without a clip rectangle or a mask every tile of the task
// takes the same branch, and each tile row of the rectangle is one run of memory in the output
// and in both inputs: the row then goes through one loop, which saves the tile's set-out (an
// eighth of the time of a one-channel tile). Otherwise, or with an input without pixel memory,
// the tiles go one by one.
template <typename Format, typename Op, bool kIsCopy>
void blendGrayRectangle(KernelJob* job) {
    using Pixel = typename Format::Pixel;
    if (job->x0 >= job->x1 || job->y0 >= job->y1) return;
    KernelTask* task = job->task;
    const GrayBlendSetup* setup = grayBlendSetup(task);
    const ImageBuffer* output = task->output;
    const ImageBuffer* backgroundImage = task->inputs[0];
    const ImageBuffer* foregroundImage = task->inputs[1];
    if ((setup->tileFlags & (kFlagClip | kFlagMask)) != 0 || !holdsPixelRuns<Pixel>(output) ||
        !holdsPixelRuns<Pixel>(backgroundImage) || !holdsPixelRuns<Pixel>(foregroundImage)) {
        walkBlendRectangle(job, blendGrayTile<Format, Op, kIsCopy>);
        return;
    }
    const uint32_t count = (job->x1 - job->x0) * 256;
    // A large output is stored bypassing the caches, as its tiles would be; the fence publishes
    // those stores before the rectangle counts as done.
    const bool streams = blendStreamsOutput(task);
    for (uint32_t tileY = job->y0; tileY < job->y1; ++tileY) {
        const uint32_t pixel = tilePixelOffset(job->x0, tileY, output->log2Width);
        Pixel* out = pixelsAt<Pixel>(output, pixel);
        const Pixel* background = pixelsAt<const Pixel>(backgroundImage, pixel);
        const Pixel* foreground = pixelsAt<const Pixel>(foregroundImage, pixel);
        if (streams) {
            blendSpan<Format, Op, kIsCopy, true>(setup->tileFlags, out, background, foreground, nullptr, setup, count);
        } else {
            blendSpan<Format, Op, kIsCopy, false>(setup->tileFlags, out, background, foreground, nullptr, setup, count);
        }
    }
    if (streams) storeFence();
}

template <typename Format, typename Op, bool kIsCopy>
void blendGray(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) {
        KernelTask* task = job->task;
        GrayBlendSetup* setup = grayBlendSetup(task);
        const BlendParams& params = *taskParams<BlendParams>(task);
        Format::setUp(params, setup);
        std::memcpy(setup->clip, &params.clipX0, sizeof(setup->clip));
    }
    if ((job->phase & PhaseRectangle) != 0) blendGrayRectangle<Format, Op, kIsCopy>(job);
    if ((job->phase & PhaseTile) != 0) blendGrayTile<Format, Op, kIsCopy>(job);
}

}  // namespace

// ---- Clip restore --------------------------------------------------------------------------------

// A vector of eight L16 pixels covers two rows of one strip: lanes 0-3 the columns 4s..4s+3 of row
// r, lanes 4-7 those of row r + 1. Inside = (x0 > x) xor (x1 > x), and the same of y.
void restoreOutsideClipL16(uint16_t* output, const uint16_t* background, const int32_t rect[4]) {
    const I16x8 x0 = I16x8::broadcast(int(int16_t(rect[0]))), y0 = I16x8::broadcast(int(int16_t(rect[1])));
    const I16x8 x1 = I16x8::broadcast(int(int16_t(rect[2]))), y1 = I16x8::broadcast(int(int16_t(rect[3])));
    const I16x8 stripColumns = I16x8::set(0, 1, 2, 3, 0, 1, 2, 3);
    const I16x8 rowPair = I16x8::set(0, 0, 0, 0, 1, 1, 1, 1);
    for (uint32_t strip = 0; strip < 4; ++strip) {
        const I16x8 x = stripColumns + I16x8::broadcast(int(4 * strip));
        const I16x8 insideX = cmpGt(x0, x) ^ cmpGt(x1, x);
        for (uint32_t row = 0; row < 16; row += 2) {
            const I16x8 y = rowPair + I16x8::broadcast(int(row));
            const I16x8 inside = insideX & (cmpGt(y0, y) ^ cmpGt(y1, y));
            const uint32_t i = strip * 64 + row * 4;
            store(select(inside, I16x8::load(output + i), I16x8::load(background + i)), output + i);
        }
    }
}

// A vector of four L32f pixels is one row of one strip.
void restoreOutsideClipL32f(float* output, const float* background, const int32_t rect[4]) {
    const I32x4 x0 = I32x4::broadcast(rect[0]), x1 = I32x4::broadcast(rect[2]);
    const I32x4 stripColumns = I32x4::laneIndex();
    for (uint32_t strip = 0; strip < 4; ++strip) {
        const I32x4 x = stripColumns + I32x4::broadcast(int32_t(4 * strip));
        // x0 <= x < x1
        const F32x4 insideX = bitCast<F32x4>(andNot(cmpGt(x0, x), cmpGt(x1, x)));
        for (uint32_t row = 0; row < 16; ++row) {
            const int32_t y = int32_t(row);
            const F32x4 inside = (rect[1] <= y && y < rect[3]) ? insideX : F32x4::zero();
            const uint32_t i = strip * 64 + row * 4;
            store(select(inside, F32x4::load(output + i), F32x4::load(background + i)), output + i);
        }
    }
}

// ---- Kernels and entries -------------------------------------------------------------------------

#define VELNORATH_GRAY_BLEND(Name, Format, Op, isCopy)                \
    void Name(KernelJob* job) { blendGray<Format, Op, isCopy>(job); } \
    void Name##Entry(KernelJob* job) { Name(job); }

VELNORATH_GRAY_BLEND(blendCopyL16, FormatL16, CopyL16, true)
VELNORATH_GRAY_BLEND(blendAddL16, FormatL16, AddL16, false)
VELNORATH_GRAY_BLEND(blendSubtractL16, FormatL16, SubtractL16, false)
VELNORATH_GRAY_BLEND(blendMultiplyL16, FormatL16, MultiplyL16, false)
VELNORATH_GRAY_BLEND(blendAddSubL16, FormatL16, AddSubL16, false)
VELNORATH_GRAY_BLEND(blendMaxL16, FormatL16, MaxL16, false)
VELNORATH_GRAY_BLEND(blendMinL16, FormatL16, MinL16, false)
VELNORATH_GRAY_BLEND(blendDivideL16, FormatL16, DivideL16, false)
VELNORATH_GRAY_BLEND(blendOverlayL16, FormatL16, OverlayL16, false)
VELNORATH_GRAY_BLEND(blendScreenL16, FormatL16, ScreenL16, false)
VELNORATH_GRAY_BLEND(blendSoftLightL16, FormatL16, SoftLightL16, false)

VELNORATH_GRAY_BLEND(blendCopyL32f, FormatL32f, CopyL32f, true)
VELNORATH_GRAY_BLEND(blendAddL32f, FormatL32f, AddL32f, false)
VELNORATH_GRAY_BLEND(blendSubtractL32f, FormatL32f, SubtractL32f, false)
VELNORATH_GRAY_BLEND(blendMultiplyL32f, FormatL32f, MultiplyL32f, false)
VELNORATH_GRAY_BLEND(blendAddSubL32f, FormatL32f, AddSubL32f, false)
VELNORATH_GRAY_BLEND(blendMaxL32f, FormatL32f, MaxL32f, false)
VELNORATH_GRAY_BLEND(blendMinL32f, FormatL32f, MinL32f, false)
VELNORATH_GRAY_BLEND(blendDivideL32f, FormatL32f, DivideL32f, false)
VELNORATH_GRAY_BLEND(blendOverlayL32f, FormatL32f, OverlayL32f, false)
VELNORATH_GRAY_BLEND(blendScreenL32f, FormatL32f, ScreenL32f, false)
VELNORATH_GRAY_BLEND(blendSoftLightL32f, FormatL32f, SoftLightL32f, false)

#undef VELNORATH_GRAY_BLEND

}  // namespace velnorath
