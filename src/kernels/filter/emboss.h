// Emboss kernels (op family 0x02): an image lit by the relief of a height image. With g the
// backward height gradient (HeightGradientIterator) and l the light vector, every pixel becomes
//   out = A + (g . l) x (highlight where g . l >= 0, else 1 - shadow),
// the integer formats in fixed point. Input slot 0 is the image to light, slot 1 the height (L16
// for the L16 and Rgba8 kernels, L32f for the float ones); all three images have one size.
//
// Rectangle kernels: phase bit 1 copies the record into the set-up area, phase bit 2 computes the
// job's rectangle of tiles, reading the inputs and writing the output through their data pointers.
#pragma once

#include <cstdint>

#include "kernels/filter/emboss_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The set-up values, after the largest of the family's records: the record's words as the range
// phase reads them (the L16 and Rgba8 kernels use the first four) and the clamp switch.
struct EmbossSetup {
    uint32_t words[11];
    uint8_t clampOutput;  // float kernels: limit results to [0, 1]
};
inline constexpr uint32_t kEmbossSetupOffset = 48;
static_assert(sizeof(EmbossParamsRgba32f) <= kEmbossSetupOffset);
static_assert(kEmbossSetupOffset + sizeof(EmbossSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

void embossL16(KernelJob* job);      // 0x0200
void embossL32f(KernelJob* job);     // 0x0201
void embossRgba8(KernelJob* job);    // 0x0202, L16 height
void embossRgba32f(KernelJob* job);  // 0x0203, L32f height

}  // namespace velnorath
