// Kind 6: the channel weights and the background level.
#include "graph/decoders/grayscale_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

// The reads after the size header share one cursor and follow the order of the values in the
// record, so the weights must come before the background level; a value that is present moves the
// cursor to the next one.
bool decodeGrayscaleNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    GrayscaleFields* f = &p->grayscale;
    f->flatten = record[2] & 1;
    f->input = loadU32(record + 4);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readWordsParam(c, cursor, valueModeAt(record[3], 6), 4, kGrayscaleWeightDefaults, f->weights);
    f->backgroundLevel = readFloatParam(c, cursor, valueModeAt(record[3], 4), 1.0f);
    return !cursor->failed;
}

}  // namespace velnorath
