// Block streams that the host hands over as image inputs: the decode op of a block format, and
// the copy of a stream whose sides are not powers of two of at least 16 pixels into the engine's
// padded block image.
#pragma once

#include <cstdint>

namespace velnorath {

// The decoding op of a block-compressed format byte: 0x050b + (format & 31) - 8 for Bc1 to Bc4,
// 0x050f for every other block code (in practice Bc5). The flag bits are masked off first.
uint32_t blockDecodeOpFor(uint32_t format);

// Clears the block image (2^log2Width x 2^log2Height pixels: (2^log2Width / 4) blocks per block
// row) and copies the host's packed stream of width x height pixels into its first block rows and
// columns: ceil(height / 4) block rows of ceil(width / 4) blocks, read from source. The blocks
// beyond the picture stay all-zero blocks. The image must be at least as large as the picture
// (log2 sides at least ceil(log2) of its sides, and at least 2).
void copyHostBlockRows(uint8_t* destination, uint32_t log2Width, uint32_t log2Height, const uint8_t* source,
                       uint32_t width, uint32_t height, uint32_t blockBytes);

}  // namespace velnorath
