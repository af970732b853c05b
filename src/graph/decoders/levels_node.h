// Kinds 30/31, levels: input and output ranges with a midtone. Kind 30 keeps its one value per
// field in all four words.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct LevelsFields {
    uint64_t input;  // slot 0
    float inLow[4];
    float inHigh[4];
    float midtone[4];
    float outLow[4];
    float outHigh[4];
    uint32_t clampInput;
};

bool decodeLevelsNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
