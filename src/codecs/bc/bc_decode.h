// The BC decoding kernels of op family 0x05 (ops 0x050b-0x050f): a BC1-BC5 block stream in the
// host's layout (4x4 blocks in row-major block order, W/4 blocks per block row, no gap between
// block rows) into an Rgba8 image of the same size in the engine's micro-tiled layout.
#pragma once

#include "runtime/kernel_task.h"

namespace velnorath {

// Range kernels: only a call with phase bit 2 works, over the job's rectangle of 16x16 tiles.
// Input 0 is the block stream (its data and log2 width are read, not its format); the output's
// data receives the pixels. Nothing is checked: the stream holds (W/4) x (H/4) blocks and the
// output is Rgba8 of the stream's size.
void decodeBc1(KernelJob* job);  // 0x050b: colour blocks, alpha 255 or 0 in the transparent entry
void decodeBc2(KernelJob* job);  // 0x050c: 4-bit alpha, then the colour block
void decodeBc3(KernelJob* job);  // 0x050d: interpolated alpha, then the colour block
void decodeBc4(KernelJob* job);  // 0x050e: one channel, as (v, v, v, 255)
void decodeBc5(KernelJob* job);  // 0x050f: two channels, as (a, b, 0, 255)

}  // namespace velnorath
