/*
 * Turns requests for node images into image records and queued kernel tasks. A fetch finds the
 * slot's image through inputImageOf and passes it to convertImage, which shares it or chains
 * convertFormatTask and resampleToSize; both reach the queue through newKernelTask and
 * submitKernelTask. Results and inputs take their size from the same clamp, so they agree. Failure
 * travels up as null or false, and each function drops only the references it took itself, never
 * one its caller holds.
 */
#include "graph/evaluation/job_builder.h"

#include <algorithm>
#include <cstring>

#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_evaluation.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// Log2 of the 8 pixel side, below kMinNodeLog2, which is why scratch images get their size
// directly and not through clampedNodeSize.
constexpr uint32_t kScratchLog2 = 3;
// Node images are 16 to 16384 pixels on a side.
constexpr uint8_t kMinNodeLog2 = 4;
constexpr uint8_t kMaxNodeLog2 = 14;

// Only the pixel-format bits select the variant; a layout flag in the format byte is masked off
// first.
uint32_t variantOf(uint32_t base, const ImageBuffer* image) {
    return variantForFormat(base, image->format & PixelFormatMask);
}

// The log2 step toward a remaining difference, clamped to -1..1.
int32_t stepToward(int32_t difference) { return std::clamp(difference, -1, 1); }

// The steps of one resampling stage: reductions before enlargements; an enlargement grows the axis
// with the larger remaining difference until both are equal, then both at once.
void chooseResampleStep(int32_t dx, int32_t dy, int32_t* sx, int32_t* sy) {
    // While either axis must shrink, the other shrinks too or waits, so mixed signs never come
    // out. With dx = -2, dy = 1 the steps are (-1, 0), (-1, 0), (0, 1); with dx = 3, dy = 1 they
    // are (1, 0), (1, 0), (1, 1).
    if (dx < 0 || dy < 0) {
        *sx = dx < 0 ? stepToward(dx) : 0;
        *sy = dy < 0 ? stepToward(dy) : 0;
    } else {
        *sx = dx >= dy ? stepToward(dx) : 0;
        *sy = dy >= dx ? stepToward(dy) : 0;
    }
}

}  // namespace

// Rows run over sy and columns over sx: halving the width alone is sx = -1, sy = 0, index 4 - 1 +
// 0 = 3.
const uint32_t ResampleStepTable[9] = {
    kOpDownsample2x,
    kOpDownsample2xVertical,
    0,  // sy = -1
    kOpDownsample2xHorizontal,
    0,
    kOpUpsample2xHorizontal,  // sy = 0
    0,
    kOpUpsample2xVertical,
    kOpUpsample2x,  // sy = +1
};

// An odd kind is colour. Grey stays L16 at both precision 0 and 1, and every precision above those
// is treated as float.
uint8_t workingFormatOf(const NodeParamHeader* head) {
    const bool colour = (head->kind & 1) != 0;
    switch (nodePrecision(head)) {
        case 0:
            return colour ? uint8_t(PixelFormat::Rgba8) : uint8_t(PixelFormat::L16);
        case 1:
            return colour ? uint8_t(PixelFormat::Rgba32f) : uint8_t(PixelFormat::L16);
        default:
            return colour ? uint8_t(PixelFormat::Rgba32f) : uint8_t(PixelFormat::L32f);
    }
}

// A stored log2 of 2 becomes 4 (16 pixels) and 15 becomes 14 (16384 pixels).
void clampedNodeSize(const NodeParamHeader* head, uint8_t* log2Width, uint8_t* log2Height) {
    *log2Width = std::clamp<uint8_t>(uint8_t(nodeLog2Width(head)), kMinNodeLog2, kMaxNodeLog2);
    *log2Height = std::clamp<uint8_t>(uint8_t(nodeLog2Height(head)), kMinNodeLog2, kMaxNodeLog2);
}

ImageBuffer* newImage(Handle* handle, uint32_t log2Width, uint32_t log2Height, uint32_t format) {
    Context* context = handle->context;
    return newImageBuffer(&context->imageRecordPool, context, uint8_t(log2Width), uint8_t(log2Height), uint8_t(format));
}

void dropImage(Handle* handle, ImageBuffer* image) {
    releaseImageBuffer(&handle->context->imageRecordPool, handle, image);
}

ImageBuffer* newClearedImage(Handle* handle, uint32_t log2Width, uint32_t log2Height, uint32_t format) {
    ImageBuffer* image = newImage(handle, log2Width, log2Height, format);
    // Clearing on this thread is allowed because no task names the image yet.
    if (image != nullptr && allocateImageData(handle, image)) std::memset(image->data, 0, imageByteSize(image));
    return image;
}

ImageBuffer* createNodeOutputImage(Context* context, const NodeParamHeader* head) {
    uint8_t log2Width = 0;
    uint8_t log2Height = 0;
    clampedNodeSize(head, &log2Width, &log2Height);
    return newImageBuffer(&context->imageRecordPool, context, log2Width, log2Height, workingFormatOf(head));
}

ImageBuffer* newClearedNodeImage(Handle* handle, const NodeParamHeader* head) {
    uint8_t log2Width = 0;
    uint8_t log2Height = 0;
    clampedNodeSize(head, &log2Width, &log2Height);
    return newClearedImage(handle, log2Width, log2Height, workingFormatOf(head));
}

ImageBuffer* makeScratchImage(Handle* handle) {
    ImageBuffer* scratch = newClearedImage(handle, kScratchLog2, kScratchLog2, uint32_t(PixelFormat::Rgba8));
    // newClearedImage can return a record without pixels. The caller is going to write a matrix or
    // parameters into them, so that case is turned into null and one check is enough.
    if (scratch != nullptr && scratch->data == nullptr) {
        dropImage(handle, scratch);
        return nullptr;
    }
    return scratch;
}

KernelTask* newKernelTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0,
                          ImageBuffer* input1, ImageBuffer* input2) {
    Context* context = handle->context;
    auto* task = static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context));
    if (task == nullptr) return nullptr;
    // Parameters and edge mode are reset so that a task queued without any, as by queueKernelTask,
    // does not carry what the pool record held before.
    std::memset(task->parameters, 0, sizeof(task->parameters));
    task->edgeMode = 0;
    makeKernelTask(task, opCode, output, input0, input1, input2);
    // The slots are read back from the task because absent inputs are now NullImage, which is not
    // counted. An image named in two slots gets two references, one per slot.
    for (ImageBuffer* image : {task->output, task->inputs[0], task->inputs[1], task->inputs[2]}) {
        if (image != nullptr && image != nullImage()) addImageReference(image);
    }
    return task;
}

bool queueKernelTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0, ImageBuffer* input1,
                     ImageBuffer* input2) {
    KernelTask* task = newKernelTask(handle, opCode, output, input0, input1, input2);
    if (task == nullptr) return false;
    return submitKernelTask(handle, task);
}

bool copyImageTask(Handle* handle, ImageBuffer* target, ImageBuffer* source) {
    return queueKernelTask(handle, variantOf(kOpCopyTile, source), target, source);
}

bool convertFormatTask(Handle* handle, ImageBuffer* target, ImageBuffer* source) {
    return queueKernelTask(handle, kOpConvertTileFormat, target, source);
}

ImageBuffer* exportLinearTask(Handle* handle, ImageBuffer* target, ImageBuffer* source) {
    if (target == nullptr) {
        target = newImage(handle, source->log2Width, source->log2Height,
                          (source->format & PixelFormatMask) | HostLayoutFlag);
        if (target == nullptr) return nullptr;
        if (!queueKernelTask(handle, variantOf(kOpExportLinear, source), target, source)) {
            dropImage(handle, target);
            return nullptr;
        }
        return target;
    }
    // On failure the caller's own target is not dropped, so the caller must keep its pointer and
    // not overwrite it with the null result.
    return queueKernelTask(handle, variantOf(kOpExportLinear, source), target, source) ? target : nullptr;
}

// The target's format is not checked against the source's; convertImage passes pairs of one
// format.
bool resampleToSize(Handle* handle, ImageBuffer* target, ImageBuffer* source, uint32_t flags) {
    // Equal sizes must leave here: a step of (0, 0) would select the table's empty centre.
    if (sameImageSize(target, source)) return copyImageTask(handle, target, source);
    const uint32_t format = source->format & PixelFormatMask;
    // With a reference of its own on the source, the loop can drop current the same way whether it
    // is the source or an intermediate.
    addImageReference(source);
    ImageBuffer* current = source;
    bool submitted = true;  // false once a batch flushed on the way got no pixel memory
    // From log2 size 10 x 8 to 8 x 9 the chain is 9 x 8, 8 x 8, then the target: two horizontal
    // reductions and one vertical enlargement.
    while (current != target) {
        const int32_t dx = int32_t(target->log2Width) - int32_t(current->log2Width);
        const int32_t dy = int32_t(target->log2Height) - int32_t(current->log2Height);
        int32_t sx = 0;
        int32_t sy = 0;
        chooseResampleStep(dx, dy, &sx, &sy);
        ImageBuffer* step = target;
        // A step that covers the whole remaining difference writes straight into the target; any
        // other needs an intermediate.
        if (sx != dx || sy != dy) {
            step = newImage(handle, uint32_t(int32_t(current->log2Width) + sx),
                            uint32_t(int32_t(current->log2Height) + sy), format);
            if (step == nullptr) break;  // no record: the target stays unwritten
        }
        KernelTask* task =
            newKernelTask(handle, variantForFormat(ResampleStepTable[4 + sx + 3 * sy], format), step, current);
        if (task == nullptr) {
            if (step != target) dropImage(handle, step);
            break;
        }
        // Must be set before submission, since a worker may run the task as soon as it is queued.
        taskParams<ResampleParams>(task)->enlargeFlags = flags;
        // The submit stands first in the condition so that it still runs after an earlier failure.
        submitted = submitKernelTask(handle, task) && submitted;
        // The queued task holds its own reference, so current outlives this drop until the task is
        // released.
        dropImage(handle, current);
        current = step;
    }
    // The last step's output is the target, whose reference belongs to the caller; a chain cut short
    // leaves its own intermediate to drop.
    if (current == target) return submitted;
    dropImage(handle, current);
    return false;
}

ImageBuffer* convertImage(Handle* handle, ImageBuffer* source, uint32_t format, uint32_t log2Width,
                          uint32_t log2Height) {
    if (source == nullptr) return nullptr;
    const bool sameSize = source->log2Width == log2Width && source->log2Height == log2Height;
    const bool sameFormat = source->format == format;
    if (sameSize && sameFormat) {
        // The result may thus be the source itself, so the caller must treat its pixels as shared.
        addImageReference(source);
        return source;
    }
    ImageBuffer* result = newImage(handle, log2Width, log2Height, format);
    if (result == nullptr) return nullptr;
    bool written = false;
    if (sameSize) {
        written = convertFormatTask(handle, result, source);
    } else if (sameFormat) {
        written = resampleToSize(handle, result, source, kPlannerResampleFlags);
    } else if (format > source->format) {
        // Widen first, then change the size in the requested format.
        ImageBuffer* converted = newImage(handle, source->log2Width, source->log2Height, format);
        if (converted != nullptr) {
            // The conversion is queued before the resampling that reads its output, and a failed
            // conversion skips the resampling.
            written = convertFormatTask(handle, converted, source) &&
                      resampleToSize(handle, result, converted, kPlannerResampleFlags);
            dropImage(handle, converted);
        }
    } else {
        // Change the size in the source's wider format, then narrow.
        ImageBuffer* resized = newImage(handle, log2Width, log2Height, source->format);
        if (resized != nullptr) {
            written = resampleToSize(handle, resized, source, kPlannerResampleFlags) &&
                      convertFormatTask(handle, result, resized);
            dropImage(handle, resized);
        }
    }
    // An image no step could be queued for would reach the planner unwritten.
    if (!written) {
        // Tasks already queued for the result keep their own references, so dropping it here does
        // not free it under them.
        dropImage(handle, result);
        return nullptr;
    }
    return result;
}

// The slot's state decides what target points to, so it has to be tested before the cast. A nested
// record whose resultImage is null reads as an absent input.
ImageBuffer* inputImageOf(const NodeEvaluation* e, uint32_t i) {
    const InputSlot& slot = e->inputs[i];
    switch (slot.state) {
        case SlotInline:
            return static_cast<const NodeEvaluation*>(slot.target)->resultImage;
        case SlotNodeImage:
        case SlotClearedImage:
            return static_cast<ImageBuffer*>(slot.target);
        default:
            return nullptr;
    }
}

ImageBuffer* fetchInputImageAs(Handle* handle, const NodeEvaluation* e, uint32_t i, uint32_t format) {
    uint8_t log2Width = 0;
    uint8_t log2Height = 0;
    clampedNodeSize(&e->params->head, &log2Width, &log2Height);
    ImageBuffer* source = inputImageOf(e, i);
    // Only an absent input is replaced by zeros. When converting a present one fails, the null is
    // passed on, so callers must check the result.
    if (source == nullptr) return newClearedImage(handle, log2Width, log2Height, format);
    return convertImage(handle, source, format, log2Width, log2Height);
}

ImageBuffer* fetchInputImage(Handle* handle, const NodeEvaluation* e, uint32_t i) {
    return fetchInputImageAs(handle, e, i, workingFormatOf(&e->params->head));
}

ImageBuffer* fetchInputImageOwnSize(Handle* handle, const NodeEvaluation* e, uint32_t format) {
    ImageBuffer* source = inputImageOf(e, 1);
    // fetchInputImageAs looks the slot up again, finds it absent and makes the cleared image at
    // the node's size.
    if (source == nullptr) return fetchInputImageAs(handle, e, 1, format);
    // Passing the source's own size rules out resampling: the image is either shared or only
    // converted in format.
    return convertImage(handle, source, format, source->log2Width, source->log2Height);
}

}  // namespace velnorath
