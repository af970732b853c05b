#include "kernels/color/normal_map.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/height_gradient.h"

namespace velnorath {
namespace {

// Phase 1: the range calls reach the record through the task's own address.
void setUp(KernelTask* task) {
    const NormalMapSetup setup{task};
    std::memcpy(task->parameters + kNormalMapSetupOffset, &setup, sizeof(setup));
}

const NormalMapParams& paramsOf(const KernelTask* task) {
    NormalMapSetup setup;
    std::memcpy(&setup, task->parameters + kNormalMapSetupOffset, sizeof(setup));
    return *taskParams<NormalMapParams>(setup.task);
}

// True when the rectangle can be computed. An output of another format, or without pixels, is left
// alone; a height without pixels (its batch got no memory) or of another format leaves the
// rectangle's tiles zero.
// NOTE: the height is read through its own wrapping masks and the output addressed with its own
// width, so a size mismatch between the two never reaches outside either buffer.
bool rectangleReady(const KernelJob* job, PixelFormat heightFormat, PixelFormat outputFormat) {
    const KernelTask* task = job->task;
    const ImageBuffer* out = task->output;
    if (out->format != uint8_t(outputFormat) || out->data == nullptr) return false;
    const ImageBuffer* heightImage = task->inputs[0];
    if (heightImage->format == uint8_t(heightFormat) && heightImage->data != nullptr) return true;
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(out->format)) >> 3;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx)
            std::memset(out->data + tileByteOffset(out, tx, ty), 0, tileBytes);
    }
    return false;
}

// Walks the rectangle in the iterator's order, tile row by tile row, and hands every step to
// `step` with the output bytes of its pixels, the differences and the heights themselves: two
// strip rows (8 pixels) of L16 heights, one strip row (4 pixels) of f32 heights. The steps come in
// the output's memory order, so the pointer only advances within a tile.
template <bool kFloatHeight, typename Step>
void walkRectangle(const KernelJob* job, Step step) {
    const KernelTask* task = job->task;
    const ImageBuffer* heightImage = task->inputs[0];
    const ImageBuffer* out = task->output;
    constexpr uint32_t kRows = kFloatHeight ? 1 : 2;
    constexpr uint32_t kStepBytes = kFloatHeight ? 64 : 32;  // 4 Rgba32f or 8 Rgba8 pixels
    HeightGradientIterator it;
    if constexpr (kFloatHeight) {
        embossGradientInitL32f(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    } else {
        embossGradientInitL16(&it, heightImage, out, task->edgeMode, job->x0, job->y0);
    }
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        embossGradientStartRow(&it);
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            uint8_t* dst = out->data + tileByteOffset(out, tx, ty);
            for (uint32_t strip = 0; strip < 4; ++strip) {
                if constexpr (kFloatHeight) {
                    embossGradientBeginL32f(&it);
                } else {
                    embossGradientBeginL16(&it);
                }
                for (uint32_t k = 0; k < 16 / kRows; ++k, dst += kStepBytes) {
                    // After a step the iterator's previous vector is the step's own heights.
                    if constexpr (kFloatHeight) {
                        F32x4 dx, dy;
                        embossGradientNextL32f(&it, &dx, &dy);
                        step(dst, dx, dy, bitCast<F32x4>(it.previous));
                    } else {
                        I16x8 dx, dy;
                        embossGradientNextL16(&it, &dx, &dy);
                        step(dst, dx, dy, bitCast<I16x8>(it.previous));
                    }
                }
                embossGradientNextStrip(&it);
            }
        }
        embossGradientNextTileRow(&it);
    }
}

struct Normal {
    F32x4 x, y, z;
};

// sx = dx xScale, sy = dy yScale; s = max((sy sy + sx sx) + 1, 0), a NaN sum giving 0;
// r = 1 / sqrt(s), a true square root and division; n = (r sx, r sy, r).
Normal unitNormal(F32x4 dx, F32x4 dy, F32x4 xScale, F32x4 yScale) {
    const F32x4 sx = mulInOrder(dx, xScale);
    const F32x4 sy = mulInOrder(dy, yScale);
    const F32x4 s = addInOrder(addInOrder(mulInOrder(sy, sy), mulInOrder(sx, sx)), F32x4::one());
    const F32x4 r = F32x4::one() / sqrtOfPositive(s);  // sqrtOfPositive: sqrt(max(s, 0))
    return {mulInOrder(r, sx), mulInOrder(r, sy), r};
}

// With kStream the output lines bypass the caches (an output of 32 MiB or more, streamsOutput),
// which saves reading each line before it is written; they are fenced at the rectangle's end.
template <bool kStream>
void normalsL32fToRgba32f(const KernelJob* job, const NormalMapParams& p) {
    const F32x4 xScale = F32x4::broadcast(p.xScale);
    const F32x4 yScale = F32x4::broadcast(p.yScale);
    const F32x4 alphaMask = F32x4::broadcastBits(p.alphaWord);
    const F32x4 half = F32x4::half();
    walkRectangle<true>(job, [&](uint8_t* dst, F32x4 dx, F32x4 dy, F32x4 heights) {
        const Normal n = unitNormal(dx, dy, xScale, yScale);
        // R = nx 0.5 + 0.5, G = ny 0.5 + 0.5, B = 0.5 nz + 0.5, unclamped.
        const F32x4 r = addInOrder(mulInOrder(n.x, half), half);
        const F32x4 g = addInOrder(mulInOrder(n.y, half), half);
        const F32x4 b = addInOrder(mulInOrder(half, n.z), half);
        // A = (h & mask) | (1.0 & ~mask) as bit patterns.
        const F32x4 a = (heights & alphaMask) | andNot(alphaMask, F32x4::one());
        F32x4 pixels[4];
        transpose4x4(r, g, b, a, pixels);
        for (int i = 0; i < 4; ++i) {
            if constexpr (kStream) {
                storeStreaming(pixels[i], dst + 16 * i);
            } else {
                store(pixels[i], dst + 16 * i);
            }
        }
    });
    if constexpr (kStream) storeFence();
}

}  // namespace

void heightToNormalL16ToRgba8(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task);
    if ((job->phase & PhaseRectangle) == 0 || !rectangleReady(job, PixelFormat::L16, PixelFormat::Rgba8)) return;
    const NormalMapParams& p = paramsOf(task);
    const F32x4 xScale = F32x4::broadcast(p.xScale);
    const F32x4 yScale = F32x4::broadcast(p.yScale);
    const F32x4 blueOffset = F32x4::broadcast(p.blueOffset);
    const F32x4 channelScale = F32x4::broadcast(p.channelScale);
    const I16x8 alphaHalves = bitCast<I16x8>(I32x4::broadcast(int32_t(p.alphaWord)));
    walkRectangle<false>(job, [&](uint8_t* dst, I16x8 dx, I16x8 dy, I16x8 heights) {
        // A = (h | a) >> 7, arithmetic on 16 bits.
        const I16x8 alpha = shiftRightArithmetic<7>(heights | alphaHalves);
        const I32x4 dxRows[2] = {signExtendLow(dx), signExtendHigh(dx)};
        const I32x4 dyRows[2] = {signExtendLow(dy), signExtendHigh(dy)};
        const I32x4 alphaRows[2] = {signExtendLow(alpha), signExtendHigh(alpha)};
        for (int row = 0; row < 2; ++row) {
            const Normal n = unitNormal(toF32x4(dxRows[row]), toF32x4(dyRows[row]), xScale, yScale);
            // R = trunc(nx 127 + 127), G = trunc(ny 127 + 127), B = trunc(nz 127 + 128.5).
            const I32x4 r = toI32x4Truncate(addInOrder(mulInOrder(n.x, channelScale), channelScale));
            const I32x4 g = toI32x4Truncate(addInOrder(mulInOrder(n.y, channelScale), channelScale));
            const I32x4 b = toI32x4Truncate(addInOrder(mulInOrder(n.z, channelScale), blueOffset));
            // Saturated to 16 bits signed, then to bytes unsigned: (r0..r3, g0..g3, b0..b3, a0..a3),
            // transposed into four RGBA pixels.
            const U8x16 planes = packToU8Saturate(packToI16Saturate(r, g), packToI16Saturate(b, alphaRows[row]));
            store(transpose4x4Bytes(planes), dst + 16 * row);
        }
    });
}

void heightToNormalL32fToRgba32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task);
    if ((job->phase & PhaseRectangle) == 0 || !rectangleReady(job, PixelFormat::L32f, PixelFormat::Rgba32f)) return;
    const NormalMapParams& p = paramsOf(task);
    if (streamsOutput(task->output)) {
        normalsL32fToRgba32f<true>(job, p);
    } else {
        normalsL32fToRgba32f<false>(job, p);
    }
}

}  // namespace velnorath
