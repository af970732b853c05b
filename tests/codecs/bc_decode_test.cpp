// BC1-BC5 decoding kernels: a scalar decoder written here from the block rules, compared bit for
// bit with the kernels on seeded random streams in every mode through the bench's paths; the
// palette rules on their worked values and, for channel blocks, on every endpoint pair; the
// rules' special cases; rectangles and phases; and libsquish, an independent decoder, as a
// tolerance oracle and as the measure of a round trip through the engine's encoders.
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bc/bc_block_decode.h"
#include "codecs/bc/bc_decode.h"
#include "codecs/bc/bc_encode.h"
#include "codecs/bc/bc_strip_decode.h"
#include "support/bc_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::TestImage;

using test::channelIndex;
using test::derivedPalette;
using test::paletteStep;
using test::readU16;
using test::readU32;
using test::referenceBcBlock;
using test::referenceChannelPalette;
using test::widen565;
using Pixel = test::BcPixel;
using Pixels = test::BcBlockPixels;  // pixel k = 4 j + x

struct Format {
    const char* name;
    PixelFormat format;
    uint32_t opCode;
    KernelFn kernel;
    uint32_t blockBytes;
    int squishFlags;  // the libsquish format whose decoder serves as the oracle
    uint32_t encodeOp;
    KernelFn encoder;
};
constexpr Format kFormats[] = {
    {"Bc1", PixelFormat::Bc1, 0x050b, decodeBc1, 8, squish::kDxt1, 0x0500, encodeBc1},
    {"Bc2", PixelFormat::Bc2, 0x050c, decodeBc2, 16, squish::kDxt3, 0x0501, encodeBc2},
    {"Bc3", PixelFormat::Bc3, 0x050d, decodeBc3, 16, squish::kDxt5, 0x0502, encodeBc3},
    {"Bc4", PixelFormat::Bc4, 0x050e, decodeBc4, 8, squish::kDxt5, 0x0503, encodeBc4},
    {"Bc5", PixelFormat::Bc5, 0x050f, decodeBc5, 16, squish::kDxt5, 0x0504, encodeBc5},
};
const Format& formatOf(PixelFormat f) { return kFormats[uint32_t(f) - uint32_t(PixelFormat::Bc1)]; }

ImageShape streamShape(PixelFormat format, uint32_t log2Width, uint32_t log2Height) {
    return {format, log2Width, log2Height, true};
}
ImageShape pixelShape(const RowImage& stream) {
    return {PixelFormat::Rgba8, stream.shape().log2Width, stream.shape().log2Height};
}

const uint8_t* blockOf(const RowImage& stream, uint32_t bx, uint32_t by) {
    const uint32_t size = formatOf(stream.format()).blockBytes;
    return stream.bytes().data() + (uint64_t(by) * (stream.width() / 4) + bx) * size;
}

RowImage referencePixels(const RowImage& stream) {
    RowImage out(pixelShape(stream));
    for (uint32_t by = 0; by < stream.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < stream.width() / 4; ++bx) {
            const Pixels block = referenceBcBlock(blockOf(stream, bx, by), stream.format());
            for (uint32_t k = 0; k < 16; ++k) {
                for (uint32_t c = 0; c < 4; ++c) out.u8(4 * bx + k % 4, 4 * by + k / 4, c) = block[k][c];
            }
        }
    }
    return out;
}

// ---- Test streams --------------------------------------------------------------------------------

// Random block bytes with every mode forced in turn: colour halves with c0 > c1, c0 = c1 and
// c0 < c1; channel blocks with a0 > a1, a0 = a1 and a0 < a1; and whole blocks of zeros and of 0xFF.
RowImage randomStream(PixelFormat format, uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage stream(streamShape(format, log2Width, log2Height));
    std::mt19937 rng(seed);
    for (uint8_t& b : stream.bytes()) b = uint8_t(rng());
    const uint32_t size = formatOf(format).blockBytes;
    for (uint64_t at = 0; at < stream.bytes().size(); at += size) {
        uint8_t* p = stream.bytes().data() + at;
        const uint32_t whole = rng() % 16;
        if (whole < 2) {
            std::fill(p, p + size, whole == 0 ? 0x00 : 0xFF);
            continue;
        }
        test::forceEndpointOrders(p, format, [&rng] { return test::EndpointOrder(rng() % 4); });
    }
    return stream;
}

// A stream of one block repeated over a 16 x 16 image.
RowImage streamOfBlock(PixelFormat format, const std::vector<uint8_t>& block) {
    RowImage stream(streamShape(format, 4, 4));
    for (uint64_t at = 0; at < stream.bytes().size(); at += block.size()) {
        std::copy(block.begin(), block.end(), stream.bytes().begin() + at);
    }
    return stream;
}

Pixel pixelAt(const RowImage& image, uint32_t x, uint32_t y) {
    return {image.u8(x, y, 0), image.u8(x, y, 1), image.u8(x, y, 2), image.u8(x, y, 3)};
}

// One call of a kernel over a rectangle, with the given phase, into a canary-filled image.
RowImage callKernel(const Format& f, const RowImage& stream, uint32_t phase, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1) {
    TestImage source(stream);
    TestImage out(nullptr, pixelShape(stream));
    test::DirectJob j(source.get(), out.get(), phase, x0, y0, x1, y1);
    j.task->opCode = f.opCode;
    j.task->kernel = f.kernel;
    f.kernel(&j.job);
    return out.rows();
}

// ---- The palette rules -----------------------------------------------------------------------------

TEST(BcDecodeBlocks, PaletteStepOfTheWorkedSpans) {
    struct Row {
        int d, s;
    };
    for (Row r : {Row{0, 0}, Row{2, 0}, Row{3, 1}, Row{64, 22}, Row{100, 34}, Row{255, 87}}) {
        EXPECT_EQ(paletteStep(r.d), r.s) << "span " << r.d;
    }
    // Between 0 and 255 the entries are 87 and 168; t >= s for every span.
    for (int d = 0; d < 256; ++d) EXPECT_GE(d - paletteStep(d), paletteStep(d)) << "span " << d;
    const uint32_t black[4] = {0xFF000000u, 0, 0, 0}, white[4] = {0xFFFFFFFFu, 0, 0, 0}, mask[4] = {};
    uint32_t colour2[4], colour3[4];
    deriveBlockColours(black, white, colour2, colour3, mask);
    EXPECT_EQ(colour2[0], 0xFF575757u);
    EXPECT_EQ(colour3[0], 0xFFA8A8A8u);
}

// deriveBlockColours against the model on random endpoint pairs, in both modes per lane.
TEST(BcDecodeBlocks, DeriveBlockColoursFollowsTheRule) {
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        uint32_t e0[4], e1[4], mask[4], colour2[4], colour3[4];
        for (int b = 0; b < 4; ++b) {
            e0[b] = rng(), e1[b] = rng();
            if (rng() % 4 == 0) e1[b] = e0[b];
            mask[b] = rng() % 2 != 0 ? 0xFFFFFFFFu : 0;
        }
        deriveBlockColours(e0, e1, colour2, colour3, mask);
        for (int b = 0; b < 4; ++b) {
            Pixel p0, p1;
            for (int c = 0; c < 4; ++c) p0[c] = uint8_t(e0[b] >> 8 * c), p1[c] = uint8_t(e1[b] >> 8 * c);
            const auto palette = derivedPalette(p0, p1, mask[b] != 0);
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(uint8_t(colour2[b] >> 8 * c), palette[2][c]) << "lane " << b << " channel " << c;
                ASSERT_EQ(uint8_t(colour3[b] >> 8 * c), palette[3][c]) << "lane " << b << " channel " << c;
            }
        }
    }
}

// The channel palette of every endpoint pair, and the worked values.
TEST(BcDecodeBlocks, ChannelPaletteOfEveryEndpointPair) {
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; a1 += 4) {
            I32x4 palette[8];
            buildChannelPalette(I32x4::set(a0 | a1 << 8, a0 | (a1 + 1) << 8, a0 | (a1 + 2) << 8, a0 | (a1 + 3) << 8),
                                palette);
            for (int lane = 0; lane < 4; ++lane) {
                const auto want = referenceChannelPalette(a0, a1 + lane);
                for (int k = 0; k < 8; ++k) {
                    ASSERT_EQ(lanes(palette[k])[lane], want[k]) << "a0 " << a0 << " a1 " << a1 + lane << " value " << k;
                }
            }
        }
    }
    EXPECT_EQ(referenceChannelPalette(200, 100)[2], 186);
    EXPECT_EQ(referenceChannelPalette(100, 200)[2], 120);
}

// ---- The kernels against the model ---------------------------------------------------------------------

struct Size {
    uint32_t log2Width, log2Height;
};
constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 5}, {6, 6}, {7, 4}, {4, 7}, {8, 5}};

TEST(BcDecode, EveryFormatAndSizeMatchesTheReferenceOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Format& f : kFormats) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << f.name << ", " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            const RowImage stream = randomStream(f.format, size.log2Width, size.log2Height, seed++);
            bench.expectSameOnAllPaths(
                {.opCode = f.opCode, .kernel = f.kernel, .output = pixelShape(stream), .inputs = {stream}},
                referencePixels(stream));
        }
    }
}

// ---- The rules' special cases -------------------------------------------------------------------------------

std::vector<uint8_t> colourHalf(uint16_t c0, uint16_t c1, uint32_t indices) {
    return {uint8_t(c0),           uint8_t(c0 >> 8),       uint8_t(c1),           uint8_t(c1 >> 8), uint8_t(indices),
            uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pixels 0-15 of block (0, 0) decoded by the kernel.
Pixels decodedBlock(KernelBench& bench, PixelFormat format, const std::vector<uint8_t>& block) {
    const Format& f = formatOf(format);
    const RowImage stream = streamOfBlock(format, block);
    const RowImage pixels =
        bench.run({.opCode = f.opCode, .kernel = f.kernel, .output = pixelShape(stream), .inputs = {stream}});
    Pixels out;
    for (uint32_t k = 0; k < 16; ++k) out[k] = pixelAt(pixels, k % 4, k / 4);
    return out;
}

// Equal endpoints are three-colour: codes 0-2 give the endpoint colour and 3 transparent black,
// in BC2 and BC3 too, whatever their alpha says. NOTE: decoders that read every BC2 and BC3
// colour half in four-colour mode show index 3 as a colour there; the engine does not.
TEST(BcDecodeBlocks, EqualEndpointsAreThreeColourInEveryColourFormat) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint16_t c = 0x9A6B;  // R 19, G 19, B 11: (156, 77, 90)
    const Pixel e = widen565(c);
    const uint32_t indices = 0xE4E4E4E4u;  // codes 0, 1, 2, 3 in every row
    const std::vector<uint8_t> colour = colourHalf(c, c, indices);
    const std::vector<uint8_t> opaqueExplicit(8, 0xFF);
    const std::vector<uint8_t> opaqueRamp = {255, 255, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> halfRamp = {128, 0, 0, 0, 0, 0, 0, 0};  // a0 > a1, every index 0: 128
    struct Case {
        const char* name;
        PixelFormat format;
        std::vector<uint8_t> block;
        uint8_t alpha;
    };
    const Case cases[] = {
        {"Bc1", PixelFormat::Bc1, colour, 255},
        {"Bc2 opaque", PixelFormat::Bc2, join(opaqueExplicit, colour), 255},
        {"Bc3 opaque", PixelFormat::Bc3, join(opaqueRamp, colour), 255},
        {"Bc3 alpha 128", PixelFormat::Bc3, join(halfRamp, colour), 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixels got = decodedBlock(bench, c.format, c.block);
        const Pixel endpoint = {e[0], e[1], e[2], c.alpha};
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(got[k], (k % 4 == 3 ? Pixel{0, 0, 0, 0} : endpoint)) << "pixel " << k;
        }
        EXPECT_EQ(got, referenceBcBlock(c.block.data(), c.format));
    }
}

// c0 < c1: index 2 is the rounded-up midpoint, index 3 transparent black.
TEST(BcDecodeBlocks, AscendingEndpointsGiveTheRoundedUpMidpoint) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint16_t c0 = 0x0841, c1 = 0xF81F;  // (8, 8, 8) and (255, 0, 255)
    const Pixels got = decodedBlock(bench, PixelFormat::Bc1, colourHalf(c0, c1, 0xE4E4E4E4u));
    EXPECT_EQ(got[0], (Pixel{8, 8, 8, 255}));
    EXPECT_EQ(got[1], (Pixel{255, 0, 255, 255}));
    EXPECT_EQ(got[2], (Pixel{132, 4, 132, 255}));
    EXPECT_EQ(got[3], (Pixel{0, 0, 0, 0}));
}

// a0 = a1: six-value mode, indices 0-5 give a0, 6 gives 0 and 7 gives 255.
TEST(BcDecodeBlocks, EqualChannelEndpointsAreSixValueMode) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Indices 0..7, 0..7 in pixel order: the 48-bit field 0xFAC688FAC688.
    const std::vector<uint8_t> ramp = {77, 77, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
    const Pixels bc4 = decodedBlock(bench, PixelFormat::Bc4, ramp);
    const Pixels bc5 = decodedBlock(bench, PixelFormat::Bc5, join(ramp, ramp));
    const Pixels bc3 = decodedBlock(bench, PixelFormat::Bc3, join(ramp, colourHalf(0xFFFF, 0, 0)));
    for (int k = 0; k < 16; ++k) {
        const int i = k % 8;
        const uint8_t v = i < 6 ? 77 : (i == 6 ? 0 : 255);
        EXPECT_EQ(bc4[k], (Pixel{v, v, v, 255})) << "pixel " << k;
        EXPECT_EQ(bc5[k], (Pixel{v, v, 0, 255})) << "pixel " << k;
        EXPECT_EQ(bc3[k], (Pixel{255, 255, 255, v})) << "pixel " << k;
    }
}

// The blocks placed around a padded host picture: (0, 0, 0, 255) for Bc1, Bc4 and Bc5 and
// (0, 0, 0, 0) for Bc2 and Bc3.
TEST(BcDecodeBlocks, AllZeroBlocks) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Format& f : kFormats) {
        const bool transparent = f.format == PixelFormat::Bc2 || f.format == PixelFormat::Bc3;
        const Pixels got = decodedBlock(bench, f.format, std::vector<uint8_t>(f.blockBytes, 0));
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(got[k], (Pixel{0, 0, 0, uint8_t(transparent ? 0 : 255)})) << f.name << " pixel " << k;
        }
    }
}

// A 16-pixel-wide image has 4 blocks per block row: each block's colour lands in its own 4x4.
TEST(BcDecode, SixteenPixelWideImageHasFourBlocksPerRow) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage stream(streamShape(PixelFormat::Bc1, 4, 5));
    for (uint32_t b = 0; b < 4 * 8; ++b) {
        // Block b in one colour: c0 = c1 = b, every code 0.
        const std::vector<uint8_t> block = colourHalf(uint16_t(b), uint16_t(b), 0);
        std::copy(block.begin(), block.end(), stream.bytes().begin() + 8 * b);
    }
    const RowImage pixels =
        bench.run({.opCode = 0x050b, .kernel = decodeBc1, .output = pixelShape(stream), .inputs = {stream}});
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(pixelAt(pixels, x, y), widen565(uint16_t(y / 4 * 4 + x / 4))) << "(" << x << ", " << y << ")";
        }
    }
}

// A call writes the tiles of its rectangle and nothing else; empty rectangles and calls without
// the rectangle bit write nothing.
TEST(BcDecode, WritesOnlyTheRectangleOfARangeCall) {
    struct Call {
        uint32_t phase, x0, y0, x1, y1;
    };
    const Call calls[] = {{PhaseRectangle, 1, 0, 3, 2}, {PhaseSetupAndRectangle, 0, 1, 4, 2},
                          {PhaseRectangle, 2, 0, 3, 1}, {PhaseRectangle, 2, 0, 2, 2},
                          {PhaseRectangle, 0, 1, 4, 1}, {PhaseSetup, 0, 0, 4, 2},
                          {PhaseTile, 0, 0, 4, 2}};
    uint32_t seed = 40;
    for (const Format& f : kFormats) {
        const RowImage stream = randomStream(f.format, 6, 5, seed++);  // 4 x 2 tiles
        const RowImage whole = referencePixels(stream);
        for (const Call& c : calls) {
            SCOPED_TRACE(testing::Message() << f.name << " phase " << c.phase << " rectangle (" << c.x0 << ", " << c.y0
                                            << ") - (" << c.x1 << ", " << c.y1 << ")");
            const RowImage got = callKernel(f, stream, c.phase, c.x0, c.y0, c.x1, c.y1);
            const bool works = (c.phase & PhaseRectangle) != 0;
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < got.height(); ++y) {
                for (uint32_t x = 0; x < got.width(); ++x) {
                    const uint32_t tx = x / 16, ty = y / 16;
                    const bool inside = works && tx >= c.x0 && tx < c.x1 && ty >= c.y0 && ty < c.y1;
                    const Pixel canary = {test::kCanaryByte, test::kCanaryByte, test::kCanaryByte, test::kCanaryByte};
                    if (pixelAt(got, x, y) != (inside ? pixelAt(whole, x, y) : canary)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// ---- libsquish as the oracle ----------------------------------------------------------------------------------

// libsquish's decode of one block. Its decoder reads no BC4 or BC5 block, so each channel block
// goes through its BC3 alpha path, the value read from the alpha byte.
Pixels squishBlock(const uint8_t* p, PixelFormat format) {
    Pixels out;
    auto channel = [](const uint8_t* half) {
        uint8_t bc3[16] = {};
        std::copy(half, half + 8, bc3);
        uint8_t rgba[64];
        squish::Decompress(rgba, bc3, squish::kDxt5);
        std::array<uint8_t, 16> v;
        for (int k = 0; k < 16; ++k) v[k] = rgba[4 * k + 3];
        return v;
    };
    uint8_t rgba[64];
    switch (format) {
        case PixelFormat::Bc4: {
            const auto v = channel(p);
            for (int k = 0; k < 16; ++k) out[k] = {v[k], v[k], v[k], 255};
            return out;
        }
        case PixelFormat::Bc5: {
            const auto a = channel(p), b = channel(p + 8);
            for (int k = 0; k < 16; ++k) out[k] = {a[k], b[k], 0, 255};
            return out;
        }
        default:
            squish::Decompress(rgba, p, formatOf(format).squishFlags);
            for (int k = 0; k < 16; ++k) out[k] = {rgba[4 * k], rgba[4 * k + 1], rgba[4 * k + 2], rgba[4 * k + 3]};
            return out;
    }
}

// Where a decoded channel comes from: a colour code (R, G, B of BC1-BC3), a channel block (BC3
// alpha, BC4 gray, BC5 R and G), or a value decoded exactly by both (BC1 alpha, which is 255 or 0
// with the code; BC2 alpha; the constant channels of BC4 and BC5).
enum class ChannelSource { Colour, FirstChannelBlock, SecondChannelBlock, Exact };
ChannelSource channelSource(PixelFormat format, uint32_t c) {
    switch (format) {
        case PixelFormat::Bc1:
        case PixelFormat::Bc2:
            return c < 3 ? ChannelSource::Colour : ChannelSource::Exact;
        case PixelFormat::Bc3:
            return c < 3 ? ChannelSource::Colour : ChannelSource::FirstChannelBlock;
        case PixelFormat::Bc4:
            return c < 3 ? ChannelSource::FirstChannelBlock : ChannelSource::Exact;
        default:
            return c == 0 ? ChannelSource::FirstChannelBlock
                          : (c == 1 ? ChannelSource::SecondChannelBlock : ChannelSource::Exact);
    }
}

// Colour within 3 and alpha and channel values within 1 of libsquish; exact at the endpoints
// (codes and indices 0 and 1). BC2 and BC3 are compared on blocks with c0 > c1 only: there libsquish
// reads every colour half in four-colour mode.
TEST(BcDecode, AgreesWithLibsquish) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const RowImage stream = randomStream(f.format, 7, 6, seed++);
        const RowImage pixels =
            bench.run({.opCode = f.opCode, .kernel = f.kernel, .output = pixelShape(stream), .inputs = {stream}});
        const bool alphaBlock = f.format == PixelFormat::Bc2 || f.format == PixelFormat::Bc3;
        uint32_t compared = 0;
        for (uint32_t by = 0; by < stream.height() / 4; ++by) {
            for (uint32_t bx = 0; bx < stream.width() / 4; ++bx) {
                const uint8_t* p = blockOf(stream, bx, by);
                const uint8_t* colourPart = p + (f.blockBytes - 8);
                if (alphaBlock && readU16(colourPart) <= readU16(colourPart + 2)) continue;
                ++compared;
                const Pixels want = squishBlock(p, f.format);
                for (uint32_t k = 0; k < 16; ++k) {
                    const Pixel got = pixelAt(pixels, 4 * bx + k % 4, 4 * by + k / 4);
                    const uint32_t code = (readU32(colourPart + 4) >> 2 * k) & 3;
                    for (uint32_t c = 0; c < 4; ++c) {
                        const ChannelSource from = channelSource(f.format, c);
                        int tolerance = 0;
                        if (from == ChannelSource::Colour) {
                            tolerance = code < 2 ? 0 : 3;
                        } else if (from == ChannelSource::FirstChannelBlock ||
                                   from == ChannelSource::SecondChannelBlock) {
                            const uint8_t* half = from == ChannelSource::FirstChannelBlock ? p : p + 8;
                            tolerance = channelIndex(half, int(k)) < 2 ? 0 : 1;
                        }
                        ASSERT_LE(std::abs(int(got[c]) - int(want[k][c])), tolerance)
                            << "block (" << bx << ", " << by << ") pixel " << k << " channel " << c << ": "
                            << int(got[c]) << ", libsquish " << int(want[k][c]);
                    }
                }
            }
        }
        EXPECT_GT(compared, 100u);
    }
}

// PSNR in dB over the channels a format keeps.
double psnr(const RowImage& a, const RowImage& b, const std::vector<uint32_t>& channels) {
    double sum = 0;
    uint64_t n = 0;
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            for (uint32_t c : channels) {
                const double d = double(a.u8(x, y, c)) - double(b.u8(x, y, c));
                sum += d * d;
                ++n;
            }
        }
    }
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A picture with smooth gradients, hard edges and fine texture, alpha varying.
RowImage roundTripPicture() {
    RowImage image({PixelFormat::Rgba8, 7, 7});
    std::mt19937 rng(77);
    for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            const double fx = x / 127.0, fy = y / 127.0;
            const bool disc = (fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4) < 0.05;
            const int noise = int(rng() % 17) - 8;
            const double r = disc ? 230 : 40 + 180 * fx;
            const double g = disc ? 60 : 30 + 150 * fy + 40 * std::sin(fx * 12);
            const double b = disc ? 20 : 200 - 120 * fx * fy;
            const double a = 255 - 200 * fy * fx;
            image.u8(x, y, 0) = uint8_t(std::clamp(int(r) + noise, 0, 255));
            image.u8(x, y, 1) = uint8_t(std::clamp(int(g) + noise / 2, 0, 255));
            image.u8(x, y, 2) = uint8_t(std::clamp(int(b) - noise, 0, 255));
            image.u8(x, y, 3) = uint8_t(std::clamp(int(a) + noise, 0, 255));
        }
    }
    return image;
}

// The engine's encoder, then this decoder, stays within 0.5 dB of libsquish's decode of the same
// stream.
TEST(BcDecode, RoundTripThroughTheEncoderMatchesLibsquish) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage picture = roundTripPicture();
    struct Kept {
        PixelFormat format;
        std::vector<uint32_t> channels;
    };
    const Kept kept[] = {{PixelFormat::Bc1, {0, 1, 2}},
                         {PixelFormat::Bc2, {0, 1, 2, 3}},
                         {PixelFormat::Bc3, {0, 1, 2, 3}},
                         {PixelFormat::Bc4, {0}},
                         {PixelFormat::Bc5, {0, 1}}};
    for (const Kept& k : kept) {
        const Format& f = formatOf(k.format);
        SCOPED_TRACE(f.name);
        const RowImage stream = bench.run(
            {.opCode = f.encodeOp, .kernel = f.encoder, .output = streamShape(f.format, 7, 7), .inputs = {picture}});
        const RowImage ours =
            bench.run({.opCode = f.opCode, .kernel = f.kernel, .output = pixelShape(stream), .inputs = {stream}});
        RowImage theirs(pixelShape(stream));
        for (uint32_t by = 0; by < 32; ++by) {
            for (uint32_t bx = 0; bx < 32; ++bx) {
                const Pixels block = squishBlock(blockOf(stream, bx, by), f.format);
                for (uint32_t i = 0; i < 16; ++i) {
                    for (uint32_t c = 0; c < 4; ++c) theirs.u8(4 * bx + i % 4, 4 * by + i / 4, c) = block[i][c];
                }
            }
        }
        const double ourPsnr = psnr(ours, picture, k.channels);
        const double theirPsnr = psnr(theirs, picture, k.channels);
        EXPECT_GT(ourPsnr, 25.0);
        EXPECT_NEAR(ourPsnr, theirPsnr, 0.5);
    }
}

}  // namespace
}  // namespace velnorath
