/*
 * Turns a gradient-aligned blur node into one kernel task over a source and a guide image. The
 * output is created first, because its format decides the guide's format, the kernel variant and
 * the scale in the parameter record. The record and edge mode are filled in before the task is
 * submitted. If an input or the task is missing, the output image is still returned, with no blur
 * submitted for it.
 */
#include "graph/planners/gradient_aligned_blur_planning.h"

#include <cmath>

#include "graph/decoders/gradient_aligned_blur_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kL16 = uint32_t(PixelFormat::L16);
constexpr uint32_t kL32f = uint32_t(PixelFormat::L32f);

}  // namespace

void fillGradientAlignedBlurParams(KernelTask* task, const GradientAlignedBlurFields& f, const ImageBuffer* source,
                                   const ImageBuffer* guide, bool floatOutput) {
    // kx = (Ws k) (Wg (I sx)), ky likewise; k gives both position units the same blur length.
    GradientAlignedBlurParams* p = taskParams<GradientAlignedBlurParams>(task);
    const float k = std::bit_cast<float>(floatOutput ? 0x3EAB851Fu : 0x35D55555u);
    // The gains grow with both image sizes: a float output with 256-wide source and guide and
    // intensity x factor = 1 gets (256 x 0.335) x 256, about 21955.
    p->kx = (float(imageWidth(source)) * k) * (float(imageWidth(guide)) * (f.intensity * f.sizeFactor[0]));
    p->ky = (float(imageHeight(source)) * k) * (float(imageHeight(guide)) * (f.intensity * f.sizeFactor[1]));
    // The angle counts whole turns, so 0.25 becomes pi / 2 and gives a cosine near 0 and a sine of
    // 1.
    const float turn = f.angle * 6.2831855f;
    p->cosA = cosFloat(turn);
    p->sinA = sinFloat(turn);
}

ImageBuffer* planGradientAlignedBlur(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const GradientAlignedBlurFields& f = p.gradientAlignedBlur;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    const bool floatOutput = isFloatFormat(format);
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    ImageBuffer* guide = fetchInputImageAs(handle, e, 1, floatOutput ? kL32f : kL16);
    if (source != nullptr && guide != nullptr) {
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpGradientAlignedBlur, format), out, source, guide);
        if (task != nullptr) {
            fillGradientAlignedBlurParams(task, f, source, guide, floatOutput);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    // Reached with or without a task, so both fetched references are given back on each path that
    // fetched them.
    dropImage(handle, source);
    dropImage(handle, guide);
    return out;
}

}  // namespace velnorath
