// Emboss kernels and the height gradient iterator: every format over a table of sizes, light
// records and edge modes through the bench's paths (split rectangles begin inside the image)
// against a scalar reference written from the formulas, literal columns worked out by hand, and the
// iterator's differences on ramps under both edge rules.
#include "kernels/filter/emboss.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/simd.h"
#include "kernels/emboss_reference.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/height_gradient.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

using namespace test::emboss_reference;

// Indexed by the variant number that requestFor computes, so the order here has to agree with
// variantForFormat. A swapped pair would run a kernel on pixels of another format.
constexpr KernelFn kKernels[] = {embossL16, embossL32f, embossRgba8, embossRgba32f};

// Float outputs are lit from a float height and integer outputs from a 16-bit one. The tests build
// their height images through this choice so that the kernel and the scalar reference read the
// same sample type.
PixelFormat heightFormatOf(PixelFormat f) {
    return f == PixelFormat::L32f || f == PixelFormat::Rgba32f ? PixelFormat::L32f : PixelFormat::L16;
}

// The operation code and the kernel pointer both come from the one variant number, so they cannot
// disagree. Input 0 is the image being lit and input 1 the height; the missing-input test relies
// on that order when it empties input 0. The parameter bytes are taken by value and moved into the
// request.
test::KernelRequest requestFor(const RowImage& a, const RowImage& height, std::vector<uint8_t> params,
                               uint32_t edgeMode) {
    const uint32_t variant = variantForFormat(0, uint32_t(a.format()));
    return {.opCode = kOpEmboss + variant,
            .kernel = kKernels[variant],
            .output = a.shape(),
            .inputs = {a, height},
            .params = std::move(params),
            .edgeMode = edgeMode};
}

using Size = test::Log2Size;
// Base-2 logarithms: 16 x 16, 64 x 16, 16 x 64 and 32 x 32 pixels. In tiles of 16 x 16 that is a
// single tile, one row of tiles, one column of tiles and a 2 x 2 block, so neighbours across tile
// borders are met on each axis separately and on both together.
constexpr Size kSizes[] = {{4, 4}, {6, 4}, {4, 6}, {5, 5}};

// One record of each format per case: ordinary lights, steep and negative ones, and in the integer
// formats the extremes of the 16-bit factors (only the low halves of the light words are read).
struct Light {
    EmbossParamsL16 l16;
    EmbossParamsL32f l32f;
    EmbossParamsRgba8 rgba8;
    EmbossParamsRgba32f rgba32f;
};
// The integer lights act as fractions of 65536. In the first L16 record 0x5a82 is 23170 and 0xa57e
// is -23170, so differences dx = dy = 1000 give 353 and -354, because the shift rounds down, and D
// = -1 instead of 0. In the third Rgba8 record the upper half of 0x12348000 must have no effect:
// the low half alone gives -32768. The float clamp flag is off in the first and third records and
// on in the second.
const Light kLights[] = {
    {{0x5a825a82u, 0xa57ea57eu, 2.5f, 0.75f},
     {1.0f, -0.5f, 1.0f, 1.0f, 0},
     {256, -436, 0x00ffffffu, 0x00ffffffu},
     {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, 1.0f, 0.0f, 0}},
    {{0x7fff7fffu, 0x00000000u, 2.0f, 2.0f},
     {-3.25f, 2.0f, 0.5f, 0.25f, 1},
     {30000, 32767, 0x00804020u, 0x0010e0ffu},
     {{0.25f, 0.5f, 2.0f, -1.0f}, {0.75f, 0.0f, 1.5f, 0.0f}, -4.0f, 0.125f, 1}},
    {{0x80008000u, 0x80008000u, 100.0f, 0.001f},
     {0.0f, 0.0f, 1.0f, 1.0f, 0},
     {-32767, 0x12348000, 0x00ffffffu, 0x00ffffffu},
     {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, 0.0f, 7.5f, 0}},
    // Strong lights: the L16 factors take f32(D) x f far beyond the 32-bit range on both sides.
    {{0x5a825a82u, 0xa57ea57eu, 3.0e6f, 5.0e5f},
     {1.0e30f, -2.0e30f, 1.0f, 1.0f, 0},
     {-32767, 32767, 0x00ffffffu, 0x00ffffffu},
     {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, 1.0e20f, -1.0e20f, 1}},
};

TEST(Emboss, EveryFormatLightAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    // Advanced twice per case, once for the image and once for the height, so the two inputs are
    // drawn from different seeds and a failing case can be repeated from its position in the
    // loops.
    uint32_t seed = 7;
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f}) {
        for (const Size& size : kSizes) {
            for (uint32_t edgeMode : test::kEveryEdgeMode) {
                // Bound by reference because the trace below obtains the light's index by
                // subtracting the array's address; a copy would make that subtraction meaningless.
                for (const Light& light : kLights) {
                    SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << (1u << size.log2Width)
                                                    << " x " << (1u << size.log2Height) << ", edge " << edgeMode
                                                    << ", light " << (&light - kLights));
                    const RowImage a = test::randomImage({format, size.log2Width, size.log2Height}, seed++);
                    const RowImage h =
                        test::randomImage({heightFormatOf(format), size.log2Width, size.log2Height}, seed++);
                    // Each format has its own parameter record, so the bytes given to the kernel
                    // and the record given to the reference must be the same member of the light.
                    // The default branch is Rgba32f, the one format left in the list.
                    switch (format) {
                        case PixelFormat::L16:
                            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.l16), edgeMode),
                                                       referenceL16(a, h, light.l16, edgeMode));
                            break;
                        case PixelFormat::L32f:
                            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.l32f), edgeMode),
                                                       referenceL32f(a, h, light.l32f, edgeMode));
                            break;
                        case PixelFormat::Rgba8:
                            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.rgba8), edgeMode),
                                                       referenceRgba8(a, h, light.rgba8, edgeMode));
                            break;
                        default:
                            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.rgba32f), edgeMode),
                                                       referenceRgba32f(a, h, light.rgba32f, edgeMode));
                            break;
                    }
                }
            }
        }
    }
}

// A 32 x 32 height of `value` on columns [from, from + 8) and 0 elsewhere.
RowImage heightBar(PixelFormat format, uint32_t from, float value) {
    // Just the bar is written, so the zeros elsewhere come from the newly built image. The width
    // is fixed at 32 columns and the loop does no bounds check: from may be at most 24.
    RowImage h({format, 5, 5});
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = from; x < from + 8; ++x) {
            // The value arrives as a float for both formats. The heights used here, 16384 and
            // 0.25, are exact in float, so the hand calculations see no rounding.
            if (format == PixelFormat::L16) {
                h.u16(x, y) = uint16_t(value);
            } else {
                h.f32(x, y) = value;
            }
        }
    }
    return h;
}

// Fills an image with one colour, given as one value per channel in channel order. The list should
// be as long as the format has channels, since its position is used directly as the channel index.
RowImage uniform(const ImageShape& shape, std::initializer_list<double> channels) {
    RowImage img(shape);
    for (uint32_t y = 0; y < img.height(); ++y) {
        for (uint32_t x = 0; x < img.width(); ++x) {
            uint32_t c = 0;
            for (double v : channels) {
                // The value is stored in the format's own units, without scaling: 100 means byte
                // 100 in Rgba8, and 0.5 means 0.5 in a float format. Integer values must therefore
                // already fit the sample type.
                if (shape.format == PixelFormat::Rgba8) img.u8(x, y, c) = uint8_t(v);
                if (shape.format == PixelFormat::L16) img.u16(x, y, c) = uint16_t(v);
                if (shape.format == PixelFormat::L32f || shape.format == PixelFormat::Rgba32f)
                    img.f32(x, y, c) = float(v);
                ++c;
            }
        }
    }
    return img;
}

// Float outputs of 32 MiB and more are stored bypassing the caches: the same bits as the formulas
// on every path, edge values included, with and without the clamp, wrapping and clamped.
TEST(Emboss, LargeStreamedFloatOutputsOnAllPaths) {
    struct Case {
        PixelFormat format;
        uint32_t log2Width, log2Height;
        uint32_t edgeMode;
        uint32_t light;  // index into kLights
    };
    // Each case is exactly 32 MiB: 4096 x 2048 x 4 bytes for L32f and 2048 x 1024 x 16 bytes for
    // Rgba32f, or the same with the sides exchanged. The four edge modes cover wrapping on both
    // axes, on neither, and on each axis alone. Light 1 turns the clamp on and light 0 leaves it
    // off.
    constexpr Case kCases[] = {
        {PixelFormat::L32f, 12, 11, 0, 1},
        {PixelFormat::L32f, 11, 12, NoWrapX | NoWrapY, 0},
        {PixelFormat::Rgba32f, 11, 10, NoWrapY, 0},
        {PixelFormat::Rgba32f, 10, 11, NoWrapX, 1},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 700;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2Width) << " x "
                                        << (1u << c.log2Height) << ", edge " << c.edgeMode << ", light " << c.light);
        const RowImage a = test::randomImage({c.format, c.log2Width, c.log2Height}, seed++);
        const RowImage h = test::randomImage({PixelFormat::L32f, c.log2Width, c.log2Height}, seed++);
        // Guards the purpose of the test: if the threshold were raised or a size reduced, the
        // comparisons would still pass without reaching the streamed stores. The 4 is the size of
        // one float channel.
        ASSERT_GE(uint64_t(a.width()) * a.height() * a.channels() * 4, kStreamingOutputBytes);
        const Light& light = kLights[c.light];
        if (c.format == PixelFormat::L32f) {
            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.l32f), c.edgeMode),
                                       referenceL32f(a, h, light.l32f, c.edgeMode));
        } else {
            bench.expectSameOnAllPaths(requestFor(a, h, test::paramBytes(light.rgba32f), c.edgeMode),
                                       referenceRgba32f(a, h, light.rgba32f, c.edgeMode));
        }
    }
}

// Columns worked out by hand: the rising edge of a bar lights column 8, the falling edge darkens
// column 16, every other column keeps its value.
TEST(Emboss, BarEdgesWorkedByHand) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    {
        // On column 8 the difference is 16384, so D = 16384 x 256 >> 16 = 64 and m = 128. The
        // factor byte 255 becomes 65535, the amount is 65535 x 128 >> 16 = 127, and 100 + 127 =
        // 227. On column 16 D is -64, and 100 - 127 is clamped to 0. The top byte of both colours
        // is 0, so alpha stays 200.
        const RowImage a = uniform({PixelFormat::Rgba8, 5, 5}, {100, 100, 100, 200});
        const RowImage got =
            bench.run(requestFor(a, heightBar(PixelFormat::L16, 8, 16384),
                                 test::paramBytes(EmbossParamsRgba8{256, 0, 0x00ffffffu, 0x00ffffffu}), 0));
        // Column 0 is included because the x axis wraps here: its left neighbour is column 31,
        // which is also outside the bar, so there is no step. Columns 7 and 9 check that the light
        // does not spread beside the edge.
        for (uint32_t x : {0u, 7u, 8u, 9u, 16u, 31u}) {
            const uint32_t want = x == 8 ? 227 : x == 16 ? 0 : 100;
            for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(got.u8(x, 3, c), want) << "column " << x;
            EXPECT_EQ(got.u8(x, 3, 3), 200) << "column " << x;
        }
    }
    {
        // The step is 0.25 with light and factors of 1, giving 0.5 + 0.25 and 0.5 - 0.25. These
        // values are exact in binary, which is why the comparison needs no tolerance.
        const RowImage a = uniform({PixelFormat::L32f, 5, 5}, {0.5});
        const RowImage got = bench.run(requestFor(a, heightBar(PixelFormat::L32f, 8, 0.25f),
                                                  test::paramBytes(EmbossParamsL32f{1.0f, 0.0f, 1.0f, 1.0f, 0}), 0));
        for (uint32_t x : {0u, 8u, 9u, 16u}) EXPECT_EQ(got.f32(x, 5), x == 8 ? 0.75f : x == 16 ? 0.25f : 0.5f);
    }
    {
        const RowImage a = uniform({PixelFormat::L16, 5, 5}, {16384});
        const EmbossParamsL16 p{0x7fff7fffu, 0, 2.0f, 2.0f};
        const RowImage got = bench.run(requestFor(a, heightBar(PixelFormat::L16, 8, 16384), test::paramBytes(p), 0));
        // Rising: 16384 x 32767 >> 16 = 8191, doubled to 16382, plus 16384 gives 32766. Falling:
        // the shift rounds down to -8192, doubled to -16384, which cancels the input to 0. The two
        // sides differ by one because of that rounding.
        for (uint32_t x : {0u, 8u, 9u, 16u}) EXPECT_EQ(got.u16(x, 9), x == 8 ? 32766 : x == 16 ? 0 : 16384);
        // Factors of 1e6: t = 8191 x 1e6 on the rising column saturates to 32767 (white, not the
        // conversion's -2^31), -8192 x 1e6 on the falling one to -32768.
        const EmbossParamsL16 strong{0x7fff7fffu, 0, 1.0e6f, 1.0e6f};
        const RowImage bright =
            bench.run(requestFor(a, heightBar(PixelFormat::L16, 8, 16384), test::paramBytes(strong), 0));
        // The final sum saturates too: 16384 + 32767 = 49151 is limited to 32767, and 16384 -
        // 32768 = -16384 is raised to 0.
        for (uint32_t x : {0u, 8u, 16u}) EXPECT_EQ(bright.u16(x, 9), x == 8 ? 32767 : x == 16 ? 0 : 16384);
        // The bar on columns 0-7: column 0 rises from column 31 when x wraps, and not under NoWrapX.
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapX)}) {
            const RowImage g =
                bench.run(requestFor(a, heightBar(PixelFormat::L16, 0, 16384), test::paramBytes(p), edgeMode));
            // When x wraps, column 31 holds 0 and the step is the same 16384 as on the rising edge
            // above, hence 32766. Under NoWrapX column 0 is compared with itself, so D is 0 and
            // the input remains.
            EXPECT_EQ(g.u16(0, 9), edgeMode == 0 ? 32766 : 16384);
        }
    }
    {
        const RowImage a = uniform({PixelFormat::Rgba32f, 5, 5}, {0.5, 0.5, 0.5, 0.5});
        for (uint32_t clamp : {0u, 1u}) {
            // With the clamp on, the light of 4 turns the 0.25 step into D = 1, so the results 1.5
            // and -0.5 really pass the limits and become 1 and 0. With the clamp off, a light of 1
            // gives 0.75 and 0.25. The fourth shadow factor is 0 while the fourth highlight factor
            // is 1, so alpha follows the rising edge but keeps 0.5 on the falling one.
            const EmbossParamsRgba32f p{{1, 1, 1, 1}, {1, 1, 1, 0}, clamp != 0 ? 4.0f : 1.0f, 0.0f, clamp};
            const RowImage got =
                bench.run(requestFor(a, heightBar(PixelFormat::L32f, 8, 0.25f), test::paramBytes(p), 0));
            const float rise = clamp != 0 ? 1.0f : 0.75f;
            const float fall = clamp != 0 ? 0.0f : 0.25f;
            for (uint32_t c = 0; c < 4; ++c) {
                EXPECT_EQ(got.f32(8, 2, c), rise) << "clamp " << clamp;
                EXPECT_EQ(got.f32(16, 2, c), c == 3 ? 0.5f : fall) << "clamp " << clamp;
                // Column 20 lies past the bar, on flat height, and must be untouched in both
                // modes.
                EXPECT_EQ(got.f32(20, 2, c), 0.5f) << "clamp " << clamp;
            }
        }
    }
}

// A very steep relief (D = -32768 after the 16-bit products) still darkens fully: 2 |D| saturates
// instead of wrapping to 0.
TEST(Emboss, Rgba8SteepestReliefSaturates) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // A single raised pixel, so its left and upper neighbours are both 0 and both differences are
    // 32767, the largest positive value of a signed 16-bit number.
    RowImage h({PixelFormat::L16, 4, 4});
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) h.u16(x, y) = (x == 5 && y == 5) ? 32767 : 0;
    const RowImage a = uniform({PixelFormat::Rgba8, 4, 4}, {200, 200, 200, 255});
    // Each product is 32767 x -32768 >> 16 = -16384, and the two add up to exactly -32768.
    // Doubling the magnitude gives 65536, which is limited to 65535; the amount then reaches 255
    // and 200 - 255 ends at 0. Alpha has a zero factor and keeps 255.
    const EmbossParamsRgba8 p{-32768, -32768, 0x00ffffffu, 0x00ffffffu};
    const RowImage got = bench.run(requestFor(a, h, test::paramBytes(p), 0));
    EXPECT_EQ(got.u8(5, 5, 0), 0);
    EXPECT_EQ(got.u8(5, 5, 3), 255);
}

TEST(Emboss, ZeroLightKeepsTheInput) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f}) {
        // Ordinary float samples: a zero light times an infinite slope is NaN.
        const test::RandomOptions options{.edgeEvery = 0};
        const RowImage a = test::randomImage({format, 5, 4}, 3, options);
        const RowImage h = test::randomImage({heightFormatOf(format), 5, 4}, 4, options);
        // 44 bytes hold the Rgba32f record, the largest: eight factors, two lights and the clamp
        // word. The smaller integer formats are given the same zero block. A zero clamp word also
        // matters for floats, since clamping would alter samples outside 0 to 1.
        std::vector<uint8_t> zero(44, 0);
        // For L32f the factors are 1 instead of 0, so here the zero lights alone have to cancel
        // the relief.
        if (format == PixelFormat::L32f) zero = test::paramBytes(EmbossParamsL32f{0.0f, 0.0f, 1.0f, 1.0f, 0});
        bench.expectSameOnAllPaths(requestFor(a, h, zero, 0), a);
    }
}

TEST(Emboss, MissingInputsGiveZerosOrTheInput) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage a = test::randomImage({PixelFormat::Rgba8, 5, 4}, 5);
    const RowImage h = test::randomImage({PixelFormat::L16, 5, 4}, 6);
    // Both lights and the highlight are nonzero, so using the height image by mistake would change
    // pixels and be noticed.
    const std::vector<uint8_t> p = test::paramBytes(EmbossParamsRgba8{256, 256, 0x00ffffffu, 0});
    test::KernelRequest unlit = requestFor(a, h, p, 0);
    // Emptied after the request is built, so the output keeps the shape taken from the image and
    // the expected result is a zero image of that size. With the height missing instead, the
    // expected result is the input itself.
    unlit.inputs[0] = RowImage();
    bench.expectSameOnAllPaths(unlit, RowImage(a.shape()));
    bench.expectSameOnAllPaths(requestFor(a, RowImage(), p, 0), a);
}

// ---- The iterator on its own -----------------------------------------------------------------------

// The differences of every pixel of the rectangle [x0, x1) x [y0, y1) of tiles, by coordinates.
struct Gradients {
    // Row-major over the whole image, whichever rectangle is walked. Pixels outside the rectangle
    // stay 0, so callers compare only the part they walked.
    std::vector<float> dx, dy;
};
// Drives the iterator in the order its state needs: init once, start-row before each row of tiles,
// begin before each strip, enough next calls to cover 16 rows, next-strip after it, and
// next-tile-row at the end of the row. The bounds are in tiles, with x1 and y1 exclusive.
Gradients walk(const ImageBuffer* height, bool floatHeight, uint32_t edgeMode, uint32_t x0, uint32_t y0, uint32_t x1,
               uint32_t y1) {
    const uint32_t w = imageWidth(height);
    Gradients g{std::vector<float>(size_t(w) * imageHeight(height)),
                std::vector<float>(size_t(w) * imageHeight(height))};
    HeightGradientIterator it;
    if (floatHeight) {
        // The start tile is given to the iterator only here. From then on it moves by its own
        // steps, so the loops below must visit strips strictly left to right and rows of tiles
        // downwards, or the results would be stored under the wrong coordinates.
        embossGradientInitL32f(&it, height, height, edgeMode, x0, y0);
    } else {
        embossGradientInitL16(&it, height, height, edgeMode, x0, y0);
    }
    for (uint32_t ty = y0; ty < y1; ++ty) {
        embossGradientStartRow(&it);
        for (uint32_t tx = x0; tx < x1; ++tx) {
            for (uint32_t s = 0; s < 4; ++s) {
                // A tile is walked as four strips, each 4 pixels wide and 16 rows high. Strip 2 of
                // tile 1 starts at x = 16 + 8 = 24.
                const uint32_t x = 16 * tx + 4 * s;
                if (floatHeight) {
                    embossGradientBeginL32f(&it);
                    // A float step returns one row of four pixels, so a strip takes 16 steps; the
                    // 16-bit branch gets two rows per step and takes 8.
                    for (uint32_t r = 0; r < 16; ++r) {
                        F32x4 dx, dy;
                        embossGradientNextL32f(&it, &dx, &dy);
                        for (uint32_t i = 0; i < 4; ++i) {
                            g.dx[(16 * ty + r) * w + x + i] = lanes(dx)[i];
                            g.dy[(16 * ty + r) * w + x + i] = lanes(dy)[i];
                        }
                    }
                } else {
                    embossGradientBeginL16(&it);
                    for (uint32_t r = 0; r < 16; r += 2) {
                        I16x8 dx, dy;
                        embossGradientNextL16(&it, &dx, &dy);
                        for (uint32_t i = 0; i < 8; ++i) {
                            // The eight lanes are two rows of four: the lane divided by 4 selects
                            // the row and the remainder the column. With r = 2, lane 5 is row 3 of
                            // the tile, second pixel of the strip.
                            const size_t at = (16 * ty + r + i / 4) * w + x + i % 4;
                            // The cast reads the lane as signed, so the bits 0xffff count as -1. A
                            // float represents each 16-bit integer exactly, so both height formats
                            // can share one result type.
                            g.dx[at] = float(int16_t(lanes(dx)[i]));
                            g.dy[at] = float(int16_t(lanes(dy)[i]));
                        }
                    }
                }
                // Called once per strip, also after the fourth, which is what takes the iterator
                // on to the next tile.
                embossGradientNextStrip(&it);
            }
        }
        embossGradientNextTileRow(&it);
    }
    return g;
}

// Rows (or, transposed, columns) holding 1000 x index: the differences are 1000 inside, and on
// the first row (column) 0 when clamped or 1000 - 32000 = -31000 when wrapping. Rectangles that
// begin at tile 1 take their neighbours from the image, as the whole-image walk does.
TEST(HeightGradient, RampsUnderBothEdgeRules) {
    for (bool floatHeight : {false, true}) {
        for (bool transposed : {false, true}) {
            RowImage rows({floatHeight ? PixelFormat::L32f : PixelFormat::L16, 5, 5});
            for (uint32_t y = 0; y < 32; ++y) {
                for (uint32_t x = 0; x < 32; ++x) {
                    // The largest height is 31 x 1000 = 31000, which fits a signed 16-bit value;
                    // the wrapped difference of -31000 fits as well.
                    const uint32_t v = 1000 * (transposed ? x : y);
                    if (floatHeight) {
                        rows.f32(x, y) = float(v);
                    } else {
                        rows.u16(x, y) = uint16_t(v);
                    }
                }
            }
            const test::TestImage image(rows);
            for (uint32_t edgeMode : {0u, uint32_t(NoWrapX | NoWrapY)}) {
                SCOPED_TRACE(testing::Message()
                             << "float " << floatHeight << ", transposed " << transposed << ", edge " << edgeMode);
                const Gradients whole = walk(image.get(), floatHeight, edgeMode, 0, 0, 2, 2);
                // Starts at pixel column 16, whose left neighbour, column 15, is outside the
                // rectangle. The next walk does the same for row 16 and the row above it.
                const Gradients right = walk(image.get(), floatHeight, edgeMode, 1, 0, 2, 2);
                const Gradients lower = walk(image.get(), floatHeight, edgeMode, 0, 1, 2, 2);
                for (uint32_t y = 0; y < 32; ++y) {
                    for (uint32_t x = 0; x < 32; ++x) {
                        const uint32_t along = transposed ? x : y;
                        // Only two edge modes are used, both axes wrapping or both clamped, so a
                        // nonzero mode is enough to mean clamped along the ramp.
                        const float step = along != 0 ? 1000.0f : edgeMode != 0 ? 0.0f : -31000.0f;
                        const size_t at = size_t(y) * 32 + x;
                        ASSERT_EQ(transposed ? whole.dx[at] : whole.dy[at], step) << x << ", " << y;
                        // Across the ramp the heights are equal, the wrapped edge included, so
                        // that difference is 0 everywhere. A swap of dx and dy would fail here.
                        ASSERT_EQ(transposed ? whole.dy[at] : whole.dx[at], 0.0f) << x << ", " << y;
                        // The partial walks left zeros outside their rectangles, so the comparison
                        // is limited to the half each one covered.
                        if (x >= 16) {
                            ASSERT_EQ(right.dx[at], whole.dx[at]) << x << ", " << y;
                            ASSERT_EQ(right.dy[at], whole.dy[at]) << x << ", " << y;
                        }
                        if (y >= 16) {
                            ASSERT_EQ(lower.dx[at], whole.dx[at]) << x << ", " << y;
                            ASSERT_EQ(lower.dy[at], whole.dy[at]) << x << ", " << y;
                        }
                    }
                }
            }
        }
    }
}

// 16-bit heights of 32767 next to 0: differences of +32767 and -32767, without wrapping.
TEST(HeightGradient, L16ExtremesDoNotWrap) {
    RowImage rows({PixelFormat::L16, 4, 4});
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) rows.u16(x, y) = (x & 1) != 0 ? 32767 : 0;
    const test::TestImage image(rows);
    // Clamping x matters for column 0: if it wrapped, its neighbour would be column 15, which
    // holds 32767, and the difference would be -32767 instead of the 0 expected below.
    const Gradients g = walk(image.get(), false, NoWrapX, 0, 0, 1, 1);
    EXPECT_EQ(g.dx[5 * 16 + 1], 32767.0f);
    EXPECT_EQ(g.dx[5 * 16 + 2], -32767.0f);
    EXPECT_EQ(g.dx[5 * 16 + 0], 0.0f);
}

}  // namespace
}  // namespace velnorath
