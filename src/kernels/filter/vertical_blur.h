// Vertical blur passes (op family 0x01): every column of the input blurred along y on its own, in
// all four working formats. A box pass averages 2R + 1 whole rows plus two end rows weighted by the
// fraction of the extent; a three-tap pass mixes each row with its two neighbours for extents
// below one pixel. Blurs along x are the same passes over each band of rows transposed.
//
// The passes are range kernels (vertical strips; the horizontal passes bands): phase bit 1 stores
// the set-up values after the BlurParams record, phase bit 2 computes the output columns
// [16 x0, 16 x1) over the whole height (the rows [16 y0, 16 y1) over the whole width), reading the
// input and writing the output through their data pointers. Only NoWrapY of the task's edge flags
// is read: clear, row -1 is row H - 1; set, rows beyond an edge repeat it (along x for the
// horizontal passes).
//
// The separable ops run a pass down the columns and a pass along x in one range kernel over bands,
// each band's column results kept in a slot of a scratch image until the pass along x has read
// them.
#pragma once

#include <cstdint>

#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The values the set-up phase derives from BlurParams, the edge word and the image headers; they
// follow the parameter record in the task and are only read afterwards.
struct VerticalBlurSetup {
    F32x4 windowWeight;     // f32 weight in every lane (float passes, plain-box regime)
    F32x4 edgeWeight;       // f32 end-row weight (float box passes), side weight (float three-tap)
    I16x8 windowWeight16;   // low 16 bits of the 0.16 weight in every u16 lane
    I16x8 edgeWeight16;     // the same of the end-row or side weight
    F32x4 clampMultiplier;  // R (fractional regimes) or R + 2 (plain-box regime), as f32
    uint32_t radius;        // R
    uint32_t log2Width;
    uint32_t log2Height;
    uint32_t clampRows;            // 1: rows repeat the edge (NoWrapY), 0: rows wrap
    uint32_t endRowsWeighNothing;  // 1: the edge weight is +-0 as an f32 (L16 boxes of whole pixels)
};

// The set-up record lies 16 bytes into the task's parameter area, after BlurParams.
inline constexpr uint32_t kVerticalBlurSetupOffset = 16;
static_assert(sizeof(BlurParams) <= kVerticalBlurSetupOffset);
static_assert(kVerticalBlurSetupOffset + sizeof(VerticalBlurSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

// Which pass a separable blur runs along an axis.
enum class PassKind : uint32_t { ThreeTap, Box, PlainBox };

// The set-up values of a separable blur, after its SeparableBlurParams record: each pass's as its
// own task would hold them (the pass along x as the horizontal ops do), and the band slots of input
// 1 that running jobs hold.
struct SeparableBlurSetup {
    VerticalBlurSetup columns;
    VerticalBlurSetup rows;
    PassKind columnKind, rowKind;
    uint32_t slotCount;  // at most 64
    uint64_t busySlots;  // bit i: slot i is held by a job; atomic
};
inline constexpr uint32_t kSeparableBlurSetupOffset = 48;
static_assert(sizeof(SeparableBlurParams) <= kSeparableBlurSetupOffset);
static_assert(kSeparableBlurSetupOffset + sizeof(SeparableBlurSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

// 0x0101, 0x0102: registered no-ops, never issued.
void blurVerticalNoOp1(KernelJob* job);
void blurVerticalNoOp2(KernelJob* job);

// 0x0104-0x0107: box passes, 1 <= R <= H / 2.
void blurVerticalBoxL16(KernelJob* job);
void blurVerticalBoxL32f(KernelJob* job);
void blurVerticalBoxRgba8(KernelJob* job);
void blurVerticalBoxRgba32f(KernelJob* job);

// 0x0108-0x010b: three-tap passes, extent below 256 (one pixel).
void blurVertical3TapL16(KernelJob* job);
void blurVertical3TapL32f(KernelJob* job);
void blurVertical3TapRgba8(KernelJob* job);
void blurVertical3TapRgba32f(KernelJob* job);

// 0x010c-0x010f and 0x0110-0x0113: the box and three-tap passes along x, range kernels over
// horizontal bands: out = the transpose of the vertical pass over the transpose of input 0, bit
// for bit, with 1 <= R <= W / 2 for the box. NoWrapY of the edge flags clamps the rows' ends.
// NOTE: they overwrite input 0 with scratch values; it must be an image that nothing reads after.
void blurHorizontalBoxL16(KernelJob* job);
void blurHorizontalBoxL32f(KernelJob* job);
void blurHorizontalBoxRgba8(KernelJob* job);
void blurHorizontalBoxRgba32f(KernelJob* job);
void blurHorizontal3TapL16(KernelJob* job);
void blurHorizontal3TapL32f(KernelJob* job);
void blurHorizontal3TapRgba8(KernelJob* job);
void blurHorizontal3TapRgba32f(KernelJob* job);

// 0x0114-0x0117: a box or three-tap pass down the columns and one along x in one trip through
// memory, range kernels over horizontal bands: out = the horizontal pass over the vertical pass of
// input 0, bit for bit, with their records in SeparableBlurParams. NoWrapY clamps the columns' ends
// and NoWrapX the rows'. Input 1 is scratch: 2 x 16 rows of the output's width and format for each
// of slotCount band slots. A job starting below row 0 with a float box pass first runs the column
// sums from row 0 to its first row, so the planner gives these tasks one job when it can.
void blurSeparableL16(KernelJob* job);
void blurSeparableL32f(KernelJob* job);
void blurSeparableRgba8(KernelJob* job);
void blurSeparableRgba32f(KernelJob* job);

}  // namespace velnorath
