// Block-level steps of the BC1-BC5 encoders, four 4x4 blocks at a time (a block row of a 16x16
// tile), one block per 32-bit lane.
//
// The pixels of the four blocks are held as channel planes (BlockRowPlanes): plane[c][j] is
// channel c of pixel row j, lane b block b, byte x of the lane column x. Per-block values (the box,
// the endpoints, the palette) are RGBA8 words, one per lane. Everything is integer arithmetic on
// bytes and 16-bit or 32-bit lanes; per-block decisions are lane masks, not branches. The pixels
// of a block are numbered k = 4j + x, the order of every index field.
#pragma once

#include <cstdint>

#include "codecs/bc/bc_blocks.h"
#include "image/packed_color.h"
#include "image/simd.h"

namespace velnorath {

// Endpoint codes of a block of one colour, indexed by the 8-bit channel value: c0 | c1 << 16 with
// c0 >= c1, the pair whose index-2 colour (2 e(c0) + e(c1) + 1) div 3 lies nearest the value
// (e: the code widened by bit replication); 5-bit codes for R and B, 6-bit codes for G.
extern const uint32_t SingleColourTable5[256];
extern const uint32_t SingleColourTable6[256];

enum BlockChannel : uint32_t { ChannelR = 0, ChannelG = 1, ChannelB = 2, ChannelA = 3 };

struct BlockRowPlanes {
    U8x16 plane[4][4];  // [channel][pixel row]
};

// The two words of four colour blocks (block b in lane b), bytes 0-3 and 4-7 of each.
struct ColourBlocks {
    I32x4 colours;  // colour0 | colour1 << 16
    I32x4 indices;  // pixel k's code at bits 2k, 2k + 1
};

namespace bc_detail {

// Byte 0 of every lane in all four bytes of the lane.
inline I32x4 spreadByte0(I32x4 v) {
    I32x4 x = v & I32x4::broadcast(0xFF);
    x = x | shiftLeft<8>(x);
    return x | shiftLeft<16>(x);
}
// Minimum, maximum of the four bytes of every lane, in byte 0 (the other bytes are not meaningful).
inline I32x4 laneByteMin(U8x16 v) {
    U8x16 m = min(v, bitCast<U8x16>(shiftRight<8>(bitCast<I32x4>(v))));
    m = min(m, bitCast<U8x16>(shiftRight<16>(bitCast<I32x4>(m))));
    return bitCast<I32x4>(m) & I32x4::broadcast(0xFF);
}
inline I32x4 laneByteMax(U8x16 v) {
    U8x16 m = max(v, bitCast<U8x16>(shiftRight<8>(bitCast<I32x4>(v))));
    m = max(m, bitCast<U8x16>(shiftRight<16>(bitCast<I32x4>(m))));
    return bitCast<I32x4>(m) & I32x4::broadcast(0xFF);
}

// Per lane, the sum of its two 32-bit products (a pair per 64-bit half of the low, high halves):
// (lo0 + lo1, lo2 + lo3, hi0 + hi1, hi2 + hi3).
inline I32x4 sumLanePairs(I32x4 low, I32x4 high) {
    const U64x2 a = bitCast<U64x2>(shuffle<0, 2, 1, 3>(low));
    const U64x2 b = bitCast<U64x2>(shuffle<0, 2, 1, 3>(high));
    return bitCast<I32x4>(interleaveLow(a, b)) + bitCast<I32x4>(interleaveHigh(a, b));
}

// Bytes shifted right by N, each by itself (a 16-bit shift, then the bits that crossed masked off).
template <int N>
inline U8x16 shiftBytesRightEach(U8x16 v) {
    return bitCast<U8x16>(shiftRight<N>(bitCast<I16x8>(v))) & U8x16::broadcast(0xFF >> N);
}

}  // namespace bc_detail

// Byte c of every lane in all four bytes of the lane.
inline U8x16 spreadChannel(U8x16 colour, uint32_t c) {
    const I32x4 v = bitCast<I32x4>(colour);
    switch (c) {
        case ChannelR:
            return bitCast<U8x16>(bc_detail::spreadByte0(v));
        case ChannelG:
            return bitCast<U8x16>(bc_detail::spreadByte0(shiftRight<8>(v)));
        case ChannelB:
            return bitCast<U8x16>(bc_detail::spreadByte0(shiftRight<16>(v)));
        default:
            return bitCast<U8x16>(bc_detail::spreadByte0(shiftRight<24>(v)));
    }
}

// ---- Loading ---------------------------------------------------------------------------------------

// One pixel row of the four blocks of a block row, block b at row + b blockStride.
struct BlockRowPixels {
    U8x16 g0, g1, g2, g3;
};
inline BlockRowPixels loadBlockRowPixels(const uint8_t* row, int32_t blockStride) {
    return {U8x16::load(row), U8x16::load(row + int64_t(blockStride)), U8x16::load(row + 2 * int64_t(blockStride)),
            U8x16::load(row + 3 * int64_t(blockStride))};
}

// The four blocks of a block row: block b at first + b blockStride, its pixel row j at
// + j rowStride (16 bytes, four Rgba8 pixels). In a tile of the engine's layout the strides are 256
// and 16; in plain rows of an image W pixels wide 16 and 4 W.
inline void loadBlockRow(const uint8_t* first, int32_t blockStride, int32_t rowStride, BlockRowPlanes* out) {
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) {
        // The 16 pixels k = 4 b + x in order. Each round interleaves the bytes of two vectors: a
        // channel's bytes come in pairs k, k + 4 after the first, in fours k, k + 2, k + 4, k + 6
        // after the second and in order after the third (pixels 0-7 and 8-15); then the halves meet.
        const auto [g0, g1, g2, g3] = loadBlockRowPixels(first + int64_t(j) * rowStride, blockStride);
        const U8x16 t0 = interleaveLow(g0, g1), t1 = interleaveHigh(g0, g1);
        const U8x16 t2 = interleaveLow(g2, g3), t3 = interleaveHigh(g2, g3);
        const U8x16 u0 = interleaveLow(t0, t1), u1 = interleaveHigh(t0, t1);
        const U8x16 u2 = interleaveLow(t2, t3), u3 = interleaveHigh(t2, t3);
        // R and G of pixels 0-7, B and A of pixels 0-7; the same of pixels 8-15.
        const U64x2 rg0 = bitCast<U64x2>(interleaveLow(u0, u1)), ba0 = bitCast<U64x2>(interleaveHigh(u0, u1));
        const U64x2 rg1 = bitCast<U64x2>(interleaveLow(u2, u3)), ba1 = bitCast<U64x2>(interleaveHigh(u2, u3));
        out->plane[ChannelR][j] = bitCast<U8x16>(interleaveLow(rg0, rg1));
        out->plane[ChannelG][j] = bitCast<U8x16>(interleaveHigh(rg0, rg1));
        out->plane[ChannelB][j] = bitCast<U8x16>(interleaveLow(ba0, ba1));
        out->plane[ChannelA][j] = bitCast<U8x16>(interleaveHigh(ba0, ba1));
    }
}
// The four blocks of a block row of an Rgba8 tile in the engine's layout: block b's 64 bytes start
// at first + 256 b, pixel row j at +16 j of the block.
inline void loadBlockRow(const uint8_t* first, BlockRowPlanes* out) { loadBlockRow(first, 256, 16, out); }

// The planes a kind's blocks read, from the same places as loadBlockRow: R alone for BC4, R and G
// for BC5 (the other planes are left unset), all four for the colour kinds.
template <BlockKind kKind>
inline void loadBlockRowPlanes(const uint8_t* first, int32_t blockStride, int32_t rowStride, BlockRowPlanes* out) {
    if constexpr (kKind == BlockKind::Bc4) {
        const I32x4 byte0 = I32x4::broadcast(0xFF);
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            // Byte 0 of every pixel as a 32-bit lane, then two rounds of packs (the lanes fit).
            const BlockRowPixels g = loadBlockRowPixels(first + int64_t(j) * rowStride, blockStride);
            const I32x4 g0 = bitCast<I32x4>(g.g0) & byte0, g1 = bitCast<I32x4>(g.g1) & byte0;
            const I32x4 g2 = bitCast<I32x4>(g.g2) & byte0, g3 = bitCast<I32x4>(g.g3) & byte0;
            out->plane[ChannelR][j] = packToU8Saturate(packToI16Saturate(g0, g1), packToI16Saturate(g2, g3));
        }
    } else if constexpr (kKind == BlockKind::Bc5) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            const auto [g0, g1, g2, g3] = loadBlockRowPixels(first + int64_t(j) * rowStride, blockStride);
            // As in loadBlockRow, without the last rounds' B and A.
            const U8x16 t0 = interleaveLow(g0, g1), t1 = interleaveHigh(g0, g1);
            const U8x16 t2 = interleaveLow(g2, g3), t3 = interleaveHigh(g2, g3);
            const U64x2 rg0 = bitCast<U64x2>(interleaveLow(interleaveLow(t0, t1), interleaveHigh(t0, t1)));
            const U64x2 rg1 = bitCast<U64x2>(interleaveLow(interleaveLow(t2, t3), interleaveHigh(t2, t3)));
            out->plane[ChannelR][j] = bitCast<U8x16>(interleaveLow(rg0, rg1));
            out->plane[ChannelG][j] = bitCast<U8x16>(interleaveHigh(rg0, rg1));
        }
    } else {
        loadBlockRow(first, blockStride, rowStride, out);
    }
}

// ---- Colour block ------------------------------------------------------------------------------------

// Minimum and maximum of one channel of each block, in all four bytes of its lane.
inline void computeChannelRange(const U8x16 rows[4], U8x16* lo, U8x16* hi) {
    // Over the rows, then within each lane against its 16-bit halves exchanged and against its
    // bytes exchanged within the halves: every byte ends up with the lane's extreme.
    auto swapHalves = [](U8x16 v) {
        return bitCast<U8x16>(shuffleHigh<1, 0, 3, 2>(shuffleLow<1, 0, 3, 2>(bitCast<I16x8>(v))));
    };
    auto swapBytes = [](U8x16 v) {
        const I16x8 w = bitCast<I16x8>(v);
        return bitCast<U8x16>(shiftLeft<8>(w) | shiftRight<8>(w));
    };
    U8x16 mn = min(min(rows[0], rows[1]), min(rows[2], rows[3]));
    U8x16 mx = max(max(rows[0], rows[1]), max(rows[2], rows[3]));
    mn = min(mn, swapHalves(mn));
    mx = max(mx, swapHalves(mx));
    *lo = min(mn, swapBytes(mn));
    *hi = max(mx, swapBytes(mx));
}

// mn[c], mx[c] over the 16 pixels of each block, for c = R, G, B, A, as RGBA8 words.
inline void computeBlockBox(const BlockRowPlanes& p, U8x16* mn, U8x16* mx) {
    I32x4 lo = I32x4::zero(), hi = I32x4::zero();
    for (uint32_t c = 0; c < 4; ++c) {
        const U8x16* rows = p.plane[c];
        const U8x16 cmin = min(min(rows[0], rows[1]), min(rows[2], rows[3]));
        const U8x16 cmax = max(max(rows[0], rows[1]), max(rows[2], rows[3]));
        const I32x4 shift = I32x4::fromScalar(int32_t(8 * c));
        lo = lo | shiftLeft(bc_detail::laneByteMin(cmin), shift);
        hi = hi | shiftLeft(bc_detail::laneByteMax(cmax), shift);
    }
    *mn = bitCast<U8x16>(lo);
    *mx = bitCast<U8x16>(hi);
}

// The same from the pixels where they lie (the places of loadBlockRow): per block the minimum and
// maximum of its four pixel rows, then of the four pixels left, without the planes' byte lanes.
inline void computeBlockBox(const uint8_t* first, int32_t blockStride, int32_t rowStride, U8x16* mn, U8x16* mx) {
    I32x4 lo[4], hi[4];
#pragma GCC unroll 4
    for (uint32_t b = 0; b < 4; ++b) {
        const uint8_t* block = first + int64_t(b) * blockStride;
        const U8x16 r0 = U8x16::load(block), r1 = U8x16::load(block + rowStride);
        const U8x16 r2 = U8x16::load(block + 2 * int64_t(rowStride)), r3 = U8x16::load(block + 3 * int64_t(rowStride));
        I32x4 l = bitCast<I32x4>(min(min(r0, r1), min(r2, r3)));
        I32x4 h = bitCast<I32x4>(max(max(r0, r1), max(r2, r3)));
        // Over the four pixels: the halves, then the pairs; the word ends up in every lane.
        l = bitCast<I32x4>(min(bitCast<U8x16>(l), bitCast<U8x16>(shuffle<2, 3, 0, 1>(l))));
        h = bitCast<I32x4>(max(bitCast<U8x16>(h), bitCast<U8x16>(shuffle<2, 3, 0, 1>(h))));
        lo[b] = bitCast<I32x4>(min(bitCast<U8x16>(l), bitCast<U8x16>(shuffle<1, 0, 3, 2>(l))));
        hi[b] = bitCast<I32x4>(max(bitCast<U8x16>(h), bitCast<U8x16>(shuffle<1, 0, 3, 2>(h))));
    }
    // Block b's word into lane b.
    auto gather = [](const I32x4 w[4]) {
        return bitCast<U8x16>(
            interleaveLow(bitCast<U64x2>(interleaveLow(w[0], w[1])), bitCast<U64x2>(interleaveLow(w[2], w[3]))));
    };
    *mn = gather(lo);
    *mx = gather(hi);
}

// The 565 level of every channel: (v & 0xF8) | (v >> 5) for R and B, (v & 0xFC) | (v >> 6) for
// G (the code widened back by bit replication); alpha unchanged.
inline U8x16 truncateTo565Level(U8x16 v) {
    const U8x16 keep = bitCast<U8x16>(I32x4::broadcast(int32_t(0xFFF8FCF8u)));
    const U8x16 low5 = bitCast<U8x16>(shiftRight<5>(bitCast<I16x8>(v))) & bitCast<U8x16>(I32x4::broadcast(0x00070007));
    const U8x16 low6 = bitCast<U8x16>(shiftRight<6>(bitCast<I16x8>(v))) & bitCast<U8x16>(I32x4::broadcast(0x00000300));
    return (v & keep) | low5 | low6;
}

// low = the largest 565 level not above mn, high = the smallest not below mx, per channel; a
// truncated level on the wrong side is replaced by the level of the value moved one step
// (8 for R and B, 4 for G) outward. Alpha passes unchanged.
inline void roundEndpointsOutward(U8x16 mn, U8x16 mx, U8x16* low, U8x16* high) {
    const U8x16 step = bitCast<U8x16>(I32x4::broadcast(0x00080408));
    const U8x16 levelMin = truncateTo565Level(mn);
    const U8x16 levelMax = truncateTo565Level(mx);
    *low = select(cmpLe(levelMin, mn), levelMin, truncateTo565Level(subSaturate(mn, step)));
    *high = select(cmpGe(levelMax, mx), levelMax, truncateTo565Level(addSaturate(mx, step)));
}

// A palette entry with each of its channels spread over the four bytes of its lane.
struct PaletteEntryPlanes {
    U8x16 r, g, b;
};
// Each byte doubled twice gives every block's channels in its own vector (block b: R, G, B, A each
// over a lane), which a transpose of lanes turns into one vector a channel.
inline PaletteEntryPlanes spreadPaletteEntry(U8x16 entry) {
    const I16x8 low = bitCast<I16x8>(interleaveLow(entry, entry));    // blocks 0, 1
    const I16x8 high = bitCast<I16x8>(interleaveHigh(entry, entry));  // blocks 2, 3
    const I32x4 b0 = bitCast<I32x4>(interleaveLow(low, low)), b1 = bitCast<I32x4>(interleaveHigh(low, low));
    const I32x4 b2 = bitCast<I32x4>(interleaveLow(high, high)), b3 = bitCast<I32x4>(interleaveHigh(high, high));
    const U64x2 rg01 = bitCast<U64x2>(interleaveLow(b0, b1)), rg23 = bitCast<U64x2>(interleaveLow(b2, b3));
    const U64x2 ba01 = bitCast<U64x2>(interleaveHigh(b0, b1)), ba23 = bitCast<U64x2>(interleaveHigh(b2, b3));
    return {bitCast<U8x16>(interleaveLow(rg01, rg23)), bitCast<U8x16>(interleaveHigh(rg01, rg23)),
            bitCast<U8x16>(interleaveLow(ba01, ba23))};
}

// The flip flags of R and G as a byte mask (0xFF in byte R, byte G of a flipped lane). With the
// deviations d = p - m from the midpoint m = avg(low, high), the cross sums SRG = sum dR dG,
// SGB = sum dG dB, SBR = sum dB dR, weighted wRG = 8 |SRG|, wGB = 4 |SGB|, wBR = 2 |SBR|: the
// smallest weighted sum's sign is replaced by the product of the other two.
inline U8x16 chooseBoxDiagonal(const BlockRowPlanes& p, U8x16 low, U8x16 high) {
    // m[c] = (low[c] + high[c] + 1) >> 1
    const U8x16 mid = average(low, high);
    const PaletteEntryPlanes m = spreadPaletteEntry(mid);
    const U8x16 midR = m.r, midG = m.g, midB = m.b;
    I32x4 rgLow = I32x4::zero(), gbLow = I32x4::zero(), brLow = I32x4::zero();
    I32x4 rgHigh = I32x4::zero(), gbHigh = I32x4::zero(), brHigh = I32x4::zero();
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) {
        // 16-bit deviations of blocks 0-1 (low) and 2-3 (high), products summed pairwise into 32 bits.
        const I16x8 rL = zeroExtendLow(p.plane[ChannelR][j]) - zeroExtendLow(midR);
        const I16x8 gL = zeroExtendLow(p.plane[ChannelG][j]) - zeroExtendLow(midG);
        const I16x8 bL = zeroExtendLow(p.plane[ChannelB][j]) - zeroExtendLow(midB);
        const I16x8 rH = zeroExtendHigh(p.plane[ChannelR][j]) - zeroExtendHigh(midR);
        const I16x8 gH = zeroExtendHigh(p.plane[ChannelG][j]) - zeroExtendHigh(midG);
        const I16x8 bH = zeroExtendHigh(p.plane[ChannelB][j]) - zeroExtendHigh(midB);
        rgLow += mulAddPairs(rL, gL);
        gbLow += mulAddPairs(gL, bL);
        brLow += mulAddPairs(bL, rL);
        rgHigh += mulAddPairs(rH, gH);
        gbHigh += mulAddPairs(gH, bH);
        brHigh += mulAddPairs(bH, rH);
    }
    const I32x4 sRG = bc_detail::sumLanePairs(rgLow, rgHigh);
    const I32x4 sGB = bc_detail::sumLanePairs(gbLow, gbHigh);
    const I32x4 sBR = bc_detail::sumLanePairs(brLow, brHigh);
    const I32x4 wRG = shiftLeft<3>(abs(sRG));
    const I32x4 wGB = shiftLeft<2>(abs(sGB));
    const I32x4 wBR = shiftLeft<1>(abs(sBR));
    const I32x4 w1 = select(cmpGt(wGB, wBR), wBR, wGB);
    const I32x4 w = select(cmpGt(wRG, w1), w1, wRG);
    const I32x4 nRG = signMask(sRG), nGB = signMask(sGB), nBR = signMask(sBR);
    const I32x4 isBR = cmpEq(w, wBR);
    const I32x4 isGB = andNot(isBR, cmpEq(w, wGB));
    const I32x4 flipR = select(isBR, nRG ^ nGB, nBR);
    const I32x4 flipG = select(isBR, nGB, select(isGB, nRG ^ nBR, nGB));
    return bitCast<U8x16>((flipR & I32x4::broadcast(0xFF)) | (flipG & I32x4::broadcast(0xFF00)));
}

// (d + 1) div 3 for every byte d, without division: ((85 d + 128) + ((85 d + 128) >> 8)) >> 8,
// with 85 d = 64 d + 16 d + 4 d + d in 16-bit lanes.
inline U8x16 thirdOfSpan(U8x16 d) {
    auto third = [](I16x8 x) {
        const I16x8 t = shiftLeft<6>(x) + shiftLeft<4>(x) + shiftLeft<2>(x) + x + I16x8::broadcast(128);
        return shiftRight<8>(t + shiftRight<8>(t));
    };
    return packToU8Saturate(third(zeroExtendLow(d)), third(zeroExtendHigh(d)));
}

// The index words from the 2-bit codes of the four pixel rows (row j: lane b, byte x holding 0-3).
// The rows are first stacked into one byte per column (row j at bits 2j), so that pixel (j, x)
// lies at bit 8x + 2j of its lane; two exchanges of 2-bit fields (x and j swapped bit by bit) put
// it at 8j + 2x.
inline I32x4 packColourCodes(const U8x16 codes[4]) {
    // The codes are below 4, so shifts by 2, 4, 6 keep them in their bytes.
    const I32x4 w = bitCast<I32x4>(codes[0]) | shiftLeft<2>(bitCast<I32x4>(codes[1])) |
                    shiftLeft<4>(bitCast<I32x4>(codes[2])) | shiftLeft<6>(bitCast<I32x4>(codes[3]));
    // Fields at 8x + 2j with x odd, j even exchanged with those 6 bits below (x even, j odd).
    const I32x4 t0 = (w ^ shiftRight<6>(w)) & I32x4::broadcast(0x00CC00CC);
    const I32x4 w0 = w ^ t0 ^ shiftLeft<6>(t0);
    // Pairs at x >= 2, j < 2 exchanged with those 12 bits below (x < 2, j >= 2).
    const I32x4 t1 = (w0 ^ shiftRight<12>(w0)) & I32x4::broadcast(0x0000F0F0);
    return w0 ^ t1 ^ shiftLeft<12>(t1);
}

// The index words of the palette A (code 0), B (code 1), P2 (code 2), P3 (code 3), where
// unflipped channels run low to high, flipped ones high to low, and P2 lies a rounded third of
// the span t from A, P3 from B: for each pixel code 2 or 3 (the nearer of P2, P3, P2 on a tie)
// when an intermediate entry is strictly nearer than both endpoints, else code 0 or 1 (A on a
// tie), by D(E) = avg(dG, avg(dR, avg(dB, 0))) of the absolute channel differences, about
// dG/2 + dR/4 + dB/8.
// A flipped channel's values are mirrored in the box instead, v' = low + high - v, so that every
// channel's entries run low, low + t, high - t, high. As every value lies in [low, high], the
// distances to the ends are dA = v' - low and dB = high - v', and those to the intermediate
// entries |dA - t| and |dB - t|.
inline I32x4 selectColourIndices(const BlockRowPlanes& p, U8x16 low, U8x16 high, U8x16 flip) {
    const PaletteEntryPlanes lo = spreadPaletteEntry(low);
    const PaletteEntryPlanes hi = spreadPaletteEntry(high);
    const PaletteEntryPlanes t = spreadPaletteEntry(thirdOfSpan(high - low));
    // The flip bytes of R and G (0xFF or 0) over their lanes. With x = v xor f, v' is
    // x + (f and (low + high + 1)), so dA = x + (f and (low + high + 1)) - low, dB = high - that.
    const I32x4 flipWords = bitCast<I32x4>(flip);
    const U8x16 flipR = bitCast<U8x16>(shiftRightArithmetic<24>(shiftLeft<24>(flipWords)));
    const U8x16 flipG = bitCast<U8x16>(shiftRightArithmetic<24>(shiftLeft<16>(flipWords)));
    const U8x16 one = U8x16::broadcast(1);
    const U8x16 mirrorR = (flipR & (lo.r + hi.r + one)) - lo.r;
    const U8x16 mirrorG = (flipG & (lo.g + hi.g + one)) - lo.g;
    const U8x16 spanR = hi.r - lo.r, spanG = hi.g - lo.g;
    const U8x16 two = U8x16::broadcast(2);
    const U8x16 zero = U8x16::zero();
    U8x16 codes[4];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) {
        const U8x16 aR = (p.plane[ChannelR][j] ^ flipR) + mirrorR, bR = spanR - aR;
        const U8x16 aG = (p.plane[ChannelG][j] ^ flipG) + mirrorG, bG = spanG - aG;
        const U8x16 aB = p.plane[ChannelB][j] - lo.b, bB = hi.b - p.plane[ChannelB][j];
        const U8x16 dA = average(aG, average(aR, average(aB, zero)));
        const U8x16 dB = average(bG, average(bR, average(bB, zero)));
        const U8x16 dP2 = average(absDiff(aG, t.g), average(absDiff(aR, t.r), average(absDiff(aB, t.b), zero)));
        const U8x16 dP3 = average(absDiff(bG, t.g), average(absDiff(bR, t.r), average(absDiff(bB, t.b), zero)));
        // Masks where the endpoint is taken (min(dA, dB) <= min(dP2, dP3)), where A is not farther
        // than B and P2 not farther than P3; the code's low bit is set where the chosen one is not.
        const U8x16 nearestEnd = min(dA, dB);
        const U8x16 nearestMiddle = min(dP2, dP3);
        const U8x16 endpoint = cmpEq(min(nearestEnd, nearestMiddle), nearestEnd);
        const U8x16 firstOfPair = select(endpoint, cmpEq(nearestEnd, dA), cmpEq(nearestMiddle, dP2));
        codes[j] = andNot(firstOfPair, one) | andNot(endpoint, two);
    }
    return packColourCodes(codes);
}

// colour0, colour1 and the index word from A, B and the codes: the larger 565 code becomes
// colour0 (the low bit of every code inverted when that is B), so the block decodes in four-colour
// mode; with cA = cB every code is 0.
inline ColourBlocks packColourBlock(U8x16 a, U8x16 b, I32x4 indices) {
    const I32x4 cA = packRgb565(a);
    const I32x4 cB = packRgb565(b);
    const I32x4 swap = cmpGt(cB, cA);
    const I32x4 equal = cmpEq(cA, cB);
    const I32x4 colour0 = select(swap, cB, cA);
    const I32x4 colour1 = select(swap, cA, cB);
    indices = andNot(equal, indices ^ (swap & I32x4::broadcast(0x55555555)));
    return {colour0 | shiftLeft<16>(colour1), indices};
}

// A block of one colour: endpoints from the single-colour tables, every code 2.
inline ColourBlocks encodeUniformColourBlock(U8x16 colour) {
    const I32x4 c = bitCast<I32x4>(colour);
    const I32x4 byte = I32x4::broadcast(0xFF);
    const I32x4 r = gather(SingleColourTable5, c & byte);
    const I32x4 g = gather(SingleColourTable6, shiftRight<8>(c) & byte);
    const I32x4 b = gather(SingleColourTable5, shiftRight<16>(c) & byte);
    // c0 | c1 << 16 of each table entry moves as a whole into both colour fields.
    const I32x4 colours = shiftLeft<11>(r) | shiftLeft<5>(g) | b;
    return {colours, I32x4::broadcast(int32_t(0xAAAAAAAAu))};
}

// The colour half of four blocks (the whole of BC1 blocks), from their planes and box.
inline ColourBlocks encodeColourBlock(const BlockRowPlanes& p, U8x16 mn, U8x16 mx) {
    U8x16 low, high;
    roundEndpointsOutward(mn, mx, &low, &high);
    const U8x16 flip = chooseBoxDiagonal(p, low, high);
    // A and B: unflipped channels run low to high, flipped ones high to low.
    ColourBlocks blocks =
        packColourBlock(select(flip, high, low), select(flip, low, high), selectColourIndices(p, low, high, flip));
    // All 16 pixels identical, alpha included. The lanes are chosen by mask; the table lookups are
    // skipped only when no lane needs them.
    const I32x4 uniform = cmpEq(bitCast<I32x4>(mn), bitCast<I32x4>(mx));
    if (anyLaneSet(uniform)) {
        const ColourBlocks single = encodeUniformColourBlock(mn);
        blocks.colours = select(uniform, single.colours, blocks.colours);
        blocks.indices = select(uniform, single.indices, blocks.indices);
    }
    return blocks;
}

// ---- Alpha and single-channel blocks -------------------------------------------------------------

// BC2's explicit alpha: pixel k's top four alpha bits (a >> 4, truncated) in nibble k, the even
// pixel of a byte in its low nibble.
inline EightByteBlocks encodeExplicitAlpha(const U8x16 alpha[4]) {
    I32x4 rows[4];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) {
        const I32x4 n = bitCast<I32x4>(bc_detail::shiftBytesRightEach<4>(alpha[j]));
        // Per 16-bit lane n0 | n1 << 8 becomes n0 | n1 << 4, then the two bytes of a lane meet:
        // p0 + 256 p1.
        const I32x4 pairs = (n | shiftRight<4>(n)) & I32x4::broadcast(0x00FF00FF);
        rows[j] = mulAddPairs(bitCast<I16x8>(pairs), bitCast<I16x8>(I32x4::broadcast(0x01000001)));
    }
    return {rows[0] | shiftLeft<16>(rows[1]), rows[2] | shiftLeft<16>(rows[3])};
}

// The 3-bit index of every value from its offset d = v - lo and the range r = hi - lo (both
// spread per lane), in 8-bit arithmetic: d and r scaled to d', R' (R' <= 128), the distance from
// the middle of the range doubled twice against T = about 8/7 R' gives q, the whole sevenths
// between the middle and the value; then 4, 3, 2, 0 above the middle and 5, 6, 7, 1 at or below.
inline U8x16 selectRampIndices(U8x16 range, U8x16 offset) {
    using bc_detail::shiftBytesRightEach;
    const U8x16 zero = U8x16::zero();
    const U8x16 wide = isNegativeSigned(range);  // r >= 128
    // d' = 2 d and R' = r below 128, d' = d and R' = (r + 1) >> 1 from 128 on.
    const U8x16 scaledOffset = offset + andNot(wide, offset);
    const U8x16 scaledRange = select(wide, average(range, zero), range);
    // s = |d' - R'|; the value lies above the middle when d' - R' leaves something.
    const U8x16 overMiddle = subSaturate(scaledOffset, scaledRange);
    const U8x16 s = overMiddle | subSaturate(scaledRange, scaledOffset);
    const U8x16 upper = ~cmpEq(overMiddle, zero);
    // Saturating doublings, the lowest bit set from 128 on: x + x + 1 for x in 64..127.
    auto doubled = [](U8x16 x) { return addSaturate(x, x - cmpGtSigned(x, U8x16::broadcast(63))); };
    // T = R' + (R' >> 3) + (R' >> 6)
    const U8x16 t = scaledRange + shiftBytesRightEach<3>(scaledRange) + shiftBytesRightEach<6>(scaledRange);
    const U8x16 s2 = doubled(s);
    const U8x16 b1 = cmpGe(s2, t);
    const U8x16 b0 = cmpGe(doubled(s2 - (b1 & t)), t);
    // k = 5 + q, and 9 for q = 3 (b1 and b0 masks, -1 when set): at or below the middle the index
    // is k mod 8 (5, 6, 7, 1), above it 9 - k mod 8 (4, 3, 2, 0), which is (k xor 255) + 10.
    const U8x16 k = ((b1 & U8x16::broadcast(2)) | U8x16::broadcast(5)) - b0 - (b1 & b0);
    return ((k ^ upper) + (upper & U8x16::broadcast(10))) & U8x16::broadcast(7);
}

// The 48-bit index field of four ramp blocks from the indices of their four pixel rows, pixel k
// at bits 3k: bits 0-15 of the field in bits 16-31 of the low half, bits 16-47 in the high half.
inline EightByteBlocks packRampIndices(const U8x16 indices[4]) {
    I32x4 rows[4];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) {
        const I32x4 v = bitCast<I32x4>(indices[j]);
        // Pairs of 3-bit fields in every 16-bit lane (the high byte's field moved down next to the
        // low one's), then the two pairs of a lane: p0 + 64 p1.
        const I32x4 pairs = (v | shiftRight<5>(v)) & I32x4::broadcast(0x003F003F);
        rows[j] = mulAddPairs(bitCast<I16x8>(pairs), bitCast<I16x8>(I32x4::broadcast(0x00400001)));
    }
    const I32x4 rows01 = rows[0] | shiftLeft<12>(rows[1]);  // field bits 0-23
    const I32x4 rows23 = rows[2] | shiftLeft<12>(rows[3]);  // field bits 24-47
    return {shiftLeft<16>(rows01), shiftRight<16>(rows01) | shiftLeft<8>(rows23)};
}

// The eight-value ramp block of one channel: endpoint0 = hi, endpoint1 = lo, each value's index
// by selectRampIndices. lo and hi are the channel's minimum and maximum spread over each lane.
inline EightByteBlocks encodeRampBlock(const U8x16 values[4], U8x16 lo, U8x16 hi) {
    const U8x16 range = hi - lo;
    U8x16 indices[4];
#pragma GCC unroll 4
    for (uint32_t j = 0; j < 4; ++j) indices[j] = selectRampIndices(range, values[j] - lo);
    EightByteBlocks blocks = packRampIndices(indices);
    const I32x4 endpoints =
        (bitCast<I32x4>(hi) & I32x4::broadcast(0xFF)) | (bitCast<I32x4>(lo) & I32x4::broadcast(0xFF00));
    blocks.low = blocks.low | endpoints;
    return blocks;
}

// ---- Index words ------------------------------------------------------------------------------------

// The four index words of 64 bytes of 2-bit codes, byte 16 r + 4 x + b holding row r, column x of
// block b: block b's word in lane b, pixel 4 r + x at bits 2 (4 r + x).
inline I32x4 packColourIndexBytes(const uint8_t codes[64]) {
    I32x4 words = I32x4::zero();
    for (uint32_t r = 0; r < 4; ++r) {
        // Lane b gathers block b's four codes, column x in byte x.
        const I32x4 v = bitCast<I32x4>(transpose4x4Bytes(U8x16::load(codes + 16 * r)));
        const I32x4 row = (v & I32x4::broadcast(3)) | (shiftRight<6>(v) & I32x4::broadcast(0x0C)) |
                          (shiftRight<12>(v) & I32x4::broadcast(0x30)) | (shiftRight<18>(v) & I32x4::broadcast(0xC0));
        words = words | shiftLeft(row, I32x4::fromScalar(int32_t(8 * r)));
    }
    return words;
}

// The inverse: four index words to the 64-byte layout of packColourIndexBytes.
inline void unpackColourIndices(I32x4 words, uint8_t codes[64]) {
    I32x4 rest = words;
    for (uint32_t r = 0; r < 4; ++r) {
        // Column x's code into byte x of the lane, then the lanes transposed back to 4 x + b.
        const I32x4 row = rest & I32x4::broadcast(0xFF);
        const I32x4 spread = (row & I32x4::broadcast(3)) | (shiftLeft<6>(row) & I32x4::broadcast(0x300)) |
                             (shiftLeft<12>(row) & I32x4::broadcast(0x30000)) |
                             (shiftLeft<18>(row) & I32x4::broadcast(0x3000000));
        store(transpose4x4Bytes(bitCast<U8x16>(spread)), codes + 16 * r);
        rest = shiftRight<8>(rest);
    }
}

// 2-bit positions along the endpoint line (0 at colour0, 3 at colour1) to colour codes, per lane by
// a three-colour mask: four-colour lanes map 0, 1, 2, 3 to 0, 2, 3, 1, three-colour lanes to
// 0, 2, 1, 3. With h and l the bits of a position: code = (l xor (h and four-colour)) << 1 | h.
inline I32x4 mapRampPositionToColourIndex(I32x4 positions, I32x4 threeColourMask) {
    const I32x4 lowBits = I32x4::broadcast(0x55555555);
    const I32x4 h = shiftRight<1>(positions) & lowBits;
    const I32x4 l = positions & lowBits;
    return h | shiftLeft<1>(l ^ andNot(threeColourMask, h));
}

// Index words with code 3 at every pixel whose byte is set in the row masks (row j: lane b, byte x)
// and code 0 elsewhere.
inline I32x4 maskedPixelCodes(const U8x16 rowMasks[4]) {
    const U8x16 bothBits = bitCast<U8x16>(I32x4::broadcast(int32_t(0xC0300C03u)));
    I32x4 words = I32x4::zero();
    for (uint32_t j = 0; j < 4; ++j) {
        const I32x4 codes = bitCast<I32x4>(rowMasks[j] & bothBits);
        const I32x4 row =
            (codes | shiftRight<8>(codes) | shiftRight<16>(codes) | shiftRight<24>(codes)) & I32x4::broadcast(0xFF);
        words = words | shiftLeft(row, I32x4::fromScalar(int32_t(8 * j)));
    }
    return words;
}

// The pixels whose alpha is below 128, as row masks.
inline void transparentPixels(const BlockRowPlanes& p, U8x16 masks[4]) {
    for (uint32_t j = 0; j < 4; ++j) masks[j] = ~isNegativeSigned(p.plane[ChannelA][j]);
}

// ---- One-bit alpha ----------------------------------------------------------------------------------

// The colour blocks of BC1 with one-bit alpha, from those of encodeColourBlock. A block without a
// pixel whose alpha is below 128 stays as it is. A block of 16 equal transparent pixels becomes
// colour0 0, colour1 1, every code 3. Any other block with a transparent pixel is written in
// three-colour mode: the two colour words exchanged (so colour0 <= colour1), code 3 for its
// transparent pixels, and for the opaque ones 0 -> 1, 1 -> 0 (each keeps its endpoint) and 2, 3 -> 2
// (the midpoint).
inline ColourBlocks applyOneBitAlpha(const BlockRowPlanes& p, U8x16 mn, U8x16 mx, ColourBlocks blocks) {
    U8x16 transparent[4];
    transparentPixels(p, transparent);
    const I32x4 transparentCodes = maskedPixelCodes(transparent);
    const I32x4 alphaBlock = ~cmpEq(transparentCodes, I32x4::zero());
    const I32x4 uniform = cmpEq(bitCast<I32x4>(mn), bitCast<I32x4>(mx));
    // Opaque codes: the high bit stays, the low bit becomes not (high or low).
    const I32x4 lowBits = I32x4::broadcast(0x55555555);
    const I32x4 high = shiftRight<1>(blocks.indices) & lowBits;
    const I32x4 low = blocks.indices & lowBits;
    const I32x4 rewritten = shiftLeft<1>(high) | andNot(high | low, lowBits) | transparentCodes;
    const I32x4 exchanged = shiftRight<16>(blocks.colours) | shiftLeft<16>(blocks.colours);
    blocks.colours = select(alphaBlock, exchanged, blocks.colours);
    blocks.indices = select(alphaBlock, rewritten, blocks.indices);
    // A uniform alpha block's pixels are all transparent, so its codes are all 3 already.
    blocks.colours = select(alphaBlock & uniform, I32x4::broadcast(0x00010000), blocks.colours);
    return blocks;
}

// ---- Four blocks of each kind ------------------------------------------------------------------------

// The four blocks of a block row at first (the strides of loadBlockRow), in the kind's block
// layout, to 4 B consecutive bytes. With oneBitAlpha the colour blocks (BC1, and the colour halves
// of BC2 and BC3) go through applyOneBitAlpha. Always inlined, so that a caller's constant strides
// stay constants in the loads.
template <BlockKind kKind>
[[gnu::always_inline]] inline void encodeFourBlocks(const uint8_t* first, int32_t blockStride, int32_t rowStride,
                                                    bool oneBitAlpha, uint8_t* out) {
    BlockRowPlanes p;
    loadBlockRowPlanes<kKind>(first, blockStride, rowStride, &p);
    if constexpr (kKind == BlockKind::Bc1 || kKind == BlockKind::Bc2 || kKind == BlockKind::Bc3) {
        U8x16 mn, mx;
        computeBlockBox(first, blockStride, rowStride, &mn, &mx);
        ColourBlocks colour = encodeColourBlock(p, mn, mx);
        if (oneBitAlpha) colour = applyOneBitAlpha(p, mn, mx, colour);
        const EightByteBlocks colourHalf{colour.colours, colour.indices};
        if constexpr (kKind == BlockKind::Bc1) {
            storeBlocks(colourHalf, out);
        } else if constexpr (kKind == BlockKind::Bc2) {
            storeBlockPairs(encodeExplicitAlpha(p.plane[ChannelA]), colourHalf, out);
        } else {
            // The alpha range is the box's: the colour endpoints carry mn.A and mx.A unchanged.
            const U8x16 lo = spreadChannel(mn, ChannelA);
            const U8x16 hi = spreadChannel(mx, ChannelA);
            storeBlockPairs(encodeRampBlock(p.plane[ChannelA], lo, hi), colourHalf, out);
        }
    } else {
        U8x16 lo, hi;
        computeChannelRange(p.plane[ChannelR], &lo, &hi);
        const EightByteBlocks red = encodeRampBlock(p.plane[ChannelR], lo, hi);
        if constexpr (kKind == BlockKind::Bc4) {
            storeBlocks(red, out);
        } else {
            computeChannelRange(p.plane[ChannelG], &lo, &hi);
            storeBlockPairs(red, encodeRampBlock(p.plane[ChannelG], lo, hi), out);
        }
    }
}

}  // namespace velnorath
