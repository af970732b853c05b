// Kinds 44/45: the input and the curve data in the blob, one curve (kind 44) or five (master, R,
// G, B, A). No parameters follow the size tail.
#include "graph/decoders/curves_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeCurvesNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    CurvesFields* f = &p->curves;
    const uint8_t b3 = record[3];
    f->curveFlag = (b3 >> 5) & 1;
    f->wrap = (b3 >> 6) & 1;
    f->curveCount = p->head.kind == KindCurvesColor ? kMaxCurves : 1;
    f->input = loadU32(record + 4);
    f->extraWord = loadU32(record + 8);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }
    // Each curve is a u32 key count n and n keys; the next curve follows directly.
    uint64_t offset = loadU32(record + 12);
    for (uint32_t i = 0; i < f->curveCount; ++i) {
        const uint8_t* countWord = blobRange(c, offset, 1, 4);
        if (countWord == nullptr) {
            return false;
        }
        const uint32_t keyCount = loadU32(countWord);
        f->curveKeys[i] = blobRange(c, offset + 4, keyCount, kCurveKeyBytes);
        if (f->curveKeys[i] == nullptr) {
            return false;
        }
        f->curveKeyCount[i] = keyCount;
        offset += 4 + uint64_t(keyCount) * kCurveKeyBytes;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    return !cursor->failed;
}

}  // namespace velnorath
