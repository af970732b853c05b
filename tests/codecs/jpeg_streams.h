// JPEG streams for the decoder's tests, made with libjpeg's compressor, and the two oracles: the
// quantised coefficients that libjpeg reads back from a stream, run through a scalar model of the
// decoder written here from its formulas (dequantisation, integer inverse DCT, chroma replication,
// YCbCr in 8.8), and libjpeg-turbo's own decoder with the accurate DCT and box upsampling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_images.h"

namespace velnorath::test {

using Bytes = std::vector<uint8_t>;

struct JpegEncodeOptions {
    uint32_t width = 64;
    uint32_t height = 64;
    uint32_t components = 3;  // 1, 2 or 3 (3: YCbCr from RGB)
    int quality = 90;
    // Sampling factors of each component; components past `components` are ignored.
    uint32_t h[3] = {1, 1, 1};
    uint32_t v[3] = {1, 1, 1};
    uint32_t restartInRows = 0;   // restart markers every so many MCU rows
    uint32_t restartInterval = 0; // or every so many MCUs
    bool optimizeCoding = false;  // tables fitted to the image
    bool progressive = false;     // SOF2
    bool arithmetic = false;      // SOF9
    bool scanPerComponent = false;  // a sequential script of one scan per component
    uint32_t seed = 1;
};

// The picture the encoder is given: smooth ramps, a hard-edged disc and seeded noise, per channel.
uint8_t jpegTestSample(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed);

// A complete stream; empty when libjpeg refused the options.
Bytes encodeJpeg(const JpegEncodeOptions& options);
inline Bytes encodeJpeg444(uint32_t width, uint32_t height, int quality, uint32_t seed = 1) {
    JpegEncodeOptions o;
    o.width = width, o.height = height, o.quality = quality, o.seed = seed;
    return encodeJpeg(o);
}
inline Bytes encodeJpeg420(uint32_t width, uint32_t height, int quality, uint32_t seed = 1) {
    JpegEncodeOptions o;
    o.width = width, o.height = height, o.quality = quality, o.seed = seed;
    o.h[0] = o.v[0] = 2;
    return encodeJpeg(o);
}
inline Bytes encodeJpegGray(uint32_t width, uint32_t height, int quality, uint32_t seed = 1) {
    JpegEncodeOptions o;
    o.width = width, o.height = height, o.quality = quality, o.seed = seed, o.components = 1;
    return encodeJpeg(o);
}

// ---- Marker segments --------------------------------------------------------------------------

struct JpegSegment {
    uint8_t marker;  // the byte after 0xFF
    Bytes payload;   // after the length field; the entropy-coded data after SOS for marker 0xDA
};
// The stream as its segments from SOI to EOI (the SOI and EOI themselves are not listed); the
// scan's entropy-coded data is the SOS segment's `data`.
struct JpegSegments {
    std::vector<JpegSegment> segments;
    Bytes scanData;  // entropy-coded data of the (first) scan, up to the EOI
};
JpegSegments splitJpeg(const Bytes& stream);
Bytes joinJpeg(const JpegSegments& parts);
// The offset of the first segment with this marker's 0xFF, or SIZE_MAX.
size_t findSegment(const Bytes& stream, uint8_t marker);
// Every DHT segment merged into one, placed where the first stood.
Bytes mergeHuffmanSegments(const Bytes& stream);
// An APP1 segment holding a whole thumbnail stream, placed first.
Bytes withThumbnail(const Bytes& stream, const Bytes& thumbnail);
// `fill` 0xFF bytes before every restart marker of the scan data.
Bytes addFillBeforeRestarts(const Bytes& stream, uint32_t fill);

// ---- Oracles ------------------------------------------------------------------------------------

// What the decoder writes for a stream: L16 gray, Rgba8 gray, Rgba8 alpha or Rgba8 colour.
enum class ModelWrite { GrayL16, GrayRgba8, Alpha, Colour };

// The scalar model's output over the whole image: the frame's pixels decoded from libjpeg's
// quantised coefficients by the decoder's formulas; every other pixel comes from `background`
// (for an alpha stream, whose R, G and B stay too). False when libjpeg cannot read the stream.
bool modelJpegDecode(const Bytes& stream, ModelWrite write, const RowImage& background, RowImage* out,
                     uint32_t* width = nullptr, uint32_t* height = nullptr);

// The frame decoded by libjpeg-turbo (accurate DCT, box upsampling) as rows of width x
// components bytes (1 for gray, 4 RGBA for colour).
bool referenceJpegDecode(const Bytes& stream, uint32_t components, Bytes* pixels, uint32_t* width, uint32_t* height);

// The inverse DCT of one block of dequantised coefficients in natural order (row-major), as the
// decoder's formulas give it in wrapping 32-bit arithmetic, level-shifted and clamped.
void modelInverseDct(const int32_t natural[64], uint8_t out[64]);
// YCbCr to RGBA by the decoder's 8.8 formulas.
void modelYCbCr(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgba[4]);

}  // namespace velnorath::test
