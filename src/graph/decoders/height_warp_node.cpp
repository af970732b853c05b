// Kinds 14/15: the input, the height input, the size factor, the intensity and the sampling switch.
#include "graph/decoders/height_warp_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

bool decodeHeightWarpNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    HeightWarpFields* f = &p->heightWarp;
    const uint8_t b3 = record[3];
    if (!readDisplacementOpening(c, head, p, &f->tiling, &f->skipPair, &f->input, &f->heightInput, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 0), 1.0f);
    f->nearest = readSwitchParam(c, cursor, record[4]);
    return !cursor->failed;
}

}  // namespace velnorath
