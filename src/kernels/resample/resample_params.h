// Parameter records of the resampling family (0x0f): affine transform sampling, 2x enlargements
// and reductions, tile transposes and tile copies. Planners fill them; the kernels read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Group first codes; each group holds four entries in variant order L16, L32f, Rgba8, Rgba32f.
inline constexpr uint16_t kOpTransformSample = 0x0f00;         // affine sampling, any sizes
inline constexpr uint16_t kOpUpsample2x = 0x0f04;              // 2x in x and y
inline constexpr uint16_t kOpUpsample2xHorizontal = 0x0f08;    // 2x in x
inline constexpr uint16_t kOpUpsample2xVertical = 0x0f0c;      // 2x in y
inline constexpr uint16_t kOpDownsample2x = 0x0f10;            // half in x and y
inline constexpr uint16_t kOpDownsample2xHorizontal = 0x0f14;  // half in x
inline constexpr uint16_t kOpDownsample2xVertical = 0x0f18;    // half in y
inline constexpr uint16_t kOpTransposeTile = 0x0f1c;           // W x H from H x W
inline constexpr uint16_t kOpCopyTile = 0x0f20;                // same size, may be chained
inline constexpr uint16_t kOpCopyTileAtOffset = 0x0f24;        // whole-tile offset, wrapping

// Bit 2 of a transform task's edge-mode word and of the enlargement flags: bilinear filtering
// (clear: nearest). Bits 0 and 1 are the EdgeModeFlags NoWrapX and NoWrapY.
inline constexpr uint32_t kResampleBilinear = 0x4;

// The pixel a transform returns outside its source on a no-wrap axis, in the output's format.
union TransformBorderValue {
    uint32_t rgba8;       // Rgba8: R in bits 0-7 up to A in bits 24-31
    uint32_t gray15Pair;  // L16: the 15-bit value in the low half (planners write both halves);
                          // a low half above 32767 acts as 32767
    float grayF32;        // L32f
    float rgba32f[4];     // Rgba32f: R, G, B, A
};
static_assert(sizeof(TransformBorderValue) == 16);
static_assert(offsetof(TransformBorderValue, rgba8) == 0);
static_assert(offsetof(TransformBorderValue, gray15Pair) == 0);
static_assert(offsetof(TransformBorderValue, grayF32) == 0);
static_assert(offsetof(TransformBorderValue, rgba32f) == 0);

// Source offset of a tile copy at an offset: output pixel (x, y) copies input pixel
// (x + offsetX, y + offsetY), wrapped by the input's size on both axes.
struct TileCopyOffset {
    int32_t offsetX;  // pixels, a multiple of 16, may be negative
    int32_t offsetY;  // pixels, a multiple of 16, may be negative
};
static_assert(sizeof(TileCopyOffset) == 8);
static_assert(offsetof(TileCopyOffset, offsetX) == 0);
static_assert(offsetof(TileCopyOffset, offsetY) == 4);

// The family's record: 16 words at the start of every family 0x0f task; the kernels' private
// set-up values follow it. Each group reads only its own view of words 0-3:
//   transform: borderValue (its edge and filter bits are in the task's edge-mode word);
//   enlargements: enlargeFlags (x and y: bits 0-1; along x: bit 0; along y: bit 1; every issuer
//     sets kResampleBilinear, and the enlargements always filter);
//   reductions: nothing (resampleToSize writes enlargeFlags all the same);
//   transposes, same-size copies: nothing; copies at an offset: tileOffset.
struct ResampleParams {
    union {
        uint32_t enlargeFlags;             // NoWrapX 1, NoWrapY 2, kResampleBilinear 4
        TileCopyOffset tileOffset;         // copies at an offset
        TransformBorderValue borderValue;  // transform sampling
    };
    uint32_t unusedWords[12];  // words 4-15: part of the record's extent, read by no kernel
};
static_assert(sizeof(ResampleParams) == 64);
static_assert(offsetof(ResampleParams, enlargeFlags) == 0);
static_assert(offsetof(ResampleParams, tileOffset) == 0);
static_assert(offsetof(ResampleParams, borderValue) == 0);
static_assert(offsetof(ResampleParams, unusedWords) == 16);
static_assert(sizeof(ResampleParams) <= kKernelParameterAreaSize);

// The transform's matrix. It does not travel in the task: it lies at the start of the pixel memory
// of an 8 x 8 Rgba8 scratch image given as the task's input 2. Output point (X, Y) maps to source
// point (a X + b Y + tx, c X + d Y + ty), all in pixels; the kernel evaluates it at pixel centres.
struct AffineMatrix8 {
    float a;        // source x per output x
    float b;        // source x per output y
    float unused0;  // written as 0, not read
    float tx;       // source x offset
    float c;        // source y per output x
    float d;        // source y per output y
    float unused1;  // written as 0, not read
    float ty;       // source y offset
};
static_assert(sizeof(AffineMatrix8) == 32);
static_assert(offsetof(AffineMatrix8, a) == 0);
static_assert(offsetof(AffineMatrix8, b) == 4);
static_assert(offsetof(AffineMatrix8, unused0) == 8);
static_assert(offsetof(AffineMatrix8, tx) == 12);
static_assert(offsetof(AffineMatrix8, c) == 16);
static_assert(offsetof(AffineMatrix8, d) == 20);
static_assert(offsetof(AffineMatrix8, unused1) == 24);
static_assert(offsetof(AffineMatrix8, ty) == 28);
static_assert(sizeof(AffineMatrix8) <= 8 * 8 * 4, "must fit the 8 x 8 Rgba8 scratch image");

}  // namespace velnorath
