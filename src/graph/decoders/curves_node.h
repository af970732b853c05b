// Kinds 44/45, curves: per-channel tone curves (kind 45: master, then R, G, B, A).
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

inline constexpr uint32_t kMaxCurves = 5;
inline constexpr uint32_t kCurveKeyBytes = 24;  // six f32: x, y, in-handle x, y, out-handle x, y

struct CurvesFields {
    uint64_t input;                        // slot 0
    uint32_t extraWord;                    // no reader
    uint32_t curveCount;                   // 1 for kind 44, 5 for kind 45
    uint32_t wrap;                         // periodic lookup in the curve table
    uint32_t curveFlag;                    // the node outputs the curve table itself
    uint32_t curveKeyCount[kMaxCurves];    // the first curveCount entries are written
    const uint8_t* curveKeys[kMaxCurves];  // the first key of each curve
};

bool decodeCurvesNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
