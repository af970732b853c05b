#include "runtime/kernel_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "codecs/jpeg/jpeg_decode.h"
#include "engine/kernel_registration.h"
#include "image/image.h"
#include "image/tiled_layout.h"
#include "kernels/blend/blend_params.h"
#include "kernels/resample/resample_params.h"

namespace velnorath {
namespace {

struct FamilySlots {
    uint16_t family;  // high byte of the op code
    uint32_t slots;
};

// Every family table with its slot count, in family order.
constexpr FamilySlots kFamilies[] = {
    {0x01, 24}, {0x02, 4},  {0x04, 19}, {0x05, 22}, {0x06, 9},  {0x07, 9}, {0x08, 6}, {0x09, 2}, {0x0a, 9},
    {0x0b, 52}, {0x0c, 16}, {0x0d, 2},  {0x0e, 1},  {0x0f, 40}, {0x10, 6}, {0x11, 4}, {0x13, 4}, {0x14, 4},
    {0x15, 5},  {0x16, 1},  {0x17, 1},  {0x18, 8},  {0x19, 10}, {0x1a, 4}, {0x1b, 8}, {0x1c, 4}, {0x1d, 8},
    {0x7f, 1},
};

class KernelRegistryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerAllKernels(); }
};

TEST_F(KernelRegistryTest, EveryFamilySlotResolvesAndTheCodePastItDoesNot) {
    std::set<const KernelTableEntry*> entries;
    for (const FamilySlots& f : kFamilies) {
        SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << f.family);
        const uint16_t base = uint16_t(f.family << 8);
        for (uint32_t i = 0; i < f.slots; ++i) {
            const KernelTableEntry* entry = lookupKernel(uint16_t(base + i));
            ASSERT_NE(entry, nullptr) << "index " << i;
            EXPECT_NE(entry->kernel, nullptr);
            // Slots of one family are one array in index order; bit 15 picks the same slot.
            EXPECT_EQ(entry, lookupKernel(base) + i);
            EXPECT_EQ(lookupKernel(uint16_t(0x8000 | (base + i))), entry);
            entries.insert(entry);
        }
        EXPECT_EQ(lookupKernel(uint16_t(base + f.slots)), nullptr);
        EXPECT_EQ(lookupKernel(uint16_t(base + 0xFF)), nullptr);
        EXPECT_EQ(lookupKernel(uint16_t(0x8000 | (base + f.slots))), nullptr);
    }
    // No two slots of any families share an entry.
    size_t slots = 0;
    for (const FamilySlots& f : kFamilies) slots += f.slots;
    EXPECT_EQ(entries.size(), slots);
}

TEST_F(KernelRegistryTest, FamiliesWithoutTableHaveNoEntry) {
    std::vector<uint16_t> families = {0x00, 0x03, 0x12};
    for (uint16_t f = 0x1e; f <= 0x7e; ++f) families.push_back(f);
    for (uint16_t f : families) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t code = uint16_t((f << 8) | i);
            ASSERT_EQ(lookupKernel(code), nullptr) << std::hex << code;
            ASSERT_EQ(lookupKernel(uint16_t(code | 0x8000)), nullptr) << std::hex << code;
            // A task builder still gets a kernel it can call.
            ASSERT_EQ(kernelFor(code), noOpKernel) << std::hex << code;
        }
    }
}

TEST_F(KernelRegistryTest, NamedCodesPickTheirSlots) {
    // Bit 15 is not part of the family.
    EXPECT_EQ(lookupKernel(0x8b0c), lookupKernel(0x0b0c));
    EXPECT_EQ(lookupKernel(blendOpCode(BlendOp::Multiply, 0)), lookupKernel(0x0b00) + 12);
    EXPECT_EQ(lookupKernel(0x0300), nullptr);
    EXPECT_EQ(lookupKernel(0x1200), nullptr);
    EXPECT_EQ(lookupKernel(0x0b34), nullptr);
    // The colour-only blend ops have no gray kernels.
    for (uint16_t code : {0x0b1c, 0x0b1d, 0x0b30, 0x0b31}) EXPECT_EQ(lookupKernel(code)->kernel, noOpKernel);
    // A code with an entry gives that entry's kernel.
    EXPECT_EQ(kernelFor(0x0f27), lookupKernel(0x0f27)->kernel);
    EXPECT_EQ(lookupKernel(kOpDecodeJpegTiles)->kernel, decodeJpegTiles);

    // Variant order L16, L32f, Rgba8, Rgba32f.
    struct Variant {
        PixelFormat format;
        uint32_t variant;
    };
    for (Variant v : {Variant{PixelFormat::L16, 0}, Variant{PixelFormat::L32f, 1}, Variant{PixelFormat::Rgba8, 2},
                      Variant{PixelFormat::Rgba32f, 3}}) {
        EXPECT_EQ(variantForFormat(0, uint32_t(v.format)), v.variant);
    }
    // upsample2xRgba8 is slot 6 of family 0x0f.
    EXPECT_EQ(lookupKernel(uint16_t(variantForFormat(kOpUpsample2x, uint32_t(PixelFormat::Rgba8)))),
              lookupKernel(0x0f00) + 6);
}

// The blurs' column passes (family 0x01, box and three-tap, L16 to Rgba8) want wide strips; the
// tile transposes end their batch and walk tile columns, as the transposing shears but Rgba32f do;
// the 2x reductions and the uniform fill size their shares by the bytes of their tiles; every other
// code, and a code without an entry, has no hint.
TEST_F(KernelRegistryTest, FamiliesDeclareTheirSchedulingHints) {
    const struct {
        uint16_t code;
        uint8_t log2WideStripTiles;
        bool endsBatch;
        bool walksColumns = endsBatch;
        bool sharesByTileBytes = false;
    } cases[] = {
        {0x0104, 5, false},        {0x0105, 4, false},        {0x0106, 4, false},        {0x0107, 0, false},
        {0x0108, 5, false},        {0x0109, 4, false},        {0x010a, 4, false},        {0x010b, 0, false},
        {0x8105, 4, false},        {0x0100, 0, false},        {0x0103, 0, false},        {0x010c, 0, false},
        {0x0112, 0, false},        {0x0115, 0, false},        {0x0404, 0, false},        {0x0f1c, 0, true},
        {0x0f1d, 0, true},         {0x0f1e, 0, true},         {0x0f1f, 0, true},         {0x8f1f, 0, true},
        {0x0f0f, 0, false},        {0x0f20, 0, false},        {0x0f2c, 0, false},        {0x0b1c, 0, false},
        {0x0001, 0, false},        {0x1200, 0, false},        {0x1906, 0, false, true},  {0x1908, 0, false, true},
        {0x1909, 0, false, false}, {0x1900, 0, false, false}, {0x1905, 0, false, false},
        {0x0f10, 0, false, false, true}, {0x8f12, 0, false, false, true}, {0x0f14, 0, false, false, true},
        {0x0f1b, 0, false, false, true}, {0x7f00, 0, false, false, true}, {0x7f01, 0, false, false, false},
    };
    for (const auto& c : cases) {
        const KernelSchedulingHints hints = schedulingHintsFor(c.code);
        EXPECT_EQ(hints.log2WideStripTiles, c.log2WideStripTiles) << std::hex << c.code;
        EXPECT_EQ(hints.endsBatch, c.endsBatch) << std::hex << c.code;
        EXPECT_EQ(hints.walksTileColumns, c.walksColumns) << std::hex << c.code;
        EXPECT_EQ(hints.sharesByTileBytes, c.sharesByTileBytes) << std::hex << c.code;
        EXPECT_FALSE(hints.walksOwnRectangles) << std::hex << c.code;  // the blend kernels' hint
    }
}

// ---- noOpKernel ------------------------------------------------------------------------------

constexpr uint8_t kCanary = 0xCD;
constexpr uint32_t kSlack = 64;  // canary bytes behind the image's last byte

// An image over an aligned buffer of canaries, with canaries past its end as well.
class CanaryImage {
public:
    CanaryImage(uint32_t log2Width, uint32_t log2Height, PixelFormat format) {
        initImageBuffer(&image_, log2Width, log2Height, uint32_t(format));
        bytes_ = imageByteSize(&image_);
        const uint64_t allocated = (bytes_ + kSlack + 63) & ~uint64_t(63);
        image_.data = static_cast<uint8_t*>(std::aligned_alloc(64, allocated));
        std::memset(image_.data, kCanary, bytes_ + kSlack);
    }
    ~CanaryImage() { std::free(image_.data); }
    CanaryImage(const CanaryImage&) = delete;
    CanaryImage& operator=(const CanaryImage&) = delete;

    ImageBuffer* image() { return &image_; }
    uint8_t* data() { return image_.data; }
    uint64_t bytes() const { return bytes_; }
    uint32_t pixelBytes() const { return bitsPerPixel(&image_) / 8; }

    // Bytes of pixel (x, y), found through the tiled pixel index.
    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return image_.data + uint64_t(tiledPixelIndex(int32_t(x), int32_t(y), image_.log2Width)) * pixelBytes();
    }
    bool slackIntact() const {
        for (uint32_t i = 0; i < kSlack; ++i) {
            if (image_.data[bytes_ + i] != kCanary) return false;
        }
        return true;
    }

private:
    ImageBuffer image_;
    uint64_t bytes_ = 0;
};

KernelTask taskWriting(ImageBuffer* output) {
    KernelTask task{};
    task.output = output;
    for (ImageBuffer*& input : task.inputs) input = nullImage();
    return task;
}

// Every pixel holds zeros inside the tile rectangle [x0, x1) x [y0, y1) and canaries outside.
void expectClearedExactly(const CanaryImage& img, uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                          uint32_t x1, uint32_t y1) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t tx = x / 16, ty = y / 16;
            const bool inside = tx >= x0 && tx < x1 && ty >= y0 && ty < y1;
            const uint8_t* p = img.pixel(x, y);
            for (uint32_t b = 0; b < img.pixelBytes(); ++b) {
                ASSERT_EQ(p[b], inside ? 0 : kCanary) << "pixel " << x << ", " << y << " byte " << b;
            }
        }
    }
    EXPECT_TRUE(img.slackIntact());
}

class NoOpKernelTest : public ::testing::TestWithParam<PixelFormat> {};

const char* formatName(PixelFormat format) {
    switch (format) {
        case PixelFormat::L16:
            return "L16";
        case PixelFormat::L32f:
            return "L32f";
        case PixelFormat::Rgba8:
            return "Rgba8";
        default:
            return "Rgba32f";
    }
}

INSTANTIATE_TEST_SUITE_P(WorkingFormats, NoOpKernelTest,
                         ::testing::Values(PixelFormat::L16, PixelFormat::L32f, PixelFormat::Rgba8,
                                           PixelFormat::Rgba32f),
                         [](const ::testing::TestParamInfo<PixelFormat>& info) { return formatName(info.param); });

// A 64 x 32 image: 4 x 2 tiles.
TEST_P(NoOpKernelTest, TileCallClearsExactlyItsTile) {
    CanaryImage img(6, 5, GetParam());
    KernelTask task = taskWriting(img.image());
    KernelJob job{};
    job.task = &task;
    job.phase = PhaseTile;
    job.tileX = 2;
    job.tileY = 1;
    job.outputTile = img.data() + tileByteOffset(img.image(), 2, 1);
    noOpKernel(&job);
    expectClearedExactly(img, 64, 32, 2, 1, 3, 2);
}

TEST_P(NoOpKernelTest, RectangleCallClearsExactlyItsRectangle) {
    struct Rect {
        uint32_t x0, y0, x1, y1, phase;
    };
    // 128 x 64: 8 x 4 tiles.
    for (Rect r : {Rect{1, 1, 3, 3, PhaseRectangle}, Rect{0, 2, 8, 3, PhaseRectangle}, Rect{5, 0, 6, 4, PhaseRectangle},
                   Rect{0, 0, 8, 4, PhaseSetupAndRectangle}, Rect{3, 1, 3, 4, PhaseRectangle}}) {
        SCOPED_TRACE(testing::Message() << "rectangle " << r.x0 << "," << r.y0 << " - " << r.x1 << "," << r.y1);
        CanaryImage img(7, 6, GetParam());
        KernelTask task = taskWriting(img.image());
        KernelJob job{};
        job.task = &task;
        job.phase = r.phase;
        job.x0 = r.x0;
        job.y0 = r.y0;
        job.x1 = r.x1;
        job.y1 = r.y1;
        noOpKernel(&job);
        expectClearedExactly(img, 128, 64, r.x0, r.y0, r.x1, r.y1);
    }
}

TEST_P(NoOpKernelTest, ScratchTileOfAChainIsClearedInTheOutputsFormat) {
    // An intermediate output of a chain has no pixel memory; its tile goes to a 4096-byte scratch tile.
    ImageBuffer intermediate;
    initImageBuffer(&intermediate, 5, 5, uint32_t(GetParam()));
    KernelTask task = taskWriting(&intermediate);
    alignas(16) uint8_t scratch[4096];
    std::memset(scratch, kCanary, sizeof(scratch));
    KernelJob job{};
    job.task = &task;
    job.phase = PhaseTile;
    job.outputTile = scratch;
    noOpKernel(&job);
    const uint32_t tileBytes = 256 * (bitsPerPixel(&intermediate) / 8);
    for (uint32_t i = 0; i < sizeof(scratch); ++i) ASSERT_EQ(scratch[i], i < tileBytes ? 0 : kCanary) << i;
}

TEST(NoOpKernel, ImageSmallerThanATileIsClearedWholeAndNoFurther) {
    for (uint32_t phase : {uint32_t(PhaseSetupAndRectangle), uint32_t(PhaseTile)}) {
        CanaryImage img(3, 3, PixelFormat::Rgba8);  // 8 x 8, 256 bytes
        KernelTask task = taskWriting(img.image());
        KernelJob job{};
        job.task = &task;
        job.phase = phase;
        job.x1 = 1;
        job.y1 = 1;
        job.outputTile = img.data();
        noOpKernel(&job);
        for (uint64_t i = 0; i < img.bytes(); ++i) ASSERT_EQ(img.data()[i], 0) << "phase " << phase << " byte " << i;
        EXPECT_TRUE(img.slackIntact()) << "phase " << phase;
    }
}

TEST(NoOpKernel, SetUpAndOutputsWithoutPixelsChangeNothing) {
    // Phase 1 leaves the output alone, though its job names a tile and a rectangle.
    CanaryImage img(5, 5, PixelFormat::Rgba32f);
    KernelTask task = taskWriting(img.image());
    KernelJob job{};
    job.task = &task;
    job.phase = PhaseSetup;
    job.x1 = 2;
    job.y1 = 2;
    job.outputTile = img.data();
    noOpKernel(&job);
    expectClearedExactly(img, 32, 32, 0, 0, 0, 0);

    // A rectangle of an output without pixel memory, a tile call without a tile, and a tile call
    // for the null image (no format to size it) write nothing.
    ImageBuffer unallocated;
    initImageBuffer(&unallocated, 5, 5, uint32_t(PixelFormat::Rgba8));
    alignas(16) uint8_t scratch[4096];
    std::memset(scratch, kCanary, sizeof(scratch));
    for (ImageBuffer* output : {&unallocated, nullImage()}) {
        KernelTask empty = taskWriting(output);
        for (uint32_t phase : {uint32_t(PhaseRectangle), uint32_t(PhaseSetupAndRectangle), uint32_t(PhaseTile)}) {
            KernelJob none{};
            none.task = &empty;
            none.phase = phase;
            none.x1 = 2;
            none.y1 = 2;
            noOpKernel(&none);
        }
    }
    KernelTask nullOutput = taskWriting(nullImage());
    KernelJob tile{};
    tile.task = &nullOutput;
    tile.phase = PhaseTile;
    tile.outputTile = scratch;
    noOpKernel(&tile);
    for (uint32_t i = 0; i < sizeof(scratch); ++i) ASSERT_EQ(scratch[i], kCanary) << i;
}

}  // namespace
}  // namespace velnorath
