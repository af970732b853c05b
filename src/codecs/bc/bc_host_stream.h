// Block streams that the host hands over as image inputs: the decode op of a block format, the
// size of a host stream, and the copy of a stream whose sides are not powers of two of at least
// 16 pixels into the engine's padded block image.
#pragma once

#include <cstdint>

namespace velnorath {

// Bytes per 4x4 block of a block-compressed format byte (HostLayoutFlag ignored): 8 for Bc1 and
// Bc4, 16 for every other block code.
uint32_t blockFormatBytes(uint32_t format);

// The decoding op of a block-compressed format byte: 0x050b + (format & 31) - 8 for Bc1 to Bc4,
// 0x050f for every other block code (in practice Bc5). The flag bits are masked off first.
uint32_t blockDecodeOpFor(uint32_t format);

// Bytes of a host stream of width x height pixels: ceil(width / 4) x ceil(height / 4) blocks, the
// last block column and row covering a partial block.
uint64_t hostBlockStreamBytes(uint32_t width, uint32_t height, uint32_t blockBytes);

// Clears the block image (2^log2Width x 2^log2Height pixels: (2^log2Width / 4) blocks per block
// row) and copies the host's packed stream of width x height pixels into its first block rows and
// columns: ceil(height / 4) block rows of ceil(width / 4) blocks, read hostBlockStreamBytes bytes
// from source. The blocks beyond the picture stay all-zero blocks. The image must be at least as
// large as the picture (log2 sides at least ceil(log2) of its sides, and at least 2).
void copyHostBlockRows(uint8_t* destination, uint32_t log2Width, uint32_t log2Height, const uint8_t* source,
                       uint32_t width, uint32_t height, uint32_t blockBytes);

}  // namespace velnorath
