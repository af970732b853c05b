// Kinds 22/23, directional blur: a one-dimensional blur along an angle.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct DirectionalBlurFields {
    float sizeFactor[2];
    uint32_t tiling;  // bit 0 the image wraps in x, bit 1 in y
    uint64_t input;   // slot 0
    float intensity;
    float angle;  // turns
};

bool decodeDirectionalBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
