// Kinds 12/13, uniform colour: an image of one colour.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct UniformColorFields {
    float color[4];
};

bool decodeUniformColorNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
