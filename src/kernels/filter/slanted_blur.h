// Slanted blur passes (op family 0x04): one-dimensional blurs along straight, mostly vertical
// lines that move by a fixed 16.16 number of input columns per row, samples between two columns
// interpolated linearly. Box passes (indices 0-3) serve extents of one pixel and more and write a
// sheared intermediate, one line per output column; three-tap passes (indices 4-7) serve extents
// below one pixel and write the result in the image's own frame, and their counterparts across
// the frame (indices 8-11) do the same for lines along x without transposing the image, as the
// Rgba32f and L32f box passes across (indices 12 and 13) do for the box. Indices 14-18 shear the
// double-width result of a clamped box pass back into the node image.
//
// The passes are range kernels (vertical strips): phase bit 1 stores the set-up values after the
// SlantedBlurParams record, phase bit 2 computes the output columns [16 x0, 16 x1) over the whole
// height, reading the input and writing the output through their data pointers. NoWrapX and
// NoWrapY of the task's edge flags choose how each pass treats the image's edges.
#pragma once

#include <cstdint>

#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The values the set-up phase derives from SlantedBlurParams, the edge word and the image headers;
// they follow the parameter record in the task and are only read afterwards.
struct SlantedBlurSetup {
    F32x4 windowWeight;     // w (float formats and L16); f32(W1) x 2^-16 (Rgba8 box)
    F32x4 edgeWeight;       // e (float formats and L16)
    F32x4 radiusF32;        // f32(R): the head multiplier of float sums under NoWrapY
    I16x8 windowWeight16;   // low 16 bits of W1 in every u16 lane (Rgba8 three-tap)
    I16x8 edgeWeight16;     // low 16 bits of E in every u16 lane (Rgba8)
    I16x8 edgeWeightWhole;  // all ones when E has reached 65536, which then acts as 1.0 (Rgba8)
    int32_t slope;          // 16.16 columns per row
    uint32_t radius;        // R
    uint32_t log2Width;     // of the frame (the input, or for 0x040c-0x040d its transpose): W
    uint32_t log2Height;
    uint32_t log2OutputWidth;
    uint32_t clampX;  // 1: NoWrapX
    uint32_t clampY;  // 1: NoWrapY
    // Box passes under NoWrapX, whose output is 2W wide: output column c holds the line that
    // crosses row 0 at input column c - lineOffset; columns below firstColumn meet no image.
    int32_t firstColumn;   // c0 = k0 + W for slope > 0, else 0
    uint32_t lineOffset;   // W for slope > 0, else 0
    int32_t inverseSlope;  // q = trunc(2^30 / slope)
    uint32_t valid;        // 1: input and output have the pass's format and sizes; else zeros
};

// The set-up record lies 16 bytes into the task's parameter area, after SlantedBlurParams.
inline constexpr uint32_t kSlantedBlurSetupOffset = 16;
static_assert(sizeof(SlantedBlurParams) <= kSlantedBlurSetupOffset);
static_assert(kSlantedBlurSetupOffset + sizeof(SlantedBlurSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

// 0x0400-0x0403: box passes, 1 <= R and 2R + 1 < H, a non-zero slope word. Without NoWrapX the
// output has the input's size and column c holds the line through input column c on row 0; with
// NoWrapX the output is twice as wide (see SlantedBlurSetup).
void blurSlantedBoxL16(KernelJob* job);
void blurSlantedBoxL32f(KernelJob* job);
void blurSlantedBoxRgba8(KernelJob* job);
void blurSlantedBoxRgba32f(KernelJob* job);

// 0x040c, 0x040d: the Rgba32f and L32f box passes of the input's transpose, read from the input
// itself: the output is what 0x0403 or 0x0401 gives for the transposed image, without the
// transposed copy. The frame is W x H for an input of H x W.
void blurSlantedBoxAcrossRgba32f(KernelJob* job);
void blurSlantedBoxAcrossL32f(KernelJob* job);

// 0x040e: the bilinear affine sampling of a 0x040d output made under NoWrapX (2W x H, H = the
// node image's width, W its height) back into the H x W node image, for the map
// (x, y) -> (a x + y + tx, x) of SlantedUnshearParams: in 32.32 fixed point (q, as the affine
// sampling converts its words) P = S + x q(a), S = q(tx) + ((q(a) + 2^32) >> 1) - 2^31; with
// column c = (P >> 32) + y modulo 2W and wx = (bits 16-31 of P) x 2^-16, the taps of row x and of
// row (x + 1) mod H give top = (s10 - s00) wx + s00, bottom = (s11 - s01) wx + s01 and
// out = (bottom - top) x 0 + top. The node image must be at least 16 x 16 pixels.
void unshearSlantedAcrossL32f(KernelJob* job);

// 0x040f-0x0412: the bilinear affine sampling of a 0x0401, 0x0403, 0x0402 or 0x0400 output made under
// NoWrapX (2W x H) back into the W x H node image, for the map (x, y) -> (x + b y + tx, y) of
// SlantedUnshearParams: in 32.32 fixed point P = S + y q(b), S = q(tx) + ((2^32 + q(b)) >> 1) - 2^31;
// with column c = (P >> 32) + x modulo 2W and the fraction of bits 16-31 of P, the taps of row y
// and of row (y + 1) mod H mixed as the sampling mixes them, the row fraction being 0. The node
// image must be at least 16 x 16 pixels.
void unshearSlantedL32f(KernelJob* job);
void unshearSlantedRgba32f(KernelJob* job);
void unshearSlantedRgba8(KernelJob* job);
void unshearSlantedL16(KernelJob* job);

// 0x0404-0x0407: three-tap passes, extent below 256 (one pixel); output of the input's size.
void blurSlanted3TapL16(KernelJob* job);
void blurSlanted3TapL32f(KernelJob* job);
void blurSlanted3TapRgba8(KernelJob* job);
void blurSlanted3TapRgba32f(KernelJob* job);

// 0x0408-0x040b: three-tap passes across the frame, extent below 256, for lines that run mostly
// along x: output (x, y) is what the three-tap pass over the transposed image, transposed back,
// gives there. Its taps sit one column to the left at row y - slope and one column to the right at
// row y + slope (16.16), rows interpolated; NoWrapX treats columns x - 1 and x + 1 at the image's
// sides, NoWrapY the rows of the taps. The image must be at least 16 x 16 pixels, so that its
// transpose has the frame's least size too; output of the input's size.
void blurSlanted3TapAcrossL16(KernelJob* job);
void blurSlanted3TapAcrossL32f(KernelJob* job);
void blurSlanted3TapAcrossRgba8(KernelJob* job);
void blurSlanted3TapAcrossRgba32f(KernelJob* job);

}  // namespace velnorath
