// Kinds 18/19, gradient-aligned blur: an input blurred along the gradient of a guide input.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct GradientAlignedBlurFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;       // slot 0
    uint64_t guideInput;  // slot 1
    float intensity;
    float angle;  // turns
};

bool decodeGradientAlignedBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
