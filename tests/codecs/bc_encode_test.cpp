// BC1-BC5 encoding kernels: a scalar encoder written here from the block rules, compared bit for
// bit with the kernels on seeded random and structured images through the bench's paths; the
// single-colour tables against their rule; the worked blocks of each format; rectangles and
// phases; and a decoder written here from the block formats, through which a smooth image
// round-trips within a small error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "codecs/bc/bc_block_encode.h"
#include "codecs/bc/bc_encode.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::TestImage;

using Pixel = std::array<uint8_t, 4>;
using Block = std::array<Pixel, 16>;  // pixel k = 4 j + x
using Bytes8 = std::array<uint8_t, 8>;

// One row ties a format to the operation code and kernel that encode it. blockBytes is the size of
// one 4x4 block in the stream, which the tests use as the stride when they walk the output.
struct Format {
    const char* name;
    PixelFormat format;
    uint32_t opCode;
    KernelFn kernel;
    uint32_t blockBytes;
};
// The rows must stay in the order of the PixelFormat enumerators, because formatOf finds a row by
// position and not by comparing the format field.
constexpr Format kFormats[] = {
    {"Bc1", PixelFormat::Bc1, 0x0500, encodeBc1, 8},  {"Bc2", PixelFormat::Bc2, 0x0501, encodeBc2, 16},
    {"Bc3", PixelFormat::Bc3, 0x0502, encodeBc3, 16}, {"Bc4", PixelFormat::Bc4, 0x0503, encodeBc4, 8},
    {"Bc5", PixelFormat::Bc5, 0x0504, encodeBc5, 16},
};
// Indexes by distance from Bc1, so it holds only for Bc1 to Bc5. A format below Bc1 would wrap to
// a huge unsigned index and read outside the table.
const Format& formatOf(PixelFormat f) { return kFormats[uint32_t(f) - uint32_t(PixelFormat::Bc1)]; }

// ---- Scalar reference encoder ------------------------------------------------------------------------

// The rule of the single-colour tables, searched over every pair c0 >= c1.
uint32_t singleColourEntry(uint32_t v, uint32_t bits) {
    // Widens a 5 or 6 bit code to 8 bits by repeating its top bits below it, so the highest code
    // gives 255. With 5 bits, 16 becomes 132 and 15 becomes 123; with 6 bits, 32 becomes 130.
    auto widen = [bits](int c) { return bits == 5 ? (c << 3) | (c >> 2) : (c << 2) | (c >> 4); };
    int best = 1 << 30, b0 = 0, b1 = 0;
    for (int c0 = 0; c0 < (1 << bits); ++c0) {
        for (int c1 = c0; c1 >= 0; --c1) {
            // The colour a decoder shows for index 2, two parts c0 and one part c1, rounded to
            // nearest. Codes 16 and 15 of a 5 bit channel give (264 + 123 + 1) / 3 = 129.
            const int colour = (2 * widen(c0) + widen(c1) + 1) / 3;
            const int d = std::abs(int(v) - colour);
            // The strict comparison keeps the first pair found, so the loop order is part of the
            // rule: the smallest c0 wins a tie, then the c1 closest to it. For v = 128 with 5
            // bits, pairs (16, 15) and (17, 13) both give 129, and (16, 15) is kept.
            if (d < best) best = d, b0 = c0, b1 = c1;
        }
    }
    // c0 goes in the low half and c1 in the high half, the packing that referenceColourBlock takes
    // apart and that the kernel's tables are compared in.
    return uint32_t(b0) | uint32_t(b1) << 16;
}
// Table 0 serves the 5 bit channels R and B, table 1 the 6 bit channel G.
const std::array<std::array<uint32_t, 256>, 2>& singleColourTables() {
    // The search over all pairs runs for 512 entries, so the result is built once, on the first
    // call, and returned by reference afterwards.
    static const auto tables = [] {
        std::array<std::array<uint32_t, 256>, 2> t{};
        for (uint32_t v = 0; v < 256; ++v) t[0][v] = singleColourEntry(v, 5), t[1][v] = singleColourEntry(v, 6);
        return t;
    }();
    return tables;
}

// Truncates v to the 565 precision of channel c and widens it again, giving the value that
// expand565 returns for that code. The result can lie above v: R 128 gives 132, while R 9 gives 8.
// Callers that need a bound on one side must check for this. Channel 3 is alpha, which has no 565
// level and passes through.
int level565(int v, int c) {
    if (c == 3) return v;
    return c == 1 ? (v & 0xFC) | (v >> 6) : (v & 0xF8) | (v >> 5);
}
// Drops the low bits of each channel. Nothing is lost when the values are already 565 levels, as
// the palette endpoints passed here are.
uint32_t code565(const int* e) { return uint32_t((e[0] >> 3) << 11 | (e[1] >> 2) << 5 | (e[2] >> 3)); }

// Lays out two 32 bit words in little-endian byte order by shifting, so the expected bytes do not
// depend on the host.
Bytes8 words(uint32_t first, uint32_t second) {
    Bytes8 out;
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(first >> 8 * i), out[4 + i] = uint8_t(second >> 8 * i);
    return out;
}

// Works in four stages: the box of the pixels, its corners moved outwards to 565 levels, the
// choice of diagonal from the signs of the channel products, and the index of the nearest palette
// entry for each pixel. Roundings and ties are part of the result, since it is compared bit for
// bit.
Bytes8 referenceColourBlock(const Block& block) {
    int mn[4] = {255, 255, 255, 255}, mx[4] = {0, 0, 0, 0};
    for (const Pixel& p : block) {
        for (int c = 0; c < 4; ++c) mn[c] = std::min<int>(mn[c], p[c]), mx[c] = std::max<int>(mx[c], p[c]);
    }
    // Alpha takes part in the comparison although a colour block does not store it. One colour
    // with varying alpha therefore takes the general path below: {8, 4, 16} with varying alpha
    // gives zero indices, not the 0xaa bytes of this branch.
    if (std::equal(mn, mn + 4, mx)) {
        const auto& t = singleColourTables();
        const uint32_t r = t[0][mn[0]], g = t[1][mn[1]], b = t[0][mn[2]];
        const uint32_t c0 = (r & 0xFFFF) << 11 | (g & 0xFFFF) << 5 | (b & 0xFFFF);
        const uint32_t c1 = (r >> 16) << 11 | (g >> 16) << 5 | (b >> 16);
        // Every pixel gets index 2, the entry the tables were searched for. Each channel has c0 >=
        // c1, so the first word is never the smaller one. When the words are equal, index 2 still
        // decodes to that same colour.
        return words(c0 | c1 << 16, 0xAAAAAAAAu);
    }
    const int step[3] = {8, 4, 8};
    int low[3], high[3], mid[3];
    for (int c = 0; c < 3; ++c) {
        // The lower bound must not lie above the minimum. R 128 has level 132, which is too high,
        // so the level of 120 is taken, 123.
        low[c] = level565(mn[c], c) <= mn[c] ? level565(mn[c], c) : level565(std::max(mn[c] - step[c], 0), c);
        // The mirror case for the maximum: R 9 has level 8, which is too low, so the level of 17
        // is taken, 16.
        high[c] = level565(mx[c], c) >= mx[c] ? level565(mx[c], c) : level565(std::min(mx[c] + step[c], 255), c);
        mid[c] = (low[c] + high[c] + 1) >> 1;
    }
    // Sums of products around the middle of the box. Only their signs and rough sizes matter: a
    // negative sum means that one channel falls as the other rises. Sixteen products of 8 bit
    // differences, times 8, stay well inside 32 bits.
    int32_t sRG = 0, sGB = 0, sBR = 0;
    for (const Pixel& p : block) {
        const int dR = p[0] - mid[0], dG = p[1] - mid[1], dB = p[2] - mid[2];
        sRG += dR * dG, sGB += dG * dB, sBR += dB * dR;
    }
    // The weights favour the pair R and G, then G and B, so that under similar sums the pair B and
    // R is the one whose sign is ignored.
    const int32_t wRG = 8 * std::abs(sRG), wGB = 4 * std::abs(sGB), wBR = 2 * std::abs(sBR);
    const int32_t w1 = wGB > wBR ? wBR : wGB;
    const int32_t w = wRG > w1 ? w1 : wRG;
    const bool nRG = sRG < 0, nGB = sGB < 0, nBR = sBR < 0;
    // Directions are relative to B, which is never flipped, so two flags describe the four
    // diagonals of the box.
    bool flip[3] = {false, false, false};
    // The weakest pair is ignored and its sign follows from the other two. On a tie B and R is
    // dropped before G and B. In the worked gradient G stays at its middle, so both sums with G
    // are 0 and G and B is dropped: nBR flips R, and nRG != nBR flips G as well.
    if (w == wBR) {
        flip[0] = nRG != nGB, flip[1] = nGB;
    } else if (w == wGB) {
        flip[0] = nBR, flip[1] = nRG != nBR;
    } else {
        flip[0] = nBR, flip[1] = nGB;
    }
    int palette[4][3];
    for (int c = 0; c < 3; ++c) {
        // A third of the span, rounded to nearest: a span of 157 gives 158 / 3 = 52. Entries 2 and
        // 3 are built from both ends with the same t, entry 2 next to entry 0 and entry 3 next to
        // entry 1.
        const int t = (high[c] - low[c] + 1) / 3;
        palette[0][c] = flip[c] ? high[c] : low[c];
        palette[1][c] = flip[c] ? low[c] : high[c];
        palette[2][c] = flip[c] ? high[c] - t : low[c] + t;
        palette[3][c] = flip[c] ? low[c] + t : high[c] - t;
    }
    // The average rounds up at each nesting level, so both the order of nesting and the roundings
    // affect the indices.
    auto avg = [](int x, int y) { return (x + y + 1) >> 1; };
    uint32_t indices = 0;
    for (int k = 0; k < 16; ++k) {
        int d[4];
        for (int e = 0; e < 4; ++e) {
            const int dR = std::abs(palette[e][0] - block[k][0]);
            const int dG = std::abs(palette[e][1] - block[k][1]);
            const int dB = std::abs(palette[e][2] - block[k][2]);
            // Weighs G by about a half, R by a quarter and B by an eighth. Differences of 8 in all
            // three give 4, then 6, then 7. A lone B difference of 1 is rounded up three times and
            // still counts as 1.
            d[e] = avg(dG, avg(dR, avg(dB, 0)));
        }
        uint32_t code;
        // Both comparisons are strict, so an endpoint beats an intermediate entry at equal
        // distance, and within a pair the lower index wins.
        if (std::min(d[0], d[1]) > std::min(d[2], d[3])) {
            code = d[2] > d[3] ? 3 : 2;
        } else {
            code = d[0] > d[1] ? 1 : 0;
        }
        indices |= code << 2 * k;
    }
    uint32_t cA = code565(palette[0]), cB = code565(palette[1]);
    // The larger code must come first, since the order of the two words selects the four-colour
    // mode. Swapping the endpoints exchanges indices 0 with 1 and 2 with 3, which is the low bit
    // of each 2 bit index. In the white and black block, white starts as index 1 and ends as 0.
    if (cB > cA) {
        std::swap(cA, cB);
        indices ^= 0x55555555u;
    }
    // Equal codes select the three-colour mode, where index 3 stands for black with alpha 0. Index
    // 0 gives the stored colour in either mode.
    if (cA == cB) indices = 0;
    return words(cA | cB << 16, indices);
}

Bytes8 referenceExplicitAlpha(const Block& block) {
    Bytes8 out;
    // The even pixel takes the low four bits and the odd pixel the high four. Alphas 15 and 16
    // truncate to 0 and 1 and give the byte 0x10.
    for (int i = 0; i < 8; ++i) out[i] = uint8_t((block[2 * i][3] >> 4) | (block[2 * i + 1][3] >> 4) << 4);
    return out;
}

// Finds the ramp entry for an offset d within a range r by measuring the distance from the middle
// of the range in 8 bit steps, with no division by r. This approximates the nearest entry and must
// not be replaced by an exact search: offset 19 in range 255 gets index 1, although the entry at
// 36 is nearer than the one at 0.
uint32_t referenceRampIndex(int r, int d) {
    // Doubling saturates at 255, and a result of 128 or more gets its lowest bit set: 64 gives 129
    // and 200 gives 255.
    auto doubleSat = [](int x) {
        int y = std::min(2 * x, 255);
        return y >= 128 ? y | 1 : y;
    };
    // Brings the offset and the middle to one scale. A small range compares 2 d with r, which
    // keeps the precision; from 128 on the doubled offset could pass 255, so the range is halved
    // instead.
    const int dp = r < 128 ? 2 * d : d;
    const int rp = r < 128 ? r : (r + 1) >> 1;
    const int s2 = doubleSat(std::abs(dp - rp));
    // Close to rp * 8 / 7. Half the range is three and a half ramp steps, so two rounds of
    // doubling and comparing with t yield the number of whole steps from the middle, 0 to 3, as
    // the two bits of q. For r = 7, d = 6: the distance 5 doubles to 10, 10 - 7 = 3 doubles to 6,
    // and q = 2.
    const int t = rp + (rp >> 3) + (rp >> 6);
    const int b1 = s2 >= t;
    const int s4 = doubleSat(b1 ? s2 - t : s2);
    const int q = 2 * b1 + (s4 >= t);
    // Entries run outwards from the middle, ending at index 0 for the high endpoint and 1 for the
    // low one. An offset exactly in the middle counts as lower. With r = 0 every comparison holds,
    // so q is 3 and a constant block gets index 1 everywhere.
    static constexpr uint32_t kUpper[4] = {4, 3, 2, 0}, kLower[4] = {5, 6, 7, 1};
    return dp > rp ? kUpper[q] : kLower[q];
}

Bytes8 referenceRampBlock(const Block& block, int channel) {
    int lo = 255, hi = 0;
    for (const Pixel& p : block) lo = std::min<int>(lo, p[channel]), hi = std::max<int>(hi, p[channel]);
    // The high value comes first, which selects the mode with six intermediate values whenever the
    // two differ. The sixteen 3 bit indices follow from bit 16 and fill the 64 bit word exactly.
    uint64_t word = uint64_t(hi) | uint64_t(lo) << 8;
    for (int k = 0; k < 16; ++k) word |= uint64_t(referenceRampIndex(hi - lo, block[k][channel] - lo)) << (16 + 3 * k);
    Bytes8 out;
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(word >> 8 * i);
    return out;
}

// In the 16 byte formats the alpha half precedes the colour half, and BC5 stores R before G. The
// default case is taken by BC5.
std::vector<uint8_t> referenceBlock(const Block& block, PixelFormat format) {
    auto join = [](const Bytes8& a, const Bytes8& b) {
        std::vector<uint8_t> v(a.begin(), a.end());
        v.insert(v.end(), b.begin(), b.end());
        return v;
    };
    switch (format) {
        case PixelFormat::Bc1: {
            const Bytes8 c = referenceColourBlock(block);
            return {c.begin(), c.end()};
        }
        case PixelFormat::Bc2:
            return join(referenceExplicitAlpha(block), referenceColourBlock(block));
        case PixelFormat::Bc3:
            return join(referenceRampBlock(block, 3), referenceColourBlock(block));
        case PixelFormat::Bc4: {
            const Bytes8 r = referenceRampBlock(block, 0);
            return {r.begin(), r.end()};
        }
        default:
            return join(referenceRampBlock(block, 0), referenceRampBlock(block, 1));
    }
}

// bx and by count blocks, and the pixels inside run along rows, k = 5 being x = 1, y = 1.
Block blockAt(const RowImage& image, uint32_t bx, uint32_t by) {
    Block block;
    for (uint32_t k = 0; k < 16; ++k) {
        for (uint32_t c = 0; c < 4; ++c) block[k][c] = image.u8(4 * bx + k % 4, 4 * by + k / 4, c);
    }
    return block;
}

// The stream keeps the source's size in pixels. Only the format changes, and with it the number of
// bytes.
ImageShape streamShape(PixelFormat format, const RowImage& source) {
    return {format, source.shape().log2Width, source.shape().log2Height, true};
}

// Blocks are stored row by row from the top. In a BC1 stream of an image 16 pixels wide, block (1,
// 2) starts at byte (2 * 4 + 1) * 8 = 72.
RowImage referenceStream(const RowImage& source, PixelFormat format) {
    RowImage out(streamShape(format, source));
    const uint32_t blocksX = source.width() / 4, blocksY = source.height() / 4;
    std::vector<uint8_t>& bytes = out.bytes();
    const uint32_t size = formatOf(format).blockBytes;
    EXPECT_EQ(bytes.size(), uint64_t(blocksX) * blocksY * size);
    for (uint32_t by = 0; by < blocksY; ++by) {
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            const std::vector<uint8_t> b = referenceBlock(blockAt(source, bx, by), format);
            std::copy(b.begin(), b.end(), bytes.begin() + (uint64_t(by) * blocksX + bx) * size);
        }
    }
    return out;
}

// ---- Test images ---------------------------------------------------------------------------------------

// Every 4x4 block drawn from one of the cases the encoder distinguishes: noise, one colour (with
// fixed or varying alpha, on or off the 565 levels), two colours, gradients in every direction,
// low contrast, channels at 0 and 255, R falling as B rises.
RowImage structuredImage(uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage image({PixelFormat::Rgba8, log2Width, log2Height});
    std::mt19937 rng(seed);
    auto byte = [&rng] { return uint8_t(rng()); };
    // Taking the level of a level changes nothing, so such a colour is its own lower and upper
    // bound in the encoder.
    auto onLevel = [&rng](int c) { return uint8_t(level565(int(rng() & 0xFF), c)); };
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            const uint32_t kind = rng() % 10;
            // Elements of a braced list are evaluated from left to right, so a seed fixes which
            // draw goes to which channel.
            Pixel a{byte(), byte(), byte(), byte()}, b{byte(), byte(), byte(), byte()};
            // The alpha here is a placeholder, as case 3 draws a new one for every pixel. These
            // blocks lead to equal endpoint codes outside the single-colour branch.
            if (kind == 3) a = {onLevel(0), onLevel(1), onLevel(2), 0};
            if (kind == 4)
                a = {onLevel(0), onLevel(1), onLevel(2), byte()}, b = {onLevel(0), onLevel(1), onLevel(2), 255};
            const int dx = int(rng() % 33) - 16, dy = int(rng() % 33) - 16;
            for (uint32_t k = 0; k < 16; ++k) {
                const int x = int(k % 4), y = int(k / 4);
                Pixel p;
                switch (kind) {
                    case 0:  // noise
                        p = {byte(), byte(), byte(), byte()};
                        break;
                    case 1:  // one colour and alpha
                        p = a;
                        break;
                    case 2:  // one colour, alpha varies
                    case 3:  // the same on the 565 levels
                        p = a;
                        p[3] = byte();
                        break;
                    case 4:  // two colours on 565 levels
                    case 5:  // two colours
                        p = (rng() & 1) != 0 ? a : b;
                        break;
                    case 6:  // gradient
                        // G and alpha change with +dx while R and B change with -dx, so along x
                        // the channels run against each other. All four share the sign of dy along
                        // y.
                        for (int c = 0; c < 4; ++c)
                            p[c] = uint8_t(std::clamp(a[c] + (c & 1 ? dx : -dx) * x + dy * y, 0, 255));
                        break;
                    case 7:  // low contrast
                        for (int c = 0; c < 4; ++c) p[c] = uint8_t(std::min(a[c] + int(rng() % 4), 255));
                        break;
                    case 8:  // extremes
                        for (int c = 0; c < 4; ++c) p[c] = (rng() & 1) != 0 ? 255 : 0;
                        break;
                    // Kind 9. Over the block R goes from 200 down to 20 and B from 10 up to 190,
                    // so the product of B and R alone decides the flip.
                    default:  // R falls as B rises, G constant
                        p = {uint8_t(std::clamp(200 - 12 * int(k), 0, 255)), a[1],
                             uint8_t(std::min(10 + 12 * int(k), 255)), a[3]};
                        break;
                }
                for (int c = 0; c < 4; ++c) image.u8(4 * bx + x, 4 * by + y, c) = p[c];
            }
        }
    }
    return image;
}

// The block sits at the origin, so its encoding is the first block of the stream, and the tests
// can read it from byte 0. The image is 16 x 16, a single tile, with opaque black around the block
// by default.
RowImage imageWithBlock(const Block& block, const Pixel& rest = {0, 0, 0, 255}) {
    RowImage image({PixelFormat::Rgba8, 4, 4});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const Pixel& p = x < 4 && y < 4 ? block[4 * y + x] : rest;
            for (uint32_t c = 0; c < 4; ++c) image.u8(x, y, c) = p[c];
        }
    }
    return image;
}

// ---- Scalar decoder of the block formats ---------------------------------------------------------

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before the shift, because a byte of 128 or more moved up by 24
// would not fit a signed int.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns ints so that callers can form weighted sums and differences. 0x8410 gives 132, 130, 132.
std::array<int, 3> expand565(uint16_t c) {
    const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// The order of the two words as 16 bit numbers selects the mode: c0 > c1 gives two intermediate
// colours, otherwise there is one midpoint and a black entry with alpha 0. The thirds truncate
// here, while the encoder's palette rounds, so the two can differ by a level. All four channels of
// the block are written, alpha included.
void decodeColour(const uint8_t* p, Block* out) {
    const uint16_t c0 = readU16(p), c1 = readU16(p + 2);
    const auto e0 = expand565(c0), e1 = expand565(c1);
    int palette[4][4];
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = e0[c], palette[1][c] = e1[c];
        palette[2][c] = c0 > c1 ? (2 * e0[c] + e1[c]) / 3 : (e0[c] + e1[c]) / 2;
        palette[3][c] = c0 > c1 ? (e0[c] + 2 * e1[c]) / 3 : 0;
    }
    for (int e = 0; e < 4; ++e) palette[e][3] = e == 3 && c0 <= c1 ? 0 : 255;
    const uint32_t indices = readU32(p + 4);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) (*out)[k][c] = uint8_t(palette[(indices >> 2 * k) & 3][c]);
    }
}

// The 48 index bits are joined first because an index can straddle two bytes, as that of pixel 2
// does.
uint32_t rampIndex(const uint8_t* p, int k) {
    uint64_t field = 0;
    for (int i = 0; i < 6; ++i) field |= uint64_t(p[2 + i]) << 8 * i;
    return uint32_t(field >> 3 * k) & 7;
}

void decodeRamp(const uint8_t* p, int channel, Block* out) {
    const int a0 = p[0], a1 = p[1];
    int values[8] = {a0, a1};
    for (int i = 2; i < 8; ++i) {
        // With a0 > a1 the six intermediate values run from a0 towards a1: 47 and 40 give 46 at
        // index 2 and 41 at index 7. Otherwise there are four, followed by the fixed values 0 and
        // 255.
        if (a0 > a1) {
            values[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
        } else {
            values[i] = i < 6 ? ((6 - i) * a0 + (i - 1) * a1) / 5 : (i == 6 ? 0 : 255);
        }
    }
    for (int k = 0; k < 16; ++k) (*out)[k][channel] = uint8_t(values[rampIndex(p, k)]);
}

Block decodeBlock(const uint8_t* p, PixelFormat format) {
    // Channels that a format does not store stay 0, as G, B and alpha do for BC4.
    Block out{};
    switch (format) {
        case PixelFormat::Bc1:
            decodeColour(p, &out);
            break;
        case PixelFormat::Bc2:
            // The colour half is decoded first because decodeColour also sets alpha. The alpha
            // decoded next must overwrite that.
            decodeColour(p + 8, &out);
            // Multiplying by 17 repeats the four bits, so 15 becomes 255 and 1 becomes 17.
            for (int k = 0; k < 16; ++k) out[k][3] = uint8_t(((p[k / 2] >> 4 * (k & 1)) & 15) * 17);
            break;
        case PixelFormat::Bc3:
            decodeColour(p + 8, &out);
            decodeRamp(p, 3, &out);
            break;
        case PixelFormat::Bc4:
            decodeRamp(p, 0, &out);
            break;
        default:
            decodeRamp(p, 0, &out);
            decodeRamp(p + 8, 1, &out);
            break;
    }
    return out;
}

// ---- Running the kernels directly ----------------------------------------------------------------------

// One call of a kernel over a rectangle, with the given phase, into a canary-filled stream.
RowImage callKernel(const Format& f, ImageBuffer* source, uint32_t phase, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1) {
    TestImage out(nullptr, ImageShape{f.format, source->log2Width, source->log2Height, true});
    test::DirectJob j(source, out.get(), phase, x0, y0, x1, y1);
    // The task must name the operation and its kernel before the call, which then runs directly on
    // this thread without the bench. The source is a pointer to the buffer itself, so a test can
    // pass one that has no pixel memory.
    j.task->opCode = f.opCode;
    j.task->kernel = f.kernel;
    f.kernel(&j.job);
    return out.rows();
}

// ---- Tests -----------------------------------------------------------------------------------------------

TEST(BcEncodeTables, FollowTheirRule) {
    const auto& t = singleColourTables();
    for (uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(SingleColourTable5[v], t[0][v]) << "table 5 at " << v;
        EXPECT_EQ(SingleColourTable6[v], t[1][v]) << "table 6 at " << v;
    }
    struct Row {
        uint32_t v, c0, c1;
    };
    // Rows worked by hand, so that a mistake shared by the search and the kernel's table would
    // still show. For v = 3, the pair (1, 0) gives 17 / 3 = 5, at distance 2, and beats (0, 0) at
    // distance 3.
    for (Row r : {Row{0, 0, 0}, Row{2, 0, 0}, Row{3, 1, 0}, Row{7, 1, 1}, Row{128, 16, 15}, Row{241, 31, 26},
                  Row{255, 31, 31}}) {
        EXPECT_EQ(SingleColourTable5[r.v], r.c0 | r.c1 << 16) << "table 5 at " << r.v;
    }
    for (Row r : {Row{1, 0, 0}, Row{2, 1, 0}, Row{4, 1, 1}, Row{100, 25, 24}, Row{128, 32, 31}, Row{254, 63, 62},
                  Row{255, 63, 63}}) {
        EXPECT_EQ(SingleColourTable6[r.v], r.c0 | r.c1 << 16) << "table 6 at " << r.v;
    }
}

// Sixteen lanes in each of sixteen passes cover every byte value. The expected value is computed
// in 32 bits, which matters at span 255: the result is 85, while d + 1 in 8 bits would wrap to 0.
TEST(BcEncodeBlocks, ThirdOfSpanIsRoundedForEverySpan) {
    for (uint32_t d = 0; d < 256; d += 16) {
        U8x16 in;
        for (uint32_t i = 0; i < 16; ++i) lanes(in)[i] = uint8_t(d + i);
        const U8x16 t = thirdOfSpan(in);
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(lanes(t)[i], (d + i + 1) / 3) << "span " << d + i;
    }
}

struct Size {
    uint32_t log2Width, log2Height;
};
// From 16 x 16 pixels upwards, with both wide and tall images, so that mixing up width and height
// shows.
constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 5}, {6, 6}, {7, 4}, {4, 7}, {8, 6}};

TEST(BcEncode, EveryFormatAndSizeMatchesTheReferenceOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Format& f : kFormats) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << f.name << ", " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            // Each image takes its own seed, so no two cases share their random data, and a
            // failure can be repeated.
            for (const RowImage& source :
                 {test::randomImage({PixelFormat::Rgba8, size.log2Width, size.log2Height}, seed++),
                  structuredImage(size.log2Width, size.log2Height, seed++)}) {
                bench.expectSameOnAllPaths({.opCode = f.opCode,
                                            .kernel = f.kernel,
                                            .output = streamShape(f.format, source),
                                            .inputs = {source}},
                                           referenceStream(source, f.format));
            }
        }
    }
}

// Blocks whose pixels lie on a diagonal of their box, at its corners, thirds and middle, in every
// direction of R and G against B (so every flip of the palette, and ties between an endpoint and
// an intermediate entry), with off-line pixels at the box's corners, alphas 0, 127, 128 and 255
// and blocks of one and two colours among them: the colour indices' mirrored channels and the
// ramp and explicit alpha halves, against the reference.
RowImage boxCornerImage(uint32_t log2Size, uint32_t seed) {
    // Each block has a random box. falling picks, for each channel, whether it runs from high to
    // low along the diagonal.
    RowImage image({PixelFormat::Rgba8, log2Size, log2Size});
    std::mt19937 rng(seed);
    const uint8_t alphas[] = {0, 127, 128, 255};
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            int lo[4], hi[4];
            bool falling[4];
            for (int c = 0; c < 4; ++c) {
                const int a = int(rng() & 0xFF), b = int(rng() & 0xFF);
                lo[c] = std::min(a, b), hi[c] = std::max(a, b), falling[c] = (rng() & 1) != 0;
            }
            const uint32_t kind = rng() % 4;  // 0 one colour, 1 two colours, else on the line
            for (uint32_t k = 0; k < 16; ++k) {
                // Sixths along the diagonal: the corners, the thirds and the middle.
                const int at = kind == 0 ? 0 : kind == 1 ? 6 * int(rng() & 1) : int(rng() % 7);
                // Off the line, every channel picks its low or high end by itself, which puts the
                // pixel at a random corner of the box.
                const bool offLine = kind == 3 && rng() % 4 == 0;
                Pixel p;
                for (int c = 0; c < 4; ++c) {
                    const int f = offLine ? 6 * int(rng() & 1) : falling[c] ? 6 - at : at;
                    // Divides to nearest by adding 3: between 10 and 20, two sixths give 10 + 23 /
                    // 6 = 13.
                    p[c] = uint8_t(lo[c] + (f * (hi[c] - lo[c]) + 3) / 6);
                }
                // Kinds 0 and 1 keep the alpha from the box. That leaves blocks of kind 0 uniform
                // in all four channels, as the single-colour branch requires.
                if (kind >= 2) p[3] = alphas[rng() % 4];
                for (int c = 0; c < 4; ++c) image.u8(4 * bx + k % 4, 4 * by + k / 4, c) = p[c];
            }
        }
    }
    return image;
}

TEST(BcEncode, BoxCornerBlocksMatchTheReference) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const RowImage image = boxCornerImage(7, seed);
        for (const Format& f : kFormats) {
            SCOPED_TRACE(testing::Message() << f.name << ", seed " << seed);
            const RowImage got = bench.run(
                {.opCode = f.opCode, .kernel = f.kernel, .output = streamShape(f.format, image), .inputs = {image}});
            const RowImage want = referenceStream(image, f.format);
            // Counts differing blocks instead of checking each byte, so a broken kernel gives one
            // message per format and seed.
            uint32_t wrong = 0;
            for (uint64_t i = 0; i < want.bytes().size(); i += f.blockBytes) {
                wrong += !std::equal(want.bytes().begin() + i, want.bytes().begin() + i + f.blockBytes,
                                     got.bytes().begin() + i);
            }
            EXPECT_EQ(wrong, 0u) << "blocks unlike the reference";
        }
    }
}

// Every written colour block has colour0 > colour1, unless its two endpoint codes are equal.
TEST(BcEncode, ColourBlocksAreInFourColourModeUnlessTheEndpointsAreEqual) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const RowImage source = structuredImage(7, 7, 99);
    for (PixelFormat format : {PixelFormat::Bc1, PixelFormat::Bc2, PixelFormat::Bc3}) {
        const Format& f = formatOf(format);
        const RowImage stream = bench.run(
            {.opCode = f.opCode, .kernel = f.kernel, .output = streamShape(format, source), .inputs = {source}});
        // The colour half is the last 8 bytes of a block, at offset 0 in BC1 and 8 in BC2 and BC3.
        const uint32_t colourOffset = f.blockBytes - 8;
        uint32_t equal = 0;
        for (uint64_t at = 0; at < stream.bytes().size(); at += f.blockBytes) {
            const uint8_t* p = stream.bytes().data() + at + colourOffset;
            const uint16_t c0 = readU16(p), c1 = readU16(p + 2);
            EXPECT_GE(c0, c1) << f.name << " block " << at / f.blockBytes;
            if (c0 == c1) ++equal;
        }
        // Makes sure that the exception for equal codes really occurred in the image, so the test
        // covers both outcomes.
        EXPECT_GT(equal, 0u) << "the image has blocks with equal endpoints";
    }
}

// The worked colour blocks: bytes of block (0, 0) of a 16 x 16 image, from the kernel and from the
// reference.
TEST(BcEncodeBlocks, WorkedColourBlocks) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    auto uniform = [](Pixel p) {
        Block b;
        b.fill(p);
        return b;
    };
    Block checker, gradient;
    for (int k = 0; k < 16; ++k) {
        const bool white = k % 3 == 0;
        checker[k] = white ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255};
        gradient[k] = {uint8_t(200 - 10 * k), 50, uint8_t(20 + 10 * k), 255};
    }
    // R 8, G 4 and B 16 are exact levels, so both endpoints become 0x0822. The varying alpha keeps
    // the block out of the single-colour branch, and the indices are 0 instead of 2.
    Block levelVaryingAlpha = uniform({8, 4, 16, 0});
    for (int k = 0; k < 16; ++k) levelVaryingAlpha[k][3] = uint8_t(16 * k);
    struct Case {
        const char* name;
        Block block;
        Bytes8 want;
    };
    // The literal bytes are checked against the reference and the kernel separately. Gray 128 has
    // the codes 0x8410 and 0x7bef, taken from the table pairs (16, 15), (32, 31) and (16, 15).
    const Case cases[] = {
        {"white", uniform({255, 255, 255, 77}), {0xff, 0xff, 0xff, 0xff, 0xaa, 0xaa, 0xaa, 0xaa}},
        {"black", uniform({0, 0, 0, 0}), {0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa}},
        {"gray 128", uniform({128, 128, 128, 255}), {0x10, 0x84, 0xef, 0x7b, 0xaa, 0xaa, 0xaa, 0xaa}},
        {"white and black", checker, {0xff, 0xff, 0x00, 0x00, 0x14, 0x45, 0x51, 0x14}},
        {"gradient", gradient, {0xa2, 0xc9, 0x95, 0x31, 0x80, 0xaa, 0xff, 0x57}},
        {"one level, alpha varies", levelVaryingAlpha, {0x22, 0x08, 0x22, 0x08, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(referenceColourBlock(c.block), c.want);
        const RowImage image = imageWithBlock(c.block);
        const RowImage stream = bench.run(
            {.opCode = 0x0500, .kernel = encodeBc1, .output = streamShape(PixelFormat::Bc1, image), .inputs = {image}});
        const Bytes8 got = {stream.bytes()[0], stream.bytes()[1], stream.bytes()[2], stream.bytes()[3],
                            stream.bytes()[4], stream.bytes()[5], stream.bytes()[6], stream.bytes()[7]};
        EXPECT_EQ(got, c.want);
    }
}

// The decoded endpoints of block (0, 0), per channel as a pair sorted low to high.
struct Endpoints {
    // Held in the order of the stream. The sorting per channel is done by the caller.
    std::array<int, 3> colour0, colour1;
};
Endpoints kernelEndpoints(KernelBench& bench, const Block& block) {
    const RowImage image = imageWithBlock(block);
    const RowImage stream = bench.run(
        {.opCode = 0x0500, .kernel = encodeBc1, .output = streamShape(PixelFormat::Bc1, image), .inputs = {image}});
    return {expand565(readU16(stream.bytes().data())), expand565(readU16(stream.bytes().data() + 2))};
}

TEST(BcEncodeBlocks, EndpointsBracketTheChannelRange) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // A channel's low value can be in either endpoint, depending on the flips and the final swap,
    // so ranges are compared without regard to order.
    auto sortedPair = [](const Endpoints& e, int c) {
        return std::pair{std::min(e.colour0[c], e.colour1[c]), std::max(e.colour0[c], e.colour1[c])};
    };
    // R from 9 to 250, G and B constant: R gets 8 and 255.
    Block wide;
    for (int k = 0; k < 16; ++k) wide[k] = {uint8_t(k == 15 ? 250 : 9 + 15 * k), 64, 16, 255};
    EXPECT_EQ(sortedPair(kernelEndpoints(bench, wide), 0), (std::pair{8, 255}));
    // One colour off the levels, alpha varying: R 9 gets 8 and 16, G 3 gets 0 and 4.
    Block offLevel;
    for (int k = 0; k < 16; ++k) offLevel[k] = {9, 3, 0, uint8_t(k)};
    const Endpoints e = kernelEndpoints(bench, offLevel);
    EXPECT_EQ(sortedPair(e, 0), (std::pair{8, 16}));
    EXPECT_EQ(sortedPair(e, 1), (std::pair{0, 4}));
    // R falls as B rises: the endpoint with the higher R has the lower B.
    Block falling;
    for (int k = 0; k < 16; ++k) falling[k] = {uint8_t(250 - 12 * k), 64, uint8_t(10 + 12 * k), 255};
    const Endpoints f = kernelEndpoints(bench, falling);
    // Compares the two orderings instead of fixing one, so it holds whichever endpoint the stream
    // puts first.
    EXPECT_EQ(f.colour0[0] > f.colour1[0], f.colour0[2] < f.colour1[2]);
}

TEST(BcEncodeBlocks, WorkedRampBlocks) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    struct Case {
        const char* name;
        std::vector<int> values;  // pixels 0 .. n - 1; the rest repeat the last
        std::vector<uint32_t> indices;
    };
    // The cases sit on the borders between entries. In range 14 the steps are 2 wide and 41 lies
    // halfway between 40 and 42; the rule sends it outwards, to index 1. In range 255, both 127
    // and 128 fall in the lower half and get index 5.
    const Case cases[] = {
        {"constant", {77}, {1}},
        {"two values", {10, 200, 10, 200}, {1, 0, 1, 0}},
        {"range 7", {40, 41, 42, 43, 44, 45, 46, 47}, {1, 7, 6, 5, 4, 3, 2, 0}},
        {"range 14", {40, 41, 42, 54}, {1, 1, 7, 0}},
        {"range 255", {0, 255, 18, 19, 36, 127, 128, 145, 236, 237}, {1, 0, 1, 1, 7, 5, 5, 4, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block block;
        for (int k = 0; k < 16; ++k) {
            const uint8_t v = uint8_t(c.values[std::min<size_t>(k, c.values.size() - 1)]);
            // R and alpha carry the same values, so the first 8 bytes must agree for BC3, which
            // ramps alpha, and for BC4 and BC5, which start with R. G is mirrored, so taking it
            // for R would show.
            block[k] = {v, uint8_t(255 - v), 0, v};
        }
        const int lo = *std::min_element(c.values.begin(), c.values.end());
        const int hi = *std::max_element(c.values.begin(), c.values.end());
        const Bytes8 want = referenceRampBlock(block, 0);
        EXPECT_EQ(want[0], hi);
        EXPECT_EQ(want[1], lo);
        for (size_t k = 0; k < c.indices.size(); ++k) EXPECT_EQ(rampIndex(want.data(), int(k)), c.indices[k]) << k;
        const RowImage image = imageWithBlock(block);
        for (PixelFormat format : {PixelFormat::Bc3, PixelFormat::Bc4, PixelFormat::Bc5}) {
            const Format& f = formatOf(format);
            const RowImage stream = bench.run(
                {.opCode = f.opCode, .kernel = f.kernel, .output = streamShape(format, image), .inputs = {image}});
            EXPECT_TRUE(std::equal(want.begin(), want.end(), stream.bytes().begin())) << f.name;
        }
    }
    Block constant;
    constant.fill({77, 77, 77, 255});
    // Sixteen indices of 1 packed in 3 bits each give the repeating bytes 0x49, 0x92, 0x24.
    EXPECT_EQ(referenceRampBlock(constant, 0), (Bytes8{77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24}));
}

// The ramp index of every range and offset within it, 16 offsets a call: a wrong index for any
// pair (a saturation, a rounding or the mapping of q) shows here, where few blocks would hit it.
TEST(BcEncodeBlocks, RampIndexOfEveryRangeAndOffset) {
    for (uint32_t r = 0; r < 256; ++r) {
        for (uint32_t first = 0; first <= r; first += 16) {
            U8x16 range, offset;
            for (uint32_t i = 0; i < 16; ++i) {
                lanes(range)[i] = uint8_t(r);
                // An offset cannot exceed its range, so the last call of a range fills its
                // remaining lanes with r again.
                lanes(offset)[i] = uint8_t(std::min(first + i, r));
            }
            const U8x16 indices = selectRampIndices(range, offset);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t d = lanes(offset)[i];
                ASSERT_EQ(lanes(indices)[i], referenceRampIndex(int(r), int(d))) << "range " << r << ", offset " << d;
            }
        }
    }
}

TEST(BcEncodeBlocks, ExplicitAlphaTruncatesToTheTopFourBits) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    Block block;
    // Values on both sides of multiples of 16 tell truncation from rounding: 31 and 32 become 1
    // and 2, the byte 0x21, and 239 becomes 14 where 240 becomes 15.
    const uint8_t alpha[16] = {15, 16, 255, 0, 31, 32, 240, 239, 128, 127, 1, 254, 17, 200, 100, 50};
    for (int k = 0; k < 16; ++k) block[k] = {0, 0, 0, alpha[k]};
    const Bytes8 want = {0x10, 0x0f, 0x21, 0xef, 0x78, 0xf0, 0xc1, 0x36};
    EXPECT_EQ(referenceExplicitAlpha(block), want);
    const RowImage image = imageWithBlock(block);
    const RowImage stream = bench.run(
        {.opCode = 0x0501, .kernel = encodeBc2, .output = streamShape(PixelFormat::Bc2, image), .inputs = {image}});
    EXPECT_TRUE(std::equal(want.begin(), want.end(), stream.bytes().begin()));
}

TEST(BcEncode, SingleChannelImages) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // R = 255 everywhere: every BC4 block is ff ff 49 92 24 49 92 24.
    RowImage red = test::randomImage({PixelFormat::Rgba8, 5, 4}, 7);
    // Only R is overwritten. The other channels stay random, so a kernel that read one of them
    // would not give constant blocks.
    for (uint32_t y = 0; y < red.height(); ++y) {
        for (uint32_t x = 0; x < red.width(); ++x) red.u8(x, y, 0) = 255;
    }
    const RowImage bc4 = bench.run(
        {.opCode = 0x0503, .kernel = encodeBc4, .output = streamShape(PixelFormat::Bc4, red), .inputs = {red}});
    const uint8_t full[8] = {0xff, 0xff, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    for (uint64_t at = 0; at < bc4.bytes().size(); at += 8) {
        EXPECT_TRUE(std::equal(full, full + 8, bc4.bytes().begin() + at)) << "block " << at / 8;
    }
    // A gray image (R = G = B): both BC5 halves of every block are the same.
    RowImage gray = test::randomImage({PixelFormat::Rgba8, 4, 5}, 8);
    for (uint32_t y = 0; y < gray.height(); ++y) {
        for (uint32_t x = 0; x < gray.width(); ++x) gray.u8(x, y, 1) = gray.u8(x, y, 2) = gray.u8(x, y, 0);
    }
    const RowImage bc5 = bench.run(
        {.opCode = 0x0504, .kernel = encodeBc5, .output = streamShape(PixelFormat::Bc5, gray), .inputs = {gray}});
    for (uint64_t at = 0; at < bc5.bytes().size(); at += 16) {
        // The first half is compared with the 8 bytes after it, which ramp G. This needs no
        // reference.
        EXPECT_TRUE(std::equal(bc5.bytes().begin() + at, bc5.bytes().begin() + at + 8, bc5.bytes().begin() + at + 8))
            << "block " << at / 16;
    }
}

// A call writes the blocks of its rectangle's tiles and nothing else; empty rectangles and calls
// without the rectangle bit write nothing.
TEST(BcEncode, WritesOnlyTheRectangleOfARangeCall) {
    const RowImage rows = structuredImage(6, 5, 5);  // 4 x 2 tiles
    TestImage source(rows);
    struct Call {
        uint32_t phase, x0, y0, x1, y1;
    };
    // Two calls with work, the second with the setup bit as well, then a rectangle empty in x and
    // one empty in y. The last two cover the full image but lack the rectangle bit, so only their
    // phase can keep them from writing.
    const Call calls[] = {{PhaseRectangle, 1, 0, 3, 2}, {PhaseSetupAndRectangle, 0, 1, 4, 2},
                          {PhaseRectangle, 2, 0, 2, 2}, {PhaseRectangle, 0, 1, 4, 1},
                          {PhaseSetup, 0, 0, 4, 2},     {PhaseTile, 0, 0, 4, 2}};
    for (const Format& f : kFormats) {
        const RowImage whole = referenceStream(rows, f.format);
        for (const Call& c : calls) {
            SCOPED_TRACE(testing::Message() << f.name << " phase " << c.phase << " rectangle (" << c.x0 << ", " << c.y0
                                            << ") - (" << c.x1 << ", " << c.y1 << ")");
            const RowImage got = callKernel(f, source.get(), c.phase, c.x0, c.y0, c.x1, c.y1);
            const bool works = (c.phase & PhaseRectangle) != 0;
            const uint32_t blocksX = rows.width() / 4;
            for (uint64_t i = 0; i < got.bytes().size(); ++i) {
                const uint64_t block = i / f.blockBytes;
                // A tile is 4 blocks wide and high. Byte 648 of the BC1 stream is in block 81, at
                // column 1 and row 5 of 16 blocks a row, hence in tile (0, 1).
                const uint32_t tx = uint32_t(block % blocksX) / 4, ty = uint32_t(block / blocksX) / 4;
                const bool inside = works && tx >= c.x0 && tx < c.x1 && ty >= c.y0 && ty < c.y1;
                // Bytes outside the rectangle must still hold the canary that filled the stream
                // before the call.
                const uint8_t want = inside ? whole.bytes()[i] : test::kCanaryByte;
                if (got.bytes()[i] != want) {
                    ADD_FAILURE() << "byte " << i << " (block " << block << "): " << int(got.bytes()[i]) << ", want "
                                  << int(want);
                    break;
                }
            }
        }
    }
}

// NOTE: a source whose pixel memory could not be had is encoded as zero pixels, not read.
TEST(BcEncode, SourceWithoutPixelMemoryEncodesZeroPixels) {
    ImageBuffer empty;
    initImageBuffer(&empty, 5, 4, uint32_t(PixelFormat::Rgba8));
    const RowImage zeros({PixelFormat::Rgba8, 5, 4});
    // Zero pixels do not encode to zero bytes: a BC1 block of them is four zero bytes and four of
    // 0xaa. A stream that was merely cleared, or left untouched, would fail here.
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(
            test::sameSamples(callKernel(f, &empty, PhaseRectangle, 0, 0, 2, 1), referenceStream(zeros, f.format)));
    }
}

// A smooth image decodes back within a few levels of every channel the format keeps. Its colours
// lie near a line in every block (R and G rise as B falls, a flipped diagonal), its alpha is a
// plane.
TEST(BcEncode, SmoothImageRoundTrips) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    RowImage source({PixelFormat::Rgba8, 6, 6});
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            // At x = y = 63 this is 315 * 4 / 5 = 252. The other channels stay in range too, with
            // G at most 166, B at least 94 and alpha at least 66, so no cast wraps and breaks the
            // smoothness.
            const uint32_t t = (3 * x + 2 * y) * 4 / 5;  // 0 .. 252
            source.u8(x, y, 0) = uint8_t(t);
            source.u8(x, y, 1) = uint8_t(t / 2 + 40);
            source.u8(x, y, 2) = uint8_t(220 - t / 2);
            source.u8(x, y, 3) = uint8_t(255 - 2 * x - y);
        }
    }
    struct Bound {
        PixelFormat format;
        int channels[4];  // largest error per channel; -1 where the format does not keep it
    };
    // BC2 alpha may be off by 15, because it is truncated to four bits: 240 decodes to 255. The 8
    // bit ramps of BC3, BC4 and BC5 have to stay within 1 on this slowly changing image.
    const Bound bounds[] = {
        {PixelFormat::Bc1, {8, 4, 8, -1}},   {PixelFormat::Bc2, {8, 4, 8, 15}},  {PixelFormat::Bc3, {8, 4, 8, 1}},
        {PixelFormat::Bc4, {1, -1, -1, -1}}, {PixelFormat::Bc5, {1, 1, -1, -1}},
    };
    for (const Bound& bound : bounds) {
        const Format& f = formatOf(bound.format);
        SCOPED_TRACE(f.name);
        const RowImage stream = bench.run(
            {.opCode = f.opCode, .kernel = f.kernel, .output = streamShape(f.format, source), .inputs = {source}});
        int worst[4] = {0, 0, 0, 0};
        for (uint32_t by = 0; by < 16; ++by) {
            for (uint32_t bx = 0; bx < 16; ++bx) {
                const Block decoded = decodeBlock(stream.bytes().data() + (by * 16 + bx) * f.blockBytes, f.format);
                const Block original = blockAt(source, bx, by);
                for (int k = 0; k < 16; ++k) {
                    // The bytes are promoted to int before the subtraction, so a negative
                    // difference keeps its sign for abs.
                    for (int c = 0; c < 4; ++c) worst[c] = std::max(worst[c], std::abs(decoded[k][c] - original[k][c]));
                }
            }
        }
        for (int c = 0; c < 4; ++c) {
            if (bound.channels[c] >= 0) {
                EXPECT_LE(worst[c], bound.channels[c]) << "channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
