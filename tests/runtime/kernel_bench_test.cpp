// The kernel bench's images: its own address arithmetic against the engine's, exact round trips
// through engine images in every format, seeded random images with their edge values, and the
// report of the bit-exact comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "image/tiled_layout.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

// Gives the bit pattern for exact comparison, where == would take -0 for 0 and never match a NaN.
// The memcpy reads it without breaking the aliasing rules.
uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Names with test:: are the bench's arithmetic, the unqualified ones the engine's.
TEST(BenchAddressing, AgreesWithTheEngineLayout) {
    struct Size {
        uint32_t log2Width, log2Height;
    };
    // Sizes are log2, so {9, 5} is 512 x 32. Neither may be below 4, because the tile loops shift
    // by the size less 4, a tile being 16 pixels on a side.
    for (Size s : {Size{4, 4}, Size{6, 4}, Size{4, 7}, Size{8, 8}, Size{9, 5}}) {
        SCOPED_TRACE(testing::Message() << (1u << s.log2Width) << " x " << (1u << s.log2Height));
        for (uint32_t y = 0; y < (1u << s.log2Height); ++y) {
            for (uint32_t x = 0; x < (1u << s.log2Width); ++x) {
                ASSERT_EQ(test::tiledPixelIndex(x, y, s.log2Width),
                          tiledPixelIndex(int32_t(x), int32_t(y), s.log2Width))
                    << x << ", " << y;
            }
        }
        // Tile starts, and the pixels of a tile in memory order.
        ImageBuffer image;
        // The shape has to be set before imageByteSize can work from it. The image then borrows
        // the vector's memory, so pixels has to stay alive and unresized while image.data is in
        // use.
        initImageBuffer(&image, s.log2Width, s.log2Height, uint32_t(PixelFormat::Rgba32f));
        std::vector<uint8_t> pixels(imageByteSize(&image));
        image.data = pixels.data();
        for (uint32_t ty = 0; ty < (1u << (s.log2Height - 4)); ++ty) {
            for (uint32_t tx = 0; tx < (1u << (s.log2Width - 4)); ++tx) {
                EXPECT_EQ(test::imageTile(&image, tx, ty), image.data + tileByteOffset(&image, tx, ty));
                for (uint32_t i = 0; i < 256; ++i) {
                    // Takes the i-th pixel of a tile to its coordinates and back to an index.
                    // Getting the tile's start plus i shows that the coordinates follow memory
                    // order and that the 256 pixels are contiguous.
                    ASSERT_EQ(test::tiledPixelIndex(test::tilePixelX(tx, i), test::tilePixelY(ty, i), s.log2Width),
                              tilePixelOffset(tx, ty, s.log2Width) + i);
                }
            }
        }
    }
    // Fixed numbers catch a change made to both sides alike, which the loops above would miss. Row
    // 17 is in the second row of tiles, after 16 tiles of 256 pixels: 4096, plus 69 inside the
    // tile at (5, 1). Plain rows inside the tile would give 1 x 16 + 5 = 21 instead.
    EXPECT_EQ(test::tiledPixelIndex(5, 17, 8), 4165u);
    EXPECT_EQ(test::tiledPixelIndex(255, 255, 8), 65535u);
}

TEST(BenchAddressing, WrapAndClampCoordinates) {
    EXPECT_EQ(test::wrapCoordinate(-1, 16), 15);
    // The % operator alone would give -17 % 16 = -1; a wrapped coordinate has to land in 0 to 15,
    // here -17 + 32.
    EXPECT_EQ(test::wrapCoordinate(-17, 16), 15);
    EXPECT_EQ(test::wrapCoordinate(16, 16), 0);
    EXPECT_EQ(test::wrapCoordinate(37, 16), 5);
    EXPECT_EQ(test::clampCoordinate(-5, 16), 0);
    EXPECT_EQ(test::clampCoordinate(16, 16), 15);
    EXPECT_EQ(test::clampCoordinate(7, 16), 7);
    // Each axis follows its own flag.
    EXPECT_EQ(test::edgeX(-1, 32, NoWrapY), 31);
    EXPECT_EQ(test::edgeX(-1, 32, NoWrapX), 0);
    EXPECT_EQ(test::edgeY(64, 64, NoWrapX), 0);
    EXPECT_EQ(test::edgeY(64, 64, NoWrapY), 63);
}

// ---- Round trips ---------------------------------------------------------------------------------

TEST(BenchImages, RoundTripThroughEngineImagesIsExactInEveryFormat) {
    test::TestHandle test(test::TestHandleOptions{.coreCount = 1});
    ASSERT_TRUE(test.valid());
    const PixelFormat formats[] = {PixelFormat::L8,   PixelFormat::L16,  PixelFormat::Rgba8,   PixelFormat::Rgba16,
                                   PixelFormat::L16f, PixelFormat::L32f, PixelFormat::Rgba16f, PixelFormat::Rgba32f};
    std::vector<ImageShape> shapes;
    for (PixelFormat format : formats) {
        // Both sizes are at least 4, so these 24 shapes take the tiled branch below.
        for (auto [lw, lh] : {std::pair{4u, 4u}, std::pair{6u, 5u}, std::pair{5u, 7u}})
            shapes.push_back({format, lw, lh});
    }
    // Stored byte for byte: plain host rows, a block stream, a scratch block below one tile.
    shapes.push_back({PixelFormat::L16, 5, 4, true});
    shapes.push_back({PixelFormat::Rgba8, 4, 5, true});
    shapes.push_back({PixelFormat::Bc1, 5, 5, true});
    shapes.push_back({PixelFormat::Rgba8, 3, 3});

    uint32_t seed = 1;
    for (const ImageShape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(shape.format) << (shape.hostLayout ? " host " : " ")
                                        << shape.width() << " x " << shape.height());
        const RowImage rows = test::randomImage(shape, seed++);
        // One image is built without a handle and one through it; both have to give back the same
        // rows.
        TestImage plain(rows);
        TestImage cached(test.handle(), rows);
        EXPECT_TRUE(test::sameSamples(plain.rows(), rows));
        EXPECT_TRUE(test::sameSamples(cached.rows(), rows));
        EXPECT_EQ(cached.get()->owned, 1);
        EXPECT_EQ(cached.get()->format, shape.formatByte());

        // The bytes lie where the engine's layout puts them.
        const ImageBuffer* image = plain.get();
        // The round trip alone would also pass if writing and reading shared the same wrong
        // layout, so the stored bytes are checked too. An image is expected in tiles only if it
        // meets all of these conditions; an 8 x 8 one fails on size.
        const bool tiled =
            !shape.hostLayout && test::hasPixelSamples(shape.format) && shape.log2Width >= 4 && shape.log2Height >= 4;
        if (!tiled) {
            EXPECT_EQ(std::memcmp(image->data, rows.bytes().data(), rows.bytes().size()), 0);
            continue;
        }
        const uint32_t pixelBytes = rows.channels() * test::channelBytes(shape.format);
        uint32_t misplaced = 0;
        for (uint32_t y = 0; y < shape.height(); ++y) {
            for (uint32_t x = 0; x < shape.width(); ++x) {
                const uint8_t* stored =
                    image->data + pixelByteOffset(image, tiledPixelIndex(int32_t(x), int32_t(y), shape.log2Width));
                // The given bytes are in plain row order while the stored ones are looked up by
                // tiled index, so the two offsets agree only for some pixels.
                const uint8_t* given = rows.bytes().data() + (uint64_t(y) * shape.width() + x) * pixelBytes;
                if (std::memcmp(stored, given, pixelBytes) != 0) ++misplaced;
            }
        }
        EXPECT_EQ(misplaced, 0u);
    }
}

TEST(BenchImages, FreshImagesAreCanaryFilledAndAbsentRowsHaveNoFormat) {
    test::TestHandle test(test::TestHandleOptions{.coreCount = 1});
    ASSERT_TRUE(test.valid());
    TestImage fresh(test.handle(), ImageShape{PixelFormat::L16, 5, 4});
    const RowImage rows = fresh.rows();
    // Each byte holds 0xCD, so a 16-bit sample reads 0xCDCD wherever the layout puts it.
    for (uint16_t sample : rows.samples<uint16_t>()) ASSERT_EQ(sample, 0xCDCD);
    EXPECT_FALSE(RowImage().present());
}

TEST(BenchImages, SamplesAreInRowOrderWithChannelsTogether) {
    RowImage image(ImageShape{PixelFormat::Rgba32f, 4, 4});
    image.f32(3, 2, 1) = 0.25f;
    // Pixel (3, 2) is number 35 in rows of 16, and channel 1 of 4 makes it sample 141. The typed
    // view and the bit view have to find it at the same index.
    EXPECT_EQ(image.samples<float>()[(2 * 16 + 3) * 4 + 1], 0.25f);
    EXPECT_EQ(image.sampleBits((2 * 16 + 3) * 4 + 1), floatBits(0.25f));
    EXPECT_EQ(image.sampleCount(), 16u * 16u * 4u);
}

// ---- Random images -------------------------------------------------------------------------------

TEST(BenchImages, RandomImagesAreSeededAndMixInEveryEdgeValue) {
    struct Case {
        ImageShape shape;
        test::RandomOptions options;
    };
    const Case cases[] = {
        {{PixelFormat::L8, 6, 6}, {}},
        {{PixelFormat::Rgba8, 6, 6}, {}},
        {{PixelFormat::L16, 6, 6}, {}},
        {{PixelFormat::L16, 6, 6}, {.l16OutOfRange = true}},
        {{PixelFormat::L16, 6, 6, true}, {}},
        {{PixelFormat::Rgba16, 6, 6}, {}},
        {{PixelFormat::L16f, 6, 6}, {}},
        {{PixelFormat::Rgba16f, 6, 6}, {.nonFinite = false}},
        {{PixelFormat::L32f, 6, 6}, {}},
        {{PixelFormat::Rgba32f, 6, 6}, {.nonFinite = false}},
        {{PixelFormat::Rgba32f, 6, 6}, {.edgeEvery = 0}},
    };
    for (const Case& c : cases) {
        const ImageShape& shape = c.shape;
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(shape.format) << (shape.hostLayout ? " host" : ""));
        const RowImage a = test::randomImage(shape, 7, c.options);
        // The same seed and options must repeat the image exactly, so a failure can be reproduced;
        // the next seed must change it.
        EXPECT_TRUE(test::sameSamples(test::randomImage(shape, 7, c.options), a));
        EXPECT_FALSE(test::sameSamples(test::randomImage(shape, 8, c.options), a));

        std::set<uint32_t> seen;
        for (uint64_t i = 0; i < a.sampleCount(); ++i) seen.insert(a.sampleBits(i));
        const std::vector<uint32_t> edges = test::edgeValues(shape, c.options);
        if (c.options.edgeEvery != 0) {
            // Each edge value must really occur in the 64 x 64 pixels. With edgeEvery at 0 none is
            // mixed in, so this is not asked.
            for (uint32_t edge : edges) EXPECT_EQ(seen.count(edge), 1u) << std::hex << edge;
        }

        // Beyond the edge values: the format's working range.
        const bool isFloat = shape.format == PixelFormat::L32f || shape.format == PixelFormat::Rgba32f;
        const bool isHalf = shape.format == PixelFormat::L16f || shape.format == PixelFormat::Rgba16f;
        const std::set<uint32_t> edgeSet(edges.begin(), edges.end());
        for (uint32_t bits : seen) {
            // Edge values may lie outside the working range and are passed over. When none are
            // mixed in, nothing is excused and each sample has to be in range.
            if (edgeSet.count(bits) != 0 && c.options.edgeEvery != 0) continue;
            if (isFloat) {
                float f;
                std::memcpy(&f, &bits, 4);
                // A NaN fails both comparisons, so it cannot slip through.
                ASSERT_TRUE(f >= 0.0f && f < 1.0f) << f;
            } else if (isHalf) {
                // 0x3C00 is 1.0 as a half. Non-negative halves sort like their bits and negative
                // ones have the top bit set, so this one bound means 0 to 1.
                ASSERT_LE(bits, 0x3C00u);
            } else if (shape.format == PixelFormat::L16 && !shape.hostLayout) {
                ASSERT_LE(bits, 32767u);
            }
        }
        // Out-of-range and non-finite values only when asked for.
        const uint32_t maximum = *std::max_element(seen.begin(), seen.end());
        if (shape.format == PixelFormat::L16 && !shape.hostLayout) {
            // Equality, not a bound: the top value has to occur as well as not be exceeded.
            EXPECT_EQ(maximum, c.options.l16OutOfRange ? 65535u : 32767u);
        }
        if (isFloat && !c.options.nonFinite) {
            // An exponent of all ones means infinity or NaN; masking off the sign catches the
            // negative ones too.
            for (uint32_t bits : seen) ASSERT_NE(bits & 0x7F800000, 0x7F800000u) << std::hex << bits;
        }
        if (isHalf && !c.options.nonFinite) {
            for (uint32_t bits : seen) ASSERT_NE(bits & 0x7C00, 0x7C00u) << std::hex << bits;
        }
    }
}

// ---- Comparison ----------------------------------------------------------------------------------

TEST(BenchImages, ComparisonIsBitExactAndNamesTheFirstDifference) {
    RowImage want(ImageShape{PixelFormat::Rgba8, 6, 5});
    RowImage got = want;
    // The later pixel is changed first, yet the message must name (17, 3): the first difference
    // goes by row order, not by order of writing. The total is 64 x 32 pixels x 4 channels = 8192.
    got.u8(40, 5, 0) = 9;
    got.u8(17, 3, 2) = 200;
    const testing::AssertionResult result = test::sameSamples(got, want);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(), "2 of 8192 samples differ; first at (17, 3) channel 2: got 200, want 0");

    RowImage floats(ImageShape{PixelFormat::L32f, 4, 4});
    // A float comparison would call a NaN different from its own copy; comparing bits finds them
    // equal.
    floats.f32(0, 0) = NAN;
    RowImage other = floats;
    EXPECT_TRUE(test::sameSamples(other, floats));  // the same NaN
    // The opposite case: -0 equals 0 as a float, but the sign bit makes it a difference. The
    // message adds the bits, since the values alone could look the same.
    other.f32(1, 0) = -0.0f;
    const testing::AssertionResult zero = test::sameSamples(other, floats);
    EXPECT_FALSE(zero);
    EXPECT_STREQ(zero.message(),
                 "1 of 256 samples differ; first at (1, 0) channel 0: got -0 (0x80000000), want 0 (0x00000000)");

    RowImage halves(ImageShape{PixelFormat::Rgba16f, 4, 4});
    RowImage halvesGot = halves;
    // u16 takes the half's raw bits, and the message shows them with the decoded value, 1.
    halvesGot.u16(0, 1, 3) = 0x3C00;
    EXPECT_STREQ(test::sameSamples(halvesGot, halves).message(),
                 "1 of 1024 samples differ; first at (0, 1) channel 3: got 0x3c00 (1), want 0x0000 (0)");

    // Images of different shapes have no matching samples to count, so the result names both
    // shapes instead.
    const testing::AssertionResult shapes = test::sameSamples(RowImage(ImageShape{PixelFormat::L16, 4, 5}), floats);
    EXPECT_FALSE(shapes);
    EXPECT_STREQ(shapes.message(), "shapes differ: got format 1 16 x 32, want format 5 16 x 16");
}

}  // namespace
}  // namespace velnorath
