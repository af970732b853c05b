#include "pattern/splat_background.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {

namespace {

// An image at least this large is out of the caches when it is delivered: the tiles left after
// the run go out with stores that bypass the caches, as the uniform fill writes them.
constexpr uint64_t kStreamingFillBytes = uint64_t(32) << 20;

uint64_t tileBytesOf(const ImageBuffer* image) { return uint64_t(256) << (formatBitsLog2(image->format) - 3); }

template <bool streaming>
void fillTile(uint8_t* tile, uint64_t bytes, U8x16 pattern) {
    for (uint64_t i = 0; i < bytes; i += 16) {
        if constexpr (streaming) {
            storeStreaming(pattern, tile + i);
        } else {
            storeAligned(pattern, tile + i);
        }
    }
}

// The bits of word w of a band for tile rows first .. end - 1.
uint32_t rowMask(uint32_t w, uint32_t first, uint32_t end) {
    const uint32_t lo = std::max(first, w * 32) - w * 32;
    const uint32_t hi = std::min(end, w * 32 + 32) - w * 32;
    if (hi <= lo) return 0;
    const uint32_t upTo = hi == 32 ? ~uint32_t(0) : (uint32_t(1) << hi) - 1;
    return upTo & ~((uint32_t(1) << lo) - 1);
}

template <bool streaming>
void fillUnsplattedRectangle(const KernelJob* job, const SplatBackground& background) {
    ImageBuffer* output = job->task->output;
    const U8x16 pattern = U8x16::loadAligned(background.pattern);
    const uint64_t tileBytes = tileBytesOf(output);
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t word = background.filledTiles[tx * background.wordsPerBand + (ty >> 5)];
            if (((word >> (ty & 31)) & 1) != 0) continue;
            fillTile<streaming>(output->data + tileByteOffset(output, tx, ty), tileBytes, pattern);
        }
    }
}

}  // namespace

uint64_t splatBackgroundBytes(const ImageBuffer* image) {
    const uint64_t bands = uint64_t(1) << (image->log2Width - 4);
    const uint64_t tileRows = uint64_t(1) << (image->log2Height - 4);
    return bands * ((tileRows + 31) / 32) * 4;
}

void initSplatBackground(SplatBackground* background, const ImageBuffer* image, const uint32_t pattern[4],
                         uint32_t* bits) {
    std::memcpy(background->pattern, pattern, sizeof(background->pattern));
    background->filledTiles = bits;
    background->tileRows = uint32_t(1) << (image->log2Height - 4);
    background->wordsPerBand = (background->tileRows + 31) / 32;
    std::memset(bits, 0, size_t(splatBackgroundBytes(image)));
}

void fillBandBackground(const SplatBackground* background, ImageBuffer* image, uint32_t band, uint32_t firstTileRow,
                        uint32_t endTileRow) {
    endTileRow = std::min(endTileRow, background->tileRows);
    if (firstTileRow >= endTileRow) return;
    const U8x16 pattern = U8x16::loadAligned(background->pattern);
    const uint64_t tileBytes = tileBytesOf(image);
    uint32_t* words = background->filledTiles + uint64_t(band) * background->wordsPerBand;
    for (uint32_t w = firstTileRow >> 5; w <= (endTileRow - 1) >> 5; ++w) {
        uint32_t missing = rowMask(w, firstTileRow, endTileRow) & ~words[w];
        words[w] |= missing;
        while (missing != 0) {
            const uint32_t ty = w * 32 + uint32_t(std::countr_zero(missing));
            missing &= missing - 1;
            // Cached stores: the splat that follows reads these lines at once.
            fillTile<false>(image->data + tileByteOffset(image, band, ty), tileBytes, pattern);
        }
    }
}

void fillUnsplattedTilesKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const ImageBuffer* output = job->task->output;
    if (output->data == nullptr || job->x1 <= job->x0) return;
    const SplatBackground& background = *taskParams<SplatBackground>(job->task);
    if (imageByteSize(output) >= kStreamingFillBytes) {
        fillUnsplattedRectangle<true>(job, background);
        // The job's end is published to other threads by ordinary stores, which may pass streaming
        // ones.
        storeFence();
    } else {
        fillUnsplattedRectangle<false>(job, background);
    }
}

}  // namespace velnorath
