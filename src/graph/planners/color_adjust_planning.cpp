#include "graph/planners/color_adjust_planning.h"

#include "graph/decoders/grayscale_node.h"
#include "graph/decoders/hsl_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/grayscale_params.h"
#include "kernels/color/hsl_params.h"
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

// trunc(v) - 1 when v is negative and not whole, else trunc(v), with the processor's truncation
// (a NaN or a value outside the 32-bit range gives -2^31).
float floorOf(float v) {
    const float t = float(truncateToInt32(v));
    return v < t ? t - 1.0f : t;
}

// Zero, or not a number.
bool isZeroOrNaN(float v) { return !(v < 0.0f || v > 0.0f); }

// The Rgba8 record word of a hue-saturation-lightness node: hb | sb << 8 | lb << 16.
uint32_t hslPackedShifts(const HslFields& f) {
    // hb = trunc((h - floor(h) - 0.5) x 512) & 255; sb, lb = trunc((clamp(x, 0, 1) - 0.5) x 255.9) & 255.
    const uint32_t hb = uint32_t(truncateToInt32((f.hue - floorOf(f.hue) - 0.5f) * 512.0f)) & 0xFF;
    const uint32_t sb = uint32_t(truncateToInt32((clampUnit(f.saturation) - 0.5f) * 255.9f)) & 0xFF;
    const uint32_t lb = uint32_t(truncateToInt32((clampUnit(f.lightness) - 0.5f) * 255.9f)) & 0xFF;
    return hb | sb << 8 | lb << 16;
}

}  // namespace

ImageBuffer* planGrayscale(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const GrayscaleFields& f = p.grayscale;
    // NOTE: an unconnected input reads as a cleared integer image rather than being dereferenced.
    const ImageBuffer* connected = inputImageOf(e, 0);
    const bool inFloat = connected != nullptr && isFloatImage(connected);
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const bool outFloat = out->format == uint32_t(PixelFormat::L32f);
    const bool readFloat = outFloat || inFloat;
    ImageBuffer* source =
        fetchInputImageAs(handle, e, 0, readFloat ? uint32_t(PixelFormat::Rgba32f) : uint32_t(PixelFormat::Rgba8));

    uint32_t op = 0;
    if (f.flatten == 0) {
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
            record->wR = toUnit15(values[0]);
            record->wG = toUnit15(values[1]);
            record->wB = toUnit15(values[2]);
            record->wA = toUnit15(values[3]);
            record->level = toUnit15(values[4]);
        } else {
            // Floats, clamped for an L16 output and as they are for an L32f output.
            GrayscaleParamsRgba32f* record = taskParams<GrayscaleParamsRgba32f>(task);
            float v[5];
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

ImageBuffer* planHsl(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const HslFields& f = p.hsl;
    const uint32_t precision = nodePrecision(&p.head);
    ImageBuffer* source = fetchInputImage(handle, e, 0);

    // Settings that change nothing: the fetched input is the node's image.
    const uint32_t packed = hslPackedShifts(f);
    if (precision == 0) {
        if (packed == 0) return source;
    } else {
        const float twiceHue = f.hue + f.hue;
        if (isZeroOrNaN(twiceHue - floorOf(twiceHue)) && isZeroOrNaN(f.saturation - 0.5f) &&
            isZeroOrNaN(f.lightness - 0.5f)) {
            return source;
        }
    }

    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) {
        dropImage(handle, source);
        return nullptr;
    }
    KernelTask* task = newKernelTask(handle, precision == 0 ? kOpHslAdjustRgba8 : kOpHslAdjustRgba32f, out, source);
    if (task != nullptr) {
        if (precision == 0) {
            taskParams<HslParamsRgba8>(task)->packedShifts = packed;
        } else {
            HslParamsRgba32f* record = taskParams<HslParamsRgba32f>(task);
            record->hueShift = f.hue * 12.0f - 6.0f;
            record->saturationShift = f.saturation + f.saturation - 1.0f;
            record->lightnessShift = f.lightness + f.lightness - 1.0f;
            record->clampOutput = precision == 1 ? 1 : 0;
        }
        submitKernelTask(handle, task);
    }
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
