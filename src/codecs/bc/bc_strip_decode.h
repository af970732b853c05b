// The strip decoders: BC1-BC5 block streams decoded by one code path for all five kinds, the kind
// chosen by a BlockKindFlags word, four blocks, one tile or a rectangle of tiles at a time, into
// the engine's tiled layout or into plain Rgba8 rows. No op code names them; the decoding kernels
// of op family 0x05 run on the same per-block code and write the same bytes.
//
// The caller passes one of the five kind words (BlockKindBc1 .. BlockKindBc5), with or without
// BlockKindRowOrder. Nothing is checked: the source must hold every block addressed and the
// destination room for every pixel written.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Four blocks side by side (32 source bytes for the 8-byte kinds, 64 for the 16-byte kinds): pixel
// row j of block k to destination + k blockStride + j rowStride, 16 bytes. Strides 256 and 16
// write one block row of a tile in the tiled layout; 16 and 4 W four blocks of a row-order image
// W pixels wide.
void decodeBlockStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride,
                      uint32_t flags);

// One 16x16 tile: source is its first block in a stream of an image W pixels wide (block row r at
// source + r (W/4) B, B from bit 0x8000 of the flags), destination its first pixel. Tiled: block
// row r at destination + 64 r; with BlockKindRowOrder at destination + 16 W r, rows 4 W apart.
void decodeBlockTile(const uint8_t* source, uint8_t* destination, int32_t width, uint32_t flags);

// Every tile of the job's rectangle, from the task's input 0 (its data and log2 width) into its
// output's data; only a call with the rectangle phase bit works. Tile (tx, ty) reads from
// source + 4 B tx + W B ty and writes from destination + 1024 tx + 64 W ty (tiled) or
// destination + 64 tx + 64 W ty (row order).
void decodeBlockTiles(KernelJob* job, uint32_t flags);

// colour2 and colour3 of four colour blocks from their widened endpoint colours (four RGBA8 words
// each): the four-colour rule per channel byte, or where threeColourMask is all ones, the rounded-up
// midpoint and (0, 0, 0, 0). The caller makes the mask from the endpoint words (set where
// colour0 <= colour1).
void deriveBlockColours(const uint32_t colour0[4], const uint32_t colour1[4], uint32_t colour2[4], uint32_t colour3[4],
                        const uint32_t threeColourMask[4]);

}  // namespace velnorath
