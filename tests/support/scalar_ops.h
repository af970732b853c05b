// Scalar references of single SSE operations, for the tests' plain models of kernels: each float
// operation runs through the vector type, so it rounds, flushes and picks NaN operands exactly as
// the kernel does under the thread's MXCSR policy.
#pragma once

#include <cstdint>
#include <limits>

#include "image/simd.h"

namespace velnorath::test {

// a + b and a x b with a as the first operand (its NaN wins when both are NaN).
inline float addF(float a, float b) { return lanes(addInOrder(F32x4::broadcast(a), F32x4::broadcast(b)))[0]; }
inline float mulF(float a, float b) { return lanes(mulInOrder(F32x4::broadcast(a), F32x4::broadcast(b)))[0]; }
inline float subF(float a, float b) { return lanes(F32x4::broadcast(a) - F32x4::broadcast(b))[0]; }
// MAXSS / MINSS: the second operand where either is NaN.
inline float maxF(float a, float b) { return a > b ? a : b; }
inline float minF(float a, float b) { return a < b ? a : b; }
// CVTTSS2SI: truncation toward zero; NaN and values outside the i32 range give -2^31.
inline int32_t truncI32(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}
// 32-bit addition that wraps.
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// PMULHUW of two 16-bit values: the high 16 bits of their product.
inline uint32_t mulHighU16(uint32_t a, uint32_t b) { return (a * b) >> 16; }

}  // namespace velnorath::test
