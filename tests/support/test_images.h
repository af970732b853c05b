// Test images in every pixel format, built from plain row-order samples and read back to them,
// independently of the engine's import and export kernels: the address arithmetic here is written
// from the layout's formula, not taken from the engine. Also seeded random images with the edge
// values of each format mixed in, and a bit-exact comparison that names the first differing sample.
//
// A RowImage is what a kernel test holds: samples in row order (row 0 first, channels of a pixel
// together). writeRowImage / readRowImage move it into and out of an engine ImageBuffer: tiled for
// images in the engine's layout of at least 16 x 16 pixels, byte for byte for images in the host's
// layout (plain rows), block formats and scratch blocks smaller than a tile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"

struct VelnorathHandle;

namespace velnorath::test {

// ---- Addressing ----------------------------------------------------------------------------------

// Index of pixel (x, y) in the micro-tiled layout of an image 1 << log2Width pixels wide: bands of
// 16 rows, strips of 4 x 16 pixels stored row by row, four strips to a 16 x 16 tile.
constexpr uint32_t tiledPixelIndex(uint32_t x, uint32_t y, uint32_t log2Width) {
    return (x & 3) + ((y & 15) << 2) + ((x >> 2) << 6) + ((y >> 4) << (log2Width + 4));
}
// Coordinates of pixel i (0 to 255) of tile (tileX, tileY), i counted in the tile's memory order.
constexpr uint32_t tilePixelX(uint32_t tileX, uint32_t i) { return tileX * 16 + (i & 3) + ((i >> 6) << 2); }
constexpr uint32_t tilePixelY(uint32_t tileY, uint32_t i) { return tileY * 16 + ((i >> 2) & 15); }
// First byte of tile (tileX, tileY) of an image in the engine's layout.
uint8_t* imageTile(const ImageBuffer* image, uint32_t tileX, uint32_t tileY);

// A coordinate taken back into 0 .. size - 1 by repeating the image, or by replicating its edge.
constexpr int32_t wrapCoordinate(int32_t v, uint32_t size) {
    const int32_t s = int32_t(size);
    const int32_t r = v % s;
    return r < 0 ? r + s : r;
}
constexpr int32_t clampCoordinate(int32_t v, uint32_t size) {
    return v < 0 ? 0 : v >= int32_t(size) ? int32_t(size) - 1 : v;
}
// The same under a task's EdgeModeFlags (NoWrapX 0x1, NoWrapY 0x2): a set bit clamps that axis.
constexpr int32_t edgeX(int32_t x, uint32_t width, uint32_t edgeMode) {
    return (edgeMode & 0x1) != 0 ? clampCoordinate(x, width) : wrapCoordinate(x, width);
}
constexpr int32_t edgeY(int32_t y, uint32_t height, uint32_t edgeMode) {
    return (edgeMode & 0x2) != 0 ? clampCoordinate(y, height) : wrapCoordinate(y, height);
}

// ---- Row-order images ----------------------------------------------------------------------------

struct ImageShape {
    PixelFormat format = PixelFormat::NoFormat;
    uint32_t log2Width = 0;
    uint32_t log2Height = 0;
    bool hostLayout = false;  // plain rows (and 16-bit gray over 0..65535) instead of the tiled layout

    uint8_t formatByte() const { return velnorath::formatByte(format, hostLayout); }
    uint32_t width() const { return 1u << log2Width; }
    uint32_t height() const { return 1u << log2Height; }
    bool operator==(const ImageShape&) const = default;
};
// Shape of an engine image.
ImageShape shapeOf(const ImageBuffer* image);

// True for the formats whose pixels are whole bytes (0 to 7).
inline bool hasPixelSamples(PixelFormat format) { return uint32_t(format) < 8; }
// Samples of a format: channels per pixel and bytes per channel. Formats without whole-byte pixels
// (block formats, codes without meaning) are held as plain bytes: one channel of one byte per byte.
inline uint32_t channelCount(PixelFormat format) {
    if (!hasPixelSamples(format)) return 1;
    return (uint32_t(format) & 2) != 0 ? 4 : 1;
}
inline uint32_t channelBytes(PixelFormat format) {
    switch (format) {
        case PixelFormat::L16:
        case PixelFormat::Rgba16:
        case PixelFormat::L16f:
        case PixelFormat::Rgba16f:
            return 2;
        case PixelFormat::L32f:
        case PixelFormat::Rgba32f:
            return 4;
        default:
            return 1;
    }
}

class RowImage {
public:
    // An absent image: as a task input it leaves NullImage in its slot.
    RowImage() = default;
    // Every sample zero.
    explicit RowImage(const ImageShape& shape);

    const ImageShape& shape() const { return shape_; }
    PixelFormat format() const { return shape_.format; }
    bool present() const { return shape_.format != PixelFormat::NoFormat; }
    uint32_t width() const { return shape_.width(); }
    uint32_t height() const { return shape_.height(); }
    uint32_t channels() const { return channelCount(shape_.format); }
    uint64_t sampleCount() const { return bytes_.size() / channelBytes(shape_.format); }

    // Sample c of pixel (x, y). The type must have the format's channel size: u8 for L8 and Rgba8
    // (and raw bytes), u16 for L16, Rgba16 and the half floats, f32 for L32f and Rgba32f.
    uint8_t& u8(uint32_t x, uint32_t y, uint32_t c = 0) { return at<uint8_t>(x, y, c); }
    uint16_t& u16(uint32_t x, uint32_t y, uint32_t c = 0) { return at<uint16_t>(x, y, c); }
    float& f32(uint32_t x, uint32_t y, uint32_t c = 0) { return at<float>(x, y, c); }
    uint8_t u8(uint32_t x, uint32_t y, uint32_t c = 0) const { return const_cast<RowImage*>(this)->u8(x, y, c); }
    uint16_t u16(uint32_t x, uint32_t y, uint32_t c = 0) const { return const_cast<RowImage*>(this)->u16(x, y, c); }
    float f32(uint32_t x, uint32_t y, uint32_t c = 0) const { return const_cast<RowImage*>(this)->f32(x, y, c); }

    // Every sample in order, for kernels that treat pixels alike.
    template <typename T>
    std::span<T> samples() {
        checkType(sizeof(T));
        return {reinterpret_cast<T*>(bytes_.data()), bytes_.size() / sizeof(T)};
    }
    template <typename T>
    std::span<const T> samples() const {
        checkType(sizeof(T));
        return {reinterpret_cast<const T*>(bytes_.data()), bytes_.size() / sizeof(T)};
    }
    // The bit pattern of sample i (zero-extended), which comparisons use. Inline copies of a fixed
    // size: the scalar references read every sample through these.
    uint32_t sampleBits(uint64_t i) const {
        const uint8_t* at = bytes_.data();
        switch (channelBytes(shape_.format)) {
            case 4: {
                uint32_t bits = 0;
                std::memcpy(&bits, at + i * 4, 4);
                return bits;
            }
            case 2: {
                uint16_t bits = 0;
                std::memcpy(&bits, at + i * 2, 2);
                return bits;
            }
            default:
                return at[i];
        }
    }
    void setSampleBits(uint64_t i, uint32_t bits) {
        uint8_t* at = bytes_.data();
        switch (channelBytes(shape_.format)) {
            case 4:
                std::memcpy(at + i * 4, &bits, 4);
                break;
            case 2: {
                const uint16_t low = uint16_t(bits);
                std::memcpy(at + i * 2, &low, 2);
                break;
            }
            default:
                at[i] = uint8_t(bits);
        }
    }

    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    template <typename T>
    T& at(uint32_t x, uint32_t y, uint32_t c) {
        checkType(sizeof(T));
        if (x >= width() || y >= height() || c >= channels()) {
            std::fprintf(stderr, "RowImage: sample (%u, %u) channel %u outside the image\n", x, y, c);
            std::abort();
        }
        return reinterpret_cast<T*>(bytes_.data())[(uint64_t(y) * width() + x) * channels() + c];
    }
    void checkType(size_t bytes) const;

    ImageShape shape_;
    std::vector<uint8_t> bytes_;
};

// ---- Engine images -------------------------------------------------------------------------------

// The byte every fresh output and scratch tile of the kernel bench is filled with: a pixel nobody
// wrote reads 0xCD (52685 in L16, out of range; -4.3e-8 in floats).
inline constexpr uint8_t kCanaryByte = 0xCD;

// Copies the samples into an image of the same shape (see the file comment for the layouts).
void writeRowImage(ImageBuffer* image, const RowImage& rows);
RowImage readRowImage(const ImageBuffer* image);
// out(x, y) = in(y, x), sample bits moved unchanged; the sides swap.
RowImage transposed(const RowImage& in);
// Rows [firstRow, firstRow + 2^log2Rows) of an image, as an image of their own.
RowImage rowsOf(const RowImage& image, uint32_t firstRow, uint32_t log2Rows);
// Fills with the canary byte, or with the memory-poison pattern while a test sets one (so that a
// kernel test under two patterns shows whether a kernel reads memory it was not given).
void fillCanary(void* block, uint64_t bytes);
void fillCanary(ImageBuffer* image);

// Owns one reference to an engine image with pixel memory: a record from the context's pool with
// memory from the handle's size-class cache, or (without a handle) a plain record and aligned
// memory, for tests that call a kernel without tasks.
// NOTE: a plain record must not outlive its tasks: it is freed here, whatever its reference count.
class TestImage {
public:
    TestImage(VelnorathHandle* handle, const RowImage& rows);
    // Canary-filled.
    TestImage(VelnorathHandle* handle, const ImageShape& shape);
    explicit TestImage(const RowImage& rows);
    ~TestImage();
    TestImage(TestImage&& other) noexcept;
    TestImage& operator=(TestImage&& other) noexcept;
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    ImageBuffer* get() const { return image_; }
    RowImage rows() const { return readRowImage(image_); }

private:
    void allocate(const ImageShape& shape);
    void release();

    VelnorathHandle* handle_ = nullptr;
    ImageBuffer* image_ = nullptr;
};

// ---- Seeded Rgba8 pattern -------------------------------------------------------------------------

// Channel c of pixel (x, y) of the pattern with this seed: a hash, so a pixel written to the wrong
// place or by the wrong pass shows.
inline uint8_t patternByte(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
    uint32_t h = (x * 0x9E3779B1u) ^ ((y + seed) * 0x85EBCA77u) ^ (channel * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return uint8_t(h >> 24);
}
// Fills the Rgba8 tile (tileX, tileY) of an image in the engine's layout with the pattern.
inline void fillPatternTile(uint8_t* tile, uint32_t tileX, uint32_t tileY, uint32_t seed) {
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t x = tilePixelX(tileX, i), y = tilePixelY(tileY, i);
        for (uint32_t c = 0; c < 4; ++c) tile[i * 4 + c] = patternByte(x, y, c, seed);
    }
}
// out = in + add, byte by byte (wrapping), over one Rgba8 tile.
inline void addToTile(uint8_t* out, const uint8_t* in, uint8_t add) {
    for (uint32_t i = 0; i < 1024; ++i) out[i] = uint8_t(in[i] + add);
}
// Samples of an Rgba8 image in the engine's layout that differ from the pattern plus add.
inline uint32_t patternMismatches(const ImageBuffer* img, uint32_t seed, uint8_t add) {
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < imageHeight(img); ++y) {
        for (uint32_t x = 0; x < imageWidth(img); ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                const uint8_t got = img->data[uint64_t(tiledPixelIndex(x, y, img->log2Width)) * 4 + c];
                if (got != uint8_t(patternByte(x, y, c, seed) + add)) ++mismatches;
            }
        }
    }
    return mismatches;
}

// ---- Random images -------------------------------------------------------------------------------

struct RandomOptions {
    uint32_t edgeEvery = 8;  // about one sample in this many is an edge value; 0 for none
    bool nonFinite = true;   // float and half formats: NaNs and infinities among the edge values
    // Engine-layout L16: also samples above 32767 (32768, 49152, 65535), for the kernels that must
    // cope with such input; by default L16 stays in its 15-bit range.
    bool l16OutOfRange = false;
};

// Samples from std::mt19937 seeded with seed, with edge values mixed in: 0 and the maximum
// (32767 for engine L16, 255 for 8-bit), the middle of the range; for floats 0, -0, 1, denormals,
// huge values, NaNs and infinities. Ordinary float samples lie in [0, 1).
RowImage randomImage(const ImageShape& shape, uint32_t seed, const RandomOptions& options = {});
// The edge values randomImage mixes into samples of this shape, as bit patterns.
std::vector<uint32_t> edgeValues(const ImageShape& shape, const RandomOptions& options = {});
// A lookup table of the shape's format with seeded entries, no edge values: 15-bit for L16, bytes
// for Rgba8, floats in [-0.5, 1.5) for the float formats.
RowImage randomTable(const ImageShape& shape, uint32_t seed);

// ---- Comparison ----------------------------------------------------------------------------------

// Bit for bit (a NaN equals only the same NaN, -0 differs from 0). On failure: how many samples
// differ and the first of them as (x, y) channel c, got and want.
::testing::AssertionResult sameSamples(const RowImage& got, const RowImage& want);
// Sample i of the image in its format's terms: "(x, y) channel c" (or "byte i"), and with its value.
std::string samplePosition(const RowImage& image, uint64_t i);
std::string describeSample(const RowImage& image, uint64_t i);

}  // namespace velnorath::test
