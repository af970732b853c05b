/*
 * Keeps a bit per tile so that the background is written once, either just ahead of a splat or in
 * a final sweep. initSplatBackground must run first, on a buffer of splatBackgroundBytes.
 * fillBandBackground then sets the bits of the tiles it writes, and fillUnsplattedTilesKernel
 * reads the same bits to fill what is left, without setting any.
 */
#include "pattern/splat_background.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/color/uniform_fill.h"

namespace velnorath {

namespace {

// A tile is 256 pixels, and taking 3 from the log2 of the pixel's bits gives the log2 of its
// bytes: 256 << (5 - 3) = 1024 for 32-bit pixels.
uint64_t tileBytesOf(const ImageBuffer* image) { return uint64_t(256) << (formatBitsLog2(image->format) - 3); }

// The bits of word w of a band for tile rows first .. end - 1.
uint32_t rowMask(uint32_t w, uint32_t first, uint32_t end) {
    // Rows 30 .. 69 give 0xC0000000 for word 0, all ones for word 1 and 0x3F for word 2. The
    // caller must keep end >= w * 32, or the unsigned hi wraps.
    const uint32_t lo = std::max(first, w * 32) - w * 32;
    const uint32_t hi = std::min(end, w * 32 + 32) - w * 32;
    if (hi <= lo) return 0;
    // Shifting a 32-bit value by 32 is undefined, so a full word is made separately; lo < hi keeps
    // the next shift below 32.
    const uint32_t upTo = hi == 32 ? ~uint32_t(0) : (uint32_t(1) << hi) - 1;
    return upTo & ~((uint32_t(1) << lo) - 1);
}

// The tiles of the job's rectangle whose bit is clear.
void fillUnsplattedRectangle(const KernelJob* job, const SplatBackground& background, bool pastTheCaches) {
    ImageBuffer* output = job->task->output;
    const uint64_t tileBytes = tileBytesOf(output);
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t word = background.filledTiles[tx * background.wordsPerBand + (ty >> 5)];
            if (((word >> (ty & 31)) & 1) != 0) continue;
            fillWithPattern(output->data + tileByteOffset(output, tx, ty), tileBytes, background.pattern,
                            pastTheCaches);
        }
    }
}

}  // namespace

uint64_t splatBackgroundBytes(const ImageBuffer* image) {
    const uint64_t bands = uint64_t(1) << (image->log2Width - 4);
    const uint64_t tileRows = uint64_t(1) << (image->log2Height - 4);
    // Each band starts on a word of its own: 1024 x 1024 pixels need 64 bands x 2 words x 4 = 512
    // bytes.
    return bands * ((tileRows + 31) / 32) * 4;
}

void initSplatBackground(SplatBackground* background, const ImageBuffer* image, const uint32_t pattern[4],
                         uint32_t* bits) {
    std::memcpy(background->pattern, pattern, sizeof(background->pattern));
    // Only the pointer is kept, so the buffer must outlive every fill.
    background->filledTiles = bits;
    background->tileRows = uint32_t(1) << (image->log2Height - 4);
    background->wordsPerBand = (background->tileRows + 31) / 32;
    std::memset(bits, 0, size_t(splatBackgroundBytes(image)));
}

void fillBandBackground(const SplatBackground* background, ImageBuffer* image, uint32_t band, uint32_t firstTileRow,
                        uint32_t endTileRow) {
    endTileRow = std::min(endTileRow, background->tileRows);
    // Must come before the loop, where endTileRow - 1 would wrap for 0.
    if (firstTileRow >= endTileRow) return;
    const uint64_t tileBytes = tileBytesOf(image);
    uint32_t* words = background->filledTiles + uint64_t(band) * background->wordsPerBand;
    for (uint32_t w = firstTileRow >> 5; w <= (endTileRow - 1) >> 5; ++w) {
        uint32_t missing = rowMask(w, firstTileRow, endTileRow) & ~words[w];
        words[w] |= missing;
        while (missing != 0) {
            const uint32_t ty = w * 32 + uint32_t(std::countr_zero(missing));
            // Drops the lowest set bit, so rows are filled in ascending order.
            missing &= missing - 1;
            // Cached stores: the splat that follows reads these lines at once.
            fillWithPattern(image->data + tileByteOffset(image, band, ty), tileBytes, background->pattern, false);
        }
    }
}

void fillUnsplattedTilesKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const ImageBuffer* output = job->task->output;
    if (output->data == nullptr || job->x1 <= job->x0) return;
    const SplatBackground& background = *taskParams<SplatBackground>(job->task);
    const bool pastTheCaches = streamsOutput(output);
    fillUnsplattedRectangle(job, background, pastTheCaches);
    // The job's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (pastTheCaches) storeFence();
}

}  // namespace velnorath
