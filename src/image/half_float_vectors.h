// Eight half floats to floats at a time, with the same bits as halfToFloatExact.
#pragma once

#include "image/simd.h"

namespace velnorath {

// Halves 0-3 of h into low, 4-7 into high. With m the magnitude's 15 bits, a = (the float of bits
// m << 13) x 2^112 is the exact value of every half but the subnormal ones, which it gives exactly
// or, where denormals are taken as zero, as 0; c = (float) m x 2^-24 is the exact value of the
// subnormal halves and at most a for the normal ones (a = c for exponent 1). So max(a, c) is the
// value under every flush mode, every step exact in every rounding mode, with no denormal result
// and no NaN in it. Infinities and NaNs (a = 2^16 and up) get the float's all-ones exponent
// afterwards with their payload, and every lane its sign: a step that eight non-negative finite
// halves, the usual pixels, go without.
// NOTE: without denormals-are-zero (engine threads have it wherever the processor has SSE3), the
// multiply of a subnormal half's bits takes the processor's slow way for denormal operands.
inline void halvesToFloatsExact(I16x8 h, F32x4* low, F32x4* high) noexcept {
    const F32x4 rebias = F32x4::broadcastBits(0x77800000u);          // 2^112
    const F32x4 subnormalScale = F32x4::broadcastBits(0x33800000u);  // 2^-24
    auto value = [&](I32x4 m) { return max(bitCast<F32x4>(shiftLeft<13>(m)) * rebias, toF32x4(m) * subnormalScale); };
    // The top bit of h or of h + 0x0400 is set in the lanes of negative halves, infinities and NaNs.
    if ((moveMask(bitCast<U8x16>(h | (h + I16x8::broadcast(0x0400)))) & 0xAAAA) == 0) {
        *low = value(bitCast<I32x4>(interleaveLow(h, I16x8::zero())));
        *high = value(bitCast<I32x4>(interleaveHigh(h, I16x8::zero())));
        return;
    }
    const I16x8 magnitude = h & I16x8::broadcast(0x7FFF);
    // sign | 0x7F80 for infinities and NaNs: the top half of the bits ORed in last.
    const I16x8 late = (h ^ magnitude) | (cmpGt(magnitude, I16x8::broadcast(0x7BFF)) & I16x8::broadcast(0x7F80));
    const F32x4 v0 = value(bitCast<I32x4>(interleaveLow(magnitude, I16x8::zero())));
    const F32x4 v1 = value(bitCast<I32x4>(interleaveHigh(magnitude, I16x8::zero())));
    *low = bitCast<F32x4>(bitCast<I32x4>(v0) | bitCast<I32x4>(interleaveLow(I16x8::zero(), late)));
    *high = bitCast<F32x4>(bitCast<I32x4>(v1) | bitCast<I32x4>(interleaveHigh(I16x8::zero(), late)));
}

}  // namespace velnorath
