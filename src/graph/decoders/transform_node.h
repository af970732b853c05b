// Kinds 4/5, transform: an input resampled through a 2x2 matrix and an offset.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct TransformFields {
    uint32_t tiling;  // bit 0 wraps in x, bit 1 in y
    uint64_t input;   // slot 0
    uint8_t levelSet;
    uint8_t bilinear;
    uint16_t level;
    float matrix[4];  // a, b, c, d
    float offset[2];
    float borderColor[4];
};

bool decodeTransformNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
