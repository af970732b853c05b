/*
 * Fixed-offset flags and input indices are taken straight from the record, then the variable tail
 * is read through head->cursor, each read starting where the last one stopped. False means a bad
 * input index; a tail cut short shows only in cursor->failed, which the caller has to test.
 */
#include "graph/decoders/record_openings.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool readDisplacementOpening(EvaluationContext* c, NodeRecordHead* head, NodeParams* p, uint32_t* tiling,
                             uint32_t* skipPair, uint64_t* input, uint64_t* secondInput, float sizeFactor[2]) {
    const uint8_t* record = head->record;
    const uint8_t b3 = record[3];
    *tiling = record[2] & 3;
    *skipPair = (b3 >> 6) & 1;
    *input = loadU32(record + 8);
    *secondInput = loadU32(record + 12);
    // On refusal the four outputs above are already written, so the caller must not use them.
    if (!isNodeIndex(c, *input) || !isNodeIndex(c, *secondInput)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b3, 4), sizeFactor);
    // Example: b3 = 0x60 gives size factor mode 2 and skip flag 1.
    if (*skipPair != 0) {
        cursor->take(8);
    }
    return true;
}

bool readBlurOpening(EvaluationContext* c, NodeRecordHead* head, NodeParams* p, uint32_t* tiling, uint64_t* input,
                     uint64_t* guideInput, float sizeFactor[2]) {
    const uint8_t* record = head->record;
    const uint8_t b2 = record[2];
    *tiling = (b2 >> 3) & 3;
    *input = loadU32(record + 4);
    if (guideInput != nullptr) {
        *guideInput = loadU32(record + 8);
    }
    if (!isNodeIndex(c, *input) || (guideInput != nullptr && !isNodeIndex(c, *guideInput))) {
        return false;
    }

    readNodeSizeHeader(c, &head->cursor, head->dynamicSize, &p->head);
    readPairParam(c, &head->cursor, valueModeAt(b2, 0), sizeFactor);
    return true;
}

}  // namespace velnorath
