// The kernel bench on its own kernels: a copy gives its input on every path and under every
// scheduling class, deliberately broken kernels are caught on the paths meant to catch them, and
// the test's thread computes with the engine's floating-point policy.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/tiled_layout.h"
#include "kernels/resample/resample_params.h"
#include "support/kernel_bench.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::KernelRequest;
using test::RowImage;

constexpr uint32_t kOpChained = kOpCopyTile;  // ClassChainedTile (plus the format's variant)
constexpr uint32_t kOpTiled = 0x0b00;         // ClassTile
constexpr uint32_t kOpByAspect = 0x0200;      // range kernel: strips when wider than high, else bands

uint64_t tileBytes(const ImageBuffer* image) { return (uint64_t(256) << formatBitsLog2(image->format)) >> 3; }

// ---- Broken kernels: copies with one fault each, on tile (1, 1) ---------------------------------------------

bool isFaultyTile(const KernelJob* job) { return job->tileX == 1 && job->tileY == 1; }

void skipsOneTile(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0 || isFaultyTile(job)) return;
    std::memcpy(job->outputTile, job->inputTiles[0], tileBytes(job->task->output));
}

// Writes tile (1, 1) into the output image instead of the job's output tile.
void writesOneTileThroughTheImage(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    uint8_t* target = isFaultyTile(job) ? test::imageTile(job->task->output, 1, 1) : job->outputTile;
    std::memcpy(target, job->inputTiles[0], tileBytes(job->task->output));
}

// Reads tile (1, 1) from the input image instead of the job's input tile.
void readsOneTileFromTheImage(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* source = isFaultyTile(job) ? test::imageTile(job->task->inputs[0], 1, 1) : job->inputTiles[0];
    std::memcpy(job->outputTile, source, tileBytes(job->task->output));
}

// A range kernel that does its work only in the rectangle at the origin.
void worksOnlyAtTheOrigin(KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0 || job->x0 != 0 || job->y0 != 0) return;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            std::memcpy(test::imageTile(job->task->output, tx, ty), test::imageTile(job->task->inputs[0], tx, ty),
                        tileBytes(job->task->output));
        }
    }
}

// out = in x factor, per tile or per rectangle, for L32f.
struct ScaleParams {
    float factor;
};
void scaleTile(float* out, const float* in, float factor) {
    for (uint32_t i = 0; i < 256; ++i) out[i] = in[i] * factor;
}
void scaleKernel(KernelJob* job) {
    const float factor = taskParams<ScaleParams>(job->task)->factor;
    if ((job->phase & PhaseTile) != 0) {
        scaleTile(reinterpret_cast<float*>(job->outputTile), reinterpret_cast<const float*>(job->inputTiles[0]),
                  factor);
    }
    if ((job->phase & PhaseRectangle) != 0) {
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                scaleTile(reinterpret_cast<float*>(test::imageTile(job->task->output, tx, ty)),
                          reinterpret_cast<const float*>(test::imageTile(job->task->inputs[0], tx, ty)), factor);
            }
        }
    }
}

std::vector<std::string> pathNames(const std::vector<test::PathResult>& results) {
    std::vector<std::string> names;
    for (const test::PathResult& result : results) names.push_back(result.path);
    return names;
}

const std::vector<std::string> kPerTilePaths = {
    "synchronous",          "split over 1 worker",  "split over 2 workers", "split over 3 workers",
    "split over 4 workers", "split over 5 workers", "split over 8 workers", "chained"};
const std::vector<std::string> kRangePaths(kPerTilePaths.begin(), kPerTilePaths.end() - 1);

class KernelBenchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bench_.valid()); }
    KernelBench bench_;
};

TEST_F(KernelBenchTest, CopyGivesItsInputOnEveryPathInEveryClass) {
    struct Case {
        const char* name;
        uint32_t opCode;
        ImageShape shape;
    };
    const Case cases[] = {
        {"chained tile, L16", variantForFormat(kOpChained, 1), {PixelFormat::L16, 6, 5}},
        {"chained tile, L32f", variantForFormat(kOpChained, 5), {PixelFormat::L32f, 5, 7}},
        {"chained tile, Rgba8", variantForFormat(kOpChained, 2), {PixelFormat::Rgba8, 4, 4}},
        {"chained tile, Rgba32f", variantForFormat(kOpChained, 7), {PixelFormat::Rgba32f, 8, 6}},
        {"tile, Rgba8", kOpTiled, {PixelFormat::Rgba8, 7, 4}},
        {"tile, Rgba16f", kOpTiled, {PixelFormat::Rgba16f, 5, 5}},
        {"vertical strips, L32f", kOpByAspect, {PixelFormat::L32f, 7, 5}},
        {"horizontal bands, Rgba32f", kOpByAspect, {PixelFormat::Rgba32f, 5, 8}},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowImage input = test::randomImage(c.shape, seed++);
        const KernelRequest request{
            .opCode = c.opCode, .kernel = test::benchCopyKernel, .output = c.shape, .inputs = {input}};
        const std::vector<test::PathResult> results = bench_.runAllWays(request);
        const bool perTile = c.opCode != kOpByAspect;
        EXPECT_EQ(pathNames(results), perTile ? kPerTilePaths : kRangePaths);
        for (const test::PathResult& result : results)
            EXPECT_TRUE(test::sameSamples(result.image, input)) << result.path;
        bench_.expectSameOnAllPaths(request, input);
    }
}

TEST_F(KernelBenchTest, BrokenKernelsAreCaughtOnThePathsMeantToCatchThem) {
    struct Case {
        const char* name;
        uint32_t opCode;
        KernelFn kernel;
        std::vector<bool> caught;  // per path, in the order of kPerTilePaths (range kernels: no chained path)
    };
    const std::vector<bool> everywhere(8, true);
    const std::vector<bool> chainedOnly = {false, false, false, false, false, false, false, true};
    const Case cases[] = {
        {"chained kernel skipping a tile", variantForFormat(kOpChained, 2), skipsOneTile, everywhere},
        // The following skip only works because the copy after the kernel canary-fills the scratch
        // tile between two tiles of a rectangle.
        {"tile kernel skipping a tile", kOpTiled, skipsOneTile, everywhere},
        {"chained kernel writing through the image", variantForFormat(kOpChained, 2), writesOneTileThroughTheImage,
         chainedOnly},
        {"tile kernel writing through the image", kOpTiled, writesOneTileThroughTheImage, chainedOnly},
        {"chained kernel reading through the image", variantForFormat(kOpChained, 2), readsOneTileFromTheImage,
         chainedOnly},
        {"range kernel working only at the origin",
         kOpByAspect,
         worksOnlyAtTheOrigin,
         {false, false, true, true, true, true, true}},
    };
    const ImageShape shape{PixelFormat::Rgba8, 6, 5};  // 4 x 2 tiles
    const RowImage input = test::randomImage(shape, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<test::PathResult> results =
            bench_.runAllWays({.opCode = c.opCode, .kernel = c.kernel, .output = shape, .inputs = {input}});
        ASSERT_EQ(results.size(), c.caught.size());
        for (size_t i = 0; i < results.size(); ++i) {
            const testing::AssertionResult same = test::sameSamples(results[i].image, input);
            EXPECT_EQ(!same, c.caught[i]) << results[i].path << ": " << same.message();
            // Only the faulty tile differs (less the input's own samples of 205), and it holds the canary.
            if (!same && c.opCode != kOpByAspect) {
                EXPECT_STREQ(same.message(),
                             "1021 of 8192 samples differ; first at (16, 16) channel 0: got 205, want 63")
                    << results[i].path;
            }
        }
    }
}

TEST_F(KernelBenchTest, FailuresAreReportedAtTheCallersLineWithThePath) {
    const ImageShape shape{PixelFormat::Rgba8, 6, 5};
    const RowImage input = test::randomImage(shape, 9);
    const KernelRequest request{
        .opCode = kOpTiled, .kernel = writesOneTileThroughTheImage, .output = shape, .inputs = {input}};
    EXPECT_NONFATAL_FAILURE(bench_.expectSameOnAllPaths(request, input),
                            "chained: 1020 of 8192 samples differ; first at (16, 16) channel 0: got 205, want 220");
    EXPECT_NONFATAL_FAILURE(bench_.run(request), "chained differs from synchronous");
    // Paths that agree report nothing and give the common result.
    EXPECT_TRUE(test::sameSamples(
        bench_.run({.opCode = kOpTiled, .kernel = test::benchCopyKernel, .output = shape, .inputs = {input}}), input));
}

TEST_F(KernelBenchTest, EveryPathComputesUnderTheEnginesFloatingPointPolicy) {
    // Denormal inputs flush to zero on every thread, the test's own included, so the reference
    // computed here agrees with the workers.
    const ImageShape shape{PixelFormat::L32f, 6, 6};
    const RowImage input = test::randomImage(shape, 3);
    volatile float factor = 1.0f;
    RowImage want = input;
    uint32_t denormals = 0;
    for (float& sample : want.samples<float>()) {
        uint32_t bits;
        std::memcpy(&bits, &sample, 4);
        if ((bits & 0x7F800000) == 0 && (bits & 0x007FFFFF) != 0) ++denormals;
        sample = sample * factor;
    }
    EXPECT_GT(denormals, 0u);
    uint32_t flushed = 0;
    for (uint64_t i = 0; i < want.sampleCount(); ++i) flushed += want.sampleBits(i) != input.sampleBits(i) ? 1 : 0;
    EXPECT_GE(flushed, denormals);  // NaN payloads may be quietened as well
    for (uint32_t opCode : {uint32_t(variantForFormat(kOpChained, 5)), kOpByAspect}) {
        bench_.expectSameOnAllPaths({.opCode = opCode,
                                     .kernel = scaleKernel,
                                     .output = shape,
                                     .inputs = {input},
                                     .params = test::paramBytes(ScaleParams{1.0f})},
                                    want);
    }
}

}  // namespace
}  // namespace velnorath
