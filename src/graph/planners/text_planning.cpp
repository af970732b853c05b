#include "graph/planners/text_planning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/decoders/text_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "pattern/font_cache.h"
#include "pattern/font_validation.h"
#include "pattern/text_layout.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

TextRenderers gRenderers = {layoutText, renderText};

constexpr uint32_t kMaxTextPieces = 64;

bool allFinite(const float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// The node's map from text units to pixels of a W x H image: the inverse of its matrix
// (a, b, c, d), scaled to pixels, or (W, 0, 0, H) when the matrix has no inverse.
void setDrawMatrix(const float matrix[4], float width, float height, TextDrawParams* p) {
    const float a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
    const float det = a * d - b * c;
    if (det != 0.0f && !std::isnan(det)) {
        p->Xx = d / det * width;
        p->Yx = -(b / det) * height;
        p->Xy = -(c / det) * width;
        p->Yy = a / det * height;
    } else {
        p->Xx = width, p->Yx = 0.0f, p->Xy = 0.0f, p->Yy = height;
    }
}

// One axis of the bitmap: the text's bounds and origin moved into the image (by whole image sizes
// when the text wraps, else clamped), and the run of 16-pixel tiles [start, end) that holds them,
// or the whole axis when the text runs past its end. Bounds and origin end up relative to start.
struct BitmapAxis {
    int64_t t0, t1;  // text bounds
    float origin;
    int64_t start, end;
};
BitmapAxis placeAxis(int32_t b0, int32_t b1, float origin, bool wraps, uint32_t log2Size) {
    const int64_t size = int64_t(1) << log2Size;
    BitmapAxis axis{b0, b1, origin, 0, 0};
    if (wraps) {
        const int64_t shift = (axis.t0 >> log2Size) << log2Size;  // the multiple of size at or below t0
        axis.t0 -= shift;
        axis.t1 -= shift;
        axis.origin -= float(shift);
    } else {
        axis.t0 = std::clamp<int64_t>(axis.t0, 0, size);
        axis.t1 = std::clamp<int64_t>(axis.t1, 0, size);
    }
    if (axis.t1 <= size) {
        axis.start = axis.t0 & ~int64_t(15);
        axis.end = (axis.t1 + 15) & ~int64_t(15);
        axis.t0 -= axis.start;
        axis.t1 -= axis.start;
        axis.origin -= float(axis.start);
    } else {
        axis.start = 0;
        axis.end = size;
    }
    return axis;
}

struct Coverage {
    ImageBuffer* bitmap = nullptr;
    int32_t tiles[4] = {};  // the bitmap's rectangle in tiles: x0, y0, x1, y1 (ends exclusive)
};

// Lays the text out and draws its coverage, or gives no bitmap (the node then shows its background).
Coverage drawCoverage(Context* context, Handle* handle, const NodeParams& p, FontCacheEntry* font, const uint8_t* text,
                      uint32_t length) {
    const TextFields& f = p.text;
    uint8_t lw = 0, lh = 0;
    clampedNodeSize(&p.head, &lw, &lh);
    TextDrawParams draw{};
    draw.size = f.fontSize;
    draw.alignment = (f.textFlags >> kTextAlignmentShift) & 3;
    setDrawMatrix(f.textMatrix, float(1u << lw), float(1u << lh), &draw);
    draw.originX = (f.textOrigin[0] + 0.5f) * float(1u << lw);
    draw.originY = (f.textOrigin[1] + 0.5f) * float(1u << lh);
    // A size, matrix or origin that is not finite places the text nowhere.
    if (!allFinite(&draw.size, 1) || !allFinite(f.textMatrix, 4) || !allFinite(f.textOrigin, 2) ||
        !allFinite(&draw.Xx, 6)) {
        return {};
    }

    int32_t bounds[4] = {};
    gRenderers.layout(context, font, bounds, &draw, text, length);
    const BitmapAxis x = placeAxis(bounds[0], bounds[2], draw.originX, (f.textTiling & 1) != 0, lw);
    const BitmapAxis y = placeAxis(bounds[1], bounds[3], draw.originY, (f.textTiling & 2) != 0, lh);
    const int64_t width = x.end - x.start, height = y.end - y.start;
    if (width < 1 || height < 1) return {};

    Coverage coverage;
    coverage.bitmap = newImage(handle, log2Ceil(uint32_t(width)), log2Ceil(uint32_t(height)), kTextCoverageFormat);
    if (coverage.bitmap == nullptr) return {};
    if (!allocateImageData(handle, coverage.bitmap)) {
        dropImage(handle, coverage.bitmap);
        return {};
    }
    const uint64_t pitch = imageWidth(coverage.bitmap);
    std::memset(coverage.bitmap->data, 0, pitch * uint64_t(height));

    // Text past the right or bottom edge of a wrapping image is drawn again a whole image size
    // further left or up, so that it reappears at the other side; at most 64 pieces in all.
    uint32_t pieces = 0;
    for (int64_t j = 0; y.t1 - j * height > 0 && pieces < kMaxTextPieces; ++j) {
        const int64_t y0 = y.t0 - j * height, y1 = y.t1 - j * height;
        const int64_t ys = std::max<int64_t>(y0, 0);
        for (int64_t i = 0; x.t1 - i * width > 0 && pieces < kMaxTextPieces; ++i, ++pieces) {
            const int64_t x0 = x.t0 - i * width, x1 = x.t1 - i * width;
            const int64_t xs = std::max<int64_t>(x0, 0);
            const int64_t w = std::min(x1, width) - xs, h = std::min(y1, height) - ys;
            if (w <= 0 || h <= 0) continue;
            TextDrawParams piece = draw;
            piece.coverage = coverage.bitmap->data + uint64_t(ys) * pitch + uint64_t(xs);
            piece.width = uint32_t(w);
            piece.height = uint32_t(h);
            piece.stride = uint32_t(pitch);
            piece.originX = x.origin - float(i * width) - float(xs);
            piece.originY = y.origin - float(j * height) - float(ys);
            gRenderers.render(context, font, &piece, text, length);
        }
    }
    coverage.tiles[0] = int32_t(x.start >> 4);
    coverage.tiles[1] = int32_t(y.start >> 4);
    coverage.tiles[2] = int32_t(x.end >> 4);
    coverage.tiles[3] = int32_t(y.end >> 4);
    return coverage;
}

// The composite task over the uniform background or the background input.
void queueComposite(Handle* handle, NodeEvaluation* e, ImageBuffer* out, const Coverage& coverage) {
    const TextFields& f = e->params->text;
    const bool fromInput = (f.textFlags & kTextBackgroundFromInput) != 0;
    const PixelFormat format = pixelFormatOf(out->format);
    const bool gray = !isColourFormat(out->format);
    ImageBuffer* background = fromInput ? fetchInputImage(handle, e, 0) : nullptr;
    ImageBuffer* ramp = nullptr;
    if (!fromInput && format != PixelFormat::L16) {
        // The 256 ramp entries of the place kernels, filled by the task's set-up.
        ramp = newImage(handle, 4, 4,
                        uint32_t(format == PixelFormat::Rgba32f ? PixelFormat::Rgba32f : PixelFormat::Rgba8));
        if (ramp != nullptr) allocateImageData(handle, ramp);
    }
    const uint32_t op = variantForFormat(fromInput ? kOpMixText : kOpPlaceText, uint32_t(format));
    // NOTE: a background input that could not be had leaves the mix kernel's slot empty; it reads
    // the missing background as zero pixels.
    KernelTask* task = newKernelTask(handle, op, out, background, coverage.bitmap, ramp);
    if (task != nullptr) {
        auto* params = taskParams<TextCompositeParams>(task);
        *params = TextCompositeParams{};
        for (uint32_t c = 0; c < 4; ++c) {
            if (!fromInput) params->background[c] = gray ? f.backgroundColor[0] : f.backgroundColor[c];
            params->text[c] = gray ? f.textColor[0] : f.textColor[c];
        }
        if (!fromInput) {
            params->backgroundPacked =
                gray ? uniformL16Value(f.backgroundColor[0]) : uniformRgba8Value(f.backgroundColor);
        }
        params->textPacked = gray ? uniformL16Value(f.textColor[0]) : uniformRgba8Value(f.textColor);
        params->tileX0 = coverage.tiles[0];
        params->tileY0 = coverage.tiles[1];
        params->tileX1 = coverage.tiles[2];
        params->tileY1 = coverage.tiles[3];
        submitKernelTask(handle, task);
    }
    dropImage(handle, background);
    dropImage(handle, ramp);
}

// The background alone: a copy of the input (complete when the planner returns), or the colour.
ImageBuffer* backgroundOnly(Handle* handle, NodeEvaluation* e, ImageBuffer* out) {
    const TextFields& f = e->params->text;
    if ((f.textFlags & kTextBackgroundFromInput) != 0) {
        ImageBuffer* source = inputImageOf(e, 0);
        if (source == nullptr) {
            // No input: the zero image.
            if (allocateImageData(handle, out)) std::memset(out->data, 0, imageByteSize(out));
            return out;
        }
        if (source->format != out->format) {
            ImageBuffer* converted = fetchInputImageAs(handle, e, 0, out->format);
            dropImage(handle, out);
            out = converted;
        } else {
            resampleToSize(handle, out, source, kPlannerResampleFlags);
        }
        finishNodeKernels(handle);
        return out;
    }
    // The workers fill the colour, complete when the planner returns; float images take it
    // unclamped: the gray in every pixel, or the four channels.
    queueUniformFill(handle, out, f.backgroundColor, false);
    finishNodeKernels(handle);
    return out;
}

}  // namespace

TextRenderers replaceTextRenderers(TextRenderers renderers) {
    const TextRenderers previous = gRenderers;
    gRenderers = renderers;
    return previous;
}

ImageBuffer* planText(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const TextFields& f = p.text;
    // Text from the values is the host's zero-terminated array, measured only now.
    const uint32_t length = f.textFromValues ? hostTextLength(f.text) : f.textLength;
    Coverage coverage;
    if (f.fontId != 0 && f.text != nullptr && length > 0) {
        // A graph's font runs to the end of the graph's data: its bytes are checked within them.
        uint32_t fontBytes = 0;
        if (f.font != nullptr) {
            const uint64_t rest = uint64_t(handle->evaluation.layout.blobEnd - f.font);
            fontBytes = uint32_t(std::min<uint64_t>(rest, kMaxFontDataSize));
        }
        FontCacheEntry* font = findOrLoadFontLocked(handle, f.font, fontBytes, f.fontId, f.fontFace);
        if (font != nullptr) coverage = drawCoverage(context, handle, p, font, f.text, length);
    }
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) {
        dropImage(handle, coverage.bitmap);
        return nullptr;
    }
    if (coverage.bitmap == nullptr) return backgroundOnly(handle, e, out);
    queueComposite(handle, e, out, coverage);
    dropImage(handle, coverage.bitmap);
    return out;
}

}  // namespace velnorath
