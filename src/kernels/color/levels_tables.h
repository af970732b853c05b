// Tables of the levels family (0x0a): the midtone-to-gamma rule, and the two table forms the gamma
// kernels of integer outputs build in their set-up phase, each from a LevelsParams record.
//
// L16 form: 64 u32 entries E[k] = T(k) | T(k + 1) << 16, T(0..64) the channel-0 curve sampled at
// t = k / 64 in 15-bit units; a kernel interpolates inside one entry.
// Rgba8 form: four rows of 256 bytes, row c mapping input byte v of channel c to its output byte.
// Both sit at the start of a 256 x 4 image in the output's format, read as a flat array.
#pragma once

#include <cstdint>

#include "kernels/color/levels_params.h"

namespace velnorath {

inline constexpr uint32_t kLevelsTableL16Entries = 64;
inline constexpr uint32_t kLevelsTableRgba8Bytes = 4 * 256;

// gamma = (m - 0.5) * 16 + 1 above 0.5, else 1 / (1 - (m - 0.5) * 16): 1/9 at 0, 1 at 0.5, 9 at 1.
// NOTE: some kernels test m >= 0.5 instead of m > 0.5; both branches give exactly 1 at 0.5 (and NaN
// for NaN), so one rule serves all of them.
float midtoneToGamma(float m);

// The L16 form from channel 0. With g the gamma, lo15 = outLow * 32767 and range = outHigh - outLow:
// T(0) = trunc(lo15), T(k) = trunc(powf(k * 2^-6, g) * range * 32767 + lo15).
void buildLevelsTableL16(const LevelsParams& params, uint32_t entries[kLevelsTableL16Entries]);

// The Rgba8 form from all four channels. x = v * 0.003921569, t = (x - inLow) / range (range 0 or
// NaN taken as 0.0001), t clamped to [0, 1] when clampInput, y = powf(t, g) * (outHigh - outLow) +
// outLow, y clamped to [0, 1] when not clampInput; the byte is the low 8 bits of trunc(y * 255).
void buildLevelsTableRgba8(const LevelsParams& params, uint8_t rows[kLevelsTableRgba8Bytes]);

}  // namespace velnorath
