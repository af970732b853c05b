// BC encoders of Rgba8 pixels in plain rows (the host's row order, pitch 4 W) instead of the
// engine's tiled layout, writing the same block stream as encodeBc1 to encodeBc5: the five
// row-order forms write for the same pixels exactly the kernels' bytes; encodeBc1AlphaLinear
// writes BC1 with one-bit alpha. No op code names them.
//
// Each is a range job: only a call with the rectangle phase bit works, over the job's rectangle of
// 16x16 tiles; input 0 holds the pixels (its data, 16-byte aligned, and log2 width are read), the
// output's data receives the blocks, W/4 blocks per block row. Nothing is checked.
#pragma once

#include "runtime/kernel_task.h"

namespace velnorath {

void encodeBc1Linear(KernelJob* job);
// BC1 where a block holding a pixel whose alpha is below 128 is in three-colour mode, those pixels
// transparent (code 3): see applyOneBitAlpha. Blocks without such a pixel are encodeBc1's.
void encodeBc1AlphaLinear(KernelJob* job);
void encodeBc2Linear(KernelJob* job);
void encodeBc3Linear(KernelJob* job);
void encodeBc4Linear(KernelJob* job);
void encodeBc5Linear(KernelJob* job);

}  // namespace velnorath
