#include "codecs/bc/bc_encode.h"

#include <cstdint>

#include "codecs/bc/bc_block_encode.h"
#include "image/image.h"

namespace velnorath {
namespace {

// What a source without pixel memory reads as.
alignas(64) const uint8_t kZeroTile[1024] = {};

// Tile by tile over the job's rectangle, block row by block row: tile (tx, ty) is the source's
// 1024 bytes from (ty W/16 + tx) 1024, its block row r goes to stream byte ((4 ty + r) W/4 + 4 tx) B.
template <BlockKind kKind>
void encodeRange(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const KernelTask* task = job->task;
    const ImageBuffer* source = task->inputs[0];
    uint8_t* stream = task->output->data;
    constexpr uint64_t kBlock = blockBytes(kKind);
    const uint64_t tilesPerRow = uint64_t(1) << (source->log2Width - 4);
    const uint64_t blocksPerRow = uint64_t(1) << (source->log2Width - 2);
    // NOTE: a source whose flush could not get pixel memory has none; it encodes as zero pixels
    // rather than being read through a null pointer.
    const bool hasPixels = source->data != nullptr;
    for (uint64_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint64_t tx = job->x0; tx < job->x1; ++tx) {
            const uint8_t* tile = hasPixels ? source->data + (ty * tilesPerRow + tx) * 1024 : kZeroTile;
            for (uint64_t r = 0; r < 4; ++r) {
                encodeFourBlocks<kKind>(tile + 64 * r, 256, 16, false,
                                        stream + ((4 * ty + r) * blocksPerRow + 4 * tx) * kBlock);
            }
        }
    }
}

}  // namespace

void encodeBc1(KernelJob* job) { encodeRange<BlockKind::Bc1>(job); }
void encodeBc2(KernelJob* job) { encodeRange<BlockKind::Bc2>(job); }
void encodeBc3(KernelJob* job) { encodeRange<BlockKind::Bc3>(job); }
void encodeBc4(KernelJob* job) { encodeRange<BlockKind::Bc4>(job); }
void encodeBc5(KernelJob* job) { encodeRange<BlockKind::Bc5>(job); }

}  // namespace velnorath
