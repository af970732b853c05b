// Kinds 2/3: the two inputs, the optional mask, the opacity and the clip.
#include "graph/decoders/blend_node.h"

#include "graph/decoders/node_params.h"

namespace velnorath {

namespace {

enum ClipSource : uint8_t {
    ClipNone = 0,
    ClipInlineRect = 1,    // four u16 in the record
    ClipBlobRects = 2,     // u32 offset from the blob start
    ClipValuePointer = 3,  // u32 index of a ParameterValues word pair holding a pointer
};

// One clip rectangle: four u16.
constexpr uint64_t kClipRectBytes = 8;

}  // namespace

bool decodeBlendNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    BlendFields* f = &p->blend;
    const uint8_t b2 = record[2];
    const uint8_t b3 = record[3];
    const bool hasMask = (b3 & 0x10) != 0;
    f->blendFlags = uint32_t((b3 >> 5) & 1) | uint32_t(b2 & 0x02) | (hasMask ? kBlendFlagMask : 0) |
                    uint32_t((b3 >> 2) & 3) << kBlendAlphaModeShift;
    f->blendMode = record[4] >> 4;
    f->background = loadU32(record + 8);
    f->foreground = loadU32(record + 12);
    // Modes past the op table have no kernel.
    if (f->blendMode >= kBlendModeCount || !isNodeIndex(c, f->background) || !isNodeIndex(c, f->foreground)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    if (hasMask) {
        f->mask = cursor->takeU32();
        if (!cursor->failed && !isNodeIndex(c, f->mask)) {
            return false;
        }
    }
    f->opacity = readFloatParam(c, cursor, valueModeAt(b3, 6), 1.0f);

    switch (b3 & 3) {
        case ClipInlineRect:
            if (const uint8_t* words = cursor->take(kClipRectBytes)) {
                for (int k = 0; k < 4; ++k) {
                    f->clipRect[k] = loadU16(words + 2 * k);
                }
                f->blendFlags |= kBlendFlagClipRect;
            }
            break;
        case ClipBlobRects: {
            const uint32_t offset = cursor->takeU32();
            if (cursor->failed) {
                break;
            }
            f->clipRects = blobRange(c, offset, 1, kClipRectBytes);
            if (f->clipRects == nullptr) {
                return false;
            }
            f->blendFlags |= kBlendFlagClipRects;
            break;
        }
        case ClipValuePointer: {
            const uint32_t word = cursor->takeU32();
            if (cursor->failed) {
                break;
            }
            if (!readValuePointer(c, word, VelnorathTypePointer, &f->clipRects)) {
                return false;
            }
            f->blendFlags |= kBlendFlagClipRects;
            break;
        }
        default:
            break;
    }
    return !cursor->failed;
}

}  // namespace velnorath
