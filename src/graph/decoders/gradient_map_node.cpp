// Kinds 0/1: the input, the key list and how its keys are encoded.
#include "graph/decoders/gradient_map_node.h"

#include <algorithm>

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

constexpr uint32_t kKeyModeSmoothedStops = 1;
constexpr uint32_t kKeyModePoints = 2;

// Bytes of one key as the planner and the table builders read it.
uint64_t gradientKeyBytes(uint32_t keyMode, bool floatKeys, bool color) {
    if (keyMode == kKeyModePoints) {
        return color ? 20 : 8;  // f32 position, then one value or four
    }
    uint64_t bytes = floatKeys ? (color ? 20 : 8) : (color ? 6 : 4);
    if (keyMode == kKeyModeSmoothedStops) {
        bytes += floatKeys ? 4 : 2;  // the bias after each stop
    }
    return bytes;
}

}  // namespace

bool decodeGradientMapNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    GradientMapFields* f = &p->gradientMap;
    f->wrap = (record[3] >> 3) & 1;
    f->floatKeys = (record[3] >> 4) & 1;
    f->keyMode = (record[3] >> 5) & 3;
    f->input = loadU32(record + 4);
    f->keyCount = loadU16(record + 8);
    uint32_t keyOffset = loadU32(record + 12);
    if (f->keyMode == kKeyModePoints) {
        f->keyParam = loadU32(record + 12);
        keyOffset = loadU32(record + 16);
    }
    if (!isNodeIndex(c, f->input)) {
        return false;
    }
    // Point and step lists are read from their first key on whatever the count, so that key must
    // lie inside the blob too.
    const bool color = (p->head.kind & 1) != 0;
    const uint64_t keysRead = f->keyMode >= kKeyModePoints ? std::max<uint64_t>(f->keyCount, 1) : f->keyCount;
    f->keys = blobRange(c, keyOffset, keysRead, gradientKeyBytes(f->keyMode, f->floatKeys != 0, color));
    if (f->keys == nullptr) {
        return false;
    }

    readNodeSizeHeader(c, &head->cursor, head->dynamicSize, &p->head);
    return !head->cursor.failed;
}

}  // namespace velnorath
