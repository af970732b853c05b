/*
 * Turns a sharpen node into at most one queued kernel task. The planner fetches input 0, returns
 * it directly when the intensity is zero or NaN, and otherwise creates the output image. It picks
 * the kernel variant from that image's format and has the parameter record filled before the task
 * is submitted.
 */
#include "graph/planners/sharpen_planning.h"

#include <bit>
#include <cmath>

#include "graph/decoders/node_params.h"
#include "graph/decoders/sharpen_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/sharpen_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kRgba8 = uint32_t(PixelFormat::Rgba8);
constexpr uint32_t kRgba32f = uint32_t(PixelFormat::Rgba32f);

// Index of the highest set bit of the 32-bit pattern; 0 for 0.
uint32_t highestBit(int32_t g) { return g == 0 ? 0 : 31 - uint32_t(std::countl_zero(uint32_t(g))); }

}  // namespace

void fillSharpenParams(KernelTask* task, uint32_t format, const SharpenFields& f, uint32_t precision) {
    const float ax = f.intensity * f.sizeFactor[0];
    const float ay = f.intensity * f.sizeFactor[1];
    if (format == kRgba8) {
        // G = trunc(a x 131068 + 0.5) (131068 = 4 x 32767) as mantissa x 2^shift, the mantissa
        // below 2^15.
        SharpenParamsRgba8* p = taskParams<SharpenParamsRgba8>(task);
        const int32_t gx = truncateToInt32(ax * 131068.0f + 0.5f);
        const int32_t gy = truncateToInt32(ay * 131068.0f + 0.5f);
        // Shifting bit 14 into the top place keeps 15 significant bits. For a = 1, g is 131068
        // with highest bit 16, so the shift is 2 and the mantissa 32767; for a = 0.1, g is 13107
        // and stays unshifted.
        const uint32_t shiftX = highestBit(gx) > 14 ? highestBit(gx) - 14 : 0;
        const uint32_t shiftY = highestBit(gy) > 14 ? highestBit(gy) - 14 : 0;
        p->gainMantissaX = uint16_t(uint32_t(gx >> shiftX) & 0xFFFF);
        p->gainMantissaY = uint16_t(uint32_t(gy >> shiftY) & 0xFFFF);
        p->gainShiftX = uint16_t(shiftX);
        p->gainShiftY = uint16_t(shiftY);
        // The mask covers the top byte of the pixel word, the alpha channel.
        p->keepMask = f.keepAlpha != 0 ? 0xff000000u : 0u;
        return;
    }
    SharpenParams* p = taskParams<SharpenParams>(task);
    p->gainX = ax + ax;
    p->gainY = ay + ay;
    // Of the formats that reach this record, just Rgba32f at precision 1 asks for the clamp.
    p->clampToUnit = format == kRgba32f && precision == 1 ? 1 : 0;
    p->keepMask[0] = p->keepMask[1] = p->keepMask[2] = 0;
    p->keepMask[3] = f.keepAlpha != 0 ? 0xffffffffu : 0u;
}

ImageBuffer* planSharpen(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const SharpenFields& f = p.sharpen;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // Nothing to sharpen: the node's image is its input, with the fetch's reference.
    if (f.intensity == 0.0f || std::isnan(f.intensity)) return source;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    // With either image missing no task is queued, and out is returned as it is, possibly null.
    if (out != nullptr && source != nullptr) {
        const uint32_t format = out->format & PixelFormatMask;
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpSharpen, format), out, source);
        if (task != nullptr) {
            fillSharpenParams(task, format, f, p.head.formatBits & 15);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    // The fetch's reference ends here whether or not a task was queued; the early return above
    // hands it to the caller instead.
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
