// Sharpen kernels (op family 0x13): every channel of every pixel moves away from the averages of
// its horizontal and of its vertical neighbours,
//   out = c + gainX (c - (left + right) / 2) + gainY (c - (up + down) / 2),
// then limited to the format's range (below at 0 for the float formats, above too for Rgba32f
// when the record asks). Channels in the keep mask pass through unchanged.
//
// One-tile kernels: phase bit 1 stores the set-up values after the record, phase bit 4 computes
// tile (tx, ty) into the job's output tile, reading the input image around the tile through its
// data pointer. On an axis whose EdgeModeFlags bit is clear the neighbours wrap around the image;
// with the bit set the pixel on the image edge stands in for the missing neighbour.
#pragma once

#include <cstdint>

#include "kernels/filter/sharpen_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The set-up values, after the larger of the two records.
struct SharpenSetup {
    uint32_t log2Width;  // of the input

    uint32_t log2Height;
    uint32_t edgeFlags;
    uint8_t clampToUnit;  // Rgba32f: limit every channel to [0, 1]
};
inline constexpr uint32_t kSharpenSetupOffset = 32;
static_assert(sizeof(SharpenParams) <= kSharpenSetupOffset && sizeof(SharpenParamsRgba8) <= kSharpenSetupOffset);
static_assert(kSharpenSetupOffset + sizeof(SharpenSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

void sharpenL16(KernelJob* job);      // 0x1300
void sharpenL32f(KernelJob* job);     // 0x1301
void sharpenRgba8(KernelJob* job);    // 0x1302
void sharpenRgba32f(KernelJob* job);  // 0x1303

}  // namespace velnorath
