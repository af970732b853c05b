// The 2x enlargements (in both axes, along x, along y) in every working format, against a scalar
// reference written from the per-pixel formulas: near and far neighbours per axis, wrapped or
// clamped, blended horizontally and then vertically at 3/4 and 1/4 with the integer averages
// rounded up. Every run goes through the bench's three paths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/resample/resample_params.h"
#include "kernels/resample/upsample_2x.h"
#include "kernels/resample/upsample_2x_axis.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

enum class Axis { Both, X, Y };

struct Enlargement {
    const char* name;
    Axis axis;
    uint16_t firstOp;
    KernelFn entries[4];  // by variant: L16, L32f, Rgba8, Rgba32f
};
const Enlargement kEnlargements[] = {
    {"both axes", Axis::Both, kOpUpsample2x, {upsample2xL16, upsample2xL32f, upsample2xRgba8, upsample2xRgba32f}},
    {"along x",
     Axis::X,
     kOpUpsample2xHorizontal,
     {upsample2xHorizontalL16, upsample2xHorizontalL32f, upsample2xHorizontalRgba8, upsample2xHorizontalRgba32f}},
    {"along y",
     Axis::Y,
     kOpUpsample2xVertical,
     {upsample2xVerticalL16, upsample2xVerticalL32f, upsample2xVerticalRgba8, upsample2xVerticalRgba32f}},
};
const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};

uint32_t variantOf(PixelFormat f) { return (uint32_t(f) & 2) + (uint32_t(f) >> 2); }

ImageShape enlargedShape(ImageShape shape, Axis axis) {
    if (axis != Axis::Y) ++shape.log2Width;
    if (axis != Axis::X) ++shape.log2Height;
    return shape;
}

std::vector<uint8_t> flagsParams(uint32_t flags) {
    ResampleParams params{};
    params.enlargeFlags = flags;
    return test::paramBytes(params);
}

// ---- Reference -----------------------------------------------------------------------------------

// (3 n + f) / 4: avg(n, avg(n, f)) with avg(a, b) = (a + b + 1) >> 1; floats 0.25 f + 0.75 n.
template <typename T>
T blendSample(T n, T f) {
    if constexpr (std::is_floating_point_v<T>) {
        const float far = 0.25f * f;
        const float near = 0.75f * n;
        return far + near;
    } else {
        const auto avg = [](uint32_t a, uint32_t b) { return (a + b + 1) >> 1; };
        return T(avg(n, avg(n, f)));
    }
}

// The neighbour that output coordinate v leans towards, in a source of `size` samples: v >> 1 - 1
// for even v, v >> 1 + 1 for odd v; outside the source it wraps, or with `clamp` it is v >> 1.
int32_t farCoordinate(int32_t v, int32_t size, bool clamp) {
    const int32_t near = v >> 1;
    const int32_t far = (v & 1) != 0 ? near + 1 : near - 1;
    if (far >= 0 && far < size) return far;
    if (clamp) return near;
    return far < 0 ? size - 1 : 0;
}

template <typename T>
void enlargeSamples(const RowImage& source, RowImage& out, Axis axis, uint32_t flags) {
    const std::span<const T> s = source.samples<T>();
    const std::span<T> o = out.samples<T>();
    const int32_t w = int32_t(source.width()), h = int32_t(source.height());
    const uint32_t channels = source.channels();
    const auto at = [&](int32_t x, int32_t y, uint32_t c) { return s[(uint64_t(y) * w + x) * channels + c]; };
    const bool clampX = (flags & NoWrapX) != 0;
    const bool clampY = (flags & NoWrapY) != 0;
    for (int32_t y = 0; y < int32_t(out.height()); ++y) {
        for (int32_t x = 0; x < int32_t(out.width()); ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                T value;
                if (axis == Axis::X) {
                    value = blendSample(at(x >> 1, y, c), at(farCoordinate(x, w, clampX), y, c));
                } else if (axis == Axis::Y) {
                    value = blendSample(at(x, y >> 1, c), at(x, farCoordinate(y, h, clampY), c));
                } else {
                    const int32_t i = x >> 1, i2 = farCoordinate(x, w, clampX);
                    const auto row = [&](int32_t r) { return blendSample(at(i, r, c), at(i2, r, c)); };
                    value = blendSample(row(y >> 1), row(farCoordinate(y, h, clampY)));
                }
                o[(uint64_t(y) * out.width() + x) * channels + c] = value;
            }
        }
    }
}

// What the enlargement reads of word 0: both axes bits 0 and 1, along x bit 0, along y bit 1.
RowImage reference(const RowImage& source, Axis axis, uint32_t flags) {
    const uint32_t read = axis == Axis::Both ? NoWrapX | NoWrapY : axis == Axis::X ? NoWrapX : NoWrapY;
    RowImage out(enlargedShape(source.shape(), axis));
    switch (source.format()) {
        case PixelFormat::L16:
            enlargeSamples<uint16_t>(source, out, axis, flags & read);
            break;
        case PixelFormat::Rgba8:
            enlargeSamples<uint8_t>(source, out, axis, flags & read);
            break;
        default:
            enlargeSamples<float>(source, out, axis, flags & read);
            break;
    }
    return out;
}

// Random samples with the format's edge values (L16 above 32767 too). NOTE: every NaN becomes
// the processor's default NaN: of two NaN operands an addition keeps one or the other depending
// on the order the compiler chose, and with a single NaN pattern both orders agree.
RowImage sourceImage(PixelFormat format, uint32_t log2w, uint32_t log2h, uint32_t seed) {
    RowImage image = test::randomImage({format, log2w, log2h}, seed, {.edgeEvery = 6, .l16OutOfRange = true});
    if (format == PixelFormat::L32f || format == PixelFormat::Rgba32f) {
        for (float& v : image.samples<float>()) {
            if (std::isnan(v)) v = std::bit_cast<float>(0xFFC00000u);
        }
    }
    return image;
}

// ---- Tests ---------------------------------------------------------------------------------------

TEST(Upsample2x, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // first: the reference runs under the engine's floating-point policy
    ASSERT_TRUE(bench.valid());
    struct Size {
        uint32_t log2w, log2h;
    };
    // Sources: the smallest (16 x 16: each tile meets both edges of one axis in turn), wide,
    // tall, several tile bands, and long rows and columns.
    const Size sizes[] = {{4, 4}, {5, 4}, {4, 6}, {6, 5}, {7, 4}, {4, 7}};
    // Wrap, clamp x, clamp y, clamp both; 3 is 7 without the bilinear bit, which is not read.
    const uint32_t flagSets[] = {4, 5, 6, 7, 3};
    uint32_t seed = 1;
    for (const Enlargement& e : kEnlargements) {
        for (PixelFormat format : kFormats) {
            for (const Size& size : sizes) {
                const RowImage source = sourceImage(format, size.log2w, size.log2h, seed++);
                for (uint32_t flags : flagSets) {
                    SCOPED_TRACE(testing::Message()
                                 << e.name << ", format " << uint32_t(format) << ", source " << source.width() << " x "
                                 << source.height() << ", flags " << flags);
                    const uint32_t v = variantOf(format);
                    bench.expectSameOnAllPaths({.opCode = uint32_t(e.firstOp + v),
                                                .kernel = e.entries[v],
                                                .output = enlargedShape(source.shape(), e.axis),
                                                .inputs = {source},
                                                .params = flagsParams(flags)},
                                               reference(source, e.axis, flags));
                }
            }
        }
    }
}

// A constant source stays constant in every format and edge mode.
TEST(Upsample2x, ConstantSourceStaysConstant) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        PixelFormat format;
        uint32_t bits;
    };
    const Case cases[] = {
        {PixelFormat::L16, 0},     {PixelFormat::L16, 32767},          {PixelFormat::L16, 12345},
        {PixelFormat::Rgba8, 0},   {PixelFormat::Rgba8, 255},          {PixelFormat::Rgba8, 128},
        {PixelFormat::L32f, 0},    {PixelFormat::L32f, 0x3DCCCCCD},    {PixelFormat::L32f, 0x7F800000},
        {PixelFormat::Rgba32f, 0}, {PixelFormat::Rgba32f, 0x3EAAAAAB}, {PixelFormat::Rgba32f, 0xFF7FFFFF},
    };
    for (const Enlargement& e : kEnlargements) {
        for (const Case& c : cases) {
            for (uint32_t flags : {4u, 7u}) {
                SCOPED_TRACE(testing::Message() << e.name << ", format " << uint32_t(c.format) << ", value bits "
                                                << c.bits << ", flags " << flags);
                RowImage source(ImageShape{c.format, 5, 4});
                for (uint64_t i = 0; i < source.sampleCount(); ++i) source.setSampleBits(i, c.bits);
                RowImage want(enlargedShape(source.shape(), e.axis));
                for (uint64_t i = 0; i < want.sampleCount(); ++i) want.setSampleBits(i, c.bits);
                const uint32_t v = variantOf(c.format);
                bench.expectSameOnAllPaths({.opCode = uint32_t(e.firstOp + v),
                                            .kernel = e.entries[v],
                                            .output = want.shape(),
                                            .inputs = {source},
                                            .params = flagsParams(flags)},
                                           want);
            }
        }
    }
}

// upsampleBlend(near, far) read off the x enlargement: source columns 2m, 2m + 1 hold (near, far),
// so output column 4m + 1 is upsampleBlend(near, far) and 4m + 2 is upsampleBlend(far, near).
TEST(Upsample2x, BlendValues) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const auto f = [](float x) { return std::bit_cast<uint32_t>(x); };
    struct Case {
        PixelFormat format;
        uint32_t near, far, want;
    };
    const Case cases[] = {
        {PixelFormat::Rgba8, 255, 0, 192},
        {PixelFormat::Rgba8, 0, 255, 64},
        {PixelFormat::Rgba8, 0, 1, 1},
        {PixelFormat::Rgba8, 1, 0, 1},
        {PixelFormat::Rgba8, 0, 2, 1},
        {PixelFormat::Rgba8, 0, 3, 1},
        {PixelFormat::Rgba8, 3, 0, 3},
        {PixelFormat::Rgba8, 0, 4, 1},
        {PixelFormat::L16, 32767, 0, 24576},
        {PixelFormat::L16, 0, 32767, 8192},
        {PixelFormat::L16, 65535, 0, 49152},  // unsigned averages: no sign trouble above 32767
        {PixelFormat::L16, 0, 65535, 16384},
        {PixelFormat::L32f, f(1.0f), f(0.0f), f(0.75f)},
        {PixelFormat::L32f, f(0.0f), f(1.0f), f(0.25f)},
        {PixelFormat::Rgba32f, f(1.0f), f(0.0f), f(0.75f)},
        {PixelFormat::Rgba32f, f(0.0f), f(1.0f), f(0.25f)},
        {PixelFormat::L32f, f(INFINITY), f(-INFINITY), 0xFFC00000u},  // inf - inf: the default NaN
        {PixelFormat::L32f, f(1.0f), 0x00000001u, f(0.75f)},          // a denormal reads as 0
        {PixelFormat::L32f, 0x00400000u, 0x00400000u, 0u},            // and a denormal result is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", near " << c.near << ", far " << c.far);
        RowImage source(ImageShape{c.format, 4, 4});
        const uint32_t channels = source.channels();
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                for (uint32_t k = 0; k < channels; ++k) {
                    source.setSampleBits((uint64_t(y) * 16 + x) * channels + k, (x & 1) != 0 ? c.far : c.near);
                }
            }
        }
        const uint32_t v = variantOf(c.format);
        const RowImage out = bench.run({.opCode = uint32_t(kOpUpsample2xHorizontal + v),
                                        .kernel = upsample2xHorizontal,
                                        .output = enlargedShape(source.shape(), Axis::X),
                                        .inputs = {source},
                                        .params = flagsParams(5)});
        for (uint32_t y = 0; y < 16; y += 5) {
            for (uint32_t k = 0; k < channels; ++k) {
                for (uint32_t m = 0; m < 8; ++m) {
                    ASSERT_EQ(out.sampleBits((uint64_t(y) * 32 + 4 * m + 1) * channels + k), c.want)
                        << "output column " << 4 * m + 1 << ", row " << y << ", channel " << k;
                }
            }
        }
    }
}

// Phase 2 (a rectangle) alone does nothing: no pixel written, nothing of the task read.
// An input whose batch could not get pixel memory reads as zero pixels.
TEST(Upsample2x, InputWithoutPixelsGivesZeroPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Enlargement& e : kEnlargements) {
        for (PixelFormat format : kFormats) {
            SCOPED_TRACE(testing::Message() << e.name << ", format " << uint32_t(format));
            const uint32_t v = variantOf(format);
            const ImageShape output{format, 5, 5};
            bench.expectSameOnAllPaths({.opCode = uint32_t(e.firstOp + v),
                                        .kernel = e.entries[v],
                                        .output = output,
                                        .inputs = {RowImage()},
                                        .params = flagsParams(7)},
                                       RowImage(output));
        }
    }
}

TEST(Upsample2x, RectanglePhaseDoesNothing) {
    for (const Enlargement& e : kEnlargements) {
        for (KernelFn kernel : e.entries) {
            KernelTask task{};
            std::vector<uint8_t> tile(4096, test::kCanaryByte);
            KernelJob job{};
            job.task = &task;
            job.phase = PhaseRectangle;
            job.x1 = job.y1 = 1;
            job.outputTile = tile.data();
            kernel(&job);
            EXPECT_EQ(tile, std::vector<uint8_t>(4096, test::kCanaryByte)) << e.name;
        }
    }
}

}  // namespace
}  // namespace velnorath
