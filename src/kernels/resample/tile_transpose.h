// Tile transposes of the resampling family (ops 0x0f1c-0x0f1f): out(x, y) = in(y, x) for an output
// of W x H pixels and an input of H x W pixels in the same working format.
//
// Each tile call writes one 16 x 16 output tile straight into the output image's pixel memory,
// from the mirrored tile of the input: output tile (tx, ty) comes from input tile column ty, row
// tx. The job's tile pointers are not used, so a transpose can never hand its tiles on through a
// batch chain (its registry hint endsBatch), and whatever reads the transposed image runs in a
// later batch. Its hint walksTileColumns has a worker go down the output's tile columns, reading
// each input tile row in memory order.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Phase bit 4 only; the set-up and rectangle phases do nothing. Bits are moved, never changed.
// An input without pixel memory gives a zero tile.
void transposeTileL16(KernelJob* job);
void transposeTileL32f(KernelJob* job);
void transposeTileRgba8(KernelJob* job);
void transposeTileRgba32f(KernelJob* job);

// One 16 x 16 tile of `in` transposed into the tile at `out` (out(x, y) = in(y, x) inside the
// tile), the bits moved as the kernels above move them; the two tiles must not overlap.
void transposeTilePixelsL16(uint8_t* out, const uint8_t* in);
void transposeTilePixelsRgba8(uint8_t* out, const uint8_t* in);
void transposeTilePixelsRgba32f(uint8_t* out, const uint8_t* in);

}  // namespace velnorath
