// Kind 37, normal map: a height input turned into surface normals.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct NormalMapFields {
    float sizeFactor[2];
    uint32_t tiling;
    uint64_t input;  // slot 0
    float intensity;
    uint32_t flipY;
    uint32_t flipYSet;       // the y sign is flipped when both flipY and flipYSet are set
    uint32_t heightToAlpha;  // non-zero: the height goes into the alpha channel
};

bool decodeNormalMapNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
