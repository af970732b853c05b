// The strip decoders: the range, tile and four-block forms against the decoding kernels, in the
// tiled layout and in row order, on random streams of every kind; what a tile call leaves alone;
// the row-order addressing; and deriveBlockColours with equal endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_decode.h"
#include "codecs/bc/bc_strip_decode.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

struct Kind {
    const char* name;
    uint32_t flags;
    PixelFormat format;
    KernelFn kernel;
    uint32_t blockBytes;
};
constexpr Kind kKinds[] = {
    {"Bc1", BlockKindBc1, PixelFormat::Bc1, decodeBc1, 8},  {"Bc2", BlockKindBc2, PixelFormat::Bc2, decodeBc2, 16},
    {"Bc3", BlockKindBc3, PixelFormat::Bc3, decodeBc3, 16}, {"Bc4", BlockKindBc4, PixelFormat::Bc4, decodeBc4, 8},
    {"Bc5", BlockKindBc5, PixelFormat::Bc5, decodeBc5, 16},
};

// Random bytes, with a quarter of the colour halves and channel blocks given equal endpoints so
// that every mode occurs; the kernels' own test checks each mode against the block rules.
RowImage randomStream(const Kind& kind, uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage stream({kind.format, log2Width, log2Height, true});
    std::mt19937 rng(seed);
    for (uint8_t& b : stream.bytes()) b = uint8_t(rng());
    for (uint64_t at = 0; at < stream.bytes().size(); at += 8) {
        uint8_t* p = stream.bytes().data() + at;
        if (rng() % 4 == 0) p[2] = p[0], p[3] = p[1];
        if (rng() % 4 == 0) p[1] = p[0];
    }
    return stream;
}

// The kernel's decode of the whole stream, in the tiled layout (bytes as stored).
std::vector<uint8_t> kernelBytes(const Kind& kind, const TestImage& source) {
    const ImageBuffer* s = source.get();
    TestImage out(nullptr, ImageShape{PixelFormat::Rgba8, s->log2Width, s->log2Height});
    test::DirectJob j(source.get(), out.get(), PhaseRectangle, 0, 0, imageWidth(s) / 16, imageHeight(s) / 16);
    kind.kernel(&j.job);
    return {out.get()->data, out.get()->data + imageByteSize(out.get())};
}

// The same pixels in row order.
std::vector<uint8_t> rowOrderBytes(const std::vector<uint8_t>& tiled, uint32_t log2Width, uint32_t log2Height) {
    std::vector<uint8_t> rows(tiled.size());
    for (uint32_t y = 0; y < (1u << log2Height); ++y) {
        for (uint32_t x = 0; x < (1u << log2Width); ++x) {
            const uint64_t from = uint64_t(test::tiledPixelIndex(x, y, log2Width)) * 4;
            std::copy_n(tiled.begin() + from, 4, rows.begin() + (uint64_t(y) << log2Width) * 4 + 4 * x);
        }
    }
    return rows;
}

std::vector<uint8_t> canaryBytes(uint64_t n) { return std::vector<uint8_t>(n, test::kCanaryByte); }

struct Size {
    uint32_t log2Width, log2Height;
};

// The three routines write what the kernels write: tiled with block stride 256 and row stride 16,
// row order with 16 and 4 W.
TEST(BcStripDecode, EveryFormWritesTheKernelsPixels) {
    uint32_t seed = 1;
    for (const Kind& kind : kKinds) {
        for (Size size : {Size{4, 4}, Size{6, 5}, Size{5, 7}}) {
            SCOPED_TRACE(testing::Message()
                         << kind.name << ", " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            const uint32_t w = 1u << size.log2Width, h = 1u << size.log2Height;
            const TestImage source(randomStream(kind, size.log2Width, size.log2Height, seed++));
            const uint8_t* stream = source.get()->data;
            const std::vector<uint8_t> tiled = kernelBytes(kind, source);
            const std::vector<uint8_t> rows = rowOrderBytes(tiled, size.log2Width, size.log2Height);
            const uint64_t pitch = uint64_t(w / 4) * kind.blockBytes;
            for (const bool rowOrder : {false, true}) {
                SCOPED_TRACE(rowOrder ? "row order" : "tiled");
                const std::vector<uint8_t>& want = rowOrder ? rows : tiled;
                const uint32_t flags = kind.flags | (rowOrder ? BlockKindRowOrder : 0u);
                // Range form over the whole grid.
                TestImage out(nullptr, ImageShape{PixelFormat::Rgba8, size.log2Width, size.log2Height, rowOrder});
                test::DirectJob j(source.get(), out.get(), PhaseSetupAndRectangle, 0, 0, w / 16, h / 16);
                decodeBlockTiles(&j.job, flags);
                EXPECT_TRUE(std::equal(want.begin(), want.end(), out.get()->data)) << "decodeBlockTiles";
                // Tile form, tile by tile.
                std::vector<uint8_t> got = canaryBytes(want.size());
                for (uint32_t ty = 0; ty < h / 16; ++ty) {
                    for (uint32_t tx = 0; tx < w / 16; ++tx) {
                        const uint64_t destination =
                            rowOrder ? uint64_t(ty) * 64 * w + 64 * tx : (uint64_t(ty) * (w / 16) + tx) * 1024;
                        decodeBlockTile(stream + 4 * ty * pitch + 4 * tx * kind.blockBytes, got.data() + destination,
                                        int32_t(w), flags);
                    }
                }
                EXPECT_EQ(got, want) << "decodeBlockTile";
                // Four-block form, block row by block row.
                got = canaryBytes(want.size());
                for (uint32_t by = 0; by < h / 4; ++by) {
                    for (uint32_t bx = 0; bx < w / 4; bx += 4) {
                        const uint64_t destination =
                            rowOrder ? (uint64_t(by) * 4 * w + 4 * bx) * 4
                                     : (uint64_t(by / 4) * (w / 16) + bx / 4) * 1024 + 64 * (by % 4);
                        decodeBlockStrip(stream + by * pitch + bx * kind.blockBytes, got.data() + destination,
                                         rowOrder ? 16 : 256, rowOrder ? int32_t(4 * w) : 16, flags);
                    }
                }
                EXPECT_EQ(got, want) << "decodeBlockStrip";
            }
        }
    }
}

// Any strides that keep the 16-byte rows apart work: here block stride 1000 and row stride 48.
TEST(BcStripDecode, StripTakesAnyStrides) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const TestImage source(randomStream(kind, 4, 4, 50));
        const std::vector<uint8_t> rows = rowOrderBytes(kernelBytes(kind, source), 4, 4);
        std::vector<uint8_t> got = canaryBytes(4096);
        decodeBlockStrip(source.get()->data, got.data(), 1000, 48, kind.flags);
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t j = 0; j < 4; ++j) {
                const uint8_t* row = got.data() + 1000 * k + 48 * j;
                EXPECT_TRUE(std::equal(row, row + 16, rows.begin() + (j * 16 + 4 * k) * 4))
                    << "block " << k << " row " << j;
                std::fill_n(got.begin() + 1000 * k + 48 * j, 16, test::kCanaryByte);
            }
        }
        EXPECT_EQ(got, canaryBytes(4096)) << "bytes outside the rows";
    }
}

// A tile call writes its own tile and nothing around it, in both layouts.
TEST(BcStripDecode, TileLeavesItsNeighboursUntouched) {
    constexpr uint32_t kLog2 = 6;  // 64 x 64: a tile with neighbours on every side
    constexpr uint32_t w = 1u << kLog2;
    for (const Kind& kind : kKinds) {
        const TestImage source(randomStream(kind, kLog2, kLog2, 60));
        const std::vector<uint8_t> tiled = kernelBytes(kind, source);
        const uint64_t pitch = uint64_t(w / 4) * kind.blockBytes;
        for (const bool rowOrder : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (rowOrder ? ", row order" : ", tiled"));
            const std::vector<uint8_t> want = rowOrder ? rowOrderBytes(tiled, kLog2, kLog2) : tiled;
            std::vector<uint8_t> got = canaryBytes(want.size());
            const uint32_t tx = 1, ty = 2;
            const uint64_t destination =
                rowOrder ? uint64_t(ty) * 64 * w + 64 * tx : (uint64_t(ty) * (w / 16) + tx) * 1024;
            decodeBlockTile(source.get()->data + 4 * ty * pitch + 4 * tx * kind.blockBytes, got.data() + destination,
                            int32_t(w), kind.flags | (rowOrder ? BlockKindRowOrder : 0u));
            for (uint32_t y = 0; y < w; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const uint64_t at =
                        rowOrder ? (uint64_t(y) * w + x) * 4 : uint64_t(test::tiledPixelIndex(x, y, kLog2)) * 4;
                    const bool inside = x / 16 == tx && y / 16 == ty;
                    for (uint32_t c = 0; c < 4; ++c) {
                        ASSERT_EQ(got[at + c], inside ? want[at + c] : test::kCanaryByte)
                            << "(" << x << ", " << y << ") channel " << c;
                    }
                }
            }
        }
    }
}

// Row order: pixel (x, y) at byte 4 (y W + x). Each block is one colour, c0 = c1 = its number, so
// where a pixel lands names its block; tiles outside the rectangle and calls in phase 1 or 4 or
// over an empty rectangle write nothing.
TEST(BcStripDecode, RowOrderRangeAddressing) {
    constexpr uint32_t kLog2Width = 6, kLog2Height = 5, w = 64, h = 32;
    RowImage stream({PixelFormat::Bc1, kLog2Width, kLog2Height, true});
    for (uint32_t b = 0; b < (w / 4) * (h / 4); ++b) {
        const uint16_t c = uint16_t(b * 97);
        uint8_t* p = stream.bytes().data() + 8 * b;
        p[0] = p[2] = uint8_t(c), p[1] = p[3] = uint8_t(c >> 8);
    }
    const TestImage source(stream);
    struct Call {
        uint32_t phase, x0, y0, x1, y1;
    };
    for (Call call :
         {Call{PhaseRectangle, 0, 0, 4, 2}, Call{PhaseRectangle, 1, 1, 3, 2}, Call{PhaseSetup, 0, 0, 4, 2},
          Call{PhaseTile, 0, 0, 4, 2}, Call{PhaseRectangle, 2, 0, 2, 2}, Call{PhaseRectangle, 0, 1, 4, 1}}) {
        SCOPED_TRACE(testing::Message() << "phase " << call.phase << " (" << call.x0 << ", " << call.y0 << ") - ("
                                        << call.x1 << ", " << call.y1 << ")");
        TestImage out(nullptr, ImageShape{PixelFormat::Rgba8, kLog2Width, kLog2Height, true});
        test::DirectJob j(source.get(), out.get(), call.phase, call.x0, call.y0, call.x1, call.y1);
        decodeBlockTiles(&j.job, BlockKindBc1 | BlockKindRowOrder);
        const uint8_t* data = out.get()->data;
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const bool inside = (call.phase & PhaseRectangle) != 0 && x / 16 >= call.x0 && x / 16 < call.x1 &&
                                    y / 16 >= call.y0 && y / 16 < call.y1;
                const uint32_t c = ((y / 4) * (w / 4) + x / 4) * 97 & 0xFFFF;
                const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
                const uint8_t want[4] = {uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2),
                                         255};
                const uint8_t* p = data + 4 * (uint64_t(y) * w + x);
                for (uint32_t i = 0; i < 4; ++i) {
                    if (p[i] != (inside ? want[i] : test::kCanaryByte)) ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Equal endpoints: with the mask clear both derived colours are the endpoint colour; with it set,
// the endpoint colour and transparent black.
TEST(BcStripDecode, DeriveBlockColoursWithEqualEndpoints) {
    const uint32_t colours[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFF5A4D9Cu, 0xFF081084u};
    const uint32_t clear[4] = {0, 0, 0, 0};
    const uint32_t set[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t colour2[4], colour3[4];
    deriveBlockColours(colours, colours, colour2, colour3, clear);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(colour2[b], colours[b]) << "block " << b;
        EXPECT_EQ(colour3[b], colours[b]) << "block " << b;
    }
    deriveBlockColours(colours, colours, colour2, colour3, set);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(colour2[b], colours[b]) << "block " << b;
        EXPECT_EQ(colour3[b], 0u) << "block " << b;
    }
}

}  // namespace
}  // namespace velnorath
