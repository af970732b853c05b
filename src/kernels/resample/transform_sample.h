// Affine transform sampling, ops 0x0f00-0x0f03: each output pixel is input 1 sampled at the affine
// image of the pixel's centre, nearest or bilinear, wrapping or returning the border value on
// each axis. Input 3 holds the AffineMatrix8; the edge and filter bits come from the task's
// edge-mode word, the border value from ResampleParams words 0-3.
#pragma once

#include "kernels/resample/transform_setup.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The tile kernels of ops 0x0f00 (L16), 0x0f01 (L32f), 0x0f02 (Rgba8) and 0x0f03 (Rgba32f).
// Phase bit 0: set-up, then the entry's loop bits into the switch index; phase bit 2: one tile.
// Phase bit 1 is ignored.
void transformSampleL16(KernelJob* job);
void transformSampleL32f(KernelJob* job);
void transformSampleRgba8(KernelJob* job);
void transformSampleRgba32f(KernelJob* job);

// Writes the 256 pixels of one output tile from the tile's origin lanes: four strips of 4 x 16
// pixels, each through the pixel loop the switch index names. An input without pixel memory gives
// a tile of the border sample.
void sampleTransformTile(TransformLanes origin, const TransformSampler& sampler, const uint8_t* input,
                         uint8_t* outputTile);

}  // namespace velnorath
