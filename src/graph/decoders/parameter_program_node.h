// Kinds 40/41, parameter program: a node computed by the graph's code, once (value program) or per
// pixel.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// A node holds at most this many value results; the record's 3-bit field can say more.
inline constexpr uint32_t kMaxProgramValues = 4;

struct ParameterProgramFields {
    uint16_t inputCount;
    uint32_t valueCount;     // 0: a per-pixel program
    const uint8_t* inputs;   // inputCount u32 node indices in the record, or null
    uint32_t programOffset;  // the program's code entry
    uint32_t nodeWord;       // the frame's nodeWord after the set-up call, 0 without one
};

bool decodeParameterProgramNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
