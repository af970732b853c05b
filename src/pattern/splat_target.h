// What the shape and image splat kernels share: the scatter image addressed in tiled column and row
// parts, the test that skips records whose map would splat NaN, and a record's composite factors.
#pragma once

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

}  // namespace velnorath
