// The uniform background of a pattern-scatter image, written tile by tile as the splats reach it
// instead of over the whole image before the program starts: the worker that splats a band first
// fills the band's tiles that the block's rows meet, and writes them just before its splats read
// them back. The tiles no splat reached are filled after the run by one kernel task.
//
// A bit per 16 x 16 tile notes that it holds the background, band by band (one band is one column
// of tiles). Only the worker that holds a claim on a band reads or writes the band's bits and
// tiles: the scheduler never lets two claims of one band overlap, and hands each one over under
// its lock.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "runtime/kernel_task.h"

namespace velnorath {

struct SplatBackground {
    alignas(16) uint32_t pattern[4];  // the pixel bytes repeated over every 16 bytes of a tile
    uint32_t* filledTiles;            // bit ty % 32 of word band x wordsPerBand + ty / 32
    uint32_t wordsPerBand;
    uint32_t tileRows;                // H / 16
};

// The bytes of the tile bits of a float image of at least 16 x 16 pixels.
uint64_t splatBackgroundBytes(const ImageBuffer* image);
// Starts a background over the image with the bits (splatBackgroundBytes of them, 16-byte
// aligned) all clear.
void initSplatBackground(SplatBackground* background, const ImageBuffer* image, const uint32_t pattern[4],
                         uint32_t* bits);

// Fills the tiles of tile rows firstTileRow .. endTileRow - 1 (clamped to the image) in the band
// that do not hold the background yet, and notes them. The caller holds a claim on the band.
void fillBandBackground(const SplatBackground* background, ImageBuffer* image, uint32_t band,
                        uint32_t firstTileRow, uint32_t endTileRow);

// The kernel of the fill after the run (the uniform fill's op, its kernel set by the task builder):
// the rectangle phase writes the pattern over every tile of the job's rectangle whose bit is
// clear. Its parameters are a SplatBackground; no claim is held, so every splat must have finished.
void fillUnsplattedTilesKernel(KernelJob* job);

}  // namespace velnorath
