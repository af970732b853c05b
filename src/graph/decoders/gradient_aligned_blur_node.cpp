// Kinds 18/19: the input, the guide input, the size factor, the intensity and the angle.
#include "graph/decoders/gradient_aligned_blur_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

bool decodeGradientAlignedBlurNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    GradientAlignedBlurFields* f = &p->gradientAlignedBlur;
    const uint8_t b3 = record[3];
    if (!readBlurOpening(c, head, p, &f->tiling, &f->input, &f->guideInput, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 3), 1.0f);
    f->angle = readFloatParam(c, cursor, valueModeAt(b3, 1), 0.0f);
    return !cursor->failed;
}

}  // namespace velnorath
