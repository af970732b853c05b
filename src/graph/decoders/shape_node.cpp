// Kinds 10/11: the shape command list and the background it is drawn over.
#include "graph/decoders/shape_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

constexpr uint32_t kBackgroundFromInput = 3;
constexpr uint32_t kZeroWords[4] = {0, 0, 0, 0};

enum ShapeOpcode : uint8_t {
    ShapeEnd = 0,
    ShapePolygon = 1,
    ShapeRecord2 = 2,
    ShapeSetColour = 3,
    ShapeRecord4 = 4,
    ShapeRecord5 = 5,
};

// Whether the command list at blob offset `offset` ends with ShapeEnd inside the blob, every
// command of a known opcode and whole. The fill kernels walk the list once per tile without
// bounds, so this walk is what keeps them inside the blob.
bool isShapeCommandList(const EvaluationContext* c, uint64_t offset) {
    const uint64_t blobBytes = uint64_t(c->layout.blobEnd - c->layout.blobStart);
    const uint8_t* blob = c->layout.blobStart;
    // Every step moves at least one word forward, so the walk ends within blobBytes / 4 steps.
    while (offset <= blobBytes && blobBytes - offset >= 4) {
        const uint64_t wordsLeft = (blobBytes - offset) / 4;
        const uint8_t opcode = blob[offset];
        uint64_t words = 1;
        switch (opcode) {
            case ShapeEnd:
                return true;
            case ShapeSetColour:
                break;
            case ShapeRecord5:
                words = 4;
                break;
            case ShapePolygon:
            case ShapeRecord2:
            case ShapeRecord4: {
                if (wordsLeft < 2) {
                    return false;
                }
                const uint64_t n = loadU32(blob + offset + 4);
                // Polygon and record 2: 2 + 2n words; record 4: 8 bytes and 3n u16 padded to a word.
                words = opcode == ShapeRecord4 ? (8 + 2 * (3 * n + (n & 1))) / 4 : 2 + 2 * n;
                break;
            }
            default:
                return false;  // no kernel knows the length of other commands
        }
        if (words > wordsLeft) {
            return false;
        }
        offset += 4 * words;
    }
    return false;
}

}  // namespace

bool decodeShapeNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    ShapeFields* f = &p->shape;
    const uint8_t b3 = record[3];
    const ValueMode backgroundMode = valueModeAt(b3, 5);
    f->shapeFlag = record[2] & 1;
    f->backgroundFromInput = uint32_t(backgroundMode) == kBackgroundFromInput ? 1 : 0;
    const uint32_t commands = loadU32(record + 4);
    if ((b3 & 0x10) != 0) {
        // The host's list: its pointer sits in a ParameterValues word pair.
        if (uint64_t(commands) + 1 >= parameterValueWords(c)) {
            return false;
        }
        f->commandsValueWord = commands;
    } else {
        if (!isShapeCommandList(c, commands)) {
            return false;
        }
        f->commands = c->layout.blobStart + commands;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    if (f->backgroundFromInput != 0) {
        f->backgroundInput = cursor->takeU32();
        if (cursor->failed || !isNodeIndex(c, f->backgroundInput)) {
            return false;
        }
    } else if ((p->head.kind & 1) != 0) {
        readWordsParam(c, cursor, backgroundMode, 4, kZeroWords, f->backgroundColor);
    } else {
        const float v = readFloatParam(c, cursor, backgroundMode, 0.0f);
        for (float& word : f->backgroundColor) word = v;
    }
    return !cursor->failed;
}

}  // namespace velnorath
