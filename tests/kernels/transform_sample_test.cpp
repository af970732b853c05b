// Affine transform sampling (ops 0x0f00-0x0f03): every variant, nearest and bilinear, every
// combination of wrapping and border axes, over a table of matrices and sizes through the bench's
// three paths, against a scalar reference that evaluates the map in 32.32 fixed point from the
// formulas; the exact cases of the position arithmetic and the interpolation; the set-up and the
// other phases; and matrices with huge and non-finite entries on exactly sized images, which must
// never make a fetch leave the input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "image/simd.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/transform_sample.h"
#include "kernels/transform_sample_reference.h"
#include "runtime/cpu_features.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::KernelRequest;
using test::RowImage;
using test::TestImage;

struct Variant {
    const char* name;
    PixelFormat format;
    KernelFn kernel;
    uint32_t loopBits;
};
const Variant kVariants[] = {
    {"L16", PixelFormat::L16, transformSampleL16, 0},
    {"L32f", PixelFormat::L32f, transformSampleL32f, 16},
    {"Rgba8", PixelFormat::Rgba8, transformSampleRgba8, 8},
    {"Rgba32f", PixelFormat::Rgba32f, transformSampleRgba32f, 24},
};

constexpr uint32_t kBilinear = 4;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t opCodeOf(const Variant& v) { return variantForFormat(kOpTransformSample, uint32_t(v.format)); }
bool isFloat(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

AffineMatrix8 matrix(float a, float b, float tx, float c, float d, float ty) { return {a, b, 0, tx, c, d, 0, ty}; }
AffineMatrix8 identity() { return matrix(1, 0, 0, 0, 1, 0); }

// The 8 x 8 Rgba8 scratch image holding the matrix in its first 32 bytes.
RowImage matrixImage(const AffineMatrix8& m) {
    RowImage image(ImageShape{PixelFormat::Rgba8, 3, 3});
    std::memcpy(image.bytes().data(), &m, sizeof(m));
    return image;
}

// Border value words of every format; the L16 word carries the value in both halves.
ResampleParams borderParams(const Variant& v) {
    ResampleParams p{};
    switch (v.format) {
        case PixelFormat::L16:
            p.borderValue.gray15Pair = 0x12341234;
            break;
        case PixelFormat::Rgba8:
            p.borderValue.rgba8 = 0x80FF0140;
            break;
        case PixelFormat::L32f:
            p.borderValue.grayF32 = -2.5f;
            break;
        default:
            p.borderValue.rgba32f[0] = 0.25f;
            p.borderValue.rgba32f[1] = -1.0f;
            p.borderValue.rgba32f[2] = kInf;
            p.borderValue.rgba32f[3] = 1e30f;
            break;
    }
    return p;
}

using namespace test::transform_sample_reference;

// Every NaN as one quiet NaN: which operand's payload an addition of two NaNs keeps is the
// compiler's choice, so bilinear float results compare exactly except for NaN payloads.
void canonicaliseNaNs(RowImage& image) {
    for (float& f : image.samples<float>())
        if (f != f) f = std::bit_cast<float>(0x7FC00000u);
}

KernelRequest transformRequest(const Variant& v, const RowImage& in, const ImageShape& outShape, const AffineMatrix8& m,
                               uint32_t flags, const ResampleParams& params) {
    return {.opCode = opCodeOf(v),
            .kernel = v.kernel,
            .output = outShape,
            .inputs = {in, RowImage(), matrixImage(m)},
            .params = test::paramBytes(params),
            .edgeMode = flags};
}

// Runs every bench path and compares with the reference.
void expectTransform(KernelBench& bench, const Variant& v, const RowImage& in, const ImageShape& outShape,
                     const AffineMatrix8& m, uint32_t flags, const ResampleParams& params) {
    RowImage want = referenceTransformSample(in, outShape, m, flags, params);
    const KernelRequest request = transformRequest(v, in, outShape, m, flags, params);
    if (isFloat(v.format) && (flags & kBilinear) != 0) {
        RowImage got = bench.run(request);
        canonicaliseNaNs(got);
        canonicaliseNaNs(want);
        EXPECT_TRUE(test::sameSamples(got, want));
    } else {
        bench.expectSameOnAllPaths(request, want);
    }
}

ImageShape shapeOf(const Variant& v, uint32_t log2Width, uint32_t log2Height) {
    return {v.format, log2Width, log2Height};
}

// ---- The reference's own arithmetic --------------------------------------------------------------

TEST(TransformSample, FixedPointConversion) {
    struct Case {
        float v;
        uint64_t want;
    };
    const Case cases[] = {
        {0.1f, 0x199999A0},
        {-0.5f, 0xFFFFFFFF80000000},
        {1.0f / 3.0f, 0x55555580},
        {-0.0f, 0},
        {1.0f, 0x100000000},
        {-3.25f, 0 - 0x340000000ull},
        {1e-30f, 0},
        // No 32-bit integer part: both truncations give 0x80000000.
        {kNaN, 0x8000000100000000},
        {kInf, 0x8000000100000000},
        {-kInf, 0 - 0x8000000100000000ull},
        {2147483648.0f, 0x8000000100000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v = " << c.v);
        EXPECT_EQ(fixed32(c.v), c.want);
        EXPECT_EQ(uint64_t(toFixed32(c.v)), c.want);
    }
}

// ---- Matrices, edges and sizes through every path ----------------------------------------------

struct MatrixCase {
    const char* name;
    AffineMatrix8 m;
    uint32_t inLog2W, inLog2H, outLog2W, outLog2H;
};

TEST(TransformSample, MatricesEdgesAndFiltersOnAllPaths) {
    const float r = 0.5235988f;  // 30 degrees
    const MatrixCase cases[] = {
        {"identity", identity(), 5, 5, 5, 5},
        {"halving", matrix(2, 0, 0, 0, 2, 0), 6, 5, 5, 4},
        {"doubling", matrix(0.5f, 0, 0, 0, 0.5f, 0), 4, 5, 5, 6},
        {"rotation", matrix(std::cos(r), -std::sin(r), 8.3f, std::sin(r), std::cos(r), -5.7f), 5, 6, 6, 5},
        {"skewed scale, larger output", matrix(0.7f, 1.3f, -20.25f, -0.9f, 0.4f, 13.5f), 4, 4, 6, 6},
        {"negative translation", matrix(1, 0, -37.75f, 0, 1, -18.125f), 5, 4, 5, 4},
        {"mirror", matrix(-1, 0, 32, 0, 1, 0), 5, 5, 5, 5},
        {"transpose", matrix(0, 1, 0, 1, 0, 0), 6, 4, 4, 6},
        {"shear", matrix(1, -0.35f, 4.5f, 0, 1, 0), 5, 5, 5, 5},
        {"smaller output", matrix(3.7f, 0, 100.1f, 0, -2.2f, -50), 4, 6, 4, 4},
        {"far away", matrix(0.999f, 0.001f, 1e6f, -0.002f, 1.01f, -3e5f), 5, 5, 5, 5},
        {"tiny steps", matrix(1.0f / 64, 1.0f / 1024, -0.3f, -1.0f / 512, 1.0f / 32, 0.7f), 4, 4, 5, 5},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const MatrixCase& c : cases) {
        for (const Variant& v : kVariants) {
            // L16 samples above 32767 included: they act as 32767.
            const RowImage in = test::randomImage(shapeOf(v, c.inLog2W, c.inLog2H), seed++, {.l16OutOfRange = true});
            const ImageShape out = shapeOf(v, c.outLog2W, c.outLog2H);
            for (uint32_t flags = 0; flags < 8; ++flags) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << v.name << ", flags " << flags);
                expectTransform(bench, v, in, out, c.m, flags, borderParams(v));
            }
        }
    }
}

TEST(TransformSample, SizesOnAllPaths) {
    struct Size {
        uint32_t inLog2W, inLog2H, outLog2W, outLog2H;
    };
    const Size sizes[] = {{4, 4, 4, 4}, {7, 4, 4, 7}, {4, 8, 8, 4}, {6, 6, 4, 4}, {4, 4, 7, 5}, {8, 5, 5, 5}};
    const AffineMatrix8 m = matrix(0.83f, 0.21f, -3.4f, -0.37f, 1.19f, 6.6f);
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 500;
    for (const Size& s : sizes) {
        for (const Variant& v : kVariants) {
            const RowImage in = test::randomImage(shapeOf(v, s.inLog2W, s.inLog2H), seed++);
            for (uint32_t flags : {0u, 3u, 4u, 7u}) {
                SCOPED_TRACE(testing::Message()
                             << v.name << ", " << (1u << s.inLog2W) << " x " << (1u << s.inLog2H) << " to "
                             << (1u << s.outLog2W) << " x " << (1u << s.outLog2H) << ", flags " << flags);
                expectTransform(bench, v, in, shapeOf(v, s.outLog2W, s.outLog2H), m, flags, borderParams(v));
            }
        }
    }
}

// ---- Exact cases, independent of the reference ------------------------------------------------

// L32f image whose pixel (x, y) holds x + 1000 y.
RowImage coordinateImage(uint32_t log2W, uint32_t log2H) {
    RowImage image(ImageShape{PixelFormat::L32f, log2W, log2H});
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x) image.f32(x, y) = float(x) + 1000.0f * float(y);
    return image;
}

// Output pixel (x, y) holds input pixel (f(x, y)), for the coordinate image.
template <typename Map>
void expectSamplesAt(const RowImage& got, Map map) {
    for (uint32_t y = 0; y < got.height(); ++y) {
        for (uint32_t x = 0; x < got.width(); ++x) {
            const auto [sx, sy] = map(x, y);
            ASSERT_EQ(got.f32(x, y), float(sx) + 1000.0f * float(sy)) << "output (" << x << ", " << y << ")";
        }
    }
}

TEST(TransformSample, NearestPositions) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Variant& v = kVariants[1];
    const RowImage in = coordinateImage(5, 4);
    const ImageShape same = in.shape();
    const ResampleParams params{};
    auto run = [&](const AffineMatrix8& m, const ImageShape& out) {
        return bench.run(transformRequest(v, in, out, m, 0, params));
    };
    // The floor of the mapped centre: 0.5 + 0.49 stays in pixel x, 0.5 + 0.5 reaches x + 1.
    expectSamplesAt(run(matrix(1, 0, 0.49f, 0, 1, 0), same), [](uint32_t x, uint32_t y) { return std::pair(x, y); });
    expectSamplesAt(run(matrix(1, 0, 0.5f, 0, 1, 0), same),
                    [](uint32_t x, uint32_t y) { return std::pair((x + 1) % 32, y); });
    // Mirror, and -0.0 entries as 0.
    expectSamplesAt(run(matrix(-1, -0.0f, 32, -0.0f, 1, -0.0f), same),
                    [](uint32_t x, uint32_t y) { return std::pair(31 - x, y); });
    // Wrapping: a position of width + 3 is column 3, one of -1 column width - 1.
    expectSamplesAt(run(matrix(1, 0, 35, 0, 1, -1), same),
                    [](uint32_t x, uint32_t y) { return std::pair((x + 3) % 32, (y + 15) % 16); });
    // Halving samples (2x + 1, 2y + 1).
    expectSamplesAt(run(matrix(2, 0, 0, 0, 2, 0), ImageShape{PixelFormat::L32f, 4, 4}),
                    [](uint32_t x, uint32_t y) { return std::pair(2 * x + 1, (2 * y + 1) % 16); });
    // Transpose: (x, y) samples (y, x) of an input with the sizes exchanged.
    const RowImage tall = coordinateImage(4, 5);
    expectSamplesAt(
        bench.run(transformRequest(v, tall, ImageShape{PixelFormat::L32f, 5, 4}, matrix(0, 1, 0, 1, 0, 0), 0, params)),
        [](uint32_t x, uint32_t y) { return std::pair(y, x); });
}

TEST(TransformSample, IdentityReproducesTheInput) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 900;
    for (const Variant& v : kVariants) {
        // Nearest copies every bit pattern; bilinear with zero fractions returns s00 exactly, for
        // finite normal floats and a finite border ((s10 - s00) 0 + s00 turns -0 into 0 and a
        // non-finite s10 into NaN).
        const RowImage any = test::randomImage(shapeOf(v, 5, 6), seed++);
        const RowImage plain = test::randomImage(shapeOf(v, 5, 6), seed++, {.edgeEvery = 0});
        for (uint32_t flags = 0; flags < 8; ++flags) {
            SCOPED_TRACE(testing::Message() << v.name << ", flags " << flags);
            const RowImage& in = (flags & kBilinear) != 0 ? plain : any;
            bench.expectSameOnAllPaths(transformRequest(v, in, in.shape(), identity(), flags, ResampleParams{}), in);
        }
    }
}

// A two-column pattern sampled half-way (tx = 0.5 under bilinear: fx = 32768, fy = 0).
TEST(TransformSample, BilinearHalfWayAndTruncation) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const ResampleParams params{};
    {
        RowImage in(ImageShape{PixelFormat::L16, 4, 4});
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) in.u16(x, y) = (x & 1) != 0 ? 32767 : 0;
        const RowImage got =
            bench.run(transformRequest(kVariants[0], in, in.shape(), matrix(1, 0, 0.5f, 0, 1, 0), kBilinear, params));
        // From 0 towards 32767 gives 16384; from 32767 towards 0 16383 (the weights are 32767 and 32768).
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(got.u16(x, y), (x & 1) != 0 ? 16383 : 16384);
    }
    {
        RowImage in(ImageShape{PixelFormat::Rgba8, 4, 4});
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (uint32_t c = 0; c < 4; ++c) in.u8(x, y, c) = (x & 1) != 0 ? 255 : 0;
        const RowImage got =
            bench.run(transformRequest(kVariants[2], in, in.shape(), matrix(1, 0, 0.5f, 0, 1, 0), kBilinear, params));
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(got.u8(x, y, c), (x & 1) != 0 ? 127 : 128);
    }
    // A constant 128 comes out one lower at fx = 508: every product truncates.
    {
        RowImage in(ImageShape{PixelFormat::Rgba8, 4, 4});
        for (uint8_t& s : in.samples<uint8_t>()) s = 128;
        const float tx = 508.0f / 65536.0f;
        const RowImage got =
            bench.run(transformRequest(kVariants[2], in, in.shape(), matrix(1, 0, tx, 0, 1, 0), kBilinear, params));
        for (uint8_t s : got.samples<uint8_t>()) ASSERT_EQ(s, 127);
    }
}

TEST(TransformSample, BorderValues) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Everything maps far left of a no-wrap x axis.
    const AffineMatrix8 outside = matrix(1, 0, -1000, 0, 1, 0);
    {
        // A low half above 32767 acts as 32767.
        ResampleParams params{};
        params.borderValue.gray15Pair = 0x0000F000;
        const RowImage in = test::randomImage(ImageShape{PixelFormat::L16, 4, 4}, 7);
        for (uint32_t flags : {1u, 5u}) {
            const RowImage got = bench.run(transformRequest(kVariants[0], in, in.shape(), outside, flags, params));
            for (uint16_t s : got.samples<uint16_t>()) ASSERT_EQ(s, 32767);
        }
    }
    // A zero border gives zero (transparent black) in every format.
    for (const Variant& v : kVariants) {
        const RowImage in = test::randomImage(shapeOf(v, 4, 4), 8);
        for (uint32_t flags : {1u, 3u, 5u, 7u}) {
            SCOPED_TRACE(testing::Message() << v.name << ", flags " << flags);
            bench.expectSameOnAllPaths(transformRequest(v, in, in.shape(), outside, flags, ResampleParams{}),
                                       RowImage(in.shape()));
        }
    }
}

// ---- Set-up and phases ------------------------------------------------------------------------

struct DirectTask {
    TestImage input;
    TestImage matrixData;
    TestImage output;
    KernelTask task{};

    DirectTask(const RowImage& in, const ImageShape& outShape, const AffineMatrix8& m, uint32_t flags,
               const ResampleParams& params)
        : input(in), matrixData(matrixImage(m)), output(RowImage(outShape)) {
        task.output = output.get();
        task.inputs[0] = input.get();
        task.inputs[1] = nullImage();
        task.inputs[2] = matrixData.get();
        task.edgeMode = flags;
        std::memcpy(task.parameters, &params, sizeof(params));
    }
    void call(KernelFn kernel, uint32_t phase, uint32_t tileX = 0, uint32_t tileY = 0) {
        KernelJob job{};
        job.task = &task;
        job.phase = phase;
        job.tileX = tileX;
        job.tileY = tileY;
        job.x1 = imageWidth(task.output) / 16;
        job.y1 = imageHeight(task.output) / 16;
        job.outputTile = test::imageTile(task.output, tileX, tileY);
        kernel(&job);
    }
    // Set-up, then every tile.
    RowImage run(KernelFn kernel) {
        call(kernel, PhaseSetup);
        for (uint32_t ty = 0; ty < imageHeight(task.output) / 16; ++ty)
            for (uint32_t tx = 0; tx < imageWidth(task.output) / 16; ++tx) call(kernel, PhaseTile, tx, ty);
        return output.rows();
    }
};

TEST(TransformSample, SetupIsRepeatableAndOtherPhasesWriteNothing) {
    ScopedMxcsrPolicy policy;
    for (const Variant& v : kVariants) {
        const RowImage in = test::randomImage(shapeOf(v, 5, 5), 11);
        for (uint32_t flags = 0; flags < 8; ++flags) {
            SCOPED_TRACE(testing::Message() << v.name << ", flags " << flags);
            DirectTask t(in, in.shape(), matrix(1.5f, 0.25f, 3, -0.5f, 1, 2), flags, borderParams(v));
            t.call(v.kernel, PhaseSetup);
            t.call(v.kernel, PhaseSetup);
            EXPECT_EQ(taskTransformSampler(&t.task)->switchIndex, flags | v.loopBits);

            // A rectangle call alone leaves the output as it was.
            const RowImage before = t.output.rows();
            t.call(v.kernel, PhaseRectangle);
            EXPECT_TRUE(test::sameSamples(t.output.rows(), before));
        }
    }
}

// Bits above bit 2 of the edge-mode word are not part of the transform's flags: they neither pick
// another format's loop nor index past the loop table.
TEST(TransformSample, EdgeModeBitsAboveTheFlagsAreIgnored) {
    ScopedMxcsrPolicy policy;
    for (const Variant& v : kVariants) {
        const RowImage in = test::randomImage(shapeOf(v, 4, 5), 12);
        const AffineMatrix8 m = matrix(0.75f, 0.5f, -2, 0.25f, 1.25f, 3);
        for (uint32_t flags : {0u, 5u, 7u}) {
            SCOPED_TRACE(testing::Message() << v.name << ", flags " << flags);
            DirectTask t(in, in.shape(), m, flags | 0xFFFFFFF8u, borderParams(v));
            RowImage got = t.run(v.kernel);
            EXPECT_EQ(taskTransformSampler(&t.task)->switchIndex, flags | v.loopBits);
            RowImage want = referenceTransformSample(in, in.shape(), m, flags, borderParams(v));
            if (isFloat(v.format)) canonicaliseNaNs(got), canonicaliseNaNs(want);
            EXPECT_TRUE(test::sameSamples(got, want));
        }
    }
}

// An input without pixel memory when the tiles run gives the border sample everywhere.
TEST(TransformSample, InputWithoutPixelsGivesTheBorder) {
    ScopedMxcsrPolicy policy;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const ImageShape shape = shapeOf(v, 5, 4);
        DirectTask t(RowImage(shape), shape, identity(), 0, borderParams(v));
        ImageBuffer empty = *t.input.get();
        empty.data = nullptr;
        t.task.inputs[0] = &empty;
        const RowImage got = t.run(v.kernel);
        // Every pixel outside a no-wrap image is the border: the reference of such a map.
        const RowImage want =
            referenceTransformSample(RowImage(shape), shape, matrix(1, 0, -1e6f, 0, 1, 0), 1, borderParams(v));
        EXPECT_TRUE(test::sameSamples(got, want));
    }
}

// ---- Input safety ---------------------------------------------------------------------------------

// Matrices whose entries have no 32-bit integer part, are huge, tiny or non-finite, on images of
// exactly their size (ASan reports any fetch outside), against the reference, which models how the
// masked lanes alias such positions.
TEST(TransformSample, HugeAndNonFiniteMatricesStayInsideTheInput) {
    ScopedMxcsrPolicy policy;
    const float big = 3e9f, huge = 1e30f, edge = 2147483648.0f, large = 1.5e9f, denormal = 1e-45f;
    const AffineMatrix8 matrices[] = {
        matrix(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN),
        matrix(kInf, -kInf, kInf, -kInf, kInf, -kInf),
        matrix(1, 0, kNaN, 0, 1, -kInf),
        matrix(big, -big, huge, -huge, big, edge),
        matrix(large, large, -large, -large, -large, large),
        matrix(-edge, 0.5f, edge, 0.5f, -edge, -edge),
        matrix(1e-3f, denormal, -huge, denormal, 1e-3f, -std::numeric_limits<float>::max()),
        matrix(123456.7f, -98765.4f, 1e7f, 45678.9f, 33333.3f, -1e7f),
        matrix(0, 0, -0.0f, 0, 0, 16777216.0f),
    };
    for (const Variant& v : kVariants) {
        for (const auto& [lw, lh] : {std::pair(4u, 4u), std::pair(6u, 4u), std::pair(4u, 7u)}) {
            const RowImage in = test::randomImage(shapeOf(v, lw, lh), 20 + lw + lh, {.l16OutOfRange = true});
            const ImageShape out = shapeOf(v, 5, 5);
            for (uint32_t i = 0; i < std::size(matrices); ++i) {
                for (uint32_t flags = 0; flags < 8; ++flags) {
                    SCOPED_TRACE(testing::Message() << v.name << ", input " << in.width() << " x " << in.height()
                                                    << ", matrix " << i << ", flags " << flags);
                    DirectTask t(in, out, matrices[i], flags, borderParams(v));
                    RowImage got = t.run(v.kernel);
                    RowImage want = referenceTransformSample(in, out, matrices[i], flags, borderParams(v));
                    if (isFloat(v.format)) canonicaliseNaNs(got), canonicaliseNaNs(want);
                    ASSERT_TRUE(test::sameSamples(got, want));
                }
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
