// Half-float conversion by rescaling the exponent with one float multiply, so that the processor's
// flush-to-zero and denormals-are-zero modes decide the subnormal cases.
#include "image/half_float.h"

#include <bit>
#include <xmmintrin.h>

namespace velnorath {

namespace {

// NOTE: the product goes through MULSS rather than a C++ multiply so that a constant argument is
// never folded at compile time, where the thread's flush-to-zero mode would be ignored.
inline float scaleBy(float x, uint32_t powerOfTwoBits) {
    return _mm_cvtss_f32(_mm_mul_ss(_mm_set_ss(x), _mm_set_ss(std::bit_cast<float>(powerOfTwoBits))));
}

constexpr uint32_t TwoToMinus112 = 0x07800000;
constexpr uint32_t TwoTo112 = 0x77800000;
constexpr uint32_t Float65536 = 0x47800000;

}  // namespace

uint16_t floatToHalf(float x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t sign = (bits >> 16) & 0x8000;
    uint32_t a = bits & 0x7FFFFFFF;
    if (a >= 0x7F800000) return uint16_t(sign | (a == 0x7F800000 ? 0x7C00 : 0x7E00));
    // Clearing the bits below the rounding bit keeps the multiply exact for every result that
    // survives; the exponent drops by 112 so that the half's bits sit 13 places up in the float.
    uint32_t b = std::bit_cast<uint32_t>(scaleBy(std::bit_cast<float>(a & ~0xFFFu), TwoToMinus112));
    b += 0x1000;                         // half of the half's last place: round half away from zero
    if (b > 0x0F800000) b = 0x0F800000;  // at or beyond 65520: infinity
    return uint16_t(sign | (b >> 13));
}

float halfToFloat(uint16_t h) {
    uint32_t m = uint32_t(h & 0x7FFF) << 13;
    uint32_t b = std::bit_cast<uint32_t>(scaleBy(std::bit_cast<float>(m), TwoTo112));
    // Half infinities and NaNs land at 65536 and above: give them the float's all-ones exponent.
    if (b >= Float65536) b |= 0x7F800000;
    return std::bit_cast<float>(b | (uint32_t(h & 0x8000) << 16));
}

float halfToFloatExact(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 31;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits = 0;
    if (exponent == 31) {
        bits = 0x7F800000 | (mantissa << 13);  // infinity or NaN, payload kept
    } else if (exponent != 0) {
        bits = ((exponent + 112) << 23) | (mantissa << 13);  // rebias 15 -> 127
    } else if (mantissa != 0) {
        // m x 2^-24 with the leading bit of m at position p: exponent p - 24, the bits below it as
        // the fraction.
        const uint32_t p = uint32_t(std::bit_width(mantissa)) - 1;
        bits = ((p + 103) << 23) | ((mantissa << (23 - p)) & 0x7FFFFF);
    }
    return std::bit_cast<float>(sign | bits);
}

}  // namespace velnorath
