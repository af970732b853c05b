// Kinds 16/17: the input, the height input, the light's intensity and angle and the two colours.
#include "graph/decoders/emboss_node.h"

#include <bit>

#include "graph/decoders/node_params.h"
#include "graph/decoders/record_openings.h"

namespace velnorath {

namespace {

constexpr uint32_t kHighlightDefaults[4] = {0x3F800000, 0x3F800000, 0x3F800000, 0};
constexpr uint32_t kShadowDefaults[4] = {0, 0, 0, 0};

// Kind 17 reads a colour; kind 16 one gray level copied to all four words.
void readEmbossColor(EvaluationContext* c, RecordCursor* cursor, bool color, ValueMode mode, const uint32_t* defaults,
                     float* out) {
    if (color) {
        readColorParam(c, cursor, mode, defaults, out);
        return;
    }
    const float v = readFloatParam(c, cursor, mode, std::bit_cast<float>(defaults[0]));
    for (int k = 0; k < 4; ++k) out[k] = v;
}

}  // namespace

bool decodeEmbossNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    EmbossFields* f = &p->emboss;
    const uint8_t b4 = record[4];
    const bool color = (p->head.kind & 1) != 0;
    if (!readDisplacementOpening(c, head, p, &f->tiling, &f->skipPair, &f->input, &f->heightInput, f->sizeFactor)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    f->intensity = readFloatParam(c, cursor, valueModeAt(b4, 6), 5.0f);
    f->angle = readFloatParam(c, cursor, valueModeAt(b4, 4), 0.0f);
    readEmbossColor(c, cursor, color, valueModeAt(b4, 2), kHighlightDefaults, f->highlightColor);
    readEmbossColor(c, cursor, color, valueModeAt(b4, 0), kShadowDefaults, f->shadowColor);
    // The highlight of a colour node never carries alpha.
    if (color) {
        f->highlightColor[3] = 0.0f;
    }
    return !cursor->failed;
}

}  // namespace velnorath
