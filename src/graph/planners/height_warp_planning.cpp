#include "graph/planners/height_warp_planning.h"

#include <bit>

#include "graph/decoders/height_warp_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kL16 = uint32_t(PixelFormat::L16);
constexpr uint32_t kL32f = uint32_t(PixelFormat::L32f);

}  // namespace

void fillHeightWarpParams(KernelTask* task, const HeightWarpFields& f, const ImageBuffer* height,
                          const ImageBuffer* source, bool integerOutputL16Height) {
    // kx = f32(Wh Ws) (I sx), ky = f32(Hh Hs) (I sy); 1/32767 (0x38000100) turns a 15-bit height
    // step into the unit of an integer output.
    HeightWarpParams* p = taskParams<HeightWarpParams>(task);
    const uint32_t widths = imageWidth(height) * imageWidth(source);
    const uint32_t heights = imageHeight(height) * imageHeight(source);
    float kx = float(widths) * (f.intensity * f.sizeFactor[0]);
    float ky = float(heights) * (f.intensity * f.sizeFactor[1]);
    if (integerOutputL16Height) {
        const float step = std::bit_cast<float>(0x38000100u);
        kx = kx * step;
        ky = ky * step;
    }
    p->kx = kx;
    p->ky = ky;
    p->mode = f.nearest;
}

ImageBuffer* planHeightWarp(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const HeightWarpFields& f = p.heightWarp;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // Nothing to warp: a copy of the source; the height is not fetched.
    if (!(f.intensity > 0.0f || f.intensity < 0.0f)) {
        if (source != nullptr) copyImageTask(handle, out, source);
        dropImage(handle, source);
        return out;
    }
    // An integer output follows a float height in float (ops 0x1004 / 0x1005) instead of reducing
    // it to 15 bits.
    const ImageBuffer* heightInput = inputImageOf(e, 1);
    const bool floatHeight = heightInput != nullptr && isFloatFormat(heightInput->format);
    const bool floatOutput = isFloatFormat(format);
    ImageBuffer* height = fetchInputImageAs(handle, e, 1, floatOutput || floatHeight ? kL32f : kL16);
    if (source != nullptr && height != nullptr) {
        uint32_t op = variantForFormat(kOpHeightWarp, format);
        if (!floatOutput && floatHeight) {
            op = format == kL16 ? kOpHeightWarpL16HeightL32f : kOpHeightWarpRgba8HeightL32f;
        }
        KernelTask* task = newKernelTask(handle, op, out, source, height);
        if (task != nullptr) {
            fillHeightWarpParams(task, f, height, source, !floatOutput && !floatHeight);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, height);
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
