// Decoding of the block formats the engine delivers (BC1-BC5) into 8-bit pixels, for the render
// tool's PNG files. A level is a stream of 4 x 4 blocks, row-major, ceil(W / 4) blocks per block
// row; BC1 and BC4 blocks are 8 bytes, BC2, BC3 and BC5 blocks 16 (the alpha or first-channel
// half first). Pixel k = 4 j + x of a block (row j, column x) is the k-th entry of every index
// field.
//
// Header-only so that the tool's test can decode hand-made blocks with the same code.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velnorath::tools {

enum class BlockFormat { Bc1, Bc2, Bc3, Bc4, Bc5 };

// The block format of a delivered format code (looked up after masking with 0x5F, as the engine
// does), or nothing for an uncompressed code.
inline std::optional<BlockFormat> blockFormatOf(uint32_t code) {
    switch (code & 0x5F) {
        case 0x01:
            return BlockFormat::Bc1;
        case 0x05:
        case 0x09:
            return BlockFormat::Bc2;
        case 0x0D:
        case 0x11:
            return BlockFormat::Bc3;
        case 0x19:
            return BlockFormat::Bc4;
        case 0x15:
            return BlockFormat::Bc5;
        default:
            return std::nullopt;
    }
}

inline uint32_t blockBytes(BlockFormat format) {
    return format == BlockFormat::Bc1 || format == BlockFormat::Bc4 ? 8 : 16;
}

// Channels of the decoded pixels: RGBA for BC1-BC3, gray for BC4, RGB for BC5 (blue 0).
inline int decodedChannels(BlockFormat format) {
    switch (format) {
        case BlockFormat::Bc4:
            return 1;
        case BlockFormat::Bc5:
            return 3;
        default:
            return 4;
    }
}

// Bytes of one level of W x H pixels.
inline uint64_t blockLevelBytes(BlockFormat format, uint32_t width, uint32_t height) {
    return uint64_t((width + 3) / 4) * ((height + 3) / 4) * blockBytes(format);
}

namespace block_detail {

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) { return load16(p) | load16(p + 2) << 16; }

// A 565 code widened to 8-bit R, G, B by bit replication.
inline void expand565(uint32_t c, uint32_t rgb[3]) {
    const uint32_t r = (c >> 11) & 31;
    const uint32_t g = (c >> 5) & 63;
    const uint32_t b = c & 31;
    rgb[0] = r << 3 | r >> 2;
    rgb[1] = g << 2 | g >> 4;
    rgb[2] = b << 3 | b >> 2;
}

// The 8-byte colour block: colour0, colour1 (565), then 2-bit codes. Four-colour mode when
// colour0 > colour1 or when the three-colour mode is not allowed (the colour half of BC2 and BC3):
// codes 2 and 3 are (2 c0 + c1) / 3 and (c0 + 2 c1) / 3 rounded to nearest. Otherwise code 2 is
// (c0 + c1) / 2 rounded and code 3 transparent black. Writes RGBA, 16 pixels.
inline void decodeColourBlock(const uint8_t* block, bool allowThreeColour, uint8_t out[16][4]) {
    const uint32_t c0 = load16(block);
    const uint32_t c1 = load16(block + 2);
    const uint32_t codes = load32(block + 4);
    uint32_t palette[4][4];
    expand565(c0, palette[0]);
    expand565(c1, palette[1]);
    palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
    const bool fourColour = c0 > c1 || !allowThreeColour;
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t a = palette[0][ch];
        const uint32_t b = palette[1][ch];
        if (fourColour) {
            palette[2][ch] = (2 * a + b + 1) / 3;
            palette[3][ch] = (a + 2 * b + 1) / 3;
        } else {
            palette[2][ch] = (a + b + 1) / 2;
            palette[3][ch] = 0;
        }
    }
    if (!fourColour) palette[3][3] = 0;
    for (int k = 0; k < 16; ++k) {
        const uint32_t* entry = palette[(codes >> (2 * k)) & 3];
        for (int ch = 0; ch < 4; ++ch) out[k][ch] = uint8_t(entry[ch]);
    }
}

// The 8-byte ramp block of one channel: endpoint0, endpoint1, then 3-bit codes (a 48-bit field).
// e0 > e1: eight values, code k (2-7) ((8 - k) e0 + (k - 1) e1) / 7; otherwise six values, code k
// (2-5) ((6 - k) e0 + (k - 1) e1) / 5, code 6 is 0 and code 7 is 255 (rounded to nearest).
inline void decodeRampBlock(const uint8_t* block, uint8_t out[16]) {
    const uint32_t e0 = block[0];
    const uint32_t e1 = block[1];
    uint32_t values[8] = {e0, e1, 0, 0, 0, 0, 0, 255};
    if (e0 > e1) {
        for (uint32_t k = 2; k < 8; ++k) values[k] = ((8 - k) * e0 + (k - 1) * e1 + 3) / 7;
    } else {
        for (uint32_t k = 2; k < 6; ++k) values[k] = ((6 - k) * e0 + (k - 1) * e1 + 2) / 5;
    }
    uint64_t codes = 0;
    for (int i = 0; i < 6; ++i) codes |= uint64_t(block[2 + i]) << (8 * i);
    for (int k = 0; k < 16; ++k) out[k] = uint8_t(values[(codes >> (3 * k)) & 7]);
}

// BC2's explicit alpha: a 4-bit value per pixel, pixel k in nibble k (the even pixel of a byte in
// its low nibble), widened by 17.
inline void decodeExplicitAlpha(const uint8_t* block, uint8_t out[16]) {
    for (int k = 0; k < 16; ++k) out[k] = uint8_t(((block[k / 2] >> (4 * (k & 1))) & 15) * 17);
}

}  // namespace block_detail

// Decodes one level of W x H pixels from `blocks` (at least blockLevelBytes bytes) into rows of
// decodedChannels(format) bytes per pixel. Block pixels past the image's edge are dropped.
inline std::vector<uint8_t> decodeBlockLevel(BlockFormat format, const uint8_t* blocks, uint32_t width,
                                             uint32_t height) {
    using namespace block_detail;
    const int channels = decodedChannels(format);
    const uint32_t blocksPerRow = (width + 3) / 4;
    const uint32_t blockRows = (height + 3) / 4;
    const uint32_t bytes = blockBytes(format);
    std::vector<uint8_t> pixels(uint64_t(width) * height * channels);
    for (uint32_t by = 0; by < blockRows; ++by) {
        for (uint32_t bx = 0; bx < blocksPerRow; ++bx) {
            const uint8_t* block = blocks + (uint64_t(by) * blocksPerRow + bx) * bytes;
            uint8_t rgba[16][4] = {};
            uint8_t first[16];
            uint8_t second[16];
            switch (format) {
                case BlockFormat::Bc1:
                    decodeColourBlock(block, true, rgba);
                    break;
                case BlockFormat::Bc2:
                    decodeColourBlock(block + 8, false, rgba);
                    decodeExplicitAlpha(block, first);
                    for (int k = 0; k < 16; ++k) rgba[k][3] = first[k];
                    break;
                case BlockFormat::Bc3:
                    decodeColourBlock(block + 8, false, rgba);
                    decodeRampBlock(block, first);
                    for (int k = 0; k < 16; ++k) rgba[k][3] = first[k];
                    break;
                case BlockFormat::Bc4:
                    decodeRampBlock(block, first);
                    for (int k = 0; k < 16; ++k) rgba[k][0] = first[k];
                    break;
                case BlockFormat::Bc5:
                    decodeRampBlock(block, first);
                    decodeRampBlock(block + 8, second);
                    for (int k = 0; k < 16; ++k) {
                        rgba[k][0] = first[k];
                        rgba[k][1] = second[k];
                    }
                    break;
            }
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t y = 4 * by + j;
                if (y >= height) break;
                for (uint32_t i = 0; i < 4; ++i) {
                    const uint32_t x = 4 * bx + i;
                    if (x >= width) break;
                    uint8_t* p = pixels.data() + (uint64_t(y) * width + x) * channels;
                    for (int ch = 0; ch < channels; ++ch) p[ch] = rgba[4 * j + i][ch];
                }
            }
        }
    }
    return pixels;
}

}  // namespace velnorath::tools
