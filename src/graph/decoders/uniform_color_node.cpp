// Kinds 12/13: one colour, a gray level for kind 12.
#include "graph/decoders/uniform_color_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

constexpr uint32_t kOpaqueBlack[4] = {0, 0, 0, 0x3F800000};

}  // namespace

bool decodeUniformColorNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    UniformColorFields* f = &p->uniformColor;
    const ValueMode mode = valueModeAt(head->record[2], 0);
    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    if ((p->head.kind & 1) != 0) {
        readColorParam(c, cursor, mode, kOpaqueBlack, f->color);
    } else {
        // A gray level is no colour: mode 3 reads as Absent.
        const float v = readFloatParam(c, cursor, mode, 0.0f);
        for (float& word : f->color) word = v;
    }
    return !cursor->failed;
}

}  // namespace velnorath
