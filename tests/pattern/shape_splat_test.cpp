// Shape splat kernels: every float entry and shape over blocks of random records, one call per band
// in a shuffled band order, bit for bit against a whole-width scalar reference written from the walk
// and composite formulas; a box split over bands against its closed-form map (no seam); records
// that miss the band, the integer entries and unusable blocks leave the image alone; rows wrap; the
// footprint of Dome; max, over and add properties; colour channels that gray entries ignore; record
// order; records with non-finite maps; the band search over the records' column spans against the
// walk over every record.
#include "pattern/shape_splat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "pattern/pattern_registration.h"
#include "pattern/pattern_shapes.h"
#include "pattern/splat_params.h"
#include "runtime/kernel_registry.h"
#include "support/kernel_bench.h"
#include "support/pattern_record.h"
#include "support/pattern_shape_reference.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::addF;
using test::ImageShape;
using test::KernelBench;
using test::maxF;
using test::mulF;
using test::RowImage;
using test::subF;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Composite { AddGray, MaxGray, AddColour, OverColour };

struct Entry {
    const char* name;
    uint16_t opCode;
    KernelFn kernel;
    PixelFormat format;
    Composite composite;
    float epsilon;  // the softness guard of the entry's shapes
};
const Entry kEntries[] = {
    {"splatShapesAddL32f", 0x0c01, splatShapesAddL32f, PixelFormat::L32f, Composite::AddGray, 0x1p-11f},
    {"splatShapesAddRgba32f", 0x0c03, splatShapesAddRgba32f, PixelFormat::Rgba32f, Composite::AddColour, 0x1p-10f},
    {"splatShapesMaxL32f", 0x0c05, splatShapesMaxL32f, PixelFormat::L32f, Composite::MaxGray, 0x1p-10f},
    {"splatShapesOverRgba32f", 0x0c07, splatShapesOverRgba32f, PixelFormat::Rgba32f, Composite::OverColour, 0x1p-10f},
};
bool isColour(const Entry& e) { return e.format == PixelFormat::Rgba32f; }

// ---- The reference ---------------------------------------------------------------------------------

bool isMapFinite(const PatternInstance& r) {
    for (float f : {r.a0, r.a1, r.a2, r.a3, r.b0, r.b1, r.b2, r.b3}) {
        if (!std::isfinite(f)) return false;
    }
    return true;
}

// One weight composited into pixel (x, y).
void compositePixel(RowImage& image, const Entry& e, uint32_t x, uint32_t y, float w, const PatternInstance& r) {
    switch (e.composite) {
        case Composite::AddGray:
            image.f32(x, y) = addF(image.f32(x, y), w);  // D + w
            return;
        case Composite::MaxGray:
            image.f32(x, y) = maxF(w, image.f32(x, y));  // w > D ? w : D
            return;
        case Composite::AddColour: {
            // C + w (c A) per colour channel; A + (1 - A)(w A)
            const float a = r.colour[3];
            for (uint32_t ch = 0; ch < 3; ++ch) {
                image.f32(x, y, ch) = addF(image.f32(x, y, ch), mulF(w, mulF(r.colour[ch], a)));
            }
            const float alpha = image.f32(x, y, 3);
            image.f32(x, y, 3) = addF(alpha, mulF(subF(1.0f, alpha), mulF(w, a)));
            return;
        }
        case Composite::OverColour: {
            // wa = w A, o = 1 - wa; C o + w (c A); wa + A o
            const float a = r.colour[3];
            const float wa = mulF(w, a);
            const float o = subF(1.0f, wa);
            for (uint32_t ch = 0; ch < 3; ++ch) {
                image.f32(x, y, ch) = addF(mulF(image.f32(x, y, ch), o), mulF(w, mulF(r.colour[ch], a)));
            }
            image.f32(x, y, 3) = addF(wa, mulF(image.f32(x, y, 3), o));
            return;
        }
    }
}

// One record over the band of 16 columns from bandFirst: clipped to the band, u and v started at
// the clipped first column of each lane, 4 a0 (4 b0) added per strip and a1 (b1) per row, rows in
// pairs from y0 and taken modulo the image height.
void splatReference(RowImage& image, const Entry& e, uint32_t shape, const PatternInstance& r, int32_t bandFirst) {
    const int32_t bandLast = bandFirst + 15;
    if (r.x1 < bandFirst || r.x0 > bandLast) return;
    const int32_t xs = std::max(r.x0, bandFirst);
    const int32_t xe = std::min(r.x1, bandLast);
    if (xs > xe || !isMapFinite(r) || r.y0 > r.y1) return;
    const PatternShapeConstants c = setUpPatternShape(shape, isColour(e) ? 1.0f : r.colour[3], r.b2, e.epsilon);
    const uint32_t strips = ((uint32_t(xe) - uint32_t(xs)) >> 2) + 1;
    const uint64_t rows = 2 * (uint64_t((uint32_t(r.y1) - uint32_t(r.y0)) >> 1) + 1);
    const float offset = float(int32_t(uint32_t(xs) - uint32_t(r.x0)));
    for (uint32_t l = 0; l < 4; ++l) {
        float u = addF(mulF(addF(offset, float(l)), r.a0), r.a3);
        float v = addF(mulF(addF(offset, float(l)), r.b0), r.b3);
        for (uint32_t j = 0; j < strips; ++j) {
            float rowU = u, rowV = v;
            for (uint64_t i = 0; i < rows; ++i) {
                const uint32_t y = uint32_t(test::wrapCoordinate(int32_t(int64_t(r.y0) + int64_t(i)), image.height()));
                compositePixel(image, e, uint32_t(xs) + 4 * j + l, y, test::patternShapeWeight(shape, c, rowU, rowV),
                               r);
                rowU = addF(rowU, r.a1);
                rowV = addF(rowV, r.b1);
            }
            u = addF(u, mulF(4.0f, r.a0));
            v = addF(v, mulF(4.0f, r.b0));
        }
    }
}

// The records in order, each over every band of the image.
RowImage referenceSplat(RowImage image, const Entry& e, uint32_t shape, const std::vector<PatternInstance>& records) {
    for (const PatternInstance& r : records) {
        for (int32_t band = 0; band < int32_t(image.width()); band += 16) splatReference(image, e, shape, r, band);
    }
    return image;
}

// ---- Running the kernels -----------------------------------------------------------------------------

std::vector<uint8_t> splatParams(const std::vector<PatternInstance>& records, uint32_t shape, int32_t bandFirst,
                                 const uint32_t* columnSpans) {
    SplatParams p{};
    p.begin = records.data();
    p.end = records.data() + records.size();
    p.bandFirst = bandFirst;
    p.bandEnd = bandFirst + 16;
    p.shape = shape;
    p.columnSpans = columnSpans;
    return test::paramBytes(p);
}

// One call per band, as the scatter makes them: the bands in the given order, with or without the
// records' column spans.
RowImage runBands(KernelBench& bench, uint16_t opCode, KernelFn kernel, RowImage image,
                  const std::vector<PatternInstance>& records, uint32_t shape, const std::vector<int32_t>& bands,
                  const uint32_t* columnSpans = nullptr) {
    for (int32_t band : bands) {
        image = bench.runSync({.opCode = opCode,
                               .kernel = kernel,
                               .output = image.shape(),
                               .params = splatParams(records, shape, band * 16, columnSpans),
                               .initialOutput = image});
    }
    return image;
}
RowImage runBands(KernelBench& bench, const Entry& e, const RowImage& image,
                  const std::vector<PatternInstance>& records, uint32_t shape) {
    std::vector<int32_t> bands(image.width() / 16);
    std::iota(bands.begin(), bands.end(), 0);
    return runBands(bench, e.opCode, e.kernel, image, records, shape, bands);
}

// A record over the box with u = a3 + a0 (x - x0) + a1 (y - y0), v likewise, and the shape parameter p.
PatternInstance record(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float a0, float a1, float a3, float b0, float b1,
                       float b3, float p, float r = 1.0f, float g = 1.0f, float b = 1.0f, float a = 1.0f) {
    PatternInstance rec = test::patternRecord(x0, y0, x1, y1, a0, a1, a3, b0, b1, b3, r, g, b, a);
    rec.b2 = p;
    return rec;
}
// The pattern square over the box, unrotated.
PatternInstance boxRecord(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float p, float alpha = 1.0f) {
    const float sx = 2.0f / float(x1 - x0 + 1), sy = 2.0f / float(y1 - y0 + 1);
    return record(x0, y0, x1, y1, sx, 0.0f, -1.0f + sx / 2, 0.0f, sy, -1.0f + sy / 2, p, 0.8f, 0.6f, 0.4f, alpha);
}

RowImage zeroImage(PixelFormat format, uint32_t log2Width, uint32_t log2Height) {
    return RowImage(ImageShape{format, log2Width, log2Height});
}

// Random records as the instance writer makes them: boxes of whole groups of four inside the image
// (now and then empty), maps that spread the pattern square about the box at any angle, shape
// parameters across their range with the edges 0, 1, 1 + epsilon and -epsilon, colours in [0, 1]
// with edges mixed in.
std::vector<PatternInstance> randomRecords(std::mt19937& rng, uint32_t width, uint32_t height, uint32_t count,
                                           float epsilon) {
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float parameters[] = {0.0f, 1.0f, 1.0f + epsilon, -epsilon, 0.5f};
    const float colours[] = {0.0f, 1.0f, -0.25f, 2.0f, kNaN, 1e-40f};
    std::vector<PatternInstance> records;
    for (uint32_t i = 0; i < count; ++i) {
        PatternInstance r{};
        test::randomGroupSpan(rng, width, &r.x0, &r.x1);
        test::randomGroupSpan(rng, height, &r.y0, &r.y1);
        const float angle = uniform(0.0f, 6.2831855f);
        const float sx = 2.0f / (float(r.x1 - r.x0 + 1) * uniform(0.6f, 1.4f));
        const float sy = 2.0f / (float(r.y1 - r.y0 + 1) * uniform(0.6f, 1.4f));
        r.a0 = sx * std::cos(angle);
        r.a1 = sx * std::sin(angle);
        r.b0 = -sy * std::sin(angle);
        r.b1 = sy * std::cos(angle);
        const float cx = float(r.x1 - r.x0) / 2 + uniform(-2.0f, 2.0f);
        const float cy = float(r.y1 - r.y0) / 2 + uniform(-2.0f, 2.0f);
        r.a3 = -(r.a0 * cx + r.a1 * cy);
        r.b3 = -(r.b0 * cx + r.b1 * cy);
        r.a2 = rng() % 8 == 0 ? uniform(-5.0f, 5.0f) : 0.0f;
        r.b2 = rng() % 2 == 0 ? parameters[rng() % std::size(parameters)] : uniform(-0.5f, 1.5f);
        for (float& c : r.colour) c = rng() % 8 == 0 ? colours[rng() % std::size(colours)] : uniform(0.0f, 1.0f);
        records.push_back(r);
    }
    return records;
}

struct Size {
    uint32_t log2Width, log2Height;
};
constexpr Size kSizes[] = {{4, 4}, {6, 5}, {5, 6}};

TEST(ShapeSplat, EveryEntryAndShapeMatchesTheReferenceBandByBand) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(25);
    uint32_t seed = 1;
    for (const Entry& e : kEntries) {
        for (const Size& size : kSizes) {
            for (uint32_t shape = 0; shape < kPatternShapeCount; ++shape) {
                SCOPED_TRACE(::testing::Message()
                             << e.name << " shape " << shape << " " << (16u << (size.log2Width - 4)) << " x "
                             << (16u << (size.log2Height - 4)));
                const RowImage image = test::randomImage({e.format, size.log2Width, size.log2Height}, seed++);
                const std::vector<PatternInstance> records =
                    randomRecords(rng, image.width(), image.height(), 24, e.epsilon);
                // The bands in a shuffled order: they touch disjoint columns.
                std::vector<int32_t> bands(image.width() / 16);
                std::iota(bands.begin(), bands.end(), 0);
                std::shuffle(bands.begin(), bands.end(), rng);
                const RowImage got = runBands(bench, e.opCode, e.kernel, image, records, shape, bands);
                EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, e, shape, records)));
            }
        }
    }
}

// The band search over the column spans splats exactly what the walk over every record splats:
// every entry, block lengths around multiples of four and past the search's runs of 256, records
// over one band, several or none (empty boxes among them), the bands in a shuffled order.
TEST(ShapeSplat, TheColumnSpanSearchSplatsWhatTheWalkOverEveryRecordSplats) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(31);
    uint32_t seed = 100;
    const uint32_t shapes[] = {uint32_t(PatternShape::Square), uint32_t(PatternShape::Disc), kPatternShapeCount - 1};
    for (const Entry& e : kEntries) {
        for (uint32_t count : {1u, 3u, 4u, 5u, 8u, 61u, 259u}) {
            for (uint32_t shape : shapes) {
                SCOPED_TRACE(::testing::Message() << e.name << " shape " << shape << " records " << count);
                const RowImage image = test::randomImage({e.format, 7, 5}, seed++);
                const std::vector<PatternInstance> records =
                    randomRecords(rng, image.width(), image.height(), count, e.epsilon);
                const std::vector<test::ColumnSpanQuad> spans = test::columnSpanTable(records);
                std::vector<int32_t> bands(image.width() / 16);
                std::iota(bands.begin(), bands.end(), 0);
                std::shuffle(bands.begin(), bands.end(), rng);
                const RowImage searched =
                    runBands(bench, e.opCode, e.kernel, image, records, shape, bands, spans.front().words);
                EXPECT_TRUE(
                    test::sameSamples(searched, runBands(bench, e.opCode, e.kernel, image, records, shape, bands)));
                EXPECT_TRUE(test::sameSamples(searched, referenceSplat(image, e, shape, records)));
            }
        }
    }
}

TEST(ShapeSplat, ABoxSplitOverBandsJoinsWithoutASeam) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Columns 8-39 cross two band edges; the map steps are dyadic, so every u and v the walk makes,
    // from whichever clipped start column, is the exact value of the map.
    const float a0 = 1.0f / 16, a1 = 1.0f / 64, a3 = -1.0f + 1.0f / 32;
    const float b0 = -1.0f / 64, b1 = 1.0f / 16, b3 = -0.75f + 1.0f / 32;
    const PatternInstance r = record(8, 4, 39, 27, a0, a1, a3, b0, b1, b3, 0.5f, 0.8f, 0.6f, 0.4f, 0.75f);
    for (const Entry& e : kEntries) {
        for (uint32_t shape : {uint32_t(PatternShape::Paraboloid), uint32_t(PatternShape::Waves),
                               uint32_t(PatternShape::RingFadeU), uint32_t(PatternShape::Dome)}) {
            const RowImage image = test::randomImage({e.format, 6, 5}, shape, {.edgeEvery = 0});
            RowImage want = image;
            const PatternShapeConstants c = setUpPatternShape(shape, isColour(e) ? 1.0f : r.colour[3], r.b2, e.epsilon);
            for (int32_t y = r.y0; y <= r.y1; ++y) {
                for (int32_t x = r.x0; x <= r.x1; ++x) {
                    const float u = a3 + a0 * float(x - r.x0) + a1 * float(y - r.y0);
                    const float v = b3 + b0 * float(x - r.x0) + b1 * float(y - r.y0);
                    compositePixel(want, e, uint32_t(x), uint32_t(y), test::patternShapeWeight(shape, c, u, v), r);
                }
            }
            EXPECT_TRUE(test::sameSamples(runBands(bench, e, image, {r}, shape), want)) << e.name << " shape " << shape;
        }
    }
}

TEST(ShapeSplat, WhatMissesTheBandOrCannotBeSplatLeavesTheImageAlone) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint32_t dome = uint32_t(PatternShape::Dome);
    // Band 1 (columns 16-31) of a 64 x 32 image.
    const std::vector<PatternInstance> missing = {
        boxRecord(0, 0, 15, 31, 0.5f),   // ends left of the band
        boxRecord(32, 0, 63, 31, 0.5f),  // starts right of it
        boxRecord(20, 0, 19, 31, 0.5f),  // no columns
        boxRecord(16, 8, 31, 7, 0.5f),   // no rows
        boxRecord(-64, 0, 15, 7, 0.5f),  // far to the left
        boxRecord(32, 0, 1 << 30, 7, 0.5f),
    };
    const std::vector<PatternInstance> hitting = {boxRecord(0, 0, 63, 31, 0.5f), boxRecord(16, 4, 23, 11, 0.25f)};
    struct Case {
        const char* what;
        uint16_t opCode;
        KernelFn kernel;
        PixelFormat format;
        const std::vector<PatternInstance>* records;
        uint32_t shape;
    };
    static const std::vector<PatternInstance> none;
    std::vector<Case> cases;
    for (const Entry& e : kEntries) {
        cases.push_back({"records beside the band", e.opCode, e.kernel, e.format, &missing, dome});
        cases.push_back({"a shape of 17", e.opCode, e.kernel, e.format, &hitting, kPatternShapeCount});
        cases.push_back({"a shape of 2^32 - 1", e.opCode, e.kernel, e.format, &hitting, 0xFFFFFFFFu});
        cases.push_back({"an output of the other float format", e.opCode, e.kernel,
                         isColour(e) ? PixelFormat::L32f : PixelFormat::Rgba32f, &hitting, dome});
    }
    cases.push_back({"no records", 0x0c01, splatShapesAddL32f, PixelFormat::L32f, &none, dome});
    // The integer entries do nothing, whatever the records say.
    cases.push_back({"splatShapesAddL16", 0x0c00, splatShapesAddL16, PixelFormat::L16, &hitting, dome});
    cases.push_back({"splatShapesAddRgba8", 0x0c02, splatShapesAddRgba8, PixelFormat::Rgba8, &hitting, dome});
    cases.push_back({"splatShapesMaxL16", 0x0c04, splatShapesMaxL16, PixelFormat::L16, &hitting, dome});
    cases.push_back({"splatShapesOverRgba8", 0x0c06, splatShapesOverRgba8, PixelFormat::Rgba8, &hitting, dome});
    // The image slots, as registered: whatever kernel fills them must not clear the image it is
    // given (a splat task covers the whole image).
    registerSplatKernels();
    const PixelFormat formats[] = {PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8, PixelFormat::Rgba32f};
    for (uint16_t slot = 8; slot < 16; ++slot) {
        const uint16_t code = uint16_t(0x0c00 + slot);
        cases.push_back({"an image splat slot", code, kernelFor(code), formats[slot & 3], &none, 0});
    }
    uint32_t seed = 40;
    for (const Case& c : cases) {
        const RowImage image = test::randomImage({c.format, 6, 5}, seed++);
        const RowImage got = runBands(bench, c.opCode, c.kernel, image, *c.records, c.shape, {1});
        EXPECT_TRUE(test::sameSamples(got, image)) << c.what << ", op 0x" << std::hex << c.opCode;
    }
}

TEST(ShapeSplat, DomeFillsExactlyItsBoxAndRowsWrapAroundTheImage) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    // Dome adds p at every pixel it visits; with k = 0 it is p itself, so the gray image shows the
    // footprint exactly. A box above row 0 continues at the bottom, one below the last row at the top.
    const float p = 0.5f;
    const std::vector<PatternInstance> records = {
        boxRecord(4, -8, 11, 7, p, 0.0f),    // rows 24-31 and 0-7 of a 32-row image
        boxRecord(20, 28, 27, 35, p, 0.0f),  // rows 28-31 and 0-3
        boxRecord(40, 12, 55, 19, p, 0.0f),  // across a band edge, inside the image
    };
    auto inBox = [&](const PatternInstance& r, uint32_t x, uint32_t y) {
        if (int32_t(x) < r.x0 || int32_t(x) > r.x1) return false;
        for (int32_t row = r.y0; row <= r.y1; ++row) {
            if (uint32_t(test::wrapCoordinate(row, 32)) == y) return true;
        }
        return false;
    };
    auto inAnyBox = [&](uint32_t x, uint32_t y) {
        return std::any_of(records.begin(), records.end(), [&](const PatternInstance& r) { return inBox(r, x, y); });
    };
    const uint32_t dome = uint32_t(PatternShape::Dome);
    for (const Entry& e : kEntries) {
        if (isColour(e)) continue;
        const RowImage image = zeroImage(e.format, 6, 5);
        const RowImage got = runBands(bench, e, image, records, dome);
        EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, e, dome, records))) << e.name;
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                EXPECT_EQ(got.f32(x, y), inAnyBox(x, y) ? p : 0.0f) << e.name << " at (" << x << ", " << y << ")";
            }
        }
    }
    // The colour entries weigh with k = 1, so w >= p; with colour alpha 1 the alpha of a zero image
    // becomes w exactly where the kernel visits.
    std::vector<PatternInstance> opaque = records;
    for (PatternInstance& r : opaque) r.colour[3] = 1.0f;
    for (const Entry& e : kEntries) {
        if (!isColour(e)) continue;
        const RowImage image = zeroImage(e.format, 6, 5);
        const RowImage got = runBands(bench, e, image, opaque, dome);
        EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, e, dome, opaque))) << e.name;
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                EXPECT_EQ(got.f32(x, y, 3) >= p, inAnyBox(x, y)) << e.name << " at (" << x << ", " << y << ")";
                if (!inAnyBox(x, y)) {
                    EXPECT_EQ(got.f32(x, y, 3), 0.0f) << e.name << " at (" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST(ShapeSplat, MaxNeverLowersAPixel) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(7);
    const Entry& max = kEntries[2];
    ASSERT_EQ(max.composite, Composite::MaxGray);
    for (uint32_t shape = 0; shape < kPatternShapeCount; ++shape) {
        const RowImage image = test::randomImage({PixelFormat::L32f, 5, 5}, 100 + shape);
        std::vector<PatternInstance> records = randomRecords(rng, 32, 32, 16, max.epsilon);
        records.push_back(boxRecord(0, 0, 31, 31, 3.0f));  // RampU and others go negative for p > 1
        records.back().colour[3] = -1.0f;
        const RowImage got = runBands(bench, max, image, records, shape);
        for (uint64_t i = 0; i < image.sampleCount(); ++i) {
            const float before = image.samples<float>()[i];
            const float after = got.samples<float>()[i];
            if (std::isnan(before)) {
                EXPECT_EQ(got.sampleBits(i), image.sampleBits(i))
                    << "shape " << shape << " " << test::samplePosition(got, i);
            } else {
                EXPECT_GE(after, before) << "shape " << shape << " " << test::samplePosition(got, i);
            }
        }
    }
}

TEST(ShapeSplat, OverAndAddFollowTheirAlphaRules) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Entry& add = kEntries[1];
    const Entry& over = kEntries[3];
    ASSERT_EQ(add.composite, Composite::AddColour);
    ASSERT_EQ(over.composite, Composite::OverColour);
    // Finite samples in [0, 1), no -0: a pixel that over leaves alone keeps its bits.
    const RowImage image = test::randomImage({PixelFormat::Rgba32f, 6, 5}, 9, {.edgeEvery = 0});
    std::mt19937 rng(3);
    const uint32_t finiteShapes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 13, 14, 15, 16};

    // Colour alpha 0 changes nothing.
    for (uint32_t shape : finiteShapes) {
        std::vector<PatternInstance> records = randomRecords(rng, 64, 32, 12, over.epsilon);
        for (PatternInstance& r : records) {
            for (float& c : r.colour) c = std::isfinite(c) ? c : 0.5f;
            r.colour[3] = 0.0f;
        }
        EXPECT_TRUE(test::sameSamples(runBands(bench, over, image, records, shape), image)) << "shape " << shape;
    }

    // w A = 1 sets the colour and an alpha of 1: Square weighs 1 inside.
    const PatternInstance opaque = record(8, 4, 35, 23, 2.0f / 28, 0, -1.0f + 1.0f / 28, 0, 2.0f / 20,
                                          -1.0f + 1.0f / 20, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f);
    const RowImage covered = runBands(bench, over, image, {opaque}, uint32_t(PatternShape::Square));
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 8 && x <= 35 && y >= 4 && y <= 23;
            for (uint32_t c = 0; c < 4; ++c) {
                EXPECT_EQ(covered.f32(x, y, c), inside ? opaque.colour[c] : image.f32(x, y, c))
                    << "(" << x << ", " << y << ") channel " << c;
            }
        }
    }

    // Add grows the colour without a limit but composes alpha by the over rule: overlapping
    // records with w A <= 1 keep alpha at or below 1.
    for (uint32_t shape : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 14u}) {
        std::vector<PatternInstance> records;
        for (int i = 0; i < 12; ++i) {
            records.push_back(
                boxRecord(4 * (i % 5), 4 * (i % 3), 4 * (i % 5) + 39, 4 * (i % 3) + 23, 0.0f, float(i + 1) / 12.0f));
        }
        const RowImage got = runBands(bench, add, image, records, shape);
        EXPECT_TRUE(test::sameSamples(got, referenceSplat(image, add, shape, records))) << "shape " << shape;
        float brightest = 0.0f;
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                EXPECT_LE(got.f32(x, y, 3), 1.0f) << "shape " << shape << " at (" << x << ", " << y << ")";
                brightest = std::max(brightest, got.f32(x, y, 0));
            }
        }
        EXPECT_GT(brightest, 1.0f) << "shape " << shape;
    }
}

TEST(ShapeSplat, GrayEntriesIgnoreTheColourChannels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(11);
    for (const Entry& e : kEntries) {
        if (isColour(e)) continue;
        for (uint32_t shape = 0; shape < kPatternShapeCount; shape += 3) {
            const RowImage image = test::randomImage({PixelFormat::L32f, 6, 4}, shape);
            std::vector<PatternInstance> records = randomRecords(rng, 64, 16, 16, e.epsilon);
            std::vector<PatternInstance> grey = records;
            for (PatternInstance& r : grey) r.colour[0] = r.colour[1] = r.colour[2] = 0.0f;
            EXPECT_TRUE(
                test::sameSamples(runBands(bench, e, image, records, shape), runBands(bench, e, image, grey, shape)))
                << e.name << " shape " << shape;
        }
    }
}

TEST(ShapeSplat, RecordsApplyInOrder) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const Entry& over = kEntries[3];
    // Two opaque squares over the same box: the later one is on top.
    PatternInstance red = boxRecord(0, 0, 31, 15, 0.0f);
    red.colour[0] = 1.0f, red.colour[1] = 0.0f, red.colour[2] = 0.0f;
    PatternInstance blue = red;
    blue.colour[0] = 0.0f, blue.colour[2] = 1.0f;
    const RowImage image = zeroImage(PixelFormat::Rgba32f, 5, 4);
    const uint32_t square = uint32_t(PatternShape::Square);
    const RowImage redThenBlue = runBands(bench, over, image, {red, blue}, square);
    const RowImage blueThenRed = runBands(bench, over, image, {blue, red}, square);
    EXPECT_EQ(redThenBlue.f32(7, 7, 2), 1.0f);
    EXPECT_EQ(redThenBlue.f32(7, 7, 0), 0.0f);
    EXPECT_EQ(blueThenRed.f32(7, 7, 0), 1.0f);
    EXPECT_EQ(blueThenRed.f32(7, 7, 2), 0.0f);
    EXPECT_TRUE(test::sameSamples(redThenBlue, referenceSplat(image, over, square, {red, blue})));
}

TEST(ShapeSplat, RecordsWithANonFiniteMapAreSkipped) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const uint32_t dome = uint32_t(PatternShape::Dome);
    const PatternInstance first = boxRecord(0, 0, 31, 15, 0.25f, 0.5f);
    const PatternInstance last = boxRecord(8, 4, 23, 11, 0.5f, 0.75f);
    // Each map word in turn made NaN or infinite (an infinite a0 is what 2 / sx gives for a scale
    // that flushes to zero).
    float PatternInstance::*const words[] = {&PatternInstance::a0, &PatternInstance::a1, &PatternInstance::a2,
                                             &PatternInstance::a3, &PatternInstance::b0, &PatternInstance::b1,
                                             &PatternInstance::b2, &PatternInstance::b3};
    for (const Entry& e : kEntries) {
        const RowImage image = test::randomImage({e.format, 5, 4}, 5);
        const RowImage want = referenceSplat(image, e, dome, {first, last});
        for (float PatternInstance::*word : words) {
            for (float bad : {kNaN, kInf, -kInf}) {
                PatternInstance broken = boxRecord(0, 0, 31, 15, 0.5f);
                broken.*word = bad;
                EXPECT_TRUE(test::sameSamples(runBands(bench, e, image, {first, broken, last}, dome), want))
                    << e.name << " word " << (&(broken.*word) - &broken.a0) << " = " << bad;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
