#include "graph/planners/blur_planning.h"

#include "graph/decoders/blur_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// Box passes from this whole radius average 2R + 1 whole rows (Rgba8 and Rgba32f).
constexpr uint32_t kPlainBoxRadius = 128;

// trunc(v + 0.5) of a positive weight, as a u32.
uint32_t roundedWeight(float v) { return uint32_t(truncateToInt32(v + 0.5f)); }

// Queues one pass of source into target with extent r along y (the vertical ops) or x (the
// horizontal ones); the box op from one pixel on.
void queuePass(Handle* handle, ImageBuffer* target, ImageBuffer* source, uint32_t r, uint32_t edgeMode, bool alongX) {
    const uint32_t box = alongX ? kOpBlurHorizontalBox : kOpBlurVerticalBox;
    const uint32_t threeTap = alongX ? kOpBlurHorizontal3Tap : kOpBlurVertical3Tap;
    const uint32_t group = r < 256 ? threeTap : box;
    KernelTask* task = newKernelTask(handle, variantForFormat(group, target->format & PixelFormatMask), target, source);
    if (task == nullptr) return;
    task->edgeMode = edgeMode;
    fillBlurParams(task, r);
    submitKernelTask(handle, task);
}

}  // namespace

uint32_t blurExtent(float intensity, float sizeFactor, uint32_t length) {
    const float size = float(length);
    const float cap = 128.0f * size;
    const float v = (intensity * sizeFactor) * size - 127.5f;
    // minss / maxss operand order: a NaN takes the cap, and the cap is above 0.
    float r = v < cap ? v : cap;
    r = r > 0.0f ? r : 0.0f;
    return uint32_t(truncateToInt32(r));
}

void fillBlurParams(KernelTask* task, uint32_t r) {
    const ImageBuffer* input = task->inputs[0];
    const PixelFormat format = pixelFormatOf(input != nullImage() ? input->format : task->output->format);
    BlurParams* params = taskParams<BlurParams>(task);
    const float fr = float(r);
    const uint32_t whole = r >> 8;
    const float frac = float(r & 255);
    const bool floatFormat = format == PixelFormat::L32f || format == PixelFormat::Rgba32f;

    if (r < 256) {
        if (floatFormat) {
            // c = 1 / (2q + 1) with q = r / 256 pixels; each side (1 - c) / 2.
            const float q = fr * 0.00390625f;
            const float c = 1.0f / (q + q + 1.0f);
            params->radius = 0;
            params->windowWeight.f32 = c;
            params->edgeWeight.f32 = (1.0f - c) * 0.5f;
        } else if (format == PixelFormat::L16 || format == PixelFormat::Rgba8) {
            // The same weights scaled by 65535: 16776960 = 65535 x 256.
            const uint32_t c = roundedWeight(16776960.0f / (fr + fr + 256.0f));
            params->windowWeight.fixed16 = c;
            params->edgeWeight.fixed16 = 65535 - c;
        }
        return;
    }

    params->radius = whole;
    switch (format) {
        case PixelFormat::L16:
            // 256 of 2r + 256 for each whole row, f / 256 for each end row before normalisation.
            params->windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
            params->edgeWeight.f32 = frac * 0.00390625f;
            break;
        case PixelFormat::Rgba8:
            if (whole >= kPlainBoxRadius) {
                params->windowWeight.f32 = 1.0f / (float(whole) + float(whole) + 1.0f);
            } else {
                // The float weights scaled by 2 x 65793.0078125: 33686020 = 65793.0078125 x 512.
                params->windowWeight.fixed16 = roundedWeight(33686020.0f / (fr + fr + 256.0f));
                params->edgeWeight.fixed16 = roundedWeight((frac * 65793.0078125f) / (fr + 128.0f));
            }
            break;
        case PixelFormat::Rgba32f:
            if (whole >= kPlainBoxRadius) {
                params->windowWeight.f32 = 1.0f / (float(whole) + float(whole) + 1.0f);
                params->edgeWeight.f32 = frac / (fr + 128.0f);  // not read by the plain box
                break;
            }
            [[fallthrough]];
        case PixelFormat::L32f:
            // 256 / (2r + 256) and f / (2r + 256).
            params->windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
            params->edgeWeight.f32 = (frac * 0.5f) / (fr + 128.0f);
            break;
        default:
            break;
    }
}

ImageBuffer* planBlur(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const BlurFields& f = p.blur;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t lw = out->log2Width;
    const uint32_t lh = out->log2Height;
    const uint32_t format = out->format & PixelFormatMask;
    ImageBuffer* in = fetchInputImage(handle, e, 0);

    // The horizontal pass gives the bits of a transpose, a vertical pass and a transpose back, and
    // overwrites its input: columns is read by nothing else.
    // NOTE: a missing record leaves the rest of the chain unqueued; out then has no writer and no
    // pixel memory and reads as zero tiles, as any planner's output without memory does.
    ImageBuffer* columns = newImage(handle, lw, lh, format);  // blurred along y
    if (columns != nullptr) {
        // NoWrapY where the node does not tile in y, then where it does not tile in x.
        const uint32_t edgeY = ~f.tiling & NoWrapY;
        const uint32_t edgeX = (~f.tiling & NoWrapX) != 0 ? uint32_t(NoWrapY) : 0u;
        queuePass(handle, columns, in, blurExtent(f.intensity, f.sizeFactor[1], imageHeight(out)), edgeY, false);
        queuePass(handle, out, columns, blurExtent(f.intensity, f.sizeFactor[0], imageWidth(out)), edgeX, true);
    }
    dropImage(handle, in);
    dropImage(handle, columns);
    return out;
}

}  // namespace velnorath
