// Kinds 8/9: the pattern program, the node lists the program reads, the background and the
// ranges that map the pattern square onto the image.
#include "graph/decoders/pattern_scatter_node.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/pattern_program_format.h"

namespace velnorath {

namespace {

constexpr uint32_t kBackgroundFromInput = 3;
constexpr uint32_t kUnitRange[4] = {0, 0x3F800000, 0, 0x3F800000};
constexpr uint32_t kZeroWords[4] = {0, 0, 0, 0};

// The program's root node lies inside the blob, all its words included. The rest of the program is
// checked once, when the graph is loaded (checkPatternProgram).
const uint8_t* programRoot(const EvaluationContext* c, uint32_t offset) {
    const uint8_t* root = blobRange(c, offset, 1, 4);
    return root != nullptr ? blobRange(c, offset, programNodeWords(root), 4) : nullptr;
}

// A list of count u32 node indices taken from the cursor; false when it does not fit the record
// or an index names no node.
bool takeNodeList(const EvaluationContext* c, RecordCursor* cursor, uint64_t count, const uint8_t** list) {
    const uint8_t* bytes = cursor->take(size_t(count * 4));
    if (bytes == nullptr) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (!isNodeIndex(c, loadU32(bytes + 4 * i))) {
            return false;
        }
    }
    *list = count != 0 ? bytes : nullptr;
    return true;
}

// An empty or reversed axis of a range becomes (0, 1).
void repairRange(float range[4]) {
    for (int axis = 0; axis < 4; axis += 2) {
        if (range[axis] >= range[axis + 1]) {
            range[axis] = 0.0f;
            range[axis + 1] = 1.0f;
        }
    }
}

}  // namespace

bool decodePatternScatterNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    PatternScatterFields* f = &p->patternScatter;
    const uint8_t b3 = record[3];
    const uint8_t b4 = record[4];
    const bool fromInput = ((b3 >> 4) & 3) == kBackgroundFromInput;
    f->tiling = b3 & 3;
    f->patternFlag = record[2] & 1;
    f->patternBits =
        uint8_t((fromInput ? kPatternBackgroundFromInput : 0) | ((b4 & 1) != 0 ? kPatternUseCropRange : 0));
    f->imageInputCount = loadU16(record + 6);
    const uint32_t programOffset = loadU32(record + 8);
    if (programOffset != 0) {
        f->program = programRoot(c, programOffset);
        if (f->program == nullptr) {
            return false;
        }
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    // The extra list (count, then indices) and the image inputs follow each other, so the two
    // lists form one run of m + n indices.
    if ((b4 & 0x02) != 0) {
        f->extraInputCount = cursor->takeU32();
        if (cursor->failed || !takeNodeList(c, cursor, f->extraInputCount, &f->extraInputs)) {
            return false;
        }
    }
    if (!takeNodeList(c, cursor, f->imageInputCount, &f->imageInputs)) {
        return false;
    }

    if (fromInput) {
        f->backgroundInput = cursor->takeU32();
        if (cursor->failed || !isNodeIndex(c, f->backgroundInput)) {
            return false;
        }
    } else if ((p->head.kind & 1) != 0) {
        readWordsParam(c, cursor, valueModeAt(b3, 4), 4, kZeroWords, f->backgroundColor);
    } else {
        const float v = readFloatParam(c, cursor, valueModeAt(b3, 4), 0.0f);
        for (float& word : f->backgroundColor) word = v;
    }
    f->seriesRatio = readFloatParam(c, cursor, valueModeAt(b3, 6), 1.0f);
    f->seriesScale = readFloatParam(c, cursor, valueModeAt(b3, 2), 1.0f);
    readWordsParam(c, cursor, valueModeAt(b4, 5), 4, kUnitRange, f->mapRange);
    readWordsParam(c, cursor, valueModeAt(b4, 3), 4, kUnitRange, f->cropRange);
    repairRange(f->mapRange);
    repairRange(f->cropRange);
    f->nodeWord = c->frame.nodeWord;
    return !cursor->failed;
}

}  // namespace velnorath
