// HeightGradientIterator: a cursor over a height image in the micro-tiled layout that yields the
// backward differences dx = h(x, y) - h(x - 1, y) and dy = h(x, y) - h(x, y - 1) of one vector of
// pixels per step, in the order a rectangle kernel walks its output: tile rows top to bottom, the
// tiles of a row left to right, the four strips of a tile left to right, each strip from its top
// row down.
//
//   L16 heights: eight 16-bit lanes per step, the four columns of a strip on two rows (lanes 0-3
//                the upper row); the differences are exact wrapping 16-bit subtractions.
//   L32f heights: four f32 lanes per step, the four columns of a strip on one row.
//
// Edges: on an axis that wraps, column 0 takes column W - 1 as its left neighbour and row 0 takes
// row H - 1 as its upper one. Under NoWrapX (NoWrapY) column 0 (row 0) is its own neighbour, so
// its dx (dy) is 0. The clamps are decided from the rectangle's first tile, so a rectangle that
// begins inside the image reads its left and upper neighbours from the image whatever the flags,
// and the result does not depend on how the image is cut into rectangles.
//
// Calling order for a rectangle [x0, x1) x [y0, y1) of tiles: init; per tile row startRow; per
// tile and per strip begin, next 16 (L32f) or 8 (L16) times, nextStrip; after the row nextTileRow.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "runtime/kernel_task.h"

namespace velnorath {

struct HeightGradientIterator {
    const uint8_t* data;      // the height image's pixels
    TiledAddressMasks masks;  // of the height image, wrapping on both axes
    uint64_t width;           // the owner's output size, its loop bounds
    uint64_t height;
    uint32_t stripStep;        // one strip right, in the x part
    uint32_t firstStripStep;   // from the strip left of the rectangle to its first strip: 64, or 0 when clamped
    uint32_t tileRowOffset;    // y part of the first row of the current tile row
    uint32_t aboveOffset;      // y part of the row (L32f) or two rows (L16) above it
    uint32_t aboveStep;        // rows that move aboveOffset to the next tile row
    uint32_t stripOffset;      // x part of the current strip
    uint32_t firstLeftOffset;  // x part of the strip left of the rectangle, or of its first strip when clamped
    uint32_t leftOffset;       // x part of the current strip's left neighbour
    uint32_t rowCursor;        // L16: y part of the next two rows to read
    const uint8_t* stripRow;   // L32f: the current strip's next row
    const uint8_t* leftRow;    // L32f: the same row of the strip left of it
    uint32_t pixelShift;       // log2 bytes per pixel
    bool firstStripClamp;      // the rectangle's first strip lies on a clamped left edge
    bool stripClamp;           // the current strip does
    bool topClamp;             // the current tile row lies on a clamped top edge
    I32x4 previous;            // the row (L32f) or two rows (L16) above the next step
};

namespace height_gradient_detail {

// y part + rows, wrapping modulo the height.
inline uint32_t rowsDown(const TiledAddressMasks& m, uint32_t yPart, int32_t rows) {
    return tiledYPlus(m, yPart, rows);
}

inline const uint8_t* pixelAt(const HeightGradientIterator& it, uint32_t xPart, uint32_t yPart) {
    return it.data + (uint64_t(xPart | yPart) << it.pixelShift);
}

// rowsAbove: 1 for L32f, 2 for L16.
inline void init(HeightGradientIterator* it, const ImageBuffer* heightImage, const ImageBuffer* output,
                 uint32_t edgeFlags, uint32_t x0, uint32_t y0, uint32_t pixelShift, int32_t rowsAbove) {
    it->data = heightImage->data;
    initTiledAddressMasksWrap(&it->masks, heightImage);
    it->width = imageWidth(output);
    it->height = imageHeight(output);
    it->pixelShift = pixelShift;
    it->stripStep = 64;
    const TiledAddressMasks& m = it->masks;

    it->topClamp = (edgeFlags & NoWrapY) != 0 && y0 == 0;
    it->tileRowOffset = tiledOffsetY(m, int32_t(16 * y0));
    if (it->topClamp) {
        it->aboveOffset = it->tileRowOffset;
        it->aboveStep = uint32_t(16 - rowsAbove);  // to the last row(s) of the first tile row
    } else {
        it->aboveOffset = rowsDown(m, it->tileRowOffset, -rowsAbove);
        it->aboveStep = 16;
    }

    it->firstStripClamp = (edgeFlags & NoWrapX) != 0 && x0 == 0;
    if (it->firstStripClamp) {
        it->firstLeftOffset = tiledOffsetX(m, int32_t(16 * x0));
        it->firstStripStep = 0;
    } else {
        it->firstLeftOffset = tiledOffsetX(m, int32_t(16 * x0) - 4);
        it->firstStripStep = 64;
    }
    it->previous = I32x4::zero();
}

}  // namespace height_gradient_detail

inline void embossGradientInitL16(HeightGradientIterator* it, const ImageBuffer* heightImage, const ImageBuffer* output,
                                  uint32_t edgeFlags, uint32_t x0, uint32_t y0) {
    height_gradient_detail::init(it, heightImage, output, edgeFlags, x0, y0, 1, 2);
}
inline void embossGradientInitL32f(HeightGradientIterator* it, const ImageBuffer* heightImage,
                                   const ImageBuffer* output, uint32_t edgeFlags, uint32_t x0, uint32_t y0) {
    height_gradient_detail::init(it, heightImage, output, edgeFlags, x0, y0, 2, 1);
}

inline void embossGradientStartRow(HeightGradientIterator* it) {
    it->leftOffset = it->firstLeftOffset;
    it->stripOffset = (it->firstLeftOffset + it->firstStripStep) & it->masks.xMask;
    it->stripClamp = it->firstStripClamp;
}

inline void embossGradientBeginL16(HeightGradientIterator* it) {
    const I16x8 above = I16x8::load(height_gradient_detail::pixelAt(*it, it->stripOffset, it->aboveOffset));
    // Clamped top: aboveOffset is the tile row itself, and the row above row 0 is row 0.
    it->previous = bitCast<I32x4>(
        it->topClamp ? bitCast<I16x8>(interleaveLow(bitCast<U64x2>(above), bitCast<U64x2>(above))) : above);
    it->rowCursor = it->tileRowOffset;
}
// The sixteen rows of a strip in one band lie 16 bytes apart: y mod 16 sits in bits 2-5 of the y
// part, which every yMask keeps, and a tile row starts at a multiple of 16.
inline void embossGradientBeginL32f(HeightGradientIterator* it) {
    it->previous = I32x4::load(height_gradient_detail::pixelAt(*it, it->stripOffset, it->aboveOffset));
    it->stripRow = height_gradient_detail::pixelAt(*it, it->stripOffset, it->tileRowOffset);
    it->leftRow = height_gradient_detail::pixelAt(*it, it->leftOffset, it->tileRowOffset);
}

// dx = h - h(left), dy = h - h(up) over two strip rows; lane 0 of each row takes column 3 of the
// left strip's row, or its own pixel on a clamped left edge.
inline void embossGradientNextL16(HeightGradientIterator* it, I16x8* dx, I16x8* dy) {
    const I16x8 current = I16x8::load(height_gradient_detail::pixelAt(*it, it->stripOffset, it->rowCursor));
    const I16x8 leftStrip = I16x8::load(height_gradient_detail::pixelAt(*it, it->leftOffset, it->rowCursor));
    it->rowCursor = height_gradient_detail::rowsDown(it->masks, it->rowCursor, 2);
    // Per 64-bit row: (L3, c0, c1, c2), or (c0, c0, c1, c2) when clamped.
    const I16x8 leftLane0 = it->stripClamp ? shuffleHigh<0, 0, 0, 0>(shuffleLow<0, 0, 0, 0>(current))
                                           : shuffleHigh<3, 3, 3, 3>(shuffleLow<3, 3, 3, 3>(leftStrip));
    const I16x8 left = concatShift3PerHalf(leftLane0, current);
    // (last row of previous, first row of current).
    const I16x8 up = shiftBytesRight<8>(bitCast<I16x8>(it->previous)) | shiftBytesLeft<8>(current);
    *dx = current - left;
    *dy = current - up;
    it->previous = bitCast<I32x4>(current);
}

// The same over one strip row of f32 heights.
inline void embossGradientNextL32f(HeightGradientIterator* it, F32x4* dx, F32x4* dy) {
    const F32x4 current = F32x4::load(it->stripRow);
    const F32x4 leftStrip = F32x4::load(it->leftRow);
    it->stripRow += 16;
    it->leftRow += 16;
    // t = (n, n, c0, c0) with n the left neighbour of column 0; left = (n, c0, c1, c2).
    const F32x4 t = it->stripClamp ? shuffle<0, 0, 0, 0>(current, current) : shuffle<3, 3, 0, 0>(leftStrip, current);
    const F32x4 left = shuffle<0, 2, 1, 2>(t, current);
    *dx = current - left;
    *dy = current - bitCast<F32x4>(it->previous);
    it->previous = bitCast<I32x4>(current);
}

inline void embossGradientNextStrip(HeightGradientIterator* it) {
    it->leftOffset = it->stripOffset;
    it->stripOffset = (it->stripOffset + it->stripStep) & it->masks.xMask;
    it->stripClamp = false;
}

inline void embossGradientNextTileRow(HeightGradientIterator* it) {
    it->tileRowOffset = height_gradient_detail::rowsDown(it->masks, it->tileRowOffset, 16);
    it->aboveOffset = height_gradient_detail::rowsDown(it->masks, it->aboveOffset, int32_t(it->aboveStep));
    it->aboveStep = 16;
    it->topClamp = false;
}

}  // namespace velnorath
