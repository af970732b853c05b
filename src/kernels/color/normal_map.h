// Normal-map kernels (op family 0x0d): a height image (input 0) turned into a normal map. With the
// backward height differences dx, dy (HeightGradientIterator) every pixel becomes
//   sx = dx xScale, sy = dy yScale, r = 1 / sqrt(max(sy sy + sx sx + 1, 0)),
//   n = (r sx, r sy, r),
// packed as bytes n 127 + (127, 127, 128.5) or as floats n 0.5 + 0.5; alpha is opaque or the
// height itself (NormalMapParams::alphaWord).
//
// Range kernels: phase bit 1 stores the task's address in the private area, phase bit 2 computes
// the job's rectangle of tiles, reading the height and writing the output through their data
// pointers; a tile call (phase 4) does nothing, the family is never scheduled per tile.
#pragma once

#include <cstdint>

#include "kernels/color/normal_map_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The private area after NormalMapParams: the task whose record the range phase reads.
struct NormalMapSetup {
    const KernelTask* task;
};
inline constexpr uint32_t kNormalMapSetupOffset = 24;
static_assert(sizeof(NormalMapParams) <= kNormalMapSetupOffset);
static_assert(kNormalMapSetupOffset % alignof(NormalMapSetup) == 0);
static_assert(kNormalMapSetupOffset + sizeof(NormalMapSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

void heightToNormalL16ToRgba8(KernelJob* job);     // 0x0d00: L16 height, Rgba8 output
void heightToNormalL32fToRgba32f(KernelJob* job);  // 0x0d01: L32f height, Rgba32f output

}  // namespace velnorath
