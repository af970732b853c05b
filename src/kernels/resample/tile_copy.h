// Tile copies of the resampling family: the same-size copies (ops 0x0f20-0x0f23), which may run
// chained behind the task that writes their input, and the copies from a whole-tile offset with
// wrapping (ops 0x0f24-0x0f27). Both move bytes only; neither has a set-up phase.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Phase bit 2: copies the input 0 tile of the job into its output tile (512, 1024, 1024 and 4096
// bytes). The source is read only through job->inputTiles[0], so inside a chain the tile is the
// previous task's scratch tile. An input without pixel memory (a null tile) gives zero pixels.
void copyTileL16(KernelJob* job);
void copyTileL32f(KernelJob* job);
void copyTileRgba8(KernelJob* job);
void copyTileRgba32f(KernelJob* job);

// Phase bit 2: output tile (tx, ty) receives the 256 input pixels that start at pixel
// (16 tx + offsetX, 16 ty + offsetY) of input 0, both coordinates wrapped by the input's size
// (ResampleParams::tileOffset, multiples of 16). An input without pixel memory gives zero pixels.
void copyTileAtOffsetL16(KernelJob* job);
void copyTileAtOffsetL32f(KernelJob* job);
void copyTileAtOffsetRgba8(KernelJob* job);
void copyTileAtOffsetRgba32f(KernelJob* job);

}  // namespace velnorath
