/*
 * Converts a colour image to one channel by submitting a single weighted-sum task, with an
 * optional flatten against a background level. The input's own format and the output's format
 * together decide whether pixels are read as floats or bytes. That one decision fixes the fetch
 * format, the kernel op and the layout of the parameter record, so the three must change together.
 */
#include "graph/planners/grayscale_planning.h"

#include "graph/decoders/grayscale_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/grayscale_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

bool isFloatImage(const ImageBuffer* image) {
    const uint32_t format = image->format & PixelFormatMask;
    return format == uint32_t(PixelFormat::L32f) || format == uint32_t(PixelFormat::Rgba32f);
}

// clamp(v, 0, 1), a NaN becoming 0.
float clampUnit(float v) { return v >= 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// trunc(clamp(v, 0, 1) x 32767 + 0.5).
uint16_t toUnit15(float v) { return uint16_t(truncateToInt32(clampUnit(v) * 32767.0f + 0.5f)); }

}  // namespace

ImageBuffer* planGrayscale(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const GrayscaleFields& f = p.grayscale;
    // NOTE: an unconnected input reads as a cleared integer image rather than being dereferenced.
    const ImageBuffer* connected = inputImageOf(e, 0);
    // Looked up before the fetch, which asks for a fixed format and so would hide whether the
    // input was float. This pointer is only inspected; the reference dropped at the end is the one
    // from the fetch.
    const bool inFloat = connected != nullptr && isFloatImage(connected);
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const bool outFloat = out->format == uint32_t(PixelFormat::L32f);
    const bool readFloat = outFloat || inFloat;
    ImageBuffer* source =
        fetchInputImageAs(handle, e, 0, readFloat ? uint32_t(PixelFormat::Rgba32f) : uint32_t(PixelFormat::Rgba8));

    uint32_t op = 0;
    if (f.flatten == 0) {
        // inFloat matters only for an L16 output. A float output takes the Rgba32f op even for a
        // byte input, because readFloat has already made the fetch ask for Rgba32f.
        op = outFloat ? kOpGrayscaleRgba32fToL32f : inFloat ? kOpGrayscaleRgba32fToL16 : kOpGrayscaleRgba8ToL16;
    } else {
        op = outFloat  ? kOpGrayscaleFlattenRgba32fToL32f
             : inFloat ? kOpGrayscaleFlattenRgba32fToL16
                       : kOpGrayscaleFlattenRgba8ToL16;
    }

    KernelTask* task = newKernelTask(handle, op, out, source);
    if (task != nullptr) {
        const float values[5] = {f.weights[0], f.weights[1], f.weights[2], f.weights[3], f.backgroundLevel};
        if (!readFloat) {
            // Rgba8 input, L16 output: 15-bit integers.
            GrayscaleParamsRgba8* record = taskParams<GrayscaleParamsRgba8>(task);
            // A weight of 0.5 is stored as trunc(16383.5 + 0.5) = 16384 and 1.0 as 32767; negative
            // weights become 0.
            record->wR = toUnit15(values[0]);
            record->wG = toUnit15(values[1]);
            record->wB = toUnit15(values[2]);
            record->wA = toUnit15(values[3]);
            record->level = toUnit15(values[4]);
        } else {
            // Floats, clamped for an L16 output and as they are for an L32f output.
            GrayscaleParamsRgba32f* record = taskParams<GrayscaleParamsRgba32f>(task);
            float v[5];
            // A weight of 1.5 stays 1.5 for an L32f output but becomes 1.0 for an L16 one,
            // matching the range of the integer record.
            for (int k = 0; k < 5; ++k) v[k] = outFloat ? values[k] : clampUnit(values[k]);
            record->wR = v[0];
            record->wG = v[1];
            record->wB = v[2];
            record->wA = v[3];
            record->level = v[4];
        }
        submitKernelTask(handle, task);
    }
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
