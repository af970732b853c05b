// Row-order BC encoders: each writes the bytes of its kernel run on the same pixels in the tiled
// layout, for any rectangle, and leaves the rest of the stream alone; the one-bit alpha of
// encodeBc1AlphaLinear against a scalar model of its rules applied to the kernel's BC1 blocks, on
// its worked blocks and on the invariants of the modes it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bc/bc_encode.h"
#include "codecs/bc/bc_linear_encode.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

using Pixel = std::array<uint8_t, 4>;
using Block = std::array<Pixel, 16>;  // pixel k = 4 j + x

struct Form {
    const char* name;
    KernelFn linear;
    KernelFn kernel;
    PixelFormat format;
    uint32_t blockBytes;
};
constexpr Form kForms[] = {
    {"Bc1", encodeBc1Linear, encodeBc1, PixelFormat::Bc1, 8},
    {"Bc2", encodeBc2Linear, encodeBc2, PixelFormat::Bc2, 16},
    {"Bc3", encodeBc3Linear, encodeBc3, PixelFormat::Bc3, 16},
    {"Bc4", encodeBc4Linear, encodeBc4, PixelFormat::Bc4, 8},
    {"Bc5", encodeBc5Linear, encodeBc5, PixelFormat::Bc5, 16},
};

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One range call of an encoder over the pixels (tiled or in plain rows) into a canary-filled stream.
std::vector<uint8_t> encode(KernelFn encoder, const RowImage& pixels, bool rowOrder, PixelFormat format, uint32_t phase,
                            uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    RowImage source(ImageShape{PixelFormat::Rgba8, pixels.shape().log2Width, pixels.shape().log2Height, rowOrder});
    source.bytes() = pixels.bytes();
    TestImage in(source);
    TestImage out(nullptr, ImageShape{format, source.shape().log2Width, source.shape().log2Height, true});
    test::DirectJob j(in.get(), out.get(), phase, x0, y0, x1, y1);
    encoder(&j.job);
    return out.rows().bytes();
}
std::vector<uint8_t> encodeWhole(KernelFn encoder, const RowImage& pixels, bool rowOrder, PixelFormat format) {
    return encode(encoder, pixels, rowOrder, format, PhaseRectangle, 0, 0, pixels.width() / 16, pixels.height() / 16);
}

// Random pixels with alpha values around the threshold mixed in, and blocks of one colour.
RowImage alphaImage(uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage image({PixelFormat::Rgba8, log2Width, log2Height});
    std::mt19937 rng(seed);
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            const uint32_t kind = rng() % 6;
            const Pixel base = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (uint32_t k = 0; k < 16; ++k) {
                Pixel p = base;
                if (kind >= 2) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), p[3]};
                if (kind == 1 || kind >= 3) {
                    const uint8_t alphas[] = {0, 127, 128, 255, uint8_t(rng())};
                    p[3] = alphas[rng() % 5];
                }
                if (kind == 5) p[3] |= 0x80;  // opaque block
                for (uint32_t c = 0; c < 4; ++c) image.u8(4 * bx + k % 4, 4 * by + k / 4, c) = p[c];
            }
        }
    }
    return image;
}

Block blockAt(const RowImage& image, uint32_t bx, uint32_t by) {
    Block b;
    for (uint32_t k = 0; k < 16; ++k) {
        for (uint32_t c = 0; c < 4; ++c) b[k][c] = image.u8(4 * bx + k % 4, 4 * by + k / 4, c);
    }
    return b;
}

// The one-bit alpha rules applied to the BC1 block that encodeBc1 writes for the same pixels.
std::array<uint8_t, 8> oneBitAlphaModel(const Block& pixels, const uint8_t* plain) {
    bool anyTransparent = false, uniform = true;
    for (const Pixel& p : pixels) anyTransparent |= p[3] < 128, uniform &= p == pixels[0];
    std::array<uint8_t, 8> out;
    std::copy_n(plain, 8, out.begin());
    if (!anyTransparent) return out;
    if (uniform) return {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint32_t codes = readU32(plain + 4);
    uint32_t rewritten = 0;
    for (int k = 0; k < 16; ++k) {
        static constexpr uint32_t kOpaque[4] = {1, 0, 2, 2};
        const uint32_t code = pixels[k][3] < 128 ? 3 : kOpaque[(codes >> 2 * k) & 3];
        rewritten |= code << 2 * k;
    }
    out = {plain[2],
           plain[3],
           plain[0],
           plain[1],
           uint8_t(rewritten),
           uint8_t(rewritten >> 8),
           uint8_t(rewritten >> 16),
           uint8_t(rewritten >> 24)};
    return out;
}

struct Rect {
    uint32_t phase, x0, y0, x1, y1;
};

// Same bytes as the kernel on the tiled pixels, only inside the rectangle.
TEST(BcLinearEncode, RowOrderFormsWriteTheKernelsBytesInsideTheRectangle) {
    const Rect rects[] = {
        {PhaseRectangle, 0, 0, 4, 2}, {PhaseRectangle, 1, 0, 3, 2}, {PhaseSetupAndRectangle, 2, 1, 4, 2},
        {PhaseRectangle, 3, 1, 2, 2}, {PhaseRectangle, 0, 2, 4, 2}, {PhaseSetup, 0, 0, 4, 2},
        {PhaseTile, 0, 0, 4, 2}};
    const RowImage pixels = alphaImage(6, 5, 1);  // 4 x 2 tiles
    for (const Form& f : kForms) {
        const std::vector<uint8_t> whole = encodeWhole(f.kernel, pixels, false, f.format);
        for (const Rect& r : rects) {
            SCOPED_TRACE(testing::Message() << f.name << " phase " << r.phase << " (" << r.x0 << ", " << r.y0 << ") - ("
                                            << r.x1 << ", " << r.y1 << ")");
            const std::vector<uint8_t> got = encode(f.linear, pixels, true, f.format, r.phase, r.x0, r.y0, r.x1, r.y1);
            uint32_t wrong = 0;
            for (uint64_t i = 0; i < got.size(); ++i) {
                const uint64_t block = i / f.blockBytes;
                const uint32_t tx = uint32_t(block % 16) / 4, ty = uint32_t(block / 16) / 4;
                const bool inside =
                    (r.phase & PhaseRectangle) != 0 && tx >= r.x0 && tx < r.x1 && ty >= r.y0 && ty < r.y1;
                if (got[i] != (inside ? whole[i] : test::kCanaryByte)) ++wrong;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// The whole stream of the model on random pixels with transparent, borderline and opaque alphas.
TEST(BcLinearEncode, OneBitAlphaFollowsItsRules) {
    for (uint32_t seed : {2u, 3u}) {
        const RowImage pixels = alphaImage(6, 6, seed);
        const std::vector<uint8_t> plain = encodeWhole(encodeBc1, pixels, false, PixelFormat::Bc1);
        const std::vector<uint8_t> got = encodeWhole(encodeBc1AlphaLinear, pixels, true, PixelFormat::Bc1);
        for (uint32_t b = 0; b < 256; ++b) {
            const auto want = oneBitAlphaModel(blockAt(pixels, b % 16, b / 16), plain.data() + 8 * b);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 8 * b)) << "seed " << seed << " block " << b;
        }
    }
}

TEST(BcLinearEncode, OpaqueImagesGiveThePlainStream) {
    RowImage pixels = test::randomImage({PixelFormat::Rgba8, 6, 5}, 4);
    for (uint32_t y = 0; y < pixels.height(); ++y) {
        for (uint32_t x = 0; x < pixels.width(); ++x) pixels.u8(x, y, 3) |= 0x80;
    }
    EXPECT_EQ(encodeWhole(encodeBc1AlphaLinear, pixels, true, PixelFormat::Bc1),
              encodeWhole(encodeBc1Linear, pixels, true, PixelFormat::Bc1));
}

// The worked blocks: bytes of block (0, 0) of a 16 x 16 image whose other pixels are opaque black.
std::array<uint8_t, 8> alphaBlockOf(const Block& block) {
    RowImage image({PixelFormat::Rgba8, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const Pixel p = x < 4 && y < 4 ? block[4 * y + x] : Pixel{0, 0, 0, 255};
            for (uint32_t c = 0; c < 4; ++c) image.u8(x, y, c) = p[c];
        }
    }
    const std::vector<uint8_t> stream = encodeWhole(encodeBc1AlphaLinear, image, true, PixelFormat::Bc1);
    std::array<uint8_t, 8> out;
    std::copy_n(stream.begin(), 8, out.begin());
    return out;
}
uint32_t codeOf(const std::array<uint8_t, 8>& block, int k) { return (readU32(block.data() + 4) >> 2 * k) & 3; }

TEST(BcLinearEncode, OneBitAlphaWorkedBlocks) {
    Block block;
    // Alpha 127 is transparent, 128 opaque.
    for (int k = 0; k < 16; ++k) block[k] = {uint8_t(16 * k), 100, uint8_t(255 - 16 * k), uint8_t(k == 5 ? 127 : 128)};
    std::array<uint8_t, 8> got = alphaBlockOf(block);
    EXPECT_LE(readU16(got.data()), readU16(got.data() + 2));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(codeOf(got, k) == 3, k == 5) << "pixel " << k;

    // 16 equal transparent pixels.
    block.fill({40, 80, 120, 100});
    EXPECT_EQ(alphaBlockOf(block), (std::array<uint8_t, 8>{0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

    // 15 opaque pixels of one colour, one transparent pixel of a far colour: the opaque pixels keep
    // their endpoint word, now under the other code.
    block.fill({200, 60, 30, 255});
    block[9] = {0, 250, 255, 0};
    got = alphaBlockOf(block);
    const uint16_t c0 = readU16(got.data()), c1 = readU16(got.data() + 2);
    EXPECT_LT(c0, c1);
    for (int k = 0; k < 16; ++k) {
        if (k == 9) {
            EXPECT_EQ(codeOf(got, k), 3u);
        } else {
            ASSERT_LT(codeOf(got, k), 2u) << "pixel " << k;
            const uint16_t e = codeOf(got, k) == 0 ? c0 : c1;
            EXPECT_EQ(e, (200 >> 3) << 11 | (60 >> 2) << 5 | (30 >> 3)) << "pixel " << k;
        }
    }

    // One colour with alphas 0 and 255 is an alpha block, not a uniform one; black and white have
    // equal endpoint words, so the opaque pixels take code 1.
    for (const Pixel colour : {Pixel{0, 0, 0, 0}, Pixel{255, 255, 255, 0}}) {
        for (int k = 0; k < 16; ++k) block[k] = {colour[0], colour[1], colour[2], uint8_t(k % 3 == 0 ? 0 : 255)};
        got = alphaBlockOf(block);
        const uint16_t word = colour[0] == 0 ? 0x0000 : 0xFFFF;
        EXPECT_EQ(readU16(got.data()), word);
        EXPECT_EQ(readU16(got.data() + 2), word);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(codeOf(got, k), k % 3 == 0 ? 3u : 1u) << "pixel " << k;
    }
}

// In an alpha block c0 <= c1 and no opaque pixel has code 3; every other colour block written,
// BC1 and the colour halves of BC2 and BC3, has c0 >= c1.
TEST(BcLinearEncode, ModeInvariants) {
    const RowImage pixels = alphaImage(7, 6, 9);
    const std::vector<uint8_t> alpha = encodeWhole(encodeBc1AlphaLinear, pixels, true, PixelFormat::Bc1);
    uint32_t alphaBlocks = 0;
    for (uint32_t b = 0; b < 32 * 16; ++b) {
        const Block block = blockAt(pixels, b % 32, b / 32);
        const uint8_t* p = alpha.data() + 8 * b;
        const bool hasTransparent = std::any_of(block.begin(), block.end(), [](const Pixel& q) { return q[3] < 128; });
        if (hasTransparent) {
            ++alphaBlocks;
            EXPECT_LE(readU16(p), readU16(p + 2)) << "block " << b;
            for (int k = 0; k < 16; ++k) {
                if (block[k][3] >= 128) {
                    EXPECT_NE((readU32(p + 4) >> 2 * k) & 3, 3u) << "block " << b << " pixel " << k;
                }
            }
        } else {
            EXPECT_GE(readU16(p), readU16(p + 2)) << "block " << b;
        }
    }
    EXPECT_GT(alphaBlocks, 100u);
    for (const Form& f : {kForms[0], kForms[1], kForms[2]}) {
        const std::vector<uint8_t> stream = encodeWhole(f.linear, pixels, true, f.format);
        for (uint64_t at = f.blockBytes - 8; at < stream.size(); at += f.blockBytes) {
            EXPECT_GE(readU16(stream.data() + at), readU16(stream.data() + at + 2)) << f.name << " byte " << at;
        }
    }
}

}  // namespace
}  // namespace velnorath
