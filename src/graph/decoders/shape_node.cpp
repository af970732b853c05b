// Kinds 10/11: the shape command list and the background it is drawn over.
#include "graph/decoders/shape_node.h"

#include "graph/decoders/node_params.h"
#include "pattern/shape_commands.h"

namespace velnorath {

namespace {

constexpr uint32_t kBackgroundFromInput = 3;
constexpr uint32_t kZeroWords[4] = {0, 0, 0, 0};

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
        // The host's list: its pointer is the value of a pointer input, read when the node is
        // planned.
        const uint8_t* unused = nullptr;
        if (!readValuePointer(c, commands, VelnorathTypePointer, &unused)) {
            return false;
        }
        f->commandsValueWord = commands;
    } else {
        // The graph's list: it must end inside the blob, every command whole. The kernels walk it
        // once per tile up to the end found here.
        const uint64_t blobBytes = uint64_t(c->layout.blobEnd - c->layout.blobStart);
        if (commands > blobBytes) {
            return false;
        }
        f->commands = c->layout.blobStart + commands;
        f->commandsEnd = findShapeListEnd(f->commands, blobBytes - commands);
        if (f->commandsEnd == nullptr) {
            return false;
        }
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
