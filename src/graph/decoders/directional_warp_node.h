// Kinds 24/25, directional warp: an input shifted along a fixed direction by an intensity map.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct DirectionalWarpFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;           // slot 0
    uint64_t intensityInput;  // slot 1
    uint32_t skipPair;
    float intensity;
    float angle;       // turns
    uint32_t nearest;  // non-zero: nearest sampling
    float mapOffset;   // subtracted from the intensity map's value
};

bool decodeDirectionalWarpNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
