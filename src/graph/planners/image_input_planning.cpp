#include "graph/planners/image_input_planning.h"

#include <algorithm>
#include <cstring>

#include "codecs/bc/bc_host_stream.h"
#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_probes.h"
#include "graph/decoders/image_input_node.h"
#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/host_image_import.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "kernels/color/gradient_map_params.h"
#include "kernels/color/grayscale_params.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "runtime/context.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// The transform kernels sample sources of at most 2^14 pixels on a side.
constexpr uint32_t kMaxPlacementLog2 = 14;
// The smallest side of an embedded JPEG's image: the kernels' least.
constexpr uint32_t kMinJpegTargetLog2 = 4;
// Op 0x0800 weights that make a gray node of the mean of R, G and B (15-bit fixed point, summing
// to 32768).
constexpr uint16_t kMeanWeightR = 10923;
constexpr uint16_t kMeanWeightG = 10923;
constexpr uint16_t kMeanWeightB = 10922;
// The placement pass clamps on both axes (taps outside the picture's image read the border) and
// interpolates.
constexpr uint32_t kPlacementEdgeMode = NoWrapX | NoWrapY | kResampleBilinear;

uint8_t hostCodeOf(uint32_t format) {
    switch (pixelFormatOf(format)) {
        case PixelFormat::L16:
            return VelnorathFormatL16;
        case PixelFormat::L32f:
            return VelnorathFormatL32f;
        case PixelFormat::Rgba32f:
            return VelnorathFormatRgba32f;
        default:
            return VelnorathFormatRgba8;
    }
}

// One evaluation of an image input node.
struct ImageInputPlan {
    Handle* handle;
    const NodeParams* params;
    uint32_t format;    // the working format
    uint8_t log2Width;  // the clamped node size
    uint8_t log2Height;
    VelnorathInputImageRecord expected;  // the record that is imported
    // The host's record pointer as the acquire callback left it; null when there is none, and then
    // neither the wait nor the release callback happens.
    VelnorathInputImageRecord* record;
    VelnorathInputImageReleaseCallback release;
    uint32_t inputIndex;
    uint64_t inputUser;
    bool failed;  // a record, task or pixel memory on the way could not be had
};

// ---- Sources ------------------------------------------------------------------------------------

// The first input whose value words are the node's, with its user data; the input count and user
// data 0 when none is.
void findHostInput(ImageInputPlan* plan) {
    const GraphLayout& layout = plan->handle->evaluation.layout;
    const uint32_t valueWord = plan->params->imageInput.valueWord;
    plan->inputIndex = uint32_t(layout.inputCount);
    plan->inputUser = 0;
    for (uint64_t i = 0; i < layout.inputCount; ++i) {
        if (layout.inputRecords[i]->valueOffset == valueWord) {
            plan->inputIndex = uint32_t(i);
            plan->inputUser = plan->handle->inputUserData[i];
            return;
        }
    }
}

// The host's image: the record given with the input's value, which the acquire callback may
// exchange for another or drop after filling the expected record. The 32 bytes of the record it
// ends with are copied over the expected record; the host's own record is only read.
ImageBuffer* acquireHostImage(ImageInputPlan* plan, Context* context) {
    const auto acquire =
        contextCallback<VelnorathInputImageAcquireCallback>(context, VelnorathInputImageAcquireCallbackSlot);
    plan->release =
        contextCallback<VelnorathInputImageReleaseCallback>(context, VelnorathInputImageReleaseCallbackSlot);
    plan->record =
        reinterpret_cast<VelnorathInputImageRecord*>(const_cast<uint8_t*>(plan->params->imageInput.hostImage));
    if (acquire != nullptr || plan->release != nullptr) findHostInput(plan);
    if (acquire != nullptr) acquire(plan->handle, plan->inputUser, plan->inputIndex, &plan->record, &plan->expected);
    if (plan->record != nullptr) std::memcpy(&plan->expected, plan->record, sizeof(plan->expected));
    if (plan->expected.pixels == nullptr) return nullptr;
    return importHostImage(plan->handle, &plan->expected);
}

// Raw pixels embedded in the graph: host rows of the node's size in its working format, which the
// graph keeps for the handle's lifetime.
ImageBuffer* embeddedPixels(ImageInputPlan* plan) {
    plan->expected.pixels = plan->params->imageInput.resource;
    return importHostImage(plan->handle, &plan->expected);
}

// One or two JPEG streams embedded in the graph (u32 length1, u32 length2 with two streams, then
// the streams back to back; the node decoder checked at load that they lie inside the blob),
// decoded into an image of the node's unclamped size, at least 16 pixels a side: Rgba8 when the
// first stream's frame header has three components, else L16. The second stream, when it has
// bytes, gives the alpha of an Rgba8 image (an alpha stream over an L16 image is refused). Null, so
// that the node shows its fallback, when either stream is refused or its decode cannot get memory.
// A frame smaller than the image leaves the rest cleared; a larger one wraps round (the decoder's
// addressing).
ImageBuffer* embeddedJpeg(ImageInputPlan* plan) {
    const ImageInputFields* f = &plan->params->imageInput;
    const bool twoStreams = f->streamCount == 2;
    const uint32_t length1 = loadU32(f->resource);
    const uint32_t length2 = twoStreams ? loadU32(f->resource + 4) : 0;
    const uint8_t* stream1 = f->resource + (twoStreams ? 8 : 4);
    const uint8_t* stream2 = stream1 + length1;

    JpegFrameHeader header{};
    const bool colour = findJpegFrameHeader(stream1, length1, &header) && header.components == 3;
    const uint32_t log2Width = std::max(nodeLog2Width(&plan->params->head), kMinJpegTargetLog2);
    const uint32_t log2Height = std::max(nodeLog2Height(&plan->params->head), kMinJpegTargetLog2);
    const uint32_t format = formatByte(colour ? PixelFormat::Rgba8 : PixelFormat::L16);
    Handle* handle = plan->handle;
    // An image the budget can never hold is not made.
    if (((uint64_t(1) << (log2Width + log2Height + formatBitsLog2(format))) >> 3) > handle->budget.limitA) {
        return nullptr;
    }
    ImageBuffer* image = newImage(handle, log2Width, log2Height, format);
    if (image == nullptr || !allocateImageData(handle, image) ||
        !queueJpegDecode(handle, stream1, length1, JpegImageStream, image) ||
        (length2 != 0 && !queueJpegDecode(handle, stream2, length2, JpegAlphaStream, image))) {
        dropImage(handle, image);
        return nullptr;
    }
    return image;
}

// ---- From the picture to the node image ----------------------------------------------------------

// The steps after the picture is in hand; the image of the last one taken is the node's.
enum class Step { Decode, Import, Convert, Place, Resize };

// Whether the picture fills only part of its power-of-two image (or is smaller than it).
bool needsPlacement(const ImageInputPlan* plan, uint32_t log2Width, uint32_t log2Height) {
    return (uint64_t(1) << log2Width) != plan->expected.width || (uint64_t(1) << log2Height) != plan->expected.height;
}

// The log2 side the placement writes on one axis: the image's side, first halved to at most 2^14,
// then one step smaller where it is still larger than the node's.
uint32_t placedLog2(uint32_t imageLog2, uint32_t nodeLog2) {
    const uint32_t side = std::min(imageLog2, kMaxPlacementLog2);
    return side > nodeLog2 ? side - 1 : side;
}

Step lastStep(const ImageInputPlan* plan, const ImageBuffer* picture) {
    const bool blocks = isCompressedFormat(picture);
    const uint32_t format = blocks ? uint32_t(PixelFormat::Rgba8) : picture->format & PixelFormatMask;
    Step last = format != plan->format ? Step::Convert : blocks ? Step::Decode : Step::Import;
    uint32_t w = picture->log2Width;
    uint32_t h = picture->log2Height;
    if (needsPlacement(plan, w, h)) {
        w = placedLog2(w, plan->log2Width);
        h = placedLog2(h, plan->log2Height);
        last = Step::Place;
    }
    if (w != plan->log2Width || h != plan->log2Height) last = Step::Resize;
    return last;
}

// A new image of a step; the node's own image gets its pixel memory at once, so that a node whose
// memory cannot be had shows the fallback colour instead of pixels nobody wrote.
ImageBuffer* stepImage(ImageInputPlan* plan, uint32_t log2Width, uint32_t log2Height, uint32_t format, bool last) {
    ImageBuffer* image = newImage(plan->handle, log2Width, log2Height, format);
    if (image != nullptr && last && !allocateImageData(plan->handle, image)) {
        dropImage(plan->handle, image);
        image = nullptr;
    }
    if (image == nullptr) plan->failed = true;
    return image;
}

void submitStep(ImageInputPlan* plan, KernelTask* task) {
    if (task == nullptr || !submitKernelTask(plan->handle, task)) plan->failed = true;
}

// A block stream decoded into Rgba8 in the tiled layout (op 0x050b-0x050f by the block format).
ImageBuffer* decodeBlocks(ImageInputPlan* plan, ImageBuffer* picture, Step last) {
    if (!isCompressedFormat(picture)) return picture;
    const uint32_t rgba8 = uint32_t(PixelFormat::Rgba8);
    ImageBuffer* decoded = stepImage(plan, picture->log2Width, picture->log2Height, rgba8, last == Step::Decode);
    if (decoded != nullptr) {
        submitStep(plan, newKernelTask(plan->handle, blockDecodeOpFor(picture->format), decoded, picture));
    }
    dropImage(plan->handle, picture);
    return decoded;
}

// Host rows into the tiled layout (op 0x0600 + variant).
ImageBuffer* importIntoTiles(ImageInputPlan* plan, ImageBuffer* picture, Step last) {
    if (!isHostLayout(picture)) return picture;
    const uint32_t format = picture->format & PixelFormatMask;
    ImageBuffer* tiled = stepImage(plan, picture->log2Width, picture->log2Height, format, last == Step::Import);
    if (tiled != nullptr) {
        submitStep(plan, newKernelTask(plan->handle, variantForFormat(kOpImportLinear, format), tiled, picture));
    }
    dropImage(plan->handle, picture);
    return tiled;
}

// Into the working format: an Rgba8 picture for a gray 8-bit node by the mean of its colour
// channels (0x0800), an L16 picture for a colour 8-bit node by replicating it (0x0708), any other
// pair by the per-tile conversion (0x0608).
ImageBuffer* convertToWorkingFormat(ImageInputPlan* plan, ImageBuffer* image, Step last) {
    const uint32_t from = image->format & PixelFormatMask;
    if (from == plan->format) return image;
    Handle* handle = plan->handle;
    ImageBuffer* converted = stepImage(plan, image->log2Width, image->log2Height, plan->format, last == Step::Convert);
    if (converted != nullptr) {
        KernelTask* task = nullptr;
        if (pixelFormatOf(plan->format) == PixelFormat::L16 && pixelFormatOf(from) == PixelFormat::Rgba8) {
            task = newKernelTask(handle, kOpGrayscaleRgba8ToL16, converted, image);
            if (task != nullptr) {
                *taskParams<GrayscaleParamsRgba8>(task) = {kMeanWeightR, kMeanWeightG, kMeanWeightB, 0, 0};
            }
        } else if (pixelFormatOf(plan->format) == PixelFormat::Rgba8 && pixelFormatOf(from) == PixelFormat::L16) {
            task = newKernelTask(handle, kOpReplicateGrayL16ToRgba8, converted, image);
        } else {
            task = newKernelTask(handle, kOpConvertTileFormat, converted, image);
        }
        submitStep(plan, task);
    }
    dropImage(handle, image);
    return converted;
}

// A picture that does not fill its power-of-two image is stretched over a whole image by one
// bilinear affine pass (0x0f00 + variant), after 2x reductions of a side above 2^14. The matrix
// maps output pixels to source pixels: a = picture width / placed width, d likewise.
ImageBuffer* placePicture(ImageInputPlan* plan, ImageBuffer* image, Step last) {
    if (!needsPlacement(plan, image->log2Width, image->log2Height)) return image;
    Handle* handle = plan->handle;
    ImageBuffer* scratch = makeScratchImage(handle);
    if (scratch == nullptr) {
        plan->failed = true;
        dropImage(handle, image);
        return nullptr;
    }
    AffineMatrix8 matrix{};
    matrix.a = float(plan->expected.width);
    matrix.d = float(plan->expected.height);
    if (image->log2Width > kMaxPlacementLog2 || image->log2Height > kMaxPlacementLog2) {
        const uint32_t w = std::min<uint32_t>(image->log2Width, kMaxPlacementLog2);
        const uint32_t h = std::min<uint32_t>(image->log2Height, kMaxPlacementLog2);
        ImageBuffer* halved = stepImage(plan, w, h, plan->format, false);
        if (halved != nullptr && !resampleToSize(handle, halved, image, kPlannerResampleFlags)) plan->failed = true;
        matrix.a /= float(1u << (image->log2Width - w));
        matrix.d /= float(1u << (image->log2Height - h));
        dropImage(handle, image);
        image = halved;
    }
    ImageBuffer* placed = nullptr;
    if (image != nullptr) {
        const uint32_t tw = placedLog2(image->log2Width, plan->log2Width);
        const uint32_t th = placedLog2(image->log2Height, plan->log2Height);
        matrix.a /= float(1u << tw);
        matrix.d /= float(1u << th);
        std::memcpy(scratch->data, &matrix, sizeof(matrix));
        placed = stepImage(plan, tw, th, plan->format, last == Step::Place);
    }
    if (placed != nullptr) {
        KernelTask* task =
            newKernelTask(handle, variantForFormat(kOpTransformSample, plan->format), placed, image, nullptr, scratch);
        if (task != nullptr) {
            task->edgeMode = kPlacementEdgeMode;
            // Taps beyond the picture's image read zero.
            taskParams<ResampleParams>(task)->borderValue = TransformBorderValue{};
        }
        submitStep(plan, task);
    }
    dropImage(handle, scratch);
    dropImage(handle, image);
    return placed;
}

// The last step: power-of-two size changes to the node's size.
ImageBuffer* resizeToNode(ImageInputPlan* plan, ImageBuffer* image) {
    if (image->log2Width == plan->log2Width && image->log2Height == plan->log2Height) return image;
    ImageBuffer* resized = stepImage(plan, plan->log2Width, plan->log2Height, plan->format, true);
    if (resized != nullptr && !resampleToSize(plan->handle, resized, image, kPlannerResampleFlags)) plan->failed = true;
    dropImage(plan->handle, image);
    return resized;
}

// The picture, with its reference, into the node's image; null when a step could not be taken.
ImageBuffer* nodeImageOf(ImageInputPlan* plan, ImageBuffer* picture) {
    const Step last = lastStep(plan, picture);
    ImageBuffer* image = decodeBlocks(plan, picture, last);
    if (image != nullptr) image = importIntoTiles(plan, image, last);
    if (image != nullptr) image = convertToWorkingFormat(plan, image, last);
    if (image != nullptr) image = placePicture(plan, image, last);
    if (image != nullptr) image = resizeToNode(plan, image);
    return image;
}

// The node's fallback colour, written on this thread; without pixel memory the image reads as zero.
ImageBuffer* fallbackImage(const ImageInputPlan* plan) {
    ImageBuffer* image = newImage(plan->handle, plan->log2Width, plan->log2Height, plan->format);
    if (image != nullptr && allocateImageData(plan->handle, image)) {
        fillImageColor(image, plan->params->imageInput.fallbackColor, nodePrecision(&plan->params->head) == 1);
    }
    return image;
}

}  // namespace

VelnorathInputImageRecord expectedImageRecord(const NodeParamHeader* head) {
    VelnorathInputImageRecord record{};
    record.width = 1u << nodeLog2Width(head);
    record.height = 1u << nodeLog2Height(head);
    record.format = hostCodeOf(workingFormatOf(head));
    record.mipCount = 1;
    return record;
}

ImageBuffer* planImageInput(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams* params = e->params;
    ImageInputPlan plan{};
    plan.handle = handle;
    plan.params = params;
    plan.format = workingFormatOf(&params->head);
    clampedNodeSize(&params->head, &plan.log2Width, &plan.log2Height);
    plan.expected = expectedImageRecord(&params->head);

    // A missing resource and any source format but raw pixels and JPEG streams have no picture:
    // the node gets its fallback colour.
    const ImageInputFields* f = &params->imageInput;
    ImageBuffer* picture = nullptr;
    if (f->fromValues != 0) {
        picture = acquireHostImage(&plan, context);
    } else if (f->resource != nullptr && f->sourceFormat == kImageSourceRawPixels) {
        picture = embeddedPixels(&plan);
    } else if (f->resource != nullptr && f->sourceFormat == kImageSourceJpeg) {
        picture = embeddedJpeg(&plan);
    }
    ImageBuffer* image = picture != nullptr ? nodeImageOf(&plan, picture) : nullptr;

    // Every kernel that reads the host's memory has run before the host hears of the release.
    if (plan.record != nullptr && !finishNodeKernels(handle)) plan.failed = true;
    if (image == nullptr || plan.failed) {
        dropImage(handle, image);
        image = fallbackImage(&plan);
    }
    if (plan.record != nullptr && plan.release != nullptr) {
        plan.release(handle, plan.inputUser, plan.inputIndex, plan.record);
    }
    return image;
}

}  // namespace velnorath
