/*
 * Turns a finished node image, kept in the engine's tiled layout, into rows of pixels in the
 * format the graph asks for. convertOutput waits for the node's kernels, looks the format code up,
 * gets a destination from the host or the engine, and fills it row by row through
 * convertTiledPixel. That function finds the pixel in tiled order and hands it to the converter
 * for its source format, and the converter then switches on the destination format. The
 * TextureRecord is filled in step by step, so its state on return shows how far the conversion
 * came.
 */
#include "graph/output_conversion.h"

#include <bit>
#include <cstring>

#include "graph/render_job.h"
#include "image/half_float.h"
#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "runtime/context.h"
#include "runtime/handle.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// The converters' constants, bit for bit.
const float kInverse65535 = std::bit_cast<float>(0x37800080u);
// Scales a sum of three 8-bit channels (0 to 765) to a 0 to 1 gray in one multiplication, with no
// integer rounding in between.
const float kInverse765 = std::bit_cast<float>(0x3AAB5602u);
const float kInverse255 = std::bit_cast<float>(0x3B808081u);
const float kThird = std::bit_cast<float>(0x3EAAAAABu);

// Clears bit 5, bit 7 and everything above before the lookup, so codes that differ only there
// share a row: 0x3C and 0x1C both give L16.
constexpr uint32_t kCodeMask = 0x5F;
constexpr uint8_t kChannelsInOrder = 0xE4;

// The code is compared with an already masked value, so a row whose code has a bit outside
// kCodeMask could not match.
struct FormatRow {
    uint16_t code;
    OutputFormatInfo info;
};

// Each info holds the pixel format, the bytes per unit (a pixel, or a 4x4 block for the Bc
// formats) and the encode op, which is 0 for formats written pixel by pixel.
constexpr FormatRow kOutputFormats[] = {
    {0x00, {uint8_t(PixelFormat::Rgba8), 4, 0}},     {0x0C, {uint8_t(PixelFormat::L8), 1, 0}},
    {0x10, {uint8_t(PixelFormat::Rgba16), 8, 0}},    {0x1C, {uint8_t(PixelFormat::L16), 2, 0}},
    {0x40, {uint8_t(PixelFormat::Rgba32f), 16, 0}},  {0x4C, {uint8_t(PixelFormat::L32f), 4, 0}},
    {0x50, {uint8_t(PixelFormat::Rgba16f), 8, 0}},   {0x5C, {uint8_t(PixelFormat::L16f), 2, 0}},
    {0x01, {uint8_t(PixelFormat::Bc1), 8, 0x0500}},  {0x05, {uint8_t(PixelFormat::Bc2), 16, 0x0501}},
    {0x09, {uint8_t(PixelFormat::Bc2), 16, 0x0501}}, {0x0D, {uint8_t(PixelFormat::Bc3), 16, 0x0502}},
    {0x11, {uint8_t(PixelFormat::Bc3), 16, 0x0502}}, {0x19, {uint8_t(PixelFormat::Bc4), 8, 0x0503}},
    {0x15, {uint8_t(PixelFormat::Bc5), 16, 0x0504}},
};

constexpr OutputFormatInfo kRgba8Info = {uint8_t(PixelFormat::Rgba8), 4, 0};

// Truncates toward zero with the processor's semantics (the operand is always in range here).
uint32_t toUnsigned(float x) { return uint32_t(truncateToInt32(x)); }

// min(x, 1) that yields 1 for a NaN, then max(.., 0): the vector converters' clamp.
float clampNanHigh(float x) {
    // A NaN fails the comparison and so takes the 1. Written as x > 1 ? 1 : x, the NaN would reach
    // the next line and come out as 0 instead.
    const float c = x < 1.0f ? x : 1.0f;
    return c > 0.0f ? c : 0.0f;
}
// A NaN gives 0, then at most 1: the scalar converters' clamp.
float clampNanLow(float x) {
    const float c = x > 0.0f ? x : 0.0f;
    return c >= 1.0f ? 1.0f : c;
}

void store8(uint8_t* out, uint32_t v) { out[0] = uint8_t(v); }
// Goes through memcpy because out may have any alignment: the host chooses its buffer and its
// pitch.
void store16(uint8_t* out, uint32_t v) {
    const uint16_t h = uint16_t(v);
    std::memcpy(out, &h, 2);
}
void storeF32(uint8_t* out, float v) { std::memcpy(out, &v, 4); }
void storeGray8(uint8_t* out, uint32_t g) {
    out[0] = out[1] = out[2] = uint8_t(g);
    out[3] = 255;
}
// The alpha is passed in because integer and half-float pixels share this layout but encode one
// differently, as 65535 and as halfOne.
void storeGray16(uint8_t* out, uint32_t g, uint32_t alpha) {
    for (int c = 0; c < 3; ++c) store16(out + 2 * c, g);
    store16(out + 6, alpha);
}
void storeGrayF32(uint8_t* out, float g) {
    for (int c = 0; c < 3; ++c) storeF32(out + 4 * c, g);
    storeF32(out + 12, 1.0f);
}

// An engine-layout L16 sample exported to the host's range: e(v) = (v << 1) + (v >> 14).
uint32_t expandL16(uint16_t v) { return uint16_t((v << 1) + (v >> 14)); }

// Expects v already widened by expandL16, so that the engine's 32767 arrives as 65535. The 8-bit
// cases keep the high byte without rounding: 0x80FF gives 0x80.
void fromL16Host(uint32_t v, uint32_t dst, uint8_t* out) {
    switch (PixelFormat(dst)) {
        case PixelFormat::L8:
            store8(out, v >> 8);
            break;
        case PixelFormat::L16:
            store16(out, v);
            break;
        case PixelFormat::Rgba8:
            storeGray8(out, v >> 8);
            break;
        case PixelFormat::Rgba16:
            storeGray16(out, v, 65535);
            break;
        case PixelFormat::L16f:
            store16(out, floatToHalf(float(v) * kInverse65535));
            break;
        case PixelFormat::L32f:
            storeF32(out, float(v) * kInverse65535);
            break;
        case PixelFormat::Rgba16f: {
            const uint16_t h = floatToHalf(float(v) * kInverse65535);
            storeGray16(out, h, halfOne);
            break;
        }
        default:
            storeGrayF32(out, float(v) * kInverse65535);
            break;  // Rgba32f
    }
}

// Integer targets clamp, scale and add 0.5 before truncating, which rounds to nearest: 0.5 becomes
// 127.5 + 0.5 = 128 in 8 bits, and 1.0 stays 255. The two clamps are not interchangeable: a NaN
// becomes full scale in L8 and L16 but 0 in Rgba8 and Rgba16. The float targets are not clamped,
// so values outside 0 to 1 pass through.
void fromL32f(float x, uint32_t dst, uint8_t* out) {
    switch (PixelFormat(dst)) {
        case PixelFormat::L8:
            store8(out, toUnsigned(clampNanHigh(x) * 255.0f + 0.5f));
            break;
        case PixelFormat::L16:
            store16(out, toUnsigned(clampNanHigh(x) * 65535.0f + 0.5f));
            break;
        case PixelFormat::Rgba8:
            storeGray8(out, toUnsigned(clampNanLow(x) * 255.0f + 0.5f));
            break;
        case PixelFormat::Rgba16:
            storeGray16(out, toUnsigned(clampNanLow(x) * 65535.0f + 0.5f), 65535);
            break;
        case PixelFormat::L16f:
            store16(out, floatToHalf(x));
            break;
        case PixelFormat::L32f:
            storeF32(out, x);
            break;
        case PixelFormat::Rgba16f:
            storeGray16(out, floatToHalf(x), halfOne);
            break;  // gray as (g, g, g, 1)
        default:
            storeGrayF32(out, x);
            break;
    }
}

void fromRgba8(const uint8_t* px, uint32_t dst, uint8_t* out) {
    // Alpha has no part in the gray value.
    const uint32_t s = uint32_t(px[0]) + px[1] + px[2];
    switch (PixelFormat(dst)) {
        case PixelFormat::L8:
            // Adding 1 makes the integer division round to nearest: a sum of 1 gives 0, 2 gives 1,
            // and 765 gives 255.
            store8(out, (s + 1) / 3);
            break;
        case PixelFormat::L16: {
            const uint32_t n = (s + 1) * 257 / 3;
            // White needs this limit: 766 * 257 / 3 is 65620, which store16 would cut to 84. A sum
            // of 764 gives exactly 65535.
            store16(out, n < 65535 ? n : 65535);
            break;
        }
        case PixelFormat::Rgba8:
            std::memcpy(out, px, 4);
            break;
        case PixelFormat::Rgba16:
            // Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes
            // 65535.
            for (int c = 0; c < 4; ++c) store16(out + 2 * c, uint32_t(px[c]) * 257);
            break;
        case PixelFormat::L16f:
            store16(out, floatToHalf(float(s) * kInverse765));
            break;
        case PixelFormat::L32f:
            storeF32(out, float(s) * kInverse765);
            break;
        case PixelFormat::Rgba16f:
            for (int c = 0; c < 4; ++c) store16(out + 2 * c, floatToHalf(float(px[c]) * kInverse255));
            break;
        default:
            for (int c = 0; c < 4; ++c) storeF32(out + 4 * c, float(px[c]) * kInverse255);
            break;
    }
}

void fromRgba32f(const float* px, uint32_t dst, uint8_t* out) {
    // A NaN in red, green or blue makes the whole mean NaN, which the L8 and L16 cases store as 0.
    // The per-channel integer cases below turn only the affected channel into full scale.
    const float m = ((px[0] + px[1]) + px[2]) * kThird;
    switch (PixelFormat(dst)) {
        case PixelFormat::L8:
            store8(out, toUnsigned(clampNanLow(m) * 255.0f + 0.5f));
            break;
        case PixelFormat::L16:
            store16(out, toUnsigned(clampNanLow(m) * 65535.0f + 0.5f));
            break;
        case PixelFormat::Rgba8:
            for (int c = 0; c < 4; ++c) out[c] = uint8_t(toUnsigned(clampNanHigh(px[c]) * 255.0f + 0.5f));
            break;
        case PixelFormat::Rgba16:
            for (int c = 0; c < 4; ++c) store16(out + 2 * c, toUnsigned(clampNanHigh(px[c]) * 65535.0f + 0.5f));
            break;
        case PixelFormat::L16f:
            store16(out, floatToHalf(m));
            break;  // the gray value as for L32f
        case PixelFormat::L32f:
            storeF32(out, m);
            break;
        case PixelFormat::Rgba16f:
            for (int c = 0; c < 4; ++c) store16(out + 2 * c, floatToHalf(px[c]));
            break;
        default:
            std::memcpy(out, px, 16);
            break;
    }
}

// Where the level-0 buffer comes from: the host's callback when it returns one, else the engine.
uint8_t* levelBuffer(Handle* handle, uint32_t outputIndex, uint64_t tightPitch, uint64_t bytes, uint64_t* pitch,
                     TextureRecord* texture) {
    *pitch = tightPitch;
    auto callback = contextCallback<VelnorathOutputBufferCallback>(handle->context, VelnorathOutputBufferCallbackSlot);
    if (callback != nullptr) {
        // The descriptor starts at the tight pitch, so a host that leaves it alone gets rows
        // without gaps.
        VelnorathOutputBufferDescriptor descriptor{tightPitch};
        const uint64_t userData = handle->jobs != nullptr ? handle->jobs->userData : 0;
        void* buffer = callback(handle, userData, outputIndex, 0, &descriptor, bytes, 16);
        // A null from the host is not an error; control falls through to the engine's own
        // allocation.
        if (buffer != nullptr) {
            // A pitch below the tight one would overlap the rows: the rows are then written tight.
            if (descriptor.rowPitch > tightPitch) *pitch = descriptor.rowPitch;
            // The record names a buffer only when the engine allocated it; null here marks pixels
            // that live in the host's memory.
            texture->buffer = nullptr;
            return static_cast<uint8_t*>(buffer);
        }
    }
    auto* buffer = static_cast<uint8_t*>(contextAlloc(handle->context, bytes, 64));
    texture->buffer = buffer;
    return buffer;
}

// These are the four formats convertTiledPixel can decode. Its default case reads 16 bytes as
// Rgba32f, so another format let through here would be misread.
bool isWorkingFormat(uint32_t format) {
    return format == uint32_t(PixelFormat::L16) || format == uint32_t(PixelFormat::L32f) ||
           format == uint32_t(PixelFormat::Rgba8) || format == uint32_t(PixelFormat::Rgba32f);
}

}  // namespace

OutputFormatInfo outputFormatInfo(uint32_t code) {
    const uint32_t masked = code & kCodeMask;
    for (const FormatRow& row : kOutputFormats) {
        if (row.code == masked) return row.info;
    }
    // The lookup cannot fail: a code without a row is treated as Rgba8.
    return kRgba8Info;
}

// The caller must make sure that the image has data and a working format, and that x and y lie
// inside it; none of this is checked here.
void convertTiledPixel(const ImageBuffer* image, uint32_t x, uint32_t y, uint32_t dstFormat, uint8_t* out) {
    const uint32_t format = image->format & PixelFormatMask;
    const uint64_t index = tiledPixelIndex(int32_t(x), int32_t(y), image->log2Width);
    // The log2 of the bits per pixel less 3 is the log2 of the bytes: Rgba8 has 32 bits, so 5 - 3
    // = 2 and the index is multiplied by 4.
    const uint8_t* px = image->data + (index << (formatBitsLog2(format) - 3));
    switch (PixelFormat(format)) {
        case PixelFormat::L16: {
            uint16_t v;
            std::memcpy(&v, px, 2);
            fromL16Host(expandL16(v), dstFormat, out);
            break;
        }
        case PixelFormat::L32f: {
            float v;
            std::memcpy(&v, px, 4);
            fromL32f(v, dstFormat, out);
            break;
        }
        case PixelFormat::Rgba8:
            fromRgba8(px, dstFormat, out);
            break;
        default: {
            float v[4];
            std::memcpy(v, px, 16);
            fromRgba32f(v, dstFormat, out);
            break;
        }
    }
}

// Returns VelnorathSuccess on every path, even with no image or no buffer, so a caller must look
// at the record to learn whether pixels were written.
VelnorathErrorCode convertOutput(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                 uint16_t formatWord) {
    *texture = TextureRecord{};
    if (image == nullptr) return VelnorathSuccess;
    finishNodeKernels(handle);  // the node's pixels are complete from here on

    // Drops the low four bits, which hold the mip level count.
    const uint32_t code = formatWord >> 4;
    OutputFormatInfo info = outputFormatInfo(code);
    uint8_t recordCode = uint8_t(code);
    if (info.encodeOpCode != 0) {
        // No block encoder yet: the texture is delivered uncompressed, and says so.
        info = kRgba8Info;
        recordCode = 0x00;
    }
    const uint32_t width = imageWidth(image);
    const uint32_t height = imageHeight(image);
    // The product is taken in 64 bits, as is the byte count derived from it below.
    const uint64_t tightPitch = uint64_t(info.unitBytes) * width;
    uint64_t pitch = tightPitch;
    uint8_t* buffer = levelBuffer(handle, outputIndex, tightPitch, tightPitch * height, &pitch, texture);
    texture->width = uint16_t(width);
    texture->height = uint16_t(height);
    texture->format = recordCode;
    texture->channelOrder = isColourFormat(info.pixelFormat) ? kChannelsInOrder : 0;
    if (buffer == nullptr) return VelnorathSuccess;  // no memory: no level written

    const uint32_t format = image->format;
    const bool readable = imageHasData(image) && isWorkingFormat(format);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer + y * pitch;
        if (!readable) {
            // Clears just the pixels of the row; with a wider host pitch the padding after them is
            // left untouched.
            std::memset(row, 0, tightPitch);  // an image without pixels reads as zero
            continue;
        }
        // Rows advance by pitch and pixels by unitBytes: at 1024 Rgba8 pixels and a host pitch of
        // 4352, row 1 starts at byte 4352 although row 0 ends at 4096.
        for (uint32_t x = 0; x < width; ++x) convertTiledPixel(image, x, y, info.pixelFormat, row + x * info.unitBytes);
    }
    // Set only after the rows are written, so the early returns above leave the count as the reset
    // made it.
    texture->mipCount = 1;
    return VelnorathSuccess;
}

}  // namespace velnorath
