// 2x enlargement along one axis: along x (ops 0x0f08-0x0f0b, 2W x H from W x H) and along y
// (ops 0x0f0c-0x0f0f, W x 2H from W x H), both in the source's working format. Each output pixel
// is upsampleBlend of the source pixel it lies in with its neighbour along the axis: the
// horizontal or the vertical pass of the enlargement in both axes alone.
//
// One function serves each axis, upsample2xHorizontal and upsample2xVertical; it takes the pixel
// loop from the output's format, and the four table entries of each axis only forward to it.
// ResampleParams word 0 bit 0 (NoWrapX) clamps x for the x enlargement, bit 1 (NoWrapY) clamps y
// for the y enlargement; no other bit is read and the kernels always filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// Private words of the x enlargement. Words 9 to 14 are byte offsets (pixel parts shifted by
// pixelShift) in every format.
struct HorizontalEnlargeSetup {
    TiledAddressMasks source;  // EdgeModeFlags = enlargement flags & 1: y always wraps
    uint32_t passStep;         // +4 columns, one source group
    uint32_t passXMask;        // source.xMask again
    uint32_t lastGroupX;       // tiledX(W - 4): wraps a group address into the image; right-edge limit
    uint32_t rowStep;          // +1 row (+2 for L16) with the filler tiledX(W - 1)
    uint32_t rowMask;          // source.yMask again
    uint32_t passOutputStep;   // 128 pixels: two output strips
    uint32_t pixelShift;       // 1 L16, 2 Rgba8 and L32f, 4 Rgba32f
    uint32_t enlargeFlags;     // copy of ResampleParams word 0
    uint32_t outputFormat;     // PixelFormat of the output: chooses the pixel loop
};
static_assert(sizeof(HorizontalEnlargeSetup) == 17 * 4);

struct HorizontalEnlargeTaskParams {
    ResampleParams params;
    HorizontalEnlargeSetup setup;
};
static_assert(offsetof(HorizontalEnlargeTaskParams, setup) == sizeof(ResampleParams));
static_assert(sizeof(HorizontalEnlargeTaskParams) <= kKernelParameterAreaSize);

// Private words of the y enlargement. Words 9 to 15 are byte offsets in every format, except the
// value 0x7FFFFFFF of word 14. NOTE: byte offsets into the source are 32-bit; the largest source
// an issuer makes (16384 x 8192 Rgba32f, 2^31 bytes) still has every pixel below offset 2^31, and
// the kernel widens each offset to 64 bits before it addresses.
struct VerticalEnlargeSetup {
    TiledAddressMasks source;   // EdgeModeFlags = enlargement flags & 2: x always wraps
    uint32_t stripStep;         // +4 columns: (x mask & 64) | 60
    uint32_t stripXMask;        // source.xMask again
    uint32_t rowStep;           // +1 row (+2 for L16) with the filler tiledX(W - 1)
    uint32_t rowYMask;          // source.yMask again
    uint32_t rowWrapMask;       // tiledY(H - 1) under the y mask: wraps a row address into the image
    uint32_t bottomThreshold;   // NoWrapY: tiledY(H - 9) (H - 10 for L16) under the y mask; else 0x7FFFFFFF
    uint32_t outputStripBytes;  // 64 pixels
    uint32_t enlargeFlags;      // copy of ResampleParams word 0
    uint32_t outputFormat;      // PixelFormat of the output: chooses the pixel loop
    uint32_t sourceX;           // x offset of the source: 0
    int32_t firstRowOffset;     // first source row of a tile relative to 8 ty: -1, or -2 for L16
    uint32_t pixelShift;        // 1 L16, 2 Rgba8 and L32f, 4 Rgba32f, 0 for any other format
};
static_assert(sizeof(VerticalEnlargeSetup) == 20 * 4);

struct VerticalEnlargeTaskParams {
    ResampleParams params;
    VerticalEnlargeSetup setup;
};
static_assert(offsetof(VerticalEnlargeTaskParams, setup) == sizeof(ResampleParams));
static_assert(sizeof(VerticalEnlargeTaskParams) <= kKernelParameterAreaSize);

// Tile kernels with a set-up phase; phase bit 1 does nothing. Input 1 is read as a whole image,
// the output tile goes only through the job's output tile pointer. An output in a format other
// than the four working formats gets no tile written (no issuer makes one).
void upsample2xHorizontal(KernelJob* job);
void upsample2xVertical(KernelJob* job);

// Table entries: each passes its job to the axis's function unchanged.
void upsample2xHorizontalL16(KernelJob* job);
void upsample2xHorizontalL32f(KernelJob* job);
void upsample2xHorizontalRgba8(KernelJob* job);
void upsample2xHorizontalRgba32f(KernelJob* job);
void upsample2xVerticalL16(KernelJob* job);
void upsample2xVerticalL32f(KernelJob* job);
void upsample2xVerticalRgba8(KernelJob* job);
void upsample2xVerticalRgba32f(KernelJob* job);

}  // namespace velnorath
