// Parameter record of the normal-map family (0x0d): height (input 0) to a normal map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpHeightToNormalL16ToRgba8 = 0x0d00;
inline constexpr uint16_t kOpHeightToNormalL32fToRgba32f = 0x0d01;

// NormalMapParams::alphaWord: L16 heights take 32767 - 32767 x flag in each half, L32f heights a
// mask of all ones or none.
inline constexpr uint32_t kNormalAlphaOpaqueL16 = 0x7fff7fff;
inline constexpr uint32_t kNormalAlphaFromHeightL16 = 0;
inline constexpr uint32_t kNormalAlphaOpaqueL32f = 0;
inline constexpr uint32_t kNormalAlphaFromHeightL32f = 0xffffffff;

// At the start of every family 0x0d task.
struct NormalMapParams {
    float xScale;        // horizontal height difference to slope sx, already negated
    float yScale;        // vertical height difference to slope sy, already negated
    float blueOffset;    // 128.5, offset of the blue byte (0x0d00 only)
    float channelScale;  // 127.0, scale of the colour bytes and offset of red and green (0x0d00)
    uint32_t alphaWord;  // alpha source mask: opaque, or the height into alpha (constants above)
};
static_assert(sizeof(NormalMapParams) == 20);
static_assert(offsetof(NormalMapParams, xScale) == 0);
static_assert(offsetof(NormalMapParams, yScale) == 4);
static_assert(offsetof(NormalMapParams, blueOffset) == 8);
static_assert(offsetof(NormalMapParams, channelScale) == 12);
static_assert(offsetof(NormalMapParams, alphaWord) == 16);
static_assert(sizeof(NormalMapParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
