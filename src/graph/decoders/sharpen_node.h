// Kinds 26/27, sharpen.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct SharpenFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;  // slot 0
    float intensity;
    uint32_t keepAlpha;  // non-zero: the alpha channel is left unchanged
};

bool decodeSharpenNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
