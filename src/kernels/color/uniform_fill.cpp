/*
 * Writes a repeated 16-byte pattern over a job's rectangle as one contiguous byte run per tile
 * row, choosing once per job between streaming and ordinary stores.
 */
#include "kernels/color/uniform_fill.h"

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {

namespace {

template <bool streaming>
void fillBytes(uint8_t* at, uint64_t bytes, U8x16 pattern) {
    // Advances in whole 64-byte steps, so a length of 100 would write 128 bytes; 0 writes nothing.
    for (uint64_t i = 0; i < bytes; i += 64) {
        for (uint64_t k = 0; k < 64; k += 16) {
            if constexpr (streaming) {
                storeStreaming(pattern, at + i + k);
            } else {
                storeAligned(pattern, at + i + k);
            }
        }
    }
}

}  // namespace

void fillWithPattern(uint8_t* at, uint64_t bytes, const uint32_t pattern[4], bool pastTheCaches) {
    // The aligned load needs `pattern` on a 16-byte boundary, which UniformFillParams guarantees
    // with alignas.
    const U8x16 bytePattern = U8x16::loadAligned(pattern);
    if (pastTheCaches) {
        fillBytes<true>(at, bytes, bytePattern);
    } else {
        fillBytes<false>(at, bytes, bytePattern);
    }
}

void uniformFillKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const ImageBuffer* output = job->task->output;
    // Without the width test, x1 below x0 would become a huge byte count in rowBytes.
    if (output->data == nullptr || job->x1 <= job->x0) return;
    const uint32_t* pattern = taskParams<UniformFillParams>(job->task)->pattern;
    const bool pastTheCaches = streamsOutput(output);
    // The rectangle's tiles of one tile row are contiguous.
    const uint64_t tileBytes = uint64_t(256) << (formatBitsLog2(output->format) - 3);
    // Three Rgba8 tiles: 3 x (256 << (5 - 3)) = 3072 bytes.
    const uint64_t rowBytes = uint64_t(job->x1 - job->x0) * tileBytes;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        fillWithPattern(output->data + tileByteOffset(output, job->x0, ty), rowBytes, pattern, pastTheCaches);
    }
    // The job's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (pastTheCaches) storeFence();
}

}  // namespace velnorath
