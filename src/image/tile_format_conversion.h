// Format conversion over runs of 256 pixels (the tile format kernel, op 0x0608, converts one tile a
// call): a pure per-pixel function, so the destination keeps the source's pixel order, tiled or
// host rows. The range of 16-bit samples comes from the source's HostLayoutFlag (host 0..65535,
// engine L16 0..32767).
#pragma once

#include <cstdint>

namespace velnorath {

// Reads exactly 256 contiguous source pixels and writes exactly 256 destination pixels. hostRange
// is 1 when the source image has HostLayoutFlag, else 0.
using TileConverterFn = void (*)(uint8_t* destination, const uint8_t* source, int32_t hostRange);

// Rows are source formats, columns destination formats (0-7).
extern const TileConverterFn FormatConverterTable[64];

// Same-format copies, by pixel size (1, 2, 4, 8, 16 bytes).
void copySameFormat256B(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void copySameFormat512B(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void copySameFormat1KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void copySameFormat2KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void copySameFormat4KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);

// The pairs without a conversion (a source that is not a working format, L8, Rgba16, L16f or
// Rgba16f, into another format): a cleared destination run, by destination pixel size, so that
// no stale bytes pass for pixels.
void clearRun256B(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void clearRun512B(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void clearRun1KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void clearRun2KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void clearRun4KB(uint8_t* destination, const uint8_t* source, int32_t hostRange);

void convertL16ToL8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToRgba8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToRgba16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToL16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToL32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToRgba16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL16ToRgba32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);

void convertRgba8ToL8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToL16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToRgba16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToL16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToL32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToRgba16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba8ToRgba32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);

void convertL32fToL8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToL16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToRgba8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToRgba16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToL16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToRgba16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertL32fToRgba32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);

void convertRgba32fToL8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba32fToL16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba32fToRgba8(uint8_t* destination, const uint8_t* source, int32_t hostRange);
// convertRgba32fToRgba8 of a tile written straight into the 16 host rows of its block, as the tile
// export's scatterTile4B writes the converted tile: the bytes of the two steps in one pass, with no
// converted tile in between. `rows` is the block's top-left pixel, `rowStride16` the row stride in
// units of 16 bytes; `ahead` is the 4 KiB read next (this tile when there is none), asked for a
// sixteenth with each row.
void convertRgba32fTileToRgba8Rows(const uint8_t* tile, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16);
void convertRgba32fToRgba16(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba32fToL16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba32fToL32f(uint8_t* destination, const uint8_t* source, int32_t hostRange);
void convertRgba32fToRgba16f(uint8_t* destination, const uint8_t* source, int32_t hostRange);

// The table's dispatch on plain format codes (HostLayoutFlag and higher bits are ignored). A
// format of 8 or above is refused: the destination run is cleared when its format is 0-7 and left
// alone otherwise, since its size is then unknown.
void convertRun(uint8_t* destination, const uint8_t* source, uint32_t destinationFormat, uint32_t sourceFormat,
                int32_t hostRange);

}  // namespace velnorath
