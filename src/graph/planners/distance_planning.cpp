#include "graph/planners/distance_planning.h"

#include <bit>

#include "graph/decoders/distance_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/color/gradient_map_params.h"
#include "kernels/filter/distance_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// A relative size of 0 or NaN stands for this one, so the scale stays finite.
constexpr float kSmallestSizeFactor = std::bit_cast<float>(0x38D1B717u);  // 0.0001

// 256 distance units span factor x length pixels: scale = 256 / (f32(length) x factor).
float distanceScale(float factor, uint32_t log2Length) {
    if (factor == 0.0f || factor != factor) factor = kSmallestSizeFactor;
    return 256.0f / (float(1u << log2Length) * factor);
}

// Queues one family 0x1b task with the node's record at pass passNumber; false when no task record
// could be had (the rest of the chain is then left unqueued).
bool queueDistancePass(Handle* handle, uint32_t opCode, const DistanceParams& params, ImageBuffer* output,
                       ImageBuffer* input0, ImageBuffer* input1 = nullptr) {
    KernelTask* task = newKernelTask(handle, opCode, output, input0, input1);
    if (task == nullptr) return false;
    *taskParams<DistanceParams>(task) = params;
    return submitKernelTask(handle, task);
}

}  // namespace

DistanceParams distanceParamsFor(const DistanceFields& f, uint32_t log2Width, uint32_t log2Height,
                                 uint32_t passNumber) {
    DistanceParams params{};
    params.edgeFlags = (f.tiling & 3) ^ 3;  // a clamped axis is one that does not tile
    params.passNumber = passNumber;
    params.scaleX = distanceScale(f.sizeFactor[0], log2Width);
    params.scaleY = distanceScale(f.sizeFactor[1], log2Height);
    params.maxDistance = f.maxDistance;
    params.attenuateByDistance = f.attenuateByDistance;
    params.metric = f.metric;
    params.floodInput = 1;  // every pass after the first reads the one before it
    return params;
}

ImageBuffer* planDistance(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const DistanceFields& f = p.distance;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t lw = out->log2Width;
    const uint32_t lh = out->log2Height;
    const uint32_t format = out->format & PixelFormatMask;
    const bool floatFormat = isFloatFormat(format);
    const uint32_t last = lw > lh ? lw : lh;  // the final pass; passes 2 to last - 1 propagate

    // An absent mask arrives zero-filled: no seed anywhere.
    ImageBuffer* mask = fetchInputImageAs(handle, e, 0, uint32_t(floatFormat ? PixelFormat::L32f : PixelFormat::L16));
    ImageBuffer* second = f.hasSecondInput != 0 ? fetchInputImageAs(handle, e, 1, format) : nullptr;
    ImageBuffer* seeds[2] = {newImage(handle, lw, lh, uint32_t(PixelFormat::Rgba8)),
                             newImage(handle, lw, lh, uint32_t(PixelFormat::Rgba8))};

    // NOTE: a missing record leaves the chain unqueued; out then has no writer and no pixel memory
    // and reads as zero tiles, as any planner's output without memory does.
    bool queued = mask != nullptr && seeds[0] != nullptr && seeds[1] != nullptr &&
                  queueDistancePass(handle, kOpDistanceSeedInit, distanceParamsFor(f, lw, lh, 1), seeds[0], mask);
    uint32_t written = 0;
    for (uint32_t pass = 2; queued && pass < last; ++pass) {
        queued = queueDistancePass(handle, kOpDistancePropagate, distanceParamsFor(f, lw, lh, pass), seeds[written ^ 1],
                                   seeds[written]);
        written ^= 1;
    }
    ImageBuffer* final = queued ? seeds[written] : nullptr;
    const DistanceParams finalParams = distanceParamsFor(f, lw, lh, last);

    if (final != nullptr && second != nullptr) {
        queueDistancePass(handle, variantForFormat(kOpNearestSeedSample, format), finalParams, out, final, second);
    } else if (final != nullptr) {
        const uint32_t op = floatFormat ? kOpDistanceToSeedL32f : kOpDistanceToSeedL16;
        if (!isColourFormat(format)) {
            queueDistancePass(handle, op, finalParams, out, final);
        } else if (ImageBuffer* gray =
                       newImage(handle, lw, lh, uint32_t(floatFormat ? PixelFormat::L32f : PixelFormat::L16))) {
            // A colour node widens the one-channel falloff into its own format.
            if (queueDistancePass(handle, op, finalParams, gray, final)) {
                if (floatFormat) {
                    convertFormatTask(handle, out, gray);
                } else {
                    queueKernelTask(handle, kOpReplicateGrayL16ToRgba8, out, gray);
                }
            }
            dropImage(handle, gray);
        }
    }
    dropImage(handle, mask);
    dropImage(handle, second);
    dropImage(handle, seeds[0]);
    dropImage(handle, seeds[1]);
    return out;
}

}  // namespace velnorath
