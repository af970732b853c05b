/*
 * Packs Rgba8 pixels into BC1-BC5 blocks, four blocks per encoder call. The flags word is first
 * resolved to a function pointer for the kind and the alpha choice; the tile form calls that
 * pointer for four block rows, and the rectangle form reuses it for every tile. The row-order bit
 * changes only where pixels are read: the block stream is laid out the same either way.
 */
#include "codecs/bc/bc_strip_encode.h"

#include <cassert>
#include <cstdint>

#include "codecs/bc/bc_block_encode.h"
#include "codecs/bc/bc_blocks.h"
#include "image/image.h"

namespace velnorath {
namespace {

using StripEncoder = void (*)(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride);

template <BlockKind kKind, bool kOneBitAlpha>
void encodeStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride) {
    encodeFourBlocks<kKind>(source, blockStride, rowStride, kOneBitAlpha, destination);
}

// The kind and the one-bit alpha choice are read once per call.
StripEncoder stripEncoderFor(uint32_t flags) {
    // A word with only some of the bits of BlockKindOneBitAlpha leaves one-bit alpha off. Bc4 and
    // Bc5 hold no colour block, so the choice is dropped for them.
    const bool oneBitAlpha = hasAllFlags(flags, BlockKindOneBitAlpha);
    switch (blockKindOf(flags)) {
        case BlockKind::Bc1:
            return oneBitAlpha ? encodeStrip<BlockKind::Bc1, true> : encodeStrip<BlockKind::Bc1, false>;
        case BlockKind::Bc2:
            return oneBitAlpha ? encodeStrip<BlockKind::Bc2, true> : encodeStrip<BlockKind::Bc2, false>;
        case BlockKind::Bc3:
            return oneBitAlpha ? encodeStrip<BlockKind::Bc3, true> : encodeStrip<BlockKind::Bc3, false>;
        case BlockKind::Bc4:
            return encodeStrip<BlockKind::Bc4, false>;
        case BlockKind::Bc5:
            return encodeStrip<BlockKind::Bc5, false>;
    }
    // Reached only for a value outside the five cases. The callers invoke the result without a
    // null test, so a real encoder must come back here too.
    return encodeStrip<BlockKind::Bc1, false>;
}

void encodeTile(StripEncoder encode, const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t flags) {
    const bool rowOrder = (flags & BlockKindRowOrder) != 0;
    const int32_t blockStride = rowOrder ? 16 : 256;
    const int32_t rowStride = rowOrder ? int32_t(4 * width) : 16;
    const uint64_t sourceStep = rowOrder ? 16 * uint64_t(width) : 64;
    const uint64_t destinationPitch = uint64_t(width / 4) * blockStepBytes(flags);
    for (uint64_t r = 0; r < 4; ++r) {
        encode(source + r * sourceStep, destination + r * destinationPitch, blockStride, rowStride);
    }
}

}  // namespace

void encodeBlockStrip(const uint8_t* source, uint8_t* destination, int32_t blockStride, int32_t rowStride,
                      uint32_t flags) {
    // With the base and both strides multiples of 16, each pixel row of the four blocks starts at
    // an aligned address.
    assert(reinterpret_cast<uintptr_t>(source) % 16 == 0 && blockStride % 16 == 0 && rowStride % 16 == 0);
    stripEncoderFor(flags)(source, destination, blockStride, rowStride);
}

void encodeBlockTile(const uint8_t* source, uint8_t* destination, int32_t width, uint32_t flags) {
    assert(reinterpret_cast<uintptr_t>(source) % 16 == 0 && width >= 16 && width % 16 == 0);
    encodeTile(stripEncoderFor(flags), source, destination, uint32_t(width), flags);
}

void encodeBlockTiles(KernelJob* job, uint32_t flags) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const KernelTask* task = job->task;
    const uint8_t* source = task->inputs[0]->data;
    uint8_t* destination = task->output->data;
    assert(reinterpret_cast<uintptr_t>(source) % 16 == 0 && task->inputs[0]->log2Width >= 4);
    const uint32_t width = imageWidth(task->inputs[0]);
    const uint64_t block = blockStepBytes(flags);
    const uint64_t tileStep = (flags & BlockKindRowOrder) != 0 ? 64 : 1024;
    const StripEncoder encode = stripEncoderFor(flags);
    for (uint64_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint64_t tx = job->x0; tx < job->x1; ++tx) {
            // With W = 32 and 16-byte blocks, tile (1, 1) reads from 1024 + 2048 = 3072 tiled, or
            // 64 + 2048 = 2112 in row order, and writes from 64 + 512 = 576.
            encodeTile(encode, source + tx * tileStep + ty * 64 * width,
                       destination + tx * 4 * block + ty * width * block, width, flags);
        }
    }
}

}  // namespace velnorath
