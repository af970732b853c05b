// Shape splat kernels (op family 0x0c, slots 0-7): stamp a block of PatternInstance records of one
// PatternShape into one band of 16 columns of a pattern-scatter node's float image.
//
// One call walks the records from SplatParams::begin to end in order (with columnSpans, only those
// whose columns meet the band). Each record is clipped to the band, its shape constants are set up
// once, and the shape's weight w is composited at every pixel of its box inside the band, (C, A)
// being the pixel's colour and alpha, (c, a) the record's:
//   add, L32f        D' = D + w                                  (k = a, epsilon 2^-11)
//   max, L32f        D' = w where w > D, else D                  (k = a, epsilon 2^-10)
//   add, Rgba32f     C' = C + w (c a), A' = A + (1 - A)(w a)     (k = 1, epsilon 2^-10)
//   over, Rgba32f    C' = C o + w (c a), A' = w a + A o, o = 1 - w a
// u and v start at the clipped first column of the box, step by four columns per strip and by one
// row per row, so the halves of a box split over two bands join without a seam. Rows are taken
// modulo the image height; columns never leave the band. A record whose map words a0 .. b3 are not
// all finite is skipped. The integer entries (0x0c00, 0x0c02, 0x0c04, 0x0c06) do nothing at all:
// unlike the registry's no-op kernel they do not clear the job's rectangle, here the whole image.
//
// The kernels ignore the phase and the rectangle of the job: one call does the whole band. They
// read only the task's SplatParams and the output's data, size and format. An output that is not
// the entry's float format with pixels, at least 16 x 16, is left alone, as is a block whose shape
// is 17 or more.
// NOTE: the tasks therefore run through runKernelTaskSync only and are never enqueued: a batch
// would call the kernel for set-up and then once per rectangle, splatting the block each time.
#pragma once

#include "pattern/splat_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

void splatShapesAddL16(KernelJob* job);       // 0x0c00: does nothing
void splatShapesAddL32f(KernelJob* job);      // 0x0c01
void splatShapesAddRgba8(KernelJob* job);     // 0x0c02: does nothing
void splatShapesAddRgba32f(KernelJob* job);   // 0x0c03
void splatShapesMaxL16(KernelJob* job);       // 0x0c04: does nothing
void splatShapesMaxL32f(KernelJob* job);      // 0x0c05
void splatShapesOverRgba8(KernelJob* job);    // 0x0c06: does nothing
void splatShapesOverRgba32f(KernelJob* job);  // 0x0c07

}  // namespace velnorath
