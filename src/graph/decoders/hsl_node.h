// Kind 29, hue-saturation-lightness.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

// Each value is 0.5 when it changes nothing.
struct HslFields {
    uint64_t input;  // slot 0
    float hue;
    float saturation;
    float lightness;
};

bool decodeHslNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
