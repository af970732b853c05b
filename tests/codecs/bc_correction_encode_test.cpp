// The correction encoder: a scalar model written here from its rules (prediction from the box,
// truncation, field-wise corrections, the mode rule, the projection in f32, the code mapping, the
// transparency rule, the index offsets) against the whole-image entry points, bit for bit, on
// random and structured images with random correction streams; make then encode on reference
// streams of two independent encoders (stb_dxt and libsquish), also in place; the worked examples
// of each step; and the tile, image and task forms against the entry points, tiled and in rows.
#include <gtest/gtest.h>
#include <squish.h>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "codecs/bc/bc_block_encode.h"
#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_correction_encode.h"
#include "codecs/bc/bc_correction_steps.h"
#include "codecs/bc/bc_encode.h"
#include "platform/memory.h"
#include "support/bc_reference.h"
#include "support/kernel_bench.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

using Pixel = test::BcPixel;
using test::readU16;
using test::readU32;
using test::widen565;
using Block = std::array<Pixel, 16>;  // pixel k = 4 y + x
using Bytes = std::vector<uint8_t>;

// One format under test. The colour half is the last 8 bytes of a block, which is why offsets of
// blockBytes - 8 recur below: 0 for BC1, 8 for BC2 and BC3, whose first 8 bytes are the alpha
// half.
struct Kind {
    const char* name;
    uint32_t flags;
    PixelFormat format;
    uint32_t blockBytes;
    KernelFn make, encode;
    KernelFn familyEncoder;  // the family-05 kernel whose alpha halves these share
    int squishFlags;
};
// The order matters: MakeFollowsTheModel keeps the BC2 result to compare with BC3, and AlphaHalves
// picks entries 1 and 2 by number.
constexpr Kind kKinds[] = {
    {"Bc1", BlockKindBc1, PixelFormat::Bc1, 8, makeBc1Correction, encodeBc1Corrected, encodeBc1, squish::kDxt1},
    {"Bc2", BlockKindBc2, PixelFormat::Bc2, 16, makeBc2Correction, encodeBc2Corrected, encodeBc2, squish::kDxt3},
    {"Bc3", BlockKindBc3, PixelFormat::Bc3, 16, makeBc3Correction, encodeBc3Corrected, encodeBc3, squish::kDxt5},
};

// Block words are little-endian; writing them byte by byte keeps the tests independent of
// alignment and host byte order.
void writeU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void writeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> 8 * i);
}

// ---- Scalar model ----------------------------------------------------------------------------------------

uint16_t fieldSum(uint16_t a, uint16_t b, int sign) {
    // Each field is added or subtracted where it lies and masked again, so it wraps on its own and
    // passes no carry on. Blue 1 + 31 gives 0x20, which the mask turns into 0. Red 0 - 1 gives
    // 0xFFFFF800 as unsigned, of which the mask keeps 0xF800, red 31.
    const uint16_t masks[3] = {0xF800, 0x07E0, 0x001F};
    uint32_t out = 0;
    for (uint16_t m : masks) out |= uint32_t((a & m) + sign * (b & m)) & m;
    return uint16_t(out);
}
// Drops the low bits without rounding: (90, 160, 40) gives fields 11, 40 and 5, the word 0x5D05.
// Alpha takes no part.
uint16_t truncate565(const Pixel& p) { return uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3)); }

// colour0 (maximum blue and alpha) and colour1 of a block.
std::array<Pixel, 2> predict(const Block& block) {
    int mn[4] = {255, 255, 255, 255}, mx[4] = {0, 0, 0, 0};
    for (const Pixel& p : block) {
        for (int c = 0; c < 4; ++c) mn[c] = std::min<int>(mn[c], p[c]), mx[c] = std::max<int>(mx[c], p[c]);
    }
    int centre[3];
    for (int c = 0; c < 3; ++c) centre[c] = (mn[c] + mx[c] + 1) >> 1;
    int32_t sRG = 0, sGB = 0, sBR = 0;
    for (const Pixel& p : block) {
        const int dR = p[0] - centre[0], dG = p[1] - centre[1], dB = p[2] - centre[2];
        // A negative sum means the two channels run against each other in the block. Deviations
        // are at most 128, so 16 products stay within 262144 and the weights of up to 8 below
        // still fit 32 bits.
        sRG += dR * dG, sGB += dG * dB, sBR += dB * dR;
    }
    const int32_t wRG = 8 * std::abs(sRG), wGB = 4 * std::abs(sGB), wBR = 2 * std::abs(sBR);
    // The two selections leave the smallest weighted sum in w. That pair says least about
    // direction, so its sign is not used and follows from the other two.
    const int32_t w1 = wGB > wBR ? wBR : wGB;
    const int32_t w = wRG > w1 ? w1 : wRG;
    const bool nRG = sRG < 0, nGB = sGB < 0, nBR = sBR < 0;
    bool flipR, flipG;
    // The order of these tests settles ties: blue-red first, then green-blue. Blue is the fixed
    // channel, and the flips say whether red and green run against it. If red-green is negative
    // and green-blue is not, red must oppose blue: flipR is true and flipG false.
    if (w == wBR) {
        flipR = nRG != nGB, flipG = nGB;
    } else if (w == wGB) {
        flipR = nBR, flipG = nRG != nBR;
    } else {
        flipR = nBR, flipG = nGB;
    }
    // A flipped channel gives its minimum to c0 and its maximum to c1, so the pair is the box
    // diagonal the pixels follow. The corners are not ordered by size, so c0 may come out as the
    // smaller word.
    const Pixel c0 = {uint8_t(flipR ? mn[0] : mx[0]), uint8_t(flipG ? mn[1] : mx[1]), uint8_t(mx[2]), uint8_t(mx[3])};
    const Pixel c1 = {uint8_t(flipR ? mx[0] : mn[0]), uint8_t(flipG ? mx[1] : mn[1]), uint8_t(mn[2]), uint8_t(mn[3])};
    return {c0, c1};
}

// The linear index of a pixel between e0 (0) and e1 (top).
int projectedIndex(const Pixel& p, const Pixel& e0, const Pixel& e1, int top) {
    // Green dominates the distance, then red, then blue. Even with all differences at 255 the
    // weighted sum is 541073025, so the integers fit 32 bits.
    static constexpr int kWeight[3] = {128, 8192, 1};
    int32_t len2 = 0, dot = 0;
    for (int c = 0; c < 3; ++c) {
        len2 += kWeight[c] * (e1[c] - e0[c]) * (e1[c] - e0[c]);
        dot += kWeight[c] * (p[c] - e0[c]) * (e1[c] - e0[c]);
    }
    // Equal endpoints give length 0; a scale of 0 then puts every pixel at index 0 without a
    // division. The order, reciprocal, times top, times dot, is part of the model: another order
    // can round differently in f32 and fail the exact comparison.
    const float scale = len2 == 0 ? 0.0f : test::mulF(1.0f / float(len2), float(top));
    // Adding 0.5 and truncating rounds to the nearest index. Truncation goes toward zero, so a
    // slightly negative position also ends at 0, and the clamp takes care of the rest.
    const int32_t i = test::truncI32(test::addF(test::mulF(float(dot), scale), 0.5f));
    return std::clamp(i, 0, top);
}

// The colour half of the encode direction: corrections k0, k1 and the offsets word.
std::array<uint8_t, 8> modelColourHalf(const Block& block, uint16_t k0, uint16_t k1, uint32_t offsets,
                                       bool transparency) {
    const auto predicted = predict(block);
    const uint16_t c0 = fieldSum(truncate565(predicted[0]), k0, 1);
    const uint16_t c1 = fieldSum(truncate565(predicted[1]), k1, 1);
    // The mode is taken after the corrections, from the words as written. Equal words count as
    // three-colour.
    const bool four = c0 > c1;
    const Pixel e0 = widen565(c0), e1 = widen565(c1);
    // Turns positions along the line into BC code numbers. Codes 0 and 1 are the endpoints, so the
    // far end, position 3 or 2, becomes code 1, and the steps between take the codes from 2 up.
    static constexpr uint32_t kFour[4] = {0, 2, 3, 1}, kThree[3] = {0, 2, 1};
    uint32_t codes = 0;
    for (int k = 0; k < 16; ++k) {
        const int i = projectedIndex(block[k], e0, e1, four ? 3 : 2);
        uint32_t code = four ? kFour[i] : kThree[i];
        // Tested before the offset is added, so code 3 for a transparent pixel is shifted like the
        // others.
        if (transparency && !four && block[k][3] < 128) code = 3;
        // The shift leaves the higher pixels' offsets in place; the mask removes them and reduces
        // the sum modulo 4. Code 3 with offset 2 gives 1.
        code = (code + (offsets >> 2 * k)) & 3;
        codes |= code << 2 * k;
    }
    std::array<uint8_t, 8> out;
    writeU16(out.data(), c0);
    writeU16(out.data() + 2, c1);
    writeU32(out.data() + 4, codes);
    return out;
}

Block blockAt(const RowImage& image, uint32_t bx, uint32_t by) {
    Block b;
    for (uint32_t k = 0; k < 16; ++k) {
        for (uint32_t c = 0; c < 4; ++c) b[k][c] = image.u8(4 * bx + k % 4, 4 * by + k / 4, c);
    }
    return b;
}
// Blocks lie row by row, width / 4 to a row, whatever the pixel layout: in a BC1 stream 64 pixels
// wide, block (2, 1) is at byte 18 * 8 = 144.
uint8_t* blockOf(Bytes& stream, const RowImage& image, const Kind& kind, uint32_t bx, uint32_t by) {
    return stream.data() + (uint64_t(by) * (image.width() / 4) + bx) * kind.blockBytes;
}

// ---- Images and streams ---------------------------------------------------------------------------------

// Blocks of noise, of one colour, of two colours, gradients and alpha around 128.
RowImage testPicture(uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage image({PixelFormat::Rgba8, log2Width, log2Height});
    std::mt19937 rng(seed);
    auto byte = [&rng] { return uint8_t(rng()); };
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            const uint32_t kind = rng() % 6;
            // Both colours are drawn for every block, used or not. The braces evaluate from left
            // to right, which fixes the order of the draws.
            const Pixel a{byte(), byte(), byte(), byte()}, b{byte(), byte(), byte(), byte()};
            const int dx = int(rng() % 41) - 20, dy = int(rng() % 41) - 20;
            for (uint32_t k = 0; k < 16; ++k) {
                const int x = int(k % 4), y = int(k / 4);
                Pixel p;
                switch (kind) {
                    case 0:
                        p = {byte(), byte(), byte(), byte()};
                        break;
                    case 1:
                        p = a;
                        break;
                    case 2:
                        p = (rng() & 1) != 0 ? a : b;
                        break;
                    case 3:
                        // Green and alpha move one way along x while red and blue move the other,
                        // so the channel sums take both signs and the flips in predict() are
                        // exercised.
                        for (int c = 0; c < 4; ++c)
                            p[c] = uint8_t(std::clamp(a[c] + (c & 1 ? dx : -dx) * x + dy * y, 0, 255));
                        break;
                    case 4:
                        p = a;
                        // 120 to 135, on both sides of the transparency limit of 128.
                        p[3] = uint8_t(120 + rng() % 16);
                        break;
                    default:
                        for (int c = 0; c < 4; ++c) p[c] = uint8_t(std::min(a[c] + int(rng() % 5), 255));
                        break;
                }
                for (int c = 0; c < 4; ++c) image.u8(4 * bx + x, 4 * by + y, c) = p[c];
            }
        }
    }
    return image;
}

Bytes randomBytes(uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b) v = uint8_t(rng());
    return b;
}

uint64_t streamBytes(const RowImage& image, const Kind& kind) {
    return uint64_t(image.width() / 4) * (image.height() / 4) * kind.blockBytes;
}

// A reference stream of an independent encoder: stb_dxt (BC1, BC3) or libsquish (BC1-BC3).
Bytes referenceStream(const RowImage& image, const Kind& kind, bool useStb) {
    Bytes stream(streamBytes(image, kind));
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            // Both libraries take 16 RGBA pixels in row order as one 64-byte array, so the block
            // is first gathered out of the image.
            const Block b = blockAt(image, bx, by);
            uint8_t rgba[64];
            for (int k = 0; k < 16; ++k) std::copy(b[k].begin(), b[k].end(), rgba + 4 * k);
            uint8_t* out = blockOf(stream, image, kind, bx, by);
            if (useStb) {
                // The third argument asks for an alpha block, which makes the output 16 bytes for
                // BC3 and 8 for BC1. BC2 must not come here; the caller skips it.
                stb_compress_dxt_block(out, rgba, kind.format == PixelFormat::Bc3 ? 1 : 0, STB_DXT_HIGHQUAL);
            } else {
                squish::Compress(rgba, out, kind.squishFlags | squish::kColourRangeFit);
            }
        }
    }
    return stream;
}

// ---- Running the entry points ---------------------------------------------------------------------

// A 16-byte aligned copy of bytes (or of an image's pixels in the tiled layout or in rows).
struct Buffer {
    std::unique_ptr<uint8_t, void (*)(void*)> data;
    uint64_t size;
    explicit Buffer(const Bytes& bytes)
        : data(static_cast<uint8_t*>(alignedAlloc(std::max<uint64_t>(bytes.size(), 16), 64)), alignedFree),
          size(bytes.size()) {
        // At least 16 bytes are allocated, so an empty input still has a block, while size keeps
        // the true length.
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    Bytes bytes() const { return {data.get(), data.get() + size}; }
};
Bytes tiledBytes(const RowImage& image) {
    Bytes out(image.bytes().size());
    for (uint32_t y = 0; y < image.height(); ++y) {
        for (uint32_t x = 0; x < image.width(); ++x) {
            const uint64_t at = uint64_t(test::tiledPixelIndex(x, y, image.shape().log2Width)) * 4;
            for (uint32_t c = 0; c < 4; ++c) out[at + c] = image.u8(x, y, c);
        }
    }
    return out;
}

// An entry point over (block input, tiled image) into a canary-filled output (or into the block
// input itself).
Bytes runEntry(KernelFn entry, const Bytes& blocks, const RowImage& image, const Kind& kind, bool inPlace = false) {
    TestImage in(RowImage(ImageShape{kind.format, image.shape().log2Width, image.shape().log2Height, true}));
    std::copy(blocks.begin(), blocks.end(), in.get()->data);
    TestImage pixels(image);
    TestImage out(nullptr, ImageShape{kind.format, image.shape().log2Width, image.shape().log2Height, true});
    auto task = std::make_unique<KernelTask>();
    // In place, the kernel reads and writes the same buffer, so a block must be read before it is
    // overwritten.
    task->output = inPlace ? in.get() : out.get();
    task->inputs[0] = in.get();
    task->inputs[1] = pixels.get();
    task->inputs[2] = nullImage();
    KernelJob job{};
    job.task = task.get();
    job.phase = PhaseSetup;  // not read
    entry(&job);
    const ImageBuffer* result = task->output;
    // The bytes are copied out before the images are destroyed at the end of the function.
    return {result->data, result->data + imageByteSize(result)};
}

// The family-05 kernel's stream of the image (its pixels in input 0).
Bytes familyEncode(const Kind& kind, const RowImage& image) {
    TestImage pixels(image);
    TestImage out(nullptr, ImageShape{kind.format, image.shape().log2Width, image.shape().log2Height, true});
    // The rectangle is given in tiles of 16 by 16 pixels, so the image must be a multiple of 16
    // each way.
    test::DirectJob j(pixels.get(), out.get(), PhaseRectangle, 0, 0, image.width() / 16, image.height() / 16);
    kind.familyEncoder(&j.job);
    return out.rows().bytes();
}

// ---- Tests --------------------------------------------------------------------------------------------------

TEST(BcCorrectionSteps, FieldArithmetic) {
    // 0x0821 has 1 in each field. Red 31 - 1 is 30, while green and blue go from 0 to 63 and 31;
    // adding the word back wraps them to 0 and restores 0xF800.
    const uint16_t d = subtractFields565(0xF800, 0x0821);
    EXPECT_EQ(d >> 11, 30);
    EXPECT_EQ((d >> 5) & 63, 63);
    EXPECT_EQ(d & 31, 31);
    EXPECT_EQ(addFields565(0x0821, d), 0xF800);
    EXPECT_EQ(addFields565(0x0001, 0x001F), 0x0000);
    EXPECT_EQ(addFields565(0x0820, 0x07E0), 0x0800);
    std::mt19937 rng(1);
    // Wrapping makes subtraction and addition exact inverses for any pair, which the make and
    // encode directions rely on.
    for (int i = 0; i < 100000; ++i) {
        const uint16_t r = uint16_t(rng()), p = uint16_t(rng());
        ASSERT_EQ(addFields565(p, subtractFields565(r, p)), r);
        ASSERT_EQ(addFields565(r, p), fieldSum(r, p, 1));
        ASSERT_EQ(subtractFields565(r, p), fieldSum(r, p, -1));
    }
}

TEST(BcCorrectionSteps, IndexBytesAndCodeMapping) {
    std::mt19937 rng(2);
    for (int round = 0; round < 200; ++round) {
        alignas(16) uint8_t codes[64], back[64];
        for (uint8_t& c : codes) c = uint8_t(rng() & 3);
        const I32x4 words = packColourIndexBytes(codes);
        for (uint32_t b = 0; b < 4; ++b) {
            uint32_t want = 0;
            // The codes of four blocks are interleaved: each pixel has four neighbouring bytes,
            // one per block. Pixel 5 of block 2 is byte 16 + 4 + 2 = 22 and goes to bits 10 and 11
            // of word 2.
            for (uint32_t k = 0; k < 16; ++k) want |= uint32_t(codes[16 * (k / 4) + 4 * (k % 4) + b]) << 2 * k;
            ASSERT_EQ(uint32_t(lanes(words)[b]), want) << "block " << b;
        }
        unpackColourIndices(words, back);
        ASSERT_TRUE(std::equal(codes, codes + 64, back));
    }
    // 0, 1, 2, 3 in every pixel row: four colours give 0, 2, 3, 1; three colours 0, 2, 1, 3.
    const I32x4 positions = I32x4::broadcast(int32_t(0xE4E4E4E4u));
    // The mask differs between lanes 0 and 1, so one call covers both modes. 0xE4 holds positions
    // 0, 1, 2, 3 from the low bits up.
    const I32x4 mapped = mapRampPositionToColourIndex(positions, I32x4::set(0, -1, 0, -1));
    EXPECT_EQ(uint32_t(lanes(mapped)[0]), 0x78787878u);  // codes 0, 2, 3, 1
    EXPECT_EQ(uint32_t(lanes(mapped)[1]), 0xD8D8D8D8u);  // codes 0, 2, 1, 3
}

// e0 = (255, 130, 0) and e1 = (0, 130, 0): G and B take no part, so (212, 0, 0), (212, 130, 0) and
// (212, 255, 0) all lie just past 1 of 3; (255, 0, 255) lies at e0.
TEST(BcCorrectionSteps, ProjectionExample) {
    const U8x16 e0 = bitCast<U8x16>(I32x4::broadcast(int32_t(0xFF0082FFu)));
    const U8x16 e1 = bitCast<U8x16>(I32x4::broadcast(int32_t(0xFF008200u)));
    alignas(16) uint8_t pixels[4 * 64] = {};
    // Green ranges from 0 to 255 here and has the largest weight, yet the endpoints share G 130,
    // so its difference is multiplied by 0.
    const Pixel row[4] = {{212, 0, 0, 255}, {212, 130, 0, 255}, {212, 255, 0, 255}, {255, 0, 255, 255}};
    for (int b = 0; b < 4; ++b) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) std::copy(row[x].begin(), row[x].end(), pixels + 64 * b + 16 * y + 4 * x);
        }
    }
    // One maximum index per block. R 212 lies (255 - 212) / 255 = 0.169 along the line: times 3
    // that is 0.506 and rounds to 1, times 2 it is 0.337 and rounds to 0.
    const int32_t top[4] = {3, 3, 2, 3};
    alignas(16) uint8_t indices[64];
    projectColourIndices(e0, e1, pixels, 64, 16, indices, top);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            for (int b = 0; b < 4; ++b) {
                // With maximum index 2 (block 2) the same pixels lie at 0.67 and round to 0.
                EXPECT_EQ(indices[16 * y + 4 * x + b], x < 3 && b != 2 ? 1 : 0) << "pixel " << x << " block " << b;
            }
        }
    }
    // Beyond either end the index clamps: with e0 = (220, 130, 0) and e1 = (240, 130, 0), R 212
    // lies before e0 and R 255 past e1.
    const U8x16 before = bitCast<U8x16>(I32x4::broadcast(int32_t(0xFF0082DCu)));
    const U8x16 past = bitCast<U8x16>(I32x4::broadcast(int32_t(0xFF0082F0u)));
    // R 212 gives (212 - 220) / 20 * 3 = -1.2 and becomes 0. R 255 gives 5.25, or 3.5 with maximum
    // 2, and is held at the maximum of its block.
    projectColourIndices(before, past, pixels, 64, 16, indices, top);
    for (int x = 0; x < 4; ++x) {
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(indices[4 * x + b], x < 3 ? 0 : top[b]) << "pixel " << x << " block " << b;
    }
    // The pairs are truncated to 565: R 255 gives 31 and G 130 gives 32, so 0xF800 + 0x0400 =
    // 0xFC00. Word 0 is the first endpoint of block 0, word 1 the second.
    const I16x8 words = packEndpointPairs(e0, e1);
    EXPECT_EQ(uint16_t(lanes(words)[0]), 0xFC00);
    EXPECT_EQ(uint16_t(lanes(words)[1]), 0x0400);
    // Equal endpoints: index 0 everywhere.
    projectColourIndices(e0, e0, pixels, 64, 16, indices, top);
    // A line of length 0 has no finite reciprocal, yet each index must still come out as 0.
    EXPECT_TRUE(std::all_of(indices, indices + 64, [](uint8_t i) { return i == 0; }));
}

// Every entry point against the model, with random corrections and offsets, on pictures and noise.
TEST(BcCorrection, EncodeFollowsTheModel) {
    uint32_t seed = 10;
    for (const Kind& kind : kKinds) {
        // One image is wider than high and the other higher than wide, 64 x 32 and 32 x 64, so a
        // mix-up of width and height shows.
        for (const RowImage& image :
             {testPicture(6, 5, seed), test::randomImage({PixelFormat::Rgba8, 5, 6}, seed + 1)}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << image.width() << " x " << image.height());
            Bytes corrections = randomBytes(streamBytes(image, kind), seed++);
            // A third of the blocks without corrections, so predictions of one colour stay so.
            std::mt19937 rng(seed);
            // The 8 bytes cleared are the whole colour half, endpoint corrections and offsets
            // alike. Random corrections would otherwise almost never leave equal endpoints.
            for (uint64_t at = kind.blockBytes - 8; at < corrections.size(); at += kind.blockBytes) {
                if (rng() % 3 == 0) std::fill_n(corrections.begin() + at, 8, 0);
            }
            const Bytes got = runEntry(kind.encode, corrections, image, kind);
            // The model covers the colour half only. Alpha halves are compared with the plain
            // encoder, and since the correction stream holds random bytes there, a match also
            // shows that those bytes are not used.
            const Bytes familyStream = familyEncode(kind, image);
            for (uint32_t by = 0; by < image.height() / 4; ++by) {
                for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
                    const uint64_t at = (uint64_t(by) * (image.width() / 4) + bx) * kind.blockBytes;
                    const uint8_t* k = corrections.data() + at + kind.blockBytes - 8;
                    // The transparency rule is switched on for BC1 only; BC2 and BC3 carry alpha
                    // in a half of their own.
                    const auto want = modelColourHalf(blockAt(image, bx, by), readU16(k), readU16(k + 2),
                                                      readU32(k + 4), kind.format == PixelFormat::Bc1);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + at + kind.blockBytes - 8))
                        << "block (" << bx << ", " << by << ")";
                    if (kind.blockBytes == 16) {
                        ASSERT_TRUE(
                            std::equal(familyStream.begin() + at, familyStream.begin() + at + 8, got.begin() + at))
                            << "alpha half of block (" << bx << ", " << by << ")";
                    }
                }
            }
        }
    }
}

// The make direction: corrections against the model's prediction, index words 0, alpha halves of
// eight 0xFF bytes, whatever the reference holds there; BC2 and BC3 make the same stream.
TEST(BcCorrection, MakeFollowsTheModel) {
    const RowImage image = testPicture(6, 6, 20);
    Bytes bc2Made;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // The random index words must not leak into the result: want starts as zeros and keeps
        // them in the last four bytes of the block.
        const Bytes reference = randomBytes(streamBytes(image, kind), 21);
        const Bytes got = runEntry(kind.make, reference, image, kind);
        for (uint32_t by = 0; by < 16; ++by) {
            for (uint32_t bx = 0; bx < 16; ++bx) {
                const uint64_t at = (uint64_t(by) * 16 + bx) * kind.blockBytes;
                const uint8_t* ref = reference.data() + at + kind.blockBytes - 8;
                const auto predicted = predict(blockAt(image, bx, by));
                std::array<uint8_t, 16> want{};
                uint8_t* colour = want.data() + kind.blockBytes - 8;
                std::fill(want.begin(), want.begin() + (kind.blockBytes - 8), 0xFF);
                writeU16(colour, subtractFields565(readU16(ref), truncate565(predicted[0])));
                writeU16(colour + 2, subtractFields565(readU16(ref + 2), truncate565(predicted[1])));
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + kind.blockBytes, got.begin() + at))
                    << "block (" << bx << ", " << by << ")";
            }
        }
        // Both formats get equal references, since the seed and the stream size are the same, so
        // the streams can be compared whole.
        if (kind.format == PixelFormat::Bc2) bc2Made = got;
        if (kind.format == PixelFormat::Bc3) {
            EXPECT_EQ(got, bc2Made);
        }
    }
}

// Make then encode reproduces every reference endpoint of stb_dxt's and libsquish's streams, and
// of random endpoint pairs in either order, also when each direction writes over its own input.
TEST(BcCorrection, MakeThenEncodeReproducesReferenceEndpoints) {
    const RowImage image = testPicture(6, 6, 30);
    enum Source { Stb, Squish, Random };
    for (const Kind& kind : kKinds) {
        for (const Source from : {Stb, Squish, Random}) {
            if (from == Stb && kind.format == PixelFormat::Bc2) continue;  // stb_dxt writes no BC2
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << kind.name
                                                << (from == Stb      ? ", stb_dxt"
                                                    : from == Squish ? ", libsquish"
                                                                     : ", random")
                                                << (inPlace ? ", in place" : ""));
                const Bytes reference = from == Random ? randomBytes(streamBytes(image, kind), 31)
                                                       : referenceStream(image, kind, from == Stb);
                const Bytes corrections = runEntry(kind.make, reference, image, kind, inPlace);
                const Bytes encoded = runEntry(kind.encode, corrections, image, kind, inPlace);
                // Only the four endpoint bytes are compared. The index words are fitted anew from
                // the pixels and need not agree with the reference encoder's.
                for (uint64_t at = kind.blockBytes - 8; at < encoded.size(); at += kind.blockBytes) {
                    ASSERT_EQ(readU16(encoded.data() + at), readU16(reference.data() + at)) << "byte " << at;
                    ASSERT_EQ(readU16(encoded.data() + at + 2), readU16(reference.data() + at + 2)) << "byte " << at;
                }
            }
        }
    }
}

// A block of one colour and zero corrections: c0 = c1, three colours, every code 0; in BC1 the
// pixels with alpha below 128 take code 3. An offset of 1 then turns code 3 into 0 and 0 into 1.
TEST(BcCorrection, ZeroCorrectionsAndOffsets) {
    RowImage image({PixelFormat::Rgba8, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const Pixel p = {90, 160, 40, uint8_t((x + y) % 2 == 0 ? 255 : 127)};
            for (uint32_t c = 0; c < 4; ++c) image.u8(x, y, c) = p[c];
        }
    }
    const uint16_t word = truncate565({90, 160, 40, 255});
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        for (const uint32_t offsets : {0x00000000u, 0x55555555u}) {
            Bytes corrections(streamBytes(image, kind), 0);
            for (uint64_t at = kind.blockBytes - 8; at < corrections.size(); at += kind.blockBytes) {
                writeU32(corrections.data() + at + 4, offsets);
            }
            const Bytes got = runEntry(kind.encode, corrections, image, kind);
            const uint8_t* colour = got.data() + kind.blockBytes - 8;  // block (0, 0)
            EXPECT_EQ(readU16(colour), word);
            EXPECT_EQ(readU16(colour + 2), word);
            for (int k = 0; k < 16; ++k) {
                const bool transparent = (k % 4 + k / 4) % 2 != 0;
                const uint32_t code = kind.format == PixelFormat::Bc1 && transparent ? 3 : 0;
                // offsets % 4 is the first pixel's offset and holds for all 16, since both
                // patterns repeat.
                EXPECT_EQ((readU32(colour + 4) >> 2 * k) & 3, (code + offsets % 4) & 3) << "pixel " << k;
            }
        }
    }
}

// Alpha takes no part in four-colour BC1 blocks; three-colour mode follows the corrected endpoints
// only; in BC2 and BC3 three-colour halves the fitted codes never include 3.
TEST(BcCorrection, ModeFollowsTheCorrectedEndpoints) {
    RowImage image({PixelFormat::Rgba8, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // Grey rises with x and y up to 225, so the colour channels agree in direction and c0
            // gets the maximum. A block spans 45 levels, which keeps the endpoints apart after
            // truncation.
            const uint8_t v = uint8_t(12 * x + 3 * y);
            const Pixel p = {v, v, v, uint8_t(x % 2 == 0 ? 0 : 255)};
            for (uint32_t c = 0; c < 4; ++c) image.u8(x, y, c) = p[c];
        }
    }
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes zero(streamBytes(image, kind), 0);
        const Bytes plain = runEntry(kind.encode, zero, image, kind);
        // Corrections that exchange the predicted endpoints: c0 <= c1 after correction.
        Bytes exchange(streamBytes(image, kind), 0);
        for (uint64_t at = kind.blockBytes - 8; at < plain.size(); at += kind.blockBytes) {
            const uint16_t p0 = readU16(plain.data() + at), p1 = readU16(plain.data() + at + 2);
            ASSERT_GT(p0, p1) << "the prediction is four-colour";
            // With zero corrections the words in plain are the prediction itself. Adding p1 - p0
            // to p0 gives p1, and the other way round, so the endpoints trade places.
            writeU16(exchange.data() + at, subtractFields565(p1, p0));
            writeU16(exchange.data() + at + 2, subtractFields565(p0, p1));
        }
        const Bytes swapped = runEntry(kind.encode, exchange, image, kind);
        uint32_t plainTransparentCodes = 0;
        for (uint64_t at = kind.blockBytes - 8; at < plain.size(); at += kind.blockBytes) {
            const uint8_t* s = swapped.data() + at;
            EXPECT_LT(readU16(s), readU16(s + 2));
            const uint32_t plainCodes = readU32(plain.data() + at + 4), codes = readU32(s + 4);
            for (int k = 0; k < 16; ++k) {
                // Alpha is 0 at even x. Blocks start at multiples of 4 and their rows are 4 long,
                // so the parity of k is that of x.
                const bool transparent = k % 2 == 0;
                if (transparent && ((plainCodes >> 2 * k) & 3) == 3) ++plainTransparentCodes;
                const uint32_t code = (codes >> 2 * k) & 3;
                if (kind.format == PixelFormat::Bc1 && transparent) {
                    EXPECT_EQ(code, 3u);
                } else {
                    EXPECT_NE(code, 3u);
                }
            }
        }
        // Four colours: the transparent pixels have their ordinary codes, some of them 3.
        EXPECT_GT(plainTransparentCodes, 0u);
    }
}

// BC2 nibbles truncate; constant BC3 alpha gives alpha0 = alpha1 and code 1 everywhere.
TEST(BcCorrection, AlphaHalves) {
    RowImage image({PixelFormat::Rgba8, 4, 4});
    // Several values lie on either side of a nibble step: 15 and 16 shift down to 0 and 1, and
    // with the first pixel in the low nibble they form byte 0x10.
    const uint8_t alphas[16] = {15, 16, 255, 0, 31, 32, 240, 239, 128, 127, 1, 254, 17, 200, 100, 50};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            image.u8(x, y, 0) = uint8_t(x * 16);
            image.u8(x, y, 3) = x < 4 && y < 4 ? alphas[4 * y + x] : 77;
        }
    }
    const Bytes bc2 = runEntry(encodeBc2Corrected, Bytes(256, 0), image, kKinds[1]);
    EXPECT_EQ(Bytes(bc2.begin(), bc2.begin() + 8), (Bytes{0x10, 0x0f, 0x21, 0xef, 0x78, 0xf0, 0xc1, 0x36}));
    const Bytes bc3 = runEntry(encodeBc3Corrected, Bytes(256, 0), image, kKinds[2]);
    // Block 1 starts at byte 16 and has alpha 77 throughout. Sixteen 3-bit codes of 1 give the
    // three bytes 0x49, 0x92, 0x24 twice.
    EXPECT_EQ(Bytes(bc3.begin() + 16, bc3.begin() + 24), (Bytes{77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24}));
}

// The tile, image and task forms against the entry points, with the image tiled and in plain
// rows; sizes of 0 write nothing.
TEST(BcCorrection, FlagDrivenFormsMatchTheEntryPoints) {
    constexpr uint32_t kLog2Width = 6, kLog2Height = 5, w = 64, h = 32;
    const RowImage image = testPicture(kLog2Width, kLog2Height, 40);
    const Buffer tiled(tiledBytes(image)), rows(image.bytes());
    for (const Kind& kind : kKinds) {
        for (const bool apply : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (apply ? " encode" : " make"));
            const Bytes input = apply ? randomBytes(streamBytes(image, kind), 41) : referenceStream(image, kind, false);
            const Bytes want = runEntry(apply ? kind.encode : kind.make, input, image, kind);
            const uint32_t flags = kind.flags | (apply ? uint32_t(ApplyCorrectionFlag) : 0u);
            const Buffer blocks(input);
            for (const bool rowOrder : {false, true}) {
                SCOPED_TRACE(rowOrder ? "row order" : "tiled");
                const uint8_t* source = rowOrder ? rows.data.get() : tiled.data.get();
                const uint32_t layout = flags | (rowOrder ? uint32_t(BlockKindRowOrder) : 0u);
                // Filled with the canary so that a block left out by the call would differ from
                // the expected stream.
                Buffer out(Bytes(want.size(), test::kCanaryByte));
                runCorrectionImage(blocks.data.get(), source, out.data.get(), int32_t(w), int32_t(h), layout);
                EXPECT_EQ(out.bytes(), want) << "runCorrectionImage";
                Buffer tileOut(Bytes(want.size(), test::kCanaryByte));
                const uint64_t pitch = uint64_t(w / 4) * kind.blockBytes;
                for (uint32_t ty = 0; ty < h / 16; ++ty) {
                    for (uint32_t tx = 0; tx < w / 16; ++tx) {
                        // A tile is 4 by 4 blocks, so it starts 4 * ty block rows down and 4 * tx
                        // blocks in; input and output use the same offset.
                        const uint64_t first = 4 * ty * pitch + 4 * tx * kind.blockBytes;
                        // In rows a tile starts 16 lines of 4 * w bytes down and 64 bytes across;
                        // tiled, each tile fills 16 * 16 * 4 = 1024 bytes and four make up the
                        // width. Tile (1, 1) is at byte 4160 in rows and at 5120 tiled.
                        const uint64_t pixels =
                            rowOrder ? uint64_t(ty) * 64 * w + 64 * tx : (uint64_t(ty) * 4 + tx) * 1024;
                        runCorrectionTile(blocks.data.get() + first, source + pixels, tileOut.data.get() + first,
                                          int32_t(w), layout);
                    }
                }
                EXPECT_EQ(tileOut.bytes(), want) << "runCorrectionTile";
                // The task form, and the image form in place.
                ImageBuffer in, picture, result;
                initImageBuffer(&in, kLog2Width, kLog2Height, formatByte(kind.format, true));
                initImageBuffer(&picture, kLog2Width, kLog2Height, formatByte(PixelFormat::Rgba8, rowOrder));
                initImageBuffer(&result, kLog2Width, kLog2Height, formatByte(kind.format, true));
                Buffer taskOut(Bytes(want.size(), test::kCanaryByte));
                in.data = blocks.data.get(), picture.data = const_cast<uint8_t*>(source),
                result.data = taskOut.data.get();
                KernelTask task{};
                task.output = &result;
                task.inputs[0] = &in;
                task.inputs[1] = &picture;
                task.inputs[2] = nullImage();
                runCorrectionTask(&task, layout);
                EXPECT_EQ(taskOut.bytes(), want) << "runCorrectionTask";
                // A new copy for each run, because the call overwrites it while blocks must stay
                // as input for the next layout.
                Buffer inPlace(input);
                runCorrectionImage(inPlace.data.get(), source, inPlace.data.get(), int32_t(w), int32_t(h), layout);
                EXPECT_EQ(inPlace.bytes(), want) << "in place";
            }
            // A negative width must count as empty, not turn into a huge unsigned size.
            for (const auto& [width, height] : {std::pair{0, 32}, std::pair{64, 0}, std::pair{-16, 32}}) {
                Buffer out(Bytes(want.size(), test::kCanaryByte));
                runCorrectionImage(blocks.data.get(), tiled.data.get(), out.data.get(), width, height, flags);
                EXPECT_EQ(out.bytes(), Bytes(want.size(), test::kCanaryByte)) << width << " x " << height;
            }
        }
    }
}

// The four-block forms write the first four blocks of the entry points' stream, 32 or 64 bytes,
// and nothing more.
TEST(BcCorrection, FourBlockFormsWriteTheirBlocksOnly) {
    const RowImage image = testPicture(4, 4, 50);
    const Buffer tiled(tiledBytes(image));
    for (const Kind& kind : kKinds) {
        const Bytes inputBytes = randomBytes(streamBytes(image, kind), 51);
        const Buffer input(inputBytes);
        for (const bool apply : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (apply ? " encode" : " make"));
            const Bytes whole = runEntry(apply ? kind.encode : kind.make, inputBytes, image, kind);
            // 128 bytes leave room beyond the 32 or 64 to be written, so that a write past the
            // fourth block changes the canary.
            Buffer out(Bytes(128, test::kCanaryByte));
            if (apply) {
                encodeCorrected4(input.data.get(), tiled.data.get(), out.data.get(), 256, 16, kind.flags);
            } else {
                makeCorrection4(input.data.get(), tiled.data.get(), out.data.get(), 256, 16, kind.flags);
            }
            // The first four blocks of the stream are the top block row of the picture, since 16
            // pixels of width hold four blocks.
            Bytes want(whole.begin(), whole.begin() + 4 * kind.blockBytes);
            want.resize(128, test::kCanaryByte);
            EXPECT_EQ(out.bytes(), want);
        }
    }
}

}  // namespace
}  // namespace velnorath
