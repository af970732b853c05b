/*
 * Turns BC1-BC5 blocks into Rgba8 pixels in nested steps: a rectangle is walked tile by tile, a
 * tile as four block rows, and a block row is one call that decodes four blocks and stores them.
 * The entry points that take a flags word turn its kind into a template argument once per call, so
 * the loops never test the kind again. Tiled and row-order output differ only in strides and
 * offsets. No state is kept between calls, and distinct tiles write distinct bytes.
 */
#include "codecs/bc/bc_strip_decode.h"

#include <cstdint>

#include "codecs/bc/bc_block_decode.h"
#include "codecs/bc/bc_blocks.h"
#include "image/image.h"

namespace velnorath {
namespace {

template <BlockKind kKind>
void decodeStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride) {
    BlockPixels pixels;
    decodeFourBlocks<kKind>(source, &pixels);
    storeBlockPixels(pixels, destination, blockStride, rowStride);
}

// Four block rows of one tile; sourcePitch is the stream's block-row size.
template <BlockKind kKind>
void decodeTile(const uint8_t* source, uint64_t sourcePitch, uint8_t* destination, uint32_t width, bool rowOrder) {
    // A tiled tile keeps each 4-pixel column as 256 contiguous bytes, 16 rows of 16 bytes, so the
    // next block lies 256 bytes on and the next block row 4 x 16 = 64. In plain rows a block is 16
    // bytes wide and four rows take 4 x 4 W = 16 W bytes: for W = 64, block row 2 starts at byte
    // 2048.
    const int32_t blockStride = rowOrder ? 16 : 256;
    const int32_t rowStride = rowOrder ? int32_t(4 * width) : 16;
    const uint64_t destinationStep = rowOrder ? 16 * uint64_t(width) : 64;
    for (uint64_t r = 0; r < 4; ++r) {
        decodeStrip<kKind>(source + r * sourcePitch, destination + r * destinationStep, blockStride, rowStride);
    }
}

template <BlockKind kKind>
void decodeTiles(KernelJob* job, uint32_t flags) {
    const KernelTask* task = job->task;
    const uint8_t* source = task->inputs[0]->data;
    uint8_t* destination = task->output->data;
    const uint32_t width = imageWidth(task->inputs[0]);
    const uint64_t block = blockStepBytes(flags);
    const uint64_t sourcePitch = uint64_t(width / 4) * block;
    const bool rowOrder = (flags & BlockKindRowOrder) != 0;
    const uint64_t tileStep = rowOrder ? 64 : 1024;
    for (uint64_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint64_t tx = job->x0; tx < job->x1; ++tx) {
            // A row of tiles is 4 x W/4 = W blocks in the stream and 16 x 4 W = 64 W bytes of
            // pixels in either layout. With W = 64 and 8-byte blocks, tile (1, 2) reads from 32 +
            // 1024 = 1056 and writes from 1024 + 8192 = 9216 tiled, or 64 + 8192 = 8256 in row
            // order.
            decodeTile<kKind>(source + tx * 4 * block + ty * width * block, sourcePitch,
                              destination + tx * tileStep + ty * 64 * width, width, rowOrder);
        }
    }
}

}  // namespace

void decodeBlockStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride,
                      uint32_t flags) {
    // A kind that matches no case falls out of the switch, and nothing is written.
    switch (blockKindOf(flags)) {
        case BlockKind::Bc1:
            return decodeStrip<BlockKind::Bc1>(source, destination, blockStride, rowStride);
        case BlockKind::Bc2:
            return decodeStrip<BlockKind::Bc2>(source, destination, blockStride, rowStride);
        case BlockKind::Bc3:
            return decodeStrip<BlockKind::Bc3>(source, destination, blockStride, rowStride);
        case BlockKind::Bc4:
            return decodeStrip<BlockKind::Bc4>(source, destination, blockStride, rowStride);
        case BlockKind::Bc5:
            return decodeStrip<BlockKind::Bc5>(source, destination, blockStride, rowStride);
    }
}

void decodeBlockTile(const uint8_t* source, uint8_t* destination, int32_t width, uint32_t flags) {
    const uint64_t sourcePitch = uint64_t(uint32_t(width) / 4) * blockStepBytes(flags);
    const bool rowOrder = (flags & BlockKindRowOrder) != 0;
    switch (blockKindOf(flags)) {
        case BlockKind::Bc1:
            return decodeTile<BlockKind::Bc1>(source, sourcePitch, destination, uint32_t(width), rowOrder);
        case BlockKind::Bc2:
            return decodeTile<BlockKind::Bc2>(source, sourcePitch, destination, uint32_t(width), rowOrder);
        case BlockKind::Bc3:
            return decodeTile<BlockKind::Bc3>(source, sourcePitch, destination, uint32_t(width), rowOrder);
        case BlockKind::Bc4:
            return decodeTile<BlockKind::Bc4>(source, sourcePitch, destination, uint32_t(width), rowOrder);
        case BlockKind::Bc5:
            return decodeTile<BlockKind::Bc5>(source, sourcePitch, destination, uint32_t(width), rowOrder);
    }
}

void decodeBlockTiles(KernelJob* job, uint32_t flags) {
    if ((job->phase & PhaseRectangle) == 0) return;
    switch (blockKindOf(flags)) {
        case BlockKind::Bc1:
            return decodeTiles<BlockKind::Bc1>(job, flags);
        case BlockKind::Bc2:
            return decodeTiles<BlockKind::Bc2>(job, flags);
        case BlockKind::Bc3:
            return decodeTiles<BlockKind::Bc3>(job, flags);
        case BlockKind::Bc4:
            return decodeTiles<BlockKind::Bc4>(job, flags);
        case BlockKind::Bc5:
            return decodeTiles<BlockKind::Bc5>(job, flags);
    }
}

void deriveBlockColours(const uint32_t colour0[4], const uint32_t colour1[4], uint32_t colour2[4], uint32_t colour3[4],
                        const uint32_t threeColourMask[4]) {
    U8x16 c2, c3;
    // The vector arguments select another overload, not this function again. All inputs are loaded
    // before the first store, so an output array may be one of the input arrays.
    deriveBlockColours(U8x16::load(colour0), U8x16::load(colour1), I32x4::load(threeColourMask), &c2, &c3);
    store(c2, colour2);
    store(c3, colour3);
}

}  // namespace velnorath
