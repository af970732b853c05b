/*
 * Queues at most one kernel task per node evaluation; the node image comes first because its
 * format decides the kernel variant and the formats both inputs are fetched in.
 */
#include "graph/planners/axis_lookup_planning.h"

#include "graph/decoders/axis_lookup_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

ImageBuffer* planAxisLookup(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const AxisLookupFields& fields = p.axisLookup;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    // Nothing is fetched yet, so this return has no reference to drop.
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    // Follows the output's number type, not its channels: an Rgba8 output still takes an L16 map.
    const uint32_t mapFormat = uint32_t(isFloatFormat(format) ? PixelFormat::L32f : PixelFormat::L16);
    ImageBuffer* map = fetchInputImageAs(handle, e, 0, mapFormat);
    // The source keeps its own size: only its format is brought to the output's.
    ImageBuffer* source = fetchInputImageOwnSize(handle, e, format);
    KernelTask* task = newKernelTask(handle, variantForFormat(kOpAxisLookup, format), out, map, source);
    // Without a task record the node image is still returned, with nothing queued to write it.
    if (task != nullptr) {
        AxisLookupParams* params = taskParams<AxisLookupParams>(task);
        params->axis = fields.axis;
        params->position = fields.position;
        params->wrapSelector = fields.wrap;
        submitKernelTask(handle, task);
    }
    // Runs with or without a task; out keeps its reference for the caller.
    dropImage(handle, map);
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
