// Host rows to tiles and back. A tile is four strips of 4 x 16 pixels, each stored row by row:
// host row r, columns 4k..4k+3 of a block become tile pixels 64k + 4r .. 64k + 4r + 3.
#include "image/tile_import_export.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

// Host row r of a block.
inline const uint8_t* hostRow(const uint8_t* rows, uint64_t stride, uint32_t r) { return rows + r * stride; }
inline uint8_t* hostRow(uint8_t* rows, uint64_t stride, uint32_t r) { return rows + r * stride; }

// Two host rows of eight 2-byte pixels give two strip rows each: the low 64-bit halves belong to
// strip 2j, the high halves to strip 2j + 1.
template <bool toEngineRange, bool streaming = false>
void gather2B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; r += 2) {
        for (uint32_t j = 0; j < 2; ++j) {
            I16x8 a = I16x8::load(hostRow(rows, stride, r) + 16 * j);
            I16x8 b = I16x8::load(hostRow(rows, stride, r + 1) + 16 * j);
            if constexpr (toEngineRange) {
                // v' = v >> 1
                a = shiftRight<1>(a);
                b = shiftRight<1>(b);
            }
            const F32x4 fa = bitCast<F32x4>(a);
            const F32x4 fb = bitCast<F32x4>(b);
            storeMaybeStreaming<streaming>(lowHalves(fa, fb), tile + (64 * (2 * j) + 4 * r) * 2);
            storeMaybeStreaming<streaming>(highHalves(fa, fb), tile + (64 * (2 * j + 1) + 4 * r) * 2);
        }
    }
}

// v' = (v << 1) + (v >> 14), in 16 bits: the engine's L16 range onto the host's.
inline I16x8 toHostRangeL16(I16x8 v) { return shiftLeft<1>(v) + shiftRight<14>(v); }

// Host rows r and r + 1 of block columns 8j .. 8j + 7 of a 2-byte tile: the low 64-bit halves of
// strip rows r, r + 1 of strips 2j and 2j + 1 give row r, the high halves row r + 1.
template <bool toHostRange>
inline void stripPairRows2B(const uint8_t* tile, uint32_t j, uint32_t r, I16x8* a, I16x8* b) {
    const F32x4 s0 = F32x4::load(tile + (64 * (2 * j) + 4 * r) * 2);
    const F32x4 s1 = F32x4::load(tile + (64 * (2 * j + 1) + 4 * r) * 2);
    *a = bitCast<I16x8>(lowHalves(s0, s1));
    *b = bitCast<I16x8>(highHalves(s0, s1));
    if constexpr (toHostRange) {
        *a = toHostRangeL16(*a);
        *b = toHostRangeL16(*b);
    }
}

// Two host rows of the block at a time.
template <bool toHostRange, bool streaming>
void scatter2B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; r += 2) {
        for (uint32_t j = 0; j < 2; ++j) {
            I16x8 a, b;
            stripPairRows2B<toHostRange>(tile, j, r, &a, &b);
            storeMaybeStreaming<streaming>(a, hostRow(rows, stride, r) + 16 * j);
            storeMaybeStreaming<streaming>(b, hostRow(rows, stride, r + 1) + 16 * j);
        }
    }
}

// Two 2-byte tiles side by side: each pair of host rows takes its two whole 64-byte lines one after
// the other, where a tile at a time writes half of each line and comes back for the other half.
template <bool toHostRange>
void scatterTwoTiles2B(const uint8_t* tiles, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    const uint8_t* right = tiles + 512;
    for (uint32_t r = 0; r < 16; r += 2) {
        I16x8 a0, b0, a1, b1, a2, b2, a3, b3;
        stripPairRows2B<toHostRange>(tiles, 0, r, &a0, &b0);
        stripPairRows2B<toHostRange>(tiles, 1, r, &a1, &b1);
        stripPairRows2B<toHostRange>(right, 0, r, &a2, &b2);
        stripPairRows2B<toHostRange>(right, 1, r, &a3, &b3);
        uint8_t* rowA = hostRow(rows, stride, r);
        uint8_t* rowB = hostRow(rows, stride, r + 1);
        store(a0, rowA);
        store(a1, rowA + 16);
        store(a2, rowA + 32);
        store(a3, rowA + 48);
        store(b0, rowB);
        store(b1, rowB + 16);
        store(b2, rowB + 32);
        store(b3, rowB + 48);
    }
}

// ---- Pages: 4 KiB of tiles to 16 rows of 256 bytes ----------------------------------------------

constexpr uint32_t kPageRowBytes = kTilePageBytes / 16;

// Row r of a page asks for its share of the next page, the 256 bytes at ahead + 256r: the whole
// page over the 16 rows. The processor does not fetch ahead across a 4 KiB page by itself, and the
// 64 lines asked for at once would fill its miss buffers.
// NOTE: this loop and the page loops below stay rolled: unrolled, the same requests, loads and
// streaming stores ran at half the rate on large rows of random pixels.
inline void prefetchPageShare(const uint8_t* ahead, uint32_t r) {
#pragma GCC unroll 1
    for (uint32_t b = 0; b < kPageRowBytes; b += 64) __builtin_prefetch(ahead + kPageRowBytes * r + b);
}

// Row r + kHalf of a page of eight 2-byte tiles.
template <bool toHostRange, uint32_t kHalf>
inline void storePageRow2B(const uint8_t* tiles, uint32_t r, uint8_t* row) {
#pragma GCC unroll 1
    for (uint32_t t = 0; t < 8; ++t) {
        for (uint32_t j = 0; j < 2; ++j) {
            I16x8 a, b;
            stripPairRows2B<toHostRange>(tiles + 512 * t, j, r, &a, &b);
            storeStreaming(kHalf == 0 ? a : b, row + 32 * t + 16 * j);
        }
    }
}

// Rows r and r + 1 come from the same strip rows, which are loaded once for each so that every
// row's sixteen stores follow one another.
template <bool toHostRange>
void scatterPage2B(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; r += 2) {
        prefetchPageShare(ahead, r);
        prefetchPageShare(ahead, r + 1);
        storePageRow2B<toHostRange, 0>(tiles, r, hostRow(rows, stride, r));
        storePageRow2B<toHostRange, 1>(tiles, r, hostRow(rows, stride, r + 1));
    }
}

// Pixels of 4 bytes and more: strip s of the page (strip s % 4 of tile s / 4) starts 64s pixels in,
// and its row r is a contiguous piece of 4 pixels of the host row.
template <uint32_t pixelBytes>
void scatterPageWide(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    static_assert(pixelBytes >= 4 && pixelBytes <= 16);
    constexpr uint32_t kPieceBytes = 4 * pixelBytes;
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; ++r) {
        prefetchPageShare(ahead, r);
        uint8_t* row = hostRow(rows, stride, r);
#pragma GCC unroll 1
        for (uint32_t s = 0; s < kPageRowBytes / kPieceBytes; ++s) {
            const uint8_t* piece = tiles + (64 * s + 4 * r) * pixelBytes;
#pragma GCC unroll 1
            for (uint32_t q = 0; q < kPieceBytes; q += 16)
                storeStreaming(U8x16::load(piece + q), row + kPieceBytes * s + q);
        }
    }
}

// Four strip rows of four 1-byte pixels are one host row of the block.
template <bool streaming>
void scatter1B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; ++r) {
        int32_t strips[4];
        for (uint32_t k = 0; k < 4; ++k) std::memcpy(&strips[k], tile + 64 * k + 4 * r, 4);
        storeMaybeStreaming<streaming>(I32x4::set(strips[0], strips[1], strips[2], strips[3]),
                                       hostRow(rows, stride, r));
    }
}

// Two vectors are one strip row of four 8-byte pixels.
template <bool streaming>
void scatter8B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; ++r) {
        uint8_t* row = hostRow(rows, stride, r);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t* strip = tile + (64 * k + 4 * r) * 8;
            storeMaybeStreaming<streaming>(U8x16::load(strip), row + 32 * k);
            storeMaybeStreaming<streaming>(U8x16::load(strip + 16), row + 32 * k + 16);
        }
    }
}

// One vector is one strip row of four pixels.
template <bool streaming>
void scatter4B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; ++r) {
        uint8_t* row = hostRow(rows, stride, r);
        for (uint32_t k = 0; k < 4; ++k)
            storeMaybeStreaming<streaming>(U8x16::load(tile + (64 * k + 4 * r) * 4), row + 16 * k);
    }
}

// One vector is one pixel. Strip by strip, so that the tile is read in order and each host row
// gets a whole 64-byte line at a time (three times as fast at 4096 x 4096 as row by row).
template <bool streaming>
void scatter16B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t r = 0; r < 16; ++r) {
            const uint8_t* strip = tile + (64 * k + 4 * r) * 16;
            uint8_t* row = hostRow(rows, stride, r) + 64 * k;
            for (uint32_t x = 0; x < 4; ++x) storeMaybeStreaming<streaming>(U8x16::load(strip + 16 * x), row + 16 * x);
        }
    }
}

// Four host rows at a time, strip by strip: each strip gets a whole 64-byte line.
// NOTE: rows a multiple of 4 KiB apart share a set of the first-level cache, which holds 8 of them:
// the 16 rows read strip by strip went to the second level for every strip.
template <bool streaming>
void gather4B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; r += 4) {
        for (uint32_t k = 0; k < 4; ++k) {
            uint8_t* line = tile + (64 * k + 4 * r) * 4;
            for (uint32_t i = 0; i < 4; ++i) {
                storeMaybeStreaming<streaming>(U8x16::load(hostRow(rows, stride, r + i) + 16 * k), line + 16 * i);
            }
        }
    }
}

// One vector is one pixel. Strip by strip, so that the tile is written in order, a whole 64-byte
// line from each host row, with no index arithmetic per vector.
template <bool streaming>
void gather16B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t r = 0; r < 16; ++r) {
            const uint8_t* row = hostRow(rows, stride, r) + 64 * k;
            uint8_t* line = tile + (64 * k + 4 * r) * 16;
            for (uint32_t x = 0; x < 4; ++x) storeMaybeStreaming<streaming>(U8x16::load(row + 16 * x), line + 16 * x);
        }
    }
}

}  // namespace

void gatherTile2B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather2B<false>(rows, tile, rowStride16);
}
void gatherTileL16(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather2B<true>(rows, tile, rowStride16);
}
void scatterTile2B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter2B<false, false>(tile, rows, rowStride16);
}
void scatterTileL16(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter2B<true, false>(tile, rows, rowStride16);
}

// One vector is one strip row of four pixels. Strip by strip, four host rows at a time, so that the
// tile is written in order, a whole 64-byte line at a time.
void gatherTile4B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather4B<false>(rows, tile, rowStride16);
}
void scatterTile4B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter4B<false>(tile, rows, rowStride16);
}

// One vector is one pixel; four pixels of a row are a whole 64-byte line of the tile.
void gatherTile16B(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather16B<false>(rows, tile, rowStride16);
}
void scatterTile16B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter16B<false>(tile, rows, rowStride16);
}

void scatterTile1B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter1B<false>(tile, rows, rowStride16);
}
void scatterTile8B(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter8B<false>(tile, rows, rowStride16);
}

void scatterTwoTilesL16(const uint8_t* tiles, uint8_t* rows, uint32_t rowStride16) {
    scatterTwoTiles2B<true>(tiles, rows, rowStride16);
}

// The run scatter asks for the lines of the tile this many tiles ahead of the one it writes: a pass
// reads one line in four of each tile, which the processor does not fetch ahead by itself.
constexpr uint32_t kRunPrefetchTiles = 8;

// Four host rows at a time across the run: strip rows r .. r + 3 of a strip are one 64-byte line
// of the tile, so each pass reads every tile's lines of those rows once and writes each of its
// four rows front to back, a whole line per tile. Rows a multiple of 4 KiB apart then keep four
// lines of one set of the first-level cache in use, not sixteen.
void scatterTileRun4B(const uint8_t* tiles, uint8_t* rows, uint32_t rowStride16, uint32_t tileCount) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; r += 4) {
        uint8_t* const row[4] = {hostRow(rows, stride, r), hostRow(rows, stride, r + 1), hostRow(rows, stride, r + 2),
                                 hostRow(rows, stride, r + 3)};
        const uint8_t* lines = tiles + 16 * r;
        for (uint32_t t = 0; t < tileCount; ++t) {
            // Strip k's line holds its rows r .. r + 3, 16 bytes each, at 256k + 16r.
            const uint8_t* line = lines + uint64_t(1024) * t;
            const uint64_t at = uint64_t(64) * t;
            // NOTE: the lines asked for may lie past the run or the image; a prefetch never faults,
            // and the address is formed as an integer.
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(line) + uintptr_t(1024) * kRunPrefetchTiles;
            for (uint32_t k = 0; k < 4; ++k) __builtin_prefetch(reinterpret_cast<const void*>(ahead + 256 * k));
#pragma GCC unroll 4
            for (uint32_t i = 0; i < 4; ++i) {
#pragma GCC unroll 4
                for (uint32_t k = 0; k < 4; ++k) store(U8x16::load(line + 256 * k + 16 * i), row[i] + at + 16 * k);
            }
        }
    }
}

void tileToHostRangeL16(const uint8_t* tile, uint8_t* values) {
    for (uint32_t i = 0; i < 512; i += 16) store(toHostRangeL16(I16x8::load(tile + i)), values + i);
}

void gatherTileL16Streaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather2B<true, true>(rows, tile, rowStride16);
}
void gatherTile4BStreaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather4B<true>(rows, tile, rowStride16);
}
void gatherTile16BStreaming(const uint8_t* rows, uint8_t* tile, uint32_t rowStride16) {
    gather16B<true>(rows, tile, rowStride16);
}
void scatterTile1BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter1B<true>(tile, rows, rowStride16);
}
void scatterTile8BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter8B<true>(tile, rows, rowStride16);
}
void scatterTile2BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter2B<false, true>(tile, rows, rowStride16);
}
void scatterTileL16Streaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter2B<true, true>(tile, rows, rowStride16);
}
void scatterPageL16Streaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    scatterPage2B<true>(tiles, ahead, rows, rowStride16);
}
void scatterPage4BStreaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    scatterPageWide<4>(tiles, ahead, rows, rowStride16);
}
void scatterPage16BStreaming(const uint8_t* tiles, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    scatterPageWide<16>(tiles, ahead, rows, rowStride16);
}
void scatterTile4BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter4B<true>(tile, rows, rowStride16);
}
void scatterTile16BStreaming(const uint8_t* tile, uint8_t* rows, uint32_t rowStride16) {
    scatter16B<true>(tile, rows, rowStride16);
}

}  // namespace velnorath
