#include "graph/planners/hsl_planning.h"

#include "graph/decoders/hsl_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/hsl_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// clamp(v, 0, 1), a NaN becoming 0.
float clampUnit(float v) { return v >= 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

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
