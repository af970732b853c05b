// Kinds 42/43: the mask and optional second input, the size factor, the maximum distance and the
// metric.
#include "graph/decoders/distance_node.h"

#include <bit>

#include "graph/decoders/node_params.h"
#include "image/simd.h"

namespace velnorath {

namespace {

constexpr uint8_t kMetricDynamic = 7;

// Selectors 0-6 give their bits 0-1, selector 7 the code's result word 0 + 0.5 truncated to a
// signed 64-bit integer, taken as u32. Either is then limited to DistanceMaximum as an unsigned
// number, so negative results (and selector 3) give DistanceMaximum.
uint32_t limitMetric(uint32_t metric) { return metric < DistanceMaximum ? metric : DistanceMaximum; }

uint32_t dynamicMetric(const uint32_t* results) {
    const float v = std::bit_cast<float>(results[0]) + 0.5f;
    return uint32_t(uint64_t(truncateToInt64(v)));
}

}  // namespace

bool decodeDistanceNode(EvaluationContext* c, NodeRecordHead* head, NodeParams* p) {
    const uint8_t* record = head->record;
    DistanceFields* f = &p->distance;
    const uint8_t b3 = record[3];
    const uint8_t selector = record[4] & 7;
    f->tiling = record[2] & 3;
    f->hasSecondInput = b3 & kDistanceHasSecondInput;
    f->attenuateByDistance = b3 & kDistanceAttenuateByDistance;
    f->metric = limitMetric(selector & 3);
    f->input = loadU32(record + 8);
    if (!isNodeIndex(c, f->input)) {
        return false;
    }
    if (f->hasSecondInput != 0) {
        f->secondInput = loadU32(record + 12);
        if (!isNodeIndex(c, f->secondInput)) {
            return false;
        }
    }

    RecordCursor* cursor = &head->cursor;
    readNodeSizeHeader(c, cursor, head->dynamicSize, &p->head);
    readPairParam(c, cursor, valueModeAt(b3, 4), f->sizeFactor);
    f->maxDistance = readFloatParam(c, cursor, valueModeAt(b3, 0), 10.0f);
    if (selector == kMetricDynamic) {
        if (const uint32_t* results = callParameterCodeAtCursor(c, cursor)) {
            f->metric = limitMetric(dynamicMetric(results));
        }
    }
    return !cursor->failed;
}

}  // namespace velnorath
