#include "graph/planners/blend_planning.h"

#include <algorithm>
#include <cmath>

#include "graph/decoders/blend_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/blend/blend_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kLerpAllMode = uint32_t(BlendOp::LerpAll);
// Bits 2-3 of blendFlags: the clip form; 1 is one rectangle inside the record.
constexpr uint32_t kClipFormShift = 2;
constexpr uint32_t kClipFormInlineRect = 1;
// Clip coordinates are in 1/32768 of the image's size.
constexpr uint32_t kClipUnitLog2 = 15;

bool isColourWorkingFormat(uint32_t format) {
    const uint32_t f = format & PixelFormatMask;
    return f == uint32_t(PixelFormat::Rgba8) || f == uint32_t(PixelFormat::Rgba32f);
}

// clamp(opacity, 0, 1) with NaN as 0.
float clampOpacity(float opacity) {
    const float low = opacity > 0.0f ? opacity : 0.0f;
    return low < 1.0f ? low : 1.0f;
}

void writeBlendParams(const BlendFields& f, uint32_t precision, bool colour, bool hasMask, const ImageBuffer* out,
                      BlendParams* params) {
    params->opacity = clampOpacity(f.opacity);
    const uint32_t q = uint32_t(truncateToInt32(params->opacity * 65535.0f + 0.5f)) & 0xFFFF;
    params->opacityWord = q | (q << 16);
    params->clampToUnit = precision == 1 ? 1 : 0;

    uint32_t flags = hasMask ? uint32_t(MaskWeight) : 0u;
    if (colour && f.blendMode != kLerpAllMode) {
        const uint32_t alphaMode = (f.blendFlags >> kBlendAlphaModeShift) & 3;
        if ((f.blendFlags & kBlendFlagCombineAlpha) == 0) flags |= KeepBackgroundAlpha;
        if (alphaMode == AlphaWeightByAlpha) flags |= WeightByAlpha;
        if (alphaMode == AlphaComposite) flags |= ComposeAlpha;
    }
    if (((f.blendFlags >> kClipFormShift) & 3) == kClipFormInlineRect) {
        // Pixels of the output: x >> (15 - log2 width), y >> (15 - log2 height), limited to the
        // image. A reversed or empty rectangle clips everything away: the one-channel integer
        // kernels would keep the columns between a reversed rectangle's ends, the float ones none.
        const uint32_t sx = kClipUnitLog2 - out->log2Width;
        const uint32_t sy = kClipUnitLog2 - out->log2Height;
        const uint32_t x0 = std::min(f.clipRect[0] >> sx, imageWidth(out));
        const uint32_t y0 = std::min(f.clipRect[1] >> sy, imageHeight(out));
        const uint32_t x1 = std::min(f.clipRect[2] >> sx, imageWidth(out));
        const uint32_t y1 = std::min(f.clipRect[3] >> sy, imageHeight(out));
        const bool empty = x1 <= x0 || y1 <= y0;
        params->clipX0 = empty ? 0 : int32_t(x0);
        params->clipY0 = empty ? 0 : int32_t(y0);
        params->clipX1 = empty ? 0 : int32_t(x1);
        params->clipY1 = empty ? 0 : int32_t(y1);
        flags |= ClipRect;
    } else {
        // Any other form, rectangles by pointer included, does not clip.
        params->clipX0 = 0;
        params->clipY0 = 0;
        params->clipX1 = int32_t(imageWidth(out));
        params->clipY1 = int32_t(imageHeight(out));
    }
    params->modeFlags = flags;
}

}  // namespace

uint32_t blendOpCodeOf(uint32_t blendMode, uint32_t alphaMode, uint32_t outputFormat) {
    const uint32_t variant = variantForFormat(0, outputFormat & PixelFormatMask);
    if (!isColourWorkingFormat(outputFormat)) {
        // LerpAll has no one-channel kernel: it is a plain copy of the foreground there.
        const uint32_t mode = blendMode == kLerpAllMode ? uint32_t(BlendOp::Copy) : blendMode;
        return blendOpCode(BlendOp(mode), variant);
    }
    if (blendMode == uint32_t(BlendOp::Copy) && alphaMode == AlphaPremultiplied) {
        return blendOpCode(BlendOp::PremultipliedOver, variant);
    }
    return blendOpCode(BlendOp(blendMode), variant);
}

ImageBuffer* planBlend(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const BlendFields& f = p.blend;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format;
    const bool colour = isColourWorkingFormat(format);

    ImageBuffer* background = fetchInputImage(handle, e, 0);
    ImageBuffer* foreground = fetchInputImage(handle, e, 1);
    // The mask is optional: without one the kernels weigh by opacity alone.
    ImageBuffer* mask = nullptr;
    if (inputImageOf(e, 2) != nullptr) {
        const PixelFormat maskFormat = isFloatFormat(format) ? PixelFormat::L32f : PixelFormat::L16;
        mask = fetchInputImageAs(handle, e, 2, uint32_t(maskFormat));
    }

    const uint32_t alphaMode = (f.blendFlags >> kBlendAlphaModeShift) & 3;
    KernelTask* task =
        newKernelTask(handle, blendOpCodeOf(f.blendMode, alphaMode, format), out, background, foreground, mask);
    if (task != nullptr) {
        writeBlendParams(f, nodePrecision(&p.head), colour, mask != nullptr, out, taskParams<BlendParams>(task));
        submitKernelTask(handle, task);
    }
    dropImage(handle, background);
    dropImage(handle, foreground);
    dropImage(handle, mask);
    return out;
}

}  // namespace velnorath
