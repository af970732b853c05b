// Kinds 24/25: the source and intensity inputs, the size factor, the intensity, the angle, the
// sampling switch and the map offset.
#include "graph/decoders/directional_warp_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

bool decodeDirectionalWarpNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    DirectionalWarpFields* f = &p->directionalWarp;
    const uint8_t b3 = record[3];
    const uint8_t b4 = record[4];
    if (!readDisplacementOpening(c, head, p, &f->tiling, &f->skipPair, &f->input, &f->intensityInput, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, oneBitMode(b3, 2), 0.0f);
    f->angle = readFloatParam(c, cursor, valueModeAt(b3, 0), 0.0f);
    f->nearest = readSwitchParam(c, cursor, b4);
    f->mapOffset = readFloatParam(c, cursor, valueModeAt(b4, 2), 0.0f);
    return !cursor->failed;
}

}  // namespace velnorath
