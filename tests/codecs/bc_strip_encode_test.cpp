// Strip encoders: the flag words against the encoding kernels for whole images and rectangles; how
// each bit of the word is read; row order against tiled order and padded row pitches; and how
// many bytes the strip and tile forms write and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bc/bc_blocks.h"
#include "codecs/bc/bc_encode.h"
#include "codecs/bc/bc_linear_encode.h"
#include "codecs/bc/bc_strip_encode.h"
#include "platform/memory.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

struct Word {
    const char* name;
    uint32_t flags;
    KernelFn kernel;  // the family-05 kernel with the same blocks, or null
    PixelFormat format;
    uint32_t blockBytes;
};
constexpr Word kWords[] = {
    {"0x4100", BlockKindBc1, encodeBc1, PixelFormat::Bc1, 8},
    {"0x8200", BlockKindBc2, encodeBc2, PixelFormat::Bc2, 16},
    {"0x8400", BlockKindBc3, encodeBc3, PixelFormat::Bc3, 16},
    {"0x4800", BlockKindBc4, encodeBc4, PixelFormat::Bc4, 8},
    {"0x8800", BlockKindBc5, encodeBc5, PixelFormat::Bc5, 16},
    {"0x5100", BlockKindOneBitAlpha, nullptr, PixelFormat::Bc1, 8},
};

// Pixels with transparent, borderline and opaque alphas and some blocks of one colour.
RowImage pixelsWithAlpha(uint32_t log2Width, uint32_t log2Height, uint32_t seed) {
    RowImage image = test::randomImage({PixelFormat::Rgba8, log2Width, log2Height}, seed);
    std::mt19937 rng(seed);
    for (uint32_t by = 0; by < image.height() / 4; ++by) {
        for (uint32_t bx = 0; bx < image.width() / 4; ++bx) {
            const uint32_t kind = rng() % 4;
            for (uint32_t k = 0; k < 16; ++k) {
                const uint32_t x = 4 * bx + k % 4, y = 4 * by + k / 4;
                if (kind == 0) {
                    for (uint32_t c = 0; c < 4; ++c) image.u8(x, y, c) = image.u8(4 * bx, 4 * by, c);
                } else if (kind == 1) {
                    image.u8(x, y, 3) |= 0x80;
                }
            }
        }
    }
    return image;
}

// The pixels in the tiled layout or in plain rows.
TestImage sourceImage(const RowImage& pixels, bool rowOrder) {
    RowImage source(ImageShape{PixelFormat::Rgba8, pixels.shape().log2Width, pixels.shape().log2Height, rowOrder});
    source.bytes() = pixels.bytes();
    return TestImage(source);
}

// One range call of an entry point into a canary-filled stream.
template <typename Call>
std::vector<uint8_t> runRange(Call call, const TestImage& source, PixelFormat format, uint32_t phase, uint32_t x0,
                              uint32_t y0, uint32_t x1, uint32_t y1) {
    const ImageBuffer* s = source.get();
    TestImage out(nullptr, ImageShape{format, s->log2Width, s->log2Height, true});
    test::DirectJob j(source.get(), out.get(), phase, x0, y0, x1, y1);
    call(&j.job);
    return out.rows().bytes();
}
std::vector<uint8_t> tilesWithFlags(const TestImage& source, uint32_t flags, PixelFormat format) {
    const ImageBuffer* s = source.get();
    return runRange([flags](KernelJob* j) { encodeBlockTiles(j, flags); }, source, format, PhaseRectangle, 0, 0,
                    imageWidth(s) / 16, imageHeight(s) / 16);
}

// For the five kind words, encodeBlockTiles writes the kernels' bytes for any rectangle and leaves
// the rest; calls without the rectangle bit or over an empty rectangle write nothing.
TEST(BcStripEncode, KindWordsWriteTheKernelsBytes) {
    struct Rect {
        uint32_t phase, x0, y0, x1, y1;
    };
    const Rect rects[] = {
        {PhaseRectangle, 0, 0, 4, 2}, {PhaseRectangle, 1, 1, 3, 2}, {PhaseSetupAndRectangle, 0, 0, 1, 1},
        {PhaseRectangle, 2, 0, 2, 2}, {PhaseSetup, 0, 0, 4, 2},     {PhaseTile, 0, 0, 4, 2}};
    const RowImage pixels = pixelsWithAlpha(6, 5, 1);
    const TestImage tiled = sourceImage(pixels, false);
    for (const Word& w : kWords) {
        if (w.kernel == nullptr) continue;
        for (const Rect& r : rects) {
            SCOPED_TRACE(testing::Message() << w.name << " phase " << r.phase << " (" << r.x0 << ", " << r.y0 << ") - ("
                                            << r.x1 << ", " << r.y1 << ")");
            const uint32_t flags = w.flags;
            EXPECT_EQ(runRange([flags](KernelJob* j) { encodeBlockTiles(j, flags); }, tiled, w.format, r.phase, r.x0,
                               r.y0, r.x1, r.y1),
                      runRange(w.kernel, tiled, w.format, r.phase, r.x0, r.y0, r.x1, r.y1));
        }
    }
}

// Words outside the table are read bit by bit: the kind tests in order, one-bit alpha only with
// all bits of 0x5100.
TEST(BcStripEncode, HowTheWordIsRead) {
    const RowImage pixels = pixelsWithAlpha(5, 5, 2);
    const TestImage tiled = sourceImage(pixels, false);
    auto stream = [&](uint32_t flags, PixelFormat format) { return tilesWithFlags(tiled, flags, format); };
    const std::vector<uint8_t> bc1 = stream(BlockKindBc1, PixelFormat::Bc1);
    const std::vector<uint8_t> oneBit = stream(BlockKindOneBitAlpha, PixelFormat::Bc1);
    ASSERT_NE(bc1, oneBit) << "the image has transparent pixels";
    struct Same {
        uint32_t word, as;
        PixelFormat format;
    };
    const Same same[] = {
        {0x0000, BlockKindBc1, PixelFormat::Bc1},
        {0x1100, BlockKindBc1, PixelFormat::Bc1},
        {0x5000, BlockKindBc1, PixelFormat::Bc1},
        {0x4000, BlockKindBc1, PixelFormat::Bc1},
        {0x4100 | 0x1000, BlockKindOneBitAlpha, PixelFormat::Bc1},
        {0x8200 | 0x4000, BlockKindBc2, PixelFormat::Bc2},
        {0x8800 | 0x0400, BlockKindBc5, PixelFormat::Bc5},
        {0x8800 | 0x0200, BlockKindBc5, PixelFormat::Bc5},
        {0x8400 | 0x0200, BlockKindBc3, PixelFormat::Bc3},
    };
    for (const Same& s : same) {
        EXPECT_EQ(stream(s.word, s.format), stream(s.as, s.format)) << std::hex << "0x" << s.word << " as 0x" << s.as;
    }
    // BC3 with the one-bit alpha bits: the alpha halves of 0x8400, colour halves in one-bit alpha form.
    const std::vector<uint8_t> bc3 = stream(BlockKindBc3, PixelFormat::Bc3);
    const std::vector<uint8_t> bc3OneBit = stream(BlockKindBc3 | BlockKindOneBitAlpha, PixelFormat::Bc3);
    for (uint64_t b = 0; b < bc1.size() / 8; ++b) {
        ASSERT_TRUE(std::equal(bc3.begin() + 16 * b, bc3.begin() + 16 * b + 8, bc3OneBit.begin() + 16 * b)) << b;
        ASSERT_TRUE(std::equal(oneBit.begin() + 8 * b, oneBit.begin() + 8 * b + 8, bc3OneBit.begin() + 16 * b + 8))
            << b;
    }
    // The one-bit alpha word writes encodeBc1AlphaLinear's stream.
    const TestImage rows = sourceImage(pixels, true);
    EXPECT_EQ(oneBit, runRange(encodeBc1AlphaLinear, rows, PixelFormat::Bc1, PhaseRectangle, 0, 0, 2, 2));
}

// The same pixels in plain rows give the stream of the tiled layout, for all six words; so do the
// four-block and tile forms, and plain rows with a padded pitch.
TEST(BcStripEncode, EveryLayoutAndFormGivesTheSameStream) {
    constexpr uint32_t kLog2Width = 6, kLog2Height = 5, w = 64, h = 32;
    const RowImage pixels = pixelsWithAlpha(kLog2Width, kLog2Height, 3);
    const TestImage tiled = sourceImage(pixels, false);
    const TestImage rows = sourceImage(pixels, true);
    // The rows again with a pitch of 4 W + 48 bytes.
    const uint64_t paddedPitch = 4 * w + 48;
    std::unique_ptr<uint8_t, void (*)(void*)> padded(static_cast<uint8_t*>(alignedAlloc(paddedPitch * h, 64)),
                                                     alignedFree);
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(pixels.bytes().data() + 4 * w * y, 4 * w, padded.get() + paddedPitch * y);
    for (const Word& word : kWords) {
        SCOPED_TRACE(word.name);
        const std::vector<uint8_t> want = tilesWithFlags(tiled, word.flags, word.format);
        EXPECT_EQ(tilesWithFlags(rows, word.flags | BlockKindRowOrder, word.format), want) << "row order";
        const uint64_t pitch = uint64_t(w / 4) * word.blockBytes;
        std::vector<uint8_t> tile(want.size(), test::kCanaryByte), rowTile(want.size(), test::kCanaryByte);
        std::vector<uint8_t> strip(want.size(), test::kCanaryByte), paddedStrip(want.size(), test::kCanaryByte);
        for (uint32_t ty = 0; ty < h / 16; ++ty) {
            for (uint32_t tx = 0; tx < w / 16; ++tx) {
                const uint64_t blocks = 4 * ty * pitch + 4 * tx * word.blockBytes;
                encodeBlockTile(tiled.get()->data + (uint64_t(ty) * (w / 16) + tx) * 1024, tile.data() + blocks,
                                int32_t(w), word.flags);
                encodeBlockTile(rows.get()->data + uint64_t(ty) * 64 * w + 64 * tx, rowTile.data() + blocks, int32_t(w),
                                word.flags | BlockKindRowOrder);
            }
        }
        for (uint32_t by = 0; by < h / 4; ++by) {
            for (uint32_t bx = 0; bx < w / 4; bx += 4) {
                const uint64_t blocks = by * pitch + uint64_t(bx) * word.blockBytes;
                encodeBlockStrip(rows.get()->data + uint64_t(by) * 16 * w + 16 * bx, strip.data() + blocks, 16,
                                 int32_t(4 * w), word.flags);
                encodeBlockStrip(padded.get() + by * 4 * paddedPitch + 16 * bx, paddedStrip.data() + blocks, 16,
                                 int32_t(paddedPitch), word.flags);
            }
        }
        EXPECT_EQ(tile, want) << "encodeBlockTile, tiled";
        EXPECT_EQ(rowTile, want) << "encodeBlockTile, row order";
        EXPECT_EQ(strip, want) << "encodeBlockStrip, row order";
        EXPECT_EQ(paddedStrip, want) << "encodeBlockStrip, padded rows";
    }
}

// A strip writes exactly 32 or 64 bytes; a tile at W = 32 steps 64 or 128 bytes per block row.
TEST(BcStripEncode, BytesWrittenAndTheirPlaces) {
    const RowImage pixels = pixelsWithAlpha(5, 4, 4);  // 32 x 16: two tiles
    const TestImage tiled = sourceImage(pixels, false);
    for (const Word& word : kWords) {
        SCOPED_TRACE(word.name);
        std::vector<uint8_t> out(256, test::kCanaryByte);
        encodeBlockStrip(tiled.get()->data, out.data(), 256, 16, word.flags);
        const uint64_t written = 4 * word.blockBytes;
        EXPECT_EQ(std::count(out.begin() + written, out.end(), test::kCanaryByte), int64_t(256 - written));
        const std::vector<uint8_t> want = tilesWithFlags(tiled, word.flags, word.format);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + written, want.begin()));
        // The first tile: four block rows of four blocks, 8 blocks apart.
        std::vector<uint8_t> stream(want.size(), test::kCanaryByte);
        encodeBlockTile(tiled.get()->data, stream.data(), 32, word.flags);
        const uint64_t rowBytes = 8 * word.blockBytes;
        EXPECT_EQ(rowBytes, word.blockBytes == 8 ? 64u : 128u);
        for (uint64_t i = 0; i < stream.size(); ++i) {
            const bool inTile = i % rowBytes < 4 * word.blockBytes;
            ASSERT_EQ(stream[i], inTile ? want[i] : test::kCanaryByte) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace velnorath
