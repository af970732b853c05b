#include "kernels/resample/tile_format_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tile_format_conversion.h"
#include "image/tile_import_export.h"

namespace velnorath {
namespace {

constexpr uint32_t kRunPixels = 256;

// Host rows at least this large do not stay in the caches until anything reads them: the export
// writes them with stores that bypass the caches, which saves reading every line before it is
// written.
constexpr uint64_t kStreamingRowsBytes = uint64_t(8) << 20;

// Tiled images at least this large are no longer in the caches when the next kernel reads them: the
// import writes them with stores that bypass the caches.
constexpr uint64_t kStreamingTilesBytes = uint64_t(32) << 20;

// A per-tile step, source first: gather (rows, tile) or scatter (tile, rows).
using TileStep = void (*)(const uint8_t*, uint8_t*, uint32_t);
// A streaming scatter of a page of tiles: (tiles, the page read next, rows).
using PageStep = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint32_t);
// A scatter of a run of adjacent tiles: (tiles, rows, tile count).
using RunStep = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);

// The import asks for the 16 host rows of the block this many tiles to the right of the one it
// gathers: 16 rows read in turn are 16 short streams, which the processor does not fetch ahead by
// itself.
constexpr uint32_t kRowPrefetchTiles = 4;

// Asks for `bytes` of each of 16 host rows from `rows` on.
inline void prefetchHostRows(const uint8_t* rows, uint64_t stride, uint64_t bytes) {
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint64_t b = 0; b < bytes; b += 64) __builtin_prefetch(rows + r * stride + b);
    }
}

// Asks for half `half` (0 or 1) of the 4 KiB page at `page`.
inline void prefetchHalfPage(const uint8_t* page, uint32_t half) {
    const uint8_t* start = page + half * (kTilePageBytes / 2);
    for (uint32_t b = 0; b < kTilePageBytes / 2; b += 64) __builtin_prefetch(start + b);
}

// Walks the job's rectangle: block (tx, ty) of the host rows against tile (tx, ty) of the tiled
// image, whichever of the two is the source.
template <uint32_t pixelBytes, bool isImport>
void runRectangle(KernelJob* job, TileStep step, TileStep streamingStep = nullptr, PageStep streamingPageStep = nullptr,
                  TileStep twoTileStep = nullptr, RunStep runStep = nullptr) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const KernelTask* task = job->task;
    const ImageBuffer* output = task->output;
    const ImageBuffer* input = task->inputs[0];
    const uint32_t log2Width = output->log2Width;
    const uint64_t stride = (uint64_t(1) << log2Width) * pixelBytes;
    const uint32_t stride16 = uint32_t(stride / 16);
    const uint64_t tileBytes = 256 * pixelBytes;
    const uint64_t tilesPerRow = (uint64_t(1) << log2Width) / 16;
    constexpr uint32_t kPageTiles = kTilePageBytes / (256 * pixelBytes);
    const uint64_t inputBytes = imageByteSize(input);
    // An input without pixel memory (its allocation failed) reads as zero pixels.
    alignas(16) static const uint8_t zeroTile[256 * 16] = {};
    // Tiled node images are read by the next kernels: they bypass the caches only when too large to
    // stay in them until then.
    const uint64_t streamingBytes = isImport ? kStreamingTilesBytes : kStreamingRowsBytes;
    const bool streaming = streamingStep != nullptr && (reinterpret_cast<uintptr_t>(output->data) & 15) == 0 &&
                           imageByteSize(output) >= streamingBytes;
    if (streaming) step = streamingStep;
    // Rows that stay in the caches take two tiles at a time where a row of one tile is less than a
    // 64-byte line, or where the rows lie a multiple of 4 KiB apart: the 16 rows of a block then
    // share one set of the first-level cache, and a burst of two lines a row loses less to it.
    // A run scatter, where there is one, takes the rest of each tile row instead.
    const bool cachedBursts = !streaming && (16 * pixelBytes < 64 || stride % kTilePageBytes == 0);
    const TileStep twoTiles = cachedBursts && runStep == nullptr ? twoTileStep : nullptr;
    const RunStep run = cachedBursts ? runStep : nullptr;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint64_t rowsOffset = uint64_t(16 * ty) * stride + uint64_t(16 * tx) * pixelBytes;
            const uint64_t tileOffset = (uint64_t(ty) * tilesPerRow + tx) * tileBytes;
            if constexpr (isImport) {
                if (input->data == nullptr) {
                    std::memset(output->data + tileOffset, 0, tileBytes);
                } else {
                    if (tx + kRowPrefetchTiles < tilesPerRow) {
                        prefetchHostRows(input->data + rowsOffset + kRowPrefetchTiles * 16 * pixelBytes, stride,
                                         16 * pixelBytes);
                    }
                    step(input->data + rowsOffset, output->data + tileOffset, stride16);
                }
            } else if (streaming && streamingPageStep != nullptr && input->data != nullptr &&
                       tx + kPageTiles <= job->x1) {
                // A page of tiles at a time, asking for the page after it in memory, which is the next
                // one along the band (or the first of the next tile row), while the image has one.
                const uint8_t* tiles = input->data + tileOffset;
                const uint8_t* ahead = tileOffset + 2 * kTilePageBytes <= inputBytes ? tiles + kTilePageBytes : tiles;
                streamingPageStep(tiles, ahead, output->data + rowsOffset, stride16);
                tx += kPageTiles - 1;
            } else if (run != nullptr && input->data != nullptr) {
                run(input->data + tileOffset, output->data + rowsOffset, stride16, job->x1 - tx);
                break;
            } else if (twoTiles != nullptr && input->data != nullptr && tx + 2 <= job->x1) {
                twoTiles(input->data + tileOffset, output->data + rowsOffset, stride16);
                tx += 1;
            } else {
                step(input->data != nullptr ? input->data + tileOffset : zeroTile, output->data + rowsOffset, stride16);
            }
        }
    }
    // The job's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (streaming) storeFence();
}

// The scatters of tiles into host rows by log2 of the pixel bytes, plain and streaming.
constexpr TileStep kPlainScatters[5] = {scatterTile1B, scatterTile2B, scatterTile4B, scatterTile8B, scatterTile16B};
constexpr TileStep kStreamingScatters[5] = {scatterTile1BStreaming, scatterTile2BStreaming, scatterTile4BStreaming,
                                            scatterTile8BStreaming, scatterTile16BStreaming};

// The export into host rows of another format (an output delivered in a format other than the
// node's): each tile converted in the caches, in its own pixel order, as op 0x0608 converts host
// rows, then scattered into the output rows. One pass over memory where an export followed by a
// conversion makes two, with the same bytes: the conversion is a per-pixel function of 256 pixels
// at a time, and an L16 tile is first brought to the host's range as the exported rows are.
template <uint32_t pixelBytes>
void runConvertingExport(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const KernelTask* task = job->task;
    const ImageBuffer* output = task->output;
    const ImageBuffer* input = task->inputs[0];
    const uint32_t from = input->format & PixelFormatMask;
    const uint32_t to = output->format & PixelFormatMask;
    // NOTE: a destination outside the table would index past it. Block formats are encoded by
    // their own ops and never reach an export; such a job writes nothing.
    if (to >= 8) return;
    const uint32_t outputBytesLog2 = formatBitsLog2(to) - 3;
    const uint64_t stride = uint64_t(1) << (output->log2Width + outputBytesLog2);
    const uint32_t stride16 = uint32_t(stride / 16);
    const uint64_t tilesPerRow = (uint64_t(1) << output->log2Width) / 16;
    const bool streaming =
        (reinterpret_cast<uintptr_t>(output->data) & 15) == 0 && imageByteSize(output) >= kStreamingRowsBytes;
    const TileStep scatter = (streaming ? kStreamingScatters : kPlainScatters)[outputBytesLog2];
    // Float tiles into Rgba8 rows that stay in the caches (an 8-bit delivery of a float node) are
    // converted straight into the rows. Rows that bypass the caches still take the converted tile:
    // streaming stores between the conversions of a tile were slower than a burst of them after it.
    const bool convertIntoRows =
        !streaming && from == uint32_t(PixelFormat::Rgba32f) && to == uint32_t(PixelFormat::Rgba8);
    alignas(16) static const uint8_t zeroTile[256 * 16] = {};
    const uint64_t inputBytes = imageByteSize(input);
    ExportTileWork work;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint64_t tileOffset = (uint64_t(ty) * tilesPerRow + tx) * 256 * pixelBytes;
            const uint8_t* tile = input->data != nullptr ? input->data + tileOffset : zeroTile;
            // A tile of a whole page is asked for while the one before it in memory is converted:
            // the processor does not fetch ahead across a page by itself. Its 64 lines asked for at
            // once fill the processor's miss buffers: the conversion into rows asks for four with
            // each row, the other conversions for one half of them before the tile's conversion and
            // the other half before its scatter.
            const bool askNextPage = 256 * pixelBytes >= kTilePageBytes && input->data != nullptr &&
                                     tileOffset + 2 * kTilePageBytes <= inputBytes;
            uint8_t* rows = output->data + (uint64_t(16 * ty) * stride + (uint64_t(16 * tx) << outputBytesLog2));
            if (convertIntoRows) {
                convertRgba32fTileToRgba8Rows(tile, askNextPage ? tile + kTilePageBytes : tile, rows, stride16);
            } else {
                if (askNextPage) prefetchHalfPage(tile + kTilePageBytes, 0);
                const uint8_t* exported = exportedTileBytes(tile, from, to, &work);
                if (askNextPage) prefetchHalfPage(tile + kTilePageBytes, 1);
                scatter(exported, rows, stride16);
            }
        }
    }
    // The job's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (streaming) storeFence();
}

// An export into rows of the input's format, or one that converts on the way.
template <uint32_t pixelBytes>
void runExport(KernelJob* job, TileStep step, TileStep streamingStep, PageStep streamingPageStep,
               TileStep twoTileStep = nullptr, RunStep runStep = nullptr) {
    if (((job->task->output->format ^ job->task->inputs[0]->format) & PixelFormatMask) != 0) {
        runConvertingExport<pixelBytes>(job);
    } else {
        runRectangle<pixelBytes, false>(job, step, streamingStep, streamingPageStep, twoTileStep, runStep);
    }
}

}  // namespace

const uint8_t* exportedTileBytes(const uint8_t* tile, uint32_t from, uint32_t to, ExportTileWork* work) {
    if (from == uint32_t(PixelFormat::L16)) {
        tileToHostRangeL16(tile, work->hostValues);
        tile = work->hostValues;
    }
    if (from == to) return tile;
    FormatConverterTable[from * 8 + to](work->converted, tile, 1);
    return work->converted;
}

void importLinearL16(KernelJob* job) { runRectangle<2, true>(job, gatherTileL16); }
void importLinearL32f(KernelJob* job) { runRectangle<4, true>(job, gatherTile4B, gatherTile4BStreaming); }
void importLinearRgba8(KernelJob* job) { runRectangle<4, true>(job, gatherTile4B, gatherTile4BStreaming); }
void importLinearRgba32f(KernelJob* job) { runRectangle<16, true>(job, gatherTile16B, gatherTile16BStreaming); }
void exportLinearL16(KernelJob* job) {
    runExport<2>(job, scatterTileL16, scatterTileL16Streaming, scatterPageL16Streaming, scatterTwoTilesL16);
}
void exportLinearL32f(KernelJob* job) {
    runExport<4>(job, scatterTile4B, scatterTile4BStreaming, scatterPage4BStreaming, nullptr, scatterTileRun4B);
}
void exportLinearRgba8(KernelJob* job) {
    runExport<4>(job, scatterTile4B, scatterTile4BStreaming, scatterPage4BStreaming, nullptr, scatterTileRun4B);
}
void exportLinearRgba32f(KernelJob* job) {
    runExport<16>(job, scatterTile16B, scatterTile16BStreaming, scatterPage16BStreaming);
}

void convertTileFormat(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0 || job->outputTile == nullptr) return;
    const KernelTask* task = job->task;
    const ImageBuffer* source = task->inputs[0];
    const ImageBuffer* output = task->output;
    const uint32_t from = source->format & PixelFormatMask;
    const uint32_t to = output->format & PixelFormatMask;
    if (from >= 8 || to >= 8 || source->data == nullptr) {
        // NOTE: a format outside the table would index past it; such a task gets a cleared tile.
        const uint64_t tileBytes = (uint64_t(kRunPixels) << formatBitsLog2(output->format)) >> 3;
        std::memset(job->outputTile, 0, std::min(tileBytes, imageByteSize(output)));
        return;
    }
    const uint64_t tilesPerRow = imageWidth(output) / 16;
    const uint64_t runBytes = uint64_t(32) << formatBitsLog2(source->format);
    const uint8_t* run = source->data + (uint64_t(job->tileY) * tilesPerRow + job->tileX) * runBytes;
    FormatConverterTable[from * 8 + to](job->outputTile, run, int32_t((source->format >> 5) & 1));
}

}  // namespace velnorath
