// Image input nodes planned on a one-worker context: a table of host descriptions (every
// uncompressed code, sizes, alignments, channel orders) imported and brought into the node,
// against pixels computed here from the host's bytes; what is queued for padded, huge and
// in-place pictures; the placement's pixels against a bilinear reference; the fallback colour;
// the acquire and release callbacks and the input they name; unusable descriptions; and every
// allocation failing in turn.
#include "graph/planners/image_input_planning.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg_streams.h"
#include "graph/decoders/image_input_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/host_image_import.h"
#include "graph/planners/image_input_fixture.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "runtime/block_pool.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"
#include "support/host_bytes.h"
#include "support/host_image_exercise.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_handle.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using namespace test::formats;
using test::HostBytes;
using test::hostRecord;
using test::ImageShape;
using test::RowImage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Observing queued tasks ----------------------------------------------------------------------

using QueuedTask = test::ImageInputTask;

// Import 0x0600-0x0603, conversion 0x0608, gray to RGBA 0x0708, grayscale 0x0800, and the whole
// resampling family up to the reductions.
constexpr test::OpRange kObservedOps[] = {{0x0600, 4}, {0x0608}, {0x0708}, {0x0800}, {0x0f00, 0x1c}};

constexpr uint32_t kImport = 0x0600;
constexpr uint32_t kSample = 0x0f00;
constexpr uint32_t kHalveX = 0x0f14;
constexpr uint32_t kDoubleY = 0x0f0c;

// ---- Host pixels ---------------------------------------------------------------------------------

// A host description of an uncompressed image.
struct HostCase {
    uint8_t code;  // as the host writes it; the engine masks it with 0x5F
    uint32_t width, height;
    uint32_t offset;  // bytes past a 64-byte boundary (0: aligned)
    uint8_t order;    // channel order byte
};

// What the test knows of each code, written from the code table: the host pixel's bytes, the
// format of the image made from it and its sample kind.
enum class Sample { U8, U16, F32, F16 };
struct CodeFacts {
    uint32_t pixelBytes;
    PixelFormat format;
    Sample sample;
    uint32_t hostChannels;  // samples of a host pixel that carry values
    bool alpha;             // the host's fourth channel is alpha
};

CodeFacts factsOf(uint8_t code) {
    switch (code & 0x5F) {
        case 0x00:
            return {4, PixelFormat::Rgba8, Sample::U8, 4, true};
        case 0x04:
            return {4, PixelFormat::Rgba8, Sample::U8, 4, false};
        case 0x08:
            return {3, PixelFormat::Rgba8, Sample::U8, 3, false};
        case 0x0C:
            return {1, PixelFormat::L16, Sample::U8, 1, false};
        case 0x1C:
            return {2, PixelFormat::L16, Sample::U16, 1, false};
        case 0x10:
            return {8, PixelFormat::Rgba32f, Sample::U16, 4, true};
        case 0x14:
            return {8, PixelFormat::Rgba32f, Sample::U16, 4, false};
        case 0x18:
            return {6, PixelFormat::Rgba32f, Sample::U16, 3, false};
        case 0x40:
        case 0x44:
            return {16, PixelFormat::Rgba32f, Sample::F32, 4, true};
        case 0x48:
            return {12, PixelFormat::Rgba32f, Sample::F32, 3, false};
        case 0x4C:
            return {4, PixelFormat::L32f, Sample::F32, 1, false};
        case 0x50:
            return {8, PixelFormat::Rgba32f, Sample::F16, 4, true};
        case 0x54:
            return {8, PixelFormat::Rgba32f, Sample::F16, 4, false};
        case 0x58:
            return {6, PixelFormat::Rgba32f, Sample::F16, 3, false};
        case 0x5C:
            return {2, PixelFormat::L32f, Sample::F16, 1, false};
        default:
            return {0, PixelFormat::NoFormat, Sample::U8, 0, false};
    }
}

uint32_t log2Above(uint32_t v) {
    uint32_t k = 0;
    while ((uint64_t(1) << k) < v) ++k;
    return k;
}

// Seeded host bytes with the sample kind's edge values at the start: 16-bit 0, 65535, 0x8000, 1;
// floats -0, a denormal, infinities and NaNs with payloads; halves subnormal, infinite, quiet and
// signalling NaNs, and the largest finite.
void fillHostBytes(uint8_t* bytes, uint64_t size, Sample sample, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = uint8_t(random());
    std::vector<uint32_t> edges;
    uint32_t sampleBytes = 1;
    switch (sample) {
        case Sample::U8:
            edges = {0, 255, 128, 1};
            break;
        case Sample::U16:
            sampleBytes = 2;
            edges = {0, 65535, 0x8000, 1, 0x7FFF};
            break;
        case Sample::F32:
            sampleBytes = 4;
            edges = {0x80000000u, 0x00000001u, 0x7F800000u, 0xFF800000u, 0x7FC12345u, 0x7F800001u, 0x3F800000u};
            break;
        case Sample::F16:
            sampleBytes = 2;
            edges = {0x0001, 0x03FF, 0x8001, 0x7C00, 0xFC00, 0x7E01, 0x7C01, 0xFD55, 0x7BFF, 0x0400, 0x8000};
            break;
    }
    for (uint64_t i = 0; i < edges.size() && (i + 1) * sampleBytes <= size; ++i) {
        std::memcpy(bytes + i * sampleBytes, &edges[i], sampleBytes);
    }
}

// IEEE half to float, from the definition: sign, 5-bit exponent biased by 15, 10-bit fraction;
// exponent 0 subnormal (2^-14 x f / 1024), exponent 31 infinity or NaN (the payload in the float's
// top fraction bits).
uint32_t halfToFloatBitsReference(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, fraction = h & 1023;
    if (exponent == 31) return (sign << 31) | 0x7F800000u | (fraction << 13);
    const double magnitude =
        exponent == 0 ? std::ldexp(double(fraction), -24) : std::ldexp(double(fraction + 1024), int(exponent) - 25);
    return std::bit_cast<uint32_t>(float(sign != 0 ? -magnitude : magnitude));
}

// The host-layout image the Part's formulas give for the description: 2^ceil(log2) sides of at
// least 16, the picture in the top-left corner, zero elsewhere.
RowImage expectedHostImage(const HostCase& c, const uint8_t* host) {
    const CodeFacts f = factsOf(c.code);
    const ImageShape shape{f.format, std::max(log2Above(c.width), 4u), std::max(log2Above(c.height), 4u), true};
    RowImage out(shape);
    const uint32_t order = c.order == 0 ? 0xE4 : c.order;
    auto u16At = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            const uint8_t* p = host + (uint64_t(y) * c.width + x) * f.pixelBytes;
            switch (f.sample) {
                case Sample::U8:
                    if (f.format == PixelFormat::L16) {
                        out.u16(x, y) = uint16_t(p[0] * 257);
                        break;
                    }
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t index = (order >> (2 * k)) & 3;
                        const uint8_t byte = index < f.pixelBytes ? p[index] : 0;  // no byte 3: 0
                        out.u8(x, y, k) = k == 3 && !f.alpha ? 255 : byte;
                    }
                    break;
                case Sample::U16:
                    if (f.format == PixelFormat::L16) {
                        out.u16(x, y) = u16At(p);
                        break;
                    }
                    for (uint32_t k = 0; k < 4; ++k) {
                        out.f32(x, y, k) = k == 3 && !f.alpha ? 1.0f : float(u16At(p + 2 * k)) * (1.0f / 65535.0f);
                    }
                    break;
                case Sample::F32:
                    for (uint32_t k = 0; k < test::channelCount(f.format); ++k) {
                        float v = 1.0f;
                        if (k < f.hostChannels) std::memcpy(&v, p + 4 * k, 4);
                        out.f32(x, y, k) = v;
                    }
                    break;
                case Sample::F16:
                    for (uint32_t k = 0; k < test::channelCount(f.format); ++k) {
                        const bool fromHost = k < 3 || f.alpha;
                        out.f32(x, y, k) =
                            fromHost ? std::bit_cast<float>(halfToFloatBitsReference(u16At(p + 2 * k))) : 1.0f;
                    }
                    break;
            }
        }
    }
    return out;
}

// The engine-layout samples the import gives for a host-layout image: L16 halved, others as they are.
RowImage engineImageOf(const RowImage& host) {
    ImageShape shape = host.shape();
    shape.hostLayout = false;
    RowImage out(shape);
    out.bytes() = host.bytes();
    if (shape.format == PixelFormat::L16) {
        for (uint16_t& v : out.samples<uint16_t>()) v = uint16_t(v >> 1);
    }
    return out;
}

// The node kind and precision whose working format is the format.
struct NodeFormat {
    uint8_t kind;
    uint8_t precision;
};
NodeFormat nodeFormatOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::L16:
            return {KindImageInputGray, 0};
        case PixelFormat::L32f:
            return {KindImageInputGray, 3};
        case PixelFormat::Rgba8:
            return {KindImageInputColor, 0};
        default:
            return {KindImageInputColor, 3};
    }
}

// ---- Fixture -------------------------------------------------------------------------------------

class ImageInputPlannerTest : public test::ImageInputPlannerFixture {
protected:
    ImageInputPlannerTest() : ImageInputPlannerFixture(kObservedOps) {}

    void SetUp() override {
        PlannerTest::SetUp();
        calls() = {};
    }
    void TearDown() override {
        velnorathContextSetCallback(context(), VelnorathInputImageAcquireCallbackSlot, nullptr);
        velnorathContextSetCallback(context(), VelnorathInputImageReleaseCallbackSlot, nullptr);
        handle()->evaluation.layout.inputCount = 0;
        handle()->evaluation.layout.inputRecords = nullptr;
        handle()->inputUserData = nullptr;
        PlannerTest::TearDown();
    }

    // The callbacks record what they were given; acquireAction says what the acquire callback does.
    enum class Acquire { Keep, Exchange, FillScratchOnly, DropRecord };
    struct Calls {
        int acquires = 0;
        int releases = 0;
        uint64_t userData = ~uint64_t(0);
        uint32_t index = ~0u;
        const VelnorathInputImageRecord* acquiredRecord = nullptr;  // *record on entry
        VelnorathInputImageRecord expected{};                       // the scratch record on entry
        const VelnorathInputImageRecord* releasedRecord = nullptr;
        Acquire action = Acquire::Keep;
        VelnorathInputImageRecord* exchange = nullptr;  // Exchange: the record put in place
        VelnorathInputImageRecord scratchFill{};        // FillScratchOnly: copied over the scratch
    };
    static Calls& calls() {
        static Calls c;
        return c;
    }
    static void onAcquire(VelnorathHandle*, uint64_t userData, uint32_t index, VelnorathInputImageRecord** record,
                          VelnorathInputImageRecord* expected) {
        Calls& c = calls();
        ++c.acquires;
        c.userData = userData;
        c.index = index;
        c.acquiredRecord = *record;
        c.expected = *expected;
        switch (c.action) {
            case Acquire::Keep:
                break;
            case Acquire::Exchange:
                *record = c.exchange;
                break;
            case Acquire::FillScratchOnly:
                *expected = c.scratchFill;
                *record = nullptr;
                break;
            case Acquire::DropRecord:
                *record = nullptr;
                break;
        }
    }
    static void onRelease(VelnorathHandle*, uint64_t userData, uint32_t index, VelnorathInputImageRecord* record) {
        Calls& c = calls();
        ++c.releases;
        EXPECT_EQ(userData, c.userData);
        EXPECT_EQ(index, c.index);
        c.releasedRecord = record;
    }
    void installCallbacks(bool acquire, bool release) {
        velnorathContextSetCallback(context(), VelnorathInputImageAcquireCallbackSlot,
                                    acquire ? reinterpret_cast<void*>(&onAcquire) : nullptr);
        velnorathContextSetCallback(context(), VelnorathInputImageReleaseCallbackSlot,
                                    release ? reinterpret_cast<void*>(&onRelease) : nullptr);
    }
};

// ---- Every uncompressed code -----------------------------------------------------------------------

const HostCase kHostCases[] = {
    // 8-bit RGBA: direct with the identity order (0 counts as 0xE4), else reordered.
    {0x00, 32, 16, 0, 0xE4},  // in place
    {0x00, 32, 16, 4, 0},     // whole copy
    {0x00, 4096, 32, 1, 0},   // whole copy from rows at an odd address, a tile row of 256 tiles
    {0x00, 20, 7, 0, 0xE4},   // padded: row copy
    {0x00, 16, 16, 0, 0xC6},  // B, G, R, A: reordered even when aligned
    {0x00, 5, 3, 8, 0x1B},    // reversed
    {0xA0, 16, 32, 0, 0},     // high bits masked off: 0x00
    {0x04, 16, 32, 0, 0xC6},
    {0x04, 3, 17, 12, 0x27},
    {0x08, 16, 16, 0, 0xE4},
    {0x08, 7, 5, 1, 0x1B},  // index 3 of a three-byte pixel reads 0
    {0x08, 16, 16, 3, 0xD2},
    {0x08, 23, 16, 1, 0xC6},
    {0x04, 21, 16, 4, 0xE4},
    {0x0C, 16, 16, 0, 0},
    {0x0C, 9, 40, 3, 0},
    {0x1C, 16, 16, 0, 0},  // in place
    {0x1C, 64, 16, 2, 0},  // whole copy
    {0x1C, 100, 3, 0, 0},  // row copy
    {0x10, 16, 16, 0, 0},
    {0x14, 16, 16, 4, 0},
    {0x18, 11, 13, 0, 0},
    {0x40, 16, 16, 0, 0},  // in place
    {0x40, 16, 16, 8, 0},  // whole copy
    {0x40, 3, 30, 0, 0},   // row copy
    {0x44, 16, 16, 0, 0},
    {0x48, 16, 16, 0, 0},
    {0x48, 5, 17, 4, 0},
    {0x4C, 16, 16, 0, 0},
    {0x4C, 16, 32, 4, 0},
    {0x4C, 64, 16, 6, 0},
    {0x4C, 33, 2, 0, 0},
    {0x50, 16, 16, 0, 0},
    {0x54, 16, 16, 2, 0},
    {0x58, 17, 16, 0, 0},
    {0x5C, 16, 16, 0, 0},
    {0xFC, 7, 9, 6, 0},  // 0x5C
    // Converted in runs of 1 KiB of image row: several runs a tile row, the last one partly past
    // the host's width or not.
    {0x00, 512, 64, 0, 0x1B},
    {0x08, 300, 20, 1, 0xE4},
    {0x08, 300, 20, 2, 0xC6},
    {0x08, 4096, 16, 1, 0xC6},  // three-byte pixels four a load over a whole wide row
    {0x08, 1024, 48, 2, 0x1B},
    {0x0C, 600, 33, 0, 0},
    {0x10, 130, 17, 0, 0},
    {0x54, 128, 32, 2, 0},
    {0x5C, 1000, 5, 2, 0},
    {0x10, 512, 512, 0, 0},  // 4 MiB: in bands over the workers
    // 16-bit channels two pixels a load and one alone; one-channel halves eight a load and the rest
    // alone: whole widths, odd widths and host rows at odd addresses.
    {0x10, 4096, 16, 2, 0},
    {0x14, 7, 19, 1, 0},
    {0x50, 4095, 17, 6, 0},
    {0x58, 33, 16, 3, 0},
    {0x5C, 4096, 16, 2, 0},
    {0x5C, 13, 21, 1, 0},
    // Tiled images of 32 MiB, written past the caches: each tile gather, unaligned rows copied.
    {0x1C, 4000, 4095, 2, 0},
    {0x00, 2048, 4096, 4, 0},
    {0x18, 1000, 2000, 0, 0},
    // Tiles whole inside the picture taken straight from the host's rows, the rest of their tile
    // row and the tile rows past the height through the block: every order and 16-bit kind, rows
    // at odd addresses and of strides that are no multiple of 16, a last pixel at the end of the
    // host's bytes, and 32 MiB images written past the caches.
    {0x00, 48, 20, 3, 0x1B},
    {0x04, 35, 16, 1, 0x1B},
    {0x08, 16, 16, 0, 0x27},
    {0x08, 2048, 4096, 3, 0xC6},
    {0x10, 37, 33, 1, 0},
    {0x14, 37, 33, 1, 0},
    {0x54, 1024, 2048, 2, 0},
    {0x50, 33, 16, 0, 0},
    {0x40, 40, 32, 8, 0},
    {0x4C, 100, 48, 4, 0},
    {0x1C, 50, 16, 2, 0},
    {0x08, 1, 40, 1, 0xC6},
    {0x50, 64, 1, 2, 0},
    // Gray8 tiles four a host line, and fewer at the end of a tile row: whole groups of four at an odd
    // address, a group of two beside a partial tile and partial tile rows at a stride that is no
    // multiple of 16, three tiles alone, and 32 MiB written past the caches.
    {0x0C, 4096, 32, 1, 0},
    {0x0C, 100, 37, 3, 0},
    {0x0C, 48, 16, 0, 0},
    {0x0C, 4000, 4095, 1, 0},
};

bool isDirect(const HostCase& c) {
    const uint32_t code = c.code & 0x5F;
    const uint32_t order = c.order == 0 ? 0xE4 : c.order;
    return code == 0x1C || code == 0x40 || code == 0x44 || code == 0x4C || (code == 0x00 && order == 0xE4);
}
bool isPadded(const HostCase& c) {
    return !std::has_single_bit(c.width) || !std::has_single_bit(c.height) || c.width < 16 || c.height < 16;
}

// importHostImage makes the image the formulas give (in place exactly when the pixels are the
// image's bytes, unpadded and 64-byte aligned; every other picture straight in the tiled layout);
// planned for a node of the image's format and size, the node's pixels are those samples in the
// tiled layout, taken by one import task where the image is in place and by none where the
// import made the tiles.
TEST_F(ImageInputPlannerTest, EveryUncompressedCodeAgainstTheFormulas) {
    uint32_t seed = 1;
    for (const HostCase& c : kHostCases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << uint32_t(c.code) << std::dec << " " << c.width
                                        << "x" << c.height << " offset " << c.offset << " order 0x" << std::hex
                                        << uint32_t(c.order));
        const CodeFacts f = factsOf(c.code);
        HostBytes host(uint64_t(c.width) * c.height * f.pixelBytes, c.offset);
        fillHostBytes(host.data(), host.size(), f.sample, seed++);
        const RowImage want = expectedHostImage(c, host.data());
        VelnorathInputImageRecord record = hostRecord(host.data(), c.code, c.width, c.height, c.order);
        const bool inPlace = isDirect(c) && !isPadded(c) && c.offset == 0;

        const bool tiled = !inPlace;
        const RowImage wantImported = tiled ? engineImageOf(want) : want;

        ImageBuffer* imported = importHostImage(handle(), &record);
        ASSERT_NE(imported, nullptr);
        EXPECT_EQ(imported->format, wantImported.shape().formatByte());
        EXPECT_EQ(imported->data == host.data(), inPlace);
        EXPECT_EQ(imported->owned, inPlace ? 0 : 1);
        EXPECT_TRUE(test::sameSamples(test::readRowImage(imported), wantImported));
        dropImage(handle(), imported);

        if (isPadded(c)) continue;  // placed: the placement test covers those
        const NodeFormat node = nodeFormatOf(f.format);
        setHostNode(node.kind, node.precision, uint8_t(want.shape().log2Width), uint8_t(want.shape().log2Height),
                    &record);
        EXPECT_TRUE(test::sameSamples(planPixels(), engineImageOf(want)));
        ASSERT_EQ(queued().size(), tiled ? 0u : 1u);
        if (!tiled) {
            EXPECT_EQ(queued()[0].opCode, variantForFormat(kImport, uint32_t(f.format)));
            EXPECT_EQ(queued()[0].inputData == host.data(), inPlace);
        }
        finish();
    }
    EXPECT_EQ(recordsInUse(), 0u);
}

// ---- The picture's way into the node --------------------------------------------------------------

// 1000 x 600 for a 1024 x 1024 node: a 1024 x 1024 tiled image with the rows copied and the rest
// cleared, placed by one bilinear pass with a = 1000/1024, d = 600/1024 and a zero border; nothing
// else.
TEST_F(ImageInputPlannerTest, APaddedPictureIsPlacedOverTheWholeImage) {
    const uint32_t width = 1000, height = 600;
    HostBytes host(uint64_t(width) * height * 4, 0);
    fillHostBytes(host.data(), host.size(), Sample::U8, 7);
    VelnorathInputImageRecord record = hostRecord(host.data(), 0x00, width, height);

    ImageBuffer* imported = importHostImage(handle(), &record);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(test::sameSamples(test::readRowImage(imported),
                                  engineImageOf(expectedHostImage({0x00, width, height, 0, 0}, host.data()))));
    dropImage(handle(), imported);

    setHostNode(KindImageInputColor, 0, 10, 10, &record);
    std::array<uint8_t, 3> shape{};
    planPixels(&shape);
    EXPECT_EQ(shape, (std::array<uint8_t, 3>{10, 10, kRgba8}));
    ASSERT_EQ(queued().size(), 1u);
    const QueuedTask& place = queued()[0];
    EXPECT_EQ(place.opCode, kSample + 2);
    EXPECT_EQ(place.inputShape, (std::array<uint8_t, 3>{10, 10, kRgba8}));
    EXPECT_EQ(place.edgeMode, NoWrapX | NoWrapY | kResampleBilinear);
    EXPECT_EQ(place.outputShape, (std::array<uint8_t, 3>{10, 10, kRgba8}));
    ASSERT_TRUE(place.matrix.has_value());
    EXPECT_EQ(*place.matrix, (std::array<float, 8>{1000.0f / 1024, 0, 0, 0, 0, 600.0f / 1024, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(place.params, place.params + 16), std::vector<uint8_t>(16, 0));
}

// A 64-byte aligned 512 x 512 L16 image for a 512 x 512 gray 8-bit node: taken in place, imported
// by one task reading the host's pointer, whose output is the node image.
TEST_F(ImageInputPlannerTest, AnAlignedL16ImageIsTakenInPlace) {
    HostBytes host(512 * 512 * 2, 0);
    fillHostBytes(host.data(), host.size(), Sample::U16, 3);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x1C, 512, 512);
    setHostNode(KindImageInputGray, 0, 9, 9, &record);
    ImageBuffer* image = plan();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].opCode, 0x0600u);
    EXPECT_EQ(queued()[0].inputData, host.data());
    EXPECT_EQ(queued()[0].output, image);
    EXPECT_TRUE(test::sameSamples(test::readRowImage(image),
                                  engineImageOf(expectedHostImage({0x1C, 512, 512, 0, 0}, host.data()))));
    dropImage(handle(), image);
}

// 20000 x 100 for a 1024 x 1024 node: taken into a tiled 32768 x 128, halved in x to 16384 x 128 (a becomes
// 10000), placed into 8192 x 128 with a = 10000/8192 and d = 100/128, then three halvings in x and
// three doublings in y.
TEST_F(ImageInputPlannerTest, AWidePictureIsHalvedBeforeItIsPlaced) {
    const uint32_t width = 20000, height = 100;
    HostBytes host(uint64_t(width) * height * 4, 0);
    fillHostBytes(host.data(), host.size(), Sample::U8, 5);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x00, width, height);
    setHostNode(KindImageInputColor, 0, 10, 10, &record);
    std::array<uint8_t, 3> shape{};
    planPixels(&shape);
    EXPECT_EQ(shape, (std::array<uint8_t, 3>{10, 10, kRgba8}));

    const std::vector<uint32_t> want = {kHalveX + 2, kSample + 2,  kHalveX + 2,  kHalveX + 2,
                                        kHalveX + 2, kDoubleY + 2, kDoubleY + 2, kDoubleY + 2};
    ASSERT_EQ(opCodes(), want);
    EXPECT_EQ(queued()[0].inputShape, (std::array<uint8_t, 3>{15, 7, kRgba8}));
    EXPECT_EQ(queued()[0].outputShape, (std::array<uint8_t, 3>{14, 7, kRgba8}));
    EXPECT_EQ(queued()[1].outputShape, (std::array<uint8_t, 3>{13, 7, kRgba8}));
    ASSERT_TRUE(queued()[1].matrix.has_value());
    EXPECT_EQ(*queued()[1].matrix, (std::array<float, 8>{10000.0f / 8192, 0, 0, 0, 0, 100.0f / 128, 0, 0}));
    EXPECT_EQ(queued()[4].outputShape, (std::array<uint8_t, 3>{10, 7, kRgba8}));
}

// A 100 x 60 picture stretched over a 128 x 64 Rgba32f node: each pixel the bilinear mix of the four
// picture pixels around (x + 0.5) 100/128 - 0.5, (y + 0.5) 60/64 - 0.5, taps outside the picture's
// 128 x 64 image reading the zero border and those inside it but past the picture the cleared
// padding. The kernel's weights carry 16 fraction bits, hence the tolerance.
TEST_F(ImageInputPlannerTest, PlacementStretchesThePictureWithAZeroBorder) {
    const uint32_t width = 100, height = 60;
    std::vector<float> picture(uint64_t(width) * height * 4);
    std::mt19937 random(11);
    for (float& v : picture) v = float(random() % 4096) / 4095.0f;
    HostBytes host(picture.size() * 4, 0);
    std::memcpy(host.data(), picture.data(), host.size());
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x40, width, height);
    setHostNode(KindImageInputColor, 3, 7, 6, &record);
    const RowImage got = planPixels();
    ASSERT_TRUE(got.present());

    auto texel = [&](int64_t x, int64_t y, uint32_t c) -> double {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;  // border or padding
        return picture[(uint64_t(y) * width + uint64_t(x)) * 4 + c];
    };
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            const double px = (x + 0.5) * width / 128.0 - 0.5, py = (y + 0.5) * height / 64.0 - 0.5;
            const int64_t x0 = int64_t(std::floor(px)), y0 = int64_t(std::floor(py));
            const double fx = px - double(x0), fy = py - double(y0);
            for (uint32_t c = 0; c < 4; ++c) {
                const double top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
                const double bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
                ASSERT_NEAR(got.f32(x, y, c), top * (1 - fy) + bottom * fy, 1e-4) << x << ", " << y << " c" << c;
            }
        }
    }
}

// An Rgba8 picture for a gray 8-bit node goes through op 0x0800 with the weights 10923, 10923,
// 10922: each channel b spread to b x 257 and scaled by its weight in 16-bit fixed point, the
// products summed with saturation; an L16 picture for a colour 8-bit node through op 0x0708:
// (v >> 7) in R, G and B, alpha 255.
TEST_F(ImageInputPlannerTest, ColourAndGrayPicturesMeetTheNodeFormat) {
    {
        HostBytes host(32 * 16 * 4, 0);
        fillHostBytes(host.data(), host.size(), Sample::U8, 21);
        const VelnorathInputImageRecord record = hostRecord(host.data(), 0x00, 32, 16);
        setHostNode(KindImageInputGray, 0, 5, 4, &record);
        const RowImage got = planPixels();
        ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x0602, 0x0800}));
        EXPECT_EQ(std::vector<uint8_t>(queued()[1].params, queued()[1].params + 10),
                  (std::vector<uint8_t>{0xAB, 0x2A, 0xAB, 0x2A, 0xAA, 0x2A, 0, 0, 0, 0}));
        RowImage want(ImageShape{PixelFormat::L16, 5, 4});
        const uint32_t weights[3] = {10923, 10923, 10922};
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                uint32_t sum = 0;
                for (uint32_t k = 0; k < 3; ++k) {
                    sum = std::min<uint32_t>(sum + ((host.data()[(y * 32 + x) * 4 + k] * 257u * weights[k]) >> 16),
                                             65535);
                }
                want.u16(x, y) = uint16_t(sum);
            }
        }
        EXPECT_TRUE(test::sameSamples(got, want));
        finish();
    }
    {
        HostBytes host(16 * 32 * 2, 0);
        fillHostBytes(host.data(), host.size(), Sample::U16, 22);
        const VelnorathInputImageRecord record = hostRecord(host.data(), 0x1C, 16, 32);
        setHostNode(KindImageInputColor, 0, 4, 5, &record);
        const RowImage got = planPixels();
        ASSERT_EQ(opCodes(), (std::vector<uint32_t>{0x0600, 0x0708}));
        RowImage want(ImageShape{PixelFormat::Rgba8, 4, 5});
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                uint16_t v;
                std::memcpy(&v, host.data() + (y * 16 + x) * 2, 2);
                const uint8_t g = uint8_t((v >> 1) >> 7);
                for (uint32_t k = 0; k < 3; ++k) want.u8(x, y, k) = g;
                want.u8(x, y, 3) = 255;
            }
        }
        EXPECT_TRUE(test::sameSamples(got, want));
    }
}

// ---- The fallback colour -----------------------------------------------------------------------------

// (0.5, NaN, 2, -1) in every working format: clamped to [0, 1] with NaN as 0 and rounded for the
// integer formats, clamped for Rgba32f at precision 1 only, the first value as it is for L32f.
TEST_F(ImageInputPlannerTest, TheFallbackColourInEveryWorkingFormat) {
    const std::array<float, 4> colour = {0.5f, kNaN, 2.0f, -1.0f};
    struct Case {
        uint8_t kind, precision;
        std::vector<uint32_t> pixel;  // sample bit patterns
    };
    const Case cases[] = {
        {KindImageInputColor, 0, {128, 0, 255, 0}},
        {KindImageInputGray, 0, {16384}},
        {KindImageInputGray, 1, {16384}},
        {KindImageInputColor, 1, {0x3F000000, 0, 0x3F800000, 0}},
        {KindImageInputColor, 3, {0x3F000000, std::bit_cast<uint32_t>(kNaN), 0x40000000, 0xBF800000}},
        {KindImageInputGray, 2, {0x3F000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << uint32_t(c.kind) << " precision " << uint32_t(c.precision));
        setHostNode(c.kind, c.precision, 5, 4, nullptr, colour);
        std::array<uint8_t, 3> shape{};
        const RowImage got = planPixels(&shape);
        EXPECT_EQ(shape[0], 5);
        EXPECT_EQ(shape[1], 4);
        ASSERT_TRUE(got.present());
        EXPECT_TRUE(queued().empty());
        for (uint64_t i = 0; i < got.sampleCount(); ++i) {
            ASSERT_EQ(got.sampleBits(i), c.pixel[i % c.pixel.size()]) << test::describeSample(got, i);
        }
    }
}

// Descriptions the engine cannot take: the fallback, the host's record untouched, the release
// callback still called, and no sanitizer report although the host has only 64 bytes.
TEST_F(ImageInputPlannerTest, UnusableDescriptionsGiveTheFallback) {
    installCallbacks(false, true);
    HostBytes host(64, 0);
    std::memset(host.data(), 0x77, 64);
    struct Case {
        const char* name;
        VelnorathInputImageRecord record;
    };
    const Case cases[] = {
        {"width 0", hostRecord(host.data(), 0x00, 0, 4)},
        {"height 0", hostRecord(host.data(), 0x00, 4, 0)},
        {"width 40000", hostRecord(host.data(), 0x00, 40000, 1)},
        {"height 32769", hostRecord(host.data(), 0x0C, 1, 32769)},
        {"width 2^32 - 1", hostRecord(host.data(), 0x00, 0xFFFFFFFF, 1)},
        {"both 2^32 - 1", hostRecord(host.data(), 0x4C, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"code 0x7F", hostRecord(host.data(), 0x7F, 4, 4)},
        {"code 0x03", hostRecord(host.data(), 0x03, 4, 4)},
        {"JPEG without an SOI", hostRecord(host.data(), 0x02, 4, 4)},
        {"null pixels", hostRecord(nullptr, 0x00, 16, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VelnorathInputImageRecord before = c.record;
        calls() = {};
        calls().userData = 0;
        calls().index = 0;
        setHostNode(KindImageInputColor, 0, 4, 4, &c.record, {0.0f, 1.0f, 0.0f, 1.0f});
        const RowImage got = planPixels();
        ASSERT_TRUE(got.present());
        for (uint64_t i = 0; i < got.sampleCount(); ++i) ASSERT_EQ(got.sampleBits(i), (i % 2) * 255u) << i;
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(calls().releases, 1);
        EXPECT_EQ(calls().releasedRecord, &c.record);
        EXPECT_EQ(std::memcmp(&before, &c.record, sizeof(before)), 0);
    }
}

// An image larger than memory limit A is unusable; 32768 pixels on a side is not.
TEST_F(ImageInputPlannerTest, SidesAndBytesAtTheirLimits) {
    HostBytes host(32768 * 16 * 2, 0);
    fillHostBytes(host.data(), host.size(), Sample::U16, 9);
    VelnorathInputImageRecord record = hostRecord(host.data(), 0x1C, 32768, 16);
    ImageBuffer* imported = importHostImage(handle(), &record);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(test::sizeAndFormatOf(imported), (std::array<uint8_t, 3>{15, 4, uint8_t(kL16 | HostLayoutFlag)}));
    dropImage(handle(), imported);

    handle()->budget.limitA = 32768 * 16 * 2 - 1;
    EXPECT_EQ(importHostImage(handle(), &record), nullptr);
    handle()->budget.limitA = 32768 * 16 * 2;
    imported = importHostImage(handle(), &record);
    EXPECT_NE(imported, nullptr);
    dropImage(handle(), imported);
    handle()->budget.limitA = ~uint64_t(0);
}

// ---- The host's callbacks -----------------------------------------------------------------------------

// The acquire callback gets the input whose value words are the node's (the input count and user
// data 0 when none is), the host's record and the expected record; the release callback the same
// input and the record the acquire callback left; the kernels have all run before it.
TEST_F(ImageInputPlannerTest, CallbacksNameTheInputAndTheRecord) {
    HostBytes host(16 * 16 * 4, 0);
    fillHostBytes(host.data(), host.size(), Sample::U8, 31);
    const VelnorathInputImageRecord record = hostRecord(host.data(), 0x00, 16, 16);
    const RowImage want = engineImageOf(expectedHostImage({0x00, 16, 16, 0, 0}, host.data()));

    // Inputs 0-2; input 1 holds the node's value words 16-17.
    std::array<InputRecord, 3> inputs{};
    inputs[0].valueOffset = 18;
    inputs[1].valueOffset = 16;
    inputs[2].valueOffset = 16;
    const InputRecord* table[3] = {&inputs[0], &inputs[1], &inputs[2]};
    uint64_t userData[3] = {5, 0x123456789ABCull, 7};
    handle()->evaluation.layout.inputCount = 3;
    handle()->evaluation.layout.inputRecords = table;
    handle()->inputUserData = userData;
    installCallbacks(true, true);

    setHostNode(KindImageInputColor, 0, 4, 4, &record);
    EXPECT_TRUE(test::sameSamples(planPixels(), want));
    EXPECT_EQ(calls().acquires, 1);
    EXPECT_EQ(calls().releases, 1);
    EXPECT_EQ(calls().index, 1u);
    EXPECT_EQ(calls().userData, 0x123456789ABCull);
    EXPECT_EQ(calls().acquiredRecord, &record);
    EXPECT_EQ(calls().releasedRecord, &record);
    VelnorathInputImageRecord expected{};
    expected.width = 16;
    expected.height = 16;
    expected.format = 0x00;
    expected.mipCount = 1;
    EXPECT_EQ(std::memcmp(&calls().expected, &expected, sizeof(expected)), 0);
    finish();

    // No input holds word 20: index 3 (the input count), user data 0.
    calls() = {};
    params_.imageInput.valueWord = 20;
    EXPECT_TRUE(test::sameSamples(planPixels(), want));
    EXPECT_EQ(calls().index, 3u);
    EXPECT_EQ(calls().userData, 0u);
    EXPECT_EQ(calls().releases, 1);
}

// The acquire callback may exchange the record (the other one is imported and released), fill the
// scratch record and leave none (imported, never released), or leave none and no pixels (the
// fallback, no release); a record with null pixels gives the fallback and a release.
TEST_F(ImageInputPlannerTest, WhatTheAcquireCallbackLeaves) {
    HostBytes given(16 * 16 * 4, 0), other(16 * 16 * 4, 0);
    fillHostBytes(given.data(), given.size(), Sample::U8, 41);
    fillHostBytes(other.data(), other.size(), Sample::U8, 42);
    const VelnorathInputImageRecord record = hostRecord(given.data(), 0x00, 16, 16);
    VelnorathInputImageRecord exchange = hostRecord(other.data(), 0x00, 16, 16);
    const RowImage otherPixels = engineImageOf(expectedHostImage({0x00, 16, 16, 0, 0}, other.data()));
    installCallbacks(true, true);
    const std::array<float, 4> fallback = {1.0f, 0.0f, 0.0f, 1.0f};
    auto isFallback = [](const RowImage& image) {
        for (uint64_t i = 0; i < image.sampleCount(); ++i) {
            if (image.sampleBits(i) != ((i % 4 == 0 || i % 4 == 3) ? 255u : 0u)) return false;
        }
        return image.present();
    };

    calls() = {};
    calls().action = Acquire::Exchange;
    calls().exchange = &exchange;
    setHostNode(KindImageInputColor, 0, 4, 4, &record, fallback);
    EXPECT_TRUE(test::sameSamples(planPixels(), otherPixels));
    EXPECT_EQ(calls().releases, 1);
    EXPECT_EQ(calls().releasedRecord, &exchange);
    finish();

    calls() = {};
    calls().action = Acquire::FillScratchOnly;
    calls().scratchFill = exchange;
    EXPECT_TRUE(test::sameSamples(planPixels(), otherPixels));
    EXPECT_EQ(calls().releases, 0);
    finish();

    calls() = {};
    calls().action = Acquire::DropRecord;
    EXPECT_TRUE(isFallback(planPixels()));
    EXPECT_EQ(calls().acquires, 1);
    EXPECT_EQ(calls().releases, 0);

    calls() = {};
    calls().action = Acquire::Keep;
    const VelnorathInputImageRecord noPixels = hostRecord(nullptr, 0x00, 16, 16);
    setHostNode(KindImageInputColor, 0, 4, 4, &noPixels, fallback);
    EXPECT_TRUE(isFallback(planPixels()));
    EXPECT_EQ(calls().releases, 1);
    EXPECT_EQ(calls().releasedRecord, &noPixels);
}

// ---- Embedded raw pixels ------------------------------------------------------------------------------

// Raw pixels of the node's size: read like a host image of the working format's code, including a
// node smaller than 16 pixels, whose picture is placed and the result resized.
TEST_F(ImageInputPlannerTest, EmbeddedRawPixelsOfEveryWorkingFormat) {
    struct Case {
        uint8_t kind, precision, code;
    };
    const Case cases[] = {{KindImageInputGray, 0, 0x1C},  {KindImageInputGray, 1, 0x1C},
                          {KindImageInputGray, 3, 0x4C},  {KindImageInputColor, 0, 0x00},
                          {KindImageInputColor, 1, 0x40}, {KindImageInputColor, 3, 0x40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << uint32_t(c.kind) << " precision " << uint32_t(c.precision));
        const CodeFacts f = factsOf(c.code);
        for (uint32_t offset : {0u, 4u}) {
            HostBytes resource(32 * 16 * f.pixelBytes, offset);
            fillHostBytes(resource.data(), resource.size(), f.sample, 50 + offset);
            setHead(c.kind, c.precision, 5, 4);
            params_.imageInput.resource = resource.data();
            EXPECT_EQ(expectedImageRecord(&params_.head).format, c.code);
            EXPECT_TRUE(test::sameSamples(planPixels(),
                                          engineImageOf(expectedHostImage({c.code, 32, 16, 0, 0}, resource.data()))));
            // In place, one import task reads the resource; else the rows were taken into tiles.
            ASSERT_EQ(queued().size(), offset == 0 ? 1u : 0u);
            if (offset == 0) {
                EXPECT_EQ(queued()[0].inputData, resource.data());
            }
            finish();
        }
    }
    // 4 x 2 pixels for a node of that size: a 16 x 16 image placed into itself (a = 4/16, d = 2/16)
    // and kept at the clamped node size, 16 x 16.
    HostBytes resource(4 * 2 * 4, 0);
    fillHostBytes(resource.data(), resource.size(), Sample::U8, 60);
    setHead(KindImageInputColor, 0, 2, 1);
    params_.imageInput.resource = resource.data();
    std::array<uint8_t, 3> shape{};
    planPixels(&shape);
    EXPECT_EQ(shape, (std::array<uint8_t, 3>{4, 4, kRgba8}));
    ASSERT_EQ(opCodes(), (std::vector<uint32_t>{kSample + 2}));
    EXPECT_EQ(*queued()[0].matrix, (std::array<float, 8>{4.0f / 16, 0, 0, 0, 0, 2.0f / 16, 0, 0}));
    finish();

    // No resource, a JPEG resource whose stream is no JPEG and an unknown source format: the
    // fallback.
    const uint8_t notJpeg[] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t sourceFormat : {kImageSourceRawPixels, kImageSourceJpeg, 9u}) {
        setHead(KindImageInputGray, 0, 4, 4);
        params_.imageInput.sourceFormat = sourceFormat;
        params_.imageInput.resource = sourceFormat == kImageSourceRawPixels ? nullptr
                                      : sourceFormat == kImageSourceJpeg    ? notJpeg
                                                                            : resource.data();
        const RowImage got = planPixels();
        ASSERT_TRUE(got.present());
        for (uint16_t v : got.samples<uint16_t>()) ASSERT_EQ(v, 0);
        EXPECT_TRUE(queued().empty());
    }
}

// ---- Allocation failures ------------------------------------------------------------------------------

// Every allocation of a host image failing in turn, for a picture placed over the node by an affine
// pass and for one halved twice to the node's size by the size steps: the node is either the
// picture or the fallback colour (or, when not even that had memory, an image without pixels), the
// release callback is called once every time, and nothing is left behind. Records come from pools
// in chunks, so the pools are first filled up to a few places short of a chunk's end: then each of
// the planner's first task and image records in turn is the one that needs a new chunk.
TEST(ImageInputAllocationTest, EveryAllocationFailingInTurn) {
    const struct {
        const char* name;
        uint32_t width, height;
    } pictures[] = {{"placed 40 x 20", 40, 20}, {"halved 256 x 128", 256, 128}};
    struct Case {
        const char* name;
        uint32_t width, height;
        bool tasks;      // the kernel-task pool, else the image-record pool
        uint32_t short_;  // blocks short of the first chunk's end
    };
    std::vector<Case> cases;
    for (const auto& picture : pictures) {
        for (uint32_t k = 0; k < 8; ++k) {
            cases.push_back({picture.name, picture.width, picture.height, true, k});
            cases.push_back({picture.name, picture.width, picture.height, false, k});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << (c.tasks ? "task" : "record") << " pool " << c.short_
                                        << " short of a chunk");
        HostBytes host(uint64_t(c.width) * c.height * 4, 4);
        fillHostBytes(host.data(), host.size(), Sample::U8, 71);
        const VelnorathInputImageRecord record = hostRecord(host.data(), 0x00, c.width, c.height);
        static int releases = 0;
        auto release = [](VelnorathHandle*, uint64_t, uint32_t, VelnorathInputImageRecord*) { ++releases; };

        std::vector<uint8_t> picture;
        uint32_t fallbacks = 0;
        for (uint64_t failAt = 0;; ++failAt) {
            SCOPED_TRACE(failAt);
            test::TestHandle test(test::TestHandleOptions{.coreCount = 1, .countingAllocator = true});
            ASSERT_TRUE(test.valid());
            velnorathContextSetCallback(test.context(), VelnorathInputImageReleaseCallbackSlot,
                                        reinterpret_cast<void*>(+release));
            BlockPool* pool = c.tasks ? &test.context()->kernelTaskPool : &test.context()->imageRecordPool;
            std::vector<void*> held;
            const uint32_t perChunk = pool->blocksPerChunk;
            const uint32_t used = pool->chunks != nullptr ? uint32_t(countUsedBlocks(pool) % perChunk) : 0;
            for (uint32_t i = used; i < perChunk - c.short_; ++i) held.push_back(blockPoolAlloc(pool, test.context()));
            test::CountingAllocator& allocator = test::CountingAllocator::instance();
            const uint64_t before = allocator.allocations();
            allocator.failAllocation(failAt == 0 ? 0 : before + failAt);
            releases = 0;

            NodeParams params{};
            params.head.kind = KindImageInputColor;
            params.head.log2Size = 0x65;
            params.imageInput.fromValues = 1;
            params.imageInput.hostImage = reinterpret_cast<const uint8_t*>(&record);
            params.imageInput.fallbackColor[2] = 1.0f;
            NodeEvaluation e{};
            e.params = &params;
            ImageBuffer* image = planImageInput(test.context(), test.handle(), &e);
            test.finishKernels();
            EXPECT_EQ(releases, 1);
            const uint64_t made = allocator.allocations() - before;
            allocator.failAllocation(0);
            for (void* block : held) blockPoolFree(pool, test.context(), block);
            if (image != nullptr && imageHasData(image)) {
                const std::vector<uint8_t> bytes(image->data, image->data + imageByteSize(image));
                if (failAt == 0) {
                    picture = bytes;
                } else if (bytes != picture) {
                    for (uint64_t i = 0; i < bytes.size(); ++i) {
                        ASSERT_EQ(bytes[i], i % 4 == 2 ? 0xFF : 0x00)
                            << "neither the picture nor the fallback at " << i;
                    }
                    ++fallbacks;
                }
            }
            dropImage(test.handle(), image);
            if (failAt != 0 && failAt > made) break;
        }
        EXPECT_GT(fallbacks, 0u);
    }
}

// ---- The fuzz corpus ----------------------------------------------------------------------------------

#ifdef VELNORATH_HOST_IMAGE_CORPUS_DIR
// Every seed of the host-image fuzzer through the whole path: delivered, the release callback called
// once; AddressSanitizer watches the reads of the host's pixels.
TEST(HostImageCorpusTest, ReplaysTheSeedCorpus) {
    uint32_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VELNORATH_HOST_IMAGE_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        const test::HostImageExerciseResult result = test::exerciseHostImage(bytes.data(), bytes.size());
        EXPECT_TRUE(result.rendered);
        EXPECT_EQ(result.releases, 1u);
        ++seeds;
    }
    EXPECT_GE(seeds, 20u);
}

// Writes the seed corpus: run with --gtest_also_run_disabled_tests and VELNORATH_WRITE_HOST_IMAGE_CORPUS
// naming the folder. One seed per uncompressed code (node formats, alignments and sizes varied),
// block streams and JPEG streams, and the descriptions that must give the fallback.
TEST(HostImageCorpusTest, DISABLED_WriteSeeds) {
    const char* folder = std::getenv("VELNORATH_WRITE_HOST_IMAGE_CORPUS");
    ASSERT_NE(folder, nullptr);
    // code, order, offset and flags, width and height selectors, node shape, precision; pixels.
    auto write = [folder](const std::string& name, std::array<uint8_t, 7> head, uint32_t payloadBytes) {
        std::vector<uint8_t> bytes(head.begin(), head.end());
        std::mt19937 random(uint32_t(bytes[0]) * 131 + payloadBytes);
        for (uint32_t i = 0; i < payloadBytes; ++i) bytes.push_back(uint8_t(random()));
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    const uint8_t codes[] = {0x00, 0x04, 0x08, 0x0C, 0x1C, 0x10, 0x14, 0x18,
                             0x40, 0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C};
    for (uint32_t i = 0; i < std::size(codes); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "code-%02x", codes[i]);
        const uint8_t colour = (i & 1) != 0 ? 0x40 : 0;
        // Alternately 32 x 16 aligned for a node of that size, and 20 x 7 off by 4 for a 64 x 32 node.
        if ((i & 2) == 0) {
            write(name, {codes[i], 0xC6, 0, 32, 16, uint8_t(colour | 4 | 3 << 3), uint8_t(i & 3)}, 64);
        } else {
            write(name, {codes[i], 0x1B, 4, 20, 7, uint8_t(colour | 5 | 4 << 3), uint8_t(i & 3)}, 61);
        }
    }
    write("wide-padded", {0x00, 0, 1, 127, 3, 0x40 | 6 | 1 << 3, 0}, 16);
    write("small-node", {0x4C, 0, 0, 5, 9, 1 | 2 << 3, 3}, 8);
    write("zero-width", {0x00, 0, 0, 0, 16, 0x40 | 3 | 3 << 3, 0}, 4);
    write("refused-width", {0x1C, 0, 0, 0x81, 16, 3 | 3 << 3, 0}, 4);
    write("refused-both", {0x40, 0, 0, 0x84, 0x84, 0x40 | 3 | 3 << 3, 3}, 4);
    write("unknown-code", {0x7F, 0, 0, 16, 16, 0x40 | 3 | 3 << 3, 0}, 4);
    write("block-code", {0x01, 0, 0, 16, 16, 0x40 | 3 | 3 << 3, 0}, 32);
    write("block-bc3-padded", {0x0D, 0, 0, 10, 10, 0x40 | 3 | 3 << 3, 0}, 144);
    write("block-bc4-gray", {0x19, 0, 4, 20, 7, 4 | 2 << 3, 0}, 40);
    write("block-bc5-float", {0x15, 0, 0, 32, 32, 0x40 | 4 | 4 << 3, 3}, 256);
    write("jpeg-code", {0x02, 0, 0, 16, 16, 0x40 | 3 | 3 << 3, 0}, 32);
    // Whole JPEG streams: their sizes come from their frame headers.
    auto writeStream = [folder](const std::string& name, std::array<uint8_t, 7> head, const test::Bytes& stream) {
        std::vector<uint8_t> bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    writeStream("jpeg-gray", {0x02, 0, 0, 0, 0, 3 | 3 << 3, 0}, test::encodeJpegGray(24, 16, 80, 1));
    writeStream("jpeg-420-padded", {0x02, 0, 0, 0, 0, 0x40 | 4 | 3 << 3, 0}, test::encodeJpeg420(20, 12, 75, 2));
    test::JpegEncodeOptions restarts;
    restarts.width = 32, restarts.height = 32, restarts.restartInRows = 1;
    writeStream("jpeg-444-restarts", {0x02, 0, 0, 0, 0, 4 | 4 << 3, 3}, test::encodeJpeg(restarts));
    write("null-pixels", {0x00, 0, 0x40, 16, 16, 0x40 | 3 | 3 << 3, 0}, 4);
}
#endif

}  // namespace
}  // namespace velnorath
