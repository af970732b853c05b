// Kinds 20/21, blur.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct BlurFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;  // slot 0
    float intensity;
};

bool decodeBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
