// Block-level steps of the BC1-BC5 decoders, four blocks at a time (a block row of a 16x16 tile,
// or any four blocks side by side in a stream), one block per 32-bit lane.
//
// Every decoder ends in BlockPixels: pixel k = 4 j + x (row j, column x) of the four blocks, block
// b's RGBA8 pixel in lane b. A 4x4 transpose per pixel row then gives the four pixels of that row
// of each block. Colour palettes are computed in 8-bit arithmetic without multiplication or
// division; channel palettes take one multiplication per value for a division by 5 or 7.
#pragma once

#include <cstdint>

#include "codecs/bc/bc_blocks.h"
#include "image/packed_color.h"
#include "image/simd.h"

namespace velnorath {

struct BlockPixels {
    I32x4 pixel[16];  // pixel k of blocks 0-3
};

// 8-bit values of one channel for the 16 pixels of four blocks (0-255 in each 32-bit lane).
struct BlockValues {
    I32x4 value[16];
};

// ---- Colour blocks -----------------------------------------------------------------------------------

// All ones in a lane whose colour0 <= colour1 (three-colour mode), else zero; colour0 in the low
// and colour1 in the high half of the lane.
inline I32x4 threeColourMask(I32x4 colours) {
    const I32x4 c0 = colours & I32x4::broadcast(0xFFFF);
    const I32x4 c1 = shiftRight<16>(colours);
    return ~cmpGt(c0, c1);
}

// The two endpoint words of four colour blocks widened to RGBA8 by bit replication, alpha 255:
// R = r5 << 3 | r5 >> 2, G = g6 << 2 | g6 >> 4, B = b5 << 3 | b5 >> 2.
inline void unpackEndpoints(I32x4 colours, U8x16* e0, U8x16* e1) {
    U8x16 unpacked[2];  // (c0, c1 of block 0, c0, c1 of block 1), the same of blocks 2 and 3
    unpackRgb565(bitCast<I16x8>(colours), unpacked);
    const U64x2 blocks01 = bitCast<U64x2>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(unpacked[0])));
    const U64x2 blocks23 = bitCast<U64x2>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(unpacked[1])));
    *e0 = bitCast<U8x16>(interleaveLow(blocks01, blocks23));
    *e1 = bitCast<U8x16>(interleaveHigh(blocks01, blocks23));
}

// colour2 and colour3 of four palettes, per channel byte. Four colours: with d = |e0 - e1| and
// avg(p, q) = (p + q + 1) >> 1, t = avg(d, avg(avg(d, avg(avg(d, 0), 0)), 0)) and the step
// s = d - t; colour2 is e0 moved toward e1 by s, colour3 is e1 moved toward e0 by s (d = 255 gives
// s = 87). Where the mask is set (three colours): colour2 = avg(e0, e1), colour3 = (0, 0, 0, 0).
inline void deriveBlockColours(U8x16 e0, U8x16 e1, I32x4 threeColour, U8x16* colour2, U8x16* colour3) {
    const U8x16 zero = U8x16::zero();
    const U8x16 d = absDiff(e0, e1);
    const U8x16 a2 = average(average(d, zero), zero);
    const U8x16 a4 = average(average(d, a2), zero);
    const U8x16 s = d - average(d, a4);
    const U8x16 rising = cmpLe(e0, e1);
    const U8x16 fromE0 = select(rising, e0 + s, e0 - s);
    const U8x16 fromE1 = select(rising, e1 - s, e1 + s);
    const U8x16 three = bitCast<U8x16>(threeColour);
    *colour2 = select(three, average(e0, e1), fromE0);
    *colour3 = andNot(three, fromE1);
}

// The 16 pixels of four colour blocks (colour0 | colour1 << 16 and the index word per lane): each
// pixel's 2-bit code chooses colour0, colour1, colour2 or colour3.
inline void decodeColourPixels(const EightByteBlocks& blocks, BlockPixels* out) {
    U8x16 e0, e1, colour2, colour3;
    unpackEndpoints(blocks.low, &e0, &e1);
    deriveBlockColours(e0, e1, threeColourMask(blocks.low), &colour2, &colour3);
    const I32x4 c0 = bitCast<I32x4>(e0), c1 = bitCast<I32x4>(e1);
    const I32x4 c2 = bitCast<I32x4>(colour2), c3 = bitCast<I32x4>(colour3);
    I32x4 codes = blocks.high;
    for (uint32_t k = 0; k < 16; ++k) {
        out->pixel[k] = select4(codes, c0, c1, c2, c3);
        codes = shiftRight<2>(codes);
    }
}

// ---- Alpha and channel blocks ----------------------------------------------------------------------

// BC2's 4-bit alphas (pixel k in nibble k, the even pixel of a byte in its low nibble) widened by
// nibble replication, n x 17.
inline void decodeExplicitAlpha(const EightByteBlocks& blocks, BlockValues* out) {
    for (uint32_t half = 0; half < 2; ++half) {
        I32x4 nibbles = half == 0 ? blocks.low : blocks.high;
        for (uint32_t k = 0; k < 8; ++k) {
            const I32x4 n = nibbles & I32x4::broadcast(15);
            out->value[8 * half + k] = n | shiftLeft<4>(n);
            nibbles = shiftRight<4>(nibbles);
        }
    }
}

// The eight values of four channel blocks (endpoints a0, a1 in bytes 0 and 1). a0 > a1: value 0 a0,
// 1 a1, k = 2..7 a0 + (a1 - a0)(k - 1) / 7 with the quotient truncated toward zero (toward a0).
// Otherwise: k = 2..5 a0 + floor((a1 - a0)(k - 1) / 5), value 6 is 0 and value 7 is 255.
inline void buildChannelPalette(I32x4 endpoints, I32x4 palette[8]) {
    const I32x4 a0 = endpoints & I32x4::broadcast(0xFF);
    const I32x4 a1 = shiftRight<8>(endpoints) & I32x4::broadcast(0xFF);
    const I32x4 eight = cmpGt(a0, a1);
    const I32x4 d = abs(a0 - a1);
    palette[0] = a0;
    palette[1] = a1;
    // Both quotients take |a1 - a0|(k - 1), at most 1530: there n / 7 = (9363 n) >> 16 and
    // n / 5 = (13108 n) >> 16 exactly.
    I32x4 n = I32x4::zero();
    for (uint32_t k = 2; k < 8; ++k) {
        n += d;
        const I32x4 down = a0 - shiftRight<16>(n * I32x4::broadcast(9363));
        const I32x4 up = a0 + shiftRight<16>(n * I32x4::broadcast(13108));
        palette[k] = select(eight, down, up);
    }
    palette[6] = eight & palette[6];
    palette[7] = select(eight, palette[7], I32x4::broadcast(255));
}

// The value that the low three bits of every lane choose from the palette.
inline I32x4 selectRampValue(I32x4 i, const I32x4 palette[8]) {
    const I32x4 bit0 = shiftRightArithmetic<31>(shiftLeft<31>(i));
    const I32x4 bit1 = shiftRightArithmetic<31>(shiftLeft<30>(i));
    const I32x4 bit2 = shiftRightArithmetic<31>(shiftLeft<29>(i));
    const I32x4 v01 = select(bit0, palette[1], palette[0]);
    const I32x4 v23 = select(bit0, palette[3], palette[2]);
    const I32x4 v45 = select(bit0, palette[5], palette[4]);
    const I32x4 v67 = select(bit0, palette[7], palette[6]);
    return select(bit2, select(bit1, v67, v45), select(bit1, v23, v01));
}

// The 16 values of four channel blocks (the BC3 alpha half, a BC4 block, a BC5 half): the 3-bit
// index of pixel k at bits 16 + 3k of the block chooses from its palette.
inline void decodeChannelBlock(const EightByteBlocks& blocks, BlockValues* out) {
    I32x4 palette[8];
    buildChannelPalette(blocks.low, palette);
    // The index field's bits 0-23 (pixels 0-7) and 24-47 (pixels 8-15), each from bit 0 of a lane.
    I32x4 indices = shiftRight<16>(blocks.low) | shiftLeft<16>(blocks.high);
    for (uint32_t k = 0; k < 16; ++k) {
        if (k == 8) indices = shiftRight<8>(blocks.high);
        out->value[k] = selectRampValue(indices, palette);
        indices = shiftRight<3>(indices);
    }
}

// Every pixel's alpha byte ANDed with its value: a colour entry takes the value as alpha, the
// transparent entry of a three-colour block stays (0, 0, 0, 0).
inline void andAlpha(BlockPixels* pixels, const BlockValues& alpha) {
    const I32x4 colour = I32x4::broadcast(0x00FFFFFF);
    for (uint32_t k = 0; k < 16; ++k) pixels->pixel[k] = pixels->pixel[k] & (shiftLeft<24>(alpha.value[k]) | colour);
}

// ---- Four blocks of each kind --------------------------------------------------------------------------

// Block k's pixel row j, four RGBA8 pixels, to destination + k blockStride + j rowStride.
inline void storeBlockPixels(const BlockPixels& p, uint8_t* destination, int32_t blockStride, int32_t rowStride) {
    for (uint32_t j = 0; j < 4; ++j) {
        I32x4 rows[4];
        transpose4x4(p.pixel[4 * j], p.pixel[4 * j + 1], p.pixel[4 * j + 2], p.pixel[4 * j + 3], rows);
        for (uint32_t k = 0; k < 4; ++k) {
            store(rows[k], destination + int64_t(k) * blockStride + int64_t(j) * rowStride);
        }
    }
}

// The four consecutive blocks of a kind at source (32 or 64 bytes) into pixels: BC1 the colour
// entry; BC2 and BC3 the colour entry ANDed with the alpha value; BC4 (v, v, v, 255); BC5
// (a, b, 0, 255), a from the first half, b from the second.
template <BlockKind kKind>
inline void decodeFourBlocks(const uint8_t* source, BlockPixels* out) {
    const I32x4 opaque = I32x4::broadcast(int32_t(0xFF000000u));
    if constexpr (kKind == BlockKind::Bc1) {
        decodeColourPixels(loadBlocks(source), out);
    } else if constexpr (kKind == BlockKind::Bc2 || kKind == BlockKind::Bc3) {
        EightByteBlocks alphaHalf, colourHalf;
        loadBlockPairs(source, &alphaHalf, &colourHalf);
        decodeColourPixels(colourHalf, out);
        BlockValues alpha;
        if constexpr (kKind == BlockKind::Bc2) {
            decodeExplicitAlpha(alphaHalf, &alpha);
        } else {
            decodeChannelBlock(alphaHalf, &alpha);
        }
        andAlpha(out, alpha);
    } else if constexpr (kKind == BlockKind::Bc4) {
        BlockValues v;
        decodeChannelBlock(loadBlocks(source), &v);
        for (uint32_t k = 0; k < 16; ++k) {
            out->pixel[k] = v.value[k] | shiftLeft<8>(v.value[k]) | shiftLeft<16>(v.value[k]) | opaque;
        }
    } else {
        EightByteBlocks first, second;
        loadBlockPairs(source, &first, &second);
        BlockValues a, b;
        decodeChannelBlock(first, &a);
        decodeChannelBlock(second, &b);
        for (uint32_t k = 0; k < 16; ++k) out->pixel[k] = a.value[k] | shiftLeft<8>(b.value[k]) | opaque;
    }
}

}  // namespace velnorath
