// Parameter records of the hue-saturation-lightness family (0x09): one 16-byte record, laid out
// as byte steps for Rgba8 and as f32 shifts for Rgba32f. A node setting of 0.5 changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpHslAdjustRgba8 = 0x0900;
inline constexpr uint16_t kOpHslAdjustRgba32f = 0x0901;

// Op 0x0900.
struct HslParamsRgba8 {
    uint32_t packedShifts;    // bits 0-7 hue step (256 per turn, added mod 256), bits 8-15 and
                              // 16-23 saturation and lightness steps (signed bytes -127..127),
                              // bits 24-31 zero
    uint32_t unusedWords[3];  // not written, not read
};
static_assert(sizeof(HslParamsRgba8) == 16);
static_assert(offsetof(HslParamsRgba8, packedShifts) == 0);
static_assert(offsetof(HslParamsRgba8, unusedWords) == 4);
static_assert(sizeof(HslParamsRgba8) <= kKernelParameterAreaSize);

// Op 0x0901.
struct HslParamsRgba32f {
    float hueShift;         // sextants, 6 per turn: hue x 12 - 6
    float saturationShift;  // 2 x saturation - 1
    float lightnessShift;   // 2 x lightness - 1
    uint32_t clampOutput;   // non-zero (16-bit nodes): all four results clamped to [0, 1]
};
static_assert(sizeof(HslParamsRgba32f) == 16);
static_assert(offsetof(HslParamsRgba32f, hueShift) == 0);
static_assert(offsetof(HslParamsRgba32f, saturationShift) == 4);
static_assert(offsetof(HslParamsRgba32f, lightnessShift) == 8);
static_assert(offsetof(HslParamsRgba32f, clampOutput) == 12);
static_assert(sizeof(HslParamsRgba32f) <= kKernelParameterAreaSize);

}  // namespace velnorath
