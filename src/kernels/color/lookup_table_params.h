// Parameter record of the lookup-table curve family (0x1c). The table is the task's input 2, n x 1
// pixels of the output's format read as a flat array: n = 1024, or 256 for Rgba8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpLookupTable = 0x1c00;  // + variant L16, L32f, Rgba8, Rgba32f

// At the start of every family 0x1c task. Only the float kernels read it.
struct LookupTableParams {
    uint32_t wrap;  // non-zero: periodic lookup; 0: clamped
    float scale;    // 1 - 1/n
    float offset;   // 0.5/n
};
static_assert(sizeof(LookupTableParams) == 12);
static_assert(offsetof(LookupTableParams, wrap) == 0);
static_assert(offsetof(LookupTableParams, scale) == 4);
static_assert(offsetof(LookupTableParams, offset) == 8);
static_assert(sizeof(LookupTableParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
