// Kinds 34/35: the text and font (from the blob or the parameter values), the background (a colour
// or an input), the text colour, matrix, origin, size and alignment.
#include "graph/decoders/text_node.h"

#include <bit>

#include "graph/decoders/node_params.h"
#include "image/simd.h"

namespace velnorath {

namespace {

constexpr uint8_t kBackgroundFromInput = 3;
constexpr uint8_t kAlignmentDynamic = 3;

// Font data in the blob: u32 font id, a second word, then the font bytes.
constexpr uint64_t kFontHeadBytes = 8;

constexpr uint32_t kOne = 0x3F800000;
constexpr uint32_t kBackgroundDefaults[4] = {0, 0, 0, kOne};
constexpr uint32_t kTextColorDefaults[4] = {kOne, kOne, kOne, kOne};
constexpr uint32_t kMatrixDefaults[4] = {kOne, 0, 0, kOne};
constexpr uint32_t kOriginDefaults[2] = {0, 0};

// The text from the blob: a u32 count of code points, then the code points. Offset 0: no text.
bool readBlobText(const EvaluationContext* c, uint32_t offset, TextFields* f) {
    if (offset == 0) {
        return true;
    }
    const uint8_t* countWord = blobRange(c, offset, 1, 4);
    if (countWord == nullptr) {
        return false;
    }
    f->textLength = loadU32(countWord);
    f->text = blobRange(c, uint64_t(offset) + 4, f->textLength, 4);
    return f->text != nullptr;
}

// The text from the values, a pointer input's array: only the word pair is checked here. The
// decoder also runs while a graph loads, when no host address may be followed, so the host's array
// is measured by hostTextLength when the node is evaluated.
bool readValueText(const EvaluationContext* c, uint32_t word, TextFields* f) {
    f->textFromValues = true;
    f->textLength = 0;
    return readValuePointer(c, word, VelnorathTypePointer, &f->text);
}

// The alignment a Dynamic entry gives: result word 0 + 0.5, at least 0 (NaN too), at most 2,
// truncated.
uint32_t dynamicAlignment(const uint32_t* results) {
    float v = std::bit_cast<float>(results[0]) + 0.5f;
    v = v > 0.0f ? v : 0.0f;  // MAXSS order: a NaN gives 0
    if (v >= 2.0f) {
        v = 2.0f;
    }
    return uint32_t(truncateToInt32(v));
}

}  // namespace

uint32_t hostTextLength(const uint8_t* text) {
    uint32_t length = 0;
    if (text != nullptr) {
        while (length != kMaxHostTextLength && loadU32(text + 4 * uint64_t(length)) != 0) {
            ++length;
        }
    }
    return length;
}

bool decodeTextNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    TextFields* f = &p->text;
    const uint8_t b3 = record[3];
    const uint8_t b4 = record[4];
    const bool color = p->head.kind == KindTextColor;
    const bool backgroundFromInput = (b3 >> 6) == kBackgroundFromInput;
    const uint8_t alignment = (b4 >> 4) & 3;
    f->textTiling = b4 & 3;
    f->textFlags = backgroundFromInput ? kTextBackgroundFromInput : 0;
    if (alignment != kAlignmentDynamic) {
        f->textFlags |= uint32_t(alignment) << kTextAlignmentShift;
    }

    const uint32_t textWord = loadU32(record + 8);
    const bool textFromValues = (b4 & 0x08) != 0;
    if (!(textFromValues ? readValueText(c, textWord, f) : readBlobText(c, textWord, f))) {
        return false;
    }
    const uint32_t fontWord = loadU32(record + 12);
    if ((b4 & 0x04) != 0) {
        // Font id and face index, as PushSetInput stored them.
        if (uint64_t(fontWord) + 1 >= parameterValueWords(c)) {
            return false;
        }
        f->fontId = c->frame.values[fontWord];
        f->fontFace = c->frame.values[fontWord + 1];
    } else if (fontWord != 0) {
        const uint8_t* fontHead = blobRange(c, fontWord, kFontHeadBytes, 1);
        if (fontHead == nullptr) {
            return false;
        }
        f->fontId = loadU32(fontHead);
        f->fontFace = loadU16(record + 6);
        f->font = fontHead + kFontHeadBytes;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    if (backgroundFromInput) {
        f->backgroundInput = cursor->takeU32();
        if (!cursor->failed && !isNodeIndex(c, f->backgroundInput)) {
            return false;
        }
    } else if (color) {
        readWordsParam(c, cursor, valueModeAt(b3, 6), 4, kBackgroundDefaults, f->backgroundColor);
    } else {
        const float v = readFloatParam(c, cursor, valueModeAt(b3, 6), 0.0f);
        f->backgroundColor[0] = f->backgroundColor[1] = f->backgroundColor[2] = v;
        f->backgroundColor[3] = 1.0f;
    }
    if (color) {
        readColorParam(c, cursor, valueModeAt(b3, 4), kTextColorDefaults, f->textColor);
    } else {
        const float v = readFloatParam(c, cursor, valueModeAt(b3, 4), 1.0f);
        f->textColor[0] = f->textColor[1] = f->textColor[2] = v;
        f->textColor[3] = 1.0f;
    }
    readWordsParam(c, cursor, valueModeAt(b3, 2), 4, kMatrixDefaults, f->textMatrix);
    readWordsParam(c, cursor, valueModeAt(b3, 0), 2, kOriginDefaults, f->textOrigin);
    f->fontSize = readFloatParam(c, cursor, valueModeAt(b4, 6), 0.25f);
    if (alignment == kAlignmentDynamic) {
        if (const uint32_t* results = callParameterCodeAtCursor(c, cursor)) {
            f->textFlags |= dynamicAlignment(results) << kTextAlignmentShift;
        }
    }
    return !cursor->failed;
}

}  // namespace velnorath
