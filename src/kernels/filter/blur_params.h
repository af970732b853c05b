// Parameter records of the blur passes: the vertical passes (family 0x01) and the slanted passes
// of directional blurs (family 0x04). fillBlurParams and fillSlantedBlurParams fill them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Group first codes, variants L16, L32f, Rgba8, Rgba32f. Indices 0-3 of family 0x01 are never
// issued.
inline constexpr uint16_t kOpBlurVerticalBox = 0x0104;     // extent r >= 256 (1/256 pixel)
inline constexpr uint16_t kOpBlurVertical3Tap = 0x0108;    // extent r < 256
inline constexpr uint16_t kOpBlurHorizontalBox = 0x010c;   // along x, r >= 256
inline constexpr uint16_t kOpBlurHorizontal3Tap = 0x0110;  // along x, r < 256
inline constexpr uint16_t kOpBlurSeparable = 0x0114;       // down the columns and along x at once
inline constexpr uint16_t kOpBlurSlantedBox = 0x0400;      // r >= 256, output in the sheared frame
inline constexpr uint16_t kOpBlurSlanted3Tap = 0x0404;     // r < 256, output in the image's frame
// r < 256, lines mostly along x: the three-tap pass of the transposed image, transposed back.
inline constexpr uint16_t kOpBlurSlanted3TapAcross = 0x0408;
// r >= 256, lines mostly along x, Rgba32f and L32f only: the box pass of the transposed image,
// read from the image itself.
inline constexpr uint16_t kOpBlurSlantedBoxAcrossRgba32f = 0x040c;
inline constexpr uint16_t kOpBlurSlantedBoxAcrossL32f = 0x040d;
// Lines mostly along x whose frame's columns do not tile, L32f only: the double-width result of
// 0x040d sheared back into the node image, the bits of the bilinear affine sampling it stands for.
inline constexpr uint16_t kOpBlurSlantedUnshearAcrossL32f = 0x040e;
// Lines mostly along y whose frame's columns do not tile, L32f, Rgba32f, Rgba8 and L16: the
// double-width result of 0x0401, 0x0403, 0x0402 or 0x0400 sheared back into the node image, the
// bits of the bilinear affine sampling it stands for.
inline constexpr uint16_t kOpBlurSlantedUnshearL32f = 0x040f;
inline constexpr uint16_t kOpBlurSlantedUnshearRgba32f = 0x0410;
inline constexpr uint16_t kOpBlurSlantedUnshearRgba8 = 0x0411;
inline constexpr uint16_t kOpBlurSlantedUnshearL16 = 0x0412;

// One blur weight: an f32, or a 0.16 fixed-point value in the low 16 bits of a u32 (Rgba8 box
// passes below radius 128, integer three-tap passes), as the pass and format require.
union BlurWeight {
    float f32;
    uint32_t fixed16;
};
static_assert(sizeof(BlurWeight) == 4);
static_assert(offsetof(BlurWeight, f32) == 0);
static_assert(offsetof(BlurWeight, fixed16) == 0);

// At the start of every family 0x01 task. A word that a pass and format leave unwritten is not
// read by that pass (the radius of integer three-tap passes, the edge weight of the plain-box
// regime from radius 128).
struct BlurParams {
    uint32_t radius;          // R: whole rows on each side of the centre row (0 for three-tap)
    BlurWeight windowWeight;  // weight of each whole row of a box window; of a three-tap centre
    BlurWeight edgeWeight;    // weight of each fractional end row of a box; of each three-tap side
};
static_assert(sizeof(BlurParams) == 12);
static_assert(offsetof(BlurParams, radius) == 0);
static_assert(offsetof(BlurParams, windowWeight) == 4);
static_assert(offsetof(BlurParams, edgeWeight) == 8);
static_assert(sizeof(BlurParams) <= kKernelParameterAreaSize);

// At the start of every separable blur task (0x0114 + variant): the records of the pass down the
// columns and of the pass along x, as fillBlurParams writes them for their extents, whether each is
// a box (extent of 256 and more) or three taps, and the band slots its scratch input holds.
struct SeparableBlurParams {
    BlurParams columns;
    uint32_t columnsBox;  // 1: box, 0: three taps
    BlurParams rows;
    uint32_t rowsBox;
    uint32_t slotCount;  // 1 to 64
};
static_assert(sizeof(SeparableBlurParams) == 36);

// At the start of every family 0x04 task; r is the extent in 1/256 pixel.
struct SlantedBlurParams {
    uint32_t radius;          // r >> 8, read by the box passes only
    BlurWeight windowWeight;  // f32 256 / (2r + 256); Rgba8: u32 trunc(16776960 / (2r + 256) + 0.5)
    BlurWeight edgeWeight;    // f32 (r & 255) / 256; Rgba8: u32 ((r & 255) + 1) x 256
    int32_t slope;            // x shift per row, 16.16, rounded half away from zero; never 0
};
static_assert(sizeof(SlantedBlurParams) == 16);
static_assert(offsetof(SlantedBlurParams, radius) == 0);
static_assert(offsetof(SlantedBlurParams, windowWeight) == 4);
static_assert(offsetof(SlantedBlurParams, edgeWeight) == 8);
static_assert(offsetof(SlantedBlurParams, slope) == 12);
static_assert(sizeof(SlantedBlurParams) <= kKernelParameterAreaSize);

// At the start of every 0x040e task: two words of the affine map that takes output (x, y) to the
// intermediate's (a x + y + tx, x); the others are b = c = 1 and d = ty = 0. At the start of every
// 0x040f-0x0412 task, those of the map to (x + b y + tx, y): step is then b, the other words a = d = 1
// and c = ty = 0.
struct SlantedUnshearParams {
    float step;    // a (or b) = -slope: intermediate columns per output column (or row)
    float offset;  // tx = slope / 2, plus the frame's width W for a positive slope
};
static_assert(sizeof(SlantedUnshearParams) == 8);
static_assert(offsetof(SlantedUnshearParams, step) == 0);
static_assert(offsetof(SlantedUnshearParams, offset) == 4);

}  // namespace velnorath
