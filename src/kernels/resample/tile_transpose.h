// Tile transposes of the resampling family (ops 0x0f1c-0x0f1f): out(x, y) = in(y, x) for an output
// of W x H pixels and an input of H x W pixels in the same working format.
//
// Each tile call writes one 16 x 16 output tile straight into the output image's pixel memory,
// from the mirrored tile of the input: output tile (tx, ty) comes from input tile column ty, row
// tx. The job's tile pointers are not used, so a transpose can never hand its tiles on through a
// batch chain (endsKernelBatch), and whatever reads the transposed image runs in a later batch.
#pragma once

#include "runtime/kernel_task.h"

namespace velnorath {

// Phase bit 4 only; the set-up and rectangle phases do nothing. Bits are moved, never changed.
// An input without pixel memory gives a zero tile.
void transposeTileL16(KernelJob* job);
void transposeTileL32f(KernelJob* job);
void transposeTileRgba8(KernelJob* job);
void transposeTileRgba32f(KernelJob* job);

}  // namespace velnorath
