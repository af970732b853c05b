// Kind 37: the height input, the size factor, the intensity, the y flip and the height-to-alpha
// switch.
#include "graph/decoders/normal_map_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

enum FlipYSelector : uint8_t {
    FlipYNone = 0,     // flipY 0, flipYSet 0
    FlipYOff = 1,      // flipY 0, flipYSet 1
    FlipYOn = 2,       // flipY 1, flipYSet 1
    FlipYDynamic = 3,  // flipY from the code, flipYSet 1
};

}  // namespace

bool decodeNormalMapNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    NormalMapFields* f = &p->normalMap;
    const uint8_t b3 = record[3];
    const uint8_t selector = b3 & 3;
    f->tiling = record[2] & 3;
    f->flipYSet = selector != FlipYNone ? 1 : 0;
    f->flipY = selector == FlipYOn ? 1 : 0;
    f->input = loadU32(record + 8);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b3, 4), f->sizeFactor);
    f->intensity = readFloatParam(c, cursor, valueModeAt(b3, 2), 1.0f);
    if (selector == FlipYDynamic) {
        // Compared as an integer, like a switch.
        const uint32_t* results = callParameterCodeAtCursor(c, cursor);
        f->flipY = results != nullptr && results[0] != 0 ? 1 : 0;
    }
    f->heightToAlpha = readSwitchParam(c, cursor, record[4]);
    return !cursor->failed;
}

}  // namespace velnorath
