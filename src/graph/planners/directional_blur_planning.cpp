#include "graph/planners/directional_blur_planning.h"

#include <cmath>
#include <cstring>

#include "graph/decoders/directional_blur_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/blur_planning.h"
#include "image/image.h"
#include "image/scalar_math.h"
#include "image/simd.h"
#include "kernels/filter/blur_params.h"
#include "kernels/resample/resample_params.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// Extents below this many pixels along both axes leave the image as it is.
constexpr float kNegligiblePixels = 0.00001f;

enum class Plan {
    Straight,          // one vertical pass down the frame's columns
    SlantedThreeTap,   // one slanted three-tap pass, its result in the frame
    ThreeTapAcross,    // the three-tap pass of a transposed frame, run across the node image itself
    SlantedBoxShear,   // slanted box pass into a frame-sized intermediate, then a shear back
    SlantedBoxAffine,  // slanted box pass into a double-width intermediate, then an affine sampling
    ExactDiagonal,     // unit shear, vertical box pass, unit shear back
};

// v when it is at least 0, else 0 (a NaN too).
float atLeastZero(float v) { return v >= 0.0f ? v : 0.0f; }

// 2^n as a float, n signed.
float powerOfTwoFloat(int32_t n) { return std::ldexp(1.0f, n); }

// Queues one task and returns it filled by `fill`, or does nothing when no task record is left.
template <typename Fill>
void queueTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0, ImageBuffer* input2,
               Fill fill) {
    KernelTask* task = newKernelTask(handle, opCode, output, input0, nullptr, input2);
    if (task == nullptr) return;
    fill(task);
    submitKernelTask(handle, task);
}
void queueTask(Handle* handle, uint32_t opCode, ImageBuffer* output, ImageBuffer* input0) {
    queueTask(handle, opCode, output, input0, nullptr, [](KernelTask*) {});
}

void queueUnitShear(Handle* handle, ImageBuffer* output, ImageBuffer* input, bool leftward) {
    // Unit shears exist for the gray formats only: 0x1904 L16, 0x1905 L32f.
    const uint32_t op = kOpShearUnit + ((output->format & PixelFormatMask) >> 2);
    queueTask(handle, op, output, input, nullptr,
              [leftward](KernelTask* task) { taskParams<ShearUnitParams>(task)->direction = leftward ? 1u : 0u; });
}

}  // namespace

int32_t slantedSlopeWord(float slope) {
    const int32_t magnitude = truncateToInt32(std::fabs(slope) * 65536.0f + 0.5f);
    // Negated as u32: the processor's -2^31 for NaN stays -2^31 without a signed overflow.
    return slope < 0.0f ? int32_t(0u - uint32_t(magnitude)) : magnitude;
}

void fillSlantedBlurParams(KernelTask* task, uint32_t r, float slope) {
    const ImageBuffer* input = task->inputs[0];
    const PixelFormat format = pixelFormatOf(input != nullImage() ? input->format : task->output->format);
    SlantedBlurParams* params = taskParams<SlantedBlurParams>(task);
    const float fr = float(r);
    params->radius = r >> 8;
    if (format == PixelFormat::Rgba8) {
        // W1 = the window weight scaled by 65535 (16776960 = 65535 x 256); E = (f + 1) / 256 in 0.16.
        params->windowWeight.fixed16 = uint32_t(truncateToInt32(16776960.0f / (fr + fr + 256.0f) + 0.5f));
        params->edgeWeight.fixed16 = ((r & 255) + 1) << 8;
    } else {
        // 256 of 2r + 256 for each whole row, f / 256 for each end row.
        params->windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
        params->edgeWeight.f32 = float(r & 255) * 0.00390625f;
    }
    params->slope = slantedSlopeWord(slope);
}

ImageBuffer* planDirectionalBlur(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const DirectionalBlurFields& f = p.directionalBlur;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t lw = out->log2Width, lh = out->log2Height;
    const uint32_t format = out->format & PixelFormatMask;
    const float width = float(imageWidth(out)), height = float(imageHeight(out));
    // An absent input is a zero-filled image of the node's size and format.
    ImageBuffer* in = fetchInputImage(handle, e, 0);

    // The direction in fractions of the image size, less half a pixel, never negative; then in
    // pixels. The angle is in turns.
    const float turn = f.angle * 6.2831855f;
    const float sine = sinFloat(turn), cosine = cosFloat(turn);
    const float amount = f.intensity / 256.0f;
    const float ex = atLeastZero(amount * f.sizeFactor[0] - 0.5f / width);
    const float ey = atLeastZero(amount * f.sizeFactor[1] - 0.5f / height);
    const float dx = ex * cosine, dy = ey * sine;
    const float px = std::fabs(dx * width), py = std::fabs(dy * height);
    if (px < kNegligiblePixels && py < kNegligiblePixels) {
        // NOTE: without a record for the input, the node image (no writer, so zero) stands in.
        if (in == nullptr) return out;
        dropImage(handle, out);
        return in;
    }

    // The frame: the transpose when x dominates (compared as fractions), with the tiling bits
    // exchanged; its columns run along the dominant axis. A node image is at least 16 x 16
    // (createNodeOutputImage), as the passes across the frame and the unshears need.
    const bool dominantX = std::fabs(dx) > std::fabs(dy);
    const uint32_t fw = dominantX ? lh : lw, fh = dominantX ? lw : lh;
    const uint32_t frameTiling = dominantX ? ((f.tiling & 1) << 1) | ((f.tiling >> 1) & 1) : f.tiling;
    const float length = dominantX ? px : py;
    // r = trunc(min(L, 2^fh / 2 - 1) x 256), in 1/256 pixel; minss order, so a NaN takes the cap.
    const float cap = float((1u << fh) / 2 - 1);
    const uint32_t r = uint32_t(truncateToInt32((length < cap ? length : cap) * 256.0f));
    // Frame columns per frame row, signed.
    float slope = 0.0f;
    if (dx != 0.0f && dy != 0.0f) {
        slope = (dominantX ? dy / dx : dx / dy) * powerOfTwoFloat(int32_t(fw) - int32_t(fh));
    }
    const int32_t word = slantedSlopeWord(slope);
    const bool wholeColumnPerRow = word == 65536 || word == -65536;

    Plan plan = Plan::Straight;
    if (px >= kNegligiblePixels && py >= kNegligiblePixels && truncateToInt32(slope * 65536.0f) != 0) {
        if (r < 256) {
            // Across the frame when x dominates: the same pixels without the two transposes.
            plan = dominantX ? Plan::ThreeTapAcross : Plan::SlantedThreeTap;
        } else if ((frameTiling & 1) == 0) {
            plan = Plan::SlantedBoxAffine;
        } else if (wholeColumnPerRow && fw == fh && !isColourFormat(format) && (f.tiling & 1) != 0) {
            // The unit shears wrap along the node image's own x, which must therefore tile too.
            plan = Plan::ExactDiagonal;
        } else {
            plan = Plan::SlantedBoxShear;
        }
    }
    const bool slanted =
        plan == Plan::SlantedThreeTap || plan == Plan::SlantedBoxShear || plan == Plan::SlantedBoxAffine;
    // Rgba32f (one vector per pixel) and L32f (four rows of a frame strip turned out of each input
    // line) read the transposed frame's box pass from the input itself, into the frame's own
    // intermediate or the double-width one of the affine sampling alike.
    const bool boxAcross = (plan == Plan::SlantedBoxShear || plan == Plan::SlantedBoxAffine) && dominantX &&
                           (format == uint32_t(PixelFormat::Rgba32f) || format == uint32_t(PixelFormat::L32f));
    const bool transposeFirst = dominantX && plan != Plan::ExactDiagonal && plan != Plan::ThreeTapAcross && !boxAcross;
    const bool transposeBack = dominantX && (plan == Plan::Straight || plan == Plan::SlantedThreeTap);
    const bool followed =
        transposeBack || plan == Plan::SlantedBoxShear || plan == Plan::SlantedBoxAffine || plan == Plan::ExactDiagonal;

    // The images: the pass's source (the input, its transpose or its unit shear) and target (the
    // node image, or an intermediate for what follows).
    // NOTE: a missing record leaves the chain unqueued; out then has no writer and no pixel memory
    // and reads as zero tiles, as any planner's output without memory does.
    ImageBuffer* before = transposeFirst || plan == Plan::ExactDiagonal ? newImage(handle, fw, fh, format) : nullptr;
    ImageBuffer* intermediate =
        followed ? newImage(handle, fw + (plan == Plan::SlantedBoxAffine ? 1u : 0u), fh, format) : nullptr;
    const bool complete = (before != nullptr || !(transposeFirst || plan == Plan::ExactDiagonal)) &&
                          (intermediate != nullptr || !followed);
    if (complete) {
        ImageBuffer* source = in;
        if (plan == Plan::ExactDiagonal) {
            queueUnitShear(handle, before, in, slope > 0.0f);
            source = before;
        } else if (transposeFirst) {
            queueTask(handle, variantForFormat(kOpTransposeTile, format), before, in);
            source = before;
        }

        ImageBuffer* target = followed ? intermediate : out;
        if (plan == Plan::ThreeTapAcross) {
            queueTask(handle, variantForFormat(kOpBlurSlanted3TapAcross, format), out, in, nullptr,
                      [&](KernelTask* task) {
                          // The node image's own NoWrapX and NoWrapY; every higher bit set.
                          task->edgeMode = ~f.tiling;
                          fillSlantedBlurParams(task, r, slope);
                      });
        } else if (slanted) {
            const uint32_t group = plan == Plan::SlantedThreeTap ? kOpBlurSlanted3Tap : kOpBlurSlantedBox;
            const uint32_t acrossOp =
                format == uint32_t(PixelFormat::L32f) ? kOpBlurSlantedBoxAcrossL32f : kOpBlurSlantedBoxAcrossRgba32f;
            const uint32_t op = boxAcross ? acrossOp : variantForFormat(group, format);
            queueTask(handle, op, target, source, nullptr, [&](KernelTask* task) {
                // NoWrapX and NoWrapY where the frame does not tile; every higher bit set.
                task->edgeMode = ~frameTiling;
                fillSlantedBlurParams(task, r, slope);
            });
        } else {
            const uint32_t group = r < 256 ? kOpBlurVertical3Tap : kOpBlurVerticalBox;
            queueTask(handle, variantForFormat(group, format), target, source, nullptr, [&](KernelTask* task) {
                task->edgeMode = ~frameTiling & NoWrapY;
                fillBlurParams(task, r);
            });
        }

        if (transposeBack) {
            queueTask(handle, variantForFormat(kOpTransposeTile, format), out, intermediate);
        } else if (plan == Plan::SlantedBoxShear) {
            // Reads the pass's column at x - slope y; transposes back as it shears when x dominated.
            const uint32_t shear = dominantX ? kOpShearTransposed : kOpShear;
            queueTask(handle, variantForFormat(shear, format), out, intermediate, nullptr, [&](KernelTask* task) {
                ShearParams* params = taskParams<ShearParams>(task);
                params->factor = truncateToInt32(slope * -65536.0f);
                params->transposeFlag = dominantX ? 1u : 0u;
            });
        } else if (plan == Plan::SlantedBoxAffine) {
            // Output (x, y) samples the intermediate at (x - slope y + slope / 2, y), plus W when the
            // lines of positive slopes sit W columns to the right; transposing when x dominated.
            // Nearest for whole columns per row, else bilinear; both axes wrap.
            float offset = slope / 2.0f;
            if (truncateToInt32(slope * 65536.0f) > 0) offset = offset + float(1u << fw);
            // The L32f pass across has the bilinear sampling's own unshear, by strip rows.
            const bool unshearAcross = boxAcross && format == uint32_t(PixelFormat::L32f) && !wholeColumnPerRow;
            // Down the frame, every format has it by rows.
            const uint32_t unshearDownOp = format == uint32_t(PixelFormat::L32f)      ? kOpBlurSlantedUnshearL32f
                                           : format == uint32_t(PixelFormat::Rgba32f) ? kOpBlurSlantedUnshearRgba32f
                                           : format == uint32_t(PixelFormat::Rgba8)   ? kOpBlurSlantedUnshearRgba8
                                           : format == uint32_t(PixelFormat::L16)     ? kOpBlurSlantedUnshearL16
                                                                                      : 0u;
            const bool unshearDown = !dominantX && unshearDownOp != 0 && !wholeColumnPerRow;
            ImageBuffer* scratch = unshearAcross || unshearDown ? nullptr : makeScratchImage(handle);
            if (unshearAcross || unshearDown) {
                const uint32_t op = unshearAcross ? uint32_t(kOpBlurSlantedUnshearAcrossL32f) : unshearDownOp;
                queueTask(handle, op, out, intermediate, nullptr, [&](KernelTask* task) {
                    SlantedUnshearParams* params = taskParams<SlantedUnshearParams>(task);
                    params->step = -slope;
                    params->offset = offset;
                });
            } else if (scratch != nullptr) {
                AffineMatrix8 m{};
                if (dominantX) {
                    m.a = -slope;
                    m.b = 1.0f;
                    m.c = 1.0f;
                    m.d = 0.0f;
                } else {
                    m.a = 1.0f;
                    m.b = -slope;
                    m.c = 0.0f;
                    m.d = 1.0f;
                }
                m.tx = offset;
                std::memcpy(scratch->data, &m, sizeof(m));
                queueTask(handle, variantForFormat(kOpTransformSample, format), out, intermediate, scratch,
                          [&](KernelTask* task) { task->edgeMode = wholeColumnPerRow ? 0u : kResampleBilinear; });
            }
            dropImage(handle, scratch);
        } else if (plan == Plan::ExactDiagonal) {
            queueUnitShear(handle, out, intermediate, slope < 0.0f);
        }
    }
    dropImage(handle, in);
    dropImage(handle, before);
    dropImage(handle, intermediate);
    return out;
}

}  // namespace velnorath
