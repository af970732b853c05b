// Kinds 26/27: the input, the size factor, the intensity and the keep-alpha switch.
#include "graph/decoders/sharpen_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeSharpenNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    SharpenFields* f = &p->sharpen;
    const uint8_t b3 = record[3];
    f->tiling = record[2] & 3;
    f->input = loadU32(record + 8);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    // From here the read order must match the record's layout, or one value's bytes are taken for
    // another's.
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    // Byte 3 packs two modes: 0x42 gives 2 here and 1 for the intensity.
    readPairParam(c, cursor, valueModeAt(b3, 5), f->sizeFactor);
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 1), 1.0f);
    f->keepAlpha = readSwitchParam(c, cursor, record[4]);
    // The reads are not checked one by one; a short record is refused here.
    return !cursor->failed;
}

}  // namespace velnorath
