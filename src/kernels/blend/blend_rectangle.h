// The rectangle phase of the blend kernels (family 0x0b). A blend task alone in its batch gets one
// call a rectangle instead of one a tile (KernelSchedulingHints::walksOwnRectangles): at a few tens
// of nanoseconds a one-channel tile, the runtime's job and call for every tile cost a third of the
// time. The kernel then walks the rectangle here, along each tile row as the runtime would, and
// runs its tile procedure on the tile pointers the runtime would have given it. Every tile is
// computed on its own, so the result is the same as the tile calls'.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// True when a blend task stores its output bypassing the caches: the output is large
// (streamsOutput), or the task's images together are. The images a blend reads and writes pass
// through the caches side by side, so once their sum reaches the size the runtime streams at, the
// first lines of the output are gone when the next kernel reads them, and keeping the output in
// the caches costs a read of every line before it is written for nothing.
inline bool blendStreamsOutput(const KernelTask* task) noexcept {
    const ImageBuffer* output = task->output;
    if (output->data == nullptr) return false;
    uint64_t bytes = imageByteSize(output);
    for (const ImageBuffer* input : task->inputs) {
        if (input != nullptr && input->data != nullptr) bytes += imageByteSize(input);
    }
    return bytes >= kStreamingOutputBytes;
}
// The same for a phase-4 call: true when it writes a tile of such an output (not a scratch tile
// of a chain). The runtime fences the stores at the end of the rectangle, as for streamsOutputTile.
inline bool blendStreamsOutputTile(const KernelJob* job) noexcept {
    return blendStreamsOutput(job->task) && writesOutputImageTile(job);
}

// Where the tiles of one image in a tile row of the output start, and how far apart they lie:
// null and 0 without pixel memory, as the runtime gives a tile of such an image.
struct BlendTileCursor {
    const uint8_t* tile;
    uint64_t step;
};
// The tile at this pixel index of the output (the index addresses the same tile in every image of
// the output's width).
inline BlendTileCursor blendTileCursor(const ImageBuffer* image, uint32_t pixelIndex) noexcept {
    if (image->data == nullptr) return {nullptr, 0};
    return {image->data + pixelByteOffset(image, pixelIndex), pixelByteOffset(image, 256)};
}

// Runs tile(job) for every tile of the job's rectangle, row by row, with the job's phase, tile
// coordinates and tile pointers as a phase-4 call of the runtime has them, then fences the stores.
template <typename TileFn>
inline void walkBlendRectangle(const KernelJob* job, TileFn tile) noexcept {
    if (job->x0 >= job->x1 || job->y0 >= job->y1) return;
    KernelTask* task = job->task;
    const uint32_t log2Width = task->output->log2Width;
    KernelJob tileJob = *job;
    tileJob.phase = PhaseTile;
    for (uint32_t tileY = job->y0; tileY < job->y1; ++tileY) {
        const uint32_t pixel = tilePixelOffset(job->x0, tileY, log2Width);
        BlendTileCursor out = blendTileCursor(task->output, pixel);
        BlendTileCursor in[3];
        for (uint32_t slot = 0; slot < 3; ++slot) in[slot] = blendTileCursor(task->inputs[slot], pixel);
        tileJob.tileY = tileY;
        for (uint32_t tileX = job->x0; tileX < job->x1; ++tileX) {
            tileJob.tileX = tileX;
            tileJob.outputTile = const_cast<uint8_t*>(out.tile);
            tileJob.inputTiles[0] = in[0].tile;
            tileJob.inputTiles[1] = in[1].tile;
            tileJob.inputTiles[2] = in[2].tile;
            tile(&tileJob);
            out.tile += out.step;
            in[0].tile += in[0].step;
            in[1].tile += in[1].step;
            in[2].tile += in[2].step;
        }
    }
    // The tiles of a large output may be stored bypassing the caches (blendStreamsOutputTile); the
    // rectangle's end is published to other threads by ordinary stores, which may pass those.
    storeFence();
}

}  // namespace velnorath
