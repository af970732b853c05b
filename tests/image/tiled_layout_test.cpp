/*
 * Checks the arithmetic that turns pixel coordinates into positions in a tiled image, where x and
 * y own separate bits of one index. The index is first compared with two independent derivations.
 * The masks, limits and steps that initTiledAddressMasks derives from the image size and edge
 * flags are then tested by value, at the image edges, in vector form and along random walks. A
 * coordinate part is stepped and masked first, clamped to its limit second, and only then joined
 * with the other axis.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/tiled_layout.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

struct Size {
    uint32_t log2Width, log2Height;
};
// Both logarithms are at least 4 because a tile is 16 x 16; a smaller side would make w / 16 - 1
// underflow below. The list runs from a single tile to strips one tile wide or high.
constexpr Size kSizes[] = {{4, 4}, {4, 6}, {6, 4}, {5, 9}, {8, 8}, {10, 7}, {11, 11}, {14, 4}, {4, 14}};

ImageBuffer imageOf(Size s, PixelFormat format = PixelFormat::Rgba8) {
    ImageBuffer img;
    initImageBuffer(&img, s.log2Width, s.log2Height, uint32_t(format));
    return img;
}

// The layout read as a picture: tiles of 16 x 16 row by row, inside a tile strips of 4 x 16 left
// to right, inside a strip rows of 4 pixels.
uint32_t pictureIndex(uint32_t x, uint32_t y, uint32_t w) {
    // A tile holds 256 pixels and a strip 64. Pixel (5, 17) of a 256 wide image is in tile 16,
    // strip 1, row 1, column 1: 4096 + 64 + 4 + 1 = 4165.
    uint32_t tile = (y / 16) * (w / 16) + x / 16;
    uint32_t xi = x % 16, yi = y % 16;
    return tile * 256 + (xi / 4) * 64 + yi * 4 + xi % 4;
}

TEST(TiledLayout, IndexIsTheFormulaAndABijection) {
    for (Size s : kSizes) {
        uint32_t w = 1u << s.log2Width, h = 1u << s.log2Height;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        // Each of the w * h pixels must land below w * h on an index not seen before, which
        // together proves that no index is left out.
        std::vector<bool> seen(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t i = tiledPixelIndex(int32_t(x), int32_t(y), s.log2Width);
                // Bits 0-1 hold the low x bits, bits 2-5 the row in the tile, bits 6 to log2Width
                // + 3 the rest of x, and the tile row lies above. The fields never overlap, so the
                // sum carries nothing.
                uint32_t formula = (x & 3) + ((y & 15) << 2) + ((x >> 2) << 6) + ((y >> 4) << (s.log2Width + 4));
                ASSERT_EQ(i, formula) << x << "," << y;
                ASSERT_EQ(i, pictureIndex(x, y, w)) << x << "," << y;
                ASSERT_LT(i, w * h);
                ASSERT_FALSE(seen[i]);
                seen[i] = true;
            }
        }
        ImageBuffer img = imageOf(s, PixelFormat::Rgba32f);
        uint32_t tx = w / 16 - 1, ty = h / 16 - 1;
        EXPECT_EQ(tilePixelOffset(tx, ty, s.log2Width),
                  tiledPixelIndex(int32_t(tx * 16), int32_t(ty * 16), s.log2Width));
        // An Rgba32f pixel takes 16 bytes, hence the factor.
        EXPECT_EQ(tileByteOffset(&img, tx, ty), uint64_t(tilePixelOffset(tx, ty, s.log2Width)) * 16);
    }
    EXPECT_EQ(tiledPixelIndex(5, 17, 8), 4165u);
    EXPECT_EQ(tiledPixelIndex(255, 255, 8), 65535u);

    // The last tile of a 16384 x 16384 Rgba32f image starts beyond 4 GiB - 4096: 64-bit byte offsets.
    ImageBuffer big = imageOf({14, 14}, PixelFormat::Rgba32f);
    EXPECT_EQ(tileByteOffset(&big, 1023, 1023), (uint64_t(4) << 30) - 4096);
    EXPECT_EQ(pixelByteOffset(&big, tiledPixelIndex(16383, 16383, 14)), (uint64_t(4) << 30) - 16);
    uint8_t bytes[8] = {};
    EXPECT_EQ(pointerPlusOffset(bytes, 5), bytes + 5);
    const uint8_t* cbytes = bytes;
    EXPECT_EQ(pointerPlusOffset(cbytes, 3), bytes + 3);
}

TEST(TiledLayout, MaskWords) {
    for (Size s : kSizes) {
        uint32_t w = 1u << s.log2Width, h = 1u << s.log2Height, l = s.log2Width;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        ImageBuffer img = imageOf(s);
        // The x part of the last column with all y bits zero: 0xFC3 for a width of 256.
        uint32_t lastColumn = (((w - 1) >> 2) << 6) | ((w - 1) & 3);
        uint32_t lastRow = (((h - 1) >> 4) << (l + 4)) | (((h - 1) & 15) << 2);
        // The last value sets a bit that is no wrap flag: it has to survive in edgeFlags without
        // changing masks or limits.
        for (uint32_t flags : {0u, 1u, 2u, 3u, 4u | 1u}) {
            TiledAddressMasks m;
            initTiledAddressMasks(&m, &img, flags);
            bool wrapX = (flags & NoWrapX) == 0, wrapY = (flags & NoWrapY) == 0;
            // A wrapping mask drops the carry out of the top x bit. The other one clears only the
            // y bits 2-5, so a coordinate outside the image keeps its high bits and its sign for
            // the clamp.
            EXPECT_EQ(m.xMask, wrapX ? (((1u << (l - 2)) - 1) << 6) + 3 : 0xFFFFFFC3u);
            EXPECT_EQ(m.yMask, wrapY ? (((h - 1) >> 4) << (l + 4)) + 60 : ((0xFFFFFFFFu << (l + 4)) | 60));
            // The largest int32 as limit turns the upper clamp into a no-op on a wrapping axis.
            EXPECT_EQ(m.xLimit, wrapX ? 0x7FFFFFFFu : lastColumn);
            EXPECT_EQ(m.yLimit, wrapY ? 0x7FFFFFFFu : lastRow);
            EXPECT_EQ(m.log2Width, l);
            EXPECT_EQ(m.edgeFlags, flags);
            // 61 is 1 plus the 60 that fills the y bits, so a carry out of bit 1 runs on into bit
            // 6: 3 + 61 = 64, the index of x = 4.
            EXPECT_EQ(m.xStep, 61u);
            // The 4 advances one row, and lastColumn fills the x bits so that a carry out of bit 5
            // reaches the tile row. At width 256, row 15 gives 0x3C + 0xFC7 = 0x1003, which masks
            // to 0x1000.
            EXPECT_EQ(m.yStep, lastColumn + 4);
            EXPECT_EQ(tiledXOfLastColumn(m), lastColumn);
            EXPECT_EQ(widthMinusOne(m), w - 1);
            EXPECT_EQ(tiledOffsetLastColumn(m, int32_t(h - 1)), w * h - 1);
        }
    }

    TiledAddressMasks m;
    ImageBuffer img = imageOf({8, 8});
    initTiledAddressMasksWrap(&m, &img);
    EXPECT_EQ(xMask(m), 0xFC3u);
    EXPECT_EQ(yMask(m), 0xF03Cu);
    EXPECT_EQ(xLimit(m), 0x7FFFFFFFu);
    EXPECT_EQ(yLimit(m), 0x7FFFFFFFu);
    EXPECT_EQ(m.yStep, 0xFC7u);
    initTiledAddressMasks(&m, &img, NoWrapX | NoWrapY);
    EXPECT_EQ(xMask(m), 0xFFFFFFC3u);
    EXPECT_EQ(yMask(m), 0xFFFFF03Cu);
    EXPECT_EQ(xLimit(m), 0xFC3u);
    EXPECT_EQ(yLimit(m), 0xF03Cu);

    img = imageOf({4, 4});
    initTiledAddressMasksWrap(&m, &img);
    // With a single tile the two masks split the eight index bits between them: 0xC3 | 0x3C =
    // 0xFF.
    EXPECT_EQ(xMask(m), 0xC3u);
    EXPECT_EQ(yMask(m), 0x3Cu);
    EXPECT_EQ(m.yStep, 0xC7u);
}

TEST(TiledLayout, EdgesOfEachMode) {
    ImageBuffer img = imageOf({8, 6});  // 256 x 64
    TiledAddressMasks wrap, clamp;
    initTiledAddressMasksWrap(&wrap, &img);
    initTiledAddressMasks(&clamp, &img, NoWrapX | NoWrapY);
    EXPECT_EQ(tiledOffsetX(wrap, -1), tiledX(255));
    EXPECT_EQ(tiledOffsetX(wrap, 256), 0u);
    EXPECT_EQ(tiledOffsetY(wrap, -1), tiledY(63, 8));
    EXPECT_EQ(tiledOffsetY(wrap, 64), 0u);
    // The part must stay negative as a signed number, otherwise the clamp could not bring it to 0.
    EXPECT_LT(int32_t(tiledOffsetX(clamp, -1)), 0);
    EXPECT_EQ(clampTiledX(clamp, tiledOffsetX(clamp, -1)), 0u);
    EXPECT_EQ(clampTiledX(clamp, tiledOffsetX(clamp, 256)), clamp.xLimit);
    EXPECT_EQ(clampTiledY(clamp, tiledOffsetY(clamp, -100)), 0u);
    EXPECT_EQ(clampTiledY(clamp, tiledOffsetY(clamp, 64)), clamp.yLimit);
    // The clamp leaves wrapped parts as they are.
    EXPECT_EQ(clampTiledX(wrap, tiledOffsetX(wrap, -1)), tiledX(255));

    EXPECT_EQ(tiledXPlusOne(wrap, tiledOffsetX(wrap, 3)), 64u);
    // 0xFC3 + 61 = 0x1000, and the mask 0xFC3 leaves 0.
    EXPECT_EQ(tiledXPlusOne(wrap, tiledOffsetX(wrap, 255)), 0u);
    EXPECT_EQ(tiledYPlusOne(wrap, tiledOffsetY(wrap, 15)), 1u << 12);
    EXPECT_EQ(tiledYPlusOne(wrap, tiledOffsetY(wrap, 63)), 0u);
    // Stepping does not clamp: the part goes one column past the limit, so a later step back still
    // starts from the true position.
    EXPECT_EQ(tiledXPlusOne(clamp, tiledOffsetX(clamp, 255)), tiledX(256));
    EXPECT_EQ(tiledOffsetXWithFiller(wrap, 6), tiledX(6) | 60);
}

// The vector forms step four coordinates as the scalar forms step one; the task accessors read and
// write the task's words.
TEST(TiledLayout, VectorFormsAndTaskWords) {
    ImageBuffer img = imageOf({6, 5});
    TiledAddressMasks m;
    initTiledAddressMasks(&m, &img, NoWrapY);
    // The values cover a plain step, a carry into the next strip or tile, and the last column and
    // row, where x wraps but y runs out of the image.
    int32_t xs[4] = {0, 3, 62, 63}, ys[4] = {0, 15, 31, 16};
    uint32_t xt[4], yt[4];
    for (int k = 0; k < 4; ++k) {
        xt[k] = tiledOffsetX(m, xs[k]);
        yt[k] = tiledOffsetY(m, ys[k]);
    }
    I32x4 x = add(I32x4::load(xt), broadcastXStep(m)) & broadcastXMask(m);
    I32x4 y = add(I32x4::load(yt), broadcastYStep(m)) & broadcastYMask(m);
    uint32_t xn[4], yn[4];
    store(x, xn);
    store(y, yn);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(xn[k], tiledXPlusOne(m, xt[k]));
        EXPECT_EQ(yn[k], tiledYPlusOne(m, yt[k]));
    }
    int32_t mirror[4];
    store(inTileMirrorVector(5, 17), mirror);
    EXPECT_EQ(mirror[0], 3);
    EXPECT_EQ(mirror[1], 15);
    EXPECT_EQ(mirror[2], 6);
    EXPECT_EQ(mirror[3], 30);

    KernelTask task{};
    ImageBuffer out = imageOf({9, 5});
    task.output = &out;
    setTaskEdgeModeFlags(&task, NoWrapX | 4);
    EXPECT_EQ(taskEdgeModeFlags(&task), 5u);
    EXPECT_EQ(taskOutputWidth(&task), 512u);
    EXPECT_EQ(taskOutputHeight(&task), 32u);
}

// Seeded random walks: stepping in tiled form agrees with plain coordinates taken modulo the size
// (wrapping axes) or clamped to the image (non-wrapping axes), in every combination of edge flags.
TEST(TiledLayout, SteppingAgreesWithPlainCoordinates) {
    std::mt19937 rng(0x5EED);
    for (Size s : kSizes) {
        int32_t w = 1 << s.log2Width, h = 1 << s.log2Height;
        ImageBuffer img = imageOf(s);
        for (uint32_t flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << " flags " << flags);
            TiledAddressMasks m;
            initTiledAddressMasks(&m, &img, flags);
            bool wrapX = (flags & NoWrapX) == 0, wrapY = (flags & NoWrapY) == 0;
            // Divided by 8 below, a jump moves at most a quarter of the side either way.
            std::uniform_int_distribution<int32_t> step(-2 * w, 2 * w), stepY(-2 * h, 2 * h), kind(0, 3);
            int32_t x = 0, y = 0;
            // The running x part keeps its filler, bits 2-5 set, between steps; the y part has
            // none.
            uint32_t xt = tiledOffsetXWithFiller(m, 0), yt = tiledOffsetY(m, 0);
            for (int i = 0; i < 4000; ++i) {
                // Small steps mostly, keeping the plain walk near the image so the clamp matters.
                switch (kind(rng)) {
                    case 0:
                        x += 1;
                        // The filler comes off first because xStep brings its own. Left in at x =
                        // 0, 60 + 61 = 121 would mask to 65, which is x = 5 instead of 1.
                        xt = tiledXPlusOne(m, xt & ~60u) | 60;
                        break;
                    case 1:
                        y += 1;
                        yt = tiledYPlusOne(m, yt);
                        break;
                    case 2: {
                        int32_t d = step(rng) / 8;
                        x += d;
                        xt = tiledXPlus(m, xt, d) | 60;
                        break;
                    }
                    default: {
                        int32_t d = stepY(rng) / 8;
                        y += d;
                        yt = tiledYPlus(m, yt, d);
                        break;
                    }
                }
                // Plain and tiled coordinates restart together, or the comparisons below would
                // drift apart.
                if (x < -3 * w || x > 4 * w) {
                    x = 0;
                    xt = tiledOffsetXWithFiller(m, 0);
                }
                if (y < -3 * h || y > 4 * h) {
                    y = 0;
                    yt = tiledOffsetY(m, 0);
                }
                // The remainder takes the sign of x in C++, so -1 % 16 is -1; adding w and
                // reducing again gives 15.
                int32_t px = wrapX ? ((x % w) + w) % w : std::clamp(x, 0, w - 1);
                int32_t py = wrapY ? ((y % h) + h) % h : std::clamp(y, 0, h - 1);
                // The filler has to go before the parts are joined, since it would read as row 15
                // of the tile. Clamped values are used for the lookup only and never fed back into
                // the walk.
                uint32_t offset = clampTiledX(m, xt & ~60u) | clampTiledY(m, yt);
                ASSERT_EQ(offset, tiledPixelIndex(px, py, s.log2Width)) << "step " << i << " at " << x << "," << y;
                // Comparing the unclamped parts as well catches a wrong step that the clamp would
                // hide.
                ASSERT_EQ(xt & ~60u, tiledOffsetX(m, x));
                ASSERT_EQ(yt, tiledOffsetY(m, y));
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
