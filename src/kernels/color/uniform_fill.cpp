#include "kernels/color/uniform_fill.h"

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {

void uniformFillKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return;
    const ImageBuffer* output = job->task->output;
    if (output->data == nullptr || job->x1 <= job->x0) return;
    const U8x16 pattern = U8x16::loadAligned(taskParams<UniformFillParams>(job->task)->pattern);
    // Tiles run row by row: the rectangle's tiles of one tile row are contiguous.
    const uint64_t tileBytes = uint64_t(256) << (formatBitsLog2(output->format) - 3);
    const uint64_t rowBytes = uint64_t(job->x1 - job->x0) * tileBytes;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        uint8_t* row = output->data + tileByteOffset(output, job->x0, ty);
        for (uint64_t i = 0; i < rowBytes; i += 64) {
            storeAligned(pattern, row + i);
            storeAligned(pattern, row + i + 16);
            storeAligned(pattern, row + i + 32);
            storeAligned(pattern, row + i + 48);
        }
    }
}

}  // namespace velnorath
