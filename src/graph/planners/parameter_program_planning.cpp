#include "graph/planners/parameter_program_planning.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "graph/decoders/parameter_code.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/worker_contexts.h"
#include "graph/planners/pixel_program_stores.h"
#include "image/image.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

static_assert(sizeof(PixelProgramTask) <= kWorkerTaskPayloadSize);

constexpr uint32_t kTileRows = 16;
constexpr uint32_t kStripColumns = 4;
constexpr uint32_t kStripsPerTile = 4;

float valueF32(const uint32_t* values, uint32_t word) {
    float v;
    std::memcpy(&v, values + word, sizeof(v));
    return v;
}

void setValueF32(uint32_t* values, uint32_t word, float v) { std::memcpy(values + word, &v, sizeof(v)); }

// Bytes of one pixel as a band writes it, by the node image's format.
template <PixelFormat F>
constexpr uint32_t kPixelBytes = F == PixelFormat::Rgba32f ? 16 : F == PixelFormat::L16 ? 2 : 4;

// One strip of 4 x 16 pixels: x starts at xs in every row, y at y0, and each next coordinate is the
// previous value word plus dx (or dy), so every coordinate is built by f32 additions in this order.
// The float formats store each pixel's result words as they come; the integer formats gather the
// strip and convert it at once.
template <PixelFormat F>
void runStrip(ParameterCodeEntry entry, ParameterFrame* frame, float xs, float y0, float dx, float dy, uint8_t* out) {
    uint32_t* values = frame->values;
    const uint32_t* results = frame->results;
    constexpr uint32_t kGatheredWords = F == PixelFormat::Rgba8 ? 4 * kStripPixels : kStripPixels;
    alignas(16) float gathered[kGatheredWords];
    setValueF32(values, ValueWordProgramY, y0);
    for (uint32_t row = 0; row < kTileRows; ++row) {
        setValueF32(values, ValueWordProgramX, xs);
#pragma GCC unroll 4
        for (uint32_t column = 0; column < kStripColumns; ++column) {
            if (column != 0) setValueF32(values, ValueWordProgramX, dx + valueF32(values, ValueWordProgramX));
            entry(&kParameterConstantTable, frame);
            const uint32_t pixel = row * kStripColumns + column;
            if constexpr (F == PixelFormat::Rgba32f) {
                store(loadResultWords4(results), out + 16 * pixel);
            } else if constexpr (F == PixelFormat::L32f) {
                std::memcpy(out + 4 * pixel, results, 4);
            } else if constexpr (F == PixelFormat::Rgba8) {
                storeAligned(loadResultWords4(results), gathered + 4 * pixel);
            } else {
                std::memcpy(gathered + pixel, results, 4);
            }
        }
        setValueF32(values, ValueWordProgramY, dy + valueF32(values, ValueWordProgramY));
    }
    if constexpr (F == PixelFormat::Rgba8) storeStripRgba8(gathered, out);
    if constexpr (F == PixelFormat::L16) storeStripL16(gathered, out);
}

// The band's tile rows in memory order: tiles left to right, each as its four strips. The code's
// entry is checked once for the band.
template <PixelFormat F>
void runBand(const PixelProgramBand& band) {
    const PixelProgramJob& job = *band.job;
    const ParameterCodeEntry entry = resolveParameterCode(band.context, job.programOffset);
    ParameterFrame* frame = &band.context->frame;
    const float dx = job.inverseWidth;
    const float dy = job.inverseHeight;
    const float stripStep = dx * 4.0f;
    uint8_t* out = band.data;
    for (uint32_t r = band.firstTileRow; r < band.endTileRow; ++r) {
        // y0 = (16 r + 0.5) dy, x0 = (16 q + 0.5) dx
        const float y0 = (float(kTileRows * r) + 0.5f) * dy;
        for (uint32_t q = 0; q < job.tilesPerRow; ++q) {
            float xs = (float(kTileRows * q) + 0.5f) * dx;
            for (uint32_t s = 0; s < kStripsPerTile; ++s) {
                runStrip<F>(entry, frame, xs, y0, dx, dy, out);
                out += kStripPixels * kPixelBytes<F>;
                xs = xs + stripStep;
            }
        }
    }
}

}  // namespace

bool evaluateValueProgram(Handle* handle, NodeEvaluation* e, uint32_t* results) {
    const NodeParams& p = *e->params;
    const ParameterProgramFields& f = p.parameterProgram;
    EvaluationContext* c = &handle->evaluation;
    finishNodeKernels(handle);
    c->frame.nodeWord = f.nodeWord;
    ProgramInputStorage storage;
    if (!preparePixelProgramInputs(handle, &p, &storage)) return false;
    c->frame.values[ValueWordProgramX] = 0;
    c->frame.values[ValueWordProgramY] = 0;
    const uint32_t* words = callParameterCode(f.programOffset, c);
    std::copy_n(words, std::min(f.valueCount, kMaxProgramValues), results);
    releasePixelProgramInputs(handle, &p, &storage);
    return true;
}

ImageBuffer* planPixelProgram(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const ParameterProgramFields& f = p.parameterProgram;
    finishNodeKernels(handle);  // the code may read any image that earlier kernels write
    ImageBuffer* image = createNodeOutputImage(context, &p.head);
    if (image == nullptr) return nullptr;

    PixelProgramJob job;
    const uint32_t format = image->format & PixelFormatMask;
    job.format = uint8_t(format);
    job.isColor = isColourFormat(format) ? 1 : 0;
    job.isFloat = isFloatFormat(format) ? 1 : 0;
    job.tilesPerRow = imageWidth(image) >> 4;
    job.programOffset = f.programOffset;
    job.inverseWidth = 1.0f / float(imageWidth(image));
    job.inverseHeight = 1.0f / float(imageHeight(image));

    handle->evaluation.frame.nodeWord = f.nodeWord;
    if (!preparePixelProgramInputs(handle, &p, &job.inputs)) {
        dropImage(handle, image);
        return nullptr;
    }
    const BandSplit split = planBandSplit(imageHeight(image) >> 4, bandWorkersOf(handle));
    bool complete = allocateImageData(handle, image);
    // Worker 0 runs with the handle's own context: a single band needs no copies.
    EvaluationContext* copies = nullptr;
    if (complete && bandCount(split) > 1) {
        copies = getWorkerEvalContexts(handle);
        complete = copies != nullptr;
    }
    // Every record is taken and filled before the first band is queued.
    WorkerTask* tasks[kMaxPoolWorkers];
    const uint32_t taskCount = bandTaskCount(split);
    if (complete) complete = takeBandTasks(handle, tasks, taskCount);
    if (complete) {
        job.split = split;
        job.data = image->data;
        job.tileRowBytes = imageByteSize(image) >> (image->log2Height - 4);
        job.nextBand = 0;
        for (uint32_t j = 0; j < bandCount(split); ++j) {
            job.contexts[j] = bandEvaluationContext(handle, copies, bandWorker(split, j), f.nodeWord);
        }
        for (uint32_t worker = 0; worker < taskCount; ++worker) {
            PixelProgramTask payload{&job, {}};
            bandTreeChildren(tasks, taskCount, worker, payload.queues);
            tasks[worker]->function = runPixelProgramTask;
            std::memcpy(tasks[worker]->payload, &payload, sizeof(payload));
        }
        queueBandTree(handle, tasks, taskCount);
    }
    // Every queued band has finished before the job, the blocks or the image go away.
    waitForBands(handle);
    releasePixelProgramInputs(handle, &p, &job.inputs);
    if (!complete) {
        dropImage(handle, image);
        return nullptr;
    }
    return image;
}

void runPixelProgramTask(WorkerTask* task) {
    PixelProgramTask payload;
    std::memcpy(&payload, task->payload, sizeof(payload));
    queueBandChildren(payload.queues);
    PixelProgramJob& job = *payload.job;
    const uint32_t bands = bandCount(job.split);
    // Claim c takes band bands - 1 - c: the rendering thread, which starts first, takes the last
    // band, as worker 0 would. NOTE: each band is taken exactly once, so no context runs two bands
    // at a time; the job outlives every task (the rendering thread waits for all of them).
    std::atomic_ref<uint32_t> next(job.nextBand);
    for (;;) {
        const uint32_t claim = next.fetch_add(1, std::memory_order_relaxed);
        if (claim >= bands) return;
        const uint32_t j = bands - 1 - claim;
        const uint32_t first = bandFirstTileRow(job.split, j);
        runPixelProgramBand(
            {first, bandFirstTileRow(job.split, j + 1), &job, job.contexts[j], job.data + first * job.tileRowBytes});
    }
}

void runPixelProgramBand(const PixelProgramBand& band) {
    // The stored results depend on flush-to-zero and denormals-are-zero, so every band runs under
    // the policy, whichever thread runs it.
    const ScopedMxcsrPolicy policy;
    switch (PixelFormat(band.job->format)) {
        case PixelFormat::L16:
            runBand<PixelFormat::L16>(band);
            break;
        case PixelFormat::Rgba8:
            runBand<PixelFormat::Rgba8>(band);
            break;
        case PixelFormat::L32f:
            runBand<PixelFormat::L32f>(band);
            break;
        case PixelFormat::Rgba32f:
            runBand<PixelFormat::Rgba32f>(band);
            break;
        default:  // node images are always in a working format
            break;
    }
}

}  // namespace velnorath
