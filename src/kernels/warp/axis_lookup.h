// Axis lookup, ops 0x1a00-0x1a03: one line of the source (input 1) used as a table indexed by the
// coordinate map (input 0). With axis 0, out(p) = S(v(p) x (W_S - 1), position x (H_S - 1)),
// sampled bilinearly; axis 1 swaps the roles of x and y. The source has its own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The values the set-up phase stores right after the AxisLookupParams record. S is the source's
// size along the looked-up axis, O along the other one.
struct AxisLookupState {
    int32_t limit;       // (S - 1) x 65536, the last pixel in 16.16 (float variants)
    int32_t wrapMask;    // S x 65536 - 1 (float variants)
    float scale;         // map value to 16.16: f32(S - 1) x 65536, or x 65536/32767 for L16 maps
    int32_t axisSelect;  // axis - 1: all ones when the map gives x
    int32_t fixedCoord;  // trunc(f32(O - 1) x position x 65536 + 0.5): the other coordinate in 16.16
    uint8_t clampFlag;   // float variants: 1 when wrapSelector is 0
};
struct AxisLookupTaskArea {
    AxisLookupParams params;
    AxisLookupState state;
};
static_assert(offsetof(AxisLookupTaskArea, state) == sizeof(AxisLookupParams));
static_assert(sizeof(AxisLookupTaskArea) <= kKernelParameterAreaSize);

// The f32 nearest to 65536 / 32767: a 15-bit map value m gives (S - 1) x 65536 exactly at 32767.
inline constexpr float kAxisLookupL16Scale = 65536.0f / 32767.0f;

// Fills the state of a float variant from the task's record and its source.
void setupAxisLookup(KernelTask* task);

// The entries of ops 0x1a00 (L16 map, L16), 0x1a01 (L32f map, L32f), 0x1a02 (L16 map, Rgba8) and
// 0x1a03 (L32f map, Rgba32f). Phase bit 0: set-up; phase bit 2: one tile.
void axisLookupL16(KernelJob* job);
void axisLookupL32f(KernelJob* job);
void axisLookupRgba8(KernelJob* job);
void axisLookupRgba32f(KernelJob* job);

}  // namespace velnorath
