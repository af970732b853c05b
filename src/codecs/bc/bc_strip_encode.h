// The strip encoders: Rgba8 pixels into BC1-BC5 blocks by one code path for all kinds, the kind
// chosen by a BlockKindFlags word, four blocks, one tile or a rectangle of tiles at a time, from
// the engine's tiled layout or from plain rows. No op code names them; for the five kind words and
// a tiled source they write the bytes of encodeBc1 to encodeBc5.
//
// The flags word: the kind by blockKindOf; all bits of BlockKindOneBitAlpha (0x5100) make every
// colour block (BC1, the colour halves of BC2 and BC3) one-bit alpha, a pixel whose alpha is below
// 128 being transparent; bit 0x8000 the destination block size of the tile and range forms;
// BlockKindRowOrder a source in plain rows. The source address and all strides are multiples of
// 16 and the image width W a multiple of 16; nothing is checked in release builds.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// Four blocks side by side: pixel row j of block k at source + k blockStride + j rowStride
// (tiled: 256 and 16; row order: 16 and the row pitch). Writes block k at destination + k B, 32
// bytes for the 8-byte kinds and 64 for the 16-byte kinds, and nothing else.
void encodeBlockStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride,
                      uint32_t flags);

// One 16x16 tile: source its top-left pixel (tiled: the first of its 1024 bytes), destination its
// first block in a stream of an image W pixels wide; block row r to destination + r (W/4) B.
void encodeBlockTile(const uint8_t* source, uint8_t* destination, int32_t width, uint32_t flags);

// Every tile of the job's rectangle, from the task's input 0 (its data and log2 width) into its
// output's data; only a call with the rectangle phase bit works. Tile (tx, ty) reads from
// source + 1024 tx + 64 W ty (tiled) or source + 64 tx + 64 W ty (row order) and writes from
// destination + 4 B tx + W B ty.
void encodeBlockTiles(KernelJob* job, uint32_t flags);

}  // namespace velnorath
