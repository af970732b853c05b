#include "graph/planners/normal_map_planning.h"

#include "graph/decoders/node_params.h"
#include "graph/decoders/normal_map_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/color/normal_map_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr float kOneOver32767 = 3.0518509e-05f;  // the f32 nearest to 1 / 32767 (0x38000100)
constexpr float kOneOver256 = 0.00390625f;

}  // namespace

void fillNormalMapParams(const NormalMapFields& f, uint32_t heightFormat, float width, float height,
                         NormalMapParams* params) {
    const bool floatHeight = heightFormat == uint32_t(PixelFormat::L32f);
    // k scales a height difference to the height's unit range.
    const float k = f.intensity * (floatHeight ? 1.0f : kOneOver32767);
    params->xScale = (k * (width * f.sizeFactor[0])) * -kOneOver256;
    float t = (height * f.sizeFactor[1]) * kOneOver256;
    if (f.flipYSet != 0 && f.flipY != 0) t = -t;
    params->yScale = -(k * t);
    params->blueOffset = 128.5f;
    params->channelScale = 127.0f;
    if (floatHeight) {
        params->alphaWord = f.heightToAlpha != 0 ? kNormalAlphaFromHeightL32f : kNormalAlphaOpaqueL32f;
    } else {
        // a = 32767 - 32767 x switch in each 16-bit half.
        // NOTE: a switch reads 0, 1 or 3; any non-zero value counts as on, as for L32f heights (3 taken
        // literally would wrap a to 0xfffe8002 and give alpha 0 instead of the height).
        const uint32_t on = f.heightToAlpha != 0 ? 1u : 0u;
        const uint32_t a = 32767u - 32767u * on;
        params->alphaWord = a | (a << 16);
    }
}

ImageBuffer* planNormalMap(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const NormalMapFields& f = p.normalMap;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const bool floatOutput = isFloatFormat(out->format);
    const uint32_t heightFormat = uint32_t(floatOutput ? PixelFormat::L32f : PixelFormat::L16);
    // An absent height comes back zero-filled: a flat normal map.
    ImageBuffer* heightImage = fetchInputImageAs(handle, e, 0, heightFormat);
    // NOTE: without a height record nothing is queued; the node image then has no writer, as when
    // no task record can be had.
    if (heightImage == nullptr) return out;
    const uint32_t op = floatOutput ? kOpHeightToNormalL32fToRgba32f : kOpHeightToNormalL16ToRgba8;
    KernelTask* task = newKernelTask(handle, op, out, heightImage);
    if (task != nullptr) {
        fillNormalMapParams(f, heightFormat, float(imageWidth(heightImage)), float(imageHeight(heightImage)),
                            taskParams<NormalMapParams>(task));
        // A tiling bit set on the node wraps that axis: the edge flags are its complement.
        task->edgeMode = ~f.tiling;
        submitKernelTask(handle, task);
    }
    dropImage(handle, heightImage);
    return out;
}

}  // namespace velnorath
