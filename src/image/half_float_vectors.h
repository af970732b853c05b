// Eight half floats to floats at a time, with the same bits as halfToFloatExact.
#pragma once

#include "image/simd.h"

namespace velnorath {

// Halves 0-3 of h into low, 4-7 into high, worked on the 16-bit halves of the floats' bits: the top
// half is sign, exponent and the fraction's first 7 bits, the bottom half its last 3 bits. A normal
// half is rebiased (exponent + 112); infinities and NaNs once more (31 + 224 is the float's 255,
// payload kept), after the one float step so that no NaN goes through it. A subnormal f x 2^-24 is
// 2^-14 x (1 + f/1024) - 2^-14: both operands are normal and the difference is exact, so neither
// flush-to-zero nor denormals-are-zero changes it; every other lane subtracts 0 from a finite float.
inline void halvesToFloatsExact(I16x8 h, F32x4* low, F32x4* high) noexcept {
    const I16x8 exponent = h & I16x8::broadcast(0x7C00);
    const I16x8 subnormal = cmpEq(exponent, I16x8::zero());
    const I16x8 special = cmpEq(exponent, I16x8::broadcast(0x7C00));
    const I16x8 rebias = I16x8::broadcast(112 << 7);
    // |h| << 13 in two halves; a subnormal gets exponent 1.
    const I16x8 top = (shiftRight<3>(h) & I16x8::broadcast(0x0FFF)) + rebias + (subnormal & I16x8::broadcast(1 << 7));
    const I16x8 bottom = shiftLeft<13>(h);
    const I16x8 offset = subnormal & I16x8::broadcast(0x3880);  // 2^-14
    // Added to the exact magnitude: bits 30-23 become 255 for 143, bit 31 is clear.
    const I16x8 late = (special & rebias) | (h & I16x8::broadcast(int16_t(0x8000)));
    const F32x4 m0 = bitCast<F32x4>(interleaveLow(bottom, top)) - bitCast<F32x4>(interleaveLow(I16x8::zero(), offset));
    const F32x4 m1 = bitCast<F32x4>(interleaveHigh(bottom, top)) - bitCast<F32x4>(interleaveHigh(I16x8::zero(), offset));
    *low = bitCast<F32x4>(bitCast<I32x4>(m0) + bitCast<I32x4>(interleaveLow(I16x8::zero(), late)));
    *high = bitCast<F32x4>(bitCast<I32x4>(m1) + bitCast<I32x4>(interleaveHigh(I16x8::zero(), late)));
}

}  // namespace velnorath
