// Kinds 16/17, emboss: an input lit by the slopes of a height input.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct EmbossFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;        // slot 0
    uint64_t heightInput;  // slot 1
    uint32_t skipPair;
    float intensity;
    float angle;  // turns
    float highlightColor[4];
    float shadowColor[4];
};

bool decodeEmbossNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
