// Lookup-table curve kernels (op family 0x1c): every channel of an image passed through a curve
// stored as a table, input and output of one format. One 16 x 16 tile per call; pixel i of the
// output tile comes from pixel i of the input 0 tile. No set-up phase.
//
// The table is the data of the task's input 2, read as one flat array (not in the tiled order):
// L16 1024 u16 in the 15-bit range, L32f 1024 f32, Rgba8 256 entries of four bytes (byte k of entry
// c is channel k's curve at byte value c), Rgba32f 1024 entries of four f32. The float kernels read
// LookupTableParams (wrap, scale, offset) from the task's parameter area.
//
// Safety: a tile without input pixels, or a task whose table has no memory, writes zero pixels;
// every input value, NaN and infinities included, selects entries inside the table.
#pragma once

#include "kernels/color/lookup_table_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

void lookupTableL16(KernelJob* job);      // 0x1c00: 32 steps of linear interpolation between entries
void lookupTableL32f(KernelJob* job);     // 0x1c01: periodic or clamped, interpolated
void lookupTableRgba8(KernelJob* job);    // 0x1c02: one table byte per channel, no interpolation
void lookupTableRgba32f(KernelJob* job);  // 0x1c03: as L32f, each channel on its own

}  // namespace velnorath
