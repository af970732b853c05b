// Per-tile format conversion: every source and destination pair, in both layouts, through the
// bench's three paths against a scalar reference written from the formulas; exhaustive integer
// sources, float sweeps, the edge-value table, and the refusal of formats outside the table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image/half_float.h"
#include "image/simd.h"
#include "image/tile_format_conversion.h"
#include "kernels/resample/tile_format_kernels.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// The factors are written as bit patterns because the results are compared exactly, so one step in
// the last place matters. kOneOver765 is one step above the float nearest to 1/765: 765 times it
// gives 0x3F800001, not 1.0, and the edge table expects that value. Writing 1.0f / 765.0f here
// would change the expected samples.
const float kOneOver65535 = std::bit_cast<float>(0x37800080u);
const float kOneOver32767 = std::bit_cast<float>(0x38000100u);
const float kOneOver765 = std::bit_cast<float>(0x3AAB5602u);
const float kOneOver255 = std::bit_cast<float>(0x3B808081u);
const float kOneThird = std::bit_cast<float>(0x3EAAAAABu);

// formatBitsLog2 gives the base-2 logarithm of the bits per pixel, so a 128-bit pixel has
// logarithm 7 and takes (1 << 7) / 8 = 16 bytes. The division drops fractions, so a format below 8
// bits per pixel would come out as 0.
uint32_t pixelBytes(uint32_t format) { return (1u << formatBitsLog2(format)) / 8; }

// Reads through memcpy because the byte pointer carries no alignment or type guarantee for T. The
// index counts elements of T, not bytes.
template <typename T>
T get(const uint8_t* p, uint32_t i = 0) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}
// The counterpart of get. Callers name T explicitly, since it alone sets how many bytes are
// written: deduced from an int expression it would be 4 bytes and run over the next channel.
template <typename T>
void put(uint8_t* p, uint32_t i, T v) {
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

// Widens the 15-bit range 0..32767 to 0..65535 by shifting up and copying the top bit into the
// gap: 32767 becomes 65534 | 1 = 65535, and 16384 becomes 32769. A value above 32767 loses its top
// bit in the cast, so 32768 becomes 2.
uint16_t expand(uint16_t v) { return uint16_t((v << 1) | (v >> 14)); }
// The processor's MINPS / MAXPS: the second operand when either is a NaN.
float minps(float a, float b) { return a < b ? a : b; }
// The order of the operands decides what a NaN turns into, so they can't be swapped: maxps(NaN, 0)
// is 0, while maxps(0, NaN) is NaN.
float maxps(float a, float b) { return a > b ? a : b; }
// Rounds halves up by adding 0.5 and cutting off the fraction: 0.5 at scale 255 is 127.5 + 0.5 =
// 128. It doesn't clamp, so callers bring c into 0..1 first to keep the result within the
// destination's range.
int32_t roundScaled(float c, float scale) { return truncateToInt32(c * scale + 0.5f); }

// Alpha is a parameter because opaque has two 16-bit encodings here: 65535 for the integer format
// and 0x3C00, which is 1.0, for half floats.
void putGray16(uint8_t* d, uint16_t g, uint16_t alpha) {
    for (uint32_t c = 0; c < 3; ++c) put<uint16_t>(d, c, g);
    put<uint16_t>(d, 3, alpha);
}
void putGray32f(uint8_t* d, float f) {
    for (uint32_t c = 0; c < 3; ++c) put<float>(d, c, f);
    put<float>(d, 3, 1.0f);
}
// The cast keeps only the low byte, so g must already be within 0..255.
void putGray8(uint8_t* d, int32_t g) {
    for (uint32_t c = 0; c < 3; ++c) d[c] = uint8_t(g);
    d[3] = 255;
}

// One pixel, from the formulas; the pairs without a conversion give zero bytes.
void referencePixel(const uint8_t* s, uint32_t from, uint32_t to, bool host, uint8_t* d) {
    // Clearing first is what makes a pair without a conversion read as zero: the default cases,
    // and source formats that have no branch below, simply leave these bytes alone.
    std::memset(d, 0, pixelBytes(to));
    // Equal formats are copied bit for bit before any branch is chosen. This also covers formats
    // such as L8 that have no source branch, and it keeps float NaNs and out-of-range values
    // unchanged.
    if (from == to) {
        std::memcpy(d, s, pixelBytes(to));
        return;
    }
    const auto P = [](PixelFormat f) { return uint32_t(f); };
    if (from == P(PixelFormat::L16)) {
        const uint16_t v = get<uint16_t>(s);
        // L16 has two ranges: in the host layout 65535 stands for 1.0, otherwise 32767 does. The
        // wide value goes to the four-channel destinations from Rgba16 up, while L16f and L32f
        // scale the raw value by k.
        const uint16_t full = host ? v : expand(v);
        const float k = host ? kOneOver65535 : kOneOver32767;
        switch (PixelFormat(to)) {
            case PixelFormat::L8:
                // The top byte is taken in both layouts, so without the host layout 32767 gives
                // 127 here, although the Rgba8 case below gives 255 for it.
                d[0] = uint8_t(v >> 8);
                break;
            case PixelFormat::Rgba8:
                // The clamp matters for stored values above 32767 without the host layout: 32768
                // >> 7 is 256, which would wrap to 0 in a byte.
                putGray8(d, std::min<int32_t>(host ? v >> 8 : v >> 7, 255));
                break;
            case PixelFormat::Rgba16:
                putGray16(d, full, 65535);
                break;
            case PixelFormat::L16f:
                put<uint16_t>(d, 0, floatToHalf(float(v) * k));
                break;
            case PixelFormat::L32f:
                put<float>(d, 0, float(v) * k);
                break;
            case PixelFormat::Rgba16f:
                putGray16(d, floatToHalf(float(full) * kOneOver65535), 0x3C00);
                break;
            case PixelFormat::Rgba32f:
                // Expanding before scaling is not the same as the L32f route. For 16384 without
                // the host layout this gives 32769 / 65535 = 0.50002289, while L32f gives 16384 /
                // 32767 = 0.50001526. The edge table pins both.
                putGray32f(d, float(full) * kOneOver65535);
                break;
            default:
                break;
        }
    } else if (from == P(PixelFormat::Rgba8)) {
        const int32_t sum = s[0] + s[1] + s[2];
        // The +1 comes before the scaling, so black is not 0: a sum of 0 gives 257 / 3 = 85. At
        // the other end 766 * 257 / 3 = 65620 needs the clamp to 65535. Alpha has no part in the
        // sum.
        const int32_t n = std::min((sum + 1) * 257 / 3, 65535);
        switch (PixelFormat(to)) {
            case PixelFormat::L8:
                // Adding 1 before dividing by 3 rounds the mean to the nearest integer: a sum of 2
                // gives 1, a sum of 1 gives 0, and 765 gives 766 / 3 = 255.
                d[0] = uint8_t((sum + 1) / 3);
                break;
            case PixelFormat::L16:
                // The halving follows the clamp, so white lands on 32767 exactly and black on 85
                // >> 1 = 42.
                put<uint16_t>(d, 0, uint16_t(host ? n : n >> 1));
                break;
            case PixelFormat::Rgba16:
                // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0
                // stays 0 and 255 becomes 65535.
                for (uint32_t c = 0; c < 4; ++c) put<uint16_t>(d, c, uint16_t(s[c] * 257));
                break;
            case PixelFormat::L16f:
                put<uint16_t>(d, 0, floatToHalf(float(sum) * kOneOver765));
                break;
            case PixelFormat::L32f:
                put<float>(d, 0, float(sum) * kOneOver765);
                break;
            case PixelFormat::Rgba16f:
                for (uint32_t c = 0; c < 4; ++c) put<uint16_t>(d, c, floatToHalf(float(s[c]) * kOneOver255));
                break;
            case PixelFormat::Rgba32f:
                for (uint32_t c = 0; c < 4; ++c) put<float>(d, c, float(s[c]) * kOneOver255);
                break;
            default:
                break;
        }
    } else if (from == P(PixelFormat::L32f)) {
        // Two clamps are kept because the destinations disagree on NaN: L8 and L16 use high and
        // turn it into full white, Rgba8 and Rgba16 use low and turn it into black. For other
        // inputs both lead to the same integers. The float destinations take x itself, without a
        // clamp.
        const float x = get<float>(s);
        const float high = maxps(minps(x, 1.0f), 0.0f);       // NaN as 1
        const float low = x >= 0.0f ? minps(x, 1.0f) : 0.0f;  // NaN as 0
        switch (PixelFormat(to)) {
            case PixelFormat::L8:
                d[0] = uint8_t(roundScaled(high, 255.0f));
                break;
            case PixelFormat::L16:
                put<uint16_t>(d, 0, uint16_t(roundScaled(high, host ? 65535.0f : 32767.0f)));
                break;
            case PixelFormat::Rgba8:
                putGray8(d, roundScaled(low, 255.0f));
                break;
            case PixelFormat::Rgba16:
                putGray16(d, uint16_t(roundScaled(low, 65535.0f)), 65535);
                break;
            case PixelFormat::L16f:
                put<uint16_t>(d, 0, floatToHalf(x));
                break;
            case PixelFormat::Rgba16f:
                putGray16(d, floatToHalf(x), 0x3C00);
                break;
            case PixelFormat::Rgba32f:
                putGray32f(d, x);
                break;
            default:
                break;
        }
    } else if (from == P(PixelFormat::Rgba32f)) {
        // The order of the additions is part of the reference, since float sums depend on
        // grouping. Alpha is left out of the mean. The L16f and L32f cases use m unclamped, so
        // values outside 0..1 and NaNs pass on to them.
        const float m = ((get<float>(s, 0) + get<float>(s, 1)) + get<float>(s, 2)) * kOneThird;
        // With m as the first operand a NaN mean becomes 0, so it gives black in L8 and L16, the
        // opposite of a NaN in an L32f source.
        float c = maxps(m, 0.0f);  // NaN as 0
        if (c >= 1.0f) c = 1.0f;
        switch (PixelFormat(to)) {
            case PixelFormat::L8:
                d[0] = uint8_t(roundScaled(c, 255.0f));
                break;
            case PixelFormat::L16:
                put<uint16_t>(d, 0, uint16_t(roundScaled(c, host ? 65535.0f : 32767.0f)));
                break;
            case PixelFormat::Rgba8:
                // Each channel, alpha included, is clamped by itself, with minps innermost: a NaN
                // becomes 1 there and ends as 255. Swapping the two calls would make it 0.
                for (uint32_t k = 0; k < 4; ++k)
                    d[k] = uint8_t(roundScaled(maxps(minps(get<float>(s, k), 1.0f), 0.0f), 255.0f));
                break;
            case PixelFormat::Rgba16:
                for (uint32_t k = 0; k < 4; ++k) {
                    // As in the Rgba8 case a NaN becomes 1, here giving 65535. The comparison on
                    // the next line then sends negatives to 0.
                    const float ch = minps(get<float>(s, k), 1.0f);
                    put<uint16_t>(d, k, uint16_t(roundScaled(ch > 0.0f ? ch : 0.0f, 65535.0f)));
                }
                break;
            case PixelFormat::L16f:
                put<uint16_t>(d, 0, floatToHalf(m));
                break;
            case PixelFormat::L32f:
                put<float>(d, 0, m);
                break;
            case PixelFormat::Rgba16f:
                for (uint32_t k = 0; k < 4; ++k) put<uint16_t>(d, k, floatToHalf(get<float>(s, k)));
                break;
            default:
                break;
        }
    }
}

RowImage reference(const RowImage& source, PixelFormat to) {
    ImageShape shape = source.shape();
    shape.format = to;
    RowImage out(shape);
    const uint32_t sb = pixelBytes(uint32_t(source.format()));
    const uint32_t db = pixelBytes(uint32_t(to));
    // The product is widened to 64 bits before multiplying. Pixel i is at the same index in source
    // and result, because the two shapes differ only in format.
    const uint64_t pixels = uint64_t(source.width()) * source.height();
    for (uint64_t i = 0; i < pixels; ++i) {
        referencePixel(source.bytes().data() + i * sb, uint32_t(source.format()), uint32_t(to),
                       source.shape().hostLayout, out.bytes().data() + i * db);
    }
    return out;
}

// The whole image through convertRun, run by run.
RowImage convertByRuns(const RowImage& source, PixelFormat to) {
    ImageShape shape = source.shape();
    shape.format = to;
    RowImage out(shape);
    const uint32_t sb = pixelBytes(uint32_t(source.format()));
    const uint32_t db = pixelBytes(uint32_t(to));
    // convertRun works on 256 pixels at a time, so the image must hold a multiple of 256. The
    // division would drop a remainder, and those pixels of the result would never be converted.
    const uint64_t runs = uint64_t(source.width()) * source.height() / 256;
    for (uint64_t k = 0; k < runs; ++k) {
        convertRun(out.bytes().data() + k * 256 * db, source.bytes().data() + k * 256 * sb, uint32_t(to),
                   source.shape().formatByte(), source.shape().hostLayout ? 1 : 0);
    }
    return out;
}

TEST(FormatConversion, EveryPairInBothLayoutsOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (uint32_t from = 0; from < 8; ++from) {
        for (bool host : {false, true}) {
            const ImageShape shape{PixelFormat(from), 5, 4, host};
            // A new seed for each format and layout gives 16 different sources, and since the
            // seeds are fixed, a failing pair sees the same pixels on the next run.
            const RowImage source = test::randomImage(shape, seed++, {.l16OutOfRange = true});
            for (uint32_t to = 0; to < 8; ++to) {
                SCOPED_TRACE(testing::Message() << "from " << from << " to " << to << (host ? " host" : " engine"));
                ImageShape target = shape;
                target.format = PixelFormat(to);
                // Pairs without a conversion are included as well. For them the reference is an
                // all-zero image, so a path that left stale bytes would fail.
                bench.expectSameOnAllPaths({.opCode = kOpConvertTileFormat, .output = target, .inputs = {source}},
                                           reference(source, PixelFormat(to)));
            }
        }
    }
}

TEST(FormatConversion, IntegerSourcesExhaustively) {
    // Every L16 value, in both ranges.
    for (bool host : {false, true}) {
        // The two sizes are base-2 logarithms: 8 and 8 make 256 by 256 pixels, exactly one for
        // each 16-bit value.
        RowImage l16(ImageShape{PixelFormat::L16, 8, 8, host});
        std::span<uint16_t> values = l16.samples<uint16_t>();
        for (uint32_t v = 0; v < 65536; ++v) values[v] = uint16_t(v);
        for (uint32_t to = 0; to < 8; ++to) {
            SCOPED_TRACE(testing::Message() << "L16 to " << to << (host ? " host" : " engine"));
            EXPECT_TRUE(test::sameSamples(convertByRuns(l16, PixelFormat(to)), reference(l16, PixelFormat(to))));
        }
    }
    // Every value in every channel, and every channel sum 0..765.
    for (bool host : {false, true}) {
        RowImage rgba8(ImageShape{PixelFormat::Rgba8, 8, 4, host});
        std::mt19937 random(5);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 256; ++x) {
                // Rows 3 to 11 use this sum. Their 9 * 256 = 2304 consecutive indices go round the
                // 766 possible sums three times, so none is missed. The last entry of v splits the
                // sum by filling red, then green, then blue: 600 becomes 255, 255, 90.
                const uint32_t sum = (y * 256 + x) % 766;
                const uint32_t v[4][4] = {
                    {x, x, x, x},
                    {x, 0, 0, 255 - x},
                    {0, x, 255, x},
                    {std::min(sum, 255u), std::min(sum > 255 ? sum - 255 : 0u, 255u), sum > 510 ? sum - 510 : 0u, x},
                };
                // Rows 0 to 3 take their own pattern, rows 4 to 11 repeat the sum pattern, and
                // rows 12 to 15 get a null pointer, which selects random bytes below.
                const uint32_t* p = y < 4 ? v[y] : y < 12 ? v[3] : nullptr;
                for (uint32_t c = 0; c < 4; ++c) rgba8.u8(x, y, c) = uint8_t(p != nullptr ? p[c] : random());
            }
        }
        for (uint32_t to = 0; to < 8; ++to) {
            SCOPED_TRACE(testing::Message() << "Rgba8 to " << to << (host ? " host" : " engine"));
            EXPECT_TRUE(test::sameSamples(convertByRuns(rgba8, PixelFormat(to)), reference(rgba8, PixelFormat(to))));
        }
    }
}

TEST(FormatConversion, FloatSweeps) {
    // A stride through every bit pattern (signs, NaNs, infinities, denormals), then [-0.5, 1.5].
    for (bool host : {false, true}) {
        RowImage l32f(ImageShape{PixelFormat::L32f, 8, 8, host});
        std::span<float> x = l32f.samples<float>();
        // The largest product, 32767 * 131071 = 4294803457, still fits in 32 bits, so the sweep
        // runs once from 0 to near the top of the range without wrapping. The stride is odd, so
        // the low mantissa bits vary too.
        for (uint32_t i = 0; i < 32768; ++i) x[i] = std::bit_cast<float>(i * 131071u);
        // Steps of 1/16384 cross both clamp limits, 0 and 1, and end one step short of 1.5.
        for (uint32_t i = 32768; i < 65536; ++i) x[i] = -0.5f + float(i - 32768) / 16384.0f;
        RowImage rgba32f(ImageShape{PixelFormat::Rgba32f, 8, 6, host});
        std::span<float> c = rgba32f.samples<float>();
        std::mt19937 random(9);
        for (size_t i = 0; i < c.size(); ++i) {
            // The first half takes raw random bits, where NaNs and huge values dominate the
            // channel mean. The second half stays between -0.5 and 1.5, so that the rounding and
            // clamping of ordinary means are exercised as well.
            c[i] = i < c.size() / 2 ? std::bit_cast<float>(uint32_t(random()))
                                    : -0.5f + float(random() % 65536) / 32768.0f;
        }
        for (uint32_t to = 0; to < 8; ++to) {
            SCOPED_TRACE(testing::Message() << "to " << to << (host ? " host" : " engine"));
            EXPECT_TRUE(test::sameSamples(convertByRuns(l32f, PixelFormat(to)), reference(l32f, PixelFormat(to))));
            EXPECT_TRUE(
                test::sameSamples(convertByRuns(rgba32f, PixelFormat(to)), reference(rgba32f, PixelFormat(to))));
        }
    }
}

// One pixel repeated over a run, converted, and its first destination pixel read back.
std::vector<uint8_t> convertOne(PixelFormat from, PixelFormat to, bool host, const std::vector<uint8_t>& pixel) {
    // convertRun always handles a full run, so a single pixel has to be repeated 256 times. The
    // pixel's size must match the source format, because it also sets the spacing of the copies.
    std::vector<uint8_t> source(256 * pixel.size());
    for (uint32_t i = 0; i < 256; ++i) std::memcpy(source.data() + i * pixel.size(), pixel.data(), pixel.size());
    std::vector<uint8_t> out(256 * pixelBytes(uint32_t(to)));
    convertRun(out.data(), source.data(), uint32_t(to), formatByte(from, host), host ? 1 : 0);
    out.resize(pixelBytes(uint32_t(to)));
    return out;
}
// T must be named by the caller, as it sets the width of each element: bytesOf<uint16_t>({85}) is
// two bytes, in the machine's own byte order like get and put.
template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<uint8_t> b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

TEST(FormatConversion, EdgeValueTable) {
    using F = PixelFormat;
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // The expected value is held as bytes, so float results are compared by bit pattern: -0.0
    // would not pass for 0.0, and 0x3F800001 would not pass for 1.0.
    struct Case {
        F from, to;
        bool host;
        std::vector<uint8_t> source, want;
    };
    const Case cases[] = {
        {F::L16, F::Rgba8, false, bytesOf<uint16_t>({32767}), bytesOf<uint8_t>({255, 255, 255, 255})},
        {F::L16, F::L32f, false, bytesOf<uint16_t>({32767}), bytesOf<float>({1.0f})},
        {F::L16, F::L16f, false, bytesOf<uint16_t>({32767}), bytesOf<uint16_t>({0x3C00})},
        {F::L16, F::Rgba16, false, bytesOf<uint16_t>({32767}), bytesOf<uint16_t>({65535, 65535, 65535, 65535})},
        {F::L16, F::Rgba8, true, bytesOf<uint16_t>({65535}), bytesOf<uint8_t>({255, 255, 255, 255})},
        {F::L16, F::L32f, true, bytesOf<uint16_t>({65535}), bytesOf<float>({1.0f})},
        {F::L16, F::L16f, true, bytesOf<uint16_t>({65535}), bytesOf<uint16_t>({0x3C00})},
        {F::L16, F::Rgba16, true, bytesOf<uint16_t>({65535}), bytesOf<uint16_t>({65535, 65535, 65535, 65535})},
        {F::L16, F::L32f, false, bytesOf<uint16_t>({16384}), bytesOf<float>({0.50001526f})},
        {F::L16, F::Rgba32f, false, bytesOf<uint16_t>({16384}),
         bytesOf<float>({0.50002289f, 0.50002289f, 0.50002289f, 1.0f})},
        {F::Rgba8, F::L8, false, bytesOf<uint8_t>({0, 0, 0, 9}), bytesOf<uint8_t>({0})},
        {F::Rgba8, F::L16, true, bytesOf<uint8_t>({0, 0, 0, 9}), bytesOf<uint16_t>({85})},
        {F::Rgba8, F::L16, false, bytesOf<uint8_t>({0, 0, 0, 9}), bytesOf<uint16_t>({42})},
        {F::Rgba8, F::L8, false, bytesOf<uint8_t>({255, 255, 255, 0}), bytesOf<uint8_t>({255})},
        {F::Rgba8, F::L16, true, bytesOf<uint8_t>({255, 255, 255, 0}), bytesOf<uint16_t>({65535})},
        {F::Rgba8, F::L16, false, bytesOf<uint8_t>({255, 255, 255, 0}), bytesOf<uint16_t>({32767})},
        {F::Rgba8, F::L8, false, bytesOf<uint8_t>({1, 1, 0, 0}), bytesOf<uint8_t>({1})},
        {F::Rgba8, F::L8, false, bytesOf<uint8_t>({1, 0, 0, 0}), bytesOf<uint8_t>({0})},
        {F::Rgba8, F::L32f, false, bytesOf<uint8_t>({255, 255, 255, 255}), bytesOf<uint32_t>({0x3F800001u})},
        {F::Rgba8, F::L16f, false, bytesOf<uint8_t>({255, 255, 255, 255}), bytesOf<uint16_t>({0x3C00})},
        {F::L32f, F::L8, false, bytesOf<float>({0.5f}), bytesOf<uint8_t>({128})},
        {F::L32f, F::L16, true, bytesOf<float>({0.5f}), bytesOf<uint16_t>({32768})},
        {F::L32f, F::L8, false, bytesOf<float>({-3.0f}), bytesOf<uint8_t>({0})},
        {F::L32f, F::L8, false, bytesOf<float>({7.5f}), bytesOf<uint8_t>({255})},
        {F::L32f, F::L8, false, bytesOf<float>({nan}), bytesOf<uint8_t>({255})},
        {F::L32f, F::Rgba8, false, bytesOf<float>({nan}), bytesOf<uint8_t>({0, 0, 0, 255})},
        // Below 0 the 8-bit results come from the saturating packs: the smallest negatives, -inf
        // (truncated to 0x80000000) and the largest finite magnitude.
        {F::L32f, F::L8, false, bytesOf<float>({-0.0f}), bytesOf<uint8_t>({0})},
        {F::L32f, F::L8, false, bytesOf<uint32_t>({0x80000001u}), bytesOf<uint8_t>({0})},
        {F::L32f, F::L8, false, bytesOf<float>({-0.0019f}), bytesOf<uint8_t>({0})},
        {F::L32f, F::L8, false, bytesOf<float>({-std::numeric_limits<float>::infinity()}), bytesOf<uint8_t>({0})},
        {F::Rgba32f, F::Rgba8, false, bytesOf<float>({-0.0f, -std::numeric_limits<float>::infinity(), -3.4e38f, nan}),
         bytesOf<uint8_t>({0, 0, 0, 255})},
        {F::Rgba32f, F::Rgba8, false, bytesOf<float>({-0.002f, 0.0019f, std::numeric_limits<float>::infinity(), 1.0f}),
         bytesOf<uint8_t>({0, 0, 255, 255})},
        {F::Rgba32f, F::L32f, false, bytesOf<float>({1, 1, 1, 0.25f}), bytesOf<float>({1.0f})},
        {F::Rgba32f, F::Rgba16f, false, bytesOf<float>({1, 1, 1, 0.25f}),
         bytesOf<uint16_t>({0x3C00, 0x3C00, 0x3C00, 0x3400})},
        // The two pairs the table leaves open: gray replicated with alpha 1; the channel mean.
        {F::L32f, F::Rgba16f, false, bytesOf<float>({0.5f}), bytesOf<uint16_t>({0x3800, 0x3800, 0x3800, 0x3C00})},
        {F::Rgba32f, F::L16f, false, bytesOf<float>({1, 0.5f, 0, 7}), bytesOf<uint16_t>({0x3800})},
        // A pair without a conversion writes a cleared run.
        {F::L8, F::Rgba32f, false, bytesOf<uint8_t>({200}), bytesOf<float>({0, 0, 0, 0})},
        {F::Rgba16f, F::L16, true, bytesOf<uint16_t>({0x3C00, 0, 0, 0}), bytesOf<uint16_t>({0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << uint32_t(c.from) << " to " << uint32_t(c.to)
                                        << (c.host ? " host" : " engine"));
        EXPECT_EQ(convertOne(c.from, c.to, c.host, c.source), c.want);
    }
}

TEST(FormatConversion, FormatsOutsideTheTableAreRefused) {
    std::vector<uint8_t> source(4096, 0x77);
    // Prefilling with the canary tells cleared bytes from untouched ones. A refused source still
    // clears the run at the destination's size, 256 Rgba8 pixels of 4 bytes = 1024, and the byte
    // after it must survive.
    std::vector<uint8_t> out(4096, test::kCanaryByte);
    convertRun(out.data(), source.data(), uint32_t(PixelFormat::Rgba8), uint32_t(PixelFormat::Bc1), 0);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[1024], test::kCanaryByte);
    // A refused destination is handled differently from a refused source: nothing at all is
    // written, so the whole buffer must keep the canary.
    std::vector<uint8_t> untouched(4096, test::kCanaryByte);
    convertRun(untouched.data(), source.data(), uint32_t(PixelFormat::Bc3), uint32_t(PixelFormat::Rgba8), 0);
    convertRun(untouched.data(), source.data(), uint32_t(PixelFormat::NoFormat), uint32_t(PixelFormat::L16), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4096, test::kCanaryByte));

    // The kernel: a source block format, and a block-format destination, give cleared tiles.
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage block(ImageShape{PixelFormat::Bc3, 5, 4, false});
    // The filler is non-zero so that source bytes copied through would show up against the
    // expected image.
    for (uint8_t& b : block.bytes()) b = 0x5A;
    bench.expectSameOnAllPaths(
        {.opCode = kOpConvertTileFormat, .output = ImageShape{PixelFormat::L32f, 5, 4, false}, .inputs = {block}},
        RowImage(ImageShape{PixelFormat::L32f, 5, 4, false}));
}

}  // namespace
}  // namespace velnorath
