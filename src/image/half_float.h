// Conversions between 32-bit floats and the IEEE half floats of L16f and Rgba16f.
#pragma once

#include <cstdint>

namespace velnorath {

constexpr uint16_t halfOne = 0x3C00;  // floatToHalf(1.0f)

// Rounds to nearest with ties away from zero; magnitudes from 65520 up become infinity, every NaN
// becomes the quiet NaN 0x7E00 with its sign. Under flush-to-zero, magnitudes below 2^-14 give a
// signed zero instead of a subnormal half.
uint16_t floatToHalf(float x);

// Exact, NaN payloads kept bit for bit. Subnormal halves give their exact value, or a signed zero on
// a thread that treats subnormal operands as zero.
float halfToFloat(uint16_t h);

// The same value computed on the bits alone, so that no floating-point mode can change it: subnormal
// halves give their exact (normal) float, infinities stay infinite and every NaN keeps its sign and
// payload, signalling NaNs included. For host pixels, which must arrive exactly as the host gave them.
float halfToFloatExact(uint16_t h);

}  // namespace velnorath
