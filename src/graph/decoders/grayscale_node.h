// Kind 6, grayscale: a weighted sum of the input's channels.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct GrayscaleFields {
    uint64_t input;    // slot 0
    uint32_t flatten;  // flatten over backgroundLevel by the pixel alpha
    float weights[4];  // R, G, B, A
    float backgroundLevel;
};

bool decodeGrayscaleNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
