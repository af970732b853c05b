// Slanted box passes: every format over a table of sizes, extents, slope words and edge modes
// through the bench's paths (one range job, and 1, 2, 4 and 8 strips) against the scalar line
// simulation of slanted_blur_reference.h on random images with edge values mixed in; then the
// values worked out by hand from the formulas (rounded weights, running-sum rounding, the head
// and tail regimes, edge lanes), the zeroed columns of the double-width intermediate, and images
// the pass cannot read. Outputs large enough to be stored past the caches have cases of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/filter/blur_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/transform_sample.h"
#include "kernels/slanted_blur_reference.h"
#include "runtime/kernel_task.h"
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
    {PixelFormat::L16, blurSlantedBoxL16},
    {PixelFormat::L32f, blurSlantedBoxL32f},
    {PixelFormat::Rgba8, blurSlantedBoxRgba8},
    {PixelFormat::Rgba32f, blurSlantedBoxRgba32f},
};
const Pass& passOf(PixelFormat format) { return kPasses[variantForFormat(0, uint32_t(format))]; }

ImageShape outputShape(const ImageShape& input, uint32_t edgeMode) {
    ImageShape shape = input;
    if ((edgeMode & NoWrapX) != 0) shape.log2Width += 1;
    return shape;
}

test::KernelRequest boxRequest(const RowImage& input, uint32_t r, int32_t slope, uint32_t edgeMode) {
    const Pass& pass = passOf(input.format());
    return {.opCode = variantForFormat(kOpBlurSlantedBox, uint32_t(pass.format)),
            .kernel = pass.kernel,
            .output = outputShape(input.shape(), edgeMode),
            .inputs = {input},
            .params = test::paramBytes(recordFor(pass.format, r, slope)),
            .edgeMode = edgeMode};
}

// Every channel of every pixel set to v (an integer format takes it as an integer).
RowImage uniform(const ImageShape& shape, float v) {
    RowImage image(shape);
    for (uint64_t i = 0; i < image.sampleCount(); ++i) {
        if (test::slanted::isFloatFormat(shape.format)) {
            image.setSampleBits(i, std::bit_cast<uint32_t>(v));
        } else {
            image.setSampleBits(i, uint32_t(v));
        }
    }
    return image;
}

// Every sample of the columns from `firstColumn` on equals v (bit for bit for floats).
void expectColumnsEqual(const RowImage& got, uint32_t firstColumn, float v, const char* what) {
    for (uint32_t y = 0; y < got.height(); ++y) {
        for (uint32_t x = firstColumn; x < got.width(); ++x) {
            for (uint32_t c = 0; c < got.channels(); ++c) {
                const uint64_t i = (uint64_t(y) * got.width() + x) * got.channels() + c;
                const uint32_t want =
                    test::slanted::isFloatFormat(got.format()) ? std::bit_cast<uint32_t>(v) : uint32_t(v);
                ASSERT_EQ(got.sampleBits(i), want) << what << ": " << test::describeSample(got, i);
            }
        }
    }
}

struct BoxCase {
    uint32_t log2Width, log2Height;  // of the frame
    uint32_t r;
    int32_t slope;  // |slope| H <= 65536 W, so that the intermediate holds every line
};
constexpr BoxCase kBoxCases[] = {
    {4, 4, 256, 19661},               // R = 1 without fraction, slope 0.3
    {5, 5, 384 + 17, -1},             // the smallest leftward word: fraction 65535 from row 1
    {4, 4, 256 * 3 + 200, 65536},     // whole columns per row: lanes sit on column W - 1 with f = 0
    {4, 4, 256 * 2 + 5, -16384},      // a quarter column leftward
    {4, 6, 256 * 5 + 77, 16383},      // a tall image, lines entering from the left
    {6, 5, 256 * 10 + 200, -131069},  // about two columns per row leftward
    {5, 6, 256 * 31 + 255, 8000},     // 2R + 1 = H - 1, the widest window
    {6, 4, 256 * 7 + 1, 262143},      // four columns per row on a wide image
    {4, 5, 256 * 2, 1},               // a line that barely moves: 32-bit wrap in the edge rows
    {4, 9, 256 * 30 + 40, 2000},      // a window of 63 rows
    {4, 9, 256 * 126 + 9, -1700},     // the largest window whose samples a ring of 256 rows holds
    {4, 9, 256 * 127 + 50, 1500},     // each sample taken twice in Rgba32f
    {4, 10, 256 * 254 + 40, 2000},    // the largest window for 512 rows (Rgba8)
    {4, 11, 256 * 509 + 9, -1700},    // the largest for 1024 rows, four rows at a time too
    {4, 11, 256 * 511 + 50, 1500},    // each sample taken twice in every format
    {7, 5, 256 * 4 + 100, 30000},     // eight blocks of 16 columns: runs of four walked together
    {6, 6, 256 * 4, 37837},           // R = 4 at 30 degrees across a square frame
};
constexpr uint32_t kBoxEdgeModes[] = {0u, uint32_t(NoWrapX), uint32_t(NoWrapY), 0xFFFFFFFFu};

TEST(SlantedBox, EveryFormatExtentSlopeAndEdgeModeOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const Pass& pass : kPasses) {
        for (const BoxCase& c : kBoxCases) {
            for (uint32_t edgeMode : kBoxEdgeModes) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width)
                                                << " x " << (1u << c.log2Height) << ", r " << c.r << ", slope "
                                                << c.slope << ", edge " << edgeMode);
                // Edge values more sparsely: one NaN in a running sum would spoil the rest of its
                // column and hide every later fault.
                const RowImage input =
                    test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++, {.edgeEvery = 97});
                const RowImage got = bench.run(boxRequest(input, c.r, c.slope, edgeMode));
                const RowImage want =
                    test::slanted::boxReference(input, recordFor(pass.format, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(got, want));
            }
        }
    }
}

// The passes across (Rgba32f, and L32f, which turns its frame rows out of the input four at a
// time) read the frame's transpose from their H x W input: the bits of the box pass over the
// transposed image, and of the scalar reference over it, for every case and edge mode of the table
// above (rings and the long window, both signs of slope, lines moving by more than a strip a row,
// sizes 16 to 512, non-square both ways), and zero pixels for an input they cannot read (the
// frame's own size, unless square, is one).
struct AcrossPass {
    PixelFormat format;
    uint16_t opCode;
    KernelFn kernel;
};
constexpr AcrossPass kAcrossPasses[] = {
    {PixelFormat::Rgba32f, kOpBlurSlantedBoxAcrossRgba32f, blurSlantedBoxAcrossRgba32f},
    {PixelFormat::L32f, kOpBlurSlantedBoxAcrossL32f, blurSlantedBoxAcrossL32f},
};

test::KernelRequest acrossRequest(const RowImage& input, uint32_t r, int32_t slope, uint32_t edgeMode) {
    const PixelFormat format = input.format() == PixelFormat::L32f ? PixelFormat::L32f : PixelFormat::Rgba32f;
    const AcrossPass& pass = kAcrossPasses[format == PixelFormat::L32f ? 1 : 0];
    const ImageShape frame{format, input.shape().log2Height, input.shape().log2Width};
    return {.opCode = pass.opCode,
            .kernel = pass.kernel,
            .output = outputShape(frame, edgeMode),
            .inputs = {input},
            .params = test::paramBytes(recordFor(format, r, slope)),
            .edgeMode = edgeMode};
}

TEST(SlantedBox, AcrossIsTheBoxPassOfTheTransposedImage) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 900;
    for (const AcrossPass& pass : kAcrossPasses) {
        for (const BoxCase& c : kBoxCases) {
            for (uint32_t edgeMode : kBoxEdgeModes) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(pass.format) << ", frame "
                                                << (1u << c.log2Width) << " x " << (1u << c.log2Height) << ", r " << c.r
                                                << ", slope " << c.slope << ", edge " << edgeMode);
                const RowImage input =
                    test::randomImage({pass.format, c.log2Height, c.log2Width}, seed++, {.edgeEvery = 97});
                const RowImage frame = test::transposed(input);
                const RowImage got = bench.run(acrossRequest(input, c.r, c.slope, edgeMode));
                EXPECT_TRUE(test::sameSamples(got, bench.run(boxRequest(frame, c.r, c.slope, edgeMode))));
                EXPECT_TRUE(test::sameSamples(
                    got, test::slanted::boxReference(frame, recordFor(pass.format, c.r, c.slope), edgeMode)));
            }
        }
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapX)}) {
            test::KernelRequest request = acrossRequest(RowImage({pass.format, 4, 5}), 700, 19661, edgeMode);
            request.inputs = {RowImage()};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
            request.inputs = {test::randomImage({pass.format, 5, 4}, 3)};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
            const PixelFormat other = pass.format == PixelFormat::L32f ? PixelFormat::Rgba32f : PixelFormat::L32f;
            request.inputs = {test::randomImage({other, 4, 5}, 4)};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
        }
    }
}

// An output of at least kStreamingOutputBytes is stored past the caches: the bits of the reference
// still, for each kind of sums that does so, on both walks (the ring, and a window too long for
// it: R above 126 in Rgba32f), under NoWrapX (an intermediate twice the frame's width) and in the
// passes across; Rgba8 with its narrow sums and its wide ones. One test per case, so that the
// large cases run side by side.
struct LargeBoxCase {
    const char* name;
    PixelFormat format;
    uint32_t log2Width, log2Height;  // of the frame
    uint32_t r;
    int32_t slope;
    uint32_t edgeMode;
    bool across;
    uint32_t seed;
};
constexpr LargeBoxCase kLargeBoxCases[] = {
    {"L32fRing", PixelFormat::L32f, 11, 11, 256 * 4 + 100, 37837, NoWrapX | NoWrapY, false, 700},
    {"Rgba8NarrowSums", PixelFormat::Rgba8, 12, 11, 256 * 4, -30000, 0, false, 701},
    {"Rgba8WideSums", PixelFormat::Rgba8, 11, 11, 256 * 300 + 7, 30000, NoWrapX, false, 702},
    {"Rgba32fLongWindow", PixelFormat::Rgba32f, 10, 10, 256 * 150 + 9, -37837, NoWrapX, false, 703},
    {"Rgba32fAcross", PixelFormat::Rgba32f, 11, 10, 256 * 16, 19661, NoWrapY, true, 704},
    {"L32fAcross", PixelFormat::L32f, 11, 12, 256 * 6 + 31, -37837, NoWrapY, true, 705},
};

class SlantedBoxLarge : public testing::TestWithParam<LargeBoxCase> {};

TEST_P(SlantedBoxLarge, OutputsStoredPastTheCachesKeepTheBits) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const LargeBoxCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2Width) << " x "
                                    << (1u << c.log2Height) << ", r " << c.r << ", edge " << c.edgeMode
                                    << (c.across ? ", across" : ""));
    const RowImage input =
        test::randomImage({c.format, c.across ? c.log2Height : c.log2Width, c.across ? c.log2Width : c.log2Height},
                          c.seed, {.edgeEvery = 97});
    const test::KernelRequest request =
        c.across ? acrossRequest(input, c.r, c.slope, c.edgeMode) : boxRequest(input, c.r, c.slope, c.edgeMode);
    const ImageShape& out = request.output;
    ASSERT_GE(uint64_t(out.width()) * out.height() * test::channelCount(c.format) * test::channelBytes(c.format),
              kStreamingOutputBytes);
    const RowImage want = test::slanted::boxReference(c.across ? test::transposed(input) : input,
                                                      recordFor(c.format, c.r, c.slope), c.edgeMode);
    EXPECT_TRUE(test::sameSamples(bench.run(request), want));
}

INSTANTIATE_TEST_SUITE_P(Cases, SlantedBoxLarge, testing::ValuesIn(kLargeBoxCases),
                         [](const testing::TestParamInfo<LargeBoxCase>& info) { return info.param.name; });

// A uniform 1.0 (L32f and Rgba32f, 64 x 64, slope 0.3) stays 1.0 at r = 256, 384, 511, 512 and
// 2000: the weights are used as rounded, and at r = 1000 (R = 3, e = 0.90625, w = 256 / 2256)
// every output is 0.99999994, on every path of the edges. Under NoWrapX the columns below c0 are
// zero and every later one holds a line through the image.
TEST(SlantedBox, UniformFloatImagesKeepTheirValueUpToTheRoundedWeights) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const int32_t slope = 19661;
    for (PixelFormat format : {PixelFormat::L32f, PixelFormat::Rgba32f}) {
        const RowImage input = uniform({format, 6, 6}, 1.0f);
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapX), uint32_t(NoWrapY), 0xFFFFFFFFu}) {
            const uint32_t first = (edgeMode & NoWrapX) != 0 ? 64 - 20 : 0;  // c0 = floor4(-0.3 x 64) + 64
            for (uint32_t r : {256u, 384u, 511u, 512u, 2000u, 1000u}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << uint32_t(format) << ", edge " << edgeMode << ", r " << r);
                const RowImage got = bench.run(boxRequest(input, r, slope, edgeMode));
                expectColumnsEqual(got, first, r == 1000 ? 0.99999994f : 1.0f, "uniform");
                for (uint32_t x = 0; x < first; ++x) ASSERT_EQ(got.f32(x, 7, 0), 0.0f) << "column " << x;
            }
        }
    }
}

// L16, 16 x 64 of 1000, slope 0.3, both axes wrapped: the samples lose one or two steps (weights
// 65535 - f), so r = 512 gives 998 or 999 and r = 1000 gives 998 everywhere; 2 gives 0 at r = 1000.
TEST(SlantedBox, UniformL16ImagesLoseTheSamplingSteps) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage thousand = uniform({PixelFormat::L16, 4, 6}, 1000);
    const RowImage at512 = bench.run(boxRequest(thousand, 512, 19661, 0));
    for (uint16_t v : at512.samples<uint16_t>()) ASSERT_TRUE(v == 998 || v == 999) << v;
    expectColumnsEqual(bench.run(boxRequest(thousand, 1000, 19661, 0)), 0, 998, "1000 at r = 1000");
    expectColumnsEqual(bench.run(boxRequest(uniform({PixelFormat::L16, 4, 6}, 2), 1000, 19661, 0)), 0, 0, "2");
}

// 16 x 32, 1.0 (L32f) or 1000 (L16) on row 0, r = 512 (R = 2, e = 0, w = 0.2), slope 0.25. Under
// NoWrapY the head's three copies of T fall out one row at a time: rows 0, 1 and 2 are 3w, 2w and
// w (0.6, 0.4 and 0.2 in single precision; 599, 399 and 199 in L16). Wrapping rows spread the row
// over rows 30, 31, 0, 1 and 2 at w each (199 in L16, its samples being 999).
TEST(SlantedBox, RowImpulseThroughHeadAndWrap) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const float w = 0.2f;
    for (PixelFormat format : {PixelFormat::L32f, PixelFormat::L16}) {
        RowImage input({format, 4, 5});
        for (uint32_t x = 0; x < 16; ++x) {
            if (format == PixelFormat::L16) {
                input.u16(x, 0) = 1000;
            } else {
                input.f32(x, 0) = 1.0f;
            }
        }
        for (uint32_t edgeMode : {uint32_t(NoWrapY), 0u}) {
            const RowImage got = bench.run(boxRequest(input, 512, 16384, edgeMode));
            for (uint32_t y = 0; y < 32; ++y) {
                float want = 0.0f;
                uint32_t want16 = 0;
                if (edgeMode != 0 && y <= 2) {
                    want = test::mulF(float(3 - y), w);
                    want16 = 599 - 200 * y;
                } else if (edgeMode == 0 && (y <= 2 || y >= 30)) {
                    want = w;
                    want16 = 199;
                }
                for (uint32_t x = 0; x < 16; ++x) {
                    if (format == PixelFormat::L16) {
                        ASSERT_EQ(got.u16(x, y), want16) << x << ", " << y << ", edge " << edgeMode;
                    } else {
                        ASSERT_EQ(got.f32(x, y), want) << x << ", " << y << ", edge " << edgeMode;
                    }
                }
            }
        }
    }
}

// Both axes wrapped, r = 512, slope 0.25, 16 x 32 of 1.0 with 1e8 on row 10 (L32f, and every
// channel of Rgba32f, 64 rows): rows 0-7 give 1.0 and rows 8-12 2e7; from row 13 on 0.6, since the
// ones that entered the running sum beside 1e8 were absorbed and do not come back. L16 has exact
// sums and no such effect.
TEST(SlantedBox, RunningSumAbsorbsSmallValuesBesideALargeOne) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (PixelFormat format : {PixelFormat::L32f, PixelFormat::Rgba32f}) {
        RowImage input = uniform({format, 4, format == PixelFormat::L32f ? 5u : 6u}, 1.0f);
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t c = 0; c < input.channels(); ++c) input.f32(x, 10, c) = 1e8f;
        }
        const RowImage got = bench.run(boxRequest(input, 512, 16384, 0));
        for (uint32_t y = 0; y < input.height(); ++y) {
            const float want = y <= 7 ? 1.0f : y <= 12 ? 2e7f : 0.6f;
            for (uint32_t x = 0; x < 16; ++x) {
                for (uint32_t c = 0; c < input.channels(); ++c) {
                    ASSERT_EQ(got.f32(x, y, c), want) << x << ", " << y << " channel " << c;
                }
            }
        }
    }
}

// NoWrapX with wrapping rows, r = 256, slope word -1 (X(1) = 65536 k - 1, f = 65535 on row 1), a
// 16 x 32 L16 image of 1000 whose column 0 is 9000 and column 15 is 100: the line starting at
// column 16 (output column 16) is off the image or on its last column with a fraction on every
// row, so it carries column 15 of row 0 where it entered, 100, and never sees column 0.
TEST(SlantedBox, LineBesideTheImageCarriesItsEdgePixel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage input = uniform({PixelFormat::L16, 4, 5}, 1000);
    for (uint32_t y = 0; y < 32; ++y) {
        input.u16(0, y) = 9000;
        input.u16(15, y) = 100;
    }
    const RowImage got = bench.run(boxRequest(input, 256, -1, NoWrapX));
    ASSERT_EQ(got.width(), 32u);
    for (uint32_t y = 0; y < 32; ++y) ASSERT_EQ(got.u16(16, y), 100) << "row " << y;
}

// Rgba32f under NoWrapX and NoWrapY, 16 x 16, slope word 1: the line of column 15 lies on the last
// column with fraction 0 on row 0 only, where it keeps the pixel (3, 6, 9, 12); from row 1 on its
// fraction is not 0 and it takes the whole right edge pixel of row 0, never column 15 of its own
// row (1000) nor column 0. At r = 256 (w = 1/3 rounded) the window of three such samples is the
// pixel again.
TEST(SlantedBox, LastColumnKeepsItsSampleOnlyWithoutFraction) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage input({PixelFormat::Rgba32f, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t c = 0; c < 4; ++c) input.f32(15, y, c) = y == 0 ? float(3 * (c + 1)) : 1000.0f;
    }
    const RowImage got = bench.run(boxRequest(input, 256, 1, NoWrapX | NoWrapY));
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(got.f32(16 + 15, y, c), float(3 * (c + 1))) << y << " channel " << c;
    }
}

// Rgba32f: 16 x 64 of 0.3f, r = 20 x 256 + 128 (R = 20, e = 0.5): the running sum's rounding shows
// in the last bits, 0.30000010 with wrapping rows and 0.30000007 under NoWrapY, whose fill starts
// from f32(R) x T.
TEST(SlantedBox, FillOrderShowsInTheLastBits) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage input = uniform({PixelFormat::Rgba32f, 4, 6}, 0.3f);
    expectColumnsEqual(bench.run(boxRequest(input, 20 * 256 + 128, 19661, 0)), 0, 0.30000010f, "wrapping");
    expectColumnsEqual(bench.run(boxRequest(input, 20 * 256 + 128, 19661, NoWrapY)), 0, 0.30000007f, "NoWrapY");
}

// Rgba32f, both axes wrapped, r = 512, a NaN in every channel of row 10 of an image of 1.0: rows 0
// to 6 stay finite; row 7 takes the NaN through its end row (weight e = 0) and every later row
// keeps it, since the running sum never recovers.
TEST(SlantedBox, NaNStaysInTheRunningSum) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage input = uniform({PixelFormat::Rgba32f, 4, 5}, 1.0f);
    for (uint32_t x = 0; x < 16; ++x) {
        for (uint32_t c = 0; c < 4; ++c) input.f32(x, 10, c) = std::numeric_limits<float>::quiet_NaN();
    }
    const RowImage got = bench.run(boxRequest(input, 512, 16384, 0));
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ(std::isnan(got.f32(x, y, c)), y >= 7) << x << ", " << y << " channel " << c;
            }
        }
    }
}

// Rgba8 uniform images, 16 x H with H > 2R + 1, slope 1.0 so that every sample is a pixel (equal
// neighbours interpolated may lose a step): 0 stays 0 and 255 stays 255 up to R = 10; R = 11
// with fraction 4 gives 254; r = 256 (W1 = 21845, E = 256) takes 100 to 99 and keeps 128; r = 384
// (W1 = 16384) keeps 100; r = 511 (E = 65536, full end rows) keeps 200. Large radii drift with the
// integer window weight: 200 gives 197 at R = 900 (W1 = 36), 201 at R = 1000 (W1 = 33) and 195 at
// R = 2000 (W1 = 16). Radii up to 127 keep the sums in 16 bits: 255 at R = 127 with full end rows
// (W1 = 255) sums to J + S = 1020 + 253 x 255 = 65535, the most they hold, and gives 254; at R = 128
// (W1 = 255, E = 256) J + S = 511 + 255 x 255 = 65536 and gives 255.
TEST(SlantedBox, Rgba8WindowWeightIsAnInteger) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        uint32_t r;
        float in, want;
        uint32_t log2Height;
    };
    const Case kCases[] = {
        {256, 0, 0, 4},
        {256 * 10 + 255, 0, 0, 5},
        {256, 255, 255, 4},
        {256 * 10 + 200, 255, 255, 5},
        {256 * 11 + 4, 255, 254, 5},
        {256, 100, 99, 4},
        {256, 128, 128, 4},
        {384, 100, 100, 4},
        {511, 200, 200, 4},
        {900 * 256, 200, 197, 11},
        {1000 * 256, 200, 201, 11},
        {2000 * 256, 200, 195, 12},
        {127 * 256 + 255, 255, 254, 9},
        {128 * 256, 255, 255, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "r " << c.r << ", value " << c.in);
        const RowImage input = uniform({PixelFormat::Rgba8, 4, c.log2Height}, c.in);
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapY)}) {
            expectColumnsEqual(bench.run(boxRequest(input, c.r, 65536, edgeMode)), 0, c.want, "Rgba8");
        }
    }
}

// Rgba8 past R = 127 keeps its sums in 32-bit integers where the reference keeps them in f32: the
// same bits while every sum is an integer below 2^24. Images that push the sums and the slide the
// hardest (all 0, all 255, rows alternating 0 and 255 so that every slide moves a sum by 255 either
// way, and 0 or 255 at random), at the narrow sums' last radius and the wide sums' first, fractional
// radii, the ring's last window and the first past it, and the planner's cap (R = H / 2 - 1), both
// slope signs, every edge mode, against the scalar reference.
TEST(SlantedBox, Rgba8WideSumsGiveTheFloatSumsBitsAtExtremeSamples) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const BoxCase kCases[] = {
        {4, 9, 256 * 127 + 255, 1900},   // the last radius of the 16-bit sums, full end rows
        {4, 9, 256 * 128, -2048},        // the first of the 32-bit ones
        {5, 9, 256 * 128 + 1, 4000},     // with the smallest fraction
        {4, 10, 256 * 200 + 129, -1},    // fraction 65535 from row 1
        {6, 10, 256 * 254 + 255, 4096},  // the last window a ring of 512 rows holds
        {4, 10, 256 * 255, -1000},       // the first whose leaving row is sampled again
        {5, 11, 256 * 600 + 77, 1000},
        {4, 11, 256 * 1023, -500},  // the planner's cap for 2048 rows
    };
    enum class Fill { Zero, Full, AlternateRows, RandomExtremes };
    uint32_t seed = 1300;
    for (const BoxCase& c : kCases) {
        for (Fill fill : {Fill::Zero, Fill::Full, Fill::AlternateRows, Fill::RandomExtremes}) {
            RowImage input({PixelFormat::Rgba8, c.log2Width, c.log2Height});
            uint32_t state = seed++;
            for (uint64_t i = 0; i < input.sampleCount(); ++i) {
                const uint64_t row = i / (uint64_t(input.width()) * 4);
                state = state * 1664525u + 1013904223u;
                const bool full = fill == Fill::Full || (fill == Fill::AlternateRows && (row & 1) != 0) ||
                                  (fill == Fill::RandomExtremes && (state >> 31) != 0);
                input.setSampleBits(i, full ? 255u : 0u);
            }
            for (uint32_t edgeMode : kBoxEdgeModes) {
                SCOPED_TRACE(testing::Message() << (1u << c.log2Width) << " x " << (1u << c.log2Height) << ", r "
                                                << c.r << ", slope " << c.slope << ", fill " << int(fill) << ", edge "
                                                << edgeMode);
                const RowImage want =
                    test::slanted::boxReference(input, recordFor(PixelFormat::Rgba8, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(bench.run(boxRequest(input, c.r, c.slope, edgeMode)), want));
            }
        }
    }
}

// The double-width intermediate (slope > 0, so c0 > 0) comes out the same whether its memory
// held the canary or zeros: the columns below c0 are written as zeros. So the affine unshear that
// follows, whose bilinear taps reach those columns, gives the same node image.
TEST(SlantedBox, IntermediateDoesNotDependOnEarlierMemory) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage input = test::randomImage({PixelFormat::L32f, 5, 5}, 11, {.edgeEvery = 0});
    const int32_t slope = 32768 + 7;  // c0 = floor4((-slope x 32) >> 16) + 32 = -20 + 32
    test::KernelRequest request = boxRequest(input, 3 * 256 + 50, slope, NoWrapX);
    const RowImage overCanary = bench.run(request);
    request.initialOutput = RowImage(request.output);
    const RowImage overZeros = bench.run(request);
    EXPECT_TRUE(test::sameSamples(overCanary, overZeros));
    EXPECT_TRUE(test::sameSamples(
        overCanary, test::slanted::boxReference(input, recordFor(PixelFormat::L32f, 3 * 256 + 50, slope), NoWrapX)));
    const int64_t c0 = test::slanted::firstColumn(slope, 32, 32);
    ASSERT_GT(c0, 0);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < uint32_t(c0); ++x) ASSERT_EQ(overCanary.f32(x, y), 0.0f) << x << ", " << y;
    }

    // The unshear: source (x - s y + s / 2 + W, y) for output (x, y), bilinear, both axes wrapping.
    const float s = float(slope) / 65536.0f;
    const AffineMatrix8 matrix{1.0f, -s, 0.0f, s / 2 + 32.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    RowImage matrixImage({PixelFormat::Rgba8, 3, 3});
    std::memcpy(matrixImage.bytes().data(), &matrix, sizeof(matrix));
    const auto unshear = [&](const RowImage& intermediate) {
        return bench.run({.opCode = 0x0f01,
                          .kernel = transformSampleL32f,
                          .output = input.shape(),
                          .inputs = {intermediate, RowImage(), matrixImage},
                          .edgeMode = kResampleBilinear});
    };
    EXPECT_TRUE(test::sameSamples(unshear(overCanary), unshear(overZeros)));
}

// The L32f unshear across (0x040e) gives the bits of the bilinear affine sampling it stands for,
// (x, y) -> (-s x + y + tx, x) with tx = s / 2, plus W for s > 0, both axes wrapping, over the
// intermediates of H x W node images (2W x H): slopes of both signs, below and above a quarter
// column per column, with and without a fraction, and far past a strip, on square and non-square
// images, the edge values dense enough that neighbouring NaNs of different payloads meet; then zero
// pixels for an input it cannot read.
TEST(SlantedBox, UnshearAcrossIsTheBilinearAffineSampling) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    constexpr float kSlopes[] = {0.17633f, -0.17633f, 0.57735f, -0.57735f, 0.25f, -0.9999f, 0.0625f, 3.7f, -2.25f};
    constexpr uint32_t kSizes[][2] = {{4, 4}, {6, 5}, {5, 6}, {7, 4}};  // log2 of the node image's W x H
    uint32_t seed = 1200;
    for (const auto& size : kSizes) {
        for (float slope : kSlopes) {
            const uint32_t w = 1u << size[0];
            SCOPED_TRACE(testing::Message() << "node " << w << " x " << (1u << size[1]) << ", slope " << slope);
            const RowImage intermediate =
                test::randomImage({PixelFormat::L32f, size[1] + 1, size[0]}, seed++, {.edgeEvery = 3});
            const float offset = slope / 2.0f + (slope > 0.0f ? float(1u << size[1]) : 0.0f);
            const AffineMatrix8 matrix{-slope, 1.0f, 0.0f, offset, 1.0f, 0.0f, 0.0f, 0.0f};
            RowImage matrixImage({PixelFormat::Rgba8, 3, 3});
            std::memcpy(matrixImage.bytes().data(), &matrix, sizeof(matrix));
            const ImageShape node{PixelFormat::L32f, size[0], size[1]};
            const RowImage want = bench.run({.opCode = 0x0f01,
                                             .kernel = transformSampleL32f,
                                             .output = node,
                                             .inputs = {intermediate, RowImage(), matrixImage},
                                             .edgeMode = kResampleBilinear});
            const test::KernelRequest request = {.opCode = kOpBlurSlantedUnshearAcrossL32f,
                                                 .kernel = unshearSlantedAcrossL32f,
                                                 .output = node,
                                                 .inputs = {intermediate},
                                                 .params = test::paramBytes(SlantedUnshearParams{-slope, offset})};
            bench.expectSameOnAllPaths(request, want);
        }
    }
    test::KernelRequest request = {.opCode = kOpBlurSlantedUnshearAcrossL32f,
                                   .kernel = unshearSlantedAcrossL32f,
                                   .output = {PixelFormat::L32f, 5, 4},
                                   .inputs = {RowImage()},
                                   .params = test::paramBytes(SlantedUnshearParams{-0.3f, 0.15f})};
    bench.expectSameOnAllPaths(request, RowImage(request.output));
    // The right input is 32 x 32 for the 32 x 16 node image.
    for (const ImageShape& wrong : {ImageShape{PixelFormat::L32f, 6, 5}, ImageShape{PixelFormat::Rgba32f, 5, 5},
                                    ImageShape{PixelFormat::L32f, 5, 4}}) {
        request.inputs = {test::randomImage(wrong, 5)};
        bench.expectSameOnAllPaths(request, RowImage(request.output));
    }
}

// The unshears down the frame (0x040f-0x0412) give the bits of the bilinear affine sampling they
// stand for, (x, y) -> (x - s y + tx, y) with tx = s / 2, plus W for s > 0, both axes wrapping, over
// the intermediates of W x H node images (2W x H): every format, slopes of both signs, below and
// above a quarter column per row, with and without a fraction, and far past a strip, on square and
// non-square images, the edge values dense enough that neighbouring NaNs of different payloads
// meet and L16 samples above 32767 (which the sampling reads as 32767) sit beside 0 and 32767;
// then zero pixels for an input it cannot read.
TEST(SlantedBox, UnshearDownIsTheBilinearAffineSampling) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Unshear {
        PixelFormat format;
        uint32_t opCode;
        KernelFn kernel;
        uint32_t samplingOpCode;
        KernelFn sampling;
    };
    constexpr Unshear kUnshears[] = {
        {PixelFormat::L32f, kOpBlurSlantedUnshearL32f, unshearSlantedL32f, 0x0f01, transformSampleL32f},
        {PixelFormat::Rgba32f, kOpBlurSlantedUnshearRgba32f, unshearSlantedRgba32f, 0x0f03, transformSampleRgba32f},
        {PixelFormat::Rgba8, kOpBlurSlantedUnshearRgba8, unshearSlantedRgba8, 0x0f02, transformSampleRgba8},
        {PixelFormat::L16, kOpBlurSlantedUnshearL16, unshearSlantedL16, 0x0f00, transformSampleL16},
    };
    constexpr float kSlopes[] = {0.17633f, -0.17633f, 0.57735f, -0.57735f, 0.25f, -0.9999f, 0.0625f, 3.7f, -2.25f};
    constexpr uint32_t kSizes[][2] = {{4, 4}, {6, 5}, {5, 6}, {7, 4}};  // log2 of the node image's W x H
    uint32_t seed = 1400;
    for (const Unshear& u : kUnshears) {
        for (const auto& size : kSizes) {
            for (float slope : kSlopes) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(u.format) << ", node " << (1u << size[0])
                                                << " x " << (1u << size[1]) << ", slope " << slope);
                const RowImage intermediate = test::randomImage({u.format, size[0] + 1, size[1]}, seed++,
                                                                {.edgeEvery = 3, .l16OutOfRange = true});
                const float offset = slope / 2.0f + (slope > 0.0f ? float(1u << size[0]) : 0.0f);
                AffineMatrix8 matrix{};
                matrix.a = 1.0f;
                matrix.b = -slope;
                matrix.tx = offset;
                matrix.d = 1.0f;
                RowImage matrixImage({PixelFormat::Rgba8, 3, 3});
                std::memcpy(matrixImage.bytes().data(), &matrix, sizeof(matrix));
                const ImageShape node{u.format, size[0], size[1]};
                const RowImage want = bench.run({.opCode = u.samplingOpCode,
                                                 .kernel = u.sampling,
                                                 .output = node,
                                                 .inputs = {intermediate, RowImage(), matrixImage},
                                                 .edgeMode = kResampleBilinear});
                const test::KernelRequest request = {.opCode = u.opCode,
                                                     .kernel = u.kernel,
                                                     .output = node,
                                                     .inputs = {intermediate},
                                                     .params = test::paramBytes(SlantedUnshearParams{-slope, offset})};
                bench.expectSameOnAllPaths(request, want);
            }
        }
        test::KernelRequest request = {.opCode = u.opCode,
                                       .kernel = u.kernel,
                                       .output = {u.format, 5, 4},
                                       .inputs = {RowImage()},
                                       .params = test::paramBytes(SlantedUnshearParams{-0.3f, 0.15f})};
        bench.expectSameOnAllPaths(request, RowImage(request.output));
        // The right input is 64 x 16 for the 32 x 16 node image.
        const PixelFormat other = u.format == PixelFormat::Rgba8 ? PixelFormat::L32f : PixelFormat::Rgba8;
        for (const ImageShape& wrong :
             {ImageShape{u.format, 6, 5}, ImageShape{other, 6, 4}, ImageShape{u.format, 5, 4}}) {
            request.inputs = {test::randomImage(wrong, 5)};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
        }
    }
}

// Under NoWrapX a row on which all sixteen lines of a block lie beside the image takes the edge
// samples without reading the input: the bits of the reference over steep lines of both signs (at
// 45 degrees and beyond, with and without a fraction on the last column), on frames of 16 to 128
// pixels, with NaNs of several payloads and infinities in the edge columns the lines carry.
TEST(SlantedBox, LinesBesideTheImageTakeTheirEdgeSamples) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct SideCase {
        uint32_t log2Width, log2Height, r;
        int32_t slope;
    };
    // |slope| H <= 65536 W, as for kBoxCases.
    constexpr SideCase kCases[] = {
        {4, 6, 256 + 30, 16384},      {4, 5, 256 * 2 + 9, -32767},    {4, 5, 256 * 3, 32768},
        {4, 4, 256 * 4 + 200, 65535}, {4, 4, 256 + 1, -65536},        {5, 5, 256 * 6, 65536},
        {5, 4, 256 * 2, 131072},      {6, 5, 256 * 3 + 128, -131071}, {4, 6, 256 * 9 + 3, 16385},
        {6, 6, 256 * 4, -49152},      {7, 7, 256 * 4, 65536},
    };
    const uint32_t floatEdges[] = {0x7FC00001u, 0xFFC0BEEFu, 0x7F800000u, 0xFF800000u, 0x7FA00000u, 0x00000001u};
    uint32_t seed = 900;
    for (const Pass& pass : kPasses) {
        for (const SideCase& c : kCases) {
            for (uint32_t edgeMode : {uint32_t(NoWrapX), uint32_t(NoWrapX | NoWrapY)}) {
                SCOPED_TRACE(testing::Message() << "format " << uint32_t(pass.format) << ", " << (1u << c.log2Width)
                                                << " x " << (1u << c.log2Height) << ", r " << c.r << ", slope "
                                                << c.slope << ", edge " << edgeMode);
                RowImage input = test::randomImage({pass.format, c.log2Width, c.log2Height}, seed++, {.edgeEvery = 0});
                if (test::slanted::isFloatFormat(pass.format)) {
                    // Some rows of columns 0 and W - 1 non-finite, the rest as drawn.
                    uint32_t k = 0;
                    for (uint32_t y = 1; y < input.height(); y += 5) {
                        for (const uint32_t x : {0u, input.width() - 1}) {
                            const uint64_t i =
                                (uint64_t(y) * input.width() + x) * input.channels() + (k % input.channels());
                            input.setSampleBits(i, floatEdges[k++ % std::size(floatEdges)]);
                        }
                    }
                }
                const RowImage got = bench.run(boxRequest(input, c.r, c.slope, edgeMode));
                const RowImage want =
                    test::slanted::boxReference(input, recordFor(pass.format, c.r, c.slope), edgeMode);
                EXPECT_TRUE(test::sameSamples(got, want));
            }
        }
    }
}

// A run of strips cleared band by band zeroes exactly the bytes that clearing each strip's rows
// one by one did, and no other: over canary memory, for every pixel size, on images of 1 to 16
// bands and below one band (whose strips do not meet), for runs of one strip to the whole width.
TEST(SlantedBox, ClearedStripRunsAreTheirStripRowsCleared) {
    struct ClearCase {
        uint32_t log2Width, log2Height, c0, c1;
    };
    constexpr ClearCase kCases[] = {
        {2, 2, 0, 4}, {4, 3, 4, 12}, {4, 4, 0, 16}, {5, 4, 8, 12}, {6, 6, 12, 60}, {7, 5, 0, 128}, {8, 8, 96, 100},
    };
    for (const ClearCase& c : kCases) {
        for (uint32_t pixelShift = 1; pixelShift <= 4; ++pixelShift) {
            SCOPED_TRACE(testing::Message() << (1u << c.log2Width) << " x " << (1u << c.log2Height) << ", columns "
                                            << c.c0 << " .. " << c.c1 << ", pixel shift " << pixelShift);
            const uint32_t rows = std::max(1u << c.log2Height, 16u);
            std::vector<uint8_t> want((uint64_t(1) << c.log2Width) * rows << pixelShift);
            for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(0xA5 ^ (i * 7));
            std::vector<uint8_t> got = want;
            for (uint32_t x = c.c0; x < c.c1; x += 4) {
                for (uint32_t y = 0; y < (1u << c.log2Height); ++y) {
                    const uint64_t offset = (uint64_t(x >> 2) << 6 | tiledY(int32_t(y), c.log2Width)) << pixelShift;
                    std::memset(want.data() + offset, 0, uint64_t(4) << pixelShift);
                }
            }
            slanted_blur::clearOutputStrips(got.data(), c.log2Width, c.log2Height, pixelShift, c.c0, c.c1);
            EXPECT_EQ(got, want);
        }
    }
}

// An input without pixel memory, or one of another format or size, reads as zero pixels.
TEST(SlantedBox, UnreadableInputGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Pass& pass : kPasses) {
        for (uint32_t edgeMode : {0u, uint32_t(NoWrapX)}) {
            const ImageShape shape{pass.format, 5, 5};
            test::KernelRequest request = boxRequest(RowImage(shape), 700, 19661, edgeMode);
            request.inputs = {RowImage()};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
            request.inputs = {test::randomImage({pass.format, 5, 4}, 3)};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
            const PixelFormat other = pass.format == PixelFormat::Rgba8 ? PixelFormat::Rgba32f : PixelFormat::Rgba8;
            request.inputs = {test::randomImage({other, 5, 5}, 4)};
            bench.expectSameOnAllPaths(request, RowImage(request.output));
        }
    }
}

}  // namespace
}  // namespace velnorath
