/*
 * Turns one colour into pixel data, either straight into an image's memory or as a 16-byte pattern
 * for a worker task. planUniformColor creates the node's image, derives the pattern with
 * uniformPattern, queues it through queueUniformPattern and records the same pattern with
 * noteUniformImage. queueUniformFill takes the same path for an image that already has a record.
 * fillImageColor writes on the calling thread and shares the rounding helpers, so both routes give
 * the same bits for the same colour. A format change has to be made in both switches, or the two
 * routes drift apart.
 */
#include "graph/planners/uniform_color.h"

#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/uniform_fill.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// clamp(v, 0, 1) with NaN mapped to 0: the comparisons are false for NaN.
float clampUnit(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// trunc(clamp(v) * scale + 0.5); the operand is within [0.5, scale + 0.5], so truncation is exact.
uint32_t scaledUnit(float v, float scale) { return uint32_t(truncateToInt32(clampUnit(v) * scale + 0.5f)); }

uint64_t pixelCount(const ImageBuffer* image) { return uint64_t(1) << (image->log2Width + image->log2Height); }

}  // namespace

void fillImageFloats(ImageBuffer* image, const float* values, uint32_t channels) {
    if (image->data == nullptr) return;
    auto* out = reinterpret_cast<float*>(image->data);
    const uint64_t n = pixelCount(image);
    // The offset is computed in 64 bits because i is, and channels serves as both the stride and
    // the copy length, so it has to match the image's format.
    for (uint64_t i = 0; i < n; ++i) std::memcpy(out + i * channels, values, channels * sizeof(float));
}

void fillImageUniform(ImageBuffer* image, uint32_t value) {
    if (image->data == nullptr) return;
    uint64_t words = pixelCount(image);
    // Two L16 pixels share a word, so the value is doubled up and the word count halved: a 16 x 16
    // image has 256 pixels but 128 words.
    if (pixelFormatOf(image->format) == PixelFormat::L16) {
        value = (value << 16) | (value & 0xffff);
        words /= 2;
    }
    auto* out = reinterpret_cast<uint32_t*>(image->data);
    for (uint64_t i = 0; i < words; ++i) out[i] = value;
}

// 0.5 gives trunc(16383.5 + 0.5) = 16384, and 1 gives trunc(32767.5) = 32767, so the top bit of
// the 16 stays clear.
uint32_t uniformL16Value(float gray) { return scaledUnit(gray, 32767.0f); }

uint32_t uniformRgba8Value(const float color[4]) {
    uint32_t word = 0;
    // Clamping keeps every channel within 8 bits, so the shifted fields cannot overlap: (1, 0.5,
    // 0, 1) becomes 255, 128, 0, 255 and the word 0xFF0080FF.
    for (uint32_t i = 0; i < 4; ++i) word |= scaledUnit(color[i], 255.0f) << (8 * i);
    return word;
}

void fillImageColor(ImageBuffer* image, const float color[4], bool clampFloats) {
    switch (pixelFormatOf(image->format)) {
        case PixelFormat::L16:
            fillImageUniform(image, uniformL16Value(color[0]));
            break;
        case PixelFormat::Rgba8:
            fillImageUniform(image, uniformRgba8Value(color));
            break;
        case PixelFormat::L32f:
            // clampFloats has no effect here; values outside [0, 1] and NaN are stored as given.
            fillImageFloats(image, color, 1);
            break;
        case PixelFormat::Rgba32f: {
            float value[4] = {color[0], color[1], color[2], color[3]};
            if (clampFloats) {
                for (float& v : value) v = clampUnit(v);
            }
            fillImageFloats(image, value, 4);
            break;
        }
        default:
            break;
    }
}

bool uniformPattern(PixelFormat format, const float* c, bool clampFloats, uint32_t pattern[4]) {
    uint32_t word = 0;
    switch (format) {
        case PixelFormat::L16:
            word = uniformL16Value(c[0]);
            // Gray 0.5 gives 0x4000 and so the word 0x40004000; the 16 bytes then hold eight equal
            // pixels.
            word = (word << 16) | (word & 0xffff);
            break;
        case PixelFormat::Rgba8:
            word = uniformRgba8Value(c);
            break;
        case PixelFormat::L32f:
            std::memcpy(&word, &c[0], 4);
            break;
        case PixelFormat::Rgba32f: {
            float value[4] = {c[0], c[1], c[2], c[3]};
            if (clampFloats) {
                for (float& v : value) v = clampUnit(v);
            }
            // The four words are the four channels and may differ, so this case returns before the
            // loop that repeats a single word.
            std::memcpy(pattern, value, 16);
            return true;
        }
        default:
            // pattern is left unwritten here, so callers must test the result before using it.
            return false;
    }
    for (uint32_t i = 0; i < 4; ++i) pattern[i] = word;
    return true;
}

void queueUniformPattern(Handle* handle, ImageBuffer* image, const uint32_t pattern[4]) {
    KernelTask* task = newKernelTask(handle, kOpUniformFill, image);
    if (task != nullptr) {
        UniformFillParams fill{};
        std::memcpy(fill.pattern, pattern, sizeof(fill.pattern));
        task->kernel = uniformFillKernel;
        // The kernel and its parameters are set before submitKernelTask hands the task over; fill
        // is a local, so its bytes are copied rather than pointed to.
        std::memcpy(task->parameters, &fill, sizeof(fill));
        submitKernelTask(handle, task);
        return;
    }
    // Without a task record the evaluating thread fills the image itself.
    if (!allocateImageData(handle, image)) return;
    auto* words = reinterpret_cast<uint32_t*>(image->data);
    const uint64_t count = imageByteSize(image) / 4;
    // i & 3 restarts the pattern every 16 bytes, which for Rgba32f keeps each channel in its own
    // place in every pixel.
    for (uint64_t i = 0; i < count; ++i) words[i] = pattern[i & 3];
}

void queueUniformFill(Handle* handle, ImageBuffer* image, const float colour[4], bool clampFloats) {
    uint32_t pattern[4];
    // For a format without a pattern nothing is queued and the image is left as it was.
    if (uniformPattern(pixelFormatOf(image->format), colour, clampFloats, pattern)) {
        queueUniformPattern(handle, image, pattern);
    }
}

ImageBuffer* planUniformColor(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParamHeader* head = &e->params->head;
    uint8_t log2Width = 0;
    uint8_t log2Height = 0;
    clampedNodeSize(head, &log2Width, &log2Height);
    ImageBuffer* out = newImageBuffer(&context->imageRecordPool, context, log2Width, log2Height, workingFormatOf(head));
    // NOTE: an image whose pixel memory could not be had is returned without data, as every
    // planner's output may be; there is nothing to fill.
    if (out == nullptr) return out;
    // Clamped at precision 1 (16-bit), the float precision keeps the colour as given. The note lets
    // a delivery of the image write the pattern without reading the image.
    uint32_t pattern[4];
    if (uniformPattern(pixelFormatOf(out->format), e->params->uniformColor.color, nodePrecision(head) == 1, pattern)) {
        // The fill and the note take the same pattern, since a delivery may write the noted one in
        // place of the pixels.
        queueUniformPattern(handle, out, pattern);
        noteUniformImage(handle, out, pattern);
    }
    return out;
}

}  // namespace velnorath
