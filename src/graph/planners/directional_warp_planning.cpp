/*
 * Plans a directional warp as a single kernel task. The angle, intensity and size factors become
 * one displacement per axis, scaled by the size of the output image, so that image has to exist
 * before the parameters can be computed.
 */
#include "graph/planners/directional_warp_planning.h"

#include <cmath>

#include "graph/decoders/directional_warp_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

DirectionalWarpParams directionalWarpParams(const DirectionalWarpFields& fields, uint32_t width, uint32_t height) {
    // The angle is in turns; single-precision sine and cosine, the same on every machine.
    const float a = fields.angle * 6.2831855f;
    const float c = cosFloat(a);
    const float s = sinFloat(a);
    DirectionalWarpParams params{};
    // Keep the grouping, since regrouping float products can change the last bits. At angle 0,
    // intensity 0.5, width 1024 and factor 1 this gives 0.5 x 262144 = 131072.
    params.dx = (c * fields.intensity) * ((float(width) * 256.0f) * fields.sizeFactor[0]);
    params.dy = (s * fields.intensity) * ((float(height) * 256.0f) * fields.sizeFactor[1]);
    params.mode = fields.nearest;
    params.offset = fields.mapOffset;
    return params;
}

ImageBuffer* planDirectionalWarp(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const DirectionalWarpFields& fields = p.directionalWarp;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    // Nothing has been fetched yet, so there is nothing to drop.
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // The map is requested as L32f whatever the node's format, so the variant below follows the
    // output's format alone.
    ImageBuffer* map = fetchInputImageAs(handle, e, 1, uint32_t(PixelFormat::L32f));
    KernelTask* task = newKernelTask(handle, variantForFormat(kOpDirectionalWarp, format), out, source, map);
    if (task != nullptr) {
        *taskParams<DirectionalWarpParams>(task) = directionalWarpParams(fields, imageWidth(out), imageHeight(out));
        // A tiling axis wraps; the others clamp (NoWrapX, NoWrapY set).
        task->edgeMode = ~fields.tiling;
        submitKernelTask(handle, task);
    }
    // Both fetched references are given back whether or not a task was queued.
    dropImage(handle, source);
    dropImage(handle, map);
    return out;
}

}  // namespace velnorath
