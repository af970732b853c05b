#include "codecs/jpeg/jpeg_scan.h"

#include <cstring>

#include "image/simd.h"

namespace velnorath {
namespace {

// The JpegMcuBuffer: up to four luma blocks, then one Cb and one Cr block (stride 8).
constexpr uint32_t kMcuCbOffset = 256;
constexpr uint32_t kMcuCrOffset = 320;

// Four bytes into the low lane.
inline U8x16 load32Bits(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return bitCast<U8x16>(I32x4::fromScalar(v));
}

// Where the pixel groups of one 8 x 8 block at (x, y) land: the two groups of four columns and the
// eight rows, each wrapped into the image.
struct BlockPlaces {
    uint32_t x[2];
    uint32_t y[8];
};
inline BlockPlaces blockPlaces(const TiledAddressMasks& m, uint32_t x, uint32_t y) {
    BlockPlaces p;
    p.x[0] = tiledOffsetX(m, int32_t(x));
    p.x[1] = tiledOffsetX(m, int32_t(x + 4));
    for (uint32_t j = 0; j < 8; ++j) p.y[j] = tiledOffsetY(m, int32_t(y + j));
    return p;
}
inline uint8_t* pixelAt(uint8_t* data, uint32_t index, uint32_t bytesLog2) {
    return data + (uint64_t(index) << bytesLog2);
}

// L16: b becomes (b << 7) | b, 0 -> 0 and 255 -> 32767. The same four columns of two neighbouring
// rows (an even row and the next) are eight contiguous pixels.
void writeGrayL16(uint8_t* data, const BlockPlaces& at, const uint8_t* samples) {
    for (uint32_t j = 0; j < 8; j += 2) {
        const I32x4 rows = interleaveLow(bitCast<I32x4>(U8x16::load64(samples + 8 * j)),
                                         bitCast<I32x4>(U8x16::load64(samples + 8 * j + 8)));
        // (row j columns 0-3, row j + 1 columns 0-3, row j columns 4-7, row j + 1 columns 4-7)
        const U8x16 bytes = bitCast<U8x16>(rows);
        const I16x8 groups[2] = {zeroExtendLow(bytes), zeroExtendHigh(bytes)};
        for (uint32_t g = 0; g < 2; ++g) {
            store(shiftLeft<7>(groups[g]) | groups[g], pixelAt(data, at.x[g] | at.y[j], 1));
        }
    }
}

// Rgba8 gray: (b, b, b, 255).
void writeGrayRgba8(uint8_t* data, const BlockPlaces& at, const uint8_t* samples) {
    const I32x4 opaque = I32x4::broadcast(int32_t(0xFF000000u));
    for (uint32_t j = 0; j < 8; ++j) {
        const I16x8 pairs = duplicateLow(U8x16::load64(samples + 8 * j));
        const I32x4 groups[2] = {bitCast<I32x4>(duplicateLow(pairs)), bitCast<I32x4>(duplicateHigh(pairs))};
        for (uint32_t g = 0; g < 2; ++g) store(groups[g] | opaque, pixelAt(data, at.x[g] | at.y[j], 2));
    }
}

// Rgba8 alpha: b replaces the alpha byte; R, G and B stay as they are.
void writeAlphaRgba8(uint8_t* data, const BlockPlaces& at, const uint8_t* samples) {
    const I32x4 colour = I32x4::broadcast(0x00FFFFFF);
    for (uint32_t j = 0; j < 8; ++j) {
        for (uint32_t g = 0; g < 2; ++g) {
            uint8_t* p = pixelAt(data, at.x[g] | at.y[j], 2);
            const I32x4 alpha = shiftLeft<24>(zeroExtendBytes0To3(load32Bits(samples + 8 * j + 4 * g)));
            store((I32x4::load(p) & colour) | alpha, p);
        }
    }
}

// The pixels of one luma block of a colour MCU from its rows of chroma terms: subsampled, chroma
// sample (i, j) of the block's quarter colours the 2 x 2 pixels (2i, 2j) .. (2i + 1, 2j + 1), so
// row j takes terms row j / 2 with each of its four terms (columns `half` 4 .. + 3) doubled.
void writeColourBlock(uint8_t* data, const BlockPlaces& at, const uint8_t* luma, uint32_t lumaStride,
                      const JpegChromaTerms* terms, bool subsampled, uint32_t half) {
    for (uint32_t j = 0; j < 8; ++j) {
        JpegChromaTerms t;
        if (subsampled) {
            const JpegChromaTerms& row = terms[j >> 1];
            t.r = half == 0 ? interleaveLow(row.r, row.r) : interleaveHigh(row.r, row.r);
            t.g = half == 0 ? interleaveLow(row.g, row.g) : interleaveHigh(row.g, row.g);
            t.b = half == 0 ? interleaveLow(row.b, row.b) : interleaveHigh(row.b, row.b);
        } else {
            t = terms[j];
        }
        U8x16 groups[2];
        addJpegLuma(U8x16::load64(luma + uint64_t(j) * lumaStride), t, &groups[0], &groups[1]);
        for (uint32_t g = 0; g < 2; ++g) store(groups[g], pixelAt(data, at.x[g] | at.y[j], 2));
    }
}

}  // namespace

JpegChromaTerms jpegChromaTerms(U8x16 cb, U8x16 cr) {
    const I16x8 centre = I16x8::broadcast(128);
    const I16x8 blue = zeroExtendLow(cb) - centre;  // Cb'
    const I16x8 red = zeroExtendLow(cr) - centre;   // Cr'
    const I16x8 rounding = I16x8::broadcast(128);
    // Pairs (Cr', 128), (Cb', Cr'), (Cb', 128) against the weights, one sample per 32-bit lane; the
    // sums stay within 16 bits, so the packs are exact.
    const I16x8 toR = I16x8::set(359, 1, 359, 1, 359, 1, 359, 1);
    const I16x8 toG = I16x8::set(-88, -183, -88, -183, -88, -183, -88, -183);
    const I16x8 toB = I16x8::set(454, 1, 454, 1, 454, 1, 454, 1);
    const I32x4 gRounding = I32x4::broadcast(128);
    I32x4 r[2], g[2], b[2];
    for (uint32_t h = 0; h < 2; ++h) {
        const I16x8 redOne = h == 0 ? interleaveLow(red, rounding) : interleaveHigh(red, rounding);
        const I16x8 blueRed = h == 0 ? interleaveLow(blue, red) : interleaveHigh(blue, red);
        const I16x8 blueOne = h == 0 ? interleaveLow(blue, rounding) : interleaveHigh(blue, rounding);
        r[h] = shiftRightArithmetic<8>(mulAddPairs(redOne, toR));
        g[h] = shiftRightArithmetic<8>(mulAddPairs(blueRed, toG) + gRounding);
        b[h] = shiftRightArithmetic<8>(mulAddPairs(blueOne, toB));
    }
    return {packToI16Saturate(r[0], r[1]), packToI16Saturate(g[0], g[1]), packToI16Saturate(b[0], b[1])};
}

void addJpegLuma(U8x16 y, const JpegChromaTerms& terms, U8x16* low, U8x16* high) {
    const I16x8 luma = zeroExtendLow(y);
    // Saturating packs clamp to 0..255: bytes R0..R7 G0..G7 and B0..B7 A0..A7, then interleaved.
    const U8x16 rg = packToU8Saturate(luma + terms.r, luma + terms.g);
    const U8x16 ba = packToU8Saturate(luma + terms.b, I16x8::broadcast(255));
    const I16x8 rgPairs = bitCast<I16x8>(interleaveLow(rg, shiftBytesRight<8>(rg)));
    const I16x8 baPairs = bitCast<I16x8>(interleaveLow(ba, shiftBytesRight<8>(ba)));
    *low = bitCast<U8x16>(interleaveLow(rgPairs, baPairs));
    *high = bitCast<U8x16>(interleaveHigh(rgPairs, baPairs));
}

void decodeJpegScan(const JpegScanArgs& a) {
    if (a.firstRow >= a.endRow) return;
    JpegBitReader reader;
    startJpegBitReader(&reader, a.start, a.end);
    uint32_t predictions[3] = {0, 0, 0};
    uint32_t countdown = a.restartInterval;
    alignas(16) uint8_t mcu[256 + 64 + 64];

    const bool colour = a.componentCount == 3;
    const uint32_t mcuWidth = colour ? 8 * a.h0 : 8;
    const uint32_t mcuHeight = colour ? 8 * a.v0 : 8;
    const uint32_t lumaStride = colour ? 8 * a.h0 : 8;
    const bool subsampled = a.chromaSubsampled != 0;
    for (uint32_t m = a.firstRow; m < a.endRow; ++m) {
        for (uint32_t n = 0; n < a.mcusPerRow; ++n) {
            const uint32_t x = n * mcuWidth;
            const uint32_t y = m * mcuHeight;
            if (!colour) {
                reconstructJpegBlock(&reader, a.tables[0], &predictions[0], 8, mcu);
                const BlockPlaces at = blockPlaces(a.masks, x, y);
                if (a.write == JpegPixelWrite::GrayL16) {
                    writeGrayL16(a.output, at, mcu);
                } else if (a.write == JpegPixelWrite::GrayRgba8) {
                    writeGrayRgba8(a.output, at, mcu);
                } else {
                    writeAlphaRgba8(a.output, at, mcu);
                }
            } else {
                for (uint32_t r = 0; r < a.v0; ++r) {
                    for (uint32_t c = 0; c < a.h0; ++c) {
                        reconstructJpegBlock(&reader, a.tables[0], &predictions[0], lumaStride, mcu + r * 128 + c * 8);
                    }
                }
                reconstructJpegBlock(&reader, a.tables[1], &predictions[1], 8, mcu + kMcuCbOffset);
                reconstructJpegBlock(&reader, a.tables[2], &predictions[2], 8, mcu + kMcuCrOffset);
                // The chroma terms of the MCU's eight chroma rows, each computed once for the two or
                // four pixels it colours.
                JpegChromaTerms terms[8];
                for (uint32_t j = 0; j < 8; ++j) {
                    terms[j] = jpegChromaTerms(U8x16::load64(mcu + kMcuCbOffset + 8 * j),
                                               U8x16::load64(mcu + kMcuCrOffset + 8 * j));
                }
                for (uint32_t r = 0; r < a.v0; ++r) {
                    for (uint32_t c = 0; c < a.h0; ++c) {
                        // The chroma quarter of luma block (r, c) starts at chroma row 4r, column 4c.
                        writeColourBlock(a.output, blockPlaces(a.masks, x + 8 * c, y + 8 * r), mcu + r * 128 + c * 8,
                                         lumaStride, terms + (subsampled ? 4 * r : 0), subsampled, c);
                    }
                }
            }
            if (a.restartInterval != 0 && --countdown == 0) {
                restartJpegBitReader(&reader);
                countdown = a.restartInterval;
                predictions[0] = predictions[1] = predictions[2] = 0;
            }
        }
    }
}

}  // namespace velnorath
