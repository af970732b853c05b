// Kinds 22/23: the input, the size factor, the intensity and the angle.
#include "graph/decoders/directional_blur_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

bool decodeDirectionalBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    DirectionalBlurFields* f = &p->directionalBlur;
    const uint8_t b3 = record[3];
    if (!readBlurOpening(c, head, p, &f->tiling, &f->input, nullptr, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 4), 10.0f);
    f->angle = readFloatParam(c, cursor, valueModeAt(b3, 2), 0.0f);
    return !cursor->failed;
}

}  // namespace velnorath
