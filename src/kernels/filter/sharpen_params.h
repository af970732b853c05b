// Parameter records of the sharpen family (0x13). The Rgba8 kernel takes its gains as integer
// mantissa and shift; the other three formats take f32 gains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpSharpen = 0x1300;  // + variant L16, L32f, Rgba8, Rgba32f

// Ops 0x1300, 0x1301, 0x1303. The one-channel kernels read only the two gains.
struct SharpenParams {
    float gainX;           // 2 x intensity x x factor: weight of (c - (left + right) / 2)
    float gainY;           // 2 x intensity x y factor: weight of (c - (up + down) / 2)
    uint32_t clampToUnit;  // Rgba32f: non-zero limits every channel to [0, 1]
    uint32_t keepMask[4];  // per channel R, G, B, A: all ones passes the channel through unchanged
};
static_assert(sizeof(SharpenParams) == 28);
static_assert(offsetof(SharpenParams, gainX) == 0);
static_assert(offsetof(SharpenParams, gainY) == 4);
static_assert(offsetof(SharpenParams, clampToUnit) == 8);
static_assert(offsetof(SharpenParams, keepMask) == 12);
static_assert(sizeof(SharpenParams) <= kKernelParameterAreaSize);

// Op 0x1302. With G = trunc(intensity x factor x 131068 + 0.5) per axis, mantissa x 2^shift is G
// with its low bits dropped, the mantissa a positive signed 16-bit factor.
struct SharpenParamsRgba8 {
    uint16_t gainMantissaX;  // Gx >> gainShiftX (arithmetic shift, low 16 bits)
    uint16_t gainMantissaY;  // Gy >> gainShiftY
    uint16_t gainShiftX;     // max(0, highest set bit of Gx - 14)
    uint16_t gainShiftY;     // max(0, highest set bit of Gy - 14)
    uint32_t keepMask;       // 0xff000000 passes alpha through unchanged, else 0
};
static_assert(sizeof(SharpenParamsRgba8) == 12);
static_assert(offsetof(SharpenParamsRgba8, gainMantissaX) == 0);
static_assert(offsetof(SharpenParamsRgba8, gainMantissaY) == 2);
static_assert(offsetof(SharpenParamsRgba8, gainShiftX) == 4);
static_assert(offsetof(SharpenParamsRgba8, gainShiftY) == 6);
static_assert(offsetof(SharpenParamsRgba8, keepMask) == 8);
static_assert(sizeof(SharpenParamsRgba8) <= kKernelParameterAreaSize);

}  // namespace velnorath
