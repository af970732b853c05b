// What every BC encoder and decoder of the module shares: the five block kinds, the flags word
// that chooses one of them at run time (BlockKindFlags), and the loads and stores of four blocks
// that lie side by side in a block stream.
//
// A block stream holds 4x4-pixel blocks in row-major block order, W/4 blocks per block row and no
// gap between block rows. A 16-byte block is the alpha half (BC2, BC3) or the first channel (BC5),
// then the colour half or the second channel.
#pragma once

#include <cstdint>

#include "image/simd.h"

namespace velnorath {

enum class BlockKind : uint32_t { Bc1, Bc2, Bc3, Bc4, Bc5 };

constexpr uint32_t blockBytes(BlockKind kind) { return kind == BlockKind::Bc1 || kind == BlockKind::Bc4 ? 8 : 16; }

// BlockKindFlags. A kind is a pair of bits that must both be set; 0x4000 and 0x8000 also give the
// block size (8 and 16 bytes) by which the tile and range forms step through a stream.
enum BlockKindFlags : uint32_t {
    BlockKindBc1 = 0x4100,
    BlockKindBc2 = 0x8200,
    BlockKindBc3 = 0x8400,
    BlockKindBc4 = 0x4800,
    BlockKindBc5 = 0x8800,
    BlockKindOneBitAlpha = 0x5100,  // encoders: BC1 colour blocks with transparent pixels
    BlockKindEightByteBlocks = 0x4000,
    BlockKindSixteenByteBlocks = 0x8000,
    BlockKindChannelsOnly = 0x0800,  // BC4, BC5: no colour block
    BlockKindRowOrder = 0x0020,      // pixels in plain rows instead of the tiled layout
    ApplyCorrectionFlag = 0x10000,   // correction encoders: encode from corrections, else make them
};

constexpr bool hasAllFlags(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

// The kind of a flags word, tested in this order: a channel kind (BC5 when all of 0x8800 is set,
// else BC4 when all of 0x4800 is), then BC3, then BC2; every other word is BC1.
constexpr BlockKind blockKindOf(uint32_t flags) {
    if (hasAllFlags(flags, BlockKindBc5)) return BlockKind::Bc5;
    if (hasAllFlags(flags, BlockKindBc4)) return BlockKind::Bc4;
    if (hasAllFlags(flags, BlockKindBc3)) return BlockKind::Bc3;
    if (hasAllFlags(flags, BlockKindBc2)) return BlockKind::Bc2;
    return BlockKind::Bc1;
}

// The block size the tile and range forms step by: 16 bytes when bit 0x8000 is set, else 8.
constexpr uint32_t blockStepBytes(uint32_t flags) { return (flags & BlockKindSixteenByteBlocks) != 0 ? 16 : 8; }

// Four 8-byte blocks as two 32-bit halves per lane: bytes 0-3 and bytes 4-7 of block b in lane b.
struct EightByteBlocks {
    I32x4 low, high;
};

// ---- Loading ---------------------------------------------------------------------------------------

// Four 8-byte blocks held as they lie in a stream, blocks 0 and 1 in one vector, 2 and 3 in the other.
inline EightByteBlocks blocksFromPairs(I32x4 blocks01, I32x4 blocks23) {
    // (b0 low, b0 high, b1 low, b1 high) -> (b0 low, b1 low, b0 high, b1 high), then the halves meet.
    const U64x2 a = bitCast<U64x2>(shuffle<0, 2, 1, 3>(blocks01));
    const U64x2 b = bitCast<U64x2>(shuffle<0, 2, 1, 3>(blocks23));
    return {bitCast<I32x4>(interleaveLow(a, b)), bitCast<I32x4>(interleaveHigh(a, b))};
}
// Four 8-byte blocks from 32 consecutive bytes (any alignment).
inline EightByteBlocks loadBlocks(const uint8_t* p) { return blocksFromPairs(I32x4::load(p), I32x4::load(p + 16)); }
// Four 16-byte blocks from 64 consecutive bytes (any alignment): their first halves and second halves.
inline void loadBlockPairs(const uint8_t* p, EightByteBlocks* first, EightByteBlocks* second) {
    I32x4 words[4];
    transpose4x4(I32x4::load(p), I32x4::load(p + 16), I32x4::load(p + 32), I32x4::load(p + 48), words);
    *first = {words[0], words[1]};
    *second = {words[2], words[3]};
}

// ---- Storing ---------------------------------------------------------------------------------------

// Four 8-byte blocks to 32 consecutive bytes.
inline void storeBlocks(const EightByteBlocks& b, uint8_t* out) {
    store(interleaveLow(b.low, b.high), out);
    store(interleaveHigh(b.low, b.high), out + 16);
}
// Four 16-byte blocks, first half from `first`, second from `second`, to 64 consecutive bytes.
inline void storeBlockPairs(const EightByteBlocks& first, const EightByteBlocks& second, uint8_t* out) {
    const U64x2 first01 = bitCast<U64x2>(interleaveLow(first.low, first.high));
    const U64x2 first23 = bitCast<U64x2>(interleaveHigh(first.low, first.high));
    const U64x2 second01 = bitCast<U64x2>(interleaveLow(second.low, second.high));
    const U64x2 second23 = bitCast<U64x2>(interleaveHigh(second.low, second.high));
    store(interleaveLow(first01, second01), out);
    store(interleaveHigh(first01, second01), out + 16);
    store(interleaveLow(first23, second23), out + 32);
    store(interleaveHigh(first23, second23), out + 48);
}

}  // namespace velnorath
