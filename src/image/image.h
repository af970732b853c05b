// The image record every kernel, planner and converter works with, the pixel format codes and
// their sizes, and the small size and format queries built on them.
#pragma once

#include <bit>
#include <cstdint>

namespace velnorath {

// Low five bits of an image's format byte.
enum class PixelFormat : uint8_t {
    L8 = 0,
    L16 = 1,
    Rgba8 = 2,
    Rgba16 = 3,
    L16f = 4,
    L32f = 5,
    Rgba16f = 6,
    Rgba32f = 7,
    Bc1 = 8,
    Bc2 = 9,
    Bc3 = 10,
    Bc4 = 11,
    Bc5 = 12,
    Block4bppA = 16,
    Block4bppB = 17,
    NoFormat = 31,
};

constexpr uint32_t PixelFormatMask = 31;
// Bit 5 of the format byte: plain host rows (16-bit samples over 0..65535) instead of the
// engine's micro-tiled layout (L16 over 0..32767).
constexpr uint32_t HostLayoutFlag = 0x20;

// The format byte of a pixel format, optionally in the host's layout.
constexpr uint8_t formatByte(PixelFormat format, bool hostLayout = false) {
    return uint8_t(uint32_t(format) | (hostLayout ? HostLayoutFlag : 0u));
}
constexpr PixelFormat pixelFormatOf(uint32_t format) { return PixelFormat(format & PixelFormatMask); }

// Log2 of the bits per pixel, indexed by format & 31; 0 (one bit) for codes without meaning.
extern const uint32_t PixelFormatBitsTable[32];

// Reference-counted description of one image. Width and height are powers of two; node images
// are 16 to 16384 pixels on a side, smaller records are scratch blocks read as bytes.
struct ImageBuffer {
    uint8_t* data;  // first pixel byte; null until allocated; a host pointer when not owned
    uint8_t owned;  // 1: data is a size-class cache block that returns there with the last reference
    uint8_t log2Width;
    uint8_t log2Height;
    uint8_t format;    // bits 0-4 PixelFormat, bit 5 HostLayoutFlag, bits 6-7 unused
    int32_t refCount;  // holders; changed only by the planning thread, never atomically
};
static_assert(sizeof(ImageBuffer) == 16, "records are copied as 16 bytes");

// The static empty image of every absent task slot: format NoFormat, no data, never counted.
extern ImageBuffer NullImage;
inline ImageBuffer* nullImage() { return &NullImage; }

// Fills a record with the given size and format, no data, not owned, one reference (the
// creator's). Taking the record from its pool is the caller's step.
inline void initImageBuffer(ImageBuffer* img, uint32_t log2Width, uint32_t log2Height, uint32_t format) {
    img->data = nullptr;
    img->owned = 0;
    img->log2Width = uint8_t(log2Width);
    img->log2Height = uint8_t(log2Height);
    img->format = uint8_t(format);
    img->refCount = 1;
}

// One more holder. NullImage is never counted.
inline void addImageReference(ImageBuffer* img) {
    if (img != &NullImage) img->refCount++;
}

// One holder fewer; true when that was the last one, so that the caller returns the data block and
// the record. NullImage is never counted and never reports a last reference.
inline bool dropImageReference(ImageBuffer* img) {
    if (img == &NullImage) return false;
    return --img->refCount == 0;
}

// ---- Size and format queries ---------------------------------------------------------------

inline uint32_t imageWidth(const ImageBuffer* img) { return 1u << img->log2Width; }
inline uint32_t imageHeight(const ImageBuffer* img) { return 1u << img->log2Height; }
inline uint32_t imagePixelCount(const ImageBuffer* img) { return 1u << (img->log2Width + img->log2Height); }

inline uint32_t formatBitsLog2(uint32_t format) { return PixelFormatBitsTable[format & PixelFormatMask]; }
inline uint32_t bitsPerPixel(const ImageBuffer* img) { return 1u << formatBitsLog2(img->format); }

// NOTE: below one byte (NullImage, a block format under 2 x 2 pixels) this wraps around; such
// records are never sized.
inline uint32_t imageByteSizeLog2(const ImageBuffer* img) {
    return uint32_t(img->log2Width) + img->log2Height + formatBitsLog2(img->format) - 3;
}
// 64 bits: a 16384 x 16384 Rgba32f image has 4 GiB. Equal to 1 << imageByteSizeLog2 wherever that
// is defined; records smaller than one byte give 0 rather than an undefined shift.
inline uint64_t imageByteSize(const ImageBuffer* img) {
    return (uint64_t(1) << (uint32_t(img->log2Width) + img->log2Height + formatBitsLog2(img->format))) >> 3;
}

// Block-compressed: every code from 8 to 31, the codes without meaning and NoFormat included.
inline bool isCompressedFormat(uint32_t format) { return (format & 0x18) != 0; }
// Rgba8, Rgba16, Rgba16f, Rgba32f and every block code except Bc4.
inline bool isColourFormat(uint32_t format) {
    uint32_t f = format & PixelFormatMask;
    return f < 8 ? (f & 2) != 0 : f != uint32_t(PixelFormat::Bc4);
}
// L16f, L32f, Rgba16f, Rgba32f.
inline bool isFloatFormat(uint32_t format) {
    uint32_t f = format & PixelFormatMask;
    return f < 8 && (f & 4) != 0;
}
inline bool isHostLayout(uint32_t format) { return ((format >> 5) & 1) != 0; }

inline bool isCompressedFormat(const ImageBuffer* img) { return isCompressedFormat(img->format); }
inline bool isColourFormat(const ImageBuffer* img) { return isColourFormat(img->format); }
inline bool isFloatFormat(const ImageBuffer* img) { return isFloatFormat(img->format); }
inline bool isHostLayout(const ImageBuffer* img) { return isHostLayout(img->format); }

inline bool sameImageSize(const ImageBuffer* a, const ImageBuffer* b) {
    return a->log2Width == b->log2Width && a->log2Height == b->log2Height;
}
inline bool imageHasData(const ImageBuffer* img) { return img != nullptr && img->data != nullptr; }

// Entry of a working format in a family laid out as groups of four (L16, L32f, Rgba8, Rgba32f).
// NOTE: format must already be masked with 31; a format byte with HostLayoutFlag would add 8.
inline uint32_t variantForFormat(uint32_t base, uint32_t format) { return base + (format & 2) + (format >> 2); }

// ---- Small integer functions -----------------------------------------------------------------

// Index of the highest set bit; x must be above 0.
inline uint32_t log2Floor(uint32_t x) { return uint32_t(std::bit_width(x)) - 1; }
// log2Floor(x), plus 1 unless x is a power of two.
inline uint32_t log2Ceil(uint32_t x) { return log2Floor(x) + ((x & (x - 1)) != 0 ? 1 : 0); }
// True for 0 as well.
inline bool isPowerOfTwo(uint32_t x) { return (x & (x - 1)) == 0; }
// Smallest power of two at least x, for x of at least 2; 0 once that no longer fits in 32 bits.
inline uint32_t nextPowerOfTwo(uint32_t x) { return uint32_t(uint64_t(1) << (log2Floor(x - 1) + 1)); }

}  // namespace velnorath
