// What the unshears of the clamped box passes share (ops 0x040e-0x0412): the values their set-up
// phase keeps in the task's parameter area, the affine sampling's start for their maps, and the
// float form of its bilinear mix, where every output pixel's row fraction is 0.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "kernels/filter/slanted_blur_frame.h"
#include "kernels/resample/transform_setup.h"
#include "runtime/kernel_task.h"

namespace velnorath::slanted_unshear {

// The values the set-up phase derives from SlantedUnshearParams and the image headers.
struct UnshearSetup {
    uint64_t start;  // S, the sampling position of the first output row or column in 32.32 fixed point
    uint64_t step;   // q(slope), per output row or column
    uint32_t valid;  // 1: both images of the kernel's format, the input 2W x H for the output it unshears
};
inline constexpr uint32_t kUnshearSetupOffset = 16;
static_assert(sizeof(SlantedUnshearParams) <= kUnshearSetupOffset);
static_assert(kUnshearSetupOffset + sizeof(UnshearSetup) <= kKernelParameterAreaSize);

inline UnshearSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<UnshearSetup*>(task->parameters + kUnshearSetupOffset);
}

// The node image memory an unshear job's rectangle writes, or nullptr where it has nothing more to
// do: outside its rectangle phase, without output memory, or where the set-up found the images
// unfit or the input has no pixel memory, in which case its output strips are cleared first.
inline uint8_t* unshearOutput(KernelJob* job, uint32_t pixelShift) {
    if ((job->phase & PhaseRectangle) == 0) return nullptr;
    const ImageBuffer* output = job->task->output;
    uint8_t* outData = output->data;
    if (outData == nullptr) return nullptr;
    if (setupOf(job->task)->valid == 0 || job->task->inputs[0]->data == nullptr) {
        slanted_blur::clearOutputStrips(outData, output->log2Width, output->log2Height, pixelShift, 16 * job->x0,
                                        16 * job->x1);
        return nullptr;
    }
    return outData;
}

// The start and step of the affine sampling for its map: one step of q(slope), the other of one
// pixel, q(1) = 2^32, from half a pixel up and left of the centre of pixel (0, 0).
inline void setSamplingSteps(const SlantedUnshearParams& params, UnshearSetup* s) {
    const uint64_t step = uint64_t(toFixed32(params.step));
    const uint64_t unitStep = uint64_t(toFixed32(1.0f));
    s->step = step;
    s->start = uint64_t(toFixed32(params.offset)) + uint64_t(int64_t(unitStep + step) >> 1) - 0x80000000u;
}

// The bilinear mix of the taps s00, s10 (row y) and s01, s11 (row y + 1) at column fraction wx:
// top = (s10 - s00) wx + s00, bottom = (s11 - s01) wx + s01, R = (bottom - top) wy + top with wy = 0,
// every sum with the product as its first operand, as the sampling's code has it: where both are
// NaN the product's payload is the one kept, and an infinite or NaN bottom still reaches R.
inline F32x4 mixAtRowFraction0(F32x4 s00, F32x4 s10, F32x4 s01, F32x4 s11, F32x4 wx) {
    const F32x4 top = addInOrder((s10 - s00) * wx, s00);
    const F32x4 bottom = addInOrder((s11 - s01) * wx, s01);
    return addInOrder((bottom - top) * F32x4::zero(), top);
}

}  // namespace velnorath::slanted_unshear
