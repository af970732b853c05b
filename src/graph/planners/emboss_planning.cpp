#include "graph/planners/emboss_planning.h"

#include <cmath>

#include "graph/decoders/emboss_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "image/simd.h"
#include "kernels/filter/emboss_params.h"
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

// floor(v) limited to [-32767, 32767]: the kernel reads the low 16 bits of a light word as a
// signed factor, so a larger light would flip direction. A NaN gives 0, no light.
int32_t lightWord(float v) {
    if (std::isnan(v)) return 0;
    return v >= 32767.0f ? 32767 : v <= -32767.0f ? -32767 : floorToInt32(v);
}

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
    const float c = cosFloat(turn);
    const float s = sinFloat(turn);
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
            if (length != 0.0f) {
                const float inverse = 1.0f / length;
                kx = uint32_t(floorToInt32((inverse * lx) * 32767.0f)) & 0xFFFF;
                ky = uint32_t(floorToInt32((inverse * ly) * 32767.0f)) & 0xFFFF;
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
            p->clampOutput = 0;
            break;
        }
        case kRgba8: {
            EmbossParamsRgba8* p = taskParams<EmbossParamsRgba8>(task);
            p->lightX = lightWord(lx * 256.0f);
            p->lightY = lightWord(ly * 256.0f);
            p->highlight = colourByte(hl[0]) | colourByte(hl[1]) << 8 | colourByte(hl[2]) << 16;
            p->shadowComplement =
                (255 - colourByte(sh[0])) | (255 - colourByte(sh[1])) << 8 | (255 - colourByte(sh[2])) << 16;
            break;
        }
        case kRgba32f: {
            EmbossParamsRgba32f* p = taskParams<EmbossParamsRgba32f>(task);
            for (int i = 0; i < 4; ++i) p->highlight[i] = hl[i];
            for (int i = 0; i < 3; ++i) p->shadowComplement[i] = 1.0f - sh[i];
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

ImageBuffer* planEmboss(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const EmbossFields& f = p.emboss;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* source = fetchInputImage(handle, e, 0);
    ImageBuffer* height = fetchInputImageAs(handle, e, 1, isFloatFormat(format) ? kL32f : kL16);
    if (source != nullptr && height != nullptr) {
        KernelTask* task = newKernelTask(handle, variantForFormat(kOpEmboss, format), out, source, height);
        if (task != nullptr) {
            fillEmbossParams(task, format, f, height->log2Width, height->log2Height, p.head.formatBits & 15);
            task->edgeMode = ~f.tiling;
            submitKernelTask(handle, task);
        }
    }
    dropImage(handle, source);
    dropImage(handle, height);
    return out;
}

}  // namespace velnorath
