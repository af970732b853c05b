// Import and export between host rows and the engine's micro-tiled layout, one 16 x 16 block at a
// time (the kernels of op family 0x06 run them over a rectangle of tiles). Only L16 changes value
// on the way: host 0..65535 against engine 0..32767.
#pragma once

#include <cstdint>

namespace velnorath {

// One 16 x 16 block between host rows and one tile. `rows` is the block's top-left pixel in the
// host rows, `rowStride16` the host row stride in units of 16 bytes; the tile is 256 contiguous
// pixels in MicroTiledLayout order.
void gatherTile2B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTileL16(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);  // v >> 1
void gatherTile4B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTile16B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void scatterTile1B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile2B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTileL16(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);  // (v << 1) + (v >> 14)
void scatterTile4B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile8B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile16B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
// Two horizontally adjacent L16 tiles (the second right after the first) to a 16 x 32-pixel block
// of host rows, as the tile scatter of each gives: every host row gets its bytes of both in one burst.
void scatterTwoTilesL16(const uint8_t* tiles, uint8_t* rows, uint32_t rowStride16);
// A run of tileCount horizontally adjacent 4-byte tiles (each right after the one before) to the
// 16 host rows of their block, as the tile scatter of each gives.
void scatterTileRun4B(const uint8_t* tiles, uint8_t* rows, uint32_t rowStride16, uint32_t tileCount);
// The 256 L16 samples of a tile in the host's range, (v << 1) + (v >> 14), in the tile's order.
void tileToHostRangeL16(const uint8_t* tile, uint8_t* values);
// The same scatters with stores that bypass the caches, for rows that are too large to stay in
// them: `rows` must be 16-byte aligned, and the caller issues storeFence() before the rows are
// handed to another thread.
void scatterTile1BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile2BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTileL16Streaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile4BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile8BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
void scatterTile16BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16);
// Gathers with stores that bypass the caches, for tiles of an image too large to stay in them: `tile`
// is 16-byte aligned, and the caller issues storeFence() before the tiles are handed to another
// thread.
void gatherTileL16Streaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTile4BStreaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
void gatherTile16BStreaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16);
// A page: the 4 KiB of 4096 / (256 x pixel bytes) horizontally adjacent tiles (each right after the
// one before) to a block of 16 host rows of 256 bytes, with stores that bypass the caches. Each
// host row gets its four lines in one burst: rows whose stores take turns line by line are written
// at half the rate. `ahead` is the 4 KiB read next (this page when there is none), asked for on the
// way; `rows` must be 16-byte aligned, and the caller issues storeFence() as above.
inline constexpr uint32_t kTilePageBytes = 4096;
void scatterPageL16Streaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16);
void scatterPage4BStreaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16);
void scatterPage16BStreaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16);

}  // namespace velnorath
