/*
 * Checks the image format predicates, size arithmetic, reference counting and integer log2 helpers
 * against expected values written out by hand. The format table drives the first test, which
 * sweeps the 32 codes with and without higher bits set; later tests pick sizes at the extremes,
 * from under a byte to 4 GiB. Buffers go through initImageBuffer before anything is asked of them,
 * with width and height given as base-2 logarithms. NullImage is one shared object, so the test
 * that references it also checks that its count is still zero afterwards.
 */
#include <gtest/gtest.h>

#include "image/image.h"

namespace velnorath {
namespace {

// bitsLog2 is the base-2 logarithm of the bits per pixel: 5 means 32 bits, 2 means the 4 bits of
// Bc1, and 0 means 1 bit, the value held by the codes that have no named format.
struct FormatRow {
    uint32_t code;
    uint32_t bitsLog2;
    bool compressed;
    bool colour;
    bool isFloat;
};

// Every one of the 32 format codes, written out from the format table.
constexpr FormatRow kFormats[32] = {
    {0, 3, false, false, false},  // L8
    {1, 4, false, false, false},  // L16
    {2, 5, false, true, false},   // Rgba8
    {3, 6, false, true, false},   // Rgba16
    {4, 4, false, false, true},   // L16f
    {5, 5, false, false, true},   // L32f
    {6, 6, false, true, true},    // Rgba16f
    {7, 7, false, true, true},    // Rgba32f
    {8, 2, true, true, false},    // Bc1
    {9, 3, true, true, false},    // Bc2
    {10, 3, true, true, false},   // Bc3
    {11, 2, true, false, false},  // Bc4
    {12, 3, true, true, false},   // Bc5
    {13, 0, true, true, false},  {14, 0, true, true, false}, {15, 0, true, true, false},
    {16, 2, true, true, false},  // Block4bppA
    {17, 2, true, true, false},  // Block4bppB
    {18, 0, true, true, false},  {19, 0, true, true, false}, {20, 0, true, true, false},
    {21, 0, true, true, false},  {22, 0, true, true, false}, {23, 0, true, true, false},
    {24, 0, true, true, false},  {25, 0, true, true, false}, {26, 0, true, true, false},
    {27, 0, true, true, false},  {28, 0, true, true, false}, {29, 0, true, true, false},
    {30, 0, true, true, false},  {31, 0, true, true, false},  // NoFormat
};

TEST(ImageFormat, PredicatesAndSizesOfEveryCode) {
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.code);
        // The predicates read only the low five bits and the layout flag reads only bit 5.
        for (uint32_t high : {0u, HostLayoutFlag, 0x40u, 0xC0u | HostLayoutFlag}) {
            uint32_t format = row.code | high;
            EXPECT_EQ(formatBitsLog2(format), row.bitsLog2);
            EXPECT_EQ(isCompressedFormat(format), row.compressed);
            EXPECT_EQ(isColourFormat(format), row.colour);
            EXPECT_EQ(isFloatFormat(format), row.isFloat);
            EXPECT_EQ(isHostLayout(format), (high & HostLayoutFlag) != 0);
        }
        ImageBuffer img;
        initImageBuffer(&img, 4, 4, row.code);
        EXPECT_EQ(bitsPerPixel(&img), 1u << row.bitsLog2);
        // Below 3 a pixel takes less than a byte and the unsigned subtraction would wrap into an
        // oversized shift. From 3 up, the 256 pixels scale by whole bytes: Rgba8 has 5, so 256 <<
        // 2 = 1024 bytes.
        if (row.bitsLog2 >= 3) {
            EXPECT_EQ(imageByteSize(&img), 256u << (row.bitsLog2 - 3));  // one 16 x 16 tile
        }
    }
}

TEST(ImageFormat, VariantOfTheWorkingFormats) {
    // For these four formats the offset is 2 for colour plus 1 for float: L16 is neither and gets
    // 0, Rgba32f is both and gets 3.
    const std::pair<PixelFormat, uint32_t> cases[] = {
        {PixelFormat::L16, 0}, {PixelFormat::L32f, 1}, {PixelFormat::Rgba8, 2}, {PixelFormat::Rgba32f, 3}};
    for (auto [format, variant] : cases) {
        EXPECT_EQ(variantForFormat(0x0b00, uint32_t(format)), 0x0b00 + variant);
        // formatByte with true sets the layout flag; masking strips it again, so both layouts must
        // lead to the same variant.
        EXPECT_EQ(variantForFormat(0x0b00, formatByte(format, true) & PixelFormatMask), 0x0b00 + variant);
    }
    // Unmasked, the layout flag adds 8: callers mask first.
    EXPECT_EQ(variantForFormat(0, formatByte(PixelFormat::Rgba8, true)), 10u);
}

TEST(ImageFormat, SizesOfImages) {
    ImageBuffer scratch;
    // 8 x 8 pixels of 4 bytes: 64 pixels, 256 bytes, and 2^8 for the logarithm.
    initImageBuffer(&scratch, 3, 3, uint32_t(PixelFormat::Rgba8));
    EXPECT_EQ(imageByteSize(&scratch), 256u);
    EXPECT_EQ(imageByteSizeLog2(&scratch), 8u);
    EXPECT_EQ(imagePixelCount(&scratch), 64u);

    ImageBuffer big;
    initImageBuffer(&big, 14, 14, uint32_t(PixelFormat::Rgba32f));
    EXPECT_EQ(imageWidth(&big), 16384u);
    EXPECT_EQ(imagePixelCount(&big), 1u << 28);
    // 2^28 pixels of 16 bytes make 2^32 bytes, one more than 32 bits can hold, so this fails if
    // the size is computed or returned in 32 bits.
    EXPECT_EQ(imageByteSize(&big), uint64_t(4) << 30);

    ImageBuffer wide;
    initImageBuffer(&wide, 14, 4, formatByte(PixelFormat::Bc1, true));
    EXPECT_EQ(imageWidth(&wide), 16384u);
    EXPECT_EQ(imageHeight(&wide), 16u);
    EXPECT_EQ(imageByteSize(&wide), 16384u * 16 / 2);  // 8 bytes per 4 x 4 block
    // The two differ in height alone. The pair below differs in format and layout flag but not in
    // dimensions, and must compare equal.
    EXPECT_FALSE(sameImageSize(&wide, &big));
    ImageBuffer wide2;
    initImageBuffer(&wide2, 14, 4, uint32_t(PixelFormat::L16));
    EXPECT_TRUE(sameImageSize(&wide, &wide2));

    // A block image of 2 x 2 pixels and NullImage are smaller than a byte: no undefined shift.
    ImageBuffer tiny;
    initImageBuffer(&tiny, 1, 1, uint32_t(PixelFormat::Bc1));
    // 4 pixels of 4 bits are 16 bits, hence 2 bytes. NullImage is 1 x 1 at 1 bit per pixel, which
    // rounds down to 0 bytes.
    EXPECT_EQ(imageByteSize(&tiny), 2u);
    EXPECT_EQ(imageByteSize(nullImage()), 0u);
}

TEST(ImageFormat, NullImageAndReferenceCounts) {
    ImageBuffer* null = nullImage();
    EXPECT_EQ(null, &NullImage);
    EXPECT_EQ(null->data, nullptr);
    EXPECT_EQ(null->owned, 0);
    EXPECT_EQ(null->log2Width, 0);
    EXPECT_EQ(null->log2Height, 0);
    EXPECT_EQ(null->format, uint32_t(PixelFormat::NoFormat));
    EXPECT_EQ(bitsPerPixel(null), 1u);
    EXPECT_TRUE(isCompressedFormat(null));
    EXPECT_FALSE(imageHasData(null));
    EXPECT_FALSE(imageHasData(nullptr));

    // NullImage is exempt from counting. One add and two drops would leave -1 if they were
    // counted; instead the count stays 0 and neither drop reports a last reference.
    addImageReference(null);
    EXPECT_FALSE(dropImageReference(null));
    EXPECT_FALSE(dropImageReference(null));
    EXPECT_EQ(null->refCount, 0);

    ImageBuffer img;
    initImageBuffer(&img, 4, 5, formatByte(PixelFormat::L16, true));
    EXPECT_EQ(img.refCount, 1);
    EXPECT_EQ(img.owned, 0);
    EXPECT_FALSE(imageHasData(&img));
    // Initialisation already holds one reference, so two adds make three. The drops go to 2, 1 and
    // 0, and only the one that reaches 0 returns true, telling the caller that nobody else holds
    // the image.
    addImageReference(&img);
    addImageReference(&img);
    EXPECT_FALSE(dropImageReference(&img));
    EXPECT_FALSE(dropImageReference(&img));
    EXPECT_TRUE(dropImageReference(&img));
    uint8_t pixels[1];
    img.data = pixels;
    EXPECT_TRUE(imageHasData(&img));
}

TEST(ImageFormat, IntegerLog2Helpers) {
    struct Case {
        uint32_t x, floor, ceil;
        bool power;
    };
    const Case cases[] = {{1, 0, 0, true},
                          {2, 1, 1, true},
                          {3, 1, 2, false},
                          {16, 4, 4, true},
                          {17, 4, 5, false},
                          {0x7FFFFFFF, 30, 31, false},
                          {0x80000000, 31, 31, true},
                          {0xFFFFFFFF, 31, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(log2Floor(c.x), c.floor);
        EXPECT_EQ(log2Ceil(c.x), c.ceil);
        EXPECT_EQ(isPowerOfTwo(c.x), c.power);
    }
    // Zero passes as a power of two, so callers for whom zero is invalid have to test for it
    // themselves.
    EXPECT_TRUE(isPowerOfTwo(0));
    for (uint32_t x = 2; x < 70000; ++x) {
        uint32_t p = nextPowerOfTwo(x);
        // The three conditions together pin down the smallest power: p >= x also excludes the 0
        // that isPowerOfTwo accepts, and p / 2 < x excludes a power one step too large. For x =
        // 17, p is 32 and 16 < 17.
        ASSERT_TRUE(isPowerOfTwo(p) && p >= x && p / 2 < x) << x;
    }
    EXPECT_EQ(nextPowerOfTwo(0x80000000u), 0x80000000u);
    EXPECT_EQ(nextPowerOfTwo(0x80000001u), 0u);  // does not fit: no shift by 32
}

}  // namespace
}  // namespace velnorath
