// Grayscale kernels of family 0x08: an RGBA image reduced to one channel by a weighted sum of its
// four channels, optionally laid over a uniform background level by the pixel's alpha.
//
// Every kernel is a one-tile kernel: its set-up phase broadcasts the record's values into the
// private area below, and each tile call maps pixel i of the first input tile to pixel i of the
// output tile, reading the weights only from there. A null input tile gives a zero output tile.
//
// Slots:
//   0x0800 grayscaleRgba8ToL16             0x0803 grayscaleFlattenRgba8ToL16
//   0x0801 grayscaleRgba32fToL32f          0x0804 grayscaleFlattenRgba32fToL16
//   0x0802 grayscaleRgba32fToL16           0x0805 grayscaleFlattenRgba32fToL32f
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/color/grayscale_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// What set-up writes after the record of ops 0x0800 and 0x0803: each value in eight u16 lanes.
// The last three vectors are used by 0x0803 only.
struct GrayscaleSetupRgba8 {
    alignas(16) uint16_t weights[4][8];  // wR, wG, wB, wA
    uint16_t level[8];
    uint16_t one[8];   // 1
    uint16_t full[8];  // 0xFFFF
};

// What set-up writes after the record of the float ops: each value in four f32 lanes. `level` is
// used by 0x0804 and 0x0805 only.
struct GrayscaleSetupRgba32f {
    alignas(16) float weights[4][4];  // wR, wG, wB, wA
    float level[4];
};

// The private area starts at the first 16-byte boundary after the larger record.
inline constexpr uint32_t kGrayscaleSetupOffset = 32;
static_assert(kGrayscaleSetupOffset >= sizeof(GrayscaleParamsRgba8));
static_assert(kGrayscaleSetupOffset >= sizeof(GrayscaleParamsRgba32f));
static_assert(kGrayscaleSetupOffset % 16 == 0, "the broadcast values are loaded as aligned vectors");
static_assert(kGrayscaleSetupOffset + sizeof(GrayscaleSetupRgba8) <= kKernelParameterAreaSize);
static_assert(kGrayscaleSetupOffset + sizeof(GrayscaleSetupRgba32f) <= kKernelParameterAreaSize);

// Phase bit 1 runs the set-up, phase bit 4 one tile (set-up first when both are set). The
// Rgba32f-input kernels also take phase bit 2: every tile of the job's rectangle, as the tile calls
// would (registered with walksOwnRectangles).
void grayscaleRgba8ToL16(KernelJob* job);
void grayscaleRgba32fToL32f(KernelJob* job);
void grayscaleRgba32fToL16(KernelJob* job);
void grayscaleFlattenRgba8ToL16(KernelJob* job);
void grayscaleFlattenRgba32fToL16(KernelJob* job);
void grayscaleFlattenRgba32fToL32f(KernelJob* job);

}  // namespace velnorath
