// Kinds 14/15, height warp: an input displaced by the gradient of a height input.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct HeightWarpFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;        // slot 0
    uint64_t heightInput;  // slot 1
    uint32_t skipPair;
    float intensity;
    uint32_t nearest;  // non-zero: nearest sampling
};

bool decodeHeightWarpNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
