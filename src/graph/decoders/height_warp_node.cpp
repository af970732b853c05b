// Kinds 14/15: the input, the height input, the size factor, the intensity and the sampling switch.
#include "graph/decoders/height_warp_node.h"

#include "graph/node_params.h"

namespace velnorath {

bool decodeHeightWarpNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    HeightWarpFields* f = &p->heightWarp;
    const uint8_t b3 = record[3];
    f->tiling = record[2] & 3;
    f->skipPair = (b3 >> 6) & 1;
    f->input = loadU32(record + 8);
    f->heightInput = loadU32(record + 12);
    if (!isNodeIndex(c, f->input) || !isNodeIndex(c, f->heightInput)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b3, 4), f->sizeFactor);
    if (f->skipPair != 0) {
        cursor->take(8);
    }
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 0), 1.0f);
    f->nearest = readSwitchParam(c, cursor, record[4]);
    return !cursor->failed;
}

}  // namespace velnorath
