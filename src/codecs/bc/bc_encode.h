// The BC encoding kernels of op family 0x05 (ops 0x0500-0x0504): an Rgba8 image in the engine's
// micro-tiled layout into a BC1-BC5 block stream in the host's layout (4x4 blocks in row-major
// block order, W/4 blocks per block row, no gap between block rows).
#pragma once

#include "runtime/kernel_task.h"

namespace velnorath {

// Range kernels: only a call with phase bit 2 works, over the job's rectangle of 16x16 tiles.
// Input 0 is the Rgba8 source (its data and log2 width are read), the output's data receives the
// blocks; the row pitch comes from the source width. A source without pixel memory encodes as
// zero pixels.
void encodeBc1(KernelJob* job);  // 0x0500: colour blocks, 8 bytes
void encodeBc2(KernelJob* job);  // 0x0501: explicit 4-bit alpha, then the colour block
void encodeBc3(KernelJob* job);  // 0x0502: ramp block of alpha, then the colour block
void encodeBc4(KernelJob* job);  // 0x0503: ramp block of R, 8 bytes
void encodeBc5(KernelJob* job);  // 0x0504: ramp block of R, then ramp block of G

}  // namespace velnorath
