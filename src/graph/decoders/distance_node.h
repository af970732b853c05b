// Kinds 42/43, distance: the distance to the nearest seed of a mask, or a second input's colour
// there.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

inline constexpr uint32_t kDistanceHasSecondInput = 0x04;
inline constexpr uint32_t kDistanceAttenuateByDistance = 0x08;

enum DistanceMetric : uint32_t {
    DistanceEuclidean = 0,
    DistanceSumOfDifferences = 1,
    DistanceMaximum = 2,
};

struct DistanceFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;                // slot 0
    uint64_t secondInput;          // slot 1, with kDistanceHasSecondInput
    uint32_t hasSecondInput;       // 0 or kDistanceHasSecondInput
    uint32_t attenuateByDistance;  // 0 or kDistanceAttenuateByDistance: sampling fades by the falloff
    uint32_t metric;               // a DistanceMetric
    float maxDistance;
};

bool decodeDistanceNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
