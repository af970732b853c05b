// Image splat kernels: every float entry and composite word over blocks of random records and
// random mip chains, one call per band in a shuffled band order, bit for bit against a scalar
// reference written from the level, walk, sampling and composite formulas; the half-texel edge of
// filtered sampling and the exact texels of point sampling; the level each footprint picks; the
// band limits; intensity and alpha 0; what leaves the image alone; extreme maps against the
// reference, with every read inside the source.
#include "pattern/image_splat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "pattern/image_splat_reference.h"
#include "pattern/splat_params.h"
#include "runtime/kernel_registry.h"
#include "support/kernel_bench.h"
#include "support/pattern_record.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::addF;
using test::ImageShape;
using test::KernelBench;
using test::maxF;
using test::mulF;
using test::patternRecord;
using test::RowImage;
using test::subF;
using test::TestImage;
using test::truncI32;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Entry {
    const char* name;
    uint16_t opCode;
    KernelFn kernel;
    PixelFormat format;
    bool filtered;
};
const Entry kEntries[] = {
    {"splatImagesPointL32f", 0x0c09, splatImagesPointL32f, PixelFormat::L32f, false},
    {"splatImagesPointRgba32f", 0x0c0b, splatImagesPointRgba32f, PixelFormat::Rgba32f, false},
    {"splatImagesFilteredL32f", 0x0c0d, splatImagesFilteredL32f, PixelFormat::L32f, true},
    {"splatImagesFilteredRgba32f", 0x0c0f, splatImagesFilteredRgba32f, PixelFormat::Rgba32f, true},
};
const Entry& entryOf(PixelFormat format, bool filtered) {
    for (const Entry& e : kEntries) {
        if (e.format == format && e.filtered == filtered) return e;
    }
    return kEntries[0];
}
bool isColour(const Entry& e) { return e.format == PixelFormat::Rgba32f; }

// The composite words: (mode & 3) ^ 2 of the four blends.
constexpr uint32_t kWords[] = {0, 1, 2, 3};

// ---- Source chains -----------------------------------------------------------------------------------

// Entry 0 and `count` reduced levels, entry k of log2 sizes max(lw - k, 4) by max(lh - k, 4), as
// engine images with memory of their exact size.
struct SourceChain {
    std::vector<RowImage> levels;
    std::vector<TestImage> images;
    std::array<ImageBuffer*, 16> pointers{};

    explicit SourceChain(std::vector<RowImage> rows) : levels(std::move(rows)) {
        for (const RowImage& level : levels) images.emplace_back(level);
        for (size_t i = 0; i < images.size(); ++i) pointers[i] = images[i].get();
    }
    uint32_t count() const { return uint32_t(levels.size() - 1); }
};

ImageShape levelShape(PixelFormat format, uint32_t log2Width, uint32_t log2Height, uint32_t k) {
    return {format, std::max(log2Width, k + 4) - k, std::max(log2Height, k + 4) - k};
}

// A full chain of random levels, each with the edge values mixed in.
SourceChain randomChain(PixelFormat format, uint32_t log2Width, uint32_t log2Height, uint32_t seed,
                        const test::RandomOptions& options = {}) {
    std::vector<RowImage> levels;
    const uint32_t count = std::max(log2Width, log2Height);
    for (uint32_t k = 0; k <= count; ++k) {
        levels.push_back(test::randomImage(levelShape(format, log2Width, log2Height, k), seed * 31 + k, options));
    }
    return SourceChain(std::move(levels));
}

// ---- The reference ---------------------------------------------------------------------------------

void splatReference(RowImage& image, const Entry& e, const SourceChain& chain, uint32_t count, uint32_t word,
                    const PatternInstance& r, int32_t bandFirst) {
    test::splatImageReference(image, e.filtered, chain.levels, count, word, r, bandFirst);
}
RowImage referenceSplat(RowImage image, const Entry& e, const SourceChain& chain, uint32_t count, uint32_t word,
                        const std::vector<PatternInstance>& records) {
    return test::splatImagesReference(std::move(image), e.filtered, chain.levels, count, word, records);
}

// ---- Running the kernels -----------------------------------------------------------------------------

struct Block {
    const std::vector<PatternInstance>* records;
    ImageBuffer* const* chain;
    uint32_t count;
    uint32_t word;
    const uint32_t* columnSpans = nullptr;
};

std::vector<uint8_t> splatParams(const Block& block, int32_t bandFirst) {
    SplatParams p{};
    p.begin = block.records->data();
    p.end = block.records->data() + block.records->size();
    p.bandFirst = bandFirst;
    p.bandEnd = bandFirst + 16;
    p.mipLevelCount = block.count;
    p.compositeWord = block.word;
    p.sourceChain = block.chain;
    p.columnSpans = block.columnSpans;
    return test::paramBytes(p);
}

// One call per band, as the scatter makes them, through the registry's kernel of the op code.
RowImage runBands(KernelBench& bench, uint16_t opCode, RowImage image, const Block& block,
                  const std::vector<int32_t>& bands) {
    for (int32_t band : bands) {
        image = bench.runSync({.opCode = opCode,
                               .output = image.shape(),
                               .params = splatParams(block, band * 16),
                               .initialOutput = image});
    }
    return image;
}
RowImage runBands(KernelBench& bench, uint16_t opCode, const RowImage& image, const Block& block) {
    std::vector<int32_t> bands(image.width() / 16);
    std::iota(bands.begin(), bands.end(), 0);
    return runBands(bench, opCode, image, block, bands);
}

// Random records as the instance writer makes them: boxes of whole groups of four inside the image
// (now and then empty), maps at any angle whose footprint on level 0 runs from 1/16 to 48 texels
// per pixel (so every level gets picked), the pattern's centre near the box's, colours in [0, 1]
// with edges mixed in.
std::vector<PatternInstance> randomRecords(std::mt19937& rng, uint32_t width, uint32_t height, uint32_t count,
                                           const RowImage& level0) {
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float colours[] = {0.0f, 1.0f, -0.25f, 2.0f, kNaN, 1e-40f};
    std::vector<PatternInstance> records;
    for (uint32_t i = 0; i < count; ++i) {
        PatternInstance r{};
        test::randomGroupSpan(rng, width, &r.x0, &r.x1);
        test::randomGroupSpan(rng, height, &r.y0, &r.y1);
        const float angle = uniform(0.0f, 6.2831855f);
        const float fu = std::exp2(uniform(-4.0f, 5.6f)), fv = fu * uniform(0.5f, 2.0f);
        const float su = 2.0f * fu / float(level0.width()), sv = 2.0f * fv / float(level0.height());
        r.a0 = su * std::cos(angle);
        r.a1 = su * std::sin(angle);
        r.b0 = -sv * std::sin(angle);
        r.b1 = sv * std::cos(angle);
        const float cx = float(r.x1 - r.x0) / 2 + uniform(-6.0f, 6.0f);
        const float cy = float(r.y1 - r.y0) / 2 + uniform(-6.0f, 6.0f);
        r.a3 = -(r.a0 * cx + r.a1 * cy);
        r.b3 = -(r.b0 * cx + r.b1 * cy);
        r.a2 = rng() % 8 == 0 ? uniform(-5.0f, 5.0f) : 0.0f;
        r.b2 = uniform(-1.0f, 1.0f);
        for (float& c : r.colour) c = rng() % 8 == 0 ? colours[rng() % std::size(colours)] : uniform(0.0f, 1.0f);
        records.push_back(r);
    }
    return records;
}

TEST(ImageSplat, EachEntryStandsAtItsOpCode) {
    KernelBench bench;  // a context: the registry is filled
    ASSERT_TRUE(bench.valid());
    const KernelFn slots[] = {splatImagesPointL16,      splatImagesPointL32f,      splatImagesPointRgba8,
                              splatImagesPointRgba32f,  splatImagesFilteredL16,    splatImagesFilteredL32f,
                              splatImagesFilteredRgba8, splatImagesFilteredRgba32f};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(kernelFor(uint16_t(kOpSplatImagesPoint + i)), slots[i]) << "slot " << 8 + i;
    }
}

TEST(ImageSplat, EveryEntryAndCompositeMatchesTheReferenceBandByBand) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(27);
    struct Size {
        uint32_t log2Width, log2Height;
    };
    const Size outputs[] = {{6, 5}, {5, 6}};
    const Size sources[] = {{6, 4}, {5, 7}};
    uint32_t seed = 1;
    for (const Entry& e : kEntries) {
        for (uint32_t word : kWords) {
            for (uint32_t s = 0; s < std::size(sources); ++s) {
                const Size& out = outputs[s];
                const SourceChain chain = randomChain(e.format, sources[s].log2Width, sources[s].log2Height, seed++);
                // Mipmapped (the full count; the point entries ignore it) and level 0 only.
                for (uint32_t count : {chain.count(), 0u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << e.name << " word " << word << " source " << chain.levels[0].width() << " x "
                                 << chain.levels[0].height() << " count " << count);
                    const RowImage image = test::randomImage({e.format, out.log2Width, out.log2Height}, seed++);
                    const std::vector<PatternInstance> records =
                        randomRecords(rng, image.width(), image.height(), 24, chain.levels[0]);
                    const Block block{&records, chain.pointers.data(), count, word};
                    // The bands in a shuffled order: they touch disjoint columns.
                    std::vector<int32_t> bands(image.width() / 16);
                    std::iota(bands.begin(), bands.end(), 0);
                    std::shuffle(bands.begin(), bands.end(), rng);
                    const RowImage got = runBands(bench, e.opCode, image, block, bands);
                    EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, e, chain, count, word, records)));
                    // The band search over the records' column spans finds the same records.
                    const std::vector<test::ColumnSpanQuad> spans = test::columnSpanTable(records);
                    Block searched = block;
                    searched.columnSpans = spans.front().words;
                    EXPECT_TRUE(test::sameSamples(runBands(bench, e.opCode, image, searched, bands), got));
                }
            }
        }
    }
}

// A constant source of 1 mapped at one texel per pixel onto columns and rows 8-23 of a 32 x 32
// image: u = -1 at column 8 and u = 1 at column 24.
PatternInstance unitRecord() {
    const float step = 2.0f / 16;
    return patternRecord(0, 0, 31, 31, step, 0.0f, -1.0f - 8 * step, 0.0f, step, -1.0f - 8 * step);
}

TEST(ImageSplat, FilteredEdgesLieHalfATexelOutsideTheSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // U = (x - 8) - 1/2 texels: column 8 blends texel -1 (zero) and texel 0 equally, columns 9-23
    // blend two texels of the source, column 24 texel 15 and texel 16 (zero), and the columns
    // outside read zero. So 1/2, 1, 1/2 across the edges; a quarter at the corners.
    auto weight = [](uint32_t x) { return x < 8 || x > 24 ? 0.0f : x == 8 || x == 24 ? 0.5f : 1.0f; };
    const std::vector<PatternInstance> records = {unitRecord()};
    for (PixelFormat format : {PixelFormat::L32f, PixelFormat::Rgba32f}) {
        RowImage ones({format, 4, 4});
        for (float& f : ones.samples<float>()) f = 1.0f;
        const SourceChain chain({ones});
        const Entry& e = entryOf(format, true);
        const RowImage got =
            runBands(bench, e.opCode, RowImage({format, 5, 5}), {&records, chain.pointers.data(), 0, 0});
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const float want = weight(x) * weight(y);
                // Gray D' = S; colour alpha D.a' = k = S.a.
                EXPECT_EQ(got.f32(x, y, isColour(e) ? 3 : 0), want) << e.name << " at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(ImageSplat, PointSamplingReadsTheTexelsExactly) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // U = x - 8 texels: column 8 + i reads texel i, with no blending; outside columns 8-23 zero.
    // White at full intensity added to zero keeps every channel of the sample (alpha: k = S.a).
    const std::vector<PatternInstance> records = {unitRecord()};
    for (PixelFormat format : {PixelFormat::L32f, PixelFormat::Rgba32f}) {
        const RowImage source = test::randomImage({format, 4, 4}, 3, {.edgeEvery = 0});
        const SourceChain chain({source});
        const Entry& e = entryOf(format, false);
        const RowImage got =
            runBands(bench, e.opCode, RowImage({format, 5, 5}), {&records, chain.pointers.data(), 0, 0});
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
                for (uint32_t c = 0; c < got.channels(); ++c) {
                    EXPECT_EQ(got.f32(x, y, c), inside ? source.f32(x - 8, y - 8, c) : 0.0f)
                        << e.name << " (" << x << ", " << y << ") channel " << c;
                }
            }
        }
    }
}

TEST(ImageSplat, TheFootprintPicksTheLevel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // A 256 x 256 source whose level k holds the value k + 1 everywhere; 16 x 16 boxes about the
    // pattern's centre, so filtered samples blend equal texels and show the level.
    std::vector<RowImage> levels;
    for (uint32_t k = 0; k <= 8; ++k) {
        RowImage level(levelShape(PixelFormat::L32f, 8, 8, k));
        for (float& f : level.samples<float>()) f = float(k + 1);
        levels.push_back(level);
    }
    const SourceChain chain(std::move(levels));
    const Entry& filtered = entryOf(PixelFormat::L32f, true);
    const Entry& point = entryOf(PixelFormat::L32f, false);
    struct Case {
        float footprint;  // texels of level 0 per pixel, along x and y
        uint32_t count;
        uint32_t level;
    };
    const Case cases[] = {
        {0.5f, 8, 0},  {1.4f, 8, 0}, {1.5f, 8, 1},  {2.9f, 8, 2}, {5.7f, 8, 3},
        {11.4f, 8, 4}, {2.9f, 1, 1}, {11.4f, 2, 2}, {2.9f, 0, 0},
    };
    for (const Case& c : cases) {
        const float scale = 2.0f * c.footprint / 256.0f;
        const std::vector<PatternInstance> records = {patternRecord(16, 16, 31, 31, scale, 0, 0, 0, scale, 0)};
        const RowImage got = runBands(bench, filtered.opCode, RowImage({PixelFormat::L32f, 6, 6}),
                                      {&records, chain.pointers.data(), c.count, 0});
        EXPECT_EQ(got.f32(20, 20), float(c.level + 1)) << "footprint " << c.footprint << ", count " << c.count;
        // Point sampling stays at level 0 whatever the count.
        const RowImage pointed = runBands(bench, point.opCode, RowImage({PixelFormat::L32f, 6, 6}),
                                          {&records, chain.pointers.data(), c.count, 0});
        EXPECT_EQ(pointed.f32(20, 20), 1.0f) << "footprint " << c.footprint;
    }
    // A footprint past 2^31 (and an infinite one) truncates to the largest level, capped at the
    // count. ux itself no longer fits 16.16 and truncates to -2^31: lanes 0 and 2 of every strip
    // stay at the start, the centre texel.
    for (float a0 : {4096.0f, 1e30f}) {
        for (uint32_t count : {3u, 8u, 15u}) {
            const std::vector<PatternInstance> records = {patternRecord(16, 16, 31, 31, a0, 0, 0, 0, 2.0f / 256, 0)};
            const RowImage got = runBands(bench, filtered.opCode, RowImage({PixelFormat::L32f, 6, 6}),
                                          {&records, chain.pointers.data(), count, 0});
            const float want = float(std::min(count, chain.count()) + 1);
            if (count <= chain.count()) {
                EXPECT_EQ(got.f32(16, 20), want) << "a0 " << a0 << ", count " << count;
                EXPECT_EQ(got.f32(18, 20), want) << "a0 " << a0 << ", count " << count;
            }
        }
    }
}

TEST(ImageSplat, ABandIsDrawnOnlyWithinItsColumns) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Band 1 (columns 16-31) of a 64 x 32 image.
    const PatternInstance whole = patternRecord(0, 0, 63, 31, 2.0f / 64, 0, -1.0f, 0, 2.0f / 32, -1.0f);
    const std::vector<PatternInstance> missing = {
        patternRecord(0, 0, 15, 31, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),   // ends left of the band
        patternRecord(32, 0, 63, 31, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),  // starts right of it
        patternRecord(20, 0, 19, 31, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),  // no columns
        patternRecord(16, 8, 31, 7, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),   // no rows
        patternRecord(-64, 0, 15, 7, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),  // far to the left
        patternRecord(32, 0, 1 << 30, 7, 0.1f, 0, -1.0f, 0, 0.1f, -1.0f),
    };
    const std::vector<PatternInstance> hitting = {whole};
    for (const Entry& e : kEntries) {
        const SourceChain source = randomChain(e.format, 5, 5, 4, {.edgeEvery = 0});
        const RowImage image = test::randomImage({e.format, 6, 5}, 8, {.edgeEvery = 0});
        for (uint32_t word : kWords) {
            const Block miss{&missing, source.pointers.data(), source.count(), word};
            EXPECT_TRUE(test::sameSamples(runBands(bench, e.opCode, image, miss, {1}), image)) << e.name;
            const Block hit{&hitting, source.pointers.data(), source.count(), word};
            const RowImage got = runBands(bench, e.opCode, image, hit, {1});
            // The reference draws the band's columns only; the record covers all of them.
            RowImage want = image;
            splatReference(want, e, source, source.count(), word, whole, 16);
            EXPECT_TRUE(test::sameSamples(got, want)) << e.name << " word " << word;
            EXPECT_FALSE(test::sameSamples(got, image)) << e.name << " word " << word;
        }
    }
}

TEST(ImageSplat, NoIntensityOrAlphaLeavesThePixelAlone) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(5);
    for (const Entry& e : kEntries) {
        // Finite sources and images with no -0, so that adding a zero keeps every bit.
        const SourceChain chain = randomChain(e.format, 5, 6, 11, {.edgeEvery = 0});
        RowImage image = test::randomImage({e.format, 6, 5}, 12, {.edgeEvery = 0});
        if (!isColour(e)) {
            for (float& f : image.samples<float>()) f = 2.0f * f - 1.0f;  // some of D below 0
        }
        std::vector<PatternInstance> records = randomRecords(rng, 64, 32, 16, chain.levels[0]);
        for (PatternInstance& r : records) {
            for (float& c : r.colour) c = std::isfinite(c) ? std::abs(c) : 0.5f;
            r.colour[3] = 0.0f;
        }
        for (uint32_t word : kWords) {
            const RowImage got =
                runBands(bench, e.opCode, image, {&records, chain.pointers.data(), chain.count(), word});
            if (isColour(e) || (word & 1) == 0) {
                // Gray add: S 0 + D = D. Colour: c = 0 and k = 0 in every mode.
                EXPECT_TRUE(test::sameSamples(got, image)) << e.name << " word " << word;
                continue;
            }
            // Gray max: max(S 0, D) = max(0, D) where a record lies, D elsewhere.
            const RowImage want = referenceSplat(image, e, chain, chain.count(), word, records);
            EXPECT_TRUE(test::sameSamples(got, want)) << e.name << " word " << word;
            for (uint64_t i = 0; i < image.sampleCount(); ++i) {
                const float before = image.samples<float>()[i], after = got.samples<float>()[i];
                EXPECT_TRUE(after == before || (before < 0.0f && after == 0.0f)) << test::samplePosition(got, i);
            }
        }
    }
}

TEST(ImageSplat, WhatCannotBeSplatLeavesTheImageAlone) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Footprints of 3.2 and 4 texels per pixel: both pick level 1 of a chain of one level.
    const std::vector<PatternInstance> hitting = {patternRecord(0, 0, 63, 31, 0.2f, 0, -1.0f, 0, 0.2f, -1.0f),
                                                  patternRecord(16, 4, 23, 11, 0.25f, 0.0f, -1.0f, 0.0f, 0.25f, -1.0f)};
    const SourceChain gray = randomChain(PixelFormat::L32f, 5, 5, 2);
    const SourceChain colour = randomChain(PixelFormat::Rgba32f, 5, 5, 3);
    // A chain whose level 1 is missing, and one whose level 0 is smaller than a tile.
    std::array<ImageBuffer*, 16> gap = gray.pointers;
    gap[1] = nullptr;
    TestImage tiny(RowImage({PixelFormat::L32f, 3, 4}));
    std::array<ImageBuffer*, 16> small{tiny.get()};
    ImageBuffer noData = *gray.pointers[0];
    noData.data = nullptr;
    std::array<ImageBuffer*, 16> empty{&noData};
    const std::array<ImageBuffer*, 16> none{};
    struct Case {
        const char* what;
        uint16_t opCode;
        PixelFormat output;
        ImageBuffer* const* chain;
        uint32_t count;
    };
    const Case cases[] = {
        {"splatImagesPointL16", 0x0c08, PixelFormat::L16, gray.pointers.data(), 0},
        {"splatImagesPointRgba8", 0x0c0a, PixelFormat::Rgba8, colour.pointers.data(), 0},
        {"splatImagesFilteredL16", 0x0c0c, PixelFormat::L16, gray.pointers.data(), gray.count()},
        {"splatImagesFilteredRgba8", 0x0c0e, PixelFormat::Rgba8, colour.pointers.data(), colour.count()},
        {"a gray source under a colour entry", 0x0c0f, PixelFormat::Rgba32f, gray.pointers.data(), gray.count()},
        {"a colour source under a gray entry", 0x0c0d, PixelFormat::L32f, colour.pointers.data(), colour.count()},
        {"an output of the other float format", 0x0c09, PixelFormat::Rgba32f, gray.pointers.data(), 0},
        {"no chain", 0x0c0d, PixelFormat::L32f, nullptr, 0},
        {"an empty chain", 0x0c0d, PixelFormat::L32f, none.data(), 0},
        {"a missing level", 0x0c0d, PixelFormat::L32f, gap.data(), 1},
        {"a source of 8 columns", 0x0c09, PixelFormat::L32f, small.data(), 0},
        {"a source without pixels", 0x0c0d, PixelFormat::L32f, empty.data(), 0},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        const RowImage image = test::randomImage({c.output, 6, 5}, seed++);
        for (uint32_t word : kWords) {
            const RowImage got = runBands(bench, c.opCode, image, {&hitting, c.chain, c.count, word});
            EXPECT_TRUE(test::sameSamples(got, image)) << c.what << ", word " << word;
        }
    }
}

TEST(ImageSplat, ExtremeMapsReadOnlyInsideTheSource) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Factors of 2^20 texels per pixel and more, scales far below a texel, starts far outside the
    // source, non-finite words; the sources' memory is exactly their size, so a stray read shows
    // under the address sanitizer. Everything matches the reference, which reads zero outside.
    const float big = 2.0f * 1048576.0f / 32;  // 2^20 texels of a 32-texel level 0 per pixel
    const float huge[] = {big, -big, 1e9f, -3e38f, 65536.0f, 16384.0f};
    const float tiny[] = {1e-7f, -1e-20f, 1e-38f, 0.0f, -0.0f};
    std::vector<PatternInstance> records;
    auto add = [&](float a0, float a1, float a3, float b0, float b1, float b3) {
        records.push_back(patternRecord(4, 8, 27, 19, a0, a1, a3, b0, b1, b3, 0.5f, 0.25f, 1.0f, 0.75f));
        records.push_back(patternRecord(0, 0, 63, 31, a0, a1, a3, b0, b1, b3, 0.5f, 0.25f, 1.0f, 0.75f));
    };
    for (float h : huge) {
        add(h, 0, 0, 0, 2.0f / 32, 0);
        add(0.05f, h, -1.0f, h, 0.05f, 0.5f);
        add(h, h, h, h, h, h);
    }
    for (float t : tiny) {
        add(t, t, 0, t, t, 0);
        add(t, 0, -1.0f, 0, t, 1.0f);
        add(t, t, 3e38f, -t, t, -3e38f);
    }
    add(0.1f, 0, 1e6f, 0, 0.1f, -1e6f);  // starts past 32768 texels
    add(0.1f, 0, 2047.0f, 0, 0.1f, -2049.0f);
    for (float bad : {kNaN, kInf, -kInf}) {
        for (int word = 0; word < 8; ++word) {
            PatternInstance r = patternRecord(0, 0, 63, 31, 0.05f, 0.01f, -1.0f, -0.01f, 0.05f, -1.0f);
            (&r.a0)[word] = bad;
            records.push_back(r);
        }
    }
    for (const Entry& e : kEntries) {
        const SourceChain chain = randomChain(e.format, 5, 4, 21);
        for (uint32_t count : {chain.count(), 0u}) {
            const RowImage image = test::randomImage({e.format, 6, 5}, 22);
            for (uint32_t word : kWords) {
                const RowImage got = runBands(bench, e.opCode, image, {&records, chain.pointers.data(), count, word});
                EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, e, chain, count, word, records)))
                    << e.name << " count " << count << " word " << word;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
