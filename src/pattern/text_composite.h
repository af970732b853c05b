// Text composite kernels (op family 0x1d): the coverage of a text node's glyphs laid over its
// background. Input 1 is the TextCoverageBitmap (plain rows of one byte per pixel, 0 no text to 255
// full) of the tile rectangle TextCompositeParams names; inside that rectangle each pixel moves
// from the background (coverage 0) to the text colour (coverage 255), outside it the tile is the
// background. The place kernels (0x1d00 + variant) draw over the uniform background of the record,
// reading their ramp of 256 values from the TextRampTable in input 2 (filled at set-up; L32f, Rgba8
// and Rgba32f); the mix kernels (0x1d04 + variant) draw over the background image in input 0, read
// through the job's tile pointer (so the task may chain behind the background's producer); a
// missing input tile reads as zero pixels.
//
// Per-tile kernels, scheduling class 3: phase bit 0 stores the bitmap's place and the kernel's
// constants in the private area after the record and fills the ramp; phase bit 2 writes the tile.
// NOTE: only tiles whose rows and columns the bitmap holds are read from it: a rectangle larger than
// the bitmap takes the outside path past the bitmap's edge.
#pragma once

#include "pattern/text_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// Bytes of a TextRampTable: 256 entries of the variant's size (f32 for L32f, a packed pixel for
// Rgba8, four f32 for Rgba32f).
inline constexpr uint32_t kTextRampBytesL32f = 256 * 4;
inline constexpr uint32_t kTextRampBytesRgba8 = 256 * 4;
inline constexpr uint32_t kTextRampBytesRgba32f = 256 * 16;

void placeTextL16(KernelJob* job);      // 0x1d00
void placeTextL32f(KernelJob* job);     // 0x1d01
void placeTextRgba8(KernelJob* job);    // 0x1d02
void placeTextRgba32f(KernelJob* job);  // 0x1d03
void mixTextL16(KernelJob* job);        // 0x1d04
void mixTextL32f(KernelJob* job);       // 0x1d05
void mixTextRgba8(KernelJob* job);      // 0x1d06
void mixTextRgba32f(KernelJob* job);    // 0x1d07

}  // namespace velnorath
