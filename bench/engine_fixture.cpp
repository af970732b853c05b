/*
 * Drives the engine's own planners and kernels from the benchmarks, outside a full graph render. A
 * single fixture owns a context, a handle record and a cache of input images that live until the
 * process exits. A caller prepares a node's parameters with setNodeHead, fetches inputs, picks the
 * usable workers, and calls planAndFinish for each run. Since the handle and its worker settings
 * are shared, a setting stays in force for later rows until it is changed.
 */
#include "engine_fixture.h"

#include <velnorath/velnorath.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/handle.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/node_evaluation.h"
#include "image/tiled_layout.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "support/handle_record.h"

namespace velnorath::bench {

// Built on the first call, and the constructor sets the calling thread's floating-point mode. That
// mode is per thread, so the first call belongs on the thread that will plan.
EngineFixture& EngineFixture::instance() {
    static EngineFixture fixture;
    return fixture;
}

// If the context cannot be made, both pointers stay null and valid() returns false. The other
// methods use handle_ unchecked, so callers test valid() first.
EngineFixture::EngineFixture() {
    if (velnorathContextInit(&context_, nullptr) != VelnorathSuccess) {
        context_ = nullptr;
        return;
    }
    // The handle record gets only what planning and the task path read, as a loaded graph's would.
    handle_ = test::newHandleRecord(context_);
    // The thread that plans is worker 0, with the floating-point policy the render loop applies.
    writeMxcsr(mxcsrPolicyFor(cpuFeatureFlags()));
}

// Queued kernels may still use the images, so they finish before the images are released. The
// handle outlives its images, and the context, whose record pool takes them back, goes last.
EngineFixture::~EngineFixture() {
    if (handle_ != nullptr) {
        finish();
        for (auto& [key, image] : images_) releaseImageBuffer(&context_->imageRecordPool, handle_, image);
        finish();
        test::deleteHandleRecord(handle_);
    }
    if (context_ != nullptr) velnorathContextRelease(context_);
}

// An entry of 0 makes a worker usable and 1 excludes it: count 4 clears entries 0 to 3 and sets
// the rest. The bound is a size in bytes, so it relies on one-byte entries.
void EngineFixture::setUsableWorkers(uint32_t count) {
    for (uint32_t i = 0; i < sizeof(handle_->currentSettings.processors); ++i) {
        handle_->currentSettings.processors[i] = i < count ? 0 : 1;
    }
}

// Equal arguments return the same cached image, which the fixture owns and callers must not
// release. A failed allocation is returned uncached, so callers check both the pointer and its
// data.
ImageBuffer* EngineFixture::randomImage(uint32_t log2Size, PixelFormat format, uint32_t seed) {
    const auto key = std::make_tuple(log2Size, uint32_t(format), seed);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    ImageBuffer* image = newClearedImage(handle_, log2Size, log2Size, uint32_t(format));
    if (image == nullptr || image->data == nullptr) return image;
    std::mt19937 random(seed);
    // Values are written in storage order, ignoring the tile layout, which makes no difference for
    // noise.
    const uint64_t bytes = imageByteSize(image);
    if (isFloatFormat(image)) {
        auto* values = reinterpret_cast<float*>(image->data);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (uint64_t i = 0; i < bytes / 4; ++i) values[i] = unit(random);
    } else if (format == PixelFormat::L16) {
        auto* values = reinterpret_cast<uint16_t*>(image->data);
        for (uint64_t i = 0; i < bytes / 2; ++i) values[i] = uint16_t(random() & 0x7FFF);
    } else {
        auto* words = reinterpret_cast<uint32_t*>(image->data);
        for (uint64_t i = 0; i < bytes / 4; ++i) words[i] = uint32_t(random());
    }
    images_[key] = image;
    return image;
}

// Any format other than L32f is written as 16-bit values, so pass L16 or L32f.
ImageBuffer* EngineFixture::smoothImage(uint32_t log2Size, PixelFormat format) {
    constexpr uint32_t kSmoothSeed = 0xFFFFFFFFu;  // a key of its own beside the random images
    const auto key = std::make_tuple(log2Size, uint32_t(format), kSmoothSeed);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    ImageBuffer* image = newClearedImage(handle_, log2Size, log2Size, uint32_t(format));
    if (image == nullptr || image->data == nullptr) return image;
    const uint32_t side = 1u << log2Size;
    // Each wave completes whole periods across the side, so the field continues smoothly over
    // wrapped edges. The amplitudes 0.25 and 0.15 around 0.5 keep it within 0.1 to 0.9, or 3276 to
    // 29490 in L16.
    const double turn = 6.283185307179586 / side;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const double h = 0.5 + 0.25 * std::sin(3 * turn * x) * std::cos(2 * turn * y) +
                             0.15 * std::sin(5 * turn * (x + 2.0 * y) + 1.0);
            // Pixels are stored by tile, so coordinates must be mapped to an index to keep the
            // field smooth.
            const uint64_t index = tiledPixelIndex(int32_t(x), int32_t(y), log2Size);
            if (format == PixelFormat::L32f) {
                reinterpret_cast<float*>(image->data)[index] = float(h);
            } else {
                reinterpret_cast<uint16_t*>(image->data)[index] = uint16_t(h * 32767.0);
            }
        }
    }
    images_[key] = image;
    return image;
}

// The planner is chosen by the kind in the head, so setNodeHead must have run. A null input leaves
// its slot zeroed.
void EngineFixture::planAndFinish(NodeParams* params, ImageBuffer* in0, ImageBuffer* in1, ImageBuffer* in2) {
    NodeEvaluation evaluation{};
    evaluation.params = params;
    ImageBuffer* inputs[3] = {in0, in1, in2};
    for (uint32_t slot = 0; slot < 3; ++slot) {
        if (inputs[slot] != nullptr) evaluation.inputs[slot] = InputSlot{SlotNodeImage, slot, inputs[slot]};
    }
    ImageBuffer* output = nodePlanner(params->head.kind)(context_, handle_, &evaluation);
    // The output may still be written by queued kernels, so the wait has to come before its
    // release.
    finishNodeKernels(handle_);
    releaseImageBuffer(&context_->imageRecordPool, handle_, output);
}

void EngineFixture::finish() { finishNodeKernels(handle_); }

// Clears the whole parameter block, so node-specific fields must be set afterwards. The size byte
// holds the same log2 in both halves: 10 gives 0xAA, a square of 1024, and values above 15 would
// not fit.
void setNodeHead(NodeParams* params, uint8_t kind, uint32_t log2Size, uint32_t precision) {
    std::memset(static_cast<void*>(params), 0, sizeof(*params));
    params->head.kind = kind;
    params->head.log2Size = uint8_t(log2Size << 4 | log2Size);
    params->head.formatBits = uint8_t(precision);
}

PixelFormat nodeFormat(uint8_t kind, uint32_t precision) {
    NodeParamHeader head{};
    head.kind = kind;
    head.formatBits = uint8_t(precision);
    return pixelFormatOf(workingFormatOf(&head));
}

// These names become part of row names, so changing one changes what --filter matches.
const char* formatName(PixelFormat format) {
    switch (format) {
        case PixelFormat::L16:
            return "L16";
        case PixelFormat::L32f:
            return "L32f";
        case PixelFormat::Rgba8:
            return "Rgba8";
        case PixelFormat::Rgba32f:
            return "Rgba32f";
        default:
            return "?";
    }
}

}  // namespace velnorath::bench
