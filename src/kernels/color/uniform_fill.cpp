#include "kernels/color/uniform_fill.h"

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {

namespace {

// An image at least this large is no longer in the caches when the next kernel reads it: it is
// filled with stores that bypass the caches, which saves reading every line before it is written.
constexpr uint64_t kStreamingFillBytes = uint64_t(32) << 20;

// The pattern over the rectangle's tile rows, 64 bytes a step: the rectangle's tiles of one tile
// row are contiguous, and tiles are whole multiples of 64 bytes.
template <bool streaming>
void fillRectangle(const KernelJob* job, U8x16 pattern) {
    const ImageBuffer* output = job->task->output;
    const uint64_t tileBytes = uint64_t(256) << (formatBitsLog2(output->format) - 3);
    const uint64_t rowBytes = uint64_t(job->x1 - job->x0) * tileBytes;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        uint8_t* row = output->data + tileByteOffset(output, job->x0, ty);
        for (uint64_t i = 0; i < rowBytes; i += 64) {
            for (uint64_t k = 0; k < 64; k += 16) {
                if constexpr (streaming) {
                    storeStreaming(pattern, row + i + k);
                } else {
                    storeAligned(pattern, row + i + k);
                }
            }
        }
    }
}

}  // namespace

void uniformFillKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const ImageBuffer* output = job->task->output;
    if (output->data == nullptr || job->x1 <= job->x0) return;
    const U8x16 pattern = U8x16::loadAligned(taskParams<UniformFillParams>(job->task)->pattern);
    if (imageByteSize(output) >= kStreamingFillBytes) {
        fillRectangle<true>(job, pattern);
        // The job's end is published to other threads by ordinary stores, which may pass streaming
        // ones.
        storeFence();
    } else {
        fillRectangle<false>(job, pattern);
    }
}

}  // namespace velnorath
