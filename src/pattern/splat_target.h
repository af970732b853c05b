// What the shape and image splat kernels share: the scatter image addressed in tiled column and row
// parts, the test that skips records whose map would splat NaN, and a record's composite factors.
#pragma once

#include <bit>
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "pattern/splat_params.h"

namespace velnorath {

// The output image, addressed by tiled column and row parts whose sum is the pixel index.
struct SplatTarget {
    float* data;
    uint32_t log2Width;
    // The strip bits of a column, ((W/4 - 1) << 6). The column's bits inside its strip are left
    // out: records start on whole strips anyway, and the four lanes of a record that did not would
    // still be one strip row of the image, never pixels past its end.
    uint32_t xMask;
    uint32_t yMask;     // (((H - 1) >> 4) << (log2 W + 4)) | 60: rows wrap at the image height
    uint32_t rowStep;   // tiledX(W - 1) + 4: the next row
    uint32_t pairStep;  // tiledX(W - 1) + 8: the row after the next
};

// False, leaving target alone, unless the output has pixels of `format`, at least 16 x 16.
inline bool splatTargetOf(const ImageBuffer* out, PixelFormat format, SplatTarget* target) {
    if (out->data == nullptr || out->format != uint8_t(format) || out->log2Width < 4 || out->log2Height < 4) {
        return false;
    }
    const uint32_t log2Width = out->log2Width;
    const uint32_t lastColumn = tiledX(int32_t(imageWidth(out) - 1));
    target->data = reinterpret_cast<float*>(out->data);
    target->log2Width = log2Width;
    target->xMask = ((imageWidth(out) >> 2) - 1) << 6;
    target->yMask = (((imageHeight(out) - 1) >> 4) << (log2Width + 4)) | constCarryFiller();
    target->rowStep = lastColumn + 4;
    target->pairStep = lastColumn + 8;
    return true;
}

// False when a0 .. b3 hold an infinity or a NaN: such a map (a denormal scale flushed to zero
// gives one) would splat NaN.
inline bool isSplatMapFinite(const PatternInstance& record) {
    const I32x4 exponent = I32x4::broadcast(0x7F800000);
    const I32x4 a = bitCast<I32x4>(F32x4::load(&record.a0)) & exponent;
    const I32x4 b = bitCast<I32x4>(F32x4::load(&record.b0)) & exponent;
    return !anyLaneSet(cmpEq(a, exponent) | cmpEq(b, exponent));
}

// The record's composite factors, in every lane: the premultiplied colour (R A, G A, B A) and A
// (the gray entries' intensity).
struct SplatColour {
    F32x4 r, g, b, a;
};

inline SplatColour colourOf(const PatternInstance& record) {
    const F32x4 colour = F32x4::load(record.colour);
    const F32x4 a = broadcastLane<3>(colour);
    const F32x4 premultiplied = mulInOrder(colour, a);
    return {broadcastLane<0>(premultiplied), broadcastLane<1>(premultiplied), broadcastLane<2>(premultiplied), a};
}

// The columns xs .. xe of a record inside the band bandFirst .. bandLast; false when the record
// has none there.
inline bool recordBandSpan(const PatternInstance& record, int32_t bandFirst, int32_t bandLast, int32_t* xs,
                           int32_t* xe) {
    if (record.x1 < bandFirst || record.x0 > bandLast) return false;
    *xs = record.x0 > bandFirst ? record.x0 : bandFirst;
    *xe = record.x1 < bandLast ? record.x1 : bandLast;
    return *xs <= *xe;
}

// Calls visit(record, xs, xe) for every record of the task whose columns meet the band
// bandFirst .. bandLast, in block order, with its columns inside the band. With columnSpans, four
// spans are tested at a time and only the records they name are read: a block's records spread
// over many bands, so most of them miss any one band. The records found in a run of spans are
// prefetched before the first is visited; streamed out by the writer, they would otherwise come
// from memory one miss at a time.
template <class Visit>
inline void forEachRecordInBand(const SplatParams& params, int32_t bandFirst, int32_t bandLast, Visit visit) {
    const PatternInstance* records = params.begin;
    if (params.columnSpans == nullptr) {
        for (const PatternInstance* record = records; record < params.end; ++record) {
            int32_t xs = 0;
            int32_t xe = 0;
            if (recordBandSpan(*record, bandFirst, bandLast, &xs, &xe)) visit(*record, xs, xe);
        }
        return;
    }
    constexpr uint32_t kRun = 256;
    const uint64_t count = uint64_t(params.end - records);
    // A record meets the band when x1 >= bandFirst and x0 <= bandLast.
    const I32x4 beforeBand = I32x4::broadcast(bandFirst - 1);
    const I32x4 afterBand = I32x4::broadcast(bandLast + 1);
    const I32x4 lowHalf = I32x4::broadcast(0xFFFF);
    uint16_t found[kRun];
    for (uint64_t first = 0; first < count; first += kRun) {
        const uint32_t length = uint32_t(count - first < kRun ? count - first : kRun);
        uint32_t n = 0;
        for (uint32_t i = 0; i < length; i += 4) {
            const I32x4 spans = I32x4::loadAligned(params.columnSpans + first + i);
            const I32x4 meets = cmpGt(shiftRight<16>(spans), beforeBand) & cmpLt(spans & lowHalf, afterBand);
            uint32_t lanes = uint32_t(moveMask(bitCast<U8x16>(meets))) & 0x1111u;
            // NOTE: the spans past the last record are whatever the buffer holds.
            if (length - i < 4) lanes &= (1u << (4 * (length - i))) - 1;
            while (lanes != 0) {
                const uint32_t index = i + (uint32_t(std::countr_zero(lanes)) >> 2);
                lanes &= lanes - 1;
                __builtin_prefetch(records + first + index);
                found[n++] = uint16_t(index);
            }
        }
        for (uint32_t k = 0; k < n; ++k) {
            const PatternInstance& record = records[first + found[k]];
            int32_t xs = 0;
            int32_t xe = 0;
            if (recordBandSpan(record, bandFirst, bandLast, &xs, &xe)) visit(record, xs, xe);
        }
    }
}

}  // namespace velnorath
