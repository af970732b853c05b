// Kinds 8/9, pattern scatter: copies of input images placed by a pattern program.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// patternBits bits.
inline constexpr uint8_t kPatternBackgroundFromInput = 0x01;
inline constexpr uint8_t kPatternUseCropRange = 0x02;

struct PatternScatterFields {
    uint32_t tiling;
    uint8_t patternFlag;
    uint8_t patternBits;
    uint16_t imageInputCount;  // n
    uint32_t extraInputCount;  // m
    float backgroundColor[4];
    uint64_t backgroundInput;  // slot 0, with kPatternBackgroundFromInput
    float mapRange[4];         // x0, x1, y0, y1
    float cropRange[4];
    float seriesRatio;
    float seriesScale;
    uint32_t nodeWord;           // the frame's nodeWord after the decoder's last call
    const uint8_t* program;      // the PatternProgram in the blob, or null
    const uint8_t* extraInputs;  // m u32 node indices in the record, then the n image inputs
    const uint8_t* imageInputs;  // n u32 node indices in the record
};

bool decodePatternScatterNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
