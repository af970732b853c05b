// Gradient-aligned blur kernels (op family 0x14): the mean of six source samples along a vector
// that follows a guide image. With g the guide's backward gradient at the pixel,
//   d = ((cosA gx - sinA gy) kx, (sinA gx + cosA gy) ky),
// the float kernels average bilinear samples at +-0.5 d, +-1.5 d, +-2.5 d (d in 1/256 pixel) and
// the integer kernels nearest samples at d + k s, k = 0 .. 5, s ~ -0.4 d (d in 1/16 pixel).
// Input slot 0 is the source, slot 1 the guide (L16 for the L16 and Rgba8 kernels, L32f for the
// float ones); all three images have one size. A no-wrap axis clamps the sample positions.
//
// Rectangle kernels: phase bit 1 copies the record into the set-up area, phase bit 2 computes the
// job's rectangle of tiles through the images' data pointers.
#pragma once

#include <cstdint>

#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The set-up copy of the record, 16 bytes after it.
inline constexpr uint32_t kGradientAlignedBlurSetupOffset = 16;
static_assert(sizeof(GradientAlignedBlurParams) <= kGradientAlignedBlurSetupOffset);
static_assert(kGradientAlignedBlurSetupOffset + sizeof(GradientAlignedBlurParams) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

void gradientAlignedBlurL16(KernelJob* job);      // 0x1400, L16 guide
void gradientAlignedBlurL32f(KernelJob* job);     // 0x1401, L32f guide
void gradientAlignedBlurRgba8(KernelJob* job);    // 0x1402, L16 guide
void gradientAlignedBlurRgba32f(KernelJob* job);  // 0x1403, L32f guide

}  // namespace velnorath
