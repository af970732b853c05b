// Slanted three-tap passes: every format over a table of sizes, extents, slope words and edge modes
// through the bench's paths (one range job, and 1, 2, 4 and 8 strips) against the scalar line
// reference of slanted_blur_reference.h on random images with edge values mixed in; then the
// values worked out by hand from the formulas, and images the pass cannot read. The passes across
// the frame are checked against the pass over the transposed image, transposed back.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "kernels/filter/blur_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/slanted_blur_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::slanted::recordFor;

struct Pass {
    PixelFormat format;
    KernelFn kernel;
};
constexpr Pass kPasses[] = {
    {PixelFormat::L16, blurSlanted3TapL16},
    {PixelFormat::L32f, blurSlanted3TapL32f},
    {PixelFormat::Rgba8, blurSlanted3TapRgba8},
    {PixelFormat::Rgba32f, blurSlanted3TapRgba32f},
};

constexpr Pass kAcrossPasses[] = {
    {PixelFormat::L16, blurSlanted3TapAcrossL16},
    {PixelFormat::L32f, blurSlanted3TapAcrossL32f},
    {PixelFormat::Rgba8, blurSlanted3TapAcrossRgba8},
    {PixelFormat::Rgba32f, blurSlanted3TapAcrossRgba32f},
};

test::KernelRequest threeTapRequest(const Pass& pass, const RowImage& input, uint32_t r, int32_t slope,
                                    uint32_t edgeMode, uint16_t group = kOpBlurSlanted3Tap) {
    return {.opCode = variantForFormat(group, uint32_t(pass.format)),
            .kernel = pass.kernel,
            .output = input.shape(),
            .inputs = {input},
            .params = test::paramBytes(recordFor(pass.format, r, slope)),
            .edgeMode = edgeMode};
}

// A uniform image of one value per channel.
RowImage uniform(const ImageShape& shape, const std::vector<float>& channels) {
    RowImage image(shape);
    for (uint32_t y = 0; y < image.height(); ++y) {
        for (uint32_t x = 0; x < image.width(); ++x) {
            for (uint32_t c = 0; c < image.channels(); ++c) {
                const float v = channels[c % channels.size()];
                switch (shape.format) {
                    case PixelFormat::L16:
                        image.u16(x, y, c) = uint16_t(v);
                        break;
                    case PixelFormat::Rgba8:
                        image.u8(x, y, c) = uint8_t(v);
                        break;
                    default:
                        image.f32(x, y, c) = v;
                }
            }
        }
    }
    return image;
}

TEST(SlantedThreeTap, EveryFormatSlopeAndEdgeModeOnAllPaths) {
    struct Case {
        uint32_t log2Width, log2Height;
        uint32_t r;
        int32_t slope;  // 16.16
    };
    constexpr Case kCases[] = {
        {4, 4, 0, 19661},            // r = 0 copies, slope 0.3
        {5, 4, 128, -1},             // the smallest leftward word: fraction 65535 on the row below
        {4, 5, 255, 65536},          // one whole column per row, the largest extent
        {5, 5, 77, -65536 * 3 - 5},  // several columns left, past the edge
        {6, 4, 200, 347341},         // 5.3 columns per row
        {4, 6, 31, 1 << 20},         // 16 columns per row: whole widths of wrap
        {5, 4, 190, 0},              // a zero word is harmless: straight above and below
        // With the column groups' lane offsets fixed for a whole band, the top and bottom samples
        // start at lanes (3 - k, k) for k + a fraction columns a row and (-k, k) for k whole ones,
        // k mod 4: with the cases above, every pair that occurs. Lines at 80 and 135 degrees too,
        // on wider and non-square images.
        {7, 4, 100, 163840},   // 2.5 columns per row
        {5, 6, 255, -131072},  // two whole columns left
        {6, 5, 1, -65536},     // 135 degrees
        {8, 4, 200, 11556},    // 80 degrees
        // A band's groups go as one run, or under NoWrapX as runs between the groups whose taps
        // clamp: narrow and wide, over several bands, so that a run's rows and strips are placed
        // from the band's offsets and its own.
        {4, 5, 128, 11556},  // 16 x 32 at 80 degrees: the middle two groups are a run
        {7, 6, 200, 11556},  // 128 x 64
        {6, 7, 60, -40000},  // 64 x 128, leftward
    };
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Pass& pass : kPasses) {
        for (const Case& c : kCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapX), uint32_t(NoWrapY), 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width)
                                                << " x " << (1u << c.log2Height) << ", r " << c.r << ", slope "
                                                << c.slope << ", edge " << edgeMode);
                const RowImage input = test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++);
                const RowImage got = bench.run(threeTapRequest(pass, input, c.r, c.slope, edgeMode));
                const RowImage want =
                    test::slanted::threeTapReference(input, recordFor(pass.format, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(got, want));
            }
        }
    }
}

// r = 0 (e = 0, w = 1; Rgba8 E = 256, W1 = 65535): the pixel itself, exactly, except that Rgba8
// keeps 65535/65536 of it and loses one step wherever that truncates.
TEST(SlantedThreeTap, ZeroExtentKeepsThePixel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Pass& pass : kPasses) {
        if (pass.format == PixelFormat::Rgba8) continue;
        // Ordinary float samples only: a denormal reads as 0 under the engine's policy.
        const RowImage input = test::randomImage({pass.format, 5, 4}, 7,
                                                 {.edgeEvery = test::slanted::isFloatFormat(pass.format) ? 0u : 8u});
        bench.expectSameOnAllPaths(threeTapRequest(pass, input, 0, 19661, 0), input);
    }
    const ImageShape rgba8{PixelFormat::Rgba8, 4, 4};
    bench.expectSameOnAllPaths(threeTapRequest(kPasses[2], uniform(rgba8, {200, 100, 50, 255}), 0, 19661, 0),
                               uniform(rgba8, {200, 99, 49, 255}));
}

// Uniform images: L32f 1.0 stays at r = 3, 100 and 255; at r = 200, L16 1000 gives 999 (the
// samples lose a step to the weights 65535 - f), 1 gives 0 and 32767 gives 32766; Rgba8
// (200, 100, 50, 255) keeps its blue only with the full side weight of r = 255.
TEST(SlantedThreeTap, UniformImages) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        PixelFormat format;
        uint32_t r;
        int32_t slope;
        std::vector<float> in, want;
    };
    const Case kCases[] = {
        {PixelFormat::L32f, 3, 19661, {1.0f}, {1.0f}},
        {PixelFormat::L32f, 100, 19661, {1.0f}, {1.0f}},
        {PixelFormat::L32f, 255, -65536, {1.0f}, {1.0f}},
        {PixelFormat::L16, 200, 19661, {1000}, {999}},
        {PixelFormat::L16, 200, 65536, {1000}, {999}},
        {PixelFormat::L16, 200, 19661, {1}, {0}},
        {PixelFormat::L16, 200, 19661, {32767}, {32766}},
        {PixelFormat::Rgba8, 254, 19661, {200, 100, 50, 255}, {200, 100, 49, 255}},
        {PixelFormat::Rgba8, 255, 19661, {200, 100, 50, 255}, {200, 100, 50, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", r " << c.r);
        const ImageShape shape{c.format, 5, 4};
        const Pass& pass = kPasses[variantForFormat(0, uint32_t(c.format))];
        for (uint32_t edgeMode : {0u, 0xFFFFFFFFu}) {
            bench.expectSameOnAllPaths(threeTapRequest(pass, uniform(shape, c.in), c.r, c.slope, edgeMode),
                                       uniform(shape, c.want));
        }
    }
}

// L32f, 16 x 32, 1.0 on row 0 and 0 elsewhere, r = 128 (e = 0.5, w = 0.5), slope 0.25: wrapping
// rows give 0.5, 0.25 and 0.25 on rows 0, 1 and 31; under NoWrapY row 0 takes its own row as the
// row above, 0.75, and row 1 gives 0.25.
TEST(SlantedThreeTap, RowImpulse) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage input({PixelFormat::L32f, 4, 5});
    for (uint32_t x = 0; x < 16; ++x) input.f32(x, 0) = 1.0f;
    for (uint32_t edgeMode : {0u, uint32_t(NoWrapY)}) {
        const RowImage got = bench.run(threeTapRequest(kPasses[1], input, 128, 16384, edgeMode));
        for (uint32_t y = 0; y < 32; ++y) {
            float want = 0.0f;
            if (edgeMode == 0) want = y == 0 ? 0.5f : (y == 1 || y == 31) ? 0.25f : 0.0f;
            if (edgeMode != 0) want = y == 0 ? 0.75f : y == 1 ? 0.25f : 0.0f;
            for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(got.f32(x, y), want) << x << ", " << y << ", edge " << edgeMode;
        }
    }
}

// NoWrapX on 64 x 16, slope 5.3 (word 347341): the top taps of columns 0 to 5 both clamp to column
// 0 of the row above, the bottom taps of columns 58 to 63 to column 63; with x wrapping the same
// taps read the other side. Every row holds its column number, so a tap's value is its column.
TEST(SlantedThreeTap, ClampedTapsKeepToTheirRow) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage input({PixelFormat::L32f, 6, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 64; ++x) input.f32(x, y) = float(x);
    }
    const uint32_t r = 200;
    const SlantedBlurParams p = recordFor(PixelFormat::L32f, r, 347341);
    const float e = p.edgeWeight.f32, w = p.windowWeight.f32;
    // Fractions: top 65536 x - 347341 has 45875, bottom 65536 x + 347341 has 19661.
    const auto tap = [](float x0, float x1, uint32_t f) {
        return test::addF(test::mulF(test::mulF(float(f), test::subF(x1, x0)), 1.0f / 65536.0f), x0);
    };
    for (uint32_t edgeMode : {uint32_t(NoWrapX), 0u}) {
        const RowImage got = bench.run(threeTapRequest(kPasses[1], input, r, 347341, edgeMode));
        for (uint32_t x = 0; x < 64; ++x) {
            const int32_t t0 = int32_t(x) - 6, b0 = int32_t(x) + 5;
            float a = 0, b = 0;
            if (edgeMode != 0) {
                a = tap(float(t0 < 0 ? 0 : t0), float(t0 + 1 < 0 ? 0 : t0 + 1), 45875);
                b = tap(float(b0 > 63 ? 63 : b0), float(b0 + 1 > 63 ? 63 : b0 + 1), 19661);
                if (x <= 5) {
                    EXPECT_EQ(a, 0.0f);
                }
                if (x >= 58) {
                    EXPECT_EQ(b, 63.0f);
                }
            } else {
                a = tap(float((t0 + 64) % 64), float((t0 + 65) % 64), 45875);
                b = tap(float(b0 % 64), float((b0 + 1) % 64), 19661);
            }
            const float want = test::mulF(test::addF(test::mulF(test::addF(a, b), e), float(x)), w);
            for (uint32_t y = 0; y < 16; ++y) ASSERT_EQ(got.f32(x, y), want) << x << ", " << y << ", edge " << edgeMode;
        }
    }
}

// Under NoWrapX the groups whose taps reach past the image's sides gather each band's clamped
// pixels first: the bits of the reference for slopes of both signs, below, at and beyond a whole
// column a row (with and without a fraction), across several bands, for every format, with
// non-finite values of several payloads (floats) or the range's ends (integers) in the five columns
// at each side, where the clamped taps read.
TEST(SlantedThreeTap, ClampedSideGroupsKeepTheReferenceBits) {
    struct SideCase {
        uint32_t log2Width, log2Height, r;
        int32_t slope;
    };
    constexpr SideCase kCases[] = {
        {4, 4, 181, 65536}, {5, 6, 255, -65536}, {6, 5, 90, 65535},   {4, 6, 200, -1},
        {7, 4, 181, 46341}, {5, 5, 40, -98304},  {6, 6, 128, 262145}, {4, 5, 250, -16385},
    };
    const uint32_t floatEdges[] = {0x7FC00001u, 0xFFC0BEEFu, 0x7F800000u, 0xFF800000u, 0x7FA00000u, 0x80000000u};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 700;
    for (const Pass& pass : kPasses) {
        const bool isFloat = pass.format == PixelFormat::L32f || pass.format == PixelFormat::Rgba32f;
        for (const SideCase& c : kCases) {
            for (uint32_t edgeMode : {uint32_t(NoWrapX), uint32_t(NoWrapX | NoWrapY)}) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width)
                                                << " x " << (1u << c.log2Height) << ", r " << c.r << ", slope "
                                                << c.slope << ", edge " << edgeMode);
                RowImage input = test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++, {.edgeEvery = 0});
                uint32_t k = 0;
                for (uint32_t y = 0; y < input.height(); y += 3) {
                    for (uint32_t i = 0; i < 5; ++i) {
                        for (const uint32_t x : {i, input.width() - 1 - i}) {
                            const uint64_t at =
                                (uint64_t(y) * input.width() + x) * input.channels() + k % input.channels();
                            const uint32_t bits =
                                isFloat ? floatEdges[k % std::size(floatEdges)]
                                        : (k % 2 == 0 ? 0u : (pass.format == PixelFormat::L16 ? 32767u : 255u));
                            input.setSampleBits(at, bits);
                            ++k;
                        }
                    }
                }
                const RowImage got = bench.run(threeTapRequest(pass, input, c.r, c.slope, edgeMode));
                const RowImage want =
                    test::slanted::threeTapReference(input, recordFor(pass.format, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(got, want));
            }
        }
    }
}

// An input without pixel memory, or one of another format or size, reads as zero pixels.
TEST(SlantedThreeTap, UnreadableInputGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Pass& pass : kPasses) {
        const ImageShape shape{pass.format, 5, 4};
        test::KernelRequest request = threeTapRequest(pass, RowImage(shape), 100, 19661, 0);
        request.inputs = {RowImage()};
        bench.expectSameOnAllPaths(request, RowImage(shape));
        request.inputs = {test::randomImage({pass.format, 4, 4}, 3)};
        bench.expectSameOnAllPaths(request, RowImage(shape));
        const PixelFormat other = pass.format == PixelFormat::L16 ? PixelFormat::L32f : PixelFormat::L16;
        request.inputs = {test::randomImage({other, 5, 4}, 4)};
        bench.expectSameOnAllPaths(request, RowImage(shape));
    }
}

// Across the frame, every format from the least size (16 x 16) up, over slopes inside one row,
// several rows either way, whole heights of wrap, a zero word and the word of a non-finite slope,
// under every edge mode and on all paths: the bits of the frame's pass run over the transposed
// image and transposed back, and of its scalar reference (which takes positions exactly, so it
// leaves out the non-finite word, whose positions the passes take modulo 2^32).
TEST(SlantedThreeTapAcross, GivesTheBitsOfThePassOverTheTranspose) {
    struct Case {
        uint32_t log2Width, log2Height;
        uint32_t r;
        int32_t slope;  // 16.16 rows per column
    };
    constexpr Case kCases[] = {
        {4, 4, 200, 19661},          // the least size: one strip of the transpose
        {4, 4, 128, -1},             // the smallest upward word
        {5, 4, 255, 65536},          // one whole row per column
        {6, 5, 77, -65536 * 3 - 5},  // several rows up, past the edge
        {6, 4, 31, 1 << 20},         // 16 rows per column: whole heights of wrap
        {7, 4, 190, 0},              // straight beside the pixel
        {4, 5, 100, INT32_MIN},      // the word of an infinite slope
        // Lines at 10, 30, 135 and 170 degrees on wider and non-square images, so that a range
        // ends inside the row or holds only its last strip, or spans several blocks of strips,
        // at extents either side of the three-tap pass's own.
        {9, 4, 128, -37837},  // 150
        {8, 4, 221, 37837},   // 30: tan x 65536
        {8, 5, 1, 11556},     // 10
        {7, 6, 255, -65536},  // 135
        {5, 7, 254, -11556},  // 170
        {6, 7, 0, 37837 * 2},
        {7, 5, 128, 37837},  // 30 on 128 x 32: four blocks of strips a band, ranges ending inside one
        // 30 on 1024 x 32: L32f's blocks of 32 strips, eight a band, each walked two strips a turn
        // with one left over in the row's last block.
        {10, 5, 221, 37837},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 500;
    for (size_t f = 0; f < std::size(kAcrossPasses); ++f) {
        const Pass& across = kAcrossPasses[f];
        for (const Case& c : kCases) {
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapX), uint32_t(NoWrapY), 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(across.format) << ", " << (1u << c.log2Width)
                                                << " x " << (1u << c.log2Height) << ", r " << c.r << ", slope "
                                                << c.slope << ", edge " << edgeMode);
                const RowImage input = test::randomImage({across.format, c.log2Width, c.log2Height}, seed++);
                const RowImage got =
                    bench.run(threeTapRequest(across, input, c.r, c.slope, edgeMode, kOpBlurSlanted3TapAcross));
                const uint32_t frameEdges = (edgeMode & ~3u) | ((edgeMode & 1) << 1) | ((edgeMode >> 1) & 1);
                const RowImage frame =
                    bench.run(threeTapRequest(kPasses[f], test::transposed(input), c.r, c.slope, frameEdges));
                EXPECT_TRUE(test::sameSamples(got, test::transposed(frame)));
                if (c.slope == INT32_MIN) continue;
                const RowImage want =
                    test::slanted::threeTapAcrossReference(input, recordFor(across.format, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(got, want));
            }
        }
    }
}

// An input without pixel memory, or of another size or format, reads as zero pixels.
TEST(SlantedThreeTapAcross, UnreadableInputGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Pass& pass : kAcrossPasses) {
        const ImageShape shape{pass.format, 5, 4};
        test::KernelRequest request = threeTapRequest(pass, RowImage(shape), 100, 19661, 0, kOpBlurSlanted3TapAcross);
        request.inputs = {RowImage()};
        bench.expectSameOnAllPaths(request, RowImage(shape));
        request.inputs = {test::randomImage({pass.format, 4, 5}, 3)};
        bench.expectSameOnAllPaths(request, RowImage(shape));
        const PixelFormat other = pass.format == PixelFormat::L16 ? PixelFormat::L32f : PixelFormat::L16;
        request.inputs = {test::randomImage({other, 5, 4}, 4)};
        bench.expectSameOnAllPaths(request, RowImage(shape));
    }
}

}  // namespace
}  // namespace velnorath
