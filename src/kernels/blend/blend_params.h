// Parameter record of the blend family (0x0b), its operations and flag words. planBlend fills the
// record; every blend kernel, one-channel and colour, reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// The operation; equal to the node's blend mode for modes 0 to 11, PremultipliedOver is chosen by
// the planner. LerpAll and PremultipliedOver exist only for Rgba8 and Rgba32f.
enum class BlendOp : uint32_t {
    Copy = 0,                // t
    Add = 1,                 // b + t
    Subtract = 2,            // b - t
    Multiply = 3,            // b * t
    AddSub = 4,              // b + 2t - 1
    Max = 5,                 // max(b, t)
    Min = 6,                 // min(b, t)
    LerpAll = 7,             // t in all four channels, alpha included
    Divide = 8,              // b / t
    Overlay = 9,             // b < 0.5 ? 2bt : 1 - 2(1-b)(1-t)
    Screen = 10,             // b + t - bt
    SoftLight = 11,          // soft light
    PremultipliedOver = 12,  // t + (1 - ta) b
};

// Op code = kOpBlendBase + 4 x BlendOp + variant (L16 0, L32f 1, Rgba8 2, Rgba32f 3). The gray
// slots of LerpAll and PremultipliedOver (0x0b1c, 0x0b1d, 0x0b30, 0x0b31) are never issued.
inline constexpr uint16_t kOpBlendBase = 0x0b00;
constexpr uint16_t blendOpCode(BlendOp op, uint32_t variant) {
    return uint16_t(kOpBlendBase + 4 * uint32_t(op) + variant);
}

// Bits of BlendParams::modeFlags. The planner sets only ClipRect, MaskWeight, KeepBackgroundAlpha,
// WeightByAlpha and ComposeAlpha (the last three for colour outputs only); the kernels' per-tile
// working flags (BlendTileFlags) use the same word with the other bits added.
enum BlendModeFlags : uint32_t {
    ClipRect = 0x1,               // the clip rectangle is active / cuts this tile
    MaskWeight = 0x2,             // a mask input is present / the mask varies in this tile
    OpacityWeight = 0x4,          // tile only: opacity below one
    AlphaVaries = 0x8,            // tile only: foreground alpha is not one everywhere
    CopyForeground = 0x10,        // tile only: output tile = foreground tile
    CopyBackground = 0x20,        // tile only: output tile = background tile, the only bit set
    KeepBackgroundAlpha = 0x100,  // keep the background's alpha
    WeightByAlpha = 0x200,        // weight the operation by the foreground's alpha
    ComposeAlpha = 0x400,         // alpha-composite the result
};

// At the start of every family 0x0b task; the kernels' private set-up values follow it.
struct BlendParams {
    uint32_t opacityWord;  // q | q << 16, q = trunc(opacity x 65535 + 0.5) as u16
    uint32_t modeFlags;    // BlendModeFlags
    float opacity;         // node opacity clamped to [0, 1]; NaN or negative gives 0
    uint32_t clampToUnit;  // 1: results clamped to [0, 1] (selects the clamped Rgba32f kernels)
    int32_t clipX0;        // first column of the clip rectangle, output pixels
    int32_t clipY0;        // first row of the clip rectangle, output pixels
    int32_t clipX1;        // end column, exclusive; width when the node does not clip
    int32_t clipY1;        // end row, exclusive; height when the node does not clip
};
static_assert(sizeof(BlendParams) == 32);
static_assert(offsetof(BlendParams, opacityWord) == 0);
static_assert(offsetof(BlendParams, modeFlags) == 4);
static_assert(offsetof(BlendParams, opacity) == 8);
static_assert(offsetof(BlendParams, clampToUnit) == 12);
static_assert(offsetof(BlendParams, clipX0) == 16);
static_assert(offsetof(BlendParams, clipY0) == 20);
static_assert(offsetof(BlendParams, clipX1) == 24);
static_assert(offsetof(BlendParams, clipY1) == 28);
static_assert(sizeof(BlendParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
