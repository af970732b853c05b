// 2x reductions of the resampling family (ops 0x0f10-0x0f1b): each output pixel is the rounding
// average (integers) or the mean (floats) of the 2 x 2 block, horizontal pair or vertical pair of
// input pixels it covers. Input 0 is exactly twice the output along every halved axis, so every
// read lies inside it. The kernels read no parameter word and no edge flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The private words a reduction's set-up writes after the family's 16 parameter words; tile calls
// only read them. All address arithmetic is the masked add of the tiled layout on input 0.
struct ReductionSetup {
    TiledAddressMasks input;  // input 0, wrapping on both axes, no edge flags
    uint32_t stripStepX;      // +4 pixels in x: (xMask & 64) | 60
    uint32_t stripMaskX;      // input.xMask again
    uint32_t rowStepY;        // the row loop's step: 1, 2 or 4 rows, with the tiledX(W - 1) filler
    uint32_t rowMaskY;        // input.yMask again
};
static_assert(sizeof(ReductionSetup) == 48, "twelve u32 words");
static_assert(offsetof(ReductionSetup, stripStepX) == 32);
static_assert(offsetof(ReductionSetup, rowMaskY) == 44);
static_assert(sizeof(ResampleParams) + sizeof(ReductionSetup) <= kKernelParameterAreaSize,
              "the set-up words follow the family's record inside the task's parameter area");

inline ReductionSetup* reductionSetup(KernelTask* task) {
    return reinterpret_cast<ReductionSetup*>(task->parameters + sizeof(ResampleParams));
}
inline const ReductionSetup* reductionSetup(const KernelTask* task) {
    return reinterpret_cast<const ReductionSetup*>(task->parameters + sizeof(ResampleParams));
}

// Halving x and y: output (W x H) from input 0 (2W x 2H).
void downsample2xL16(KernelJob* job);
void downsample2xL32f(KernelJob* job);
void downsample2xRgba8(KernelJob* job);
void downsample2xRgba32f(KernelJob* job);

// Halving x: output (W x H) from input 0 (2W x H).
void downsample2xHorizontalL16(KernelJob* job);
void downsample2xHorizontalL32f(KernelJob* job);
void downsample2xHorizontalRgba8(KernelJob* job);
void downsample2xHorizontalRgba32f(KernelJob* job);

// Halving y: output (W x H) from input 0 (W x 2H).
void downsample2xVerticalL16(KernelJob* job);
void downsample2xVerticalL32f(KernelJob* job);
void downsample2xVerticalRgba8(KernelJob* job);
void downsample2xVerticalRgba32f(KernelJob* job);

}  // namespace velnorath
