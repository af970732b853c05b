// Kinds 0/1, gradient map: an input looked up in a table of keys (positions and values).
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct GradientMapFields {
    uint64_t input;      // slot 0
    uint32_t keyMode;    // how the keys become the lookup table
    uint32_t floatKeys;  // key positions and values are f32, else u16 scaled by 1/65535
    uint32_t keyCount;
    uint32_t wrap;      // periodic lookup, else clamped
    uint32_t keyParam;  // only with key mode 2
    const uint8_t* keys;
};

bool decodeGradientMapNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
