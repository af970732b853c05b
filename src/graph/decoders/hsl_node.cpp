// Kind 29: the input, then hue, saturation and lightness.
#include "graph/decoders/hsl_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeHslNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    HslFields* f = &p->hsl;
    const uint8_t b3 = record[3];
    f->input = loadU32(record + 4);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    // This must run before the three reads: it moves the cursor past the size tail and writes the
    // node's final size into the parameter values, where the code of a dynamic hue, saturation or
    // lightness can find it.
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    f->hue = readFloatParam(c, cursor, valueModeAt(b3, 5), 0.5f);
    f->saturation = readFloatParam(c, cursor, valueModeAt(b3, 3), 0.5f);
    f->lightness = readFloatParam(c, cursor, valueModeAt(b3, 1), 0.5f);
    return !cursor->failed;
}

}  // namespace velnorath
