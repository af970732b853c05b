// The uniform fill: a 16-byte pattern over every tile of the output, on every working format and a
// table of sizes, through the bench's synchronous and split paths (a band or strip that is skipped
// keeps the canary), against the pixels the pattern gives in the tiled layout's memory order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernels/color/uniform_fill.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// The pixel a memory-ordered pattern puts at (x, y): pixel i of a tile lies at x = 4 (i >> 6) +
// (i & 3), y = (i >> 2) & 15, so of the pattern's n pixels (a power of two up to 8) pixel i mod n.
uint32_t patternPixel(uint32_t x, uint32_t y, uint32_t pixelsPerPattern) {
    const uint32_t i = (x & 3) | ((y & 15) << 2);
    return i & (pixelsPerPattern - 1);
}

TEST(UniformFill, PatternOverEveryTileOnEveryPath) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint8_t kPattern[16] = {0x11, 0x02, 0x33, 0x04, 0x55, 0x06, 0x77, 0x08,
                                  0x19, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f, 0x70};
    UniformFillParams params{};
    std::memcpy(params.pattern, kPattern, sizeof(kPattern));
    const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
    const uint32_t kSizes[][2] = {{4, 4}, {7, 5}, {5, 8}, {8, 8}, {9, 6}};
    std::vector<ImageShape> shapes;
    for (PixelFormat format : kFormats) {
        for (const auto& size : kSizes) shapes.push_back({format, size[0], size[1]});
    }
    // Images of 32 MiB and more are filled with streaming stores.
    shapes.push_back({PixelFormat::Rgba8, 12, 11});
    for (const ImageShape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "format " << int(shape.format) << ", " << shape.log2Width << " x "
                                        << shape.log2Height);
        const PixelFormat format = shape.format;
        RowImage want(shape);
        const uint32_t pixelBytes = test::channelCount(format) * test::channelBytes(format);
        const uint32_t perPattern = 16 / pixelBytes;
        for (uint32_t y = 0; y < shape.height(); ++y) {
            for (uint32_t x = 0; x < shape.width(); ++x) {
                const uint8_t* pixel = kPattern + patternPixel(x, y, perPattern) * pixelBytes;
                std::memcpy(want.bytes().data() + (uint64_t(y) * shape.width() + x) * pixelBytes, pixel, pixelBytes);
            }
        }
        bench.expectSameOnAllPaths({.opCode = kOpUniformFill,
                                    .kernel = uniformFillKernel,
                                    .output = shape,
                                    .params = test::paramBytes(params)},
                                   want);
    }
}

}  // namespace
}  // namespace velnorath
