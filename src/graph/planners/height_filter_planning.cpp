/*
 * Plans four filter nodes, emboss, sharpen, height warp and gradient-aligned blur, each as at most
 * one kernel task. A plan function creates the output, fetches the inputs in formats that suit it,
 * and calls the matching fill function to turn node fields into the record its kernel variant
 * reads. The output format selects both the variant and the record layout, so the two choices must
 * stay in step. Sharpen and height warp leave their filter out when the intensity is zero or NaN.
 * Fetched references are dropped before returning, except where sharpen hands its input back as
 * the result.
 */
#include "graph/planners/height_filter_planning.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kL16 = uint32_t(PixelFormat::L16);
constexpr uint32_t kL32f = uint32_t(PixelFormat::L32f);
constexpr uint32_t kRgba8 = uint32_t(PixelFormat::Rgba8);
constexpr uint32_t kRgba32f = uint32_t(PixelFormat::Rgba32f);

// 2^e for a log2 size e in 4..14, exact in f32.
float powerOfTwo(int32_t e) { return e >= 0 ? float(1u << e) : 1.0f / float(1u << -e); }

// A colour channel in 8 bits, rounded half up: trunc(min(c, 1) x 255 + 0.5); 0 for a negative or
// NaN channel.
uint32_t colourByte(float c) {
    if (!(c >= 0.0f)) return 0;
    const float v = c < 1.0f ? c : 1.0f;
    return uint32_t(truncateToInt32(v * 255.0f + 0.5f));
}

// Index of the highest set bit of the 32-bit pattern; 0 for 0.
uint32_t highestBit(int32_t g) { return g == 0 ? 0 : 31 - uint32_t(std::countl_zero(uint32_t(g))); }

}  // namespace

int32_t floorToInt32(float v) {
    const int32_t t = truncateToInt32(v);
    // Only a truncated value above v (v negative and not whole) steps down; INT32_MIN never does.
    return t != INT32_MIN && float(t) > v ? t - 1 : t;
}

void fillEmbossParams(KernelTask* task, uint32_t format, const EmbossFields& f, uint32_t log2Width, uint32_t log2Height,
                      uint32_t precision) {
    // (lx, ly) = (cos, sin)(2 pi angle) x (intensity x factor) x size / 256.
    const float turn = f.angle * 6.2831855f;
    const float c = std::cos(turn);
    const float s = std::sin(turn);
    // Scaling by size / 256 keeps the light in proportion to the image: at angle 0, intensity 2
    // and factor 1, a 1024-wide height gives lx = 2 x 4 = 8, and a 256-wide one gives 2.
    const float lx = (c * (f.intensity * f.sizeFactor[0])) * powerOfTwo(int32_t(log2Width) - 8);
    const float ly = (s * (f.intensity * f.sizeFactor[1])) * powerOfTwo(int32_t(log2Height) - 8);
    const float* hl = f.highlightColor;
    const float* sh = f.shadowColor;
    switch (format) {
        case kL16: {
            // The unit light direction in signed 1.15 fixed point; the gains carry the length and
            // the 2 that undoes the halving of the kernel's 16-bit product.
            EmbossParamsL16* p = taskParams<EmbossParamsL16>(task);
            const float length = std::sqrt(ly * ly + lx * lx);
            uint32_t kx = 0, ky = 0;
            float highlight = 0.0f, shadow = 0.0f;
            // A zero length has no direction to normalise. Skipping the division leaves the light
            // words and both gains at 0 instead of producing NaN.
            if (length != 0.0f) {
                const float inverse = 1.0f / length;
                // The mask drops the sign extension, so that a negative component can be copied
                // into both halves below: -32767 becomes 0x8001 and then 0x80018001. Without it
                // the upper half would be 0xFFFF.
                kx = uint32_t(floorToInt32((inverse * lx) * 32767.0f)) & 0xFFFF;
                ky = uint32_t(floorToInt32((inverse * ly) * 32767.0f)) & 0xFFFF;
                // The light words hold only a direction, so the strength moves here: a length of 8
                // with a highlight of 0.5 gives a gain of 2 x 8 x 0.5 = 8.
                highlight = 2.0f * (length * hl[0]);
                shadow = 2.0f * ((1.0f - sh[0]) * length);
            }
            p->lightX = kx | kx << 16;
            p->lightY = ky | ky << 16;
            p->highlight = highlight;
            p->shadowComplement = shadow;
            break;
        }
        case kL32f: {
            EmbossParamsL32f* p = taskParams<EmbossParamsL32f>(task);
            p->lightX = lx;
            p->lightY = ly;
            p->highlight = hl[0];
            p->shadowComplement = 1.0f - sh[0];
            // The precision mode is not consulted for this format; only the Rgba32f record can
            // switch clamping on.
            p->clampOutput = 0;
            break;
        }
        case kRgba8: {
            EmbossParamsRgba8* p = taskParams<EmbossParamsRgba8>(task);
            p->lightX = floorToInt32(lx * 256.0f);
            p->lightY = floorToInt32(ly * 256.0f);
            // Channel 0 sits in the lowest byte and the top byte stays 0. A highlight of (1, 0.5,
            // 0) packs to 0x000080FF, and a black shadow gives the complement 0x00FFFFFF.
            p->highlight = colourByte(hl[0]) | colourByte(hl[1]) << 8 | colourByte(hl[2]) << 16;
            p->shadowComplement =
                (255 - colourByte(sh[0])) | (255 - colourByte(sh[1])) << 8 | (255 - colourByte(sh[2])) << 16;
            break;
        }
        case kRgba32f: {
            EmbossParamsRgba32f* p = taskParams<EmbossParamsRgba32f>(task);
            for (int i = 0; i < 4; ++i) p->highlight[i] = hl[i];
            for (int i = 0; i < 3; ++i) p->shadowComplement[i] = 1.0f - sh[i];
            // The fourth shadow component is fixed at 0 rather than complemented, while the
            // highlight above copies all four of its components.
            p->shadowComplement[3] = 0.0f;
            p->lightX = lx;
            p->lightY = ly;
            p->clampOutput = precision == 1 ? 1 : 0;
            break;
        }
        default:
            break;
    }
}

// Rgba8 gets an integer record and returns early; the other formats share the float record. The
// format must be the one the task's op was chosen with, since the two layouts differ.
void fillSharpenParams(KernelTask* task, uint32_t format, const SharpenFields& f, uint32_t precision) {
    const float ax = f.intensity * f.sizeFactor[0];
    const float ay = f.intensity * f.sizeFactor[1];
    if (format == kRgba8) {
        // G = trunc(a x 131068 + 0.5) (131068 = 4 x 32767) as mantissa x 2^shift, the mantissa
        // below 2^15.
        SharpenParamsRgba8* p = taskParams<SharpenParamsRgba8>(task);
        // A gain of 1 gives 131068, whose highest bit is 16, so the shift is 2 and the mantissa
        // 32767. A gain of 0.1 gives 13107, which already fits in 15 bits and keeps a shift of 0.
        const int32_t gx = truncateToInt32(ax * 131068.0f + 0.5f);
        const int32_t gy = truncateToInt32(ay * 131068.0f + 0.5f);
        const uint32_t shiftX = highestBit(gx) > 14 ? highestBit(gx) - 14 : 0;
        const uint32_t shiftY = highestBit(gy) > 14 ? highestBit(gy) - 14 : 0;
        p->gainMantissaX = uint16_t(uint32_t(gx >> shiftX) & 0xFFFF);
        p->gainMantissaY = uint16_t(uint32_t(gy >> shiftY) & 0xFFFF);
        p->gainShiftX = uint16_t(shiftX);
        p->gainShiftY = uint16_t(shiftY);
        // The mask covers the top byte of a packed pixel, the fourth channel; the float record
        // below expresses the same choice as one mask word per channel.
        p->keepMask = f.keepAlpha != 0 ? 0xff000000u : 0u;
        return;
    }
    SharpenParams* p = taskParams<SharpenParams>(task);
    // The float gains are twice intensity x factor, so 0.5 is stored as 1.0.
    p->gainX = ax + ax;
    p->gainY = ay + ay;
    p->clampToUnit = format == kRgba32f && precision == 1 ? 1 : 0;
    p->keepMask[0] = p->keepMask[1] = p->keepMask[2] = 0;
    p->keepMask[3] = f.keepAlpha != 0 ? 0xffffffffu : 0u;
}

ImageBuffer* planEmboss(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const EmbossFields& f = p.emboss;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // The height follows the output's number type, not the source's, because the emboss variant is
    // chosen from the output format alone.
    ImageBuffer* height = fetchInputImageAs(handle, e, 1, isFloatFormat(format) ? kL32f : kL16);
    if (source != nullptr && height != nullptr) {
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpEmboss, format), out, source, height);
        if (task != nullptr) {
            // The sizes come from the fetched height image, and the low four bits of formatBits
            // are passed on as the precision mode.
            fillEmbossParams(task, format, f, height->log2Width, height->log2Height, p.head.formatBits & 15);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, source);
    dropImage(handle, height);
    return out;
}

ImageBuffer* planSharpen(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const SharpenFields& f = p.sharpen;
    // Fetched before the output is created, so a node with nothing to sharpen allocates no image.
    // If the fetch fails in that case, the result is null.
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // Nothing to sharpen: the node's image is its input, with the fetch's reference.
    if (f.intensity == 0.0f || std::isnan(f.intensity)) return source;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    // A failed output does not return at once, because the source reference is already held and
    // has to be dropped below.
    if (out != nullptr && source != nullptr) {
        const uint32_t format = out->format & PixelFormatMask;
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpSharpen, format), out, source);
        if (task != nullptr) {
            fillSharpenParams(task, format, f, p.head.formatBits & 15);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, source);
    return out;
}

void fillHeightWarpParams(KernelTask* task, const HeightWarpFields& f, const ImageBuffer* height,
                          const ImageBuffer* source, bool integerOutputL16Height) {
    // kx = f32(Wh Ws) (I sx), ky = f32(Hh Hs) (I sy); 1/32767 (0x38000100) turns a 15-bit height
    // step into the unit of an integer output.
    HeightWarpParams* p = taskParams<HeightWarpParams>(task);
    // The products are formed in 32-bit integers before the conversion to float. Sizes up to 2^14
    // a side give at most 2^28, which fits.
    const uint32_t widths = imageWidth(height) * imageWidth(source);
    const uint32_t heights = imageHeight(height) * imageHeight(source);
    float kx = float(widths) * (f.intensity * f.sizeFactor[0]);
    float ky = float(heights) * (f.intensity * f.sizeFactor[1]);
    // For example, 1024-wide height and source with intensity x factor = 1 give kx = 1048576,
    // which this step reduces to about 32. A float height keeps the larger value even when the
    // output is integer.
    if (integerOutputL16Height) {
        const float step = std::bit_cast<float>(0x38000100u);
        kx = kx * step;
        ky = ky * step;
    }
    p->kx = kx;
    p->ky = ky;
    p->mode = f.nearest;
}

// Source and guide sizes are both read from the fetched images, so this runs only after both are
// known to be non-null.
void fillGradientAlignedBlurParams(KernelTask* task, const GradientAlignedBlurFields& f, const ImageBuffer* source,
                                   const ImageBuffer* guide, bool floatOutput) {
    // kx = (Ws k) (Wg (I sx)), ky likewise; k gives both position units the same blur length.
    GradientAlignedBlurParams* p = taskParams<GradientAlignedBlurParams>(task);
    const float k = std::bit_cast<float>(floatOutput ? 0x3EAB851Fu : 0x35D55555u);
    p->kx = (float(imageWidth(source)) * k) * (float(imageWidth(guide)) * (f.intensity * f.sizeFactor[0]));
    p->ky = (float(imageHeight(source)) * k) * (float(imageHeight(guide)) * (f.intensity * f.sizeFactor[1]));
    const float turn = f.angle * 6.2831855f;
    p->cosA = std::cos(turn);
    p->sinA = std::sin(turn);
}

ImageBuffer* planHeightWarp(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const HeightWarpFields& f = p.heightWarp;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // Nothing to warp: a copy of the source; the height is not fetched.
    if (!(f.intensity > 0.0f || f.intensity < 0.0f)) {
        if (source != nullptr) copyImageTask(handle, out, source);
        dropImage(handle, source);
        return out;
    }
    // An integer output follows a float height in float (ops 0x1004 / 0x1005) instead of reducing
    // it to 15 bits.
    const ImageBuffer* heightInput = inputImageOf(e, 1);
    // The input's own format is tested here because the fetch below asks for a chosen format. An
    // unconnected height counts as not float, so an integer output then requests L16.
    const bool floatHeight = heightInput != nullptr && isFloatFormat(heightInput->format);
    const bool floatOutput = isFloatFormat(format);
    ImageBuffer* height = fetchInputImageAs(handle, e, 1, floatOutput || floatHeight ? kL32f : kL16);
    if (source != nullptr && height != nullptr) {
        uint32_t op = variantForFormat(kOpHeightWarp, format);
        // The op from variantForFormat suits a height of the output's own number type; this mixed
        // case replaces it. Any integer output other than L16 is treated as Rgba8.
        if (!floatOutput && floatHeight) {
            op = format == kL16 ? kOpHeightWarpL16HeightL32f : kOpHeightWarpRgba8HeightL32f;
        }
        KernelTask* task = newKernelTask(handle, op, out, source, height);
        if (task != nullptr) {
            // The 15-bit step is applied only when the height was fetched as L16, so this flag has
            // to agree with the format requested above.
            fillHeightWarpParams(task, f, height, source, !floatOutput && !floatHeight);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, height);
    dropImage(handle, source);
    return out;
}

ImageBuffer* planGradientAlignedBlur(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const GradientAlignedBlurFields& f = p.gradientAlignedBlur;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    const bool floatOutput = isFloatFormat(format);
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    // The guide's format, the kernel variant and the scale constant all follow floatOutput;
    // changing one alone would make the kernel misread the guide or its gains.
    ImageBuffer* guide = fetchInputImageAs(handle, e, 1, floatOutput ? kL32f : kL16);
    if (source != nullptr && guide != nullptr) {
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpGradientAlignedBlur, format), out, source, guide);
        if (task != nullptr) {
            fillGradientAlignedBlurParams(task, f, source, guide, floatOutput);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, source);
    dropImage(handle, guide);
    return out;
}

}  // namespace velnorath
