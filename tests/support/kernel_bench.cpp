#include "support/kernel_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/handle.h"
#include "kernels/resample/resample_params.h"
#include "runtime/block_pool.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"
#include "runtime/node_buffers.h"

namespace velnorath::test {
namespace {

constexpr uint32_t kBenchWorkers = 8;
constexpr uint32_t kSplitWorkerCounts[] = {1, 2, 3, 4, 5, 8};
// The chained path runs on several workers, so that chains start on more than one worker's
// scratch tiles.
constexpr uint32_t kChainedWorkers = 4;

// Bytes of one 16 x 16 tile of the image's format; the whole image when it is smaller.
uint64_t tileBytesOf(const ImageBuffer* image) {
    return std::min((uint64_t(256) << formatBitsLog2(image->format)) >> 3, imageByteSize(image));
}

// Images in the engine's tiled layout, of whole-byte pixels and at least one tile.
bool isTiledImage(const ImageShape& shape) {
    return !shape.hostLayout && hasPixelSamples(shape.format) && shape.log2Width >= 4 && shape.log2Height >= 4;
}

bool sameSize(const ImageShape& a, const ImageShape& b) {
    return a.log2Width == b.log2Width && a.log2Height == b.log2Height;
}

}  // namespace

// ---- Tasks and the bench's kernels -----------------------------------------------------------------

KernelTask* newTestTask(Handle* handle, uint32_t opCode, KernelFn kernel, ImageBuffer* output, ImageBuffer* in0,
                        ImageBuffer* in1, ImageBuffer* in2) {
    Context* context = handle->context;
    auto* task = static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context));
    if (task == nullptr) {
        std::fprintf(stderr, "kernel bench: no kernel task record\n");
        std::abort();
    }
    std::memset(task->parameters, 0, sizeof(task->parameters));
    task->edgeMode = 0;
    makeKernelTask(task, opCode, output, in0, in1, in2);
    for (ImageBuffer* image : {output, in0, in1, in2}) {
        if (image != nullptr) addImageReference(image);
    }
    if (kernel != nullptr) task->kernel = kernel;
    return task;
}

void benchCopyKernel(KernelJob* job) {
    const BenchCopyParams* p = taskParams<BenchCopyParams>(job->task);
    const uint32_t slot = std::min<uint32_t>(p->sourceInput, 2);
    const ImageBuffer* output = job->task->output;
    const uint64_t tileBytes = tileBytesOf(output);
    if ((job->phase & PhaseTile) != 0) {
        const uint8_t* source = job->inputTiles[slot];
        if (source == nullptr || job->outputTile == nullptr) return;
        std::memcpy(job->outputTile, source, tileBytes);
        // NOTE: only ever set for a source that is a chain's scratch tile, which nothing reads again
        // before the kernel that owns it writes it anew.
        if (p->poisonSource != 0) fillCanary(const_cast<uint8_t*>(source), tileBytes);
    }
    if ((job->phase & PhaseRectangle) != 0) {
        const ImageBuffer* input = job->task->inputs[slot];
        if (!imageHasData(output) || !imageHasData(input)) return;
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                std::memcpy(imageTile(output, tx, ty), imageTile(input, tx, ty), tileBytes);
            }
        }
    }
}

void benchCanaryKernel(KernelJob* job) {
    const ImageBuffer* output = job->task->output;
    if ((job->phase & PhaseTile) != 0 && job->outputTile != nullptr) {
        fillCanary(job->outputTile, tileBytesOf(output));
    }
    if ((job->phase & PhaseRectangle) != 0 && imageHasData(output)) {
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx)
                fillCanary(imageTile(output, tx, ty), tileBytesOf(output));
        }
    }
}

// ---- The bench -------------------------------------------------------------------------------------

// The inputs of one run, each an engine image of its own.
struct KernelBench::Images {
    std::optional<TestImage> inputs[3];
    std::optional<TestImage> output;

    ImageBuffer* input(uint32_t i) const { return inputs[i] ? inputs[i]->get() : nullptr; }
};

KernelBench::KernelBench() : test_(TestHandleOptions{.coreCount = kBenchWorkers}) {
    if (valid() && test_.workerCount() != kBenchWorkers) {
        ADD_FAILURE() << "kernel bench: the context has " << test_.workerCount() << " workers, not " << kBenchWorkers;
    }
}

KernelBench::Images KernelBench::makeImages(const KernelRequest& request) {
    Images images;
    if (request.inputs.size() > 3) ADD_FAILURE() << "kernel bench: a task has at most three inputs";
    for (uint32_t i = 0; i < std::min<size_t>(request.inputs.size(), 3); ++i) {
        if (request.inputs[i].present()) images.inputs[i].emplace(handle(), request.inputs[i]);
    }
    if (request.initialOutput.has_value()) {
        if (!(request.initialOutput->shape() == request.output)) {
            ADD_FAILURE() << "kernel bench: the initial output has another shape than the output";
        }
        images.output.emplace(handle(), *request.initialOutput);
    } else {
        images.output.emplace(handle(), request.output);
    }
    return images;
}

KernelTask* KernelBench::taskUnderTest(const KernelRequest& request, ImageBuffer* output, ImageBuffer* in0,
                                       const Images& images) {
    KernelTask* task =
        newTestTask(handle(), request.opCode, request.kernel, output, in0, images.input(1), images.input(2));
    if (request.params.size() > kKernelParameterAreaSize) {
        ADD_FAILURE() << "kernel bench: " << request.params.size() << " parameter bytes do not fit the task's area";
    }
    if (!request.params.empty()) {
        std::memcpy(task->parameters, request.params.data(),
                    std::min<size_t>(request.params.size(), kKernelParameterAreaSize));
    }
    task->edgeMode = request.edgeMode;
    return task;
}

void KernelBench::expectAllReleased(const char* path) {
    EXPECT_EQ(context()->flushedBatches, nullptr) << path;
    EXPECT_EQ(countUsedBlocks(&context()->kernelTaskPool), 0u) << path;
}

RowImage KernelBench::runSync(const KernelRequest& request) {
    Images images = makeImages(request);
    ImageBuffer* output = images.output->get();
    KernelTask* task = taskUnderTest(request, output, images.input(0), images);
    task->schedulingClass = schedulingClassFor(request.opCode, output);
    runKernelTaskSync(task);
    releaseKernelTask(handle(), task);
    expectAllReleased("synchronous");
    return images.output->rows();
}

RowImage KernelBench::runSplit(const KernelRequest& request, uint32_t usableWorkers) {
    test_.setUsableWorkers(usableWorkers);
    Images images = makeImages(request);
    KernelTask* task = taskUnderTest(request, images.output->get(), images.input(0), images);
    EXPECT_TRUE(submitKernelTask(handle(), task));
    EXPECT_TRUE(finishNodeKernels(handle()));
    expectAllReleased("split");
    return images.output->rows();
}

std::optional<RowImage> KernelBench::runChained(const KernelRequest& request) {
    ImageBuffer outputShape;
    initImageBuffer(&outputShape, request.output.log2Width, request.output.log2Height, request.output.formatByte());
    const uint8_t schedulingClass = schedulingClassFor(request.opCode, &outputShape);
    if ((schedulingClass & kClassPerTileBit) == 0 || schedulingHintsFor(uint16_t(request.opCode)).endsBatch)
        return std::nullopt;
    // Behind the input copy: kernels that may join a chain, reading a tiled input 0 of their size.
    const bool leading = (schedulingClass & kClassChainsBit) != 0 && !request.inputs.empty() &&
                         request.inputs[0].present() && isTiledImage(request.inputs[0].shape()) &&
                         sameSize(request.inputs[0].shape(), request.output);
    // Before the output copy: every per-tile kernel that does not draw over its output.
    const bool trailing = !request.initialOutput.has_value() && isTiledImage(request.output);
    if (!leading && !trailing) return std::nullopt;

    test_.setUsableWorkers(kChainedWorkers);
    Images images = makeImages(request);
    ImageBuffer* output = images.output->get();
    std::vector<KernelTask*> chain;

    // Leading stages: one canary-fills the scratch tile the kernel under test will write, the next
    // copies input 0 into the other scratch tile, which the kernel then reads as its input 0. The
    // copy's own image gets canary-filled memory that no task writes: a kernel that reads the image
    // instead of its input tile reads the canary.
    ImageBuffer* canaryStage = nullptr;
    std::optional<TestImage> copiedInput;
    ImageBuffer* testedInput0 = images.input(0);
    if (leading) {
        const ImageShape& inputShape = request.inputs[0].shape();
        // Rgba32f: one of its tiles fills a whole scratch tile.
        canaryStage = newImageBuffer(&context()->imageRecordPool, context(), uint8_t(request.output.log2Width),
                                     uint8_t(request.output.log2Height), uint8_t(PixelFormat::Rgba32f));
        copiedInput.emplace(handle(), inputShape);
        chain.push_back(newTestTask(handle(), kOpCopyTile + 3, benchCanaryKernel, canaryStage));
        KernelTask* copy = newTestTask(handle(), variantForFormat(kOpCopyTile, uint32_t(inputShape.format)),
                                       benchCopyKernel, copiedInput->get(), canaryStage, images.input(0));
        taskParams<BenchCopyParams>(copy)->sourceInput = 1;
        chain.push_back(copy);
        testedInput0 = copiedInput->get();
    }

    // Trailing stage: the kernel writes a scratch tile, which a copy carries into the output and
    // then canary-fills. The kernel's own output image likewise gets canary-filled memory that
    // the chain never writes: a kernel that writes the image instead of its output tile leaves
    // the canary in the scratch tile.
    std::optional<TestImage> testedOutput;
    if (trailing) testedOutput.emplace(handle(), request.output);
    ImageBuffer* testedOutputImage = trailing ? testedOutput->get() : output;
    chain.push_back(taskUnderTest(request, testedOutputImage, testedInput0, images));
    if (trailing) {
        KernelTask* copy = newTestTask(handle(), variantForFormat(kOpCopyTile, uint32_t(request.output.format)),
                                       benchCopyKernel, output, testedOutputImage);
        taskParams<BenchCopyParams>(copy)->poisonSource = 1;
        chain.push_back(copy);
    }

    KernelTask* first = chain.front();
    for (KernelTask* task : chain) EXPECT_TRUE(submitKernelTask(handle(), task));
    const KernelBatch& batch = context()->kernelBatch;
    const bool formed = batch.count == chain.size() && batch.first == first;
    EXPECT_TRUE(formed) << "kernel bench: the " << chain.size() << " chained tasks did not form one batch";
    EXPECT_TRUE(finishNodeKernels(handle()));
    releaseImageBuffer(&context()->imageRecordPool, handle(), canaryStage);
    expectAllReleased("chained");
    return images.output->rows();
}

std::vector<PathResult> KernelBench::runAllWays(const KernelRequest& request) {
    std::vector<PathResult> results;
    results.push_back({"synchronous", runSync(request)});
    for (uint32_t workers : kSplitWorkerCounts) {
        results.push_back({"split over " + std::to_string(workers) + (workers == 1 ? " worker" : " workers"),
                           runSplit(request, workers)});
    }
    if (std::optional<RowImage> chained = runChained(request)) results.push_back({"chained", std::move(*chained)});
    test_.setUsableWorkers(kBenchWorkers);
    return results;
}

void KernelBench::expectSameOnAllPaths(const KernelRequest& request, const RowImage& want, std::source_location where) {
    for (const PathResult& result : runAllWays(request)) {
        if (::testing::AssertionResult same = sameSamples(result.image, want); !same) {
            ADD_FAILURE_AT(where.file_name(), int(where.line())) << result.path << ": " << same.message();
        }
    }
}

RowImage KernelBench::run(const KernelRequest& request, std::source_location where) {
    std::vector<PathResult> results = runAllWays(request);
    for (size_t i = 1; i < results.size(); ++i) {
        if (::testing::AssertionResult same = sameSamples(results[i].image, results[0].image); !same) {
            ADD_FAILURE_AT(where.file_name(), int(where.line()))
                << results[i].path << " differs from " << results[0].path << ": " << same.message();
        }
    }
    return std::move(results[0].image);
}

}  // namespace velnorath::test
