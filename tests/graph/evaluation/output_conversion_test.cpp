/*
 * Converts node images with convertOutput and compares the delivered bytes with values worked out
 * here. The tests fill a tiled image, pass a format word and read back plain rows, mip levels or
 * blocks. The word holds the output code from bit 4 up and the level count below it, where 0 asks
 * for the full chain. The result lands in an engine buffer, which the test frees with contextFree,
 * or, with an output buffer callback set, in host memory, and then texture.buffer is null. The
 * last test repeats conversions while one allocation at a time is refused.
 */
#include "graph/evaluation/output_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/tiled_layout.h"
#include "runtime/block_pool.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using test::TestHandle;

constexpr uint8_t kL16 = uint8_t(PixelFormat::L16);
constexpr uint8_t kL32f = uint8_t(PixelFormat::L32f);
constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
constexpr uint8_t kRgba32f = uint8_t(PixelFormat::Rgba32f);

// One pixel of a working format, converted to one destination format.
struct PixelCase {
    const char* name;
    uint8_t source;
    std::vector<uint8_t> pixel;  // the source pixel's bytes
    PixelFormat destination;
    // Its length also serves as the destination's pixel size when the tests compute offsets and
    // pitches.
    std::vector<uint8_t> expected;
};

template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
    // Values are copied as they lie in memory, so they compare byte by byte with a delivered
    // buffer.
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}
// These two helpers fix the element type. A bare list such as {32767} would deduce int and give
// four bytes per value instead of two.
std::vector<uint8_t> u16(std::initializer_list<uint16_t> v) { return bytesOf(v); }
std::vector<uint8_t> f32(std::initializer_list<float> v) { return bytesOf(v); }

// The output format code that delivers a pixel format.
uint32_t outputCodeOf(PixelFormat format) {
    // Formats without a case fall to Rgba8. A new PixelCase with another destination needs an
    // entry here, or it would be converted to Rgba8 and compared with bytes of a different format.
    switch (format) {
        case PixelFormat::L8:
            return VelnorathFormatL8;
        case PixelFormat::L16:
            return VelnorathFormatL16;
        case PixelFormat::Rgba16:
            return VelnorathFormatRgba16;
        case PixelFormat::L16f:
            return VelnorathFormatL16f;
        case PixelFormat::L32f:
            return VelnorathFormatL32f;
        case PixelFormat::Rgba16f:
            return VelnorathFormatRgba16f;
        case PixelFormat::Rgba32f:
            return VelnorathFormatRgba32f;
        default:
            return VelnorathFormatRgba8;
    }
}

class OutputConversionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check the
    // handle again.
    void SetUp() override { ASSERT_TRUE(test_.valid()); }

    // A 32 x 16 L16 node image whose pixel (x, y) holds x * 1000 + y.
    ImageBuffer* grayImage() {
        // The largest value is 31 * 1000 + 15 = 31015, below the L16 working format's full scale
        // of 32767. As y stays under 1000, no two pixels are equal, and a mixed-up row, column or
        // tile shows.
        Context* context = test_.context();
        ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 5, 4, kL16);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return the image.
        EXPECT_TRUE(allocateImageData(test_.handle(), image));
        auto* pixels = reinterpret_cast<uint16_t*>(image->data);
        // The pixels are stored in tiles, not rows, so each position goes through tiledPixelIndex,
        // whose last argument is the log2 width.
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x)
                pixels[tiledPixelIndex(int32_t(x), int32_t(y), 5)] = uint16_t(x * 1000 + y);
        }
        return image;
    }
    // The 16-bit value expected for a pixel whose full scale is 32767: doubled, plus its top bit.
    // So 32767 becomes 65535, 16384 becomes 32769, and 7003 becomes 14006 because its top bit is
    // clear.
    static uint16_t expanded(uint32_t x, uint32_t y) {
        const uint16_t v = uint16_t(x * 1000 + y);
        return uint16_t((v << 1) + (v >> 14));
    }
    // Tests give their image back through here while the handle is still alive.
    void release(ImageBuffer* image) { releaseImageBuffer(&test_.context()->imageRecordPool, test_.handle(), image); }

    TestHandle test_;
};

// Pixels of every working format and what they become in the host formats.
std::vector<PixelCase> pixelCases() {
    // What NaN becomes depends on the route, so it has several cases: a gray NaN gives 255 in L8
    // but 0 in the colour channels of Rgba8, while a NaN in the red of Rgba32f gives 255 in Rgba8
    // and 0 in L8.
    const float nan = std::nanf("");
    // The gray results from Rgba8 ignore alpha and fit (r + g + b + 1) * 257 / 3, capped at 65535:
    // black gives 85, and (1, 1, 0) gives 257, whose top byte is 1. Halves round up, so 0.5
    // becomes 128 in 8 bits. Rgba8 white in L32f is one float step above 1.0, hence its comparison
    // by bits. Among the half floats, 0x3C00 is 1.0, 0x3800 is 0.5 and 0x3400 is 0.25.
    return {
        {"L16 full scale to Rgba8", kL16, u16({32767}), PixelFormat::Rgba8, {255, 255, 255, 255}},
        {"L16 full scale to L16", kL16, u16({32767}), PixelFormat::L16, u16({65535})},
        {"L16 half to L16", kL16, u16({16384}), PixelFormat::L16, u16({32769})},
        {"L16 full scale to Rgba16", kL16, u16({32767}), PixelFormat::Rgba16, u16({65535, 65535, 65535, 65535})},
        {"L16 full scale to L16f", kL16, u16({32767}), PixelFormat::L16f, u16({0x3C00})},
        {"L16 full scale to L32f", kL16, u16({32767}), PixelFormat::L32f, f32({1.0f})},
        {"L16 half to L32f takes the 16-bit route", kL16, u16({16384}), PixelFormat::L32f,
         f32({32769.0f * std::bit_cast<float>(0x37800080u)})},
        {"L16 to Rgba32f", kL16, u16({32767}), PixelFormat::Rgba32f, f32({1.0f, 1.0f, 1.0f, 1.0f})},
        {"Rgba8 black to L16", kRgba8, {0, 0, 0, 9}, PixelFormat::L16, u16({85})},
        {"Rgba8 white to L16", kRgba8, {255, 255, 255, 0}, PixelFormat::L16, u16({65535})},
        {"Rgba8 (1, 1, 0) to L8", kRgba8, {1, 1, 0, 0}, PixelFormat::L8, {1}},
        {"Rgba8 (1, 0, 0) to L8", kRgba8, {1, 0, 0, 0}, PixelFormat::L8, {0}},
        {"Rgba8 white to L32f", kRgba8, {255, 255, 255, 0}, PixelFormat::L32f, bytesOf({0x3F800001u})},
        {"Rgba8 white to L16f", kRgba8, {255, 255, 255, 0}, PixelFormat::L16f, u16({0x3C00})},
        {"Rgba8 to Rgba16", kRgba8, {1, 2, 3, 255}, PixelFormat::Rgba16, u16({257, 514, 771, 65535})},
        {"Rgba8 copied", kRgba8, {1, 2, 3, 4}, PixelFormat::Rgba8, {1, 2, 3, 4}},
        {"L32f half to L8", kL32f, f32({0.5f}), PixelFormat::L8, {128}},
        {"L32f half to L16", kL32f, f32({0.5f}), PixelFormat::L16, u16({32768})},
        {"L32f below 0 to L8", kL32f, f32({-3.0f}), PixelFormat::L8, {0}},
        {"L32f above 1 to L8", kL32f, f32({7.5f}), PixelFormat::L8, {255}},
        {"L32f NaN to L8", kL32f, f32({nan}), PixelFormat::L8, {255}},
        {"L32f NaN to Rgba8", kL32f, f32({nan}), PixelFormat::Rgba8, {0, 0, 0, 255}},
        {"L32f to Rgba16f", kL32f, f32({1.0f}), PixelFormat::Rgba16f, u16({0x3C00, 0x3C00, 0x3C00, 0x3C00})},
        {"Rgba32f to L32f", kRgba32f, f32({1.0f, 1.0f, 1.0f, 0.25f}), PixelFormat::L32f, f32({1.0f})},
        {"Rgba32f to Rgba16f", kRgba32f, f32({1.0f, 1.0f, 1.0f, 0.25f}), PixelFormat::Rgba16f,
         u16({0x3C00, 0x3C00, 0x3C00, 0x3400})},
        {"Rgba32f NaN and range to Rgba8",
         kRgba32f,
         f32({nan, -1.0f, 0.5f, 2.0f}),
         PixelFormat::Rgba8,
         {255, 0, 128, 255}},
        {"Rgba32f NaN gray to L8", kRgba32f, f32({nan, 0.0f, 0.0f, 1.0f}), PixelFormat::L8, {0}},
        {"Rgba32f to L16f", kRgba32f, f32({0.5f, 0.5f, 0.5f, 1.0f}), PixelFormat::L16f, u16({0x3800})},
    };
}

// Every working format through export and conversion into the host formats, pixel by pixel.
TEST_F(OutputConversionTest, WorkingFormatsToHostFormats) {
    const std::vector<PixelCase> cases = pixelCases();
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A 16 x 16 image with the pixel at (5, 9); every other pixel holds other bytes.
        const uint32_t pixelBytes = 1u << (formatBitsLog2(c.source) - 3);
        Context* context = test_.context();
        ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 4, 4, c.source);
        ASSERT_TRUE(allocateImageData(test_.handle(), image));
        // With 0x5A everywhere else, a pixel taken from the wrong place gives bytes that do not
        // match.
        std::memset(image->data, 0x5A, 256 * pixelBytes);
        std::memcpy(image->data + tiledPixelIndex(5, 9, 4) * pixelBytes, c.pixel.data(), pixelBytes);
        TextureRecord texture{};
        // The level count is 0, so a whole chain is delivered. Level 0 comes first in the buffer,
        // which is why the offset below needs no base.
        convertOutput(test_.handle(), image, &texture, 0, uint16_t(outputCodeOf(c.destination) << 4));
        // The delivered buffer does not depend on the image, which can go before the bytes are
        // checked.
        release(image);
        ASSERT_NE(texture.buffer, nullptr);
        // Row 9, column 5 is pixel 149 in row order; for Rgba8 that is byte 596.
        const auto* out = static_cast<const uint8_t*>(texture.buffer) + (9 * 16 + 5) * c.expected.size();
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.expected.size()), c.expected);
        contextFree(context, texture.buffer);
    }
}

TEST_F(OutputConversionTest, AnEngineBufferHoldsTheRowsInTheOutputFormat) {
    ImageBuffer* image = grayImage();
    TextureRecord texture{};
    // The rows are read straight after the call with no wait in between: the conversion is
    // complete when convertOutput returns.
    ASSERT_EQ(convertOutput(test_.handle(), image, &texture, 0, uint16_t(VelnorathFormatL16 << 4 | 1)),
              VelnorathSuccess);
    ASSERT_NE(texture.buffer, nullptr);
    EXPECT_EQ(texture.width, 32);
    EXPECT_EQ(texture.height, 16);
    EXPECT_EQ(texture.format, VelnorathFormatL16);
    EXPECT_EQ(texture.channelOrder, 0) << "one channel";
    EXPECT_EQ(texture.mipCount, 1);
    // Rows follow each other without padding, so pixel (x, y) is element y * 32 + x.
    const auto* rows = static_cast<const uint16_t*>(texture.buffer);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(rows[y * 32 + x], expanded(x, y)) << x << ", " << y;
    }
    contextFree(test_.context(), texture.buffer);

    ASSERT_EQ(convertOutput(test_.handle(), image, &texture, 0, uint16_t(VelnorathFormatRgba8 << 4 | 1)),
              VelnorathSuccess);
    EXPECT_EQ(texture.channelOrder, 0xE4);
    // Pixel (7, 3) holds 7003 and expands to 14006, whose top byte is 54.
    EXPECT_EQ(static_cast<const uint8_t*>(texture.buffer)[(3 * 32 + 7) * 4], expanded(7, 3) >> 8);
    contextFree(test_.context(), texture.buffer);
    release(image);
}

TEST_F(OutputConversionTest, CodesOutsideTheTableAreDeliveredAsRgba8) {
    ImageBuffer* image = grayImage();
    for (const uint32_t code : {0x03u, 0x2Fu, 0x5Eu}) {
        SCOPED_TRACE(code);
        TextureRecord texture{};
        convertOutput(test_.handle(), image, &texture, 0, uint16_t(code << 4 | 1));
        ASSERT_NE(texture.buffer, nullptr);
        // The record does not claim a format it was not given.
        EXPECT_EQ(texture.format, VelnorathFormatRgba8);
        EXPECT_EQ(texture.channelOrder, 0xE4);
        // The last pixel, (31, 15), holds 31015, expands to 62031 and gives 242 in 8 bits. The
        // source has no alpha, so that channel is full.
        const auto* pixel = static_cast<const uint8_t*>(texture.buffer) + (15 * 32 + 31) * 4;
        EXPECT_EQ(pixel[0], expanded(31, 15) >> 8);
        EXPECT_EQ(pixel[3], 255);
        contextFree(test_.context(), texture.buffer);
    }
    release(image);
}

// Host side of a delivery into one buffer. The callback is a plain function pointer, so its state
// sits in a singleton that outlives the tests; each test sets pitch and bytes before converting.
struct HostBuffer {
    std::vector<uint8_t> bytes;
    uint64_t pitch = 0;
    uint64_t askedPitch = 0, askedBytes = 0, askedAlignment = 0;
    // No conversion here asks for level 99, so the check for level 0 cannot pass unless the
    // callback ran.
    uint32_t askedLevel = 99;
    static HostBuffer& instance() {
        static HostBuffer buffer;
        return buffer;
    }
    static void* callback(VelnorathHandle*, uint64_t, uint32_t, uint32_t level, VelnorathOutputBufferDescriptor* d,
                          uint64_t bytes, uint64_t alignment) {
        HostBuffer& host = instance();
        host.askedLevel = level;
        // rowPitch works both ways: it arrives with the pitch the engine proposes and leaves with
        // the host's own. It has to be read before it is overwritten below.
        host.askedPitch = d->rowPitch;
        host.askedBytes = bytes;
        host.askedAlignment = alignment;
        d->rowPitch = host.pitch;
        // Nothing is allocated here, so bytes must already hold pitch times the row count.
        return host.bytes.data();
    }
};

TEST_F(OutputConversionTest, AHostBufferReceivesTheRowsAtItsPitch) {
    HostBuffer& host = HostBuffer::instance();
    // Eight bytes more than a row of 32 L8 pixels needs. The host holds 40 * 16 = 640 bytes, while
    // the engine asks for 32 * 16 = 512, worked out from its own pitch.
    host.pitch = 32 + 8;
    host.bytes.assign(host.pitch * 16, 0xAB);
    velnorathContextSetCallback(test_.context(), VelnorathOutputBufferCallbackSlot,
                                reinterpret_cast<void*>(&HostBuffer::callback));
    ImageBuffer* image = grayImage();
    TextureRecord texture{};
    convertOutput(test_.handle(), image, &texture, 3, uint16_t(VelnorathFormatL8 << 4 | 1));
    EXPECT_EQ(texture.buffer, nullptr) << "the buffer is the host's";
    EXPECT_EQ(texture.mipCount, 1);
    EXPECT_EQ(host.askedLevel, 0u);
    EXPECT_EQ(host.askedPitch, 32u);
    EXPECT_EQ(host.askedBytes, 32u * 16);
    EXPECT_EQ(host.askedAlignment, 16u);
    // Each row must start at the host's pitch, and the eight bytes after its pixels must keep
    // their 0xAB.
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(host.bytes[y * host.pitch + x], expanded(x, y) >> 8);
        for (uint32_t x = 32; x < host.pitch; ++x) ASSERT_EQ(host.bytes[y * host.pitch + x], 0xAB) << "padding";
    }
    release(image);
}

// A node image noted as uniform is delivered with its pattern written straight into the rows: the
// same bytes as the export of the image, for every pixel case, in engine buffers and in host buffers
// (a padded pitch takes the export).
TEST_F(OutputConversionTest, AUniformImageIsDeliveredAsItsExport) {
    struct Shape {
        uint8_t log2Width, log2Height;
        uint64_t padding;  // bytes past each row of a host buffer; 0 for an engine buffer
    };
    // 16 x 16 and 64 x 32 go to engine buffers, 32 x 16 to a host buffer with 16 spare bytes per
    // row.
    const Shape shapes[] = {{4, 4, 0}, {6, 5, 0}, {5, 4, 16}};
    HostBuffer& host = HostBuffer::instance();
    Context* context = test_.context();
    for (const PixelCase& c : pixelCases()) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << (1 << shape.log2Width) << " x "
                                            << (1 << shape.log2Height) << ", padding " << shape.padding);
            const uint32_t pixelBytes = 1u << (formatBitsLog2(c.source) - 3);
            // The note takes 16 bytes, whatever the format: a 2-byte L16 pixel is repeated eight
            // times, a 4-byte one four times, and an Rgba32f pixel fills it alone.
            uint32_t pattern[4];
            for (uint32_t i = 0; i < 16; i += pixelBytes)
                std::memcpy(reinterpret_cast<uint8_t*>(pattern) + i, c.pixel.data(), pixelBytes);
            ImageBuffer* image =
                newImageBuffer(&context->imageRecordPool, context, shape.log2Width, shape.log2Height, c.source);
            ASSERT_TRUE(allocateImageData(test_.handle(), image));
            // The image itself must hold the pattern too, because the first pass has no note and
            // exports these pixels.
            for (uint64_t i = 0; i < imageByteSize(image); i += 16) std::memcpy(image->data + i, pattern, 16);

            // For Rgba8 at 32 pixels a row this is 4 * 32 + 16 = 144 bytes.
            const uint64_t pitch = (uint64_t(c.expected.size()) << shape.log2Width) + shape.padding;
            const uint64_t rows = uint64_t(1) << shape.log2Height;
            const uint16_t formatWord = uint16_t(outputCodeOf(c.destination) << 4 | 1);
            // The context is shared by all rounds, so the callback left by a padded shape must be
            // taken out before the next engine buffer.
            velnorathContextSetCallback(context, VelnorathOutputBufferCallbackSlot,
                                        shape.padding != 0 ? reinterpret_cast<void*>(&HostBuffer::callback) : nullptr);
            host.pitch = pitch;
            // The rows as the export writes them, then as the noted image gives them.
            std::vector<uint8_t> delivered[2];
            for (uint32_t noted = 0; noted < 2; ++noted) {
                // Only the second pass sees the note, so the first shows what the export alone
                // delivers.
                if (noted == 1) noteUniformImage(test_.handle(), image, pattern);
                // Refilled for each pass, so bytes left over from the first cannot make the second
                // look right, and the padding starts out equal.
                host.bytes.assign(pitch * rows, 0xAB);
                TextureRecord texture{};
                ASSERT_EQ(convertOutput(test_.handle(), image, &texture, 0, formatWord), VelnorathSuccess);
                ASSERT_EQ(texture.mipCount, 1);
                const uint8_t* bytes = shape.padding != 0 ? host.bytes.data() : static_cast<uint8_t*>(texture.buffer);
                ASSERT_NE(bytes, nullptr);
                delivered[noted].assign(bytes, bytes + pitch * rows);
                // Only an engine buffer is the test's to free; with a host buffer the pointer is
                // null.
                if (texture.buffer != nullptr) contextFree(context, texture.buffer);
            }
            EXPECT_EQ(delivered[0], delivered[1]);
            // Two equal passes could both be wrong, so each row is also held against the expected
            // pixel.
            for (uint64_t y = 0; y < rows; ++y) {
                const uint8_t* row = delivered[1].data() + y * pitch;
                for (uint64_t x = 0; x < (uint64_t(1) << shape.log2Width); ++x) {
                    ASSERT_EQ(std::memcmp(row + x * c.expected.size(), c.expected.data(), c.expected.size()), 0)
                        << x << ", " << y;
                }
            }
            release(image);
            // The record's last reference takes the note: the pool may give the record to any image.
            EXPECT_EQ(uniformImagePattern(test_.handle(), image), nullptr);
        }
    }
}

// ---- Mip chains ---------------------------------------------------------------------------------

// Host buffers per level: every call is recorded; level `refuseFrom` and later get null.
struct LevelBuffers {
    struct Call {
        uint32_t level;
        uint64_t pitch, bytes;
    };
    std::vector<Call> calls;
    // Adding a level may move the inner vectors, but a moved vector keeps its storage, so pointers
    // already handed to the engine stay valid.
    std::vector<std::vector<uint8_t>> buffers;
    uint32_t refuseFrom = 99;

    static LevelBuffers& instance() {
        static LevelBuffers buffers;
        return buffers;
    }
    static void* callback(VelnorathHandle*, uint64_t, uint32_t, uint32_t level, VelnorathOutputBufferDescriptor* d,
                          uint64_t bytes, uint64_t) {
        LevelBuffers& host = instance();
        // Recorded before the refusal, so a refused level counts as a call as well.
        host.calls.push_back({level, d->rowPitch, bytes});
        if (level >= host.refuseFrom) return nullptr;
        // Exactly the size asked for. The pitch is left as proposed, so the rows are tightly
        // packed.
        host.buffers.emplace_back(bytes, 0xAB);
        return host.buffers.back().data();
    }
};

// A uniform Rgba8 image: every level of its chain holds the same colour.
constexpr uint8_t kColour[4] = {10, 200, 31, 255};

ImageBuffer* uniformRgba8(TestHandle& test, uint32_t log2Width, uint32_t log2Height) {
    Context* context = test.context();
    ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, uint8_t(log2Width), uint8_t(log2Height),
                                        uint8_t(PixelFormat::Rgba8));
    EXPECT_TRUE(allocateImageData(test.handle(), image));
    // Every pixel gets the same colour, so storage order can be used here without tiledPixelIndex.
    for (uint64_t i = 0; i < imagePixelCount(image); ++i) std::memcpy(image->data + 4 * i, kColour, 4);
    return image;
}

void expectUniformLevel(const uint8_t* level, uint64_t pixels) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next level.
    for (uint64_t i = 0; i < pixels; ++i) ASSERT_EQ(std::memcmp(level + 4 * i, kColour, 4), 0) << "pixel " << i;
}

TEST_F(OutputConversionTest, AFullChainHalvesDownToOnePixel) {
    // 256 x 64: nine levels, the height staying 1 from level 6 on.
    ImageBuffer* image = uniformRgba8(test_, 8, 6);
    TextureRecord texture{};
    convertOutput(test_.handle(), image, &texture, 0, uint16_t(VelnorathFormatRgba8 << 4));
    ASSERT_NE(texture.buffer, nullptr);
    EXPECT_EQ(texture.mipCount, 9);
    const auto* level = static_cast<const uint8_t*>(texture.buffer);
    // The levels lie one after another: level 0 takes 256 * 64 * 4 = 65536 bytes, so level 1
    // starts there.
    for (uint32_t l = 0; l < 9; ++l) {
        SCOPED_TRACE(l);
        // From level 7 on, 64 >> l is 0, and the maximum keeps the height at one pixel.
        const uint64_t pixels = uint64_t(std::max(1u, 256u >> l)) * std::max(1u, 64u >> l);
        expectUniformLevel(level, pixels);
        level += 4 * pixels;
    }
    contextFree(test_.context(), texture.buffer);
    release(image);
}

TEST_F(OutputConversionTest, HostLevelsAreAskedForOneByOne) {
    LevelBuffers& host = LevelBuffers::instance();
    velnorathContextSetCallback(test_.context(), VelnorathOutputBufferCallbackSlot,
                                reinterpret_cast<void*>(&LevelBuffers::callback));
    ImageBuffer* image = uniformRgba8(test_, 5, 4);  // 32 x 16

    // Five levels asked for: 32 x 16, 16 x 8, 8 x 4, 4 x 2, 2 x 1.
    TextureRecord texture{};
    // A full chain of this image would have six levels; asking for five leaves out the 1 x 1 one.
    convertOutput(test_.handle(), image, &texture, 0, uint16_t((VelnorathFormatRgba8 << 4) | 5));
    EXPECT_EQ(texture.buffer, nullptr);
    EXPECT_EQ(texture.mipCount, 5);
    ASSERT_EQ(host.calls.size(), 5u);
    for (uint32_t l = 0; l < 5; ++l) {
        SCOPED_TRACE(l);
        const uint32_t width = 32u >> l;
        const uint32_t height = 16u >> l;
        EXPECT_EQ(host.calls[l].level, l);
        // The proposed pitch shrinks with the level: 128, 64, 32, 16 and 8 bytes.
        EXPECT_EQ(host.calls[l].pitch, 4u * width);
        EXPECT_EQ(host.calls[l].bytes, 4u * width * height);
        expectUniformLevel(host.buffers[l].data(), uint64_t(width) * height);
    }

    // A host that stops giving buffers at level 2 ends the chain there.
    host.calls.clear();
    host.buffers.clear();
    host.refuseFrom = 2;
    // The level count is 0, so the refusal is what ends this chain: levels 0 and 1 are delivered,
    // and level 2 is asked for and refused.
    convertOutput(test_.handle(), image, &texture, 0, uint16_t(VelnorathFormatRgba8 << 4));
    EXPECT_EQ(texture.buffer, nullptr);
    EXPECT_EQ(texture.mipCount, 2);
    EXPECT_EQ(host.calls.size(), 3u) << "the refused level is the last one asked for";
    expectUniformLevel(host.buffers[1].data(), 16 * 8);
    // The singleton outlives this test, so its calls, buffers and refusal are reset.
    host = LevelBuffers{};
    release(image);
}

// ---- Block codes -------------------------------------------------------------------------------

// A 16 x 16 node with a full chain: levels of 16, 4, 1, 1 and 1 blocks, each level of a uniform
// image made of one repeated block, whose colour0 decodes close to the image's colour.
TEST_F(OutputConversionTest, BlockCodesEncodeEveryLevel) {
    struct Case {
        uint16_t code;
        uint32_t blockBytes;
        uint32_t colourOffset;  // of the colour half in a block; none for Bc4 / Bc5
    };
    // An offset of 99 lies past any block and skips the colour check below. Bc2 and Bc3 put eight
    // bytes of alpha first, so their colour half starts at byte 8.
    const Case cases[] = {
        {VelnorathFormatBc1, 8, 0},  {VelnorathFormatBc2, 16, 8},  {VelnorathFormatBc3, 16, 8},
        {VelnorathFormatBc4, 8, 99}, {VelnorathFormatBc5, 16, 99},
    };
    ImageBuffer* image = uniformRgba8(test_, 4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TextureRecord texture{};
        convertOutput(test_.handle(), image, &texture, 0, uint16_t(c.code << 4));
        ASSERT_NE(texture.buffer, nullptr);
        EXPECT_EQ(texture.format, c.code);
        EXPECT_EQ(texture.channelOrder, 0) << "block codes carry no channel order";
        EXPECT_EQ(texture.width, 16);
        EXPECT_EQ(texture.height, 16);
        ASSERT_EQ(texture.mipCount, 5);
        const auto* blocks = static_cast<const uint8_t*>(texture.buffer);
        // Sides of 16, 8, 4, 2 and 1 pixels, in blocks of 4 x 4; a level smaller than a block
        // still takes a whole one.
        const uint32_t blockCount = 16 + 4 + 1 + 1 + 1;
        for (uint32_t b = 1; b < blockCount; ++b) {
            ASSERT_EQ(std::memcmp(blocks + b * c.blockBytes, blocks, c.blockBytes), 0) << "block " << b;
        }
        if (c.colourOffset < c.blockBytes) {
            uint16_t colour0;
            std::memcpy(&colour0, blocks + c.colourOffset, 2);
            // colour0 packs red, green and blue in 5, 6 and 5 bits. The tolerances are about one
            // step of each: 255 / 31 is roughly 8 and 255 / 63 roughly 4.
            EXPECT_NEAR(double((colour0 >> 11) * 255 / 31), kColour[0], 8.0);
            EXPECT_NEAR(double(((colour0 >> 5) & 63) * 255 / 63), kColour[1], 4.0);
            EXPECT_NEAR(double((colour0 & 31) * 255 / 31), kColour[2], 8.0);
        }
        contextFree(test_.context(), texture.buffer);
    }
    release(image);
}

}  // namespace
}  // namespace velnorath

namespace velnorath {
namespace {

// Every allocation of a conversion refused in turn, with the record and task pools first filled to
// a few places short of a chunk's end, so that each of the conversion's first records and tasks in
// turn is the one that needs a new chunk: the texture is either the one converted with all its
// memory, or OutOfMemory with no buffer and no level. Never pixels the kernels did not write.
TEST(OutputConversionAllocation, ARefusedAllocationNeverDeliversWrongPixels) {
    // The sizes are for a 32 x 16 image. In Bc1 that is 8 x 4 blocks of 8 bytes, or 256, then 64
    // and 16, and one block for each of the three smallest levels.
    const struct {
        const char* name;
        uint16_t formatWord;
        uint64_t bytes;  // of every level
    } outputs[] = {
        {"Bc1 with its mip chain, from L16", uint16_t(VelnorathFormatBc1 << 4), 256 + 64 + 16 + 8 + 8 + 8},
        {"Rgba16f, from L16 through its rows", uint16_t(VelnorathFormatRgba16f << 4 | 1), 32 * 16 * 8},
        {"L8 with its mip chain", uint16_t(VelnorathFormatL8 << 4), 512 + 128 + 32 + 8 + 2 + 1},
    };
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    for (const auto& output : outputs) {
        // Filled by the first run, which refuses nothing, and then kept for both pools and all
        // fill levels: where the pools stand must not change the pixels.
        std::vector<uint8_t> reference;
        for (const bool tasks : {true, false}) {
            for (uint32_t shortOf = 0; shortOf < 8; ++shortOf) {
                uint32_t failed = 0;
                // Round 0 refuses nothing; round n refuses the n-th allocation the conversion
                // makes.
                for (uint64_t failAt = 0;; ++failAt) {
                    SCOPED_TRACE(testing::Message() << output.name << ", " << (tasks ? "task" : "record") << " pool "
                                                    << shortOf << " short of a chunk, allocation " << failAt);
                    // A new handle for each round, so that no chunk or cache from an earlier one
                    // changes which allocation is refused.
                    TestHandle test(test::TestHandleOptions{.coreCount = 1, .countingAllocator = true});
                    ASSERT_TRUE(test.valid());
                    Context* context = test.context();
                    ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 5, 4, kL16);
                    ASSERT_TRUE(allocateImageData(test.handle(), image));
                    auto* pixels = reinterpret_cast<uint16_t*>(image->data);
                    // The largest value is 511 * 61 = 31171, so the remainder never wraps and all
                    // pixels differ. Their order in the image does not matter, since only whole
                    // results are compared.
                    for (uint32_t i = 0; i < 32 * 16; ++i) pixels[i] = uint16_t(i * 61 % 32768);

                    BlockPool* pool = tasks ? &context->kernelTaskPool : &context->imageRecordPool;
                    std::vector<void*> held;
                    // Blocks already taken from the current chunk, such as the image's own record.
                    // A pool without chunks counts as 0.
                    const uint32_t used =
                        pool->chunks != nullptr ? uint32_t(countUsedBlocks(pool) % pool->blocksPerChunk) : 0;
                    // Leaves shortOf free places: with 0 the conversion's first block needs a new
                    // chunk, with 3 the fourth does.
                    for (uint32_t i = used; i < pool->blocksPerChunk - shortOf; ++i)
                        held.push_back(blockPoolAlloc(pool, context));
                    // Taken after the setup and the filling, so that only the conversion's own
                    // allocations are numbered.
                    const uint64_t before = allocator.allocations();
                    allocator.failAllocation(failAt == 0 ? 0 : before + failAt);

                    TextureRecord texture{};
                    const VelnorathErrorCode code = convertOutput(test.handle(), image, &texture, 0, output.formatWord);
                    const uint64_t made = allocator.allocations() - before;
                    // Refusals are switched off, and the count read, before the checks and the
                    // clean-up.
                    allocator.failAllocation(0);
                    if (code == VelnorathSuccess) {
                        ASSERT_NE(texture.buffer, nullptr);
                        const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
                        // Safe lengths come from the table, as the record does not carry a byte
                        // count: output.bytes covers every level.
                        const std::vector<uint8_t> delivered(bytes, bytes + output.bytes);
                        if (reference.empty()) reference = delivered;
                        EXPECT_EQ(delivered, reference);
                        contextFree(context, texture.buffer);
                    } else {
                        EXPECT_EQ(code, VelnorathOutOfMemory);
                        EXPECT_EQ(texture.buffer, nullptr);
                        EXPECT_EQ(texture.mipCount, 0);
                        ++failed;
                    }
                    // The filling blocks go back to the pool they came from while the context is
                    // still there.
                    for (void* block : held) blockPoolFree(pool, context, block);
                    releaseImageBuffer(&context->imageRecordPool, test.handle(), image);
                    // Once failAt is beyond the number of allocations made, nothing was refused,
                    // and higher numbers would only repeat that run. A conversion with 5
                    // allocations thus ends after round 6.
                    if (failAt != 0 && failAt > made) break;
                }
                // At least one refusal must have surfaced as an error; otherwise the loop would
                // have shown nothing about failures.
                EXPECT_GT(failed, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
