// Scalar reference of the levels formulas, shared by the kernel and planner tests: the signed
// polynomial power, the 65-point L16 curve read with 32767-sum weights, the byte tables and the
// per-format linear and unclamped mappings, each written from the arithmetic it describes with
// the min/max operand order and truncation of the engine's conventions.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/color/levels_params.h"

namespace velnorath::test::levels {

// ---- Scalar reference --------------------------------------------------------------------------------

// a > b ? a : b and a < b ? a : b: a NaN first operand yields the second.
inline float maxOf(float a, float b) { return a > b ? a : b; }
inline float minOf(float a, float b) { return a < b ? a : b; }

// Truncation toward zero; NaN and values outside the 32-bit range give INT32_MIN.
inline int32_t trunc32(float v) {
    // The negated conjunction makes NaN, which fails both comparisons, return early instead of
    // reaching a cast that is undefined for it. The lower bound is the next float below -2^31, so
    // -2^31 itself still converts.
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}
inline int32_t saturate(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Both branches give 1 at a midtone of 0.5. Above it the value grows linearly, 0.75 giving 0.25 *
// 16 + 1 = 5; below it is the reciprocal, 0.25 giving 1 / (1 + 4) = 1/5.
inline float gammaOf(float m) { return m > 0.5f ? (m - 0.5f) * 16.0f + 1.0f : 1.0f / (1.0f - (m - 0.5f) * 16.0f); }
inline float guardedInv(float r) { return r == 0.0f ? 10000.0f : 1.0f / r; }

inline float fromBits(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// exp2(y log2 |x|) by the two polynomials, with the sign of x.
inline float powApproxRef(float x, float y) {
    const uint32_t bits = bitsOf(x);
    const uint32_t sign = bits & 0x80000000u;
    const uint32_t a = bits & 0x7FFFFFFFu;
    const float m = fromBits((a & 0x007FFFFFu) | 0x3F800000u);
    const float e = float(int32_t((a >> 23) & 255) - 127);
    const float l =
        ((((0.05965155f * m - 0.46572563f) * m + 1.4811665f) * m - 2.5207496f) * m + 2.8882704f) * (m - 1.0f) + e;
    // These bounds keep i + 127 within 0..255 below: 129 gives i = 128, the bits of infinity, and
    // -126.99999 gives i = -127, the bits of zero. A NaN product becomes 129, because it is
    // minOf's first operand.
    const float z = maxOf(minOf(l * y, 129.0f), -126.99999f);
    // Subtracting 0.5 before truncating leaves r between -0.5 and 1.5: z = 2.3 gives i = 1 and r =
    // 1.3, z = -2.3 gives i = -2 and r = -0.3.
    const int32_t i = trunc32(z - 0.5f);
    const float r = z - float(i);
    const float p = (((((0.0018775767f * r + 0.00898934f) * r + 0.055826318f) * r + 0.24015361f) * r + 0.6931531f) * r +
                     0.99999994f);
    const float result = p * fromBits(uint32_t(i + 127) << 23);
    return fromBits(bitsOf(result) | sign);
}

// T(0..64) of the L16 curve.
inline std::vector<int32_t> curvePoints(const LevelsParams& q) {
    const float g = gammaOf(q.midtone[0]);
    const float lo15 = q.outLow[0] * 32767.0f;
    const float range = q.outHigh[0] - q.outLow[0];
    std::vector<int32_t> t(65);
    t[0] = trunc32(lo15);
    for (int k = 1; k <= 64; ++k) t[k] = trunc32(std::pow(float(k) * 0.015625f, g) * range * 32767.0f + lo15);
    return t;
}

inline uint8_t tableByte(const LevelsParams& q, int c, uint32_t v) {
    float range = q.inHigh[c] - q.inLow[c];
    if (range == 0.0f || std::isnan(range)) range = 0.0001f;
    const float x = float(v) * 0.003921569f;
    float t = (x - q.inLow[c]) * (1.0f / range);
    if (q.clampInput != 0) t = minOf(maxOf(t, 0.0f), 1.0f);
    float y = std::pow(t, gammaOf(q.midtone[c])) * (q.outHigh[c] - q.outLow[c]) + q.outLow[c];
    // A negative t under a fractional gamma makes std::pow return NaN, which maxOf turns into 0
    // because it is the first operand.
    if (q.clampInput == 0) y = minOf(maxOf(y, 0.0f), 1.0f);
    // With clampInput set y is not bounded, so only the low byte is kept: y = 3 gives 765 and
    // stores 253. NaN gives INT32_MIN, whose low byte is 0.
    return uint8_t(trunc32(y * 255.0f) & 0xFF);
}

inline uint16_t gammaL16(const LevelsParams& q, const std::vector<int32_t>& t, uint16_t x) {
    float a = q.inLow[0], b = q.inHigh[0];
    const bool inverted = a > b;
    // Complementing both ends puts them in rising order, and the XOR with 0x7FFF below mirrors the
    // sample to match, 16383 becoming 16384.
    if (inverted) a = 1.0f - a, b = 1.0f - b;
    float range = b - a;
    if (range == 0.0f) range = 0.0001f;
    const int32_t inLow16 = trunc32(a * 32767.0f) & 0xFFFF;
    const int32_t xm = x ^ (inverted ? 0x7FFF : 0);
    const int32_t d = xm >= inLow16 ? xm - inLow16 : 0;
    const int32_t tt = trunc32(minOf(32767.0f, float(d) * (1.0f / range)));
    // The upper 6 bits of the 15-bit position pick the segment; the lower 9, times 64, give a
    // weight of at most 32704.
    const uint32_t i = (uint32_t(tt) >> 9) & 63;
    const int32_t f = (tt & 511) << 6;
    // The weights sum to 32767 but the shift divides by 32768, so even a point read exactly loses
    // a little: 1023 gives 1022.
    const int32_t y = (int16_t(t[i]) * (32767 - f) + int16_t(t[i + 1]) * f) >> 15;
    return uint16_t(saturate(y, -32768, 32767));
}

// The min comes first, so NaN gives 1 here, whereas the max-first clamp in tableByte gives 0.
inline float clampUnitRef(float v) { return maxOf(minOf(v, 1.0f), 0.0f); }

inline float gammaFloat(const LevelsParams& q, int c, float x, bool clampOutput) {
    float t = (x - q.inLow[c]) * guardedInv(q.inHigh[c] - q.inLow[c]);
    if (q.clampInput != 0) t = clampUnitRef(t);
    float y = powApproxRef(t, gammaOf(q.midtone[c])) * (q.outHigh[c] - q.outLow[c]) + q.outLow[c];
    if (clampOutput) y = clampUnitRef(y);
    return y;
}

inline float linearFloat(const LevelsParams& q, int c, float x, bool clampOutput) {
    const float inv = guardedInv(q.inHigh[c] - q.inLow[c]);
    const float outRange = q.outHigh[c] - q.outLow[c];
    float y = q.clampInput != 0 ? clampUnitRef((x - q.inLow[c]) * inv) * outRange + q.outLow[c]
                                : (x - q.inLow[c]) * inv * outRange + q.outLow[c];
    if (clampOutput) y = clampUnitRef(y);
    return y;
}

inline uint16_t linearL16(const LevelsParams& q, uint16_t x) {
    float range = q.inHigh[0] - q.inLow[0];
    if (range == 0.0f) range = 0.0001f;
    const float scale = 3.051851e-5f / range;
    const float t = clampUnitRef((float(int16_t(x)) - q.inLow[0] * 32767.0f) * scale);
    const int32_t y = trunc32(t * ((q.outHigh[0] - q.outLow[0]) * 32767.0f) + q.outLow[0] * 32767.0f);
    return uint16_t(saturate(y, -32768, 32767) < 0 ? 0 : saturate(y, -32768, 32767));
}

inline uint8_t linearRgba8(const LevelsParams& q, int c, uint8_t x) {
    const bool reversed = q.inHigh[c] < q.inLow[c];
    const float low = reversed ? q.inHigh[c] : q.inLow[c];
    const float high = reversed ? q.inLow[c] : q.inHigh[c];
    const float lo = maxOf(0.0f, minOf(low, 1.0f));
    const float hi = maxOf(0.0f, minOf(high, 1.0f));
    // The floor of 1/256 keeps spanByte at 1 or more and the slope finite when the two ends meet.
    const float span = maxOf(hi - lo, 0.00390625f);
    const float outStart = reversed ? q.outHigh[c] : q.outLow[c];
    const float outEnd = reversed ? q.outLow[c] : q.outHigh[c];
    const int32_t loByte = saturate(trunc32(lo * 255.0f + 0.5f), 0, 255);
    const int32_t spanByte = saturate(trunc32(span * 255.0f + 0.5f), 0, 255);
    const int32_t d = std::min(std::max(int32_t(x) - loByte, 0), spanByte);
    // With input 0.2..0.8 and output 0.1..0.9, byte 128 gives d = 128 - 51 = 77 and 77 * 1.3333 +
    // 26 = 128.67, stored as 128.
    const int32_t y = trunc32(float(d) * ((outEnd - outStart) / span) + (outStart * 255.0f + 0.5f));
    return uint8_t(saturate(saturate(y, -32768, 32767), 0, 255));
}

inline uint16_t unclampedL16(const LevelsParams& q, uint16_t x) {
    const float lower = q.clampInput != 0 ? 0.0f : -3.4028235e38f;
    const float upper = q.clampInput != 0 ? 1.0f : 3.4028235e38f;
    const float g = gammaOf(q.midtone[0]);
    float t = (float(x) * (1.0f / 32768.0f) - q.inLow[0]) * guardedInv(q.inHigh[0] - q.inLow[0]);
    t = minOf(maxOf(t, lower), upper);
    if (g != 1.0f) t = std::pow(t, g);
    const float y = maxOf(t * (q.outHigh[0] - q.outLow[0]) + q.outLow[0], 0.0f);
    const int32_t v = trunc32(y * 32768.0f + 0.5f);
    // y is not negative, so v < 0 can only be trunc32's INT32_MIN for a value too large; it goes
    // to 32767 along with the other overflows.
    return uint16_t(v < 0 || v > 32767 ? 32767 : v);
}

}  // namespace velnorath::test::levels
