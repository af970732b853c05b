// The scan decoder of the JPEG decode kernel's range phase: a run of MCU rows of the stream's one
// interleaved scan, decoded block by block and written into the output image in the engine's
// MicroTiledLayout, with restart markers resetting the decoder at interval boundaries.
#pragma once

#include <cstdint>

#include "codecs/jpeg/jpeg_block.h"
#include "image/tiled_layout.h"

namespace velnorath {

// How decoded samples become output pixels.
enum class JpegPixelWrite : uint32_t {
    GrayL16,      // one component into L16: b becomes (b << 7) | b
    GrayRgba8,    // one component into Rgba8: (b, b, b, 255)
    AlphaRgba8,   // one component into the alpha bytes of Rgba8; R, G and B stay
    ColourRgba8,  // three components, YCbCr to RGB, alpha 255
};

struct JpegScanArgs {
    TiledAddressMasks masks;  // of the output image, both axes wrapping
    uint8_t* output;          // the output image's data
    const uint8_t* start;     // the band's first entropy-coded byte
    const uint8_t* end;       // the stream's end: nothing at or past it is read
    uint32_t firstRow, endRow;  // MCU rows first .. end - 1
    uint32_t mcusPerRow;
    JpegComponentTables tables[3];  // components 1 and 2 only for a three-component frame
    uint32_t h0, v0;                // sampling factors of component 0
    uint32_t componentCount;        // 1 or 3
    uint32_t chromaSubsampled;      // 1: luma 2 x 2 with one Cb and one Cr block per MCU
    uint32_t restartInterval;       // MCUs per interval; 0 = none
    JpegPixelWrite write;
};

// Decodes MCU rows first .. end - 1 completely; returns at once when first >= end. The band starts
// with an empty bit reader, DC predictions of 0 and a full restart countdown. A one-component frame
// has 8 x 8 MCUs whatever its sampling factors; a three-component frame H0 x V0 luma blocks, then a
// Cb and a Cr block. Pixels past the image's right or bottom edge wrap to its left or top edge.
void decodeJpegScan(const JpegScanArgs& args);

// YCbCr to RGB in 8.8 fixed point for eight pixels (the low 8 bytes of each argument): with
// Cb' = Cb - 128, Cr' = Cr - 128 and t = 256 Y + 128, R = (t + 359 Cr') >> 8,
// G = (t - 88 Cb' - 183 Cr') >> 8, B = (t + 454 Cb') >> 8, each clamped to 0..255, A = 255.
// The conversion runs in two steps: 256 Y is a multiple of 256, so (256 Y + c) >> 8 = Y + (c >> 8)
// and each channel is Y plus a term of the chroma alone, which a subsampled frame computes once
// for the four pixels a chroma sample colours. The terms of eight samples (the low 8 bytes):
// R: (359 Cr' + 128) >> 8, G: (-88 Cb' - 183 Cr' + 128) >> 8, B: (454 Cb' + 128) >> 8.
struct JpegChromaTerms {
    I16x8 r, g, b;
};
JpegChromaTerms jpegChromaTerms(U8x16 cb, U8x16 cr);

// Eight pixels from their luma (the low 8 bytes) and chroma terms: Y + term clamped to 0..255,
// A = 255; pixels 0-3 to *low, 4-7 to *high.
void addJpegLuma(U8x16 y, const JpegChromaTerms& terms, U8x16* low, U8x16* high);

}  // namespace velnorath
