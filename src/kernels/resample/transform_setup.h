// Affine transform sampling (ops 0x0f00-0x0f03): the per-task sampler state, its set-up, and the
// signed 32.32 fixed-point positions in tiled form that the pixel loops walk.
//
// A position is a pair of 64-bit lanes. The high word of the x lane holds the tiled x part of the
// integer coordinate, the high word of the y lane the tiled y part; the low words hold the
// fractions. A step value carries its lane's filler (the bits of the other coordinate) set to
// ones, so one 64-bit addition moves the fraction's carry into the integer part and every carry of
// the integer part across the other coordinate's bits; the lane mask then clears the filler and,
// on a wrapping axis, every bit above the image size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// Loop bits the four entries or into the switch index: bits 3-4 pick the format of the loop.
// NOTE: this order (L16, Rgba8, L32f, Rgba32f) differs from the variant order of the op codes.
inline constexpr uint32_t kTransformLoopL16 = 0;
inline constexpr uint32_t kTransformLoopRgba8 = 8;
inline constexpr uint32_t kTransformLoopL32f = 16;
inline constexpr uint32_t kTransformLoopRgba32f = 24;

// The bits of the task's edge-mode word the transform reads: NoWrapX, NoWrapY, kResampleBilinear.
inline constexpr uint32_t kTransformFlagBits = NoWrapX | NoWrapY | kResampleBilinear;

// The x filler: bits 2-5, the y bits inside a strip.
inline constexpr uint32_t kTransformXFiller = 60;

// One position or step: tiled x lane and tiled y lane.
struct TransformLanes {
    uint64_t x;
    uint64_t y;
};
static_assert(sizeof(TransformLanes) == 16);

// The private values of a transform task, right after its ResampleParams; written by the set-up
// phase only, read by every tile call.
struct alignas(16) TransformSampler {
    uint32_t xLimitTest;            // all ones when x wraps, else tiledX(W - 1): valid x parts have no other bit
    uint32_t yLimitTest;            // the same for y
    uint32_t xPlusOne;              // 61: + 1 on a tiled x part
    uint32_t yPlusOne;              // tiled offset of (W - 1, 1): + 1 on a tiled y part
    uint64_t xLaneMask;             // x mask << 32 | 0xffffffff
    uint64_t yLaneMask;             // y mask << 32 | 0xffffffff
    TransformLanes rowStep;         // (b, d), fillers set: one output row down
    TransformLanes columnStep;      // (a, c), fillers set: one output column right
    TransformLanes twoColumnStep;   // (2a, 2c)
    TransformLanes fourColumnStep;  // (4a, 4c): one strip right
    TransformBorderValue borderValue;
    int64_t columnStepPlain[2];  // (Ux, Uy) = (q(a), q(c))
    int64_t rowStepPlain[2];     // (Vx, Vy) = (q(b), q(d))
    int64_t startPlain[2];       // (Sx, Sy): source of output pixel (0, 0)'s centre, half a pixel less when bilinear
    TiledAddressMasks masks;     // input 1 under the task's edge flags
    uint32_t switchIndex;        // edge flags | loop bits: the pixel loop of every strip
};
static_assert(offsetof(TransformSampler, xLaneMask) == 16);
static_assert(offsetof(TransformSampler, rowStep) == 32);
static_assert(offsetof(TransformSampler, fourColumnStep) == 80);
static_assert(offsetof(TransformSampler, borderValue) == 96);
static_assert(offsetof(TransformSampler, columnStepPlain) == 112);
static_assert(offsetof(TransformSampler, startPlain) == 144);
static_assert(offsetof(TransformSampler, masks) == 160);
static_assert(offsetof(TransformSampler, switchIndex) == 192);
static_assert(sizeof(ResampleParams) + sizeof(TransformSampler) <= kKernelParameterAreaSize,
              "the sampler must fit the task's parameter area after the family's record");

inline TransformSampler* taskTransformSampler(KernelTask* task) {
    return reinterpret_cast<TransformSampler*>(task->parameters + sizeof(ResampleParams));
}
inline const TransformSampler* taskTransformSampler(const KernelTask* task) {
    return reinterpret_cast<const TransformSampler*>(task->parameters + sizeof(ResampleParams));
}

// q(v): f32 to signed 32.32 with a 31-bit fraction (its lowest bit 0). -0.0 gives 0.
// NOTE: a NaN, an infinity or a magnitude of 2^31 or more has no 32-bit integer part; both
// truncations then give 0x80000000 and q a meaningless but defined value. Positions made from it
// still pass through the lane masks, so no fetch leaves the image.
int64_t toFixed32(float v);

// Reads the edge-mode word, ResampleParams words 0-3, the log2 sizes of input 0 and the matrix in
// input 2; writes every field of the task's TransformSampler with switch index = the edge flags.
// Never reads input 0's pixels, which need not exist yet.
void setupTransformSampler(KernelTask* task);

// The tiled lanes of output pixel (16 tile x, 16 tile y) of the job's tile, fillers clear.
TransformLanes beginTransformTile(const KernelJob* job);

}  // namespace velnorath
