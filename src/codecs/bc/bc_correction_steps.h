// The four-block steps of the correction encoder, one block per 32-bit lane: the endpoint
// prediction from a block's box, RGB565 packing by truncation and unpacking by bit replication,
// the field-wise 565 sum and difference, the weighted projection of the pixels onto the endpoint
// line, the transparent codes of three-colour BC1 blocks, and the BC3 alpha halves.
//
// A step's source is a byte pointer to pixel row 0 of block 0; block k starts at
// source + k blockStride and its pixel row y at + y rowStride (the tiled layout: 256 and 16; plain
// rows of an image W pixels wide: 16 and 4 W). The linear indices of a step are 64 bytes: for
// pixel row y, 16 bytes in which byte 4 x + k is the index of pixel x of block k.
#pragma once

#include <cstdint>

#include "codecs/bc/bc_block_decode.h"
#include "codecs/bc/bc_block_encode.h"
#include "codecs/bc/bc_blocks.h"
#include "image/packed_color.h"
#include "image/simd.h"

namespace velnorath {

// Red, green and blue of a plus (minus) those of b, each field modulo its size (32, 64, 32) with
// no carry or borrow between fields: addFields565(p, subtractFields565(r, p)) = r for all words.
inline uint16_t addFields565(uint16_t a, uint16_t b) {
    return uint16_t(((a & 0xF800) + (b & 0xF800)) & 0xF800) | uint16_t(((a & 0x07E0) + (b & 0x07E0)) & 0x07E0) |
           uint16_t(((a & 0x001F) + (b & 0x001F)) & 0x001F);
}
inline uint16_t subtractFields565(uint16_t a, uint16_t b) {
    return uint16_t(((a & 0xF800) - (b & 0xF800)) & 0xF800) | uint16_t(((a & 0x07E0) - (b & 0x07E0)) & 0x07E0) |
           uint16_t(((a & 0x001F) - (b & 0x001F)) & 0x001F);
}

// The predicted endpoints of four blocks from their planes: colour0 (high) holds each block's
// maximum blue and alpha, colour1 (low) the minimum ones; R and G run from their maximum in
// colour0 to their minimum in colour1 unless the diagonal rule flips them. The deviations of the
// cross sums are taken from the centre of the box, (min + max + 1) >> 1.
inline void predictEndpoints(const BlockRowPlanes& p, U8x16* low, U8x16* high) {
    U8x16 mn, mx;
    computeBlockBox(p, &mn, &mx);
    const U8x16 flip = chooseBoxDiagonal(p, mn, mx);  // its midpoint of mn and mx is the centre
    *high = select(flip, mn, mx);
    *low = select(flip, mx, mn);
}

inline void chooseBoxEndpoints(const uint8_t* source, int32_t blockStride, int32_t rowStride, U8x16* low, U8x16* high) {
    BlockRowPlanes p;
    loadBlockRow(source, blockStride, rowStride, &p);
    predictEndpoints(p, low, high);
}

// Eight RGB565 words, colour0 of block 0, colour1 of block 0, colour0 of block 1, ..., by truncation:
// (R >> 3) << 11 | (G >> 2) << 5 | B >> 3.
inline I16x8 packEndpointPairs(U8x16 colour0, U8x16 colour1) {
    return bitCast<I16x8>(packRgb565(colour0) | shiftLeft<16>(packRgb565(colour1)));
}

// The inverse order: the words widened to RGBA8 by bit replication, alpha 255.
inline void unpackEndpointPairs(I16x8 words, U8x16* colour0, U8x16* colour1) {
    unpackEndpoints(bitCast<I32x4>(words), colour0, colour1);
}

// The linear index of every pixel on the line from e0 = colour0 (index 0) to e1 = colour1 (the
// block's maximum index), weighted R 128, G 8192, B 1: with len2 = sum w (e1 - e0)^2 and
// dot = sum w (p - e0)(e1 - e0), both exact integers, scale = (1 / len2) x maximum in f32 (0 for
// len2 = 0) and index = trunc(dot x scale + 0.5) clamped to 0 .. maximum.
// NOTE: the reciprocal is an exact division, never the processor's estimate, whose bits differ
// between processor makers.
inline void projectColourIndices(U8x16 colour0, U8x16 colour1, const uint8_t* source, int32_t blockStride,
                                 int32_t rowStride, uint8_t indices[64], const int32_t maxIndex[4]) {
    const I32x4 len2 = weightedColourDistance(colour0, colour1);
    const I32x4 top = I32x4::load(maxIndex);
    const F32x4 scale =
        andNot(bitCast<F32x4>(cmpEq(len2, I32x4::zero())), (F32x4::one() / toF32x4(len2)) * toF32x4(top));
    for (uint32_t y = 0; y < 4; ++y) {
        const uint8_t* row = source + int64_t(y) * rowStride;
        I32x4 pixels[4];  // pixel x of blocks 0-3
        transpose4x4(I32x4::load(row), I32x4::load(row + int64_t(blockStride)),
                     I32x4::load(row + 2 * int64_t(blockStride)), I32x4::load(row + 3 * int64_t(blockStride)), pixels);
        I32x4 index[4];
        for (uint32_t x = 0; x < 4; ++x) {
            const I32x4 dot = weightedColourProjection(colour0, bitCast<U8x16>(pixels[x]), colour1);
            // A NaN or out-of-range t truncates to INT32_MIN and clamps to 0.
            const F32x4 t = mulAdd(toF32x4(dot), scale, F32x4::half());
            index[x] = clamp(toI32x4Truncate(t), I32x4::zero(), top);
        }
        store(packToU8Saturate(packToI16Saturate(index[0], index[1]), packToI16Saturate(index[2], index[3])),
              indices + 16 * y);
    }
}

// Index words with code 3 for every pixel whose alpha is below 128 in a block whose three-colour
// mask is all ones, 0 elsewhere.
inline I32x4 transparentIndexWords(const uint8_t* source, int32_t blockStride, int32_t rowStride,
                                   const uint32_t threeColourMasks[4]) {
    BlockRowPlanes p;
    loadBlockRow(source, blockStride, rowStride, &p);
    U8x16 transparent[4];
    transparentPixels(p, transparent);
    return maskedPixelCodes(transparent) & I32x4::load(threeColourMasks);
}

// The 16 alpha bytes of the block at base + byteOffset, in pixel order 4 y + x.
inline U8x16 gatherBlockAlpha(const uint8_t* base, int32_t byteOffset, int32_t rowStride) {
    const uint8_t* block = base + byteOffset;
    I32x4 rows[4];
    for (uint32_t y = 0; y < 4; ++y) rows[y] = shiftRight<24>(I32x4::load(block + int64_t(y) * rowStride));
    return packToU8Saturate(packToI16Saturate(rows[0], rows[1]), packToI16Saturate(rows[2], rows[3]));
}

// The BC3 alpha halves of four blocks from their 16 alpha bytes each and the alpha bytes of their
// minimum and maximum colours: encodeRampBlock of the alpha channel, blocks 0 and 1 into one
// 16-byte vector, blocks 2 and 3 into the other. The alpha bytes are not changed.
inline void encodeAlphaHalves(U8x16 minimum, U8x16 maximum, const U8x16 alpha[4], U8x16* blocks01, U8x16* blocks23) {
    I32x4 rows[4];  // pixel row y of blocks 0-3, as the planes of encodeRampBlock
    transpose4x4(bitCast<I32x4>(alpha[0]), bitCast<I32x4>(alpha[1]), bitCast<I32x4>(alpha[2]), bitCast<I32x4>(alpha[3]),
                 rows);
    const U8x16 planes[4] = {bitCast<U8x16>(rows[0]), bitCast<U8x16>(rows[1]), bitCast<U8x16>(rows[2]),
                             bitCast<U8x16>(rows[3])};
    const EightByteBlocks halves =
        encodeRampBlock(planes, spreadChannel(minimum, ChannelA), spreadChannel(maximum, ChannelA));
    *blocks01 = bitCast<U8x16>(interleaveLow(halves.low, halves.high));
    *blocks23 = bitCast<U8x16>(interleaveHigh(halves.low, halves.high));
}

}  // namespace velnorath
