// The background a scatter image gets tile by tile: the band fills write the pattern over exactly
// the tiles of their rows that do not hold it yet (a tile written since is left alone), rows past
// the image are dropped, and the fill after the run writes every tile left, and nothing else. An
// image of 2048 rows has four words of tile bits a band, so ranges cross word boundaries.
#include "pattern/splat_background.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/kernel_task.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

constexpr uint32_t kBands = 4;      // 64 columns
constexpr uint32_t kTileRows = 128;  // 2048 rows
constexpr float kCanary = -7.0f;
constexpr float kMarked = 9.0f;

struct Case {
    const char* name;
    PixelFormat format;
    uint32_t pattern[4];
};

// Whether every sample of tile (tx, ty) holds v, or, with the pattern, its four words in turn.
bool tileHolds(const test::RowImage& rows, uint32_t tx, uint32_t ty, const uint32_t pattern[4]) {
    const uint32_t channels = rows.channels();
    for (uint32_t y = ty * 16; y < ty * 16 + 16; ++y) {
        for (uint32_t x = tx * 16; x < tx * 16 + 16; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t expected = pattern[channels == 1 ? (x & 3) : c];
                if (std::bit_cast<uint32_t>(rows.f32(x, y, c)) != expected) return false;
            }
        }
    }
    return true;
}

TEST(SplatBackground, BandFillsAndTheFillAfterTheRunWriteEachTileOnce) {
    const float gray = 0.3f;
    const float colour[4] = {0.1f, -2.0f, 0.5f, 0.75f};
    Case cases[] = {{"L32f", PixelFormat::L32f, {}}, {"Rgba32f", PixelFormat::Rgba32f, {}}};
    for (uint32_t k = 0; k < 4; ++k) {
        cases[0].pattern[k] = std::bit_cast<uint32_t>(gray);
        cases[1].pattern[k] = std::bit_cast<uint32_t>(colour[k]);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RowImage rows(test::ImageShape{c.format, 6, 11});
        for (float& v : rows.samples<float>()) v = kCanary;
        test::TestImage image(rows);
        ImageBuffer* out = image.get();
        ASSERT_EQ(splatBackgroundBytes(out), uint64_t(kBands) * (kTileRows / 32) * 4);
        std::vector<uint32_t> bits(splatBackgroundBytes(out) / 4 + 3, 0xFFFFFFFFu);
        const uint32_t guard = bits.back();
        SplatBackground background;
        initSplatBackground(&background, out, c.pattern, bits.data());

        // Band 1: rows 30-69 (three words), then 60-99 over a tile marked in between; band 2: rows
        // 120 to past the end; band 0 untouched.
        fillBandBackground(&background, out, 1, 30, 70);
        std::memcpy(test::imageTile(out, 1, 65), &kMarked, 4);
        fillBandBackground(&background, out, 1, 60, 100);
        fillBandBackground(&background, out, 2, 120, 400);
        fillBandBackground(&background, out, 3, 5, 5);
        EXPECT_EQ(bits.back(), guard);  // nothing past the bits is written

        test::RowImage after = image.rows();
        for (uint32_t tx = 0; tx < kBands; ++tx) {
            for (uint32_t ty = 0; ty < kTileRows; ++ty) {
                const bool filled = (tx == 1 && ty >= 30 && ty < 100) || (tx == 2 && ty >= 120);
                const uint32_t bit = (bits[tx * (kTileRows / 32) + ty / 32] >> (ty & 31)) & 1;
                ASSERT_EQ(bit, filled ? 1u : 0u) << tx << ", " << ty;
                if (tx == 1 && ty == 65) {
                    EXPECT_EQ(after.f32(16, 1040), kMarked);  // the tile's first sample, kept
                    continue;
                }
                const uint32_t canary[4] = {std::bit_cast<uint32_t>(kCanary), std::bit_cast<uint32_t>(kCanary),
                                            std::bit_cast<uint32_t>(kCanary), std::bit_cast<uint32_t>(kCanary)};
                ASSERT_TRUE(tileHolds(after, tx, ty, filled ? c.pattern : canary)) << tx << ", " << ty;
            }
        }

        // The fill after the run over two rectangles: every tile without its bit, and no other.
        KernelTask task{};
        task.output = out;
        std::memcpy(task.parameters, &background, sizeof(background));
        for (const uint32_t half : {0u, 1u}) {
            KernelJob job{};
            job.task = &task;
            job.phase = PhaseRectangle;
            job.x0 = 0;
            job.x1 = kBands;
            job.y0 = half * kTileRows / 2;
            job.y1 = job.y0 + kTileRows / 2;
            fillUnsplattedTilesKernel(&job);
        }
        after = image.rows();
        for (uint32_t tx = 0; tx < kBands; ++tx) {
            for (uint32_t ty = 0; ty < kTileRows; ++ty) {
                if (tx == 1 && ty == 65) {
                    EXPECT_EQ(after.f32(16, 1040), kMarked);
                    continue;
                }
                ASSERT_TRUE(tileHolds(after, tx, ty, c.pattern)) << tx << ", " << ty;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
