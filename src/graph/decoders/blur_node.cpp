// Kinds 20/21: the input, the size factor and the intensity.
#include "graph/decoders/blur_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

bool decodeBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    BlurFields* f = &p->blur;
    if (!readBlurOpening(c, head, p, &f->tiling, &f->input, nullptr, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, valueModeAt(record[3], 3), 10.0f);
    return !cursor->failed;
}

}  // namespace velnorath
