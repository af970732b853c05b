/*
 * Turns one mip level of a delivered texture into 8-bit rows and hands them to stb_image_write as
 * a PNG. A level's position is found by adding up the byte sizes of the levels before it, so the
 * size calculation and the pixel conversion must agree on the layout. Both ask blockFormatOf first
 * and fall back to the uncompressed table only when it yields nothing. No state is kept between
 * calls, and the texture's buffer is only read.
 */
#include "render/texture_files.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "render/block_decode.h"

namespace velnorath::tools {

namespace {

// Rebuilds the value from its bit fields: 0x3C00 has exponent 15 and mantissa 0, giving 1024 *
// 2^-10 = 1.0. Exponent 0 has no implicit leading 1024, which covers zero and subnormals.
float halfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 31;
    const int mantissa = h & 1023;
    float v = 0.0f;
    if (exponent == 0) {
        v = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa != 0 ? NAN : INFINITY;
    } else {
        v = std::ldexp(float(mantissa + 1024), exponent - 25);
    }
    return (h & 0x8000) != 0 ? -v : v;
}

uint8_t unitToByte(float v) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer would
    // be undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Adding 0.5 rounds to nearest: 0.5 becomes 128.
    return uint8_t(v * 255.0f + 0.5f);
}

// The host pixel layout of an uncompressed texture's format code: channels and channel type.
// Codes outside the table are Rgba8 (the engine delivers an unknown code as Rgba8).
struct HostLayout {
    int channels;
    int kind;  // 1 u8, 2 u16, 3 f16, 4 f32
    uint32_t channelBytes() const { return kind == 1 ? 1 : kind == 4 ? 4 : 2; }
};

HostLayout hostLayoutOf(uint32_t code) {
    // The mask ignores bits 5 and 7 and everything above, so codes differing only there share a
    // layout.
    switch (code & 0x5F) {
        case VelnorathFormatL8:
            return {1, 1};
        case VelnorathFormatRgba16:
            return {4, 2};
        case VelnorathFormatL16:
            return {1, 2};
        case VelnorathFormatRgba32f:
            return {4, 4};
        case VelnorathFormatL32f:
            return {1, 4};
        case VelnorathFormatRgba16f:
            return {4, 3};
        case VelnorathFormatL16f:
            return {1, 3};
        default:
            return {4, 1};
    }
}

// An uncompressed level as 8-bit channels; wider formats are scaled to 8 bits.
std::vector<uint8_t> pixelsOfLevel(const uint8_t* bytes, uint32_t width, uint32_t height, const HostLayout& layout) {
    const uint32_t channelBytes = layout.channelBytes();
    std::vector<uint8_t> pixels(uint64_t(width) * height * layout.channels);
    // Counts channels, not pixels, so the same loop serves gray and RGBA.
    for (uint64_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = bytes + i * channelBytes;
        switch (layout.kind) {
            case 1:
                pixels[i] = p[0];
                break;
            case 2:
                pixels[i] = p[1];
                break;  // the high byte of a little-endian u16
            case 3:
                pixels[i] = unitToByte(halfToFloat(uint16_t(p[0] | p[1] << 8)));
                break;
            default: {
                float v;
                // Copied rather than cast, as p is a byte pointer with no promised float
                // alignment.
                std::memcpy(&v, p, 4);
                pixels[i] = unitToByte(v);
                break;
            }
        }
    }
    return pixels;
}

}  // namespace

uint32_t levelWidth(const VelnorathTextureRecord& texture, uint32_t level) {
    // The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined. A
    // width of 5 gives 5, 2, 1, 1.
    return std::max<uint32_t>(uint32_t(texture.width) >> std::min<uint32_t>(level, 31), 1);
}

uint32_t levelHeight(const VelnorathTextureRecord& texture, uint32_t level) {
    return std::max<uint32_t>(uint32_t(texture.height) >> std::min<uint32_t>(level, 31), 1);
}

uint64_t levelBytes(const VelnorathTextureRecord& texture, uint32_t level) {
    const uint32_t width = levelWidth(texture, level);
    const uint32_t height = levelHeight(texture, level);
    if (const std::optional<BlockFormat> block = blockFormatOf(texture.format)) {
        return blockLevelBytes(*block, width, height);
    }
    const HostLayout layout = hostLayoutOf(texture.format);
    // Widening the first factor keeps the whole product in 64 bits.
    return uint64_t(width) * height * layout.channels * layout.channelBytes();
}

std::vector<uint8_t> levelPixels(const VelnorathTextureRecord& texture, uint32_t level, int* channels) {
    const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
    // For a 4x4 RGBA8 texture, level 2 starts at 64 + 16 = 80 bytes.
    for (uint32_t l = 0; l < level; ++l) bytes += levelBytes(texture, l);
    const uint32_t width = levelWidth(texture, level);
    const uint32_t height = levelHeight(texture, level);
    if (const std::optional<BlockFormat> block = blockFormatOf(texture.format)) {
        *channels = decodedChannels(*block);
        return decodeBlockLevel(*block, bytes, width, height);
    }
    const HostLayout layout = hostLayoutOf(texture.format);
    *channels = layout.channels;
    return pixelsOfLevel(bytes, width, height, layout);
}

bool writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, int channels,
              const std::vector<uint8_t>& pixels) {
    // The last argument is the row stride in bytes; rows are packed without padding.
    return stbi_write_png(path.c_str(), int(width), int(height), channels, pixels.data(), int(width) * channels) != 0;
}

bool writeLevelPng(const std::filesystem::path& path, const VelnorathTextureRecord& texture, uint32_t level) {
    int channels = 0;
    const std::vector<uint8_t> pixels = levelPixels(texture, level, &channels);
    return writePng(path, levelWidth(texture, level), levelHeight(texture, level), channels, pixels);
}

}  // namespace velnorath::tools
