// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "kernels/blend/blend_registration.h"

#include "kernels/blend/blend_gray.h"
#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(blendOpCode(BlendOp::PremultipliedOver, 3)));

// 0x0b blend: slot 4 x BlendOp + variant.
void registerBlendKernels() {
    // Every kernel walks its own rectangles (blend_rectangle.h).
    constexpr KernelSchedulingHints kWalks{.walksOwnRectangles = true};
    static constexpr KernelSlot slots[] = {
        {blendCopyL16Entry, kWalks},                 // 0x0b00
        {blendCopyL32fEntry, kWalks},                // 0x0b01
        {blendCopyRgba8Entry, kWalks},               // 0x0b02
        {blendCopyRgba32fEntry, kWalks},             // 0x0b03
        {blendAddL16Entry, kWalks},                  // 0x0b04
        {blendAddL32fEntry, kWalks},                 // 0x0b05
        {blendAddRgba8Entry, kWalks},                // 0x0b06
        {blendAddRgba32fEntry, kWalks},              // 0x0b07
        {blendSubtractL16Entry, kWalks},             // 0x0b08
        {blendSubtractL32fEntry, kWalks},            // 0x0b09
        {blendSubtractRgba8Entry, kWalks},           // 0x0b0a
        {blendSubtractRgba32fEntry, kWalks},         // 0x0b0b
        {blendMultiplyL16Entry, kWalks},             // 0x0b0c
        {blendMultiplyL32fEntry, kWalks},            // 0x0b0d
        {blendMultiplyRgba8Entry, kWalks},           // 0x0b0e
        {blendMultiplyRgba32fEntry, kWalks},         // 0x0b0f
        {blendAddSubL16Entry, kWalks},               // 0x0b10
        {blendAddSubL32fEntry, kWalks},              // 0x0b11
        {blendAddSubRgba8Entry, kWalks},             // 0x0b12
        {blendAddSubRgba32fEntry, kWalks},           // 0x0b13
        {blendMaxL16Entry, kWalks},                  // 0x0b14
        {blendMaxL32fEntry, kWalks},                 // 0x0b15
        {blendMaxRgba8Entry, kWalks},                // 0x0b16
        {blendMaxRgba32fEntry, kWalks},              // 0x0b17
        {blendMinL16Entry, kWalks},                  // 0x0b18
        {blendMinL32fEntry, kWalks},                 // 0x0b19
        {blendMinRgba8Entry, kWalks},                // 0x0b1a
        {blendMinRgba32fEntry, kWalks},              // 0x0b1b
        noOpKernel,                                  // 0x0b1c no kernel: LerpAll is colour only, never issued
        noOpKernel,                                  // 0x0b1d no kernel: LerpAll is colour only, never issued
        {blendLerpAllRgba8Entry, kWalks},            // 0x0b1e
        {blendLerpAllRgba32fEntry, kWalks},          // 0x0b1f
        {blendDivideL16Entry, kWalks},               // 0x0b20
        {blendDivideL32fEntry, kWalks},              // 0x0b21
        {blendDivideRgba8Entry, kWalks},             // 0x0b22
        {blendDivideRgba32fEntry, kWalks},           // 0x0b23
        {blendOverlayL16Entry, kWalks},              // 0x0b24
        {blendOverlayL32fEntry, kWalks},             // 0x0b25
        {blendOverlayRgba8Entry, kWalks},            // 0x0b26
        {blendOverlayRgba32fEntry, kWalks},          // 0x0b27
        {blendScreenL16Entry, kWalks},               // 0x0b28
        {blendScreenL32fEntry, kWalks},              // 0x0b29
        {blendScreenRgba8Entry, kWalks},             // 0x0b2a
        {blendScreenRgba32fEntry, kWalks},           // 0x0b2b
        {blendSoftLightL16Entry, kWalks},            // 0x0b2c
        {blendSoftLightL32fEntry, kWalks},           // 0x0b2d
        {blendSoftLightRgba8Entry, kWalks},          // 0x0b2e
        {blendSoftLightRgba32fEntry, kWalks},        // 0x0b2f
        noOpKernel,                                  // 0x0b30 no kernel: PremultipliedOver is colour only, never issued
        noOpKernel,                                  // 0x0b31 no kernel: PremultipliedOver is colour only, never issued
        {blendPremultipliedOverRgba8Entry, kWalks},  // 0x0b32
        {blendPremultipliedOverRgba32fEntry, kWalks},  // 0x0b33
    };
    fillKernelFamily<0x0b>(slots);
}

}  // namespace velnorath
