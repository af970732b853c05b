// Shears along x (op family 0x19), one 16 x 16 output tile per call; x always wraps, and the
// task's edge-mode word is not read.
//   0x1900-0x1903: output row y reads the source at x + y factor / 65536 (signed 16.16),
//     interpolated between the two bracketing pixels; with transposeFlag the source is the
//     transposed frame and the output pixel (x, y) reads source row x at y + x factor / 65536.
//   0x1906-0x1909: the shears of 0x1900-0x1903, always with the transpose. Their output tile
//     (tx, ty) reads source tile row tx, so they walk their tiles down the output's tile columns,
//     which reads each source tile row in memory order.
//   0x1904-0x1905 (2- and 4-byte gray): exactly one pixel per row, out(x, y) = S(x + y, y) with a
//     non-zero direction, S(x - y, y) with direction 0; pixels are copied unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The values the set-up phase stores after the parameter record.
struct ShearSetup {
    uint32_t factor;     // 16.16 step per source row, as u32 (positions wrap modulo 2^32)
    uint32_t transpose;  // 1: the source is the transposed frame
    uint32_t direction;  // unit shears: 1 moves row y left by y pixels, 0 right
    uint32_t valid;      // 1: the source has the output's format and the size the mode implies
};
inline constexpr uint32_t kShearSetupOffset = 16;
static_assert(sizeof(ShearParams) <= kShearSetupOffset && sizeof(ShearUnitParams) <= kShearSetupOffset);
static_assert(kShearSetupOffset + sizeof(ShearSetup) <= kKernelParameterAreaSize);

// Phase bit 1: set-up; phase bit 4: one tile. A source without pixel memory, or one that does not
// fit the mode, gives zero tiles.
void shearL16(KernelJob* job);
void shearL32f(KernelJob* job);
void shearRgba8(KernelJob* job);
void shearRgba32f(KernelJob* job);
void shearTransposedL16(KernelJob* job);
void shearTransposedL32f(KernelJob* job);
void shearTransposedRgba8(KernelJob* job);
void shearTransposedRgba32f(KernelJob* job);
void shearUnitL16(KernelJob* job);
void shearUnitL32f(KernelJob* job);

}  // namespace velnorath
