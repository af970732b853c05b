#include "graph/planners/channel_shuffle_planning.h"

#include <algorithm>

#include "graph/decoders/channel_shuffle_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "kernels/color/channel_shuffle.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// The log2 size an input contributes to the working size, each axis no larger than the node's. An
// empty slot counts as an image of the node's size.
void inputExtent(const ImageBuffer* input, uint32_t lw, uint32_t lh, uint32_t* w, uint32_t* h) {
    *w = input != nullptr ? std::min<uint32_t>(input->log2Width, lw) : lw;
    *h = input != nullptr ? std::min<uint32_t>(input->log2Height, lh) : lh;
}

// The input in the working format and size, one reference for the caller; an empty slot gives a
// cleared image, so the kernel never reads a missing input.
ImageBuffer* workingInput(Handle* handle, ImageBuffer* input, uint32_t format, uint32_t ww, uint32_t wh) {
    if (input == nullptr) return newClearedImage(handle, ww, wh, format);
    return convertImage(handle, input, format, ww, wh);
}

}  // namespace

ImageBuffer* planChannelShuffle(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const ChannelShuffleFields& f = p.channelShuffle;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format;
    const uint32_t lw = out->log2Width, lh = out->log2Height;

    ImageBuffer* a = inputImageOf(e, 0);
    ImageBuffer* b = inputImageOf(e, 1);
    // The larger of the two inputs, neither above the node's size.
    uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
    inputExtent(a, lw, lh, &aw, &ah);
    inputExtent(b, lw, lh, &bw, &bh);
    const uint32_t ww = std::max(aw, bw), wh = std::max(ah, bh);

    ImageBuffer* target = out;
    if (ww != lw || wh != lh) {
        target = newImage(handle, ww, wh, format);
        // NOTE: without a record for the working image nothing is queued; the node image then has
        // no writer, as when no task record can be had.
        if (target == nullptr) return out;
    }

    ImageBuffer* workingA = workingInput(handle, a, format, ww, wh);
    ImageBuffer* workingB = workingInput(handle, b, format, ww, wh);
    KernelTask* task = newKernelTask(handle, kOpShuffleChannels, target, workingA, workingB);
    if (task != nullptr) {
        ChannelSelectors* selectors = taskParams<ChannelSelectors>(task);
        for (int k = 0; k < 4; ++k) selectors->plane[k] = f.channelSource[k];
        submitKernelTask(handle, task);
    }
    if (target != out) {
        resampleToSize(handle, out, target, kPlannerResampleFlags);
        dropImage(handle, target);
    }
    dropImage(handle, workingA);
    dropImage(handle, workingB);
    return out;
}

}  // namespace velnorath
