#include "graph/planners/pattern_scatter_planning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "graph/decoders/node_params.h"
#include "graph/decoders/pattern_scatter_node.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/pattern_instances.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "graph/evaluation/worker_contexts.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "kernels/color/uniform_fill.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "pattern/splat_background.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint64_t kRunAlignment = 64;
constexpr uint64_t kTableAlignment = 16;
// The split value of a run whose subtrees may go to other workers; the deepest five levels always
// stay with the worker that reached them.
constexpr uint32_t kSplitAnyLevel = 255;
constexpr uint32_t kLevelsKeptTogether = 5;
// Sampling passes of the mip chain: no wrap on either axis, bilinear.
constexpr uint32_t kLevelSamplingFlags = NoWrapX | NoWrapY | kResampleBilinear;

uint8_t floatFormatOf(bool colour) { return colour ? uint8_t(PixelFormat::Rgba32f) : uint8_t(PixelFormat::L32f); }

// The float image with the node's background, complete on return: input 0 copied or rescaled when
// it is in the float format, else converted into it at the node's size; without an input
// background the node's colour. Null when no image with pixel memory could be had.
ImageBuffer* drawBackground(Handle* handle, const NodeEvaluation* e, ImageBuffer* out) {
    const PatternScatterFields& f = e->params->patternScatter;
    if ((f.patternBits & kPatternBackgroundFromInput) != 0) {
        ImageBuffer* input = inputImageOf(e, 0);
        if (input != nullptr && input->format == out->format) {
            resampleToSize(handle, out, input, kPlannerResampleFlags);
        } else {
            ImageBuffer* converted = fetchInputImageAs(handle, e, 0, out->format);
            dropImage(handle, out);
            out = converted;
        }
    } else {
        queueUniformFill(handle, out, f.backgroundColor, false);
    }
    // The splats draw over these pixels in place.
    finishNodeKernels(handle);
    if (out != nullptr && !imageHasData(out)) {
        dropImage(handle, out);
        return nullptr;
    }
    return out;
}

// The node's image from the float image: itself when the node's format is the float one, else a
// conversion by op 0x0608. Null when the image or its task could not be had.
ImageBuffer* finalImage(Context* context, Handle* handle, const NodeParams& p, ImageBuffer* out) {
    if (workingFormatOf(&p.head) == out->format) return out;
    ImageBuffer* image = createNodeOutputImage(context, &p.head);
    const bool queued = image != nullptr && queueKernelTask(handle, kOpConvertTileFormat, image, out);
    dropImage(handle, out);
    if (!queued) {
        dropImage(handle, image);
        return nullptr;
    }
    return image;
}

void* allocateTable(Context* context, uint64_t bytes) { return contextAlloc(context, bytes, kTableAlignment); }

// A slot before its source is prepared: no chain, the modes the program uses with it, and empty
// blocks for those modes.
void initImageSlot(ImageSourceSlot* slot, uint32_t usedModes) {
    std::fill(std::begin(slot->chain), std::end(slot->chain), nullptr);
    slot->usedModes = usedModes;
    slot->mipCount = 0;
    for (uint32_t m = 0; m < kImageModeQueues; ++m) {
        if (((usedModes >> m) & 1) != 0) std::memset(slot->blocks[m], 0, sizeof(slot->blocks[m]));
    }
}

// The image sources of the inputs the pre-pass found in use: in the run when they fit, else in an
// allocation of their own. False when that allocation fails.
bool placeImageSlots(ScatterRun* run) {
    const uint32_t inUse = run->program.imageInputsInUse;
    run->imageSlotsInUse = inUse;
    if (inUse <= kRunImageSlots) {
        run->imageSlots = run->localSlots;
    } else {
        void* slots = allocateTable(run->context, sizeof(ImageSourceSlot) * uint64_t(inUse));
        if (slots == nullptr) {
            run->imageSlotsInUse = 0;
            return false;
        }
        run->allocatedSlots = static_cast<ImageSourceSlot*>(slots);
        run->imageSlots = run->allocatedSlots;
    }
    for (uint32_t i = 0; i < inUse; ++i) {
        const uint32_t statics = i < run->program.imageInputCount ? run->usedModes[i] : 0;
        initImageSlot(&run->imageSlots[i], statics | run->program.dynamicModes);
    }
    return true;
}

// The run's record, cleared, with the node's facts and the images its code reads. Null when it
// could not be had (nothing is held then).
ScatterRun* newScatterRun(Context* context, Handle* handle, const NodeParams* p, ImageBuffer* out) {
    void* block = contextAlloc(context, sizeof(ScatterRun), kRunAlignment);
    if (block == nullptr) return nullptr;
    auto* run = new (block) ScatterRun{};
    const PatternScatterFields& f = p->patternScatter;
    run->context = context;
    run->handle = handle;
    run->output = out;
    run->evaluation = &handle->evaluation;
    run->node = p;
    run->colour = uint8_t(p->head.kind & 1);
    run->wrapX = uint8_t(f.tiling & 1);
    run->wrapY = uint8_t((f.tiling >> 1) & 1);
    run->bounded = (f.patternBits & kPatternUseCropRange) != 0 ? 1 : 0;
    run->inputBlocks.blocks = run->inputBlocks.local;
    instanceBlockCapacity(&run->firstBufferRecords, &run->swappedBufferRecords);
    return run;
}

void releaseScatterRun(ScatterRun* run) {
    Context* context = run->context;
    if (run->background.filledTiles != nullptr) contextFree(context, run->background.filledTiles);
    releaseInstanceBlocks(run);
    releaseProgramInputs(run->handle, &run->inputBlocks);
    if (run->allocatedUsedModes != nullptr) contextFree(context, run->allocatedUsedModes);
    if (run->allocatedSlots != nullptr) contextFree(context, run->allocatedSlots);
    run->~ScatterRun();
    contextFree(context, run);
}

// Everything before the program runs: the InputImageBlocks, the pre-pass, the scheduler reset for
// the run's workers, the image sources and the blocks. False when anything could not be had.
bool prepareRun(ScatterRun* run, ProgramSummary* summary) {
    Handle* handle = run->handle;
    Context* context = run->context;
    const NodeParams& p = *run->node;
    const PatternScatterFields& f = p.patternScatter;

    // The code may read any node image that earlier kernels write.
    finishNodeKernels(handle);
    if (!prepareProgramInputs(handle, f.extraInputs, f.extraInputCount, workingFormatOf(&p.head), &run->inputBlocks)) {
        return false;
    }

    const uint32_t imageInputs = f.imageInputCount;
    run->usedModes = run->localUsedModes;
    if (imageInputs > kRunUsedModeWords) {
        run->allocatedUsedModes =
            static_cast<uint32_t*>(allocateTable(context, sizeof(uint32_t) * uint64_t(imageInputs)));
        if (run->allocatedUsedModes == nullptr) return false;
        run->usedModes = run->allocatedUsedModes;
    }
    initPatternProgramRun(&run->program, &kScatterEmitter, run, &handle->evaluation, context, run->colour, imageInputs,
                          run->usedModes);
    if (!scanPatternProgram(f.program, &run->program, summary)) return false;

    // Add blocks and max or over blocks of one pixel must meet in program order: a program of both
    // kinds runs on one worker. Over-blended RGBA patterns are interpreted by worker 0 alone.
    run->singleBlend = summary->blendFlags == 1 || summary->blendFlags == 2 ? 1 : 0;
    const uint32_t workers = run->singleBlend != 0 ? bandWorkersOf(handle) : 1;
    const uint32_t split = workers > 1 && run->program.overBlended == 0 ? kSplitAnyLevel : 0;
    ScatterScheduler* scheduler = handleScatterScheduler(handle);
    if (scheduler == nullptr) return false;
    resetScatterScheduler(scheduler, handle, workers, run->output->log2Width);
    run->scheduler = scheduler;
    run->workerSlots = workers;

    const uint32_t m = std::min(split, summary->depth);
    run->program.splitLevel = m - std::min(m, kLevelsKeptTogether);
    run->program.levelDecay = patternLevelDecay(f.seriesRatio);
    return placeImageSlots(run) && allocateInstanceBlocks(run);
}

// Interprets the program from its root on this thread (worker 0) and returns when every subtree
// and splat has run.
void runScatter(ScatterRun* run, const ProgramSummary& summary) {
    const PatternScatterFields& f = run->node->patternScatter;
    ScatterScheduler* s = run->scheduler;
    SubtreeRecord* root = &s->subtreeRecords[0];
    root->root = f.program;
    root->state = patternRootState(f.nodeWord, patternRootIntensity(f.seriesRatio, f.seriesScale, summary.depth),
                                   &run->handle->evaluation, 0);
    s->splatBusy = 1;
    ScatterTaskPayload payload{0, {}, run};
    subtreeWorkerTask(&payload);
    waitForWorkers(&run->context->workerPool);
}

// The run's tile bits for a background of this pattern, left to the splats. False when they could
// not be had.
bool deferBackground(ScatterRun* run, const uint32_t pattern[4]) {
    void* bits = allocateTable(run->context, splatBackgroundBytes(run->output));
    if (bits == nullptr) return false;
    initSplatBackground(&run->background, run->output, pattern, static_cast<uint32_t*>(bits));
    return true;
}

// After the run: the tiles no splat reached get the background, by the workers when a task can be
// had and some are left. The image is complete on return.
void fillUnsplattedTiles(ScatterRun* run) {
    const SplatBackground& background = run->background;
    const uint64_t words = splatBackgroundBytes(run->output) / 4;
    const uint32_t fullWord = background.tileRows >= 32 ? ~uint32_t(0) : (uint32_t(1) << background.tileRows) - 1;
    bool complete = true;
    for (uint64_t i = 0; i < words && complete; ++i) complete = background.filledTiles[i] == fullWord;
    if (complete) return;
    Handle* handle = run->handle;
    KernelTask* task = newKernelTask(handle, kOpUniformFill, run->output);
    if (task == nullptr) {
        const uint32_t bands = uint32_t(1) << (run->output->log2Width - 4);
        for (uint32_t band = 0; band < bands; ++band) {
            fillBandBackground(&background, run->output, band, 0, background.tileRows);
        }
        return;
    }
    task->kernel = fillUnsplattedTilesKernel;
    std::memcpy(task->parameters, &background, sizeof(background));
    submitKernelTask(handle, task);
    finishNodeKernels(handle);
}

// The workers' copies of words 14-15 point at the run's blocks until they are cleared.
void clearWorkerBlockAddresses(ScatterRun* run) {
    if (run->scheduler == nullptr) return;
    for (uint32_t w = 1; w < run->workerSlots; ++w) {
        uint32_t* values = run->scheduler->subtreeRecords[w].state.evalContext->frame.values;
        values[ValueWordInputImageBlocks] = 0;
        values[ValueWordInputImageBlocks + 1] = 0;
    }
}

// One pass of the transform sampling op from source into target with the matrix diag(a, d).
bool queueLevelPass(Handle* handle, ImageBuffer* target, ImageBuffer* source, float a, float d) {
    ImageBuffer* scratch = makeScratchImage(handle);
    if (scratch == nullptr) return false;
    AffineMatrix8 matrix{};
    matrix.a = a;
    matrix.d = d;
    std::memcpy(scratch->data, &matrix, sizeof(matrix));
    KernelTask* task = newKernelTask(handle, variantForFormat(kOpTransformSample, target->format & PixelFormatMask),
                                     target, source, nullptr, scratch);
    if (task != nullptr) {
        task->edgeMode = kLevelSamplingFlags;  // the border value (the record's first 16 bytes) stays 0
        submitKernelTask(handle, task);
    }
    dropImage(handle, scratch);
    return task != nullptr;
}

float power2(int32_t e) { return std::ldexp(1.0f, e); }

}  // namespace

uint32_t patternMipLevels(const ImageBuffer* source) {
    return std::min<uint32_t>(std::max(source->log2Width, source->log2Height), kSourceChainEntries - 1);
}

uint32_t buildPatternMipChain(Context*, Handle* handle, ImageBuffer** chain) {
    const ImageBuffer* source = chain[0];
    const uint32_t levels = patternMipLevels(source);
    const uint32_t format = source->format;
    int32_t lw = source->log2Width;
    int32_t lh = source->log2Height;
    uint32_t made = 0;
    for (uint32_t i = 1; i <= levels; ++i) {
        lw = std::max(lw - 1, 0);
        lh = std::max(lh - 1, 0);
        const int32_t storedW = std::max(lw, 4);
        const int32_t storedH = std::max(lh, 4);
        ImageBuffer* level = newImage(handle, uint32_t(storedW), uint32_t(storedH), format);
        if (level == nullptr) break;
        ImageBuffer* previous = chain[i - 1];
        if (storedW == lw && storedH == lh) {
            resampleToSize(handle, level, previous, kPlannerResampleFlags);
        } else {
            // Reduce into the level's size, then stretch what is smaller than 16 pixels back over it.
            ImageBuffer* reduced = newImage(handle, uint32_t(storedW), uint32_t(storedH), format);
            const bool queued =
                reduced != nullptr &&
                queueLevelPass(handle, reduced, previous, power2(previous->log2Width - lw),
                               power2(previous->log2Height - lh)) &&
                queueLevelPass(handle, level, reduced, 1.0f / power2(storedW - lw), 1.0f / power2(storedH - lh));
            dropImage(handle, reduced);
            if (!queued) {
                dropImage(handle, level);
                break;
            }
        }
        chain[i] = level;
        made = i;
    }
    finishNodeKernels(handle);
    return made;
}

void setupScatterMapping(ScatterRun* run) {
    const PatternScatterFields& f = run->node->patternScatter;
    const float* frame = f.mapRange;   // x0, x1, y0, y1
    const float* window = f.cropRange;
    const float w = frame[1] - frame[0];
    const float h = frame[3] - frame[2];
    const int32_t width = int32_t(imageWidth(run->output));
    const int32_t height = int32_t(imageHeight(run->output));
    run->pixelSize[0] = width;
    run->pixelSize[1] = height;
    run->pixelSize[2] = INT32_MAX;
    run->pixelSize[3] = INT32_MAX;
    const float stepX = w / float(width);
    const float stepY = h / float(height);
    run->pixelStep[0] = stepX;
    run->pixelStep[1] = -stepX;
    run->pixelStep[2] = stepY;
    run->pixelStep[3] = stepY;
    const float inverseW = 1.0f / w;
    const float inverseH = 1.0f / h;
    run->frameScale[0] = inverseW;
    run->frameScale[1] = inverseH;
    run->frameScale[2] = inverseW;
    run->frameScale[3] = inverseH;
    run->frameOrigin[0] = -frame[0];
    run->frameOrigin[1] = -frame[2];
    float* bounds = run->program.placementBounds;
    if (run->bounded != 0) {
        bounds[0] = window[0];
        bounds[1] = window[2];
        bounds[2] = window[1];
        bounds[3] = window[3];
    } else {
        bounds[0] = bounds[1] = -3.4028235e38f;
        bounds[2] = bounds[3] = 3.4028235e38f;
    }
    run->wrapWindow[0] = (window[0] - frame[0]) * inverseW;
    run->wrapWindow[1] = (window[2] - frame[2]) * inverseH;
    run->wrapWindow[2] = (window[1] - frame[0]) * inverseW;
    run->wrapWindow[3] = (window[3] - frame[2]) * inverseH;
    run->windowPeriod[0] = 1.0f / (run->wrapWindow[2] - run->wrapWindow[0]);
    run->windowPeriod[1] = 1.0f / (run->wrapWindow[3] - run->wrapWindow[1]);
}

ImageBuffer* planPatternScatter(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const PatternScatterFields& f = p.patternScatter;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    out->format = floatFormatOf((p.head.kind & 1) != 0);
    // A uniform background under a program is left to the splats; any other is drawn first.
    uint32_t pattern[4];
    const bool deferred = f.program != nullptr && (f.patternBits & kPatternBackgroundFromInput) == 0 &&
                          uniformPattern(pixelFormatOf(out->format), f.backgroundColor, false, pattern);
    if (!deferred) {
        out = drawBackground(handle, e, out);
        if (out == nullptr) return nullptr;
        if (f.program == nullptr) return finalImage(context, handle, p, out);
    } else if (!allocateImageData(handle, out)) {
        dropImage(handle, out);
        return nullptr;
    }

    ScatterRun* run = newScatterRun(context, handle, &p, out);
    if (run == nullptr) {
        dropImage(handle, out);
        return nullptr;
    }
    ProgramSummary summary{};
    const bool prepared = (!deferred || deferBackground(run, pattern)) && prepareRun(run, &summary);
    if (prepared) {
        setupScatterMapping(run);
        runScatter(run, summary);
        if (deferred) fillUnsplattedTiles(run);
    }
    if (run->scheduler != nullptr) endScatterRun(run->scheduler);
    clearWorkerBlockAddresses(run);
    releaseScatterRun(run);
    if (!prepared) {
        dropImage(handle, out);
        return nullptr;
    }
    return finalImage(context, handle, p, out);
}

}  // namespace velnorath
