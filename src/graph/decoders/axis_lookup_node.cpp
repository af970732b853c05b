// Kinds 38/39: the coordinate map and source inputs, the axis, the wrap flag and the position.
#include "graph/decoders/axis_lookup_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeAxisLookupNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    AxisLookupFields* f = &p->axisLookup;
    const uint8_t b3 = record[3];
    f->wrap = b3 & kAxisLookupWrap;
    f->axis = (b3 >> 3) & 1;
    f->mapInput = loadU32(record + 4);
    f->input = loadU32(record + 8);
    if (!isNodeIndex(c, f->mapInput) || !isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    f->position = readFloatParam(c, cursor, valueModeAt(b3, 4), 0.0f);
    return !cursor->failed;
}

}  // namespace velnorath
