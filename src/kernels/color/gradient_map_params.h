// Parameter record of the gradient map family (0x07). The table, when there is one, is the task's
// input 2: 1024 entries (256 x 4) or 32768 entries (256 x 128) of the output's format, read as a
// flat array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Group first codes, + the output's variant L16, L32f, Rgba8, Rgba32f.
inline constexpr uint16_t kOpGradientMapTable = 0x0700;         // 1024-entry table
inline constexpr uint16_t kOpGradientMapStep = 0x0704;          // integer: 32768-entry table; float: points
inline constexpr uint16_t kOpReplicateGrayL16ToRgba8 = 0x0708;  // no table, no record

inline constexpr uint32_t kGradientMapTableEntries = 1024;
// The scale and offset of the 1024-entry float lookups (bit patterns 0x3f7fc000 and 0x3a000000).
inline constexpr float kGradientMapScale = 1023.0f / 1024.0f;
inline constexpr float kGradientMapOffset = 1.0f / 2048.0f;

// At the start of every family 0x07 task. The integer ops and 0x0708 read no field.
struct GradientMapParams {
    uint32_t wrap;  // float ops: non-zero treats the input as periodic, 0 clamps
    union {
        float scale;          // ops 0x0701, 0x0703: kGradientMapScale
        uint32_t pointCount;  // ops 0x0705, 0x0707: points in the list, at least 1
    };
    union {
        float offset;         // ops 0x0701, 0x0703: kGradientMapOffset
        const float* points;  // ops 0x0705, 0x0707: pointCount records in ascending x, (x, y) for
                              // 0x0705 and (x, r, g, b, a) for 0x0707
    };
};
static_assert(sizeof(GradientMapParams) == 16);
static_assert(offsetof(GradientMapParams, wrap) == 0);
static_assert(offsetof(GradientMapParams, scale) == 4);
static_assert(offsetof(GradientMapParams, pointCount) == 4);
static_assert(offsetof(GradientMapParams, offset) == 8);
static_assert(offsetof(GradientMapParams, points) == 8);
static_assert(sizeof(GradientMapParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
