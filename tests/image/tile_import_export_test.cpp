// Import and export between host rows and tiles: every working format over a table of sizes
// through the bench's three paths, against references computed here from the formulas; the
// stand-alone tile steps on strided rows; split rectangles, empty rectangles and other phases;
// the 16-bit range rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "image/simd.h"
#include "image/tile_format_conversion.h"
#include "image/tile_import_export.h"
#include "kernels/resample/tile_format_kernels.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::TestImage;

constexpr PixelFormat kWorkingFormats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8,
                                           PixelFormat::Rgba32f};

struct Size {
    uint32_t log2Width, log2Height;
};
constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {7, 5}, {6, 6}, {8, 4}};

uint32_t variantOf(PixelFormat format) { return variantForFormat(0, uint32_t(format)); }

uint16_t toEngineL16(uint16_t v) { return uint16_t(v >> 1); }
uint16_t toHostL16(uint16_t v) { return uint16_t((v << 1) + (v >> 14)); }

// The same samples in the other layout, with the L16 range change applied.
RowImage relayout(const RowImage& source, bool toHost) {
    ImageShape shape = source.shape();
    shape.hostLayout = toHost;
    RowImage out(shape);
    out.bytes() = source.bytes();
    if (shape.format == PixelFormat::L16) {
        for (uint16_t& v : out.samples<uint16_t>()) v = toHost ? toHostL16(v) : toEngineL16(v);
    }
    return out;
}

TEST(ImportExport, EveryFormatAndSizeOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (PixelFormat format : kWorkingFormats) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message() << "format " << uint32_t(format) << ", " << (1u << size.log2Width) << " x "
                                            << (1u << size.log2Height));
            const ImageShape host{format, size.log2Width, size.log2Height, true};
            const ImageShape engine{format, size.log2Width, size.log2Height, false};

            const RowImage hostRows = test::randomImage(host, seed++);
            bench.expectSameOnAllPaths(
                {.opCode = kOpImportLinear + variantOf(format), .output = engine, .inputs = {hostRows}},
                relayout(hostRows, false));

            const RowImage tiled = test::randomImage(engine, seed++, {.l16OutOfRange = true});
            bench.expectSameOnAllPaths(
                {.opCode = kOpExportLinear + variantOf(format), .output = host, .inputs = {tiled}},
                relayout(tiled, true));
        }
    }
}

// Host rows of 8 MiB and more are written with stores that bypass the caches.
TEST(ImportExport, LargeRowsExportOnAllPaths) {
    const ImageShape shapes[] = {{PixelFormat::L16, 11, 11, false},
                                 {PixelFormat::Rgba8, 11, 10, false},
                                 {PixelFormat::Rgba32f, 10, 9, false}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 100;
    for (const ImageShape& engine : shapes) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(engine.format));
        ImageShape host = engine;
        host.hostLayout = true;
        const RowImage tiled = test::randomImage(engine, seed++, {.l16OutOfRange = true});
        bench.expectSameOnAllPaths(
            {.opCode = kOpExportLinear + variantOf(engine.format), .output = host, .inputs = {tiled}},
            relayout(tiled, true));
    }
}

// Tiled images of 32 MiB and more are imported with stores that bypass the caches.
TEST(ImportExport, LargeImagesImportOnAllPaths) {
    const ImageShape shapes[] = {{PixelFormat::Rgba8, 12, 11, false}, {PixelFormat::Rgba32f, 10, 11, false}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 150;
    for (const ImageShape& engine : shapes) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(engine.format));
        ImageShape host = engine;
        host.hostLayout = true;
        const RowImage hostRows = test::randomImage(host, seed++);
        bench.expectSameOnAllPaths(
            {.opCode = kOpImportLinear + variantOf(engine.format), .output = engine, .inputs = {hostRows}},
            relayout(hostRows, false));
    }
}

// An export into rows of another format gives the bytes of the export into rows of the input's
// format followed by the conversion of those rows (op 0x0608), for every working format into every
// format; the last shapes' rows are large enough to be written with stores that bypass the caches.
TEST(ImportExport, ConvertingExportEqualsExportThenConversion) {
    const ImageShape shapes[] = {{PixelFormat::L16, 4, 4, false},   {PixelFormat::L32f, 7, 5, false},
                                 {PixelFormat::Rgba8, 5, 6, false}, {PixelFormat::Rgba32f, 8, 4, false},
                                 {PixelFormat::L16, 11, 8, false},  {PixelFormat::L32f, 10, 10, false}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 200;
    for (const ImageShape& engine : shapes) {
        ImageShape host = engine;
        host.hostLayout = true;
        const RowImage tiled = test::randomImage(engine, seed++, {.l16OutOfRange = true});
        const uint32_t exportOp = kOpExportLinear + variantOf(engine.format);
        const RowImage rows = bench.run({.opCode = exportOp, .output = host, .inputs = {tiled}});
        const bool large = engine.log2Width >= 10;
        for (uint32_t to = 0; to < 8; ++to) {
            // The large shapes only into the formats whose rows reach 8 MiB.
            const uint64_t outputBytes =
                (uint64_t(1) << (engine.log2Width + engine.log2Height + formatBitsLog2(to))) >> 3;
            if (large && outputBytes < (uint64_t(8) << 20)) continue;
            SCOPED_TRACE(testing::Message() << "from " << uint32_t(engine.format) << " to " << to << ", "
                                            << (1u << engine.log2Width) << " x " << (1u << engine.log2Height));
            ImageShape target = host;
            target.format = PixelFormat(to);
            const RowImage want = bench.run({.opCode = kOpConvertTileFormat, .output = target, .inputs = {rows}});
            bench.expectSameOnAllPaths({.opCode = exportOp, .output = target, .inputs = {tiled}}, want);
        }
    }
}

// Float tiles into Rgba8 rows are converted straight into rows that stay in the caches, and through
// a converted tile into rows that bypass them: the rows just below 8 MiB and at 8 MiB give the bytes
// of the export followed by the conversion.
TEST(ImportExport, FloatTilesIntoRgba8RowsOnBothSidesOfTheStreamingSize) {
    const ImageShape shapes[] = {{PixelFormat::Rgba32f, 11, 9, false}, {PixelFormat::Rgba32f, 10, 11, false}};
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 250;
    for (const ImageShape& engine : shapes) {
        SCOPED_TRACE(testing::Message() << (1u << engine.log2Width) << " x " << (1u << engine.log2Height));
        ImageShape host = engine;
        host.hostLayout = true;
        const RowImage tiled = test::randomImage(engine, seed++);
        const uint32_t exportOp = kOpExportLinear + variantOf(engine.format);
        const RowImage rows = bench.run({.opCode = exportOp, .output = host, .inputs = {tiled}});
        ImageShape target = host;
        target.format = PixelFormat::Rgba8;
        const RowImage want = bench.run({.opCode = kOpConvertTileFormat, .output = target, .inputs = {rows}});
        bench.expectSameOnAllPaths({.opCode = exportOp, .output = target, .inputs = {tiled}}, want);
    }
}

// ---- The stand-alone tile steps --------------------------------------------------------------------

struct Step {
    const char* name;
    uint32_t pixelBytes;
    bool l16;
    void (*gather)(const uint8_t*, uint8_t*, uint32_t);
    void (*scatter)(const uint8_t*, uint8_t*, uint32_t);
};
// The 1- and 8-byte scatters (for exports that convert) have no gather: their tile is made here.
const Step kSteps[] = {
    {"1B", 1, false, nullptr, scatterTile1B},
    {"8B", 8, false, nullptr, scatterTile8B},
    {"1B streaming", 1, false, nullptr, scatterTile1BStreaming},
    {"8B streaming", 8, false, nullptr, scatterTile8BStreaming},
    {"2B", 2, false, gatherTile2B, scatterTile2B},
    {"L16", 2, true, gatherTileL16, scatterTileL16},
    {"4B", 4, false, gatherTile4B, scatterTile4B},
    {"16B", 16, false, gatherTile16B, scatterTile16B},
    {"2B streaming", 2, false, gatherTile2B, scatterTile2BStreaming},
    {"L16 streaming", 2, true, gatherTileL16Streaming, scatterTileL16Streaming},
    {"4B streaming", 4, false, gatherTile4BStreaming, scatterTile4BStreaming},
    {"16B streaming", 16, false, gatherTile16BStreaming, scatterTile16BStreaming},
};

// Tile pixel 64k + 4r + j is host pixel (4k + j, r) of the block.
uint32_t hostPixelOfTilePixel(uint32_t i, uint32_t hostWidth) {
    return ((i >> 2) & 15) * hostWidth + (i >> 6) * 4 + (i & 3);
}

TEST(ImportExport, TileStepsOnStridedRowsTouchOnlyTheirBlock) {
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        const uint32_t hostWidth = 48;  // three blocks wide: the step works on the middle one
        const uint32_t p = step.pixelBytes;
        std::vector<uint8_t> rows(uint64_t(hostWidth) * 16 * p);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 131 + (i >> 8) * 7 + 3);
        const uint32_t stride16 = hostWidth * p / 16;
        const uint8_t* block = rows.data() + 16 * p;

        std::vector<uint8_t> tile(256 * p + 32, test::kCanaryByte);
        if (step.gather == nullptr) {
            for (uint32_t i = 0; i < 256; ++i) {
                std::memcpy(tile.data() + 16 + uint64_t(i) * p,
                            block + uint64_t(hostPixelOfTilePixel(i, hostWidth)) * p, p);
            }
        } else {
            step.gather(block, tile.data() + 16, stride16);
        }
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t* want = block + uint64_t(hostPixelOfTilePixel(i, hostWidth)) * p;
            const uint8_t* got = tile.data() + 16 + uint64_t(i) * p;
            if (step.l16) {
                uint16_t w, g;
                std::memcpy(&w, want, 2);
                std::memcpy(&g, got, 2);
                ASSERT_EQ(g, toEngineL16(w)) << "tile pixel " << i;
            } else {
                ASSERT_EQ(std::memcmp(got, want, p), 0) << "tile pixel " << i;
            }
        }
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(tile[i], test::kCanaryByte);
            EXPECT_EQ(tile[16 + 256 * p + i], test::kCanaryByte);
        }

        // Back into canary rows: only the middle block is written.
        std::vector<uint8_t> out(rows.size(), test::kCanaryByte);
        step.scatter(tile.data() + 16, out.data() + 16 * p, stride16);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < hostWidth; ++x) {
                const uint8_t* got = out.data() + (uint64_t(y) * hostWidth + x) * p;
                if (x < 16 || x >= 32) {
                    for (uint32_t b = 0; b < p; ++b) ASSERT_EQ(got[b], test::kCanaryByte) << x << ", " << y;
                    continue;
                }
                const uint8_t* source = rows.data() + (uint64_t(y) * hostWidth + x) * p;
                if (step.l16) {
                    uint16_t s, g;
                    std::memcpy(&s, source, 2);
                    std::memcpy(&g, got, 2);
                    ASSERT_EQ(g, toHostL16(toEngineL16(s))) << x << ", " << y;
                } else {
                    ASSERT_EQ(std::memcmp(got, source, p), 0) << x << ", " << y;
                }
            }
        }
    }
}

// A page step writes the bytes its tile step writes tile by tile, and only its 16 x 256-byte block
// of rows three pages wide; what it asks for ahead changes nothing.
TEST(ImportExport, PageStepsEqualTheirTileStepsAndTouchOnlyTheirBlock) {
    struct PageStep {
        const char* name;
        uint32_t pixelBytes;
        void (*page)(const uint8_t*, const uint8_t*, uint8_t*, uint32_t);
        void (*tile)(const uint8_t*, uint8_t*, uint32_t);
    };
    const PageStep steps[] = {
        {"L16", 2, scatterPageL16Streaming, scatterTileL16},
        {"4B", 4, scatterPage4BStreaming, scatterTile4B},
        {"16B", 16, scatterPage16BStreaming, scatterTile16B},
    };
    const uint64_t rowBytes = 3 * 256;
    const uint32_t stride16 = uint32_t(rowBytes / 16);
    for (const PageStep& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<uint8_t> tiles(kTilePageBytes), ahead(kTilePageBytes);
        for (size_t i = 0; i < tiles.size(); ++i) {
            tiles[i] = uint8_t(i * 151 + (i >> 9) * 13 + 5);
            ahead[i] = uint8_t(i * 7);
        }
        // Edge values of the 16-bit range among them.
        for (size_t i = 0; i < 64; i += 2) std::memcpy(&tiles[i * 37], i % 4 == 0 ? "\xFF\xFF" : "\x00\x80", 2);

        std::vector<uint8_t> want(rowBytes * 16, test::kCanaryByte);
        const uint32_t pageTiles = kTilePageBytes / (256 * step.pixelBytes);
        for (uint32_t t = 0; t < pageTiles; ++t) {
            step.tile(tiles.data() + 256 * step.pixelBytes * t, want.data() + 256 + 16 * step.pixelBytes * t, stride16);
        }
        std::vector<uint8_t> got(rowBytes * 16, test::kCanaryByte);
        step.page(tiles.data(), ahead.data(), got.data() + 256, stride16);
        storeFence();
        EXPECT_EQ(got, want);
    }
}

// A two-tile step writes the bytes its tile step writes for each of the two tiles, and only its
// 16 x 32-pixel block of rows, on rows a page apart and on rows four blocks wide.
TEST(ImportExport, TwoTileStepsEqualTheirTileStepsAndTouchOnlyTheirBlock) {
    struct TwoTileStep {
        const char* name;
        uint32_t pixelBytes;
        void (*pair)(const uint8_t*, uint8_t*, uint32_t);
        void (*tile)(const uint8_t*, uint8_t*, uint32_t);
    };
    const TwoTileStep steps[] = {
        {"L16", 2, scatterTwoTilesL16, scatterTileL16},
    };
    for (const TwoTileStep& step : steps) {
        const uint32_t p = step.pixelBytes;
        for (uint64_t rowBytes : {uint64_t(64) * p, uint64_t(kTilePageBytes)}) {
            SCOPED_TRACE(testing::Message() << step.name << ", rows of " << rowBytes << " bytes");
            const uint32_t stride16 = uint32_t(rowBytes / 16);
            std::vector<uint8_t> tiles(512 * p);
            for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = uint8_t(i * 151 + (i >> 9) * 13 + 5);
            // Edge values of the 16-bit range among them.
            for (size_t i = 0; i < 64; i += 2) std::memcpy(&tiles[i * 13], i % 4 == 0 ? "\xFF\xFF" : "\x00\x80", 2);

            // The block starts one block in, so that canaries lie on both sides of it in every row.
            std::vector<uint8_t> want(rowBytes * 16, test::kCanaryByte);
            step.tile(tiles.data(), want.data() + 16 * p, stride16);
            step.tile(tiles.data() + 256 * p, want.data() + 32 * p, stride16);
            std::vector<uint8_t> got(rowBytes * 16, test::kCanaryByte);
            step.pair(tiles.data(), got.data() + 16 * p, stride16);
            EXPECT_EQ(got, want);
        }
    }
}

// A run step writes the bytes the tile step writes for each tile of the run, and only the run's
// block of rows: runs of one tile, of two, of an odd count, and longer than the distance it asks
// ahead, on rows a little wider than the run, a page apart, two pages apart and of no power of two.
TEST(ImportExport, TileRunStepEqualsItsTileStepsAndTouchesOnlyItsBlock) {
    for (uint32_t count : {1u, 2u, 3u, 11u}) {
        const uint64_t runBytes = uint64_t(64) * count;
        for (uint64_t rowBytes :
             {runBytes + 128, uint64_t(kTilePageBytes), uint64_t(2 * kTilePageBytes), runBytes + 64 + 48}) {
            SCOPED_TRACE(testing::Message() << count << " tiles, rows of " << rowBytes << " bytes");
            const uint32_t stride16 = uint32_t(rowBytes / 16);
            std::vector<uint8_t> tiles(1024 * count);
            for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = uint8_t(i * 151 + (i >> 10) * 13 + 5);

            // The block starts one tile in, so that canaries lie on both sides of it in every row.
            std::vector<uint8_t> want(rowBytes * 16, test::kCanaryByte);
            for (uint32_t t = 0; t < count; ++t) {
                scatterTile4B(tiles.data() + 1024 * t, want.data() + 64 + 64 * t, stride16);
            }
            std::vector<uint8_t> got(rowBytes * 16, test::kCanaryByte);
            scatterTileRun4B(tiles.data(), got.data() + 64, stride16, count);
            EXPECT_EQ(got, want);
        }
    }
}

// A float tile converted straight into Rgba8 rows gives the bytes of its conversion followed by the
// 4-byte scatter, and writes only its block of rows three blocks wide; what it asks for ahead, the
// next tile or its own, changes nothing.
TEST(ImportExport, ConvertingRowStepEqualsConversionThenScatterAndTouchesOnlyItsBlock) {
    // Random bit patterns (NaNs, infinities, denormals of both signs), then values around the
    // rounding points of 8 bits and the clamps.
    alignas(16) float tile[1024];
    std::mt19937 random(77);
    for (uint32_t i = 0; i < 512; ++i) tile[i] = std::bit_cast<float>(uint32_t(random()));
    for (uint32_t i = 512; i < 1024; ++i) tile[i] = -0.01f + float(random() % 65536) / 63000.0f;
    const uint32_t edges[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                              0x00000001u, 0x80000001u, 0x3F800000u, 0x3F800001u, 0x3B000000u, 0xFF7FFFFFu};
    for (uint32_t i = 0; i < 12; ++i) tile[97 * i % 1024] = std::bit_cast<float>(edges[i]);

    const uint32_t hostWidth = 48;  // three blocks wide: the step works on the middle one
    const uint32_t stride16 = hostWidth * 4 / 16;
    alignas(16) uint8_t converted[1024];
    convertRgba32fToRgba8(converted, reinterpret_cast<const uint8_t*>(tile), 0);
    std::vector<uint8_t> want(uint64_t(hostWidth) * 16 * 4, test::kCanaryByte);
    scatterTile4B(converted, want.data() + 64, stride16);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(tile);
    std::vector<uint8_t> next(kTilePageBytes, 0x5A);
    for (const uint8_t* ahead : {static_cast<const uint8_t*>(next.data()), source}) {
        std::vector<uint8_t> got(want.size(), test::kCanaryByte);
        convertRgba32fTileToRgba8Rows(source, ahead, got.data() + 64, stride16);
        EXPECT_EQ(got, want);
    }
}

TEST(ImportExport, OneTileImageMapsColumnGroupsToStrips) {
    RowImage host(ImageShape{PixelFormat::Rgba8, 4, 4, true});
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) host.u8(x, y, 0) = uint8_t(y * 16 + x);
    }
    std::vector<uint8_t> tile(1024);
    gatherTile4B(host.bytes().data(), tile.data(), 4);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t x = (i >> 6) * 4 + (i & 3);
        const uint32_t y = (i >> 2) & 15;
        ASSERT_EQ(tile[4 * i], y * 16 + x) << "tile pixel " << i;
    }
    EXPECT_EQ(tile[4 * 63], 15 * 16 + 3);  // columns 0-3 end at tile pixel 63
    EXPECT_EQ(tile[4 * 64], 4);            // column 4 of row 0 starts strip 1
}

// ---- Direct jobs: rectangles and phases ------------------------------------------------------------

struct DirectRun {
    TestImage input;
    TestImage output;
    KernelTask task{};

    DirectRun(const RowImage& in, const ImageShape& out) : input(in), output(RowImage(out)) {
        std::memset(output.get()->data, test::kCanaryByte, imageByteSize(output.get()));
        task.output = output.get();
        task.inputs[0] = input.get();
        task.inputs[1] = nullImage();
        task.inputs[2] = nullImage();
    }
    void run(KernelFn kernel, uint32_t phase, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        KernelJob job{};
        job.task = &task;
        job.phase = phase;
        job.x0 = x0;
        job.y0 = y0;
        job.x1 = x1;
        job.y1 = y1;
        kernel(&job);
    }
    std::vector<uint8_t> bytes() const {
        const uint8_t* d = output.get()->data;
        return {d, d + imageByteSize(output.get())};
    }
};

TEST(ImportExport, SplitRectanglesEqualTheWholeAndOtherPhasesWriteNothing) {
    struct Kernel {
        KernelFn fn;
        PixelFormat format;
        bool import;
    };
    const Kernel kernels[] = {
        {importLinearL16, PixelFormat::L16, true},      {importLinearL32f, PixelFormat::L32f, true},
        {importLinearRgba8, PixelFormat::Rgba8, true},  {importLinearRgba32f, PixelFormat::Rgba32f, true},
        {exportLinearL16, PixelFormat::L16, false},     {exportLinearL32f, PixelFormat::L32f, false},
        {exportLinearRgba8, PixelFormat::Rgba8, false}, {exportLinearRgba32f, PixelFormat::Rgba32f, false},
    };
    uint32_t seed = 40;
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(k.format) << (k.import ? " import" : " export"));
        const ImageShape source{k.format, 6, 5, k.import};
        const ImageShape target{k.format, 6, 5, !k.import};
        const RowImage rows = test::randomImage(source, seed++);

        DirectRun whole(rows, target);
        whole.run(k.fn, PhaseSetupAndRectangle, 0, 0, 4, 2);
        EXPECT_TRUE(test::sameSamples(whole.output.rows(), relayout(rows, !k.import)));

        // Uneven pieces, in any order.
        DirectRun pieces(rows, target);
        pieces.run(k.fn, PhaseRectangle, 3, 1, 4, 2);
        pieces.run(k.fn, PhaseRectangle, 0, 0, 3, 1);
        pieces.run(k.fn, PhaseRectangle, 0, 1, 3, 2);
        pieces.run(k.fn, PhaseRectangle, 3, 0, 4, 1);
        EXPECT_EQ(pieces.bytes(), whole.bytes());

        DirectRun untouched(rows, target);
        const std::vector<uint8_t> canary = untouched.bytes();
        untouched.run(k.fn, PhaseRectangle, 2, 0, 2, 2);  // empty along x
        untouched.run(k.fn, PhaseRectangle, 0, 1, 4, 1);  // empty along y
        untouched.run(k.fn, PhaseSetup, 0, 0, 4, 2);
        untouched.run(k.fn, PhaseTile, 0, 0, 4, 2);
        EXPECT_EQ(untouched.bytes(), canary);
    }
}

// Rows of 8 MiB and more go out a page of tiles at a time: rectangles whose columns start and end
// inside pages, narrower than a page, and the image's last page give the same rows.
TEST(ImportExport, LargeRowsExportInRectanglesThatSplitPages) {
    const ImageShape shapes[] = {{PixelFormat::L16, 11, 11, false},
                                 {PixelFormat::L32f, 12, 9, false},
                                 {PixelFormat::Rgba32f, 10, 9, false}};
    const KernelFn kernels[] = {exportLinearL16, exportLinearL32f, exportLinearRgba32f};
    uint32_t seed = 120;
    for (uint32_t k = 0; k < 3; ++k) {
        const ImageShape& engine = shapes[k];
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(engine.format));
        ImageShape host = engine;
        host.hostLayout = true;
        const RowImage tiled = test::randomImage(engine, seed++, {.l16OutOfRange = true});
        const uint32_t tilesX = 1u << (engine.log2Width - 4);
        const uint32_t tilesY = 1u << (engine.log2Height - 4);
        const uint32_t columns[] = {0, 3, 4, 13, tilesX - 9, tilesX};
        const uint32_t bands[] = {0, 1, tilesY};
        DirectRun pieces(tiled, host);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(pieces.output.get()->data) % 16, 0u);
        for (uint32_t b = 0; b + 1 < 3; ++b) {
            for (uint32_t c = 0; c + 1 < 6; ++c) {
                pieces.run(kernels[k], PhaseRectangle, columns[c], bands[b], columns[c + 1], bands[b + 1]);
            }
        }
        EXPECT_TRUE(test::sameSamples(pieces.output.rows(), relayout(tiled, true)));
    }
}

// Rows that stay in the caches go out two tiles at a time where they are L16, or a run of tiles of
// 4-byte pixels at a time on rows a multiple of 4 KiB apart (1024 pixels wide and 512, on both sides
// of that): rectangles of odd widths, starting on odd columns, one tile wide and the image's last
// column give the same rows.
TEST(ImportExport, CachedRowsExportInRectanglesThatSplitTilePairs) {
    struct Case {
        ImageShape engine;
        KernelFn kernel;
    };
    const Case cases[] = {
        {{PixelFormat::L16, 9, 5, false}, exportLinearL16},
        {{PixelFormat::L16, 10, 5, false}, exportLinearL16},
        {{PixelFormat::L32f, 10, 5, false}, exportLinearL32f},
        {{PixelFormat::L32f, 9, 5, false}, exportLinearL32f},
        {{PixelFormat::Rgba8, 10, 5, false}, exportLinearRgba8},
        {{PixelFormat::Rgba8, 11, 4, false}, exportLinearRgba8},
        {{PixelFormat::Rgba8, 9, 5, false}, exportLinearRgba8},
    };
    uint32_t seed = 170;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.engine.format) << ", " << (1u << c.engine.log2Width)
                                        << " x " << (1u << c.engine.log2Height));
        ImageShape host = c.engine;
        host.hostLayout = true;
        const RowImage tiled = test::randomImage(c.engine, seed++, {.l16OutOfRange = true});
        const uint32_t tilesX = 1u << (c.engine.log2Width - 4);
        const uint32_t tilesY = 1u << (c.engine.log2Height - 4);
        DirectRun whole(tiled, host);
        ASSERT_LT(imageByteSize(whole.output.get()), uint64_t(8) << 20);
        whole.run(c.kernel, PhaseRectangle, 0, 0, tilesX, tilesY);
        EXPECT_TRUE(test::sameSamples(whole.output.rows(), relayout(tiled, true)));

        const uint32_t columns[] = {0, 1, 4, 7, tilesX - 1, tilesX};
        DirectRun pieces(tiled, host);
        for (uint32_t i = 0; i + 1 < 6; ++i) pieces.run(c.kernel, PhaseRectangle, columns[i], 0, columns[i + 1], 1);
        pieces.run(c.kernel, PhaseRectangle, 0, 1, tilesX, tilesY);
        EXPECT_EQ(pieces.bytes(), whole.bytes());
    }
}

// An input whose pixel memory could not be had reads as zero pixels, on both sides.
TEST(ImportExport, AnInputWithoutPixelsGivesZeros) {
    const KernelFn kernels[] = {importLinearL16, importLinearL32f, importLinearRgba8, importLinearRgba32f,
                                exportLinearL16, exportLinearL32f, exportLinearRgba8, exportLinearRgba32f};
    const PixelFormat formats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const bool import = k < 4;
        const PixelFormat format = formats[k % 4];
        DirectRun run(RowImage(ImageShape{format, 5, 4, import}), ImageShape{format, 5, 4, !import});
        ImageBuffer empty = *run.input.get();
        empty.data = nullptr;
        run.task.inputs[0] = &empty;
        run.run(kernels[k], PhaseRectangle, 0, 0, 2, 1);
        const std::vector<uint8_t> bytes = run.bytes();
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(bytes.size()));
    }
}

// ---- The 16-bit range --------------------------------------------------------------------------------

TEST(ImportExport, L16RangeRules) {
    // Every host value through import and export: the lowest bit is replaced by the highest.
    RowImage host(ImageShape{PixelFormat::L16, 8, 8, true});
    std::span<uint16_t> values = host.samples<uint16_t>();
    for (uint32_t v = 0; v < 65536; ++v) values[v] = uint16_t(v);

    DirectRun in(host, ImageShape{PixelFormat::L16, 8, 8, false});
    in.run(importLinearL16, PhaseRectangle, 0, 0, 16, 16);
    const RowImage engine = in.output.rows();
    std::span<const uint16_t> engineValues = engine.samples<uint16_t>();
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(engineValues[v], v >> 1) << v;

    DirectRun out(engine, ImageShape{PixelFormat::L16, 8, 8, true});
    out.run(exportLinearL16, PhaseRectangle, 0, 0, 16, 16);
    const RowImage back = out.output.rows();
    std::span<const uint16_t> backValues = back.samples<uint16_t>();
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(backValues[v], (v & ~1u) | (v >> 15)) << v;
    EXPECT_EQ(backValues[65535], 65535);
    EXPECT_EQ(backValues[65534], 65535);
    EXPECT_EQ(backValues[1], 0);
    EXPECT_EQ(backValues[32768], 32769);

    // Every engine value through export and import comes back unchanged.
    RowImage tiled(ImageShape{PixelFormat::L16, 8, 7, false});
    std::span<uint16_t> tiledValues = tiled.samples<uint16_t>();
    for (uint32_t v = 0; v < 32768; ++v) tiledValues[v] = uint16_t(v);
    DirectRun exported(tiled, ImageShape{PixelFormat::L16, 8, 7, true});
    exported.run(exportLinearL16, PhaseRectangle, 0, 0, 16, 8);
    const RowImage hostRows = exported.output.rows();
    EXPECT_EQ(hostRows.u16(0, 64), 32769);  // 16384
    EXPECT_EQ(hostRows.u16(255, 127), 65535);
    DirectRun reimported(hostRows, tiled.shape());
    reimported.run(importLinearL16, PhaseRectangle, 0, 0, 16, 8);
    EXPECT_TRUE(test::sameSamples(reimported.output.rows(), tiled));
}

}  // namespace
}  // namespace velnorath
