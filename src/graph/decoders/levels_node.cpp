// Kinds 30/31: the input, then the five ranges. Kind 31 reads four words per value, kind 30 one
// (a Constant takes 4 bytes), which is copied into the other three words once all five are read.
#include "graph/decoders/levels_node.h"

#include <initializer_list>

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

constexpr uint32_t kHalf = 0x3F000000;
constexpr uint32_t kOne = 0x3F800000;
constexpr uint32_t kMidtoneDefaults[4] = {kHalf, kHalf, kHalf, kHalf};
constexpr uint32_t kOutLowDefaults[4] = {0, 0, 0, 0};
constexpr uint32_t kOutHighDefaults[4] = {kOne, kOne, kOne, kOne};

}  // namespace

bool decodeLevelsNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    LevelsFields* f = &p->levels;
    const uint8_t b2 = record[2];
    const uint8_t b3 = record[3];
    f->clampInput = b3 & 1;
    f->input = loadU32(record + 4);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    const uint64_t words = p->head.kind == KindLevelsColor ? 4 : 1;
    // inLow and inHigh are never absent; their defaults only stand in for a failed read.
    readWordsParam(c, cursor, oneBitMode(b2, 0), words, kOutLowDefaults, f->inLow);
    readWordsParam(c, cursor, oneBitMode(b3, 7), words, kOutHighDefaults, f->inHigh);
    readWordsParam(c, cursor, valueModeAt(b3, 5), words, kMidtoneDefaults, f->midtone);
    readWordsParam(c, cursor, valueModeAt(b3, 3), words, kOutLowDefaults, f->outLow);
    readWordsParam(c, cursor, valueModeAt(b3, 1), words, kOutHighDefaults, f->outHigh);
    if (words == 1) {
        for (float* value : {f->inLow, f->inHigh, f->midtone, f->outLow, f->outHigh}) {
            value[1] = value[2] = value[3] = value[0];
        }
    }
    return !cursor->failed;
}

}  // namespace velnorath
