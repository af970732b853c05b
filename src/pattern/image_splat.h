// Image splat kernels (op family 0x0c, slots 8-15): stamp a block of PatternInstance records of one
// image pattern into one band of 16 columns of a pattern-scatter node's float image, sampling the
// pattern's source image or a reduced level of its mip chain.
//
// One call walks the records from SplatParams::begin to end in order (with columnSpans, only those
// whose columns meet the band). Each record is clipped to the band and its map is moved from the
// pattern square onto [0, 1]:
//   A = (a0 / 2, a1 / 2, a3 / 2 + 1/2), B likewise from b.
// The filtered entries pick the level from the larger footprint (texels per pixel, squared),
//   s = max((A0 W0)^2 + (B0 H0)^2, (A1 W0)^2 + (B1 H0)^2), n = trunc(s) read as unsigned,
//   level = 0 for n <= 1, else min((floor(log2 n) + 1) / 2, mipLevelCount);
// the point entries, and a level count of 0, always take level 0. With W x H the level's size and
// h = 1/2 texel (filtered) or 0 (point), the start and steps are cut to 16.16 texels once per
// record, ux = trunc(65536 W A0), uy = trunc(65536 W A1), uStart = trunc(65536 ((W A2 - h) +
// W A0 (cx0 - x0))), and then to 8.8 before they are added, so pixel (cx0 + 4g + i, y0 + r) sits at
//   U = ((uStart + i ux) >> 8) + g ((4 ux) >> 8) + r (uy >> 8)   (V likewise)
// in 32-bit arithmetic that wraps. The texel (U >> 8, V >> 8) is read as it is (point) or blended
// with its right and lower neighbours by the fractions (U & 255) / 256 and (V & 255) / 256
// (filtered); texels outside the level read as zero: the source never wraps.
// The sample S is composited with the record's colour (c, a) into the pixel D, by
// SplatParams::compositeWord:
//   L32f                 D' = S a + D, or max(S a, D) with kSplatCompositeMaxOrOver
//   Rgba32f colour       k = S.a a; s = S.rgb (c a), times S.a with kSplatCompositeStraightColour;
//                        D' = s + D, or s + D (1 - k) with kSplatCompositeMaxOrOver
//   Rgba32f alpha        D.a' = D.a (1 - k) + k
// Rows are taken modulo the image height; columns never leave the band. A record whose map words
// a0 .. b3 are not all finite is skipped, as is one whose chosen level is not an image of the
// output's format with pixels, 16 to 16384 pixels on a side. Starts and steps too large for 16.16
// (32768 texels per pixel or more) truncate to -2^31, and every texel read is checked against the
// level's size, so no map reads outside the source. The integer entries (0x0c08, 0x0c0a, 0x0c0c,
// 0x0c0e) do nothing at all.
//
// The kernels ignore the phase and the rectangle of the job: one call does the whole band. They
// read only the task's SplatParams, the source chain it points to and the output's data, size and
// format; an output that is not the entry's float format with pixels, at least 16 x 16, is left
// alone.
// NOTE: the tasks therefore run through runKernelTaskSync only and are never enqueued: a batch
// would call the kernel for set-up and then once per rectangle, splatting the block each time.
#pragma once

#include "pattern/splat_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

void splatImagesPointL16(KernelJob* job);         // 0x0c08: does nothing
void splatImagesPointL32f(KernelJob* job);        // 0x0c09
void splatImagesPointRgba8(KernelJob* job);       // 0x0c0a: does nothing
void splatImagesPointRgba32f(KernelJob* job);     // 0x0c0b
void splatImagesFilteredL16(KernelJob* job);      // 0x0c0c: does nothing
void splatImagesFilteredL32f(KernelJob* job);     // 0x0c0d
void splatImagesFilteredRgba8(KernelJob* job);    // 0x0c0e: does nothing
void splatImagesFilteredRgba32f(KernelJob* job);  // 0x0c0f

}  // namespace velnorath
