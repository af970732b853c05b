// Kinds 2/3, blend: a foreground over a background by one of the blend modes, with an optional
// mask and clip.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// blendFlags bits.
inline constexpr uint32_t kBlendFlagCombineAlpha = 0x01;  // clear: the background's alpha is kept
inline constexpr uint32_t kBlendFlagUnused = 0x02;
inline constexpr uint32_t kBlendFlagClipRect = 0x04;   // one rectangle in clipRect
inline constexpr uint32_t kBlendFlagClipRects = 0x08;  // rectangles at clipRects
inline constexpr uint32_t kBlendFlagMask = 0x10;
inline constexpr uint32_t kBlendAlphaModeShift = 5;  // bits 5-6

// Blend modes 0-11 exist; 12-15 are refused.
inline constexpr uint32_t kBlendModeCount = 12;

struct BlendFields {
    uint32_t blendFlags;
    uint32_t blendMode;
    uint64_t background;  // slot 0
    uint64_t foreground;  // slot 1
    uint64_t mask;        // slot 2, with kBlendFlagMask
    float opacity;
    const uint8_t* clipRects;  // in the blob, or a host pointer from the parameter values
    uint32_t clipRect[4];
};

bool decodeBlendNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
