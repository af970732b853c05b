// One-channel blend kernels of family 0x0b: the L16 and L32f variants of the eleven operations that
// exist for one-channel outputs (LerpAll and PremultipliedOver have none; their slots hold
// noOpKernel). Every kernel is a one-tile kernel: a set-up phase that derives the task's tile flags,
// then one call per tile (or per rectangle of tiles) that settles whole tiles where it can
// (background copy, foreground copy) and otherwise runs one of four loops: unweighted, weighted by
// the mask, by the opacity, or by both. Pixels outside an active clip rectangle are restored from
// the background afterwards.
//
// Input slot 0 is the background, slot 1 the foreground, slot 2 the mask (L16 weights for L16
// outputs, L32f weights for L32f outputs). Only the job's tile pointers are read. A null mask tile
// counts as no mask; a null background or foreground tile reads as zero pixels.
//
// Slots (op code = 0x0b00 + 4 x BlendOp + variant, L16 0, L32f 1):
//   0x0b00 blendCopyL16Entry         0x0b01 blendCopyL32fEntry
//   0x0b04 blendAddL16Entry          0x0b05 blendAddL32fEntry
//   0x0b08 blendSubtractL16Entry     0x0b09 blendSubtractL32fEntry
//   0x0b0c blendMultiplyL16Entry     0x0b0d blendMultiplyL32fEntry
//   0x0b10 blendAddSubL16Entry       0x0b11 blendAddSubL32fEntry
//   0x0b14 blendMaxL16Entry          0x0b15 blendMaxL32fEntry
//   0x0b18 blendMinL16Entry          0x0b19 blendMinL32fEntry
//   0x0b1c noOpKernel                0x0b1d noOpKernel
//   0x0b20 blendDivideL16Entry       0x0b21 blendDivideL32fEntry
//   0x0b24 blendOverlayL16Entry      0x0b25 blendOverlayL32fEntry
//   0x0b28 blendScreenL16Entry       0x0b29 blendScreenL32fEntry
//   0x0b2c blendSoftLightL16Entry    0x0b2d blendSoftLightL32fEntry
//   0x0b30 noOpKernel                0x0b31 noOpKernel
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/simd.h"
#include "kernels/blend/blend_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// What the set-up phase of a one-channel blend kernel writes into the task's private area, right
// after BlendParams. Tile calls only read it.
struct GrayBlendSetup {
    alignas(16) uint8_t opacity[16];  // L16: eight u16 copies of o15; L32f: four f32 copies of opacity
    int32_t clip[4];                  // clipX0, clipY0, clipX1, clipY1 of BlendParams
    uint32_t tileFlags;               // BlendModeFlags bits ClipRect, MaskWeight, OpacityWeight, CopyBackground
};
inline constexpr uint32_t kGrayBlendSetupOffset = sizeof(BlendParams);
static_assert(kGrayBlendSetupOffset % 16 == 0, "the broadcast opacity is loaded as an aligned vector");
static_assert(offsetof(GrayBlendSetup, clip) == 16);
static_assert(offsetof(GrayBlendSetup, tileFlags) == 32);
static_assert(kGrayBlendSetupOffset + sizeof(GrayBlendSetup) <= kKernelParameterAreaSize);

inline GrayBlendSetup* grayBlendSetup(KernelTask* task) {
    return reinterpret_cast<GrayBlendSetup*>(task->parameters + kGrayBlendSetupOffset);
}

// The 15-bit product of two L16 values: floor((a + 1) * b / 32768), formed as the high half of the
// unsigned 16 x 16-bit product of (a + 1) and 2b (both wrapping in 16 bits). mul15(32767, b) = b,
// mul15(a, 0) = 0.
inline I16x8 mul15(I16x8 a, I16x8 b) noexcept { return mulHighUnsigned(a + I16x8::broadcast(1), b + b); }

// Overwrites every pixel of the output tile that lies outside `rect` (x0, y0, x1, y1 in tile
// coordinates) with the background pixel at the same place.
// L16: a pixel is inside when exactly one of x0 > x, x1 > x and exactly one of y0 > y, y1 > y
// hold, compared as 16-bit signed values on the low 16 bits of each word; so a reversed edge pair
// keeps the columns (rows) between them.
// L32f: a pixel is inside when x0 <= x < x1 and y0 <= y < y1, compared as 32-bit signed values.
void restoreOutsideClipL16(uint16_t* output, const uint16_t* background, const int32_t rect[4]);
void restoreOutsideClipL32f(float* output, const float* background, const int32_t rect[4]);

// Registry entries: each passes the job on to its kernel unchanged.
void blendCopyL16Entry(KernelJob* job);
void blendAddL16Entry(KernelJob* job);
void blendSubtractL16Entry(KernelJob* job);
void blendMultiplyL16Entry(KernelJob* job);
void blendAddSubL16Entry(KernelJob* job);
void blendMaxL16Entry(KernelJob* job);
void blendMinL16Entry(KernelJob* job);
void blendDivideL16Entry(KernelJob* job);
void blendOverlayL16Entry(KernelJob* job);
void blendScreenL16Entry(KernelJob* job);
void blendSoftLightL16Entry(KernelJob* job);

void blendCopyL32fEntry(KernelJob* job);
void blendAddL32fEntry(KernelJob* job);
void blendSubtractL32fEntry(KernelJob* job);
void blendMultiplyL32fEntry(KernelJob* job);
void blendAddSubL32fEntry(KernelJob* job);
void blendMaxL32fEntry(KernelJob* job);
void blendMinL32fEntry(KernelJob* job);
void blendDivideL32fEntry(KernelJob* job);
void blendOverlayL32fEntry(KernelJob* job);
void blendScreenL32fEntry(KernelJob* job);
void blendSoftLightL32fEntry(KernelJob* job);

// The kernels: phase bit 1 runs the set-up, phase bit 2 every tile of the job's rectangle
// (blend_rectangle.h), phase bit 4 one tile; the set-up comes first when it is asked with either.
void blendCopyL16(KernelJob* job);
void blendAddL16(KernelJob* job);
void blendSubtractL16(KernelJob* job);
void blendMultiplyL16(KernelJob* job);
void blendAddSubL16(KernelJob* job);
void blendMaxL16(KernelJob* job);
void blendMinL16(KernelJob* job);
void blendDivideL16(KernelJob* job);
void blendOverlayL16(KernelJob* job);
void blendScreenL16(KernelJob* job);
void blendSoftLightL16(KernelJob* job);

void blendCopyL32f(KernelJob* job);
void blendAddL32f(KernelJob* job);
void blendSubtractL32f(KernelJob* job);
void blendMultiplyL32f(KernelJob* job);
void blendAddSubL32f(KernelJob* job);
void blendMaxL32f(KernelJob* job);
void blendMinL32f(KernelJob* job);
void blendDivideL32f(KernelJob* job);
void blendOverlayL32f(KernelJob* job);
void blendScreenL32f(KernelJob* job);
void blendSoftLightL32f(KernelJob* job);

}  // namespace velnorath
