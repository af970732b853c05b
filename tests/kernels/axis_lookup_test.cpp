// Axis lookup kernels (ops 0x1a00-0x1a03) against a scalar reference written from the formulas:
// the map value scaled to a 16.16 coordinate along one axis of the source (held at the last pixel
// or wrapped in the float variants), a fixed 16.16 coordinate on the other axis, and a bilinear
// blend with 8-bit fractions whose neighbours wrap around the source. Sources have sizes of their
// own; maps carry NaNs, infinities, huge and negative values (and, for L16, values above 32767), so
// under ASan any read outside the source shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/simd.h"
#include "kernels/axis_lookup_reference.h"
#include "kernels/unreadable_sources.h"
#include "kernels/warp/axis_lookup.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

const PixelFormat kFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
const KernelFn kEntries[] = {axisLookupL16, axisLookupL32f, axisLookupRgba8, axisLookupRgba32f};

uint32_t variantOf(PixelFormat f) { return (uint32_t(f) & 2) + (uint32_t(f) >> 2); }
bool isFloat(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

using namespace test::axis_lookup_reference;

test::KernelRequest lookupRequest(const RowImage& source, const RowImage& map, const ImageShape& output,
                                  const AxisLookupParams& p) {
    const uint32_t v = variantOf(source.format());
    return {.opCode = kOpAxisLookup + v,
            .kernel = kEntries[v],
            .output = output,
            .inputs = {map, source},
            .params = test::paramBytes(p)};
}

// Float maps over about -1.5 .. 3 with the edge values of randomImage (NaN, infinities, huge).
RowImage floatMap(uint32_t log2w, uint32_t log2h, uint32_t seed) {
    RowImage map = test::randomImage({PixelFormat::L32f, log2w, log2h}, seed);
    for (float& v : map.samples<float>()) {
        if (std::isfinite(v) && v >= 0.0f && v < 1.0f) v = v * 4.5f - 1.5f;
    }
    return map;
}

// ---- Tests ---------------------------------------------------------------------------------------

TEST(AxisLookup, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // first: the reference runs under the engine's floating-point policy
    ASSERT_TRUE(bench.valid());
    struct Size {
        uint32_t log2w, log2h;
    };
    // Sources wider, taller and smaller than the 32 x 32 output: one strip wide, and lines long
    // enough that their pixels' tiled indices pass 16 bits along either axis.
    const Size sourceSizes[] = {{4, 4}, {8, 4}, {4, 7}, {6, 5}, {2, 4}, {13, 4}, {4, 13}};
    const float positions[] = {0.0f, 0.5f, 1.0f, 0.3f, -0.7f, 2.5f, NAN, 1.0e20f};
    uint32_t seed = 1;
    for (PixelFormat format : kFormats) {
        const RowImage map = isFloat(format)
                                 ? floatMap(5, 5, seed++)
                                 : test::randomImage({PixelFormat::L16, 5, 5}, seed++, {.l16OutOfRange = true});
        const ImageShape output{format, 5, 5};
        for (const Size& size : sourceSizes) {
            const RowImage source = test::randomImage({format, size.log2w, size.log2h}, seed++);
            for (uint32_t axis : {0u, 1u}) {
                for (float position : positions) {
                    for (uint32_t wrap : {0u, 64u}) {
                        SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", source "
                                                        << source.width() << " x " << source.height() << ", axis "
                                                        << axis << ", position " << position << ", wrap " << wrap);
                        const AxisLookupParams p{axis, position, wrap};
                        bench.expectSameOnAllPaths(lookupRequest(source, map, output, p),
                                                   referenceAxisLookup(source, map, p));
                    }
                }
            }
        }
    }
}

// Float outputs of 32 MiB and more are stored bypassing the caches on the synchronous and split
// paths (the chained one writes scratch tiles): the same bits as the formulas, edge values
// included, along either axis, held and wrapped.
TEST(AxisLookup, LargeStreamedFloatOutputsMatchReference) {
    struct Case {
        PixelFormat format;
        uint32_t log2w, log2h;
        AxisLookupParams params;
    };
    const Case kCases[] = {
        {PixelFormat::L32f, 12, 11, {0, 0.3f, 0}},
        {PixelFormat::L32f, 11, 12, {1, 0.7f, 64}},
        {PixelFormat::Rgba32f, 10, 11, {1, 0.6f, 64}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 40;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", " << (1u << c.log2w) << " x "
                                        << (1u << c.log2h) << ", axis " << c.params.axis << ", wrap "
                                        << c.params.wrapSelector);
        const ImageShape output{c.format, c.log2w, c.log2h};
        ASSERT_GE(uint64_t(1) << (c.log2w + c.log2h + formatBitsLog2(uint32_t(c.format)) - 3), kStreamingOutputBytes);
        const RowImage map = floatMap(c.log2w, c.log2h, seed++);
        const RowImage source = test::randomImage({c.format, 9, 6}, seed++);
        bench.expectSameOnAllPaths(lookupRequest(source, map, output, c.params),
                                   referenceAxisLookup(source, map, c.params));
    }
}

// Integer variants copy the two lines side by side for a rectangle with enough lookups: lines of
// the longest length copied (4096 pixels), along either axis, under maps past 15 bits that wrap
// lookups onto the last pixel and its wrapped neighbour, and lines one step longer, which are read
// in place. A copy one entry short, or an entry past the last one read, shows here under ASan.
TEST(AxisLookup, IntegerLookupsOnTheLongestCopiedLines) {
    struct Case {
        PixelFormat format;
        ImageShape source;
        uint32_t axis;
    };
    const Case kCases[] = {
        {PixelFormat::Rgba8, {PixelFormat::Rgba8, 12, 4}, 0}, {PixelFormat::L16, {PixelFormat::L16, 2, 12}, 1},
        {PixelFormat::L16, {PixelFormat::L16, 12, 4}, 0},     {PixelFormat::Rgba8, {PixelFormat::Rgba8, 2, 12}, 1},
        {PixelFormat::Rgba8, {PixelFormat::Rgba8, 13, 4}, 0},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 80;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format) << ", source " << c.source.width()
                                        << " x " << c.source.height() << ", axis " << c.axis);
        const ImageShape output{c.format, 7, 7};
        RowImage map = test::randomImage({PixelFormat::L16, 7, 7}, seed++, {.l16OutOfRange = true});
        // 32767 scales to the last pixel: the first row steps across it, onto the wrapped neighbour.
        for (uint32_t x = 0; x < 128; ++x) map.u16(x, 0) = uint16_t(32700 + x);
        const RowImage source = test::randomImage(c.source, seed++);
        const AxisLookupParams p{c.axis, 0.4f, 0};
        bench.expectSameOnAllPaths(lookupRequest(source, map, output, p), referenceAxisLookup(source, map, p));
    }
}

// Coordinates derived by hand on ramps: S(x, y) = x along x, = y along y.
TEST(AxisLookup, HandComputedCoordinates) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage xRamp(ImageShape{PixelFormat::L32f, 8, 4});  // 256 x 16
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 256; ++x) xRamp.f32(x, y) = float(x);
    }
    RowImage yRamp(ImageShape{PixelFormat::L32f, 9, 7});  // 512 x 128
    for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 512; ++x) yRamp.f32(x, y) = float(y);
    }
    const ImageShape output{PixelFormat::L32f, 4, 4};
    RowImage map(ImageShape{PixelFormat::L32f, 4, 4});
    const float values[] = {0.0f, 1.0f, 0.5f, 1.5f, NAN, -0.25f};
    for (uint32_t i = 0; i < 6; ++i) map.f32(i, 0) = values[i];

    const RowImage clamped = bench.run(lookupRequest(xRamp, map, output, {0, 0.0f, 0}));
    EXPECT_EQ(clamped.f32(0, 0), 0.0f);
    EXPECT_EQ(clamped.f32(1, 0), 255.0f);
    EXPECT_EQ(clamped.f32(2, 0), 127.5f);   // i = 127, fx = 128
    EXPECT_EQ(clamped.f32(3, 0), 255.0f);   // held at the last pixel
    EXPECT_EQ(clamped.f32(4, 0), 0.0f);     // NaN: column 0
    EXPECT_EQ(clamped.f32(5, 0), 192.25f);  // no lower limit: -63.75 modulo 256
    const RowImage wrapped = bench.run(lookupRequest(xRamp, map, output, {0, 0.0f, 64}));
    EXPECT_EQ(wrapped.f32(3, 0), 126.5f);  // 382.5 modulo 256

    // position 0.5 of 128 rows: half-way between rows 63 and 64, whatever the map says.
    const RowImage rows = bench.run(lookupRequest(yRamp, map, output, {0, 0.5f, 0}));
    EXPECT_EQ(rows.f32(2, 0), 63.5f);
    EXPECT_EQ(rows.f32(7, 3), 63.5f);

    // L16 map: 16384 gives i = 127, fx = 128; 1 gives i = 0, fx = 1; 32767 the last column.
    RowImage l16Ramp(ImageShape{PixelFormat::L16, 8, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 256; ++x) l16Ramp.u16(x, y) = uint16_t(x * 100);
    }
    RowImage l16Map(ImageShape{PixelFormat::L16, 4, 4});
    l16Map.u16(0, 0) = 16384;
    l16Map.u16(1, 0) = 1;
    l16Map.u16(2, 0) = 32767;
    const RowImage l16Out = bench.run(lookupRequest(l16Ramp, l16Map, {PixelFormat::L16, 4, 4}, {0, 0.0f, 0}));
    // 12700 + 100 x 128 x 257 / 65536, with the high product: 12700 - 12700 w + 12800 w
    const uint32_t w = 128 * 257;
    EXPECT_EQ(l16Out.u16(0, 0), uint16_t(12700 - ((12700 * w) >> 16) + ((12800 * w) >> 16)));
    EXPECT_EQ(l16Out.u16(1, 0), uint16_t(0 - 0 + ((100 * 257) >> 16)));
    EXPECT_EQ(l16Out.u16(2, 0), 25500);
}

// An absent map, or one of another size or format than the variant's map, counts as all zeros:
// every pixel samples the first pixel of the fixed line.
TEST(AxisLookup, MissingMapReadsAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage source = test::randomImage({PixelFormat::Rgba8, 6, 4}, 9);
    RowImage want(ImageShape{PixelFormat::Rgba8, 4, 5});
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t c = 0; c < 4; ++c) want.u8(x, y, c) = source.u8(0, 5, c);  // position 1/3 of 15 rows
        }
    }
    const RowImage maps[] = {RowImage(), test::randomImage({PixelFormat::L16, 4, 4}, 10),
                             test::randomImage({PixelFormat::L32f, 4, 5}, 11)};
    for (const RowImage& map : maps) {
        SCOPED_TRACE(testing::Message() << "map of " << map.width() << " x " << map.height() << ", format "
                                        << uint32_t(map.format()));
        bench.expectSameOnAllPaths(lookupRequest(source, map, want.shape(), {0, 1.0f / 3.0f, 0}), want);
    }
}

// Each source the output's addressing cannot read, along both axes.
TEST(AxisLookup, UnreadableSourcesGiveZeroTiles) {
    const test::UnreadableSource kCases[] = {
        {PixelFormat::Rgba8, {PixelFormat::L16, 6, 5}},     {PixelFormat::L16, {PixelFormat::Rgba8, 6, 5}},
        {PixelFormat::L32f, {PixelFormat::L32f, 6, 3}},     {PixelFormat::Rgba32f, {PixelFormat::Rgba32f, 1, 6}},
        {PixelFormat::L16, {PixelFormat::L16, 6, 5, true}},
    };
    test::expectZeroTilesFromUnreadableSources(kCases, 60, [](const test::UnreadableSource& c, uint32_t& seed) {
        const RowImage map =
            isFloat(c.output) ? floatMap(6, 5, seed++) : test::randomImage({PixelFormat::L16, 6, 5}, seed++);
        const RowImage source = test::randomImage(c.source, seed++);
        const uint32_t v = variantOf(c.output);
        std::vector<test::KernelRequest> requests;
        for (uint32_t axis : {0u, 1u}) {
            requests.push_back({.opCode = kOpAxisLookup + v,
                                .kernel = kEntries[v],
                                .output = {c.output, 6, 5},
                                .inputs = {map, source},
                                .params = test::paramBytes(AxisLookupParams{axis, 0.5f, 64})});
        }
        return requests;
    });
}

}  // namespace
}  // namespace velnorath
