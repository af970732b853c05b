// Kinds 40/41: the program entry, the image input list and the set-up call.
#include "graph/decoders/parameter_program_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

bool decodeParameterProgramNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    ParameterProgramFields* f = &p->parameterProgram;
    const uint8_t b2 = record[2];
    f->valueCount = record[3] >> 5;
    // The node state holds four value results; a larger count would write past them.
    if (f->valueCount > kMaxProgramValues) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    // The program runs later (per pixel or once), so its entry is checked here, not called.
    f->programOffset = cursor->takeU32();
    if (!cursor->failed && !isCodeEntry(c, f->programOffset)) {
        return false;
    }
    if ((b2 & 0x01) != 0) {
        const uint32_t countWord = cursor->takeU32();
        f->inputCount = uint16_t(countWord & 0xFFFF);
        f->inputs = cursor->take(4 * size_t(f->inputCount));
        if (f->inputs == nullptr) {
            return false;
        }
        for (uint32_t i = 0; i < f->inputCount; ++i) {
            if (!isNodeIndex(c, loadU32(f->inputs + 4 * i))) {
                return false;
            }
        }
    }
    if ((b2 & 0x02) != 0) {
        // The set-up call leaves its value in the frame's nodeWord (cleared before decoding); its
        // result words are not read.
        if (callParameterCodeAtCursor(c, cursor) == nullptr) {
            return false;
        }
        f->nodeWord = c->frame.nodeWord;
    }
    return !cursor->failed;
}

}  // namespace velnorath
