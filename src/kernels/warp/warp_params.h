// Parameter records of the warp families: height warp (0x10), directional warp (0x11),
// gradient-aligned blur (0x14), shear (0x19) and axis lookup (0x1a).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// ---- Height warp (0x10): input 0 the source, input 1 the height -------------------------------

inline constexpr uint16_t kOpHeightWarp = 0x1000;                 // + variant; L16 height for
                                                                  // integer outputs
inline constexpr uint16_t kOpHeightWarpL16HeightL32f = 0x1004;    // L16 output, L32f height
inline constexpr uint16_t kOpHeightWarpRgba8HeightL32f = 0x1005;  // Rgba8 output, L32f height

// Output pixel (x, y) samples the source at (x, y) + (kx dhx, ky dhy), dh the backward height
// differences.
struct HeightWarpParams {
    float kx;       // x displacement in 1/256 pixel per unit of height difference along x (a unit:
                    // 1.0 of an L32f height, one 15-bit step of an L16 height)
    float ky;       // y displacement, likewise along y
    uint32_t mode;  // 0: bilinear sampling; any other value: nearest
};
static_assert(sizeof(HeightWarpParams) == 12);
static_assert(offsetof(HeightWarpParams, kx) == 0);
static_assert(offsetof(HeightWarpParams, ky) == 4);
static_assert(offsetof(HeightWarpParams, mode) == 8);
static_assert(sizeof(HeightWarpParams) <= kKernelParameterAreaSize);

// ---- Directional warp (0x11): input 0 the source, input 1 the L32f intensity map ------------

inline constexpr uint16_t kOpDirectionalWarp = 0x1100;  // + variant L16, L32f, Rgba8, Rgba32f

// Output pixel p samples the source at p + (v(p) - offset) x (dx, dy).
struct DirectionalWarpParams {
    float dx;       // horizontal displacement in 1/65536 pixel per unit of (v - offset)
    float dy;       // vertical displacement (rows grow downward), likewise
    uint32_t mode;  // 0: bilinear sampling; any other value: nearest
    float offset;   // map value that gives no displacement
};
static_assert(sizeof(DirectionalWarpParams) == 16);
static_assert(offsetof(DirectionalWarpParams, dx) == 0);
static_assert(offsetof(DirectionalWarpParams, dy) == 4);
static_assert(offsetof(DirectionalWarpParams, mode) == 8);
static_assert(offsetof(DirectionalWarpParams, offset) == 12);
static_assert(sizeof(DirectionalWarpParams) <= kKernelParameterAreaSize);

// ---- Gradient-aligned blur (0x14): input 0 the source, input 1 the guide --------------------

inline constexpr uint16_t kOpGradientAlignedBlur = 0x1400;  // + variant L16, L32f, Rgba8, Rgba32f

// The guide's backward gradient, rotated by the angle and scaled per axis, is the blur vector.
struct GradientAlignedBlurParams {
    float kx;    // x scale of the rotated gradient, in the variant's position unit (1/256 pixel for
                 // float variants, 1/16 pixel for integer ones) per unit of guide difference
    float ky;    // y scale, likewise
    float cosA;  // cos(2 pi angle)
    float sinA;  // sin(2 pi angle)
};
static_assert(sizeof(GradientAlignedBlurParams) == 16);
static_assert(offsetof(GradientAlignedBlurParams, kx) == 0);
static_assert(offsetof(GradientAlignedBlurParams, ky) == 4);
static_assert(offsetof(GradientAlignedBlurParams, cosA) == 8);
static_assert(offsetof(GradientAlignedBlurParams, sinA) == 12);
static_assert(sizeof(GradientAlignedBlurParams) <= kKernelParameterAreaSize);

// ---- Shear (0x19): input 0 the source; x always wraps, the edge-mode word is not read ----------

inline constexpr uint16_t kOpShear = 0x1900;      // + variant L16, L32f, Rgba8, Rgba32f
inline constexpr uint16_t kOpShearUnit = 0x1904;  // + (format >> 2): L16 0, L32f 1; gray only
inline constexpr uint16_t kOpShearTransposed = 0x1906;  // + variant: the shear, always transposing

// Ops 0x1900-0x1903: output row y reads the source at x + y x factor / 65536, interpolated. Ops
// 0x1906-0x1909 read the same record and transpose whatever transposeFlag says.
struct ShearParams {
    int32_t factor;          // shift per row, signed 16.16; planners write trunc(-slope x 65536)
    uint32_t transposeFlag;  // non-zero: transpose while shearing (the source is the transposed
                             // frame, the output the node's orientation)
};
static_assert(sizeof(ShearParams) == 8);
static_assert(offsetof(ShearParams, factor) == 0);
static_assert(offsetof(ShearParams, transposeFlag) == 4);
static_assert(sizeof(ShearParams) <= kKernelParameterAreaSize);

// Ops 0x1904-0x1905: shear by exactly one pixel per row.
struct ShearUnitParams {
    uint32_t direction;  // non-zero: out(x, y) = S(x + y, y); zero: out(x, y) = S(x - y, y)
};
static_assert(sizeof(ShearUnitParams) == 4);
static_assert(offsetof(ShearUnitParams, direction) == 0);
static_assert(sizeof(ShearUnitParams) <= kKernelParameterAreaSize);

// ---- Axis lookup (0x1a): input 0 the coordinate map, input 1 the source ----------------------

inline constexpr uint16_t kOpAxisLookup = 0x1a00;  // + variant L16, L32f, Rgba8, Rgba32f

// With axis 0: out(p) = S(v(p) x (W_S - 1), position x (H_S - 1)), sampled bilinearly.
struct AxisLookupParams {
    uint32_t axis;          // 0: the map gives x; 1: the map gives y
    float position;         // fixed coordinate on the other axis: 0 first pixel, 1 last
    uint32_t wrapSelector;  // float variants: 0 holds coordinates past the last pixel, any other
                            // value wraps them (planners write 0 or 64); integer variants ignore it
};
static_assert(sizeof(AxisLookupParams) == 12);
static_assert(offsetof(AxisLookupParams, axis) == 0);
static_assert(offsetof(AxisLookupParams, position) == 4);
static_assert(offsetof(AxisLookupParams, wrapSelector) == 8);
static_assert(sizeof(AxisLookupParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
