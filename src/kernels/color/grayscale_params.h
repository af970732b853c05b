// Parameter records of the grayscale family (0x08): four channel weights and a background level,
// as 15-bit integers for the Rgba8-input ops and as f32 for the Rgba32f-input ops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpGrayscaleRgba8ToL16 = 0x0800;
inline constexpr uint16_t kOpGrayscaleRgba32fToL32f = 0x0801;
inline constexpr uint16_t kOpGrayscaleRgba32fToL16 = 0x0802;
inline constexpr uint16_t kOpGrayscaleFlattenRgba8ToL16 = 0x0803;
inline constexpr uint16_t kOpGrayscaleFlattenRgba32fToL16 = 0x0804;
inline constexpr uint16_t kOpGrayscaleFlattenRgba32fToL32f = 0x0805;

// Ops 0x0800 and 0x0803. Each value trunc(clamp(w, 0, 1) x 32767 + 0.5), 32767 = 1.0.
struct GrayscaleParamsRgba8 {
    uint16_t wR;     // weight of red
    uint16_t wG;     // weight of green
    uint16_t wB;     // weight of blue
    uint16_t wA;     // weight of alpha
    uint16_t level;  // background level the flatten op lays the colour over; 0x0800 ignores it
};
static_assert(sizeof(GrayscaleParamsRgba8) == 10);
static_assert(offsetof(GrayscaleParamsRgba8, wR) == 0);
static_assert(offsetof(GrayscaleParamsRgba8, wG) == 2);
static_assert(offsetof(GrayscaleParamsRgba8, wB) == 4);
static_assert(offsetof(GrayscaleParamsRgba8, wA) == 6);
static_assert(offsetof(GrayscaleParamsRgba8, level) == 8);
static_assert(sizeof(GrayscaleParamsRgba8) <= kKernelParameterAreaSize);

// Ops 0x0801, 0x0802, 0x0804, 0x0805. Clamped to [0, 1] by the planner for an L16 output,
// unclamped for an L32f output.
struct GrayscaleParamsRgba32f {
    float wR;     // weight of red
    float wG;     // weight of green
    float wB;     // weight of blue
    float wA;     // weight of alpha
    float level;  // background level of the flatten ops; 0x0801 and 0x0802 ignore it
};
static_assert(sizeof(GrayscaleParamsRgba32f) == 20);
static_assert(offsetof(GrayscaleParamsRgba32f, wR) == 0);
static_assert(offsetof(GrayscaleParamsRgba32f, wG) == 4);
static_assert(offsetof(GrayscaleParamsRgba32f, wB) == 8);
static_assert(offsetof(GrayscaleParamsRgba32f, wA) == 12);
static_assert(offsetof(GrayscaleParamsRgba32f, level) == 16);
static_assert(sizeof(GrayscaleParamsRgba32f) <= kKernelParameterAreaSize);

}  // namespace velnorath
