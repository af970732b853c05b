// Tile transposes: every format over a table of square and non-square sizes through the bench's
// paths against a reference that swaps plain coordinates, a round trip that must give back the
// random image (NaN payloads included), an input without pixel memory, and the same bits as a
// nearest affine sampling through the matrix that swaps x and y (which blurs once used for their
// transposes).
#include "kernels/resample/tile_transpose.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

struct Variant {
    PixelFormat format;
    KernelFn kernel;
};
constexpr Variant kVariants[] = {
    {PixelFormat::L16, transposeTileL16},
    {PixelFormat::L32f, transposeTileL32f},
    {PixelFormat::Rgba8, transposeTileRgba8},
    {PixelFormat::Rgba32f, transposeTileRgba32f},
};

test::KernelRequest transposeRequest(const Variant& v, const RowImage& input) {
    return {.opCode = variantForFormat(kOpTransposeTile, uint32_t(v.format)),
            .kernel = v.kernel,
            .output = {v.format, input.shape().log2Height, input.shape().log2Width},
            .inputs = {input}};
}

TEST(TileTranspose, EveryFormatAndSizeOnAllPaths) {
    struct Size {
        uint32_t log2Width, log2Height;  // of the input
    };
    // One tile; square (diagonal tiles map onto themselves); 16 x 64 into 64 x 16 and back; wider.
    constexpr Size kSizes[] = {{4, 4}, {6, 6}, {4, 6}, {6, 4}, {5, 7}, {8, 5}, {4, 9}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 11;
    for (const Variant& v : kVariants) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format) << ", input " << (1u << size.log2Width)
                                            << " x " << (1u << size.log2Height));
            const RowImage input =
                test::randomImage({v.format, size.log2Width, size.log2Height}, seed++, {.l16OutOfRange = true});
            bench.expectSameOnAllPaths(transposeRequest(v, input), transposed(input));
        }
    }
}

TEST(TileTranspose, TwiceGivesTheImageBackBitForBit) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format));
        const RowImage input = test::randomImage({v.format, 7, 5}, 40 + uint32_t(v.format), {.edgeEvery = 2});
        const RowImage once = bench.runSync(transposeRequest(v, input));
        const RowImage twice = bench.runSync(transposeRequest(v, once));
        EXPECT_TRUE(test::sameSamples(twice, input));
    }
}

TEST(TileTranspose, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format));
        const ImageShape shape{v.format, 6, 5};
        bench.expectSameOnAllPaths({.opCode = variantForFormat(kOpTransposeTile, uint32_t(v.format)),
                                    .kernel = v.kernel,
                                    .output = shape,
                                    .inputs = {RowImage()}},
                                   RowImage(shape));
    }
}

TEST(TileTranspose, SameBitsAsTheNearestSamplingThroughTheSwapMatrix) {
    // Source (x, y) = (Y, X) for output pixel (X, Y), both axes wrapping, nearest.
    const AffineMatrix8 swap{0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    RowImage matrix(ImageShape{PixelFormat::Rgba8, 3, 3});
    std::memcpy(matrix.bytes().data(), &swap, sizeof(swap));
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Variant& v : kVariants) {
        for (const auto& [log2Width, log2Height] : {std::pair{6u, 6u}, std::pair{4u, 7u}, std::pair{8u, 5u}}) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(v.format) << ", input " << (1u << log2Width)
                                            << " x " << (1u << log2Height));
            // Edge values in every other sample: NaNs with payloads, infinities, denormals, -0.
            const RowImage input =
                test::randomImage({v.format, log2Width, log2Height}, 70 + log2Width, {.edgeEvery = 2});
            const RowImage sampled = bench.runSync({.opCode = variantForFormat(kOpTransformSample, uint32_t(v.format)),
                                                    .output = {v.format, log2Height, log2Width},
                                                    .inputs = {input, RowImage(), matrix}});
            EXPECT_TRUE(test::sameSamples(bench.runSync(transposeRequest(v, input)), sampled));
        }
    }
}

}  // namespace
}  // namespace velnorath
