// Kinds 4/5: the sampling level, the matrix, the offset and the border colour, each chosen by a
// selector that reads a parameter, inline values or nothing.
#include "graph/decoders/transform_node.h"

#include <bit>
#include <cmath>

#include "graph/decoders/node_params.h"
#include "image/simd.h"

namespace velnorath {

namespace {

constexpr uint32_t kLevelDynamic = 30;
constexpr uint32_t kLevelUnset = 31;
constexpr uint32_t kMatrixInline = 3;
constexpr uint32_t kOffsetUnwritten = 3;
constexpr uint32_t kBorderWhite = 4;
constexpr uint32_t kBorderOpaqueBlack = 5;

constexpr uint32_t kIdentityMatrix[4] = {0x3F800000, 0, 0, 0x3F800000};
constexpr uint32_t kZeroWords[4] = {0, 0, 0, 0};

// 2^e, negated when negate; exponents past the f32 range give infinity or zero.
float powerOfTwo(int e, bool negate) {
    const float v = ldexpf(1.0f, e);
    return negate ? -v : v;
}

// result + 0.5, max with 0 first (a NaN gives 0), values of 255 or more taken as 255, truncated.
uint16_t dynamicLevel(uint32_t resultBits) {
    float v = std::bit_cast<float>(resultBits) + 0.5f;
    v = v > 0.0f ? v : 0.0f;
    if (v >= 255.0f) {
        v = 255.0f;
    }
    return uint16_t(truncateToInt32(v));
}

}  // namespace

bool decodeTransformNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    TransformFields* f = &p->transform;
    const uint32_t matrixSelector = (record[3] >> 2) & 7;
    const uint32_t borderSelector = record[3] >> 5;
    const uint32_t levelSelector = record[4] & 31;
    const uint32_t offsetSelector = record[4] >> 5;
    const int ex = int8_t(record[6]);
    const int ey = int8_t(record[7]);
    f->tiling = (record[2] >> 1) & 3;
    f->bilinear = (record[3] >> 1) & 1;
    f->input = loadU32(record + 8);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);

    f->levelSet = levelSelector < kLevelUnset ? 1 : 0;
    if (levelSelector == kLevelDynamic) {
        const uint32_t* results = callParameterCodeAtCursor(c, cursor);
        f->level = results != nullptr ? dynamicLevel(results[0]) : 0;
    } else {
        f->level = uint16_t(levelSelector);
    }

    if (matrixSelector < kMatrixInline) {
        readWordsParam(c, cursor, ValueMode(matrixSelector), 4, kIdentityMatrix, f->matrix);
    } else if (matrixSelector == kMatrixInline) {
        if (const uint8_t* bytes = cursor->take(8)) {
            f->matrix[0] = loadF32(bytes);
            f->matrix[3] = loadF32(bytes + 4);
        }
    } else {
        // Selectors 4-7: bit 0 negates a, bit 1 negates d.
        f->matrix[0] = powerOfTwo(ex, (matrixSelector & 1) != 0);
        f->matrix[3] = powerOfTwo(ey, (matrixSelector & 2) != 0);
    }

    // Selector 3 reads nothing and leaves the Absent default (0, 0) from the cleared block.
    if (offsetSelector < kOffsetUnwritten) {
        readWordsParam(c, cursor, ValueMode(offsetSelector), 2, kZeroWords, f->offset);
    } else if (offsetSelector > kOffsetUnwritten) {
        if (const uint8_t* bytes = cursor->take(4)) {
            f->offset[0] = powerOfTwo(int16_t(loadU16(bytes)), (offsetSelector & 1) != 0);
            f->offset[1] = powerOfTwo(int16_t(loadU16(bytes + 2)), (offsetSelector & 2) != 0);
        }
    }

    // Selectors 6 and 7 leave the Absent default (0, 0, 0, 0).
    if (borderSelector < kBorderWhite) {
        if ((p->head.kind & 1) != 0) {
            readColorParam(c, cursor, ValueMode(borderSelector), kZeroWords, f->borderColor);
        } else {
            const float v = readFloatParam(c, cursor, ValueMode(borderSelector), 0.0f);
            for (float& word : f->borderColor) word = v;
        }
    } else if (borderSelector == kBorderWhite) {
        for (float& word : f->borderColor) word = 1.0f;
    } else if (borderSelector == kBorderOpaqueBlack) {
        f->borderColor[3] = 1.0f;
    }
    return !cursor->failed;
}

}  // namespace velnorath
