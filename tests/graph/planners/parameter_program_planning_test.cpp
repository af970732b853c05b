// Parameter programs: the strip stores against scalar models of their formulas; per-pixel
// programs rendered through the public interface in every working format and on 1 to all workers,
// every pixel compared with coordinates built here by the engine's order of f32 additions; the band
// split seen through the frame each band's code runs with, also when a worker is busy; value programs and their numeric
// outputs; and allocation failures at every point of a per-pixel node.
#include "graph/planners/parameter_program_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "graph/evaluation/handle_state.h"
#include "graph/planners/pixel_program_stores.h"
#include "graph/planners/uniform_color.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/worker_pool.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

using tools::CodeEmitter;
using tools::GraphBuilder;
using tools::ParameterProgramNode;

constexpr uint32_t kQuietNaN = 0x7FC00000;
constexpr uint32_t kSignallingNaN = 0x7F800001;
constexpr uint32_t kNegativeSignallingNaN = 0xFF812345;
constexpr uint32_t kInfinity = 0x7F800000;
constexpr uint32_t kNegativeInfinity = 0xFF800000;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float fromBits(uint32_t b) { return std::bit_cast<float>(b); }

// ---- Scalar models of the stores ----------------------------------------------------------------

// Any NaN is 0; then the value is clamped to [0, 1], scaled, and 0.5 added, each step in f32, and
// truncated.
uint32_t quantize(float v, float scale) {
    if (std::isnan(v)) return 0;
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    const float scaled = v * scale;
    return uint32_t(scaled + 0.5f);
}
uint8_t rgba8Of(float v) { return uint8_t(quantize(v, 255.0f)); }
uint16_t l16Of(float v) { return uint16_t(quantize(v, 32767.0f)); }
// The host's 16-bit sample of a 15-bit engine sample.
uint16_t hostL16(uint16_t s) { return uint16_t((s << 1) + (s >> 14)); }

std::vector<float> stripValues(uint32_t count, uint32_t seed) {
    const uint32_t edges[] = {0,          0x80000000, 0x3F800000, 0xBF800000, kQuietNaN,  kSignallingNaN,
                              0xFFC00000, kInfinity,  kNegativeInfinity,      0x00000001, 0x807FFFFF,
                              0x3F7FFFFF, 0x3F000000, 0x3B808081, 0x3FC00000, 0xBE4CCCCD, kNegativeSignallingNaN};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    std::vector<float> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = i % 3 == 0 ? fromBits(edges[(i / 3) % std::size(edges)]) : unit(random);
    }
    return values;
}

TEST(PixelProgramStores, StripsConvertByTheFormulas) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<float> colour = stripValues(4 * kStripPixels, seed);
        alignas(16) uint8_t bytes[4 * kStripPixels + 16];
        std::memset(bytes, 0xA5, sizeof(bytes));
        storeStripRgba8(colour.data(), bytes);
        for (uint32_t i = 0; i < 4 * kStripPixels; ++i) {
            ASSERT_EQ(bytes[i], rgba8Of(colour[i])) << "sample " << i << " of " << bits(colour[i]);
        }
        for (uint32_t i = 4 * kStripPixels; i < sizeof(bytes); ++i) ASSERT_EQ(bytes[i], 0xA5);

        const std::vector<float> gray = stripValues(kStripPixels, seed + 10);
        alignas(16) uint16_t samples[kStripPixels + 8];
        std::fill(std::begin(samples), std::end(samples), uint16_t(0xA5A5));
        storeStripL16(gray.data(), reinterpret_cast<uint8_t*>(samples));
        for (uint32_t i = 0; i < kStripPixels; ++i) {
            ASSERT_EQ(samples[i], l16Of(gray[i])) << "sample " << i << " of " << bits(gray[i]);
        }
        for (uint32_t i = kStripPixels; i < std::size(samples); ++i) ASSERT_EQ(samples[i], 0xA5A5);
    }
}

// The result words of a call come back as one vector bit for bit and in word order: signalling
// NaNs keep their payload and are not quieted, and no lane takes another word.
TEST(PixelProgramStores, ResultWordsLoadAsTheyWereStored) {
    const uint32_t cases[][4] = {
        {bits(0.25f), bits(0.5f), bits(0.75f), bits(1.0f)},
        {kSignallingNaN, kNegativeSignallingNaN, kQuietNaN | 0x1234, 0x00000001},
        {kInfinity, kNegativeInfinity, 0x80000000, 0x807FFFFF},
        {0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0xFFFFFFFF},
    };
    for (const auto& words : cases) {
        alignas(16) uint32_t results[8] = {};
        std::memcpy(results + 2, words, sizeof(words));  // 8 bytes past an aligned address: no alignment needed
        uint32_t loaded[4];
        store(loadResultWords4(results + 2), loaded);
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(loaded[k], words[k]) << "word " << k << " of " << words[0];
    }
}

// ---- Per-pixel programs through the public interface ----------------------------------------------

struct FormatCase {
    const char* name;
    bool color;
    uint8_t precision;
    uint16_t outputFormat;
    uint32_t pixelBytes;
};

const FormatCase kFormats[] = {
    {"L16", false, 0, VelnorathFormatL16, 2},
    {"L32f", false, 2, VelnorathFormatL32f, 4},
    {"Rgba8", true, 0, VelnorathFormatRgba8, 4},
    {"Rgba32f", true, 1, VelnorathFormatRgba32f, 16},
};

// One per-pixel program node of the format and size, output 0 with one level.
tools::GraphBlob programGraph(const FormatCase& f, uint32_t log2Width, uint32_t log2Height, const CodeEmitter& code,
                              uint32_t entry, uint32_t inputValueWord = 0) {
    GraphBuilder b;
    ParameterProgramNode program;
    program.head.log2Width = uint8_t(log2Width);
    program.head.log2Height = uint8_t(log2Height);
    program.head.precision = f.precision;
    program.color = f.color;
    program.programEntry = entry;
    b.addNode(tools::encodeParameterProgramNode(program));
    b.addOutput(0, 0, f.outputFormat, VelnorathTypeImage, 1);
    if (inputValueWord != 0) b.addInput(0, VelnorathTypeFloat, uint16_t(inputValueWord), {0});
    b.setCode(code.code());
    return b.build();
}

// Settings that let processors 0 .. workers - 1 work.
VelnorathRuntimeSettings workerSettings(uint32_t workers) {
    VelnorathRuntimeSettings settings{};
    for (uint32_t i = 0; i < std::size(settings.processors); ++i) settings.processors[i] = i < workers ? 0 : 1;
    return settings;
}

// The pixel centres a program is called with, in host row order: per tile row r and tile q,
// y0 = (16 r + 0.5) dy and x0 = (16 q + 0.5) dx; each strip of 4 columns starts at x0 plus the
// strip steps 4 dx added one after the other, and inside a strip every next x (row) or y (column)
// is the previous one plus dx (dy).
struct Coordinates {
    std::vector<float> x, y;
};

Coordinates pixelCentres(uint32_t width, uint32_t height) {
    Coordinates c;
    c.x.resize(size_t(width) * height);
    c.y.resize(size_t(width) * height);
    const float dx = 1.0f / float(width);
    const float dy = 1.0f / float(height);
    const float stripStep = dx * 4.0f;
    for (uint32_t r = 0; r < height / 16; ++r) {
        const float y0 = (float(16 * r) + 0.5f) * dy;
        for (uint32_t q = 0; q < width / 16; ++q) {
            float xs = (float(16 * q) + 0.5f) * dx;
            for (uint32_t s = 0; s < 4; ++s) {
                float y = y0;
                for (uint32_t row = 0; row < 16; ++row) {
                    float x = xs;
                    for (uint32_t column = 0; column < 4; ++column) {
                        if (column != 0) x = dx + x;
                        const size_t pixel = size_t(16 * r + row) * width + 16 * q + 4 * s + column;
                        c.x[pixel] = x;
                        c.y[pixel] = y;
                    }
                    y = dy + y;
                }
                xs = xs + stripStep;
            }
        }
    }
    return c;
}

// The host pixel of a program's results (x, y, c, 1) in the format, as bytes.
std::vector<uint8_t> expectedPixel(const FormatCase& f, const float results[4]) {
    std::vector<uint8_t> pixel(f.pixelBytes);
    if (!f.color && f.precision < 2) {
        const uint16_t s = hostL16(l16Of(results[0]));
        std::memcpy(pixel.data(), &s, 2);
    } else if (!f.color) {
        std::memcpy(pixel.data(), &results[0], 4);
    } else if (f.precision == 0) {
        for (uint32_t k = 0; k < 4; ++k) pixel[k] = rgba8Of(results[k]);
    } else {
        std::memcpy(pixel.data(), results, 16);
    }
    return pixel;
}

class PixelProgramRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(graph_.valid()); }
    uint32_t coreCount() const { return uint32_t(graph_.context()->coreCount); }

    test::GraphRender graph_;
};

TEST_F(PixelProgramRender, PixelsAreTheResultsAtCentresBuiltByAdditionsOnAnyWorkerCount) {
    CodeEmitter code;
    const float c = 0.3f;
    const uint32_t entry = code.pixelPosition(bits(c), bits(1.0f));
    // Up to 64 tile rows: on several workers, four bands a worker of one to 16 tile rows.
    const struct {
        uint32_t log2Width, log2Height;
    } sizes[] = {{4, 4}, {6, 5}, {5, 7}, {7, 6}, {4, 10}, {5, 9}};
    std::vector<uint32_t> workerCounts = {1, 2, 3, 4, 8};
    if (coreCount() > 8) workerCounts.push_back(coreCount());
    for (const FormatCase& f : kFormats) {
        for (const auto& size : sizes) {
            const uint32_t width = 1u << size.log2Width;
            const uint32_t height = 1u << size.log2Height;
            const Coordinates centres = pixelCentres(width, height);
            for (uint32_t workers : workerCounts) {
                SCOPED_TRACE(testing::Message() << f.name << " " << width << "x" << height << " on " << workers);
                const VelnorathRuntimeSettings settings = workerSettings(workers);
                ASSERT_TRUE(graph_.load(programGraph(f, size.log2Width, size.log2Height, code, entry), &settings));
                const std::vector<uint8_t> bytes = graph_.render(width, height, f.pixelBytes);
                ASSERT_EQ(bytes.size(), size_t(width) * height * f.pixelBytes);
                for (size_t i = 0; i < size_t(width) * height; ++i) {
                    const float results[4] = {centres.x[i], centres.y[i], c, 1.0f};
                    const std::vector<uint8_t> expected = expectedPixel(f, results);
                    ASSERT_EQ(std::memcmp(bytes.data() + i * f.pixelBytes, expected.data(), f.pixelBytes), 0)
                        << "pixel (" << i % width << ", " << i / width << ")";
                }
            }
        }
    }
    // A 16 x 16 node's first pixel lies at the centre of its first pixel.
    EXPECT_EQ(pixelCentres(16, 16).x[0], 0.03125f);
    EXPECT_EQ(pixelCentres(16, 16).y[0], 0.03125f);
}

TEST_F(PixelProgramRender, IntegerStoresZeroEveryNaNAndFloatStoresKeepTheWords) {
    struct Case {
        const char* name;
        const FormatCase* format;
        std::vector<uint32_t> results;
        std::vector<uint8_t> pixel;  // the host pixel
    };
    auto wordsOf = [](std::vector<uint32_t> words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    const FormatCase& l16 = kFormats[0];
    const FormatCase& l32f = kFormats[1];
    const FormatCase& rgba8 = kFormats[2];
    const FormatCase& rgba32f = kFormats[3];
    const std::vector<Case> cases = {
        {"Rgba8 clamps and rounds", &rgba8, {bits(1.5f), bits(-0.2f), kQuietNaN, bits(0.5f)}, {255, 0, 0, 128}},
        {"Rgba8 signalling NaNs",
         &rgba8,
         {kSignallingNaN, kNegativeSignallingNaN, 0xFFC00000, kInfinity},
         {0, 0, 0, 255}},
        {"L16 half", &l16, {bits(0.5f)}, {0x01, 0x80}},  // 16384 = 0.5 * 32767 + 0.5, host 32769
        {"L16 signalling NaN", &l16, {kSignallingNaN}, {0, 0}},
        {"L16 negative infinity", &l16, {kNegativeInfinity}, {0, 0}},
        {"L32f NaN", &l32f, {kSignallingNaN}, wordsOf({kSignallingNaN})},
        {"L32f infinity", &l32f, {kNegativeInfinity}, wordsOf({kNegativeInfinity})},
        {"Rgba32f words",
         &rgba32f,
         {kQuietNaN | 0x1234, kInfinity, kSignallingNaN, bits(-7.25f)},
         wordsOf({kQuietNaN | 0x1234, kInfinity, kSignallingNaN, bits(-7.25f)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeEmitter code;
        const uint32_t entry = code.constantResults(c.results);
        ASSERT_TRUE(graph_.load(programGraph(*c.format, 4, 5, code, entry)));
        const std::vector<uint8_t> bytes = graph_.render(16, 32, c.format->pixelBytes);
        ASSERT_EQ(bytes.size(), 16 * 32 * c.pixel.size());
        for (size_t i = 0; i < 16 * 32; ++i) {
            ASSERT_EQ(std::memcmp(bytes.data() + i * c.pixel.size(), c.pixel.data(), c.pixel.size()), 0)
                << "pixel " << i;
        }
    }
}

// Each band's code must see the handle's current values: a second render after an input change
// shows the new value in every band.
TEST_F(PixelProgramRender, InputChangesReachEveryBand) {
    CodeEmitter code;
    const uint32_t entry = code.copyValueWords(16, 1);
    const VelnorathRuntimeSettings settings = workerSettings(coreCount());
    ASSERT_TRUE(graph_.load(programGraph(kFormats[1], 5, 8, code, entry, 16), &settings));
    for (float value : {0.25f, -3.5f, 0.75f}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(velnorathHandlePushSetInput(graph_.handle(), 0, 0, VelnorathTypeFloat, &value, 0), VelnorathSuccess);
        const std::vector<float> pixels = test::floatsOf(graph_.render(32, 256, 4));
        ASSERT_EQ(pixels.size(), 32u * 256u);
        for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(bits(pixels[i]), bits(value)) << "pixel " << i;
    }
}

// Band j of a split into n bands is bound to context slot n - 1 - j: its code is called with that
// slot's frame (the handle's own for slot 0, copy s - 1 for slot s), under the engine's
// floating-point policy, whichever thread runs it. Bands 0 .. 3 of a 1024 x 64 node on 8 usable
// workers are those of workers 3, 2, 1, 0; a taller node has four bands a worker, at most one a
// tile row, band j holding tile rows [j T / n, (j + 1) T / n). With worker 1 held busy, its bands
// and those of the tasks it queues are taken by the threads that are free.
void blockWorkerBriefly(WorkerTask*) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST_F(PixelProgramRender, BandsKeepTheFrameOfTheirSlotWhicheverThreadRunsThem) {
    if (coreCount() < 8) GTEST_SKIP() << "needs 8 workers";
    const struct {
        uint32_t log2Width, log2Height, workers, bands;
    } splits[] = {{10, 6, 8, 4}, {4, 10, 3, 12}, {5, 9, 8, 32}, {6, 10, 8, 32}};
    for (const auto& split : splits) {
        for (const bool workerOneBusy : {false, true}) {
            const uint32_t width = 1u << split.log2Width;
            const uint32_t height = 1u << split.log2Height;
            SCOPED_TRACE(testing::Message() << width << "x" << height << " on " << split.workers
                                            << (workerOneBusy ? ", worker 1 busy" : ", every worker free"));
            CodeEmitter code;
            const uint32_t entry = code.frameAddress();
            const VelnorathRuntimeSettings settings = workerSettings(split.workers);
            ASSERT_TRUE(
                graph_.load(programGraph(kFormats[3], split.log2Width, split.log2Height, code, entry), &settings));
            auto* context = graph_.context();
            if (workerOneBusy) {
                WorkerTask* blocker = getWorkerTask(&context->workerPool.workers[1], context);
                ASSERT_NE(blocker, nullptr);
                blocker->function = blockWorkerBriefly;
                queueWorkerTask(&context->workerPool.workers[1], blocker);
            }
            const std::vector<uint8_t> bytes = graph_.render(width, height, 16);
            ASSERT_EQ(bytes.size(), size_t(width) * height * 16);
            Handle* handle = graph_.handle();
            ASSERT_NE(handle->workerEvaluations, nullptr);
            const uint32_t policy = mxcsrPolicyFor(cpuFeatureFlags());
            const uint32_t tileRows = height / 16;
            for (uint32_t band = 0; band < split.bands; ++band) {
                const uint32_t slot = split.bands - 1 - band;
                const ParameterFrame* expected =
                    slot == 0 ? &handle->evaluation.frame : &handle->workerEvaluations[slot - 1].frame;
                SCOPED_TRACE(testing::Message() << "band " << band << ", slot " << slot);
                const uint32_t firstRow = 16 * (tileRows * band / split.bands);
                const uint32_t endRow = 16 * (tileRows * (band + 1) / split.bands);
                for (uint32_t y = firstRow; y < endRow; ++y) {
                    for (uint32_t x = 0; x < width; ++x) {
                        uint32_t words[4];
                        std::memcpy(words, bytes.data() + (size_t(y) * width + x) * 16, 16);
                        const uint64_t frame = words[0] | uint64_t(words[1]) << 32;
                        ASSERT_EQ(frame, reinterpret_cast<uint64_t>(expected)) << "pixel (" << x << ", " << y << ")";
                        ASSERT_EQ(words[2] & policy, policy) << "MXCSR " << std::hex << words[2];
                    }
                }
            }
        }
    }
}

// ---- Value programs ----------------------------------------------------------------------------

TEST_F(PixelProgramRender, AValueProgramFillsItsFirstValueResultsAndTheNumericOutput) {
    CodeEmitter code;
    const std::vector<uint32_t> words = {bits(1.5f), 0xFFFFFFFF, bits(-2.0f), 0x77777777};
    const uint32_t entry = code.constantResults(words);
    GraphBuilder b;
    ParameterProgramNode program;
    program.valueCount = 3;
    program.programEntry = entry;
    b.addNode(tools::encodeParameterProgramNode(program));
    b.addOutput(0, 0, 0, VelnorathTypeFloat4);
    b.setCode(code.code());
    ASSERT_TRUE(graph_.load(b.build()));
    Handle* handle = graph_.handle();
    handle->nodeStates[0].valueResults[3] = 0x12345678;

    const uint32_t list[] = {0};
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, list, 1, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    const uint32_t expected[4] = {words[0], words[1], words[2], 0x12345678};
    EXPECT_TRUE(std::equal(expected, expected + 4, handle->nodeStates[0].valueResults));
    EXPECT_EQ(handle->nodeStates[0].image, nullptr);
    uint32_t delivered[4] = {};
    ASSERT_EQ(velnorathHandleGetOutputs(handle, VelnorathGetOutputsNumericValue, 0, 1, delivered), VelnorathSuccess);
    EXPECT_TRUE(std::equal(expected, expected + 4, delivered));
}

// The program reads the first and the last pixel of an image written by kernels queued just
// before it (a scaled uniform colour): they have finished when its code runs.
TEST_F(PixelProgramRender, AValueProgramRunsAfterTheKernelsQueuedBeforeIt) {
    constexpr uint32_t kLog2Side = 10;
    constexpr uint32_t kLastWord = (2u << (2 * kLog2Side)) - 4;  // L16: the last two pixels
    CodeEmitter code;
    const uint32_t first = code.readInputPixels(0, 0, 1);
    const uint32_t last = code.readInputPixels(0, kLastWord, 1);
    const float gray = 0.7f;
    const uint32_t pair = uniformL16Value(gray) * 0x10001;
    for (uint32_t entry : {first, last}) {
        GraphBuilder b;
        tools::UniformColorNode colour;
        colour.head = test::squareHead(0, kLog2Side);
        colour.value = test::floatParam({gray});
        const uint32_t source = b.addNode(tools::encodeUniformColorNode(colour));
        tools::TransformNode zoom;
        zoom.head = test::squareHead(0, kLog2Side);
        zoom.input = source;
        zoom.tiling = 3;
        zoom.matrixSelector = 1;
        zoom.matrix = tools::ParamValue::constantFloats({0.5f, 0, 0, 0.5f});
        const uint32_t scaled = b.addNode(tools::encodeTransformNode(zoom), {source});
        ParameterProgramNode program;
        program.valueCount = 1;
        program.programEntry = entry;
        program.inputs = std::vector<uint32_t>{scaled};
        const uint32_t reader = b.addNode(tools::encodeParameterProgramNode(program), {scaled});
        b.addOutput(0, reader, 0, VelnorathTypeFloat);
        b.setCode(code.code());
        const VelnorathRuntimeSettings settings = workerSettings(coreCount());
        ASSERT_TRUE(graph_.load(b.build(), &settings));
        const uint32_t list[] = {0};
        ASSERT_EQ(velnorathHandlePushOutputs(graph_.handle(), 0, list, 1, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleStart(graph_.handle(), 0), VelnorathSuccess);
        EXPECT_EQ(graph_.handle()->nodeStates[reader].valueResults[0], pair) << "entry " << entry;
    }
}

// ---- Allocation failures -------------------------------------------------------------------------

// What the node-done callback found of the program node's image once it was planned.
struct PlannedImage {
    uint32_t node = 0;
    const Coordinates* centres = nullptr;
    uint32_t planned = 0;
    uint32_t withImage = 0;
    uint32_t wrongPixels = 0;
};
PlannedImage gPlanned;

// Pixel (x, y) of a 64 x 64 Rgba8 node image in its micro-tiled layout.
uint64_t tiledIndex64(uint32_t x, uint32_t y) { return ((x & ~3u) * 4 + (y & 15)) * 4 + (x & 3) + ((y & ~15u) << 6); }

void checkPlannedImage(VelnorathHandle* handle, uint64_t, uint32_t phase, uint32_t node) {
    if (phase != 1 || node != gPlanned.node) return;
    gPlanned.planned += 1;
    const ImageBuffer* image = handle->nodeStates[node].image;
    if (image == nullptr) return;
    gPlanned.withImage += 1;
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const float results[4] = {gPlanned.centres->x[y * 64 + x], gPlanned.centres->y[y * 64 + x], 0.5f, 1.0f};
            const std::vector<uint8_t> expected = expectedPixel(kFormats[2], results);
            if (std::memcmp(image->data + 4 * tiledIndex64(x, y), expected.data(), 4) != 0) gPlanned.wrongPixels += 1;
        }
    }
}

// A colour per-pixel node with five inputs (a separate block array) on every worker: each
// allocation of the render refused in turn. Once planned, the node has no image or a complete one,
// and nothing leaks or is written through a null pointer.
TEST(PixelProgramFailures, EveryRefusedAllocationFailsTheNodeCleanly) {
    CodeEmitter code;
    const uint32_t entry = code.pixelPosition(bits(0.5f), bits(1.0f));
    GraphBuilder b;
    std::vector<uint32_t> inputs;
    for (uint32_t i = 0; i < 5; ++i) {
        tools::UniformColorNode colour;
        colour.head = test::squareHead(0, 4);
        colour.value = test::floatParam({0.25f * float(i)});
        inputs.push_back(b.addNode(tools::encodeUniformColorNode(colour)));
    }
    ParameterProgramNode program;
    program.head = test::squareHead(0, 6);
    program.color = true;
    program.programEntry = entry;
    program.inputs = inputs;
    const uint32_t node = b.addNode(tools::encodeParameterProgramNode(program), inputs);
    b.addOutput(0, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.setCode(code.code());
    const tools::GraphBlob blob = b.build();
    const Coordinates centres = pixelCentres(64, 64);
    gPlanned = PlannedImage{node, &centres};

    test::renderRefusingEachAllocation(blob, [](VelnorathContext* context) {
        velnorathContextSetCallback(context, VelnorathNodeDoneCallbackSlot,
                                    reinterpret_cast<void*>(&checkPlannedImage));
    });
    EXPECT_EQ(gPlanned.wrongPixels, 0u);
    // Some refusals leave the node without an image, the run without any gives it one.
    EXPECT_LT(gPlanned.withImage, gPlanned.planned);
    EXPECT_GT(gPlanned.withImage, 0u);
}

}  // namespace
}  // namespace velnorath
