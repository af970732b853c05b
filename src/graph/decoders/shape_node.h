// Kinds 10/11, shape: a shape command list drawn over a background.
#pragma once

#include <cstdint>

namespace velnorath {

struct EvaluationContext;
struct NodeParams;
struct NodeRecordHead;

struct ShapeFields {
    uint32_t shapeFlag;
    uint32_t backgroundFromInput;
    float backgroundColor[4];
    uint64_t backgroundInput;    // slot 0, when from an input
    const uint8_t* commands;     // the ShapeCommandList in the blob, or null
    const uint8_t* commandsEnd;  // the word that ends it (ShapeEnd or an opcode above 5), or null
    uint32_t commandsValueWord;  // the ParameterValues word pair holding the list's address, else 0
};

bool decodeShapeNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

}  // namespace velnorath
