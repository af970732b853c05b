// The rectangle phase of the blend kernels against the tile calls it replaces: one call for a
// rectangle writes exactly the bytes that one tile call a tile writes, in every format, with and
// without mask, clip, opacity and alpha composition (the one-channel kernels run whole tile rows
// at once where neither clip nor mask applies), with an input that has no pixel memory; and on the
// task path, where a blend task alone in its batch takes that phase, every image size and worker
// count gives the bits of the synchronous tile-by-tile run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/image.h"
#include "kernels/blend/blend_gray.h"
#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend/blend_rectangle.h"
#include "runtime/kernel_registry.h"
#include "runtime/kernel_task.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::TestImage;

struct Kernel {
    const char* name;
    PixelFormat format;
    PixelFormat maskFormat;
    uint32_t opCode;
    KernelFn kernel;
};
const Kernel kKernels[] = {
    {"Multiply L16", PixelFormat::L16, PixelFormat::L16, 0x0b0c, blendMultiplyL16Entry},
    {"Min L32f", PixelFormat::L32f, PixelFormat::L32f, 0x0b19, blendMinL32fEntry},
    {"Copy L16", PixelFormat::L16, PixelFormat::L16, 0x0b00, blendCopyL16Entry},
    {"Multiply Rgba8", PixelFormat::Rgba8, PixelFormat::L16, 0x0b0e, blendMultiplyRgba8Entry},
    {"Min Rgba8", PixelFormat::Rgba8, PixelFormat::L16, 0x0b1a, blendMinRgba8Entry},
    {"Min Rgba32f", PixelFormat::Rgba32f, PixelFormat::L32f, 0x0b1b, blendMinRgba32fEntry},
    {"Copy Rgba32f", PixelFormat::Rgba32f, PixelFormat::L32f, 0x0b03, blendCopyRgba32fEntry},
};

bool isColour(PixelFormat format) { return format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f; }

// One call over tiles 1 .. 2 of rows 0 .. 1, with the set-up, as the runtime makes it.
KernelJob rectangleJob(KernelTask* task) {
    KernelJob job{};
    job.task = task;
    job.phase = PhaseSetup | PhaseRectangle;
    job.x0 = 1;
    job.y0 = 0;
    job.x1 = 3;
    job.y1 = 2;
    return job;
}

// The tile call of tile (tileX, tileY) in that rectangle, with the input tiles the runtime would
// give it; the caller names the output tile.
KernelJob tileJob(const KernelJob& rectangle, uint32_t tileX, uint32_t tileY) {
    KernelJob tile = rectangle;
    tile.phase = PhaseTile;
    tile.tileX = tileX;
    tile.tileY = tileY;
    for (uint32_t slot = 0; slot < 3; ++slot) {
        const ImageBuffer* input = rectangle.task->inputs[slot];
        tile.inputTiles[slot] = input->data != nullptr ? test::imageTile(input, tileX, tileY) : nullptr;
    }
    return tile;
}

// What the planner gives the task; the clip rectangle is in pixels of a 64 x 32 image, scaled to
// the image at hand.
struct Frame {
    const char* name;
    float opacity;
    bool mask;
    bool clip;
    uint32_t colourFlags;  // KeepBackgroundAlpha, WeightByAlpha, ComposeAlpha
};
const Frame kFrames[] = {
    {"plain", 1.0f, false, false, KeepBackgroundAlpha},
    {"at 0.5", 0.5f, false, false, 0},
    {"at 0", 0.0f, false, false, 0},
    {"mask at 0.6", 0.6f, true, false, KeepBackgroundAlpha | WeightByAlpha},
    {"clip at 0.3", 0.3f, false, true, 0},
    {"composed with mask and clip", 1.0f, true, true, ComposeAlpha},
};

BlendParams paramsOf(const Frame& frame, PixelFormat format, uint32_t width, uint32_t height) {
    BlendParams p{};
    p.opacity = frame.opacity;
    const uint32_t q = uint32_t(double(frame.opacity) * 65535.0 + 0.5);
    p.opacityWord = q | (q << 16);
    p.modeFlags = (frame.mask ? uint32_t(MaskWeight) : 0u) | (frame.clip ? uint32_t(ClipRect) : 0u) |
                  (isColour(format) ? frame.colourFlags : 0u);
    // Edges inside tiles where the image has room for them.
    p.clipX0 = frame.clip ? int32_t(width * 5 / 64) : 0;
    p.clipY0 = frame.clip ? int32_t(height * 3 / 32) : 0;
    p.clipX1 = frame.clip ? int32_t(width * 41 / 64) : int32_t(width);
    p.clipY1 = frame.clip ? int32_t(height * 29 / 32) : int32_t(height);
    return p;
}

// Random pixels with the formats' edge values; masks half zero, half random, so that the
// whole-tile shortcuts and the weighted loops both run.
RowImage inputImage(const ImageShape& shape, uint32_t seed) { return test::randomImage(shape, seed, {.edgeEvery = 9}); }
RowImage maskImage(const ImageShape& shape, uint32_t seed) {
    RowImage mask = inputImage(shape, seed);
    for (uint32_t y = 0; y < shape.height(); ++y) {
        for (uint32_t x = 0; x < shape.width() / 2; ++x) mask.setSampleBits(uint64_t(y) * shape.width() + x, 0);
    }
    return mask;
}

// One call for tiles (1, 0) .. (2, 1) of a 64 x 32 image against a tile call for each of them,
// both over the same earlier output, with the foreground present or without pixel memory.
TEST(BlendRectangle, WritesWhatItsTileCallsWrite) {
    KernelBench bench;  // the engine's floating-point policy
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 11;
    for (const Kernel& k : kKernels) {
        const ImageShape shape{k.format, 6, 5};
        const RowImage earlier = inputImage(shape, seed++);
        TestImage background(inputImage(shape, seed++));
        TestImage foreground(inputImage(shape, seed++));
        TestImage mask(maskImage({k.maskFormat, 6, 5}, seed++));
        for (const Frame& frame : kFrames) {
            for (bool withForeground : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << k.name << ", " << frame.name << (withForeground ? "" : ", foreground without memory"));
                TestImage byRectangle(earlier), byTiles(earlier);
                KernelTask task{};
                const BlendParams params = paramsOf(frame, k.format, shape.width(), shape.height());
                std::memcpy(task.parameters, &params, sizeof(params));
                task.opCode = k.opCode;
                task.kernel = k.kernel;
                task.inputs[0] = background.get();
                task.inputs[1] = withForeground ? foreground.get() : nullImage();
                task.inputs[2] = frame.mask ? mask.get() : nullImage();
                task.output = byRectangle.get();
                KernelJob job = rectangleJob(&task);
                k.kernel(&job);

                task.output = byTiles.get();
                for (uint32_t tileY = 0; tileY < 2; ++tileY) {
                    for (uint32_t tileX = 1; tileX < 3; ++tileX) {
                        KernelJob tile = tileJob(job, tileX, tileY);
                        tile.outputTile = test::imageTile(byTiles.get(), tileX, tileY);
                        k.kernel(&tile);
                    }
                }
                EXPECT_TRUE(test::sameSamples(byRectangle.rows(), byTiles.rows()));
            }
        }
    }
}

// A large output, or the output of a task whose images together are large, is stored bypassing the
// caches (blendStreamsOutputTile) by the rectangle's runs and tile calls of the one-channel blends
// and by the Rgba32f blend loop: tiles (1, 0) .. (2, 1) of it hold the bits a tile call gives into
// a tile of its own, which stores through the caches.
TEST(BlendRectangle, StreamedStoresKeepTheBits) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Large {
        ImageShape shape;
        PixelFormat maskFormat;
    };
    // The last two streamed only for the sum of their images.
    const Large kLarge[] = {{{PixelFormat::L16, 12, 12}, PixelFormat::L16},
                            {{PixelFormat::L32f, 12, 11}, PixelFormat::L32f},
                            {{PixelFormat::Rgba32f, 11, 10}, PixelFormat::L32f},
                            {{PixelFormat::L32f, 11, 11}, PixelFormat::L32f},
                            {{PixelFormat::Rgba32f, 10, 10}, PixelFormat::L32f}};
    uint32_t seed = 211;
    for (const Large& large : kLarge) {
        const ImageShape& shape = large.shape;
        const uint32_t tileBytes = 256 * test::channelBytes(shape.format) * test::channelCount(shape.format);
        // Random pixels in the tiles under test, zeros elsewhere.
        const auto largeInput = [&](PixelFormat format, uint32_t inputSeed) {
            RowImage rows({format, shape.log2Width, shape.log2Height});
            const RowImage piece = inputImage({format, 6, 5}, inputSeed);
            const uint32_t channels = test::channelCount(format);
            for (uint32_t y = 0; y < 32; ++y) {
                for (uint32_t i = 0; i < 64 * channels; ++i) {
                    rows.setSampleBits(uint64_t(y) * shape.width() * channels + i,
                                       piece.sampleBits(uint64_t(y) * 64 * channels + i));
                }
            }
            return TestImage(rows);
        };
        TestImage background = largeInput(shape.format, seed++), foreground = largeInput(shape.format, seed++);
        // Tile column 1 of the mask zero, as in maskImage.
        TestImage mask = largeInput(large.maskFormat, seed++);
        for (uint32_t tileY = 0; tileY < 2; ++tileY) {
            std::memset(test::imageTile(mask.get(), 1, tileY), 0, 256 * test::channelBytes(large.maskFormat));
        }
        TestImage output(nullptr, shape);
        for (const Kernel& k : kKernels) {
            if (k.format != shape.format) continue;
            for (const Frame& frame : kFrames) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << frame.name);
                KernelTask task{};
                const BlendParams params = paramsOf(frame, k.format, shape.width(), shape.height());
                std::memcpy(task.parameters, &params, sizeof(params));
                task.opCode = k.opCode;
                task.kernel = k.kernel;
                task.output = output.get();
                task.inputs[0] = background.get();
                task.inputs[1] = foreground.get();
                task.inputs[2] = frame.mask ? mask.get() : nullImage();
                ASSERT_TRUE(blendStreamsOutput(&task));
                KernelJob job = rectangleJob(&task);
                k.kernel(&job);
                for (uint32_t tileY = 0; tileY < 2; ++tileY) {
                    for (uint32_t tileX = 1; tileX < 3; ++tileX) {
                        KernelJob tile = tileJob(job, tileX, tileY);
                        alignas(64) uint8_t cached[4096];
                        tile.outputTile = cached;
                        ASSERT_FALSE(blendStreamsOutputTile(&tile));
                        k.kernel(&tile);
                        uint8_t* streamed = test::imageTile(output.get(), tileX, tileY);
                        EXPECT_EQ(std::memcmp(streamed, cached, tileBytes), 0) << "tile " << tileX << ", " << tileY;
                        // The same tile by a tile call into the large output.
                        tile.outputTile = streamed;
                        ASSERT_TRUE(blendStreamsOutputTile(&tile));
                        k.kernel(&tile);
                        EXPECT_EQ(std::memcmp(streamed, cached, tileBytes), 0)
                            << "tile call, " << tileX << ", " << tileY;
                    }
                }
            }
        }
    }
}

// The blend kernels are the registry's walkers of their own rectangles; the task path gives them
// rectangles alone in a batch, cut by every worker count, on square and long images.
TEST(BlendRectangle, TaskPathMatchesTileCallsAtEverySize) {
    KernelBench bench;  // its context fills the registry
    ASSERT_TRUE(bench.valid());
    for (const Kernel& k : kKernels) {
        const KernelTableEntry* entry = lookupKernel(uint16_t(k.opCode));
        ASSERT_NE(entry, nullptr) << k.name;
        EXPECT_TRUE(entry->kernel == k.kernel && entry->hints.walksOwnRectangles) << k.name;
    }
    struct Size {
        uint32_t log2Width, log2Height;
    };
    const Size kSizes[] = {{4, 4}, {5, 8}, {8, 4}, {7, 6}, {8, 8}};
    uint32_t seed = 101;
    for (const Kernel& k : kKernels) {
        for (const Size& size : kSizes) {
            const ImageShape shape{k.format, size.log2Width, size.log2Height};
            const RowImage bg = inputImage(shape, seed++);
            const RowImage fg = inputImage(shape, seed++);
            const RowImage mask = maskImage({k.maskFormat, size.log2Width, size.log2Height}, seed++);
            for (const Frame& frame : kFrames) {
                SCOPED_TRACE(testing::Message()
                             << k.name << ", " << shape.width() << " x " << shape.height() << ", " << frame.name);
                std::vector<RowImage> inputs = {bg, fg};
                if (frame.mask) inputs.push_back(mask);
                // Every path against the synchronous run, which calls the kernel once a tile.
                bench.run({.opCode = k.opCode,
                           .kernel = k.kernel,
                           .output = shape,
                           .inputs = inputs,
                           .params = test::paramBytes(paramsOf(frame, k.format, shape.width(), shape.height()))});
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
