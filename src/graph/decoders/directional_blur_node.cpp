// Kinds 22/23: the input, the size factor, the intensity and the angle.
#include "graph/decoders/directional_blur_node.h"

#include "graph/node_params.h"

namespace velnorath {

bool decodeDirectionalBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    DirectionalBlurFields* f = &p->directionalBlur;
    const uint8_t b2 = record[2];
    const uint8_t b3 = record[3];
    f->tiling = (b2 >> 3) & 3;
    f->input = loadU32(record + 4);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b2, 0), f->sizeFactor);
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 4), 10.0f);
    f->angle = readFloatParam(c, cursor, valueModeAt(b3, 2), 0.0f);
    return !cursor->failed;
}

}  // namespace velnorath
