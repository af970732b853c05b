// Height warp kernels (op family 0x10): a source image displaced by the slopes of a height image.
// Output pixel (x, y) samples the source at
//   (x, y) + (kx (h(x, y) - h(x - 1, y)), ky (h(x, y) - h(x, y - 1))),
// positions in 8.8 fixed point, clamped on a no-wrap axis and wrapped on a tiling one, sampled
// nearest (mode != 0) or bilinear. Input slot 0 is the source, slot 1 the height; all three images
// have one size.
//
// Rectangle kernels: phase bit 1 copies the record into the set-up area, phase bit 2 computes the
// job's rectangle of tiles through the images' data pointers.
//
// walkGradientRows is the rectangle walk shared with the gradient-aligned blur kernels: it drives
// a HeightGradientIterator over the rectangle and hands every strip row, with its four backward
// differences as f32, to the caller.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/height_gradient.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The set-up values, 16 bytes after the record.
struct HeightWarpSetup {
    alignas(16) float kx[4];
    float ky[4];
    uint32_t mode;
};
inline constexpr uint32_t kHeightWarpSetupOffset = 16;
static_assert(sizeof(HeightWarpParams) <= kHeightWarpSetupOffset);
static_assert(kHeightWarpSetupOffset + sizeof(HeightWarpSetup) <= kKernelParameterAreaSize,
              "the set-up values must fit the task's parameter area");

void heightWarpL16(KernelJob* job);              // 0x1000, L16 height
void heightWarpL32f(KernelJob* job);             // 0x1001, L32f height
void heightWarpRgba8(KernelJob* job);            // 0x1002, L16 height
void heightWarpRgba32f(KernelJob* job);          // 0x1003, L32f height
void heightWarpL16HeightL32f(KernelJob* job);    // 0x1004
void heightWarpRgba8HeightL32f(KernelJob* job);  // 0x1005

// Writes zero pixels over the job's rectangle of the output.
void zeroOutputRectangle(const KernelJob* job);

// Calls row(gx, gy, x, y, pixel) for every strip row of the job's rectangle: gx and gy the
// backward differences of the four pixels (x .. x + 3, y) of `heightImage` (L16 heights as exact
// signed 16-bit differences, L32f heights as f32 ones), `pixel` the tiled index of (x, y) in the
// output.
template <bool kFloatHeight, typename Row>
void walkGradientRows(const KernelJob* job, const ImageBuffer* heightImage, Row row) {
    const KernelTask* task = job->task;
    const ImageBuffer* out = task->output;
    HeightGradientIterator it;
    if constexpr (kFloatHeight) {
        embossGradientInitL32f(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    } else {
        embossGradientInitL16(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    }
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        embossGradientStartRow(&it);
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t tile = tilePixelOffset(tx, ty, out->log2Width);
            for (uint32_t strip = 0; strip < 4; ++strip) {
                const uint32_t x = 16 * tx + 4 * strip;
                uint32_t pixel = tile + 64 * strip;
                if constexpr (kFloatHeight) {
                    embossGradientBeginL32f(&it);
                    for (uint32_t r = 0; r < 16; ++r, pixel += 4) {
                        F32x4 dx, dy;
                        embossGradientNextL32f(&it, &dx, &dy);
                        row(dx, dy, x, 16 * ty + r, pixel);
                    }
                } else {
                    embossGradientBeginL16(&it);
                    for (uint32_t r = 0; r < 16; r += 2, pixel += 8) {
                        I16x8 dx, dy;
                        embossGradientNextL16(&it, &dx, &dy);
                        row(toF32x4(signExtendLow(dx)), toF32x4(signExtendLow(dy)), x, 16 * ty + r, pixel);
                        row(toF32x4(signExtendHigh(dx)), toF32x4(signExtendHigh(dy)), x, 16 * ty + r + 1, pixel + 4);
                    }
                }
                embossGradientNextStrip(&it);
            }
        }
        embossGradientNextTileRow(&it);
    }
}

}  // namespace velnorath
