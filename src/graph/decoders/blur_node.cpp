// Kinds 20/21: the input, the size factor and the intensity.
#include "graph/decoders/blur_node.h"

#include "graph/node_params.h"

namespace velnorath {

bool decodeBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    BlurFields* f = &p->blur;
    const uint8_t b2 = record[2];
    f->tiling = (b2 >> 3) & 3;
    f->input = loadU32(record + 4);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b2, 0), f->sizeFactor);
    f->intensity = readFloatParam(c, cursor, valueModeAt(record[3], 3), 10.0f);
    return !cursor->failed;
}

}  // namespace velnorath
