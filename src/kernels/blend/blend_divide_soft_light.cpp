// The Divide and SoftLight blend operations in Rgba8 and Rgba32f, run by the frame of
// blend_frame.h; bg is a channel of the background, fg the same channel of the foreground.
//
// The Rgba8 Divide works in single precision inside the byte kernel, and its weighted loops mix the
// unsaturated quotient with the background in 15-bit fixed point instead of stepping with lerp8. A
// zero foreground byte is a defined case: the largest result. The Rgba8 SoftLight is integer only:
// squares by 16-bit high products, square roots from kSoftLightSqrtTable. The Rgba32f Divide has a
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

// Entry i: round(65535 x sqrt(i / 255)), indexed by a background byte.
alignas(64) constexpr uint32_t kSoftLightSqrtTable[256] = {
    0,     4104,  5804,  7108,  8208,  9177,  10053, 10858, 11608, 12312, 12978, 13611, 14217, 14797, 15356, 15895,
    16416, 16921, 17412, 17889, 18353, 18807, 19249, 19682, 20105, 20520, 20926, 21325, 21716, 22101, 22478, 22850,
    23216, 23575, 23930, 24279, 24624, 24963, 25299, 25629, 25956, 26278, 26597, 26911, 27223, 27530, 27834, 28135,
    28433, 28728, 29019, 29308, 29594, 29877, 30158, 30436, 30711, 30984, 31255, 31523, 31789, 32053, 32315, 32574,
    32832, 33087, 33341, 33592, 33842, 34090, 34336, 34581, 34823, 35064, 35304, 35541, 35778, 36012, 36245, 36477,
    36707, 36936, 37163, 37389, 37613, 37837, 38059, 38279, 38499, 38717, 38934, 39149, 39364, 39577, 39789, 40000,
    40210, 40419, 40627, 40834, 41040, 41244, 41448, 41651, 41852, 42053, 42253, 42452, 42650, 42847, 43043, 43238,
    43432, 43626, 43818, 44010, 44201, 44391, 44580, 44769, 44957, 45144, 45330, 45515, 45700, 45884, 46067, 46249,
    46431, 46612, 46792, 46972, 47151, 47329, 47507, 47684, 47860, 48036, 48211, 48385, 48559, 48732, 48904, 49076,
    49248, 49418, 49588, 49758, 49927, 50095, 50263, 50430, 50597, 50763, 50929, 51094, 51258, 51422, 51586, 51749,
    51911, 52073, 52235, 52396, 52556, 52716, 52876, 53035, 53193, 53351, 53509, 53666, 53823, 53979, 54135, 54290,
    54445, 54600, 54754, 54907, 55060, 55213, 55365, 55517, 55669, 55820, 55971, 56121, 56271, 56420, 56569, 56718,
    56866, 57014, 57162, 57309, 57455, 57602, 57748, 57893, 58039, 58184, 58328, 58472, 58616, 58760, 58903, 59046,
    59188, 59330, 59472, 59613, 59755, 59895, 60036, 60176, 60316, 60455, 60594, 60733, 60872, 61010, 61148, 61285,
    61422, 61559, 61696, 61832, 61968, 62104, 62240, 62375, 62510, 62644, 62779, 62913, 63046, 63180, 63313, 63446,
    63578, 63711, 63843, 63974, 64106, 64237, 64368, 64499, 64629, 64759, 64889, 65019, 65148, 65277, 65406, 65535,
};

struct SoftLightRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::SoftLight;
    // kA = 0: lerp8 steps the alpha byte by 0.
    static constexpr bool kKeepsAlphaAtZeroWeight = true;

    // M = fg >= 128; t0 = M ? 2 (255 - fg) : 2 fg; t = t0 + (t0 >= 128); z = M ? sqrt table[bg] :
    // hi(bg16 x bg16); S = (hi(z x (65535 - t16)) +u hi(bg16 x t16)) >> 8. The alpha byte of S is
    // never used: the table lane of the alpha byte is 0.
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 upper = cmpGtSigned(flipSignBit(fg), U8x16::allOnes());
        const U8x16 t0 = select(upper, ~fg + ~fg, fg + fg);
        const U8x16 t = t0 | (isNegativeSigned(t0) & U8x16::broadcast(1));
        alignas(16) uint8_t bytes[16];
        alignas(16) uint16_t roots[16];
        store(bg, bytes);
        for (int i = 0; i < 16; ++i) roots[i] = (i & 3) == 3 ? 0 : uint16_t(kSoftLightSqrtTable[bytes[i]]);
        const auto half = [](I16x8 b16, I16x8 t16, I16x8 upper16, I16x8 root) {
            const I16x8 z = select(upper16, root, mulHighUnsigned(b16, b16));
            return shiftRight<8>(addSaturateUnsigned(mulHighUnsigned(z, ~t16), mulHighUnsigned(b16, t16)));
        };
        return packToU8Saturate(
            half(duplicateLow(bg), duplicateLow(t), duplicateLow(upper), I16x8::load(roots)),
            half(duplicateHigh(bg), duplicateHigh(t), duplicateHigh(upper), I16x8::load(roots + 8)));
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
