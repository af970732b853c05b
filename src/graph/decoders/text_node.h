// Kinds 34/35, text: a string of code points drawn in a font over a background.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// textFlags bits.
inline constexpr uint32_t kTextBackgroundFromInput = 0x02;
inline constexpr uint32_t kTextAlignmentShift = 2;  // bits 2-3: 0 left, 1 centre, 2 right

struct TextFields {
    uint32_t textTiling;  // bit 0 the text wraps in x, bit 1 in y
    float backgroundColor[4];
    uint64_t backgroundInput;  // slot 0, with kTextBackgroundFromInput
    float textColor[4];
    const uint8_t* text;  // textLength u32 code points, or null
    uint32_t textLength;  // from the blob; 0 for text from the values (see hostTextLength)
    bool textFromValues;  // text is the host's zero-terminated array named by the values
    const uint8_t* font;  // the font bytes in the blob, or null for a font from the values
    uint32_t fontId;      // the FontCache key
    uint32_t fontFace;
    uint32_t textFlags;
    float fontSize;
    float textMatrix[4];
    float textOrigin[2];
};

// The host's text array has no length: its code points are counted up to the terminating 0, and
// at most kMaxHostTextLength of them are used. Called while the node is evaluated, never while a
// graph loads.
inline constexpr uint32_t kMaxHostTextLength = uint32_t{1} << 20;
uint32_t hostTextLength(const uint8_t* text);

bool decodeTextNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
