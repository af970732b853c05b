#include "graph/planners/transform_planning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/resample/resample_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// 512 / ln 2: ln(m) times this is 512 log2(m), so that (that + 512) >> 10 is log2(sqrt(m)) rounded
// half up.
constexpr float kLevelScale = 738.65985f;
constexpr int32_t kMaxLevel = 15;
// Reductions stop while both sides keep at least 16 pixels.
constexpr uint32_t kMinReducedLog2 = 4;

// 2^e for a small e; negative exponents as 1 / 2^-e.
float powerOfTwo(int32_t e) { return e >= 0 ? float(1u << e) : 1.0f / float(1u << -e); }

bool isWhole(float v) { return std::floor(v) == v; }

// The sampling flags of the task's edge-mode word: no wrap where the node does not tile, bilinear
// when asked.
uint32_t samplingFlags(const TransformFields* t) {
    return (t->bilinear != 0 ? kResampleBilinear : 0u) | ((t->tiling ^ 3u) & (NoWrapX | NoWrapY));
}

// Queues one affine sampling pass of source into target; false when no scratch or task record could
// be had (nothing is queued then).
bool queueTransformSample(Handle* handle, const NodeEvaluation* e, ImageBuffer* target, ImageBuffer* source,
                          const AffineMatrix8& matrix, uint32_t flags) {
    ImageBuffer* scratch = makeScratchImage(handle);
    if (scratch == nullptr) return false;
    std::memcpy(scratch->data, &matrix, sizeof(matrix));
    const uint32_t format = target->format & PixelFormatMask;
    KernelTask* task =
        newKernelTask(handle, variantForFormat(kOpTransformSample, format), target, source, nullptr, scratch);
    if (task != nullptr) {
        task->edgeMode = flags;
        packUniformColor(format, e, task);
        submitKernelTask(handle, task);
    }
    dropImage(handle, scratch);
    return task != nullptr;
}

// The prefilter of a minifying map (steps of the level L): 2x reductions of the source down to the
// 16-pixel floor, then same-size halving passes for the levels left, each folding the image into
// half its extent on the axes still longer than the level. fx and fy are the fractions of the
// current image that hold the whole source afterwards. Returns the new source with the caller's
// reference (the old one is dropped), or null when a record could not be had.
ImageBuffer* prefilterSource(Handle* handle, const NodeEvaluation* e, ImageBuffer* source, const ImageBuffer* out,
                             uint32_t flags, float* fx, float* fy) {
    const TransformFields* t = &e->params->transform;
    const uint32_t iw = source->log2Width;
    const uint32_t ih = source->log2Height;
    int32_t level = 0;
    if (t->levelSet != 0) {
        level = int16_t(t->level);
    } else {
        level = std::clamp(transformLevel(t->matrix, iw, ih, out->log2Width, out->log2Height), 0, kMaxLevel);
    }
    level = std::min(level, int32_t(std::max(iw, ih)));
    *fx = 1.0f;
    *fy = 1.0f;
    if (level <= 0) return source;

    const int32_t ew = int32_t(iw - std::min(iw, kMinReducedLog2));
    const int32_t eh = int32_t(ih - std::min(ih, kMinReducedLog2));
    const int32_t reduction = std::min(level, std::min(ew, eh));
    const uint32_t format = out->format & PixelFormatMask;
    if (reduction > 0) {
        ImageBuffer* stage = newImage(handle, iw - uint32_t(reduction), ih - uint32_t(reduction), format);
        if (stage != nullptr) resampleToSize(handle, stage, source, flags | kResampleBilinear);
        dropImage(handle, source);
        if (stage == nullptr) return nullptr;
        source = stage;
    }
    if (reduction == level) return source;

    for (int32_t k = reduction; k < level; ++k) {
        ImageBuffer* halved = newImage(handle, source->log2Width, source->log2Height, format);
        AffineMatrix8 matrix{};
        matrix.a = int32_t(iw) > k ? 2.0f : 1.0f;
        matrix.d = int32_t(ih) > k ? 2.0f : 1.0f;
        const bool queued =
            halved != nullptr && queueTransformSample(handle, e, halved, source, matrix, flags | kResampleBilinear);
        dropImage(handle, source);
        if (!queued) {
            dropImage(handle, halved);
            return nullptr;
        }
        source = halved;
    }
    *fx = 1.0f / powerOfTwo(std::min(int32_t(iw), level) - reduction);
    *fy = 1.0f / powerOfTwo(std::min(int32_t(ih), level) - reduction);
    return source;
}

// The last pass from source into out: a copy at a whole-tile offset when the map is one on a
// wrapping image, else affine sampling (nearest when every tap falls on a texel centre).
void queueFinalPass(Handle* handle, const NodeEvaluation* e, ImageBuffer* out, ImageBuffer* source, uint32_t flags,
                    float fx, float fy) {
    const TransformFields* t = &e->params->transform;
    const float a = t->matrix[0];
    const float b = t->matrix[1];
    const float c = t->matrix[2];
    const float d = t->matrix[3];
    const float sw = float(imageWidth(source)) * fx;
    const float sh = float(imageHeight(source)) * fy;
    const float ow = float(imageWidth(out));
    const float oh = float(imageHeight(out));

    AffineMatrix8 matrix{};
    matrix.a = a * sw / ow;
    matrix.b = c * sw / oh;
    matrix.c = b * sh / ow;
    matrix.d = d * sh / oh;
    matrix.tx = (0.5f - (a + c) * 0.5f + t->offset[0]) * sw;
    matrix.ty = (0.5f - (b + d) * 0.5f + t->offset[1]) * sh;

    // Bilinear taps at whole positions hit texel centres: nearest gives the same pixels.
    if ((flags & kResampleBilinear) != 0 && isWhole(matrix.a) && isWhole(matrix.c) && isWhole(matrix.b) &&
        isWhole(matrix.d) && isWhole((matrix.a + matrix.b + 1.0f) * 0.5f + matrix.tx) &&
        isWhole((matrix.c + matrix.d + 1.0f) * 0.5f + matrix.ty)) {
        flags &= ~kResampleBilinear;
    }

    // NOTE: the copy reads source pixel x + floor(tx), while nearest sampling of the centre x + 0.5
    // reads x + floor(tx + 0.5); the two agree only for a whole offset, so a fractional one samples.
    const uint32_t format = out->format & PixelFormatMask;
    if ((flags & (NoWrapX | NoWrapY | kResampleBilinear)) == 0 && matrix.a == 1.0f && matrix.c == 0.0f &&
        matrix.b == 0.0f && matrix.d == 1.0f && isWhole(matrix.tx) && isWhole(matrix.ty)) {
        const int32_t ox = truncateToInt32(std::floor(matrix.tx));
        const int32_t oy = truncateToInt32(std::floor(matrix.ty));
        if ((uint32_t(ox) & 15) == 0 && (uint32_t(oy) & 15) == 0) {
            KernelTask* task = newKernelTask(handle, variantForFormat(kOpCopyTileAtOffset, format), out, source);
            if (task != nullptr) {
                taskParams<ResampleParams>(task)->tileOffset = TileCopyOffset{ox, oy};
                submitKernelTask(handle, task);
            }
            return;
        }
    }
    queueTransformSample(handle, e, out, source, matrix, flags);
}

}  // namespace

bool isSignedPermutation(const TransformFields* t) {
    if (t->offset[0] != 0.0f || t->offset[1] != 0.0f) return false;
    const float* m = t->matrix;
    auto unit = [](float v) { return v == 1.0f || v == -1.0f; };
    return (unit(m[0]) && m[1] == 0.0f && m[2] == 0.0f && unit(m[3])) ||
           (m[0] == 0.0f && unit(m[1]) && unit(m[2]) && m[3] == 0.0f);
}

bool isIdentityTransform(const TransformFields* t) {
    return t->offset[0] == 0.0f && t->offset[1] == 0.0f && t->matrix[0] == 1.0f && t->matrix[1] == 0.0f &&
           t->matrix[2] == 0.0f && t->matrix[3] == 1.0f;
}

int32_t transformLevel(const float matrix[4], uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh) {
    // The map's source-axis lengths in source pixels per output pixel.
    const float p = matrix[0] * powerOfTwo(int32_t(iw) - int32_t(ow));
    const float q = matrix[2] * powerOfTwo(int32_t(iw) - int32_t(oh));
    const float r = matrix[1] * powerOfTwo(int32_t(ih) - int32_t(ow));
    const float t = matrix[3] * powerOfTwo(int32_t(ih) - int32_t(oh));
    const float x = p * p + q * q;
    const float y = r * r + t * t;
    const float m = x > y ? x : y;  // maxss operand order: a NaN gives y
    if (!(m > 0.0f)) return 0;
    return (truncateToInt32(std::log(m) * kLevelScale + 0.5f) + 512) >> 10;
}

void packUniformColor(uint32_t format, const NodeEvaluation* e, KernelTask* task) {
    const float* color = e->params->transform.borderColor;
    TransformBorderValue& border = taskParams<ResampleParams>(task)->borderValue;
    std::memset(&border, 0, sizeof(border));
    switch (pixelFormatOf(format)) {
        case PixelFormat::Rgba8: {
            uint32_t word = 0;
            for (uint32_t i = 0; i < 4; ++i) word |= (uint32_t(truncateToInt32(color[i] * 255.0f)) & 0xFF) << (8 * i);
            border.rgba8 = word;
            break;
        }
        case PixelFormat::L16: {
            const uint32_t v = uint32_t(truncateToInt32(color[0] * 32767.0f));
            border.gray15Pair = v | (v << 16);
            break;
        }
        case PixelFormat::L32f:
            border.grayF32 = color[0];
            break;
        default:
            std::memcpy(border.rgba32f, color, sizeof(border.rgba32f));
            break;
    }
}

ImageBuffer* planTransform(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParamHeader* head = &e->params->head;
    const TransformFields* t = &e->params->transform;

    // An absent input reads as a cleared image of the node.
    ImageBuffer* source = inputImageOf(e, 0);
    if (source != nullptr) {
        addImageReference(source);
    } else {
        source = newClearedNodeImage(handle, head);
        if (source == nullptr) return nullptr;
    }

    const bool permutation = isSignedPermutation(t);
    const bool identity = isIdentityTransform(t);
    const bool sameSize = source->log2Width == nodeLog2Width(head) && source->log2Height == nodeLog2Height(head);
    const bool sameFormat = (source->format & PixelFormatMask) == workingFormatOf(head);
    if (identity && sameSize && sameFormat && (t->levelSet == 0 || t->level == 0)) return source;

    ImageBuffer* out = createNodeOutputImage(context, head);
    if (out == nullptr) {
        dropImage(handle, source);
        return nullptr;
    }
    // NOTE: when a record is missing on the way the chain is abandoned: out then has no writer and
    // no pixel memory, and reads as zero tiles, as any planner's output without memory does.
    if (!sameFormat) {
        ImageBuffer* converted = newImage(handle, source->log2Width, source->log2Height, out->format);
        if (converted != nullptr) convertFormatTask(handle, converted, source);
        dropImage(handle, source);
        if (converted == nullptr) return out;
        source = converted;
    }

    uint32_t flags = samplingFlags(t);
    bool prefilter = true;
    if (permutation) {
        if (t->level != 0 && t->levelSet != 0) flags &= ~uint32_t(NoWrapX | NoWrapY);
        if (t->levelSet == 0 && t->bilinear != 0 && !sameSize) {
            // A quarter turn whose sizes already match needs no size change; any other signed
            // permutation is brought to the (turned) node size by 2x steps.
            const bool swap = t->matrix[0] == 0.0f;
            if (!(swap && source->log2Width == out->log2Height && source->log2Height == out->log2Width)) {
                ImageBuffer* target = identity ? out
                                               : newImage(handle, swap ? out->log2Height : out->log2Width,
                                                          swap ? out->log2Width : out->log2Height, out->format);
                if (target != nullptr) resampleToSize(handle, target, source, flags);
                dropImage(handle, source);
                if (target == nullptr || target == out) return out;
                source = target;
                prefilter = false;
            }
        }
    }

    float fx = 1.0f;
    float fy = 1.0f;
    if (prefilter) {
        source = prefilterSource(handle, e, source, out, flags, &fx, &fy);
        if (source == nullptr) return out;
    }
    queueFinalPass(handle, e, out, source, flags, fx, fy);
    dropImage(handle, source);
    return out;
}

}  // namespace velnorath
