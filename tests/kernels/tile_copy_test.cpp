// Tile copies: the same-size copies over every working format and a table of sizes through the
// bench's three paths (the chained path feeds them a scratch tile), a copy chained behind a task
// that computes its tiles, an absent input, and the copies from a whole-tile offset with negative,
// oversized and 32-bit-wrapping offsets against a reference that wraps plain coordinates.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_copy.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

struct Variant {
    PixelFormat format;
    KernelFn copy;
    KernelFn copyAtOffset;
};
constexpr Variant kVariants[] = {
    {PixelFormat::L16, copyTileL16, copyTileAtOffsetL16},
    {PixelFormat::L32f, copyTileL32f, copyTileAtOffsetL32f},
    {PixelFormat::Rgba8, copyTileRgba8, copyTileAtOffsetRgba8},
    {PixelFormat::Rgba32f, copyTileRgba32f, copyTileAtOffsetRgba32f},
};

uint32_t variantOf(PixelFormat format) { return variantForFormat(0, uint32_t(format)); }

// Output pixel (x, y) is input pixel ((x + offsetX) mod W, (y + offsetY) mod H).
RowImage offsetReference(const RowImage& input, const ImageShape& output, int32_t offsetX, int32_t offsetY) {
    RowImage out(output);
    const uint32_t pixelBytes = input.channels() * test::channelBytes(input.format());
    for (uint32_t y = 0; y < output.height(); ++y) {
        for (uint32_t x = 0; x < output.width(); ++x) {
            const int64_t sx = (int64_t(x) + offsetX) % input.width();
            const int64_t sy = (int64_t(y) + offsetY) % input.height();
            const uint64_t from = (uint64_t(sy < 0 ? sy + input.height() : sy) * input.width() +
                                   uint64_t(sx < 0 ? sx + input.width() : sx)) *
                                  pixelBytes;
            std::memcpy(&out.bytes()[(uint64_t(y) * output.width() + x) * pixelBytes], &input.bytes()[from],
                        pixelBytes);
        }
    }
    return out;
}

TEST(TileCopy, SameSizeCopyOfEveryFormatAndSizeOnAllPaths) {
    struct Size {
        uint32_t log2Width, log2Height;
    };
    constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {7, 5}, {6, 8}, {9, 6}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Variant& v : kVariants) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format) << ", " << (1u << size.log2Width)
                                            << " x " << (1u << size.log2Height));
            const RowImage input =
                test::randomImage({v.format, size.log2Width, size.log2Height}, seed++, {.l16OutOfRange = true});
            bench.expectSameOnAllPaths({.opCode = kOpCopyTile + variantOf(v.format),
                                        .kernel = v.copy,
                                        .output = input.shape(),
                                        .inputs = {input}},
                                       input);
        }
    }
}

// An absent input (planHeightWarp's copy from a missing first input) has no tiles: the copy
// writes zero pixels instead of reading through a null tile pointer.
TEST(TileCopy, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format));
        const ImageShape shape{v.format, 6, 5};
        bench.expectSameOnAllPaths(
            {.opCode = kOpCopyTile + variantOf(v.format), .kernel = v.copy, .output = shape, .inputs = {RowImage()}},
            RowImage(shape));
        bench.expectSameOnAllPaths({.opCode = kOpCopyTileAtOffset + variantOf(v.format),
                                    .kernel = v.copyAtOffset,
                                    .output = shape,
                                    .inputs = {RowImage()}},
                                   RowImage(shape));
    }
}

// A per-tile kernel whose tiles exist only in the chain: it draws the seeded pattern.
constexpr uint32_t kPatternSeed = 77;
void patternKernel(KernelJob* job) {
    if ((job->phase & PhaseTile) != 0) test::fillPatternTile(job->outputTile, job->tileX, job->tileY, kPatternSeed);
}

// The copy joins the batch of the task that writes its input and copies that task's scratch
// tile; the intermediate image never gets pixel memory.
TEST(TileCopy, ChainedCopyCarriesThePreviousTasksTile) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Context* context = bench.context();
    ImageBuffer* drawn = newImageBuffer(&context->imageRecordPool, context, 7, 6, formatByte(PixelFormat::Rgba8));
    ASSERT_NE(drawn, nullptr);
    test::TestImage result(bench.handle(), ImageShape{PixelFormat::Rgba8, 7, 6});

    KernelTask* writer = test::newTestTask(bench.handle(), kOpTransformSample + 2, patternKernel, drawn);
    KernelTask* copy = test::newTestTask(bench.handle(), kOpCopyTile + 2, copyTileRgba8, result.get(), drawn);
    EXPECT_TRUE(submitKernelTask(bench.handle(), writer));
    EXPECT_TRUE(submitKernelTask(bench.handle(), copy));
    EXPECT_EQ(context->kernelBatch.count, 2u);
    EXPECT_EQ(context->kernelBatch.first, writer);
    EXPECT_TRUE(finishNodeKernels(bench.handle()));

    EXPECT_EQ(test::patternMismatches(result.get(), kPatternSeed, 0), 0u);
    EXPECT_EQ(drawn->data, nullptr);
    releaseImageBuffer(&context->imageRecordPool, bench.handle(), drawn);
}

TEST(TileCopy, CopyAtOffsetWrapsOnBothAxesOnAllPaths) {
    struct Case {
        uint32_t inLog2Width, inLog2Height, outLog2Width, outLog2Height;
        int32_t offsetX, offsetY;
    };
    constexpr Case kCases[] = {
        {6, 6, 6, 6, 0, 0},                             // the plain copy
        {6, 6, 6, 6, -16, 0},                           // output tile column 0 from input column 3
        {6, 6, 6, 6, 64, 64},                           // a whole turn: as 0
        {5, 5, 6, 6, 0, 0},                             // a larger output repeats the input 2 x 2 times
        {7, 5, 5, 6, -48, 32},                          // non-square, output taller than the input
        {4, 4, 5, 4, 16, -16},                          // a one-tile input
        {8, 6, 8, 6, 0x7FFFFFF0, INT32_MIN},            // 16 t + offset wraps around 32 bits
        {6, 7, 7, 6, -160016, 1600000},                 // many turns either way
        {9, 4, 4, 9, -(1 << 20) + 48, (1 << 24) - 16},  // 512 x 16 input into a 16 x 512 output
        {14, 4, 5, 5, -16, 16},                         // the widest input: its last tile column
        {5, 5, 5, 5, 7, -9},                            // not whole tiles: rounded down, (0, -16)
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const Variant& v : kVariants) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message()
                         << "format " << uint32_t(v.format) << ", " << (1u << c.inLog2Width) << " x "
                         << (1u << c.inLog2Height) << " into " << (1u << c.outLog2Width) << " x "
                         << (1u << c.outLog2Height) << ", offset (" << c.offsetX << ", " << c.offsetY << ")");
            const RowImage input =
                test::randomImage({v.format, c.inLog2Width, c.inLog2Height}, seed++, {.l16OutOfRange = true});
            const ImageShape output{v.format, c.outLog2Width, c.outLog2Height};
            ResampleParams params{};
            params.tileOffset = {c.offsetX, c.offsetY};
            bench.expectSameOnAllPaths({.opCode = kOpCopyTileAtOffset + variantOf(v.format),
                                        .kernel = v.copyAtOffset,
                                        .output = output,
                                        .inputs = {input},
                                        .params = test::paramBytes(params),
                                        .edgeMode = NoWrapX | NoWrapY},
                                       offsetReference(input, output, c.offsetX & ~15, c.offsetY & ~15));
        }
    }
}

// Outputs of 32 MiB and more are written with stores that bypass the caches: the same bytes as the
// plain stores, also from an offset and into the scratch tiles of a chain (which are never streamed).
TEST(TileCopy, LargeOutputsAreCopiedAlikeOnAllPaths) {
    struct Case {
        PixelFormat format;
        uint32_t log2Width, log2Height;
        int32_t offsetX, offsetY;
    };
    constexpr Case kCases[] = {
        {PixelFormat::L16, 12, 12, 0, 0},
        {PixelFormat::Rgba32f, 11, 10, -16, 48},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 300;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2Width) << " x "
                                        << (1u << c.log2Height) << ", offset (" << c.offsetX << ", " << c.offsetY
                                        << ")");
        const Variant& v = kVariants[variantOf(c.format)];
        const RowImage input =
            test::randomImage({c.format, c.log2Width, c.log2Height}, seed++, {.l16OutOfRange = true});
        if (c.offsetX == 0 && c.offsetY == 0) {
            bench.expectSameOnAllPaths({.opCode = kOpCopyTile + variantOf(c.format),
                                        .kernel = v.copy,
                                        .output = input.shape(),
                                        .inputs = {input}},
                                       input);
            continue;
        }
        ResampleParams params{};
        params.tileOffset = {c.offsetX, c.offsetY};
        bench.expectSameOnAllPaths({.opCode = kOpCopyTileAtOffset + variantOf(c.format),
                                    .kernel = v.copyAtOffset,
                                    .output = input.shape(),
                                    .inputs = {input},
                                    .params = test::paramBytes(params),
                                    .edgeMode = NoWrapX | NoWrapY},
                                   offsetReference(input, input.shape(), c.offsetX, c.offsetY));
    }
}

// Both kinds act only on phase bit 2: set-up and rectangle calls touch nothing.
TEST(TileCopy, OnlyTheTilePhaseWrites) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format));
        const RowImage rows = test::randomImage({v.format, 5, 5}, 9);
        test::TestImage input(rows);
        KernelTask task{};
        task.output = input.get();
        task.inputs[0] = input.get();
        task.inputs[1] = task.inputs[2] = nullImage();
        const uint32_t tileBytes = (256u << formatBitsLog2(uint32_t(v.format))) / 8;
        for (KernelFn kernel : {v.copy, v.copyAtOffset}) {
            for (uint32_t phase : {uint32_t(PhaseSetup), uint32_t(PhaseRectangle), uint32_t(PhaseSetupAndRectangle)}) {
                std::vector<uint8_t> tile(tileBytes, test::kCanaryByte);
                KernelJob job{};
                job.task = &task;
                job.phase = phase;
                job.x1 = job.y1 = 2;
                job.outputTile = tile.data();
                job.inputTiles[0] = input.get()->data;
                kernel(&job);
                EXPECT_EQ(tile, std::vector<uint8_t>(tileBytes, test::kCanaryByte)) << "phase " << phase;
            }
        }
        EXPECT_TRUE(test::sameSamples(input.rows(), rows));
    }
}

}  // namespace
}  // namespace velnorath
