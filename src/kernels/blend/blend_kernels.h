// Entry points of the Rgba8 and Rgba32f blend kernels (family 0x0b, op code 0x0b00 + 4 x BlendOp
// + variant, variant 2 Rgba8, 3 Rgba32f). Each kernel is a KernelFn running the frame of
// blend_frame.h with its operation; each entry forwards the job unchanged (the Rgba32f entries of
// Add, Subtract, AddSub and Divide choose the clamped or unclamped twin by BlendParams::clampToUnit
// on every call). Copy is defined in blend_rgba8.cpp / blend_rgba32f.cpp, the other operations in
// the files named in blend_frame.h.
#pragma once

#include "runtime/kernel_task.h"

namespace velnorath {

// Copy: 0x0b02 Rgba8, 0x0b03 Rgba32f.
void blendCopyRgba8(KernelJob* job);
void blendCopyRgba32f(KernelJob* job);
void blendCopyRgba8Entry(KernelJob* job);
void blendCopyRgba32fEntry(KernelJob* job);

// Add: 0x0b06 Rgba8, 0x0b07 Rgba32f.
void blendAddRgba8(KernelJob* job);
void blendAddClampedRgba32f(KernelJob* job);
void blendAddUnclampedRgba32f(KernelJob* job);
void blendAddRgba8Entry(KernelJob* job);
void blendAddRgba32fEntry(KernelJob* job);

// Subtract: 0x0b0a Rgba8, 0x0b0b Rgba32f.
void blendSubtractRgba8(KernelJob* job);
void blendSubtractClampedRgba32f(KernelJob* job);
void blendSubtractUnclampedRgba32f(KernelJob* job);
void blendSubtractRgba8Entry(KernelJob* job);
void blendSubtractRgba32fEntry(KernelJob* job);

// Multiply: 0x0b0e Rgba8, 0x0b0f Rgba32f.
void blendMultiplyRgba8(KernelJob* job);
void blendMultiplyRgba32f(KernelJob* job);
void blendMultiplyRgba8Entry(KernelJob* job);
void blendMultiplyRgba32fEntry(KernelJob* job);

// AddSub: 0x0b12 Rgba8, 0x0b13 Rgba32f.
void blendAddSubRgba8(KernelJob* job);
void blendAddSubClampedRgba32f(KernelJob* job);
void blendAddSubUnclampedRgba32f(KernelJob* job);
void blendAddSubRgba8Entry(KernelJob* job);
void blendAddSubRgba32fEntry(KernelJob* job);

// Max: 0x0b16 Rgba8, 0x0b17 Rgba32f.
void blendMaxRgba8(KernelJob* job);
void blendMaxRgba32f(KernelJob* job);
void blendMaxRgba8Entry(KernelJob* job);
void blendMaxRgba32fEntry(KernelJob* job);

// Min: 0x0b1a Rgba8, 0x0b1b Rgba32f.
void blendMinRgba8(KernelJob* job);
void blendMinRgba32f(KernelJob* job);
void blendMinRgba8Entry(KernelJob* job);
void blendMinRgba32fEntry(KernelJob* job);

// LerpAll: 0x0b1e Rgba8, 0x0b1f Rgba32f.
void blendLerpAllRgba8(KernelJob* job);
void blendLerpAllRgba32f(KernelJob* job);
void blendLerpAllRgba8Entry(KernelJob* job);
void blendLerpAllRgba32fEntry(KernelJob* job);

// Divide: 0x0b22 Rgba8, 0x0b23 Rgba32f.
void blendDivideRgba8(KernelJob* job);
void blendDivideClampedRgba32f(KernelJob* job);
void blendDivideUnclampedRgba32f(KernelJob* job);
void blendDivideRgba8Entry(KernelJob* job);
void blendDivideRgba32fEntry(KernelJob* job);

// Overlay: 0x0b26 Rgba8, 0x0b27 Rgba32f.
void blendOverlayRgba8(KernelJob* job);
void blendOverlayRgba32f(KernelJob* job);
void blendOverlayRgba8Entry(KernelJob* job);
void blendOverlayRgba32fEntry(KernelJob* job);

// Screen: 0x0b2a Rgba8, 0x0b2b Rgba32f.
void blendScreenRgba8(KernelJob* job);
void blendScreenRgba32f(KernelJob* job);
void blendScreenRgba8Entry(KernelJob* job);
void blendScreenRgba32fEntry(KernelJob* job);

// SoftLight: 0x0b2e Rgba8, 0x0b2f Rgba32f.
void blendSoftLightRgba8(KernelJob* job);
void blendSoftLightRgba32f(KernelJob* job);
void blendSoftLightRgba8Entry(KernelJob* job);
void blendSoftLightRgba32fEntry(KernelJob* job);

// PremultipliedOver: 0x0b32 Rgba8, 0x0b33 Rgba32f.
void blendPremultipliedOverRgba8(KernelJob* job);
void blendPremultipliedOverRgba32f(KernelJob* job);
void blendPremultipliedOverRgba8Entry(KernelJob* job);
void blendPremultipliedOverRgba32fEntry(KernelJob* job);

}  // namespace velnorath
