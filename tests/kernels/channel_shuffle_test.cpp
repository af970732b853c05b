// Channel shuffle: every output channel copied bit for bit from the selected channel of input 0 or
// 1, in Rgba8 and Rgba32f, against a scalar reference of the per-pixel formula, through the bench's
// three paths. Also selectors above 7 (masked to three bits) and inputs without pixel memory.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/color/channel_shuffle.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

using Selectors = std::array<uint32_t, 4>;

std::vector<uint8_t> selectorParams(const Selectors& s) {
    ChannelSelectors record{};
    for (int k = 0; k < 4; ++k) record.plane[k] = s[k];
    return test::paramBytes(record);
}

// out(x, y).channel[k] = (s < 4 ? a : b)(x, y).channel[s mod 4], s = selector k & 7; an absent
// input reads as zero. Samples are moved as bit patterns, so no arithmetic touches a float.
RowImage reference(const RowImage& a, const RowImage& b, const Selectors& selectors) {
    RowImage out(a.present() ? a.shape() : b.shape());
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t s = selectors[k] & 7;
                const RowImage& source = s < 4 ? a : b;
                const uint64_t pixel = uint64_t(y) * out.width() + x;
                const uint32_t bits = source.present() ? source.sampleBits(pixel * 4 + (s & 3)) : 0;
                out.setSampleBits(pixel * 4 + k, bits);
            }
        }
    }
    return out;
}

const PixelFormat kFormats[] = {PixelFormat::Rgba8, PixelFormat::Rgba32f};

// Sizes: one tile, a row of tiles, several bands, a tall strip.
const std::array<uint32_t, 2> kSizes[] = {{4, 4}, {6, 4}, {5, 6}, {4, 7}};

struct SelectorCase {
    const char* name;
    Selectors selectors;
};
const SelectorCase kSelectorCases[] = {
    {"input 0 unchanged", {0, 1, 2, 3}},
    {"input 1 unchanged", {4, 5, 6, 7}},
    {"alpha of input 0 everywhere", {3, 3, 3, 3}},
    {"colour of 0, alpha of 1", {0, 1, 2, 7}},
    {"reversed input 1", {7, 6, 5, 4}},
    {"mixed", {5, 0, 7, 2}},
    {"one plane of input 1", {6, 6, 6, 6}},
};

// Samples that must survive a copy, planted in every channel of a few pixels of each input (the
// random images mix in more of the same).
void plantEdgeSamples(RowImage& image, uint32_t seed) {
    const std::vector<uint32_t> floats = {0x7FC12345u, 0xFFC00001u, 0x7F800001u, 0xFF800000u, 0x7F800000u,
                                          0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00000000u, 0x7F7FFFFFu};
    const bool isFloat = image.format() == PixelFormat::Rgba32f;
    const uint32_t count = isFloat ? uint32_t(floats.size()) : 256;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t pixel = (uint64_t(i) * 37 + seed) % (uint64_t(image.width()) * image.height());
        for (uint32_t c = 0; c < 4; ++c) {
            // Rgba8: every byte value 0-255 in every channel, rotated so the channels differ.
            image.setSampleBits(pixel * 4 + c, isFloat ? floats[(i + c) % count] : (i + 64 * c) & 255);
        }
    }
}

TEST(ChannelShuffle, EverySelectorCaseFormatAndSizeOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (PixelFormat format : kFormats) {
        for (const auto& size : kSizes) {
            const ImageShape shape{format, size[0], size[1]};
            RowImage a = test::randomImage(shape, seed++);
            RowImage b = test::randomImage(shape, seed++);
            plantEdgeSamples(a, 3);
            plantEdgeSamples(b, 11);
            for (const SelectorCase& c : kSelectorCases) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", format " << uint32_t(format) << ", " << size[0] << " x " << size[1]);
                bench.expectSameOnAllPaths({.opCode = kOpShuffleChannels,
                                            .kernel = shuffleChannels,
                                            .output = shape,
                                            .inputs = {a, b},
                                            .params = selectorParams(c.selectors)},
                                           reference(a, b, c.selectors));
            }
        }
    }
}

// Seeded random selector sets, each selector any of the eight planes.
TEST(ChannelShuffle, RandomSelectors) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 random(7);
    const auto plane = [&] { return uint32_t(random() & 7); };
    for (PixelFormat format : kFormats) {
        const ImageShape shape{format, 5, 5};
        const RowImage a = test::randomImage(shape, 21);
        const RowImage b = test::randomImage(shape, 22);
        for (int i = 0; i < 12; ++i) {
            const Selectors s{plane(), plane(), plane(), plane()};
            SCOPED_TRACE(testing::Message() << "selectors " << s[0] << s[1] << s[2] << s[3]);
            bench.expectSameOnAllPaths({.opCode = kOpShuffleChannels,
                                        .kernel = shuffleChannels,
                                        .output = shape,
                                        .inputs = {a, b},
                                        .params = selectorParams(s)},
                                       reference(a, b, s));
        }
    }
}

// A selector above 7 names plane (s & 7): nothing is read outside the eight planes.
TEST(ChannelShuffle, SelectorsAboveSevenUseTheirLowThreeBits) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Selectors wide = {8, 0xFF, 13, 0x80000002u};  // planes 0, 7, 5, 2
    for (PixelFormat format : kFormats) {
        SCOPED_TRACE(uint32_t(format));
        const ImageShape shape{format, 4, 5};
        const RowImage a = test::randomImage(shape, 31);
        const RowImage b = test::randomImage(shape, 32);
        bench.expectSameOnAllPaths({.opCode = kOpShuffleChannels,
                                    .kernel = shuffleChannels,
                                    .output = shape,
                                    .inputs = {a, b},
                                    .params = selectorParams(wide)},
                                   reference(a, b, {0, 7, 5, 2}));
    }
}

// An input without pixel memory (NullImage here) gives zero planes, not a read through null.
TEST(ChannelShuffle, InputWithoutPixelsReadsAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Selectors s = {4, 1, 7, 2};
    for (PixelFormat format : kFormats) {
        SCOPED_TRACE(uint32_t(format));
        const ImageShape shape{format, 5, 4};
        const RowImage a = test::randomImage(shape, 41);
        const RowImage b = test::randomImage(shape, 42);
        bench.expectSameOnAllPaths({.opCode = kOpShuffleChannels,
                                    .kernel = shuffleChannels,
                                    .output = shape,
                                    .inputs = {a, RowImage()},
                                    .params = selectorParams(s)},
                                   reference(a, RowImage(), s));
        bench.expectSameOnAllPaths({.opCode = kOpShuffleChannels,
                                    .kernel = shuffleChannels,
                                    .output = shape,
                                    .inputs = {RowImage(), b},
                                    .params = selectorParams(s)},
                                   reference(RowImage(), b, s));
    }
}

}  // namespace
}  // namespace velnorath
