// Shear kernels: the interpolating shears of every format with random positive and negative
// factors, with and without the transpose, on non-square images, through the bench's paths against
// the scalar reference of shear_reference.h; the unit shears likewise; then the identities and
// positions worked out by hand, and sources the kernels cannot read.
#include "kernels/warp/shear.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "kernels/shear_reference.h"
#include "kernels/warp/warp_params.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::shear::shearReference;
using test::shear::unitShearReference;

struct Shear {
    PixelFormat format;
    KernelFn kernel;
    KernelFn transposing;  // the op of the same format that always transposes
};
constexpr Shear kShears[] = {
    {PixelFormat::L16, shearL16, shearTransposedL16},
    {PixelFormat::L32f, shearL32f, shearTransposedL32f},
    {PixelFormat::Rgba8, shearRgba8, shearTransposedRgba8},
    {PixelFormat::Rgba32f, shearRgba32f, shearTransposedRgba32f},
};

test::KernelRequest shearRequest(const Shear& shear, const RowImage& source, int32_t factor, bool transpose) {
    ImageShape output = source.shape();
    if (transpose) std::swap(output.log2Width, output.log2Height);
    return {.opCode = variantForFormat(kOpShear, uint32_t(shear.format)),
            .kernel = shear.kernel,
            .output = output,
            .inputs = {source},
            .params = test::paramBytes(ShearParams{factor, transpose ? 7u : 0u})};
}

// The always-transposing op, its record's flag clear: it walks its tiles down the columns.
test::KernelRequest transposingRequest(const Shear& shear, const RowImage& source, int32_t factor) {
    test::KernelRequest request = shearRequest(shear, source, factor, true);
    request.opCode = variantForFormat(kOpShearTransposed, uint32_t(shear.format));
    request.kernel = shear.transposing;
    request.params = test::paramBytes(ShearParams{factor, 0u});
    return request;
}

test::KernelRequest unitRequest(const RowImage& source, uint32_t direction) {
    const bool l16 = source.format() == PixelFormat::L16;
    return {.opCode = kOpShearUnit + (l16 ? 0u : 1u),
            .kernel = l16 ? shearUnitL16 : shearUnitL32f,
            .output = source.shape(),
            .inputs = {source},
            .params = test::paramBytes(ShearUnitParams{direction})};
}

TEST(Shear, RandomFactorsWithAndWithoutTransposeOnAllPaths) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> factors(-3 * 65536, 3 * 65536);
    // A quarter column per row, whole or with a fraction, steps every run through the four lane
    // offsets of its strip, each of which the kernels build its own way.
    std::vector<int32_t> kFactors = {0,     1,           -1,        65536, -65536, 32768, 1 << 26, -(1 << 27) - 12345,
                                     16384, 16384 + 999, -49152 - 7};
    for (int i = 0; i < 6; ++i) kFactors.push_back(factors(random));
    constexpr uint32_t kSizes[][2] = {{5, 4}, {4, 6}, {6, 5}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 20;
    for (const Shear& shear : kShears) {
        for (const auto& size : kSizes) {
            for (int32_t factor : kFactors) {
                for (bool transpose : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << uint32_t(shear.format) << ", " << (1u << size[0]) << " x "
                                 << (1u << size[1]) << ", factor " << factor << (transpose ? ", transposed" : ""));
                    const RowImage source = test::randomImage({shear.format, size[0], size[1]}, seed++);
                    const RowImage want = shearReference(source, factor, transpose);
                    EXPECT_TRUE(test::sameSamples(bench.run(shearRequest(shear, source, factor, transpose)), want));
                    if (transpose) {
                        EXPECT_TRUE(test::sameSamples(bench.run(transposingRequest(shear, source, factor)), want));
                    }
                }
            }
        }
    }
    // The unit shears: every tile row at each lane offset, rows whose five strips lie side by side
    // and rows that wrap (an image four strips wide wraps on every row).
    constexpr uint32_t kUnitSizes[][2] = {{5, 4}, {4, 6}, {6, 5}, {4, 4}};
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f}) {
        for (const auto& size : kUnitSizes) {
            for (uint32_t direction : {0u, 1u, 9u}) {
                SCOPED_TRACE(testing::Message() << "unit, format " << uint32_t(format) << ", " << (1u << size[0])
                                                << " x " << (1u << size[1]) << ", direction " << direction);
                const RowImage source = test::randomImage({format, size[0], size[1]}, seed++);
                EXPECT_TRUE(test::sameSamples(bench.run(unitRequest(source, direction)),
                                              unitShearReference(source, direction != 0)));
            }
        }
    }
}

// Factor 0 is the identity, and with the transpose the exact transpose, except for L16, whose
// weights 65535 - fr take every non-zero sample a to a - 1. (Float samples are ordinary ones: the
// partner of weight 0 still enters as (b - a) x 0, which an infinity turns into NaN, and a denormal
// reads as 0 under the engine's policy.)
TEST(Shear, ZeroFactorIsTheIdentity) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Shear& shear : kShears) {
        const bool floats = shear.format == PixelFormat::L32f || shear.format == PixelFormat::Rgba32f;
        const RowImage source = test::randomImage({shear.format, 5, 4}, 3, {.edgeEvery = floats ? 0u : 8u});
        for (bool transpose : {false, true}) {
            ImageShape shape = source.shape();
            if (transpose) std::swap(shape.log2Width, shape.log2Height);
            RowImage want(shape);
            for (uint32_t y = 0; y < want.height(); ++y) {
                for (uint32_t x = 0; x < want.width(); ++x) {
                    for (uint32_t c = 0; c < want.channels(); ++c) {
                        const uint32_t sx = transpose ? y : x, sy = transpose ? x : y;
                        uint32_t v = source.sampleBits((uint64_t(sy) * source.width() + sx) * source.channels() + c);
                        if (shear.format == PixelFormat::L16 && v != 0) v -= 1;
                        want.setSampleBits((uint64_t(y) * want.width() + x) * want.channels() + c, v);
                    }
                }
            }
            bench.expectSameOnAllPaths(shearRequest(shear, source, 0, transpose), want);
        }
    }
}

// A factor of +-65536 moves whole pixels: for L32f exactly the unit shear of direction 1 (or 0);
// L16 again gives a - 1. The unit shears undo each other, in either order.
TEST(Shear, WholePixelFactorsAndUnitShears) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage floats = test::randomImage({PixelFormat::L32f, 5, 5}, 8, {.edgeEvery = 0});
    for (uint32_t direction : {1u, 0u}) {
        const int32_t factor = direction != 0 ? 65536 : -65536;
        const RowImage unit = bench.run(unitRequest(floats, direction));
        EXPECT_TRUE(test::sameSamples(bench.run(shearRequest(kShears[1], floats, factor, false)), unit));
        EXPECT_TRUE(test::sameSamples(bench.run(unitRequest(unit, 1 - direction)), floats));
    }
    const RowImage grays = test::randomImage({PixelFormat::L16, 5, 5}, 9);
    RowImage lessOne = unitShearReference(grays, true);
    for (uint16_t& v : lessOne.samples<uint16_t>()) v = uint16_t(v != 0 ? v - 1 : 0);
    EXPECT_TRUE(test::sameSamples(bench.run(shearRequest(kShears[0], grays, 65536, false)), lessOne));
    EXPECT_TRUE(test::sameSamples(bench.run(unitRequest(bench.run(unitRequest(grays, 1)), 0)), grays));
}

// Positions follow floor semantics and wrap: with factor -1, row 1 of column 0 is at P = -1, that
// is column Ws - 1 with fr = 65535, blended with column 0; with factor 32768, column Ws - 1 of row 1
// lies halfway between it and column 0.
TEST(Shear, PositionsWrapAroundTheRow) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage source({PixelFormat::L32f, 5, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) source.f32(x, y) = float(100 * y + x);
    }
    const auto blend = [](float a, float b, uint32_t fr) {
        return test::addF(a, test::mulF(test::subF(b, a), test::mulF(float(fr), 1.0f / 65536.0f)));
    };
    const RowImage left = bench.run(shearRequest(kShears[1], source, -1, false));
    EXPECT_EQ(left.f32(0, 1), blend(131.0f, 100.0f, 65535));
    const RowImage half = bench.run(shearRequest(kShears[1], source, 32768, false));
    EXPECT_EQ(half.f32(31, 1), blend(131.0f, 100.0f, 32768));
    EXPECT_EQ(half.f32(31, 1), 115.5f);
}

// A source without pixel memory, or one of another size or format than the mode implies, gives
// zero tiles.
TEST(Shear, UnreadableSourceGivesZeroTiles) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Shear& shear : kShears) {
        test::KernelRequest request = shearRequest(shear, test::randomImage({shear.format, 5, 4}, 1), 1000, true);
        const RowImage zeros(request.output);
        request.inputs = {RowImage()};
        bench.expectSameOnAllPaths(request, zeros);
        request.inputs = {test::randomImage({shear.format, 4, 5}, 2)};  // the output's size, not transposed
        bench.expectSameOnAllPaths(request, zeros);
        const PixelFormat other = shear.format == PixelFormat::L16 ? PixelFormat::L32f : PixelFormat::L16;
        request.inputs = {test::randomImage({other, 5, 4}, 2)};
        bench.expectSameOnAllPaths(request, zeros);
    }
    test::KernelRequest unit = unitRequest(test::randomImage({PixelFormat::L32f, 5, 5}, 4), 1);
    unit.inputs = {test::randomImage({PixelFormat::L32f, 5, 4}, 5)};
    bench.expectSameOnAllPaths(unit, RowImage(unit.output));
    unit.kernel = shearUnitL16;
    unit.inputs = {test::randomImage({PixelFormat::L32f, 5, 5}, 6)};
    bench.expectSameOnAllPaths(unit, RowImage(unit.output));
}

}  // namespace
}  // namespace velnorath
