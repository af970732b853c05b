// Kinds 38/39, axis lookup: a source sampled along one axis at positions from a coordinate map.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

inline constexpr uint32_t kAxisLookupWrap = 0x40;

struct AxisLookupFields {
    uint64_t mapInput;  // slot 0: the coordinate map
    uint64_t input;     // slot 1: the source sampled along the axis
    uint32_t wrap;      // 0 (clamp) or kAxisLookupWrap
    uint32_t axis;      // 0 x, 1 y
    float position;     // the position on the other axis
};

bool decodeAxisLookupNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
