#include "kernels/resample/tile_copy.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"

namespace velnorath {
namespace {

// 256 pixels of 2, 4, 4 and 16 bytes.
constexpr uint32_t kTileBytesL16 = 512;
constexpr uint32_t kTileBytesL32f = 1024;
constexpr uint32_t kTileBytesRgba8 = 1024;
constexpr uint32_t kTileBytesRgba32f = 4096;

// Moves one tile with 16-byte loads and stores, four vectors per step, plain or bypassing the caches,
// asking for the same line of the Rgba32f tile that follows in memory on the way if `prefetchNext`.
// A missing source (no pixel memory) leaves zero pixels.
template <uint32_t kTileBytes, bool streaming, bool prefetchNext = false>
void moveTile(uint8_t* destination, const uint8_t* source) {
    static_assert(kTileBytes % 64 == 0);
    static_assert(!prefetchNext || kTileBytes == kTileBytesRgba32f);
    if (source == nullptr) {
        std::memset(destination, 0, kTileBytes);
        return;
    }
    for (uint32_t i = 0; i < kTileBytes; i += 64) {
        if constexpr (prefetchNext) prefetchNextTileRgba32f(source, i);
        const U8x16 a = U8x16::loadAt(source, int32_t(i));
        const U8x16 b = U8x16::loadAt(source, int32_t(i + 16));
        const U8x16 c = U8x16::loadAt(source, int32_t(i + 32));
        const U8x16 d = U8x16::loadAt(source, int32_t(i + 48));
        if constexpr (streaming) {
            storeStreaming(a, destination + i);
            storeStreaming(b, destination + i + 16);
            storeStreaming(c, destination + i + 32);
            storeStreaming(d, destination + i + 48);
        } else {
            storeAt(a, destination, int32_t(i));
            storeAt(b, destination, int32_t(i + 16));
            storeAt(c, destination, int32_t(i + 32));
            storeAt(d, destination, int32_t(i + 48));
        }
    }
}

// A tile of a large output is stored bypassing the caches (streamsOutputTile). A tile of a whole page
// (Rgba32f) of a smaller one asks for the next one in memory, which the walk along a band copies
// next: the processor does not fetch ahead across a page by itself, and a block copy of the tile
// waits on its loads. (Bypassing the caches, the same requests measured no faster.)
template <uint32_t kTileBytes>
void moveTile(const KernelJob* job, const uint8_t* source) {
    if (streamsOutputTile(job)) {
        moveTile<kTileBytes, true>(job->outputTile, source);
    } else {
        moveTile<kTileBytes, false, (kTileBytes == kTileBytesRgba32f)>(job->outputTile, source);
    }
}

template <uint32_t kTileBytes>
void copyTile(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    moveTile<kTileBytes>(job, job->inputTiles[0]);
}

// The element of input pixel (16 tileX + offsetX, 16 tileY + offsetY), each coordinate taken
// modulo the input's size by the wrapping masks of both axes, whatever the task's edge flags:
//   x part = (x << 4) & (((2^(lw - 2)) - 1) << 6) | (x & 3)
//   y part = (((y & ~15) << lw) | ((y & 15) << 2)) & ((((H - 1) >> 4) << (lw + 4)) | 60)
// With offsets that are multiples of 16 this is the first pixel of a whole input tile.
uint32_t offsetSourceElement(const KernelJob* job, const ImageBuffer* input) {
    const TileCopyOffset& offset = taskParams<ResampleParams>(job->task)->tileOffset;
    // NOTE: issuers give whole-tile offsets; the low bits are dropped all the same, since 256
    // consecutive pixels from inside a tile would run past the end of the input's last tile.
    const uint32_t x = job->tileX * 16 + (uint32_t(offset.offsetX) & ~15u);
    const uint32_t y = job->tileY * 16 + (uint32_t(offset.offsetY) & ~15u);
    TiledAddressMasks masks;
    initTiledAddressMasksWrap(&masks, input);
    return tiledOffsetX(masks, int32_t(x)) | tiledOffsetY(masks, int32_t(y));
}

template <uint32_t kTileBytes>
void copyTileAtOffset(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const ImageBuffer* input = job->task->inputs[0];
    if (zeroTileWithoutInput(job, input)) return;
    const uint64_t byteOffset = uint64_t(offsetSourceElement(job, input)) * (kTileBytes / 256);
    moveTile<kTileBytes>(job, input->data + byteOffset);
}

}  // namespace

void copyTileL16(KernelJob* job) { copyTile<kTileBytesL16>(job); }
void copyTileL32f(KernelJob* job) { copyTile<kTileBytesL32f>(job); }
void copyTileRgba8(KernelJob* job) { copyTile<kTileBytesRgba8>(job); }
void copyTileRgba32f(KernelJob* job) { copyTile<kTileBytesRgba32f>(job); }

void copyTileAtOffsetL16(KernelJob* job) { copyTileAtOffset<kTileBytesL16>(job); }
void copyTileAtOffsetL32f(KernelJob* job) { copyTileAtOffset<kTileBytesL32f>(job); }
void copyTileAtOffsetRgba8(KernelJob* job) { copyTileAtOffset<kTileBytesRgba8>(job); }
void copyTileAtOffsetRgba32f(KernelJob* job) { copyTileAtOffset<kTileBytesRgba32f>(job); }

}  // namespace velnorath
