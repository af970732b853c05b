// 2x enlargement in both axes (ops 0x0f04-0x0f07): a 2W x 2H output from a W x H source of the
// same working format. Every output pixel blends the source pixel it lies in with its horizontal,
// vertical and diagonal neighbours at 3/4 and 1/4 per axis (upsampleBlend), horizontally first.
// ResampleParams word 0 bit 0 (NoWrapX) and bit 1 (NoWrapY) clamp an axis instead of wrapping
// it; no other bit is read, and the kernels always filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The private words the set-up phase writes after ResampleParams. The integer kernels (L16,
// Rgba8) hold words 9 to 14 in bytes (the pixel part shifted by pixelShift), the float kernels in
// pixels. An L16 pass covers two output strips and starts its rows two above the tile's.
struct EnlargeSetup {
    TiledAddressMasks source;  // built with EdgeModeFlags = enlargement flags & 3
    uint32_t passStep;         // +2 columns (+4 for L16) with the filler, added under the x mask
    uint32_t passXMask;        // source.xMask again
    uint32_t lastColumnX;      // tiledX(W - 1): wraps a group address into the image; right-edge limit
    uint32_t rowStep;          // +1 row (+2 for L16) with the filler tiledX(W - 1)
    uint32_t rowWrapMask;      // tiledY(H - 1): wraps a row address into the image
    uint32_t bottomThreshold;  // NoWrapY: tiledY(H - 9) (H - 10 for L16) under the y mask; else 0x7FFFFFFF
    uint32_t pixelShift;       // log2 bytes per pixel; written by the integer kernels only
};
static_assert(sizeof(EnlargeSetup) == 15 * 4);

struct EnlargeTaskParams {
    ResampleParams params;
    EnlargeSetup setup;
};
static_assert(offsetof(EnlargeTaskParams, setup) == sizeof(ResampleParams));
static_assert(sizeof(EnlargeTaskParams) <= kKernelParameterAreaSize);

// Tile kernels with a set-up phase; phase bit 1 does nothing. Input 1 (the source) is read as a
// whole image; the output tile goes only through the job's output tile pointer.
void upsample2xL16(KernelJob* job);
void upsample2xL32f(KernelJob* job);
void upsample2xRgba8(KernelJob* job);
void upsample2xRgba32f(KernelJob* job);

}  // namespace velnorath
