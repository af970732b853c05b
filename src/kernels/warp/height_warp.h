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
// walkGradientStrips is the rectangle walk shared with the gradient-aligned blur kernels: it drives
// a HeightGradientIterator over the rectangle and hands every strip, with the backward differences
// of its sixteen rows as f32, to the caller.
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

// Whether the job is a rectangle phase with pixels in both inputs (the source and the height or
// guide); a rectangle phase without them has had its rectangle of the output written as zeros.
bool rectangleWithInputs(const KernelJob* job);

// The tiled indices of pixels (x mod W, y mod H) of four lanes, with the masks W - 1 and H - 1 and
// log2 W in the low lane of the count: tiledPixelIndex lane by lane.
inline I32x4 tiledIndices(I32x4 xi, I32x4 yi, I32x4 xMask, I32x4 yMask, I32x4 log2WidthCount) {
    return tiledX(xi & xMask) | tiledY(yi & yMask, log2WidthCount);
}

// A source image and its addressing for one run of a kernel that samples it at computed positions
// (signed 32-bit; 1/256 pixel for float positions, 1/16 pixel for integer ones). The limits clamp
// a no-wrap axis (float positions: to [0, (size - 2) + 255/256], so that the bilinear cell stays
// inside; integer ones: to [0, size - 1 + 15/16]) and leave a wrapping one alone.
struct TiledSourceSampler {
    const uint8_t* data;
    uint32_t pixelShift;
    uint32_t xMask;  // W - 1
    uint32_t yMask;  // H - 1
    uint32_t log2Width;
    I32x4 xMin, xMax, yMin, yMax;
    I32x4 xMaskLanes, yMaskLanes, log2WidthCount;

    TiledSourceSampler(const ImageBuffer* source, uint32_t edgeFlags, bool floatPositions) {
        data = source->data;
        pixelShift = formatBitsLog2(source->format) - 3;
        log2Width = source->log2Width;
        xMask = imageWidth(source) - 1;
        yMask = imageHeight(source) - 1;
        const bool clampX = (edgeFlags & NoWrapX) != 0;
        const bool clampY = (edgeFlags & NoWrapY) != 0;
        const int32_t xUpper = floatPositions ? int32_t(xMask - 1) * 256 + 255 : int32_t(xMask) * 16 + 15;
        const int32_t yUpper = floatPositions ? int32_t(yMask - 1) * 256 + 255 : int32_t(yMask) * 16 + 15;
        xMin = I32x4::broadcast(clampX ? 0 : INT32_MIN);
        yMin = I32x4::broadcast(clampY ? 0 : INT32_MIN);
        xMax = I32x4::broadcast(clampX ? xUpper : INT32_MAX);
        yMax = I32x4::broadcast(clampY ? yUpper : INT32_MAX);
        xMaskLanes = I32x4::broadcast(int32_t(xMask));
        yMaskLanes = I32x4::broadcast(int32_t(yMask));
        log2WidthCount = I32x4::set(int32_t(log2Width), 0, 0, 0);
    }
    // The tiled indices of pixels (xi mod W, yi mod H) of four lanes.
    I32x4 indices(I32x4 xi, I32x4 yi) const { return tiledIndices(xi, yi, xMaskLanes, yMaskLanes, log2WidthCount); }
};

// The tiled indices of a strip row's samples: the nearest pixels (in i00), or the bilinear cells'
// corners S00 = (X, Y), S10 = (X + 1, Y), S01 = (X, Y + 1), S11 = (X + 1, Y + 1).
struct CellIndices {
    I32x4 i00, i10, i01, i11;
};

// The backward differences of the sixteen rows of one strip, row r at (x .. x + 3, y + r).
struct GradientStrip {
    F32x4 gx[16];
    F32x4 gy[16];
};

// Calls strip(g, x, y, pixel) for every strip of the job's rectangle: g the backward differences of
// its rows in `heightImage` (L16 heights as exact signed 16-bit differences, L32f heights as f32
// ones), (x, y) its top-left pixel and `pixel` the tiled index of that pixel in the output (row r
// of the strip at pixel + 4 r). A whole strip at a time lets a kernel compute every sample
// position of the strip before its first load, and prefetch them.
template <bool kFloatHeight, typename Strip>
void walkGradientStrips(const KernelJob* job, const ImageBuffer* heightImage, Strip strip) {
    const KernelTask* task = job->task;
    const ImageBuffer* out = task->output;
    HeightGradientIterator it;
    if constexpr (kFloatHeight) {
        embossGradientInitL32f(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    } else {
        embossGradientInitL16(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    }
    GradientStrip g;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        embossGradientStartRow(&it);
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t tile = tilePixelOffset(tx, ty, out->log2Width);
            for (uint32_t s = 0; s < 4; ++s) {
                if constexpr (kFloatHeight) {
                    embossGradientBeginL32f(&it);
                    for (uint32_t r = 0; r < 16; ++r) embossGradientNextL32f(&it, &g.gx[r], &g.gy[r]);
                } else {
                    embossGradientBeginL16(&it);
                    for (uint32_t r = 0; r < 16; r += 2) {
                        I16x8 dx, dy;
                        embossGradientNextL16(&it, &dx, &dy);
                        g.gx[r] = toF32x4(signExtendLow(dx));
                        g.gy[r] = toF32x4(signExtendLow(dy));
                        g.gx[r + 1] = toF32x4(signExtendHigh(dx));
                        g.gy[r + 1] = toF32x4(signExtendHigh(dy));
                    }
                }
                embossGradientNextStrip(&it);
                strip(g, 16 * tx + 4 * s, 16 * ty, tile + 64 * s);
            }
        }
        embossGradientNextTileRow(&it);
    }
}

}  // namespace velnorath
