// Gradient map kernels (op family 0x07): a one-channel image mapped through a gradient into a
// one-channel or RGBA image, and the gray widening of L16 into Rgba8 (0x0708). One 16 x 16 tile per
// call; pixel i of the output tile comes from pixel i of the input 0 tile. No set-up phase.
//
// The table is the data of the task's input 2, read as one flat array of output pixels: 1024
// entries for ops 0x0700-0x0703 (entry i is the gradient at i / 1023), 32768 for 0x0704 and 0x0706
// (entry v is the output for the 15-bit value v). Ops 0x0705 and 0x0707 search the point list of
// their GradientMapParams instead and read no table.
//
// Safety: a tile without input pixels, a table kernel whose table has no memory and a point kernel
// without points write zero pixels; every input value, NaN and infinities included, selects an
// entry inside the table or the point list.
#pragma once

#include "kernels/color/gradient_map_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

void gradientMapL16(KernelJob* job);                  // 0x0700: T[v >> 5]
void gradientMapL32f(KernelJob* job);                 // 0x0701: interpolated, periodic or clamped
void gradientMapL16ToRgba8(KernelJob* job);           // 0x0702: T[v >> 5]
void gradientMapL32fToRgba32f(KernelJob* job);        // 0x0703: as 0x0701, one weight for all channels
void gradientMapFullL16(KernelJob* job);              // 0x0704: T[v]
void gradientMapPointsL32f(KernelJob* job);           // 0x0705: step function over (x, y) points
void gradientMapFullL16ToRgba8(KernelJob* job);       // 0x0706: T[v]
void gradientMapPointsL32fToRgba32f(KernelJob* job);  // 0x0707: step function over (x, r, g, b, a)
void replicateGrayL16ToRgba8(KernelJob* job);         // 0x0708: (v >> 7) into R, G and B, alpha 255

}  // namespace velnorath
