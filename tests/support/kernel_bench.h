// The kernel bench: runs one kernel task through the real task path several ways and hands back
// its output in row order, so that a kernel test compares it bit for bit with a scalar reference:
//
//   KernelBench bench;
//   const RowImage a = randomImage({PixelFormat::Rgba8, 6, 5}, 1);
//   bench.expectSameOnAllPaths({.opCode = kOpSomething, .output = a.shape(), .inputs = {a},
//                               .params = paramBytes(params)}, reference(a));
//
// The paths:
//   synchronous   runKernelTaskSync with the class enqueueing would give: set-up and every tile
//                 for per-tile kernels, one phase-3 call for the others;
//   split         submitKernelTask and a flush over 1, 2, 3, 4, 5 and 8 usable workers (odd counts
//                 give grids that do not divide evenly among the workers);
//   chained       per-tile kernels inside a batch chain, so that their tiles are scratch tiles:
//                 a kernel whose class chains reads its input 0 from a scratch tile (behind a bench
//                 copy of the input, itself behind a stage that canary-fills the scratch tile the
//                 kernel writes), and every per-tile kernel writes into a scratch tile that a bench
//                 copy then carries into the output.
// Fresh outputs, the images a chain never writes and the scratch tiles are canary-filled, so a
// pixel that is skipped, or written through the wrong pointer, shows in the result.
//
// The bench applies the engine's floating-point policy (flush-to-zero, denormals-are-zero) to the
// test's thread for its lifetime, as the render loop does: kernels run there as worker 0, and a
// scalar reference computed in the test sees the same arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/cpu_features.h"
#include "runtime/kernel_task.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath::test {

// One kernel task to run.
struct KernelRequest {
    uint32_t opCode = 0;                // gives the scheduling class, and the kernel unless `kernel` is set
    KernelFn kernel = nullptr;          // replaces the registry's kernel of opCode
    ImageShape output = {};             // the task's output image
    std::vector<RowImage> inputs = {};  // up to three; an absent RowImage leaves NullImage in its slot
    std::vector<uint8_t> params = {};   // copied to the start of the task's parameter area (the rest is zero)
    uint32_t edgeMode = 0;
    // Pixels the output holds before the run, for kernels that draw over their output; without it
    // the output starts canary-filled.
    std::optional<RowImage> initialOutput = {};
};

// The bytes of a family's parameter record, for KernelRequest::params.
template <typename Params>
std::vector<uint8_t> paramBytes(const Params& record) {
    static_assert(std::is_trivially_copyable_v<Params>);
    static_assert(sizeof(Params) <= kKernelParameterAreaSize, "a parameter record must fit the task's area");
    std::vector<uint8_t> bytes(sizeof(Params));
    std::memcpy(bytes.data(), &record, sizeof(Params));
    return bytes;
}

struct PathResult {
    std::string path;  // "synchronous", "split over 4 workers", "chained"
    RowImage image;
};

// A task from the context's pool: makeKernelTask, one reference taken on every image given (null
// ones become NullImage), the kernel replaced when one is given, the parameter area zeroed.
KernelTask* newTestTask(VelnorathHandle* handle, uint32_t opCode, KernelFn kernel, ImageBuffer* output,
                        ImageBuffer* in0 = nullptr, ImageBuffer* in1 = nullptr, ImageBuffer* in2 = nullptr);

// A log2 image size, for a kernel test's table of sizes.
struct Log2Size {
    uint32_t log2Width, log2Height;
};
// The four edge modes: both axes wrap, x clamps, y clamps, both clamp.
inline constexpr uint32_t kEveryEdgeMode[] = {0, NoWrapX, NoWrapY, NoWrapX | NoWrapY};

// A task and a job for calling a kernel entry directly, outside the task path: the task reads
// `input` (its other inputs NullImage) and writes `output`; the job is of `phase` over the tiles
// [x0, x1) x [y0, y1).
struct DirectJob {
    std::unique_ptr<KernelTask> task = std::make_unique<KernelTask>();
    KernelJob job{};
    DirectJob(ImageBuffer* input, ImageBuffer* output, uint32_t phase, uint32_t x0, uint32_t y0, uint32_t x1,
              uint32_t y1) {
        task->output = output;
        task->inputs[0] = input;
        task->inputs[1] = task->inputs[2] = nullImage();
        job.task = task.get();
        job.phase = phase;
        job.x0 = x0, job.y0 = y0, job.x1 = x1, job.y1 = y1;
    }
};

// The bench's own per-tile kernels, usable with any op code.
// Copies the tile of input BenchCopyParams::sourceInput into the output tile (a rectangle call
// copies every tile of the rectangle between the task's images). With poisonSource set it then
// canary-fills the tile it read: the chained path uses that on the scratch tile the kernel under
// test writes, so that it holds the canary again when the next tile comes round.
struct BenchCopyParams {
    uint32_t sourceInput;   // 0 (the default of a zeroed area), 1 or 2
    uint32_t poisonSource;  // 1: canary-fill the source tile after the copy (scratch tiles only)
};
void benchCopyKernel(KernelJob* job);
// Canary-fills the output tile.
void benchCanaryKernel(KernelJob* job);

class KernelBench {
public:
    KernelBench();

    // False when the context could not be made (the test should stop).
    bool valid() const { return test_.valid(); }
    VelnorathHandle* handle() const { return test_.handle(); }
    VelnorathContext* context() const { return test_.context(); }

    RowImage runSync(const KernelRequest& request);
    RowImage runSplit(const KernelRequest& request, uint32_t usableWorkers);
    // Empty when no chain fits the kernel: range kernels, kernels that write their output image
    // directly, and per-tile kernels that draw over their output without chaining behind input 0.
    std::optional<RowImage> runChained(const KernelRequest& request);
    std::vector<PathResult> runAllWays(const KernelRequest& request);

    // Every path gives `want`; each that does not is reported at the caller's line with its first
    // differing sample.
    void expectSameOnAllPaths(const KernelRequest& request, const RowImage& want,
                              std::source_location where = std::source_location::current());
    // Runs every path and returns the common result; paths that disagree with the synchronous one
    // are reported at the caller's line.
    RowImage run(const KernelRequest& request, std::source_location where = std::source_location::current());

private:
    struct Images;
    Images makeImages(const KernelRequest& request);
    KernelTask* taskUnderTest(const KernelRequest& request, ImageBuffer* output, ImageBuffer* in0,
                              const Images& images);
    void expectAllReleased(const char* path);

    ScopedMxcsrPolicy policy_;
    TestHandle test_;
};

}  // namespace velnorath::test
