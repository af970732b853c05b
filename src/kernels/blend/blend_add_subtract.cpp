// The additive blend operations Add, Subtract and AddSub in Rgba8 and Rgba32f, run by the frame of
// blend_frame.h.
//
// Rgba8: saturating byte additions and subtractions. The weighted loops scale the foreground term
// by the channel weight before the saturating step, t(x, k) = hi(x16 x k) >> 7, so that a weighted
// Add of 200 and 200 at half weight is still 255: the weight is not a lerp towards the finished
// result. The alpha byte of every weighted operation is ba + t(255 - ba, kA).
// Rgba32f: single precision as written; the clamped twins limit every lane to [0, 1].
#include "image/simd.h"
#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"

namespace velnorath {
namespace {

// t(x, k) = hi(x16 x k) >> 7 per byte, saturated to a byte (only weights above 32767, from mask
// values beyond 15 bits, take it past x).
inline U8x16 weightedTerm(U8x16 x, const Rgba8Weights& k) noexcept {
    return packToU8Saturate(shiftRight<7>(mulHighUnsigned(duplicateLow(x), k.channel[0])),
                            shiftRight<7>(mulHighUnsigned(duplicateHigh(x), k.channel[1])));
}

// The terms of a weighted step: the colour bytes of x with 255 - ba in the alpha bytes.
inline U8x16 withAlphaTerm(U8x16 x, U8x16 bg) noexcept { return select(alphaBytes(), ~bg, x); }

// ---- Add -----------------------------------------------------------------------------------------------

struct AddRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Add;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // min(255, bg + fg)
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept { return addSaturate(bg, fg); }
    // min(255, bg + t(fg, kC)); alpha min(255, ba + t(255 - ba, kA))
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return addSaturate(bg, weightedTerm(withAlphaTerm(fg, bg), k));
    }
    // kA = 0: the alpha byte's term is 0 whatever its x.
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return addSaturate(bg, weightedTerm(fg, k));
    }
};

// r = fg + bg
template <bool kClamped>
struct AddRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Add;
    static constexpr bool kClampsToUnit = kClamped;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return addInOrder(fg, bg); }
};

// ---- Subtract ------------------------------------------------------------------------------------------

struct SubtractRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Subtract;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // max(0, bg - fg)
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept { return subSaturate(bg, fg); }
    // max(0, bg - t(fg, kC)); the alpha term is added, as in every operation
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 term = weightedTerm(withAlphaTerm(fg, bg), k);
        return select(alphaBytes(), addSaturate(bg, term), subSaturate(bg, term));
    }
    // kA = 0: the alpha byte's term is 0, so subtracting it keeps ba too.
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        return subSaturate(bg, weightedTerm(fg, k));
    }
};

// r = bg - fg
template <bool kClamped>
struct SubtractRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::Subtract;
    static constexpr bool kClampsToUnit = kClamped;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return bg - fg; }
};

// ---- AddSub --------------------------------------------------------------------------------------------

// The AddSub distance d = |2 fg - 255| per byte, always odd: (2 fg mod 256) + 1 for fg >= 128,
// 255 - 2 fg below; `brightens` is the fg >= 128 mask.
inline U8x16 addSubDistance(U8x16 fg, U8x16 brightens) noexcept {
    const U8x16 twice = fg + fg;
    return (twice ^ ~brightens) | U8x16::broadcast(1);
}

struct AddSubRgba8 : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::AddSub;
    static constexpr bool kKeepsAlphaAtZeroWeight = true;
    // fg >= 128: min(255, bg + d); fg <= 127: max(0, bg - d)
    static U8x16 unweighted(U8x16 bg, U8x16 fg) noexcept {
        const U8x16 brightens = isNegativeSigned(fg);
        const U8x16 d = addSubDistance(fg, brightens);
        return select(brightens, addSaturate(bg, d), subSaturate(bg, d));
    }
    // The same with t(d, kC) for d; the alpha byte adds t(255 - ba, kA).
    static U8x16 weighted(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 brightens = isNegativeSigned(fg) | alphaBytes();
        const U8x16 term = weightedTerm(withAlphaTerm(addSubDistance(fg, brightens), bg), k);
        return select(brightens, addSaturate(bg, term), subSaturate(bg, term));
    }
    // kA = 0: the alpha byte's term is 0, so either direction keeps ba.
    static U8x16 weightedKeepingAlpha(U8x16 bg, U8x16 fg, const Rgba8Weights& k) noexcept {
        const U8x16 brightens = isNegativeSigned(fg);
        const U8x16 term = weightedTerm(addSubDistance(fg, brightens), k);
        return select(brightens, addSaturate(bg, term), subSaturate(bg, term));
    }
};

// r = ((fg + fg) + bg) - 1
template <bool kClamped>
struct AddSubRgba32f : BlendOpDefaults {
    static constexpr BlendOp kOp = BlendOp::AddSub;
    static constexpr bool kClampsToUnit = kClamped;
    static F32x4 result(F32x4 bg, F32x4 fg) noexcept { return addInOrder(fg + fg, bg) - F32x4::one(); }
};

}  // namespace

void blendAddRgba8(KernelJob* job) { blendKernelRgba8<AddRgba8>(job); }
void blendAddClampedRgba32f(KernelJob* job) { blendKernelRgba32f<AddRgba32f<true>>(job); }
void blendAddUnclampedRgba32f(KernelJob* job) { blendKernelRgba32f<AddRgba32f<false>>(job); }
void blendAddRgba8Entry(KernelJob* job) { blendAddRgba8(job); }
void blendAddRgba32fEntry(KernelJob* job) {
    blendClampChoiceEntry<blendAddClampedRgba32f, blendAddUnclampedRgba32f>(job);
}

void blendSubtractRgba8(KernelJob* job) { blendKernelRgba8<SubtractRgba8>(job); }
void blendSubtractClampedRgba32f(KernelJob* job) { blendKernelRgba32f<SubtractRgba32f<true>>(job); }
void blendSubtractUnclampedRgba32f(KernelJob* job) { blendKernelRgba32f<SubtractRgba32f<false>>(job); }
void blendSubtractRgba8Entry(KernelJob* job) { blendSubtractRgba8(job); }
void blendSubtractRgba32fEntry(KernelJob* job) {
    blendClampChoiceEntry<blendSubtractClampedRgba32f, blendSubtractUnclampedRgba32f>(job);
}

void blendAddSubRgba8(KernelJob* job) { blendKernelRgba8<AddSubRgba8>(job); }
void blendAddSubClampedRgba32f(KernelJob* job) { blendKernelRgba32f<AddSubRgba32f<true>>(job); }
void blendAddSubUnclampedRgba32f(KernelJob* job) { blendKernelRgba32f<AddSubRgba32f<false>>(job); }
void blendAddSubRgba8Entry(KernelJob* job) { blendAddSubRgba8(job); }
void blendAddSubRgba32fEntry(KernelJob* job) {
    blendClampChoiceEntry<blendAddSubClampedRgba32f, blendAddSubUnclampedRgba32f>(job);
}

}  // namespace velnorath
