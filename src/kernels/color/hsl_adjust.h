// Hue-saturation-lightness kernels of family 0x09: every pixel of an RGBA image converted to hue,
// saturation and lightness, shifted by the record's steps and converted back; alpha passes
// through. Op 0x0900 works on Rgba8 in 8- and 16-bit fixed point, 16 pixels per step; op 0x0901 on
// Rgba32f in f32, four pixels per step, scaling colours brighter than 1 into range and back.
//
// Both are one-tile kernels: set-up copies the 16-byte record into the private area below (and,
// for 0x0901, the clamp switch as one byte); each tile call maps pixel i of the first input tile to
// pixel i of the output tile. A null input tile gives a zero output tile.
//
// Slots:
//   0x0900 hslAdjustRgba8
//   0x0901 hslAdjustRgba32f
#pragma once

#include <cstdint>

#include "kernels/color/hsl_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// What set-up writes right after the record.
struct HslSetup {
    alignas(16) uint8_t record[16];  // a copy of HslParamsRgba8 or HslParamsRgba32f
    uint8_t clampOutput;             // 0x0901: 1 when the record's clampOutput is non-zero
};
inline constexpr uint32_t kHslSetupOffset = 16;
static_assert(kHslSetupOffset >= sizeof(HslParamsRgba8) && kHslSetupOffset >= sizeof(HslParamsRgba32f));
static_assert(kHslSetupOffset + sizeof(HslSetup) <= kKernelParameterAreaSize);

// Phase bit 1 runs the set-up, phase bit 4 one tile (set-up first when both are set).
void hslAdjustRgba8(KernelJob* job);
void hslAdjustRgba32f(KernelJob* job);

}  // namespace velnorath
