#include "graph/planners/blur_planning.h"

#include <algorithm>

#include "graph/decoders/blur_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/worker_contexts.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// The most bytes of input rows the separable task's pass down the columns may need at once.
constexpr uint64_t kSeparableWindowBytes = uint64_t(5) << 19;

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

// Queues both passes as one separable task, when that pays: out in one trip through memory, with
// a band slot of scratch for each job that can run at once. Every job after the first with a float
// box down the columns would sum every row above it again, so those take the task only on one
// worker, where the batch is one job; so do integer boxes whose sums (2R + 1 rows) start over at
// each job, where a job has fewer rows than that. False when it queued nothing.
bool queueSeparable(Handle* handle, ImageBuffer* out, ImageBuffer* in, uint32_t ry, uint32_t rx, uint32_t edgeMode) {
    const uint32_t format = out->format & PixelFormatMask;
    const PixelFormat working = pixelFormatOf(format);
    const bool floatFormat = working == PixelFormat::L32f || working == PixelFormat::Rgba32f;
    const uint32_t workers = bandWorkersOf(handle);
    const uint32_t bands = imageHeight(out) / 16;
    // The rows a box down the columns reads at once across the whole width: past the caches a
    // core has, they would be read from memory again as they leave the window.
    const uint64_t windowRows = ry >= 256 ? 2 * uint64_t(ry >> 8) + 3 : 3;
    if ((windowRows * imageWidth(out)) << (formatBitsLog2(format) - 3) > kSeparableWindowBytes) return false;
    if (workers > 1) {
        if (workers > 64) return false;
        if (floatFormat && ry >= 256) return false;
        // The batch is cut into sixteen pieces a worker, at least a band each; a job's sums start
        // over the 2R + 1 rows above its first one. Past three pieces of rows, the two tasks cost less.
        const uint32_t pieces = std::min(uint32_t(16) << log2Ceil(workers), bands);
        if (ry >= 256 && 2 * (ry >> 8) + 2 > 3 * 16 * (bands / pieces)) return false;
    }
    const uint32_t slots = std::min(uint32_t(1) << log2Ceil(workers), bands);
    ImageBuffer* scratch = newImage(handle, out->log2Width, 5 + log2Ceil(slots), format);
    if (scratch == nullptr) return false;
    if (!allocateImageData(handle, scratch)) {
        dropImage(handle, scratch);
        return false;
    }
    KernelTask* task = newKernelTask(handle, variantForFormat(kOpBlurSeparable, format), out, in, scratch);
    dropImage(handle, scratch);
    if (task == nullptr) return false;
    task->edgeMode = edgeMode;
    // Each record as fillBlurParams writes it for its pass, the words it leaves unwritten zero.
    SeparableBlurParams params{};
    fillBlurParams(task, ry);
    params.columns = *taskParams<BlurParams>(task);
    *taskParams<BlurParams>(task) = BlurParams{};
    fillBlurParams(task, rx);
    params.rows = *taskParams<BlurParams>(task);
    params.columnsBox = ry >= 256 ? 1u : 0u;
    params.rowsBox = rx >= 256 ? 1u : 0u;
    params.slotCount = slots;
    *taskParams<SeparableBlurParams>(task) = params;
    submitKernelTask(handle, task);
    return true;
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

    const uint32_t ry = blurExtent(f.intensity, f.sizeFactor[1], imageHeight(out));
    const uint32_t rx = blurExtent(f.intensity, f.sizeFactor[0], imageWidth(out));
    // NoWrapY where the node does not tile in y; NoWrapX (one task) or NoWrapY of the pass along x
    // (two tasks) where it does not tile in x.
    const uint32_t edgeY = ~f.tiling & NoWrapY;
    const bool clampX = (~f.tiling & NoWrapX) != 0;
    if (queueSeparable(handle, out, in, ry, rx, edgeY | (clampX ? uint32_t(NoWrapX) : 0u))) {
        dropImage(handle, in);
        return out;
    }

    // The horizontal pass gives the bits of a transpose, a vertical pass and a transpose back, and
    // overwrites its input: columns is read by nothing else.
    // NOTE: a missing record leaves the rest of the chain unqueued; out then has no writer and no
    // pixel memory and reads as zero tiles, as any planner's output without memory does.
    ImageBuffer* columns = newImage(handle, lw, lh, format);  // blurred along y
    if (columns != nullptr) {
        queuePass(handle, columns, in, ry, edgeY, false);
        queuePass(handle, out, columns, rx, clampX ? uint32_t(NoWrapY) : 0u, true);
    }
    dropImage(handle, in);
    dropImage(handle, columns);
    return out;
}

}  // namespace velnorath
