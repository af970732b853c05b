/*
 * Makes JPEG streams with libjpeg from a computed picture, edits their marker segments, and
 * decodes them in two separate ways for comparison. The editing functions split a stream, change
 * its parts and join them again, so segment lengths are rebuilt from the payload sizes. The model
 * decode reads quantised coefficients, turns each component into a plane block by block, then
 * writes pixels, converting YCbCr for colour; the reference decode leaves all of that to
 * TurboJPEG. No state is shared between calls: each use of libjpeg sets up its own error manager
 * and jump target on the stack.
 */
#include "codecs/jpeg_streams.h"

#include <cstdio>
// libjpeg's headers need FILE and size_t first.
#include <jpeglib.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace velnorath::test {
namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps back to the call.
struct JpegErrorManager {
    // Must stay the first member: libjpeg holds only a pointer to this base, and jumpOnError casts
    // it back to the whole struct to reach `jump`.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
// Replaces libjpeg's default output, which prints to stderr, so streams that are refused on
// purpose don't clutter the test log.
void quiet(j_common_ptr) {}

// NOTE: only plain data may live in the frames between setjmp and a libjpeg call that can jump.
bool compress(const JpegEncodeOptions& o, const uint8_t* pixels, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct c;
    JpegErrorManager errors;
    c.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOnError;
    errors.base.output_message = quiet;
    // Declared at function level because c.scan_info may point at it until compression finishes.
    // Its size limits a script per component to three components.
    jpeg_scan_info scans[3];
    // setjmp returns 0 when first called; a libjpeg error comes back here with 1, and the object
    // is then destroyed and the failure reported.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = o.width;
    c.image_height = o.height;
    c.input_components = int(o.components);
    // Three components are taken as RGB and stored as YCbCr, one as gray. Two have no matching
    // colour space, so JCS_UNKNOWN stores them unconverted. jpeg_set_defaults derives the
    // component setup from this, so it has to be set first.
    c.in_color_space = o.components == 3 ? JCS_RGB : o.components == 1 ? JCS_GRAYSCALE : JCS_UNKNOWN;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, o.quality, TRUE);
    // Comes after jpeg_set_defaults, which fills in sampling factors of its own and would
    // overwrite these.
    for (uint32_t i = 0; i < o.components; ++i) {
        c.comp_info[i].h_samp_factor = int(o.h[i]);
        c.comp_info[i].v_samp_factor = int(o.v[i]);
    }
    // When both restart settings are non-zero the one in rows wins, because libjpeg converts it to
    // an MCU count at the start of a scan.
    c.restart_in_rows = int(o.restartInRows);
    c.restart_interval = o.restartInterval;
    c.optimize_coding = o.optimizeCoding ? TRUE : FALSE;
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    if (o.progressive) jpeg_simple_progression(&c);
    // Comes after the progression call, so this script replaces the progressive one if both
    // options are set. Each scan carries one component with all 64 coefficients at full precision.
    if (o.scanPerComponent) {
        for (uint32_t i = 0; i < o.components; ++i) {
            scans[i] = jpeg_scan_info{1, {int(i), 0, 0, 0}, 0, 63, 0, 0};
        }
        c.scan_info = scans;
        c.num_scans = int(o.components);
    }
    jpeg_start_compress(&c, TRUE);
    const uint64_t pitch = uint64_t(o.width) * o.components;
    while (c.next_scanline < c.image_height) {
        // The cast is needed because libjpeg's row type isn't const, though the compressor only
        // reads the row. jpeg_write_scanlines advances next_scanline, which moves the loop on.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + c.next_scanline * pitch);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

struct ComponentCoefficients {
    uint32_t blocksWide = 0, blocksHigh = 0;
    uint32_t h = 1, v = 1;
    int32_t quant[64] = {};  // natural order
    std::vector<int16_t> blocks;  // blocksWide x blocksHigh blocks of 64, natural order
};
struct Coefficients {
    uint32_t width = 0, height = 0;
    std::vector<ComponentCoefficients> components;
};

// Stops after entropy decoding, so the model is tested on the exact stored coefficients and not on
// libjpeg's own DCT. The vectors that grow here belong to the caller's `out`, so a jump skips no
// destructors.
bool readCoefficients(const Bytes& stream, Coefficients* out) {
    jpeg_decompress_struct d;
    JpegErrorManager errors;
    d.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOnError;
    errors.base.output_message = quiet;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    out->width = d.image_width;
    out->height = d.image_height;
    out->components.resize(size_t(d.num_components));
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& info = d.comp_info[ci];
        ComponentCoefficients& c = out->components[size_t(ci)];
        // The arrays are padded to whole MCUs of interleaved scans.
        c.h = uint32_t(info.h_samp_factor);
        c.v = uint32_t(info.v_samp_factor);
        const uint32_t hMax = uint32_t(d.max_h_samp_factor), vMax = uint32_t(d.max_v_samp_factor);
        const bool single = d.num_components == 1;
        // A lone component is coded without interleaving and has no MCU padding. Otherwise the
        // size is rounded up to whole MCUs: at width 33 with hMax 2, (33 + 15) / 16 = 3 MCUs,
        // giving 6 blocks for a component with h 2 and 3 for one with h 1.
        c.blocksWide = single ? info.width_in_blocks
                              : (d.image_width + 8 * hMax - 1) / (8 * hMax) * c.h;
        c.blocksHigh = single ? info.height_in_blocks
                              : (d.image_height + 8 * vMax - 1) / (8 * vMax) * c.v;
        for (int k = 0; k < 64; ++k) c.quant[k] = info.quant_table->quantval[k];
        c.blocks.assign(uint64_t(c.blocksWide) * c.blocksHigh * 64, 0);
        for (uint32_t by = 0; by < c.blocksHigh; ++by) {
            JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci], by, 1, FALSE);
            for (uint32_t bx = 0; bx < c.blocksWide; ++bx) {
                std::memcpy(&c.blocks[(uint64_t(by) * c.blocksWide + bx) * 64], rows[0][bx], 64 * sizeof(int16_t));
            }
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// Shifts with the sign kept: 0xFFFFFFF8 by 3 gives -1, where a plain unsigned shift would give a
// large positive number.
int32_t shiftSigned(uint32_t v, int n) { return int32_t(v) >> n; }

// One line of the inverse DCT from the formulas; `in` in natural order, wrapping u32 arithmetic.
void modelLine(const uint32_t in[8], bool columns, uint32_t out[8]) {
    // The added constant is half of the final divisor, so the last shift rounds. The row pass
    // leaves values 8 times too large for the column pass to use: a DC of 8 becomes (16384 + 128)
    // >> 8 = 64 in rows, then (16384 + 8192) >> 14 = 1 in columns.
    uint32_t x0 = columns ? (in[0] << 8) + 8192 : (in[0] << 11) + 128;
    uint32_t x1 = columns ? in[4] << 8 : in[4] << 11;
    uint32_t x2 = in[6], x3 = in[2], x4 = in[1], x5 = in[7], x6 = in[5], x7 = in[3];
    const uint32_t bias = columns ? 4 : 0;
    // Columns drop three bits after each multiplication, with the bias of 4 to round; rows keep
    // them all. Changing either changes the low bits of the result.
    auto scale = [columns](uint32_t v) { return columns ? uint32_t(shiftSigned(v, 3)) : v; };
    // A rotation with three multiplications instead of four: x4 becomes 2841 * x4 + 565 * x5 and
    // x5 becomes 565 * x4 - 2841 * x5. The shared term x8 must be computed before x4 is
    // overwritten.
    uint32_t x8 = 565 * (x4 + x5) + bias;
    x4 = scale(x8 + 2276 * x4);
    x5 = scale(x8 - 3406 * x5);
    x8 = 2408 * (x6 + x7) + bias;
    x6 = scale(x8 - 799 * x6);
    x7 = scale(x8 - 4017 * x7);
    x8 = x0 + x1;
    x0 -= x1;
    x1 = 1108 * (x3 + x2) + bias;
    x2 = scale(x1 - 3784 * x2);
    x3 = scale(x1 + 1568 * x3);
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = uint32_t(shiftSigned(181 * (x4 + x5) + 128, 8));
    x4 = uint32_t(shiftSigned(181 * (x4 - x5) + 128, 8));
    // Outputs i and 7 - i are the sum and difference of the same even and odd terms.
    const uint32_t sums[8] = {x7 + x1, x3 + x2, x0 + x4, x8 + x6, x8 - x6, x0 - x4, x3 - x2, x7 - x1};
    for (int i = 0; i < 8; ++i) out[i] = uint32_t(shiftSigned(sums[i], columns ? 14 : 8));
}

uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A component's samples over its padded block area.
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> samples;
    uint8_t at(uint32_t x, uint32_t y) const { return samples[uint64_t(y) * width + x]; }
};
Plane planeOf(const ComponentCoefficients& c) {
    Plane p;
    p.width = c.blocksWide * 8;
    p.height = c.blocksHigh * 8;
    p.samples.assign(uint64_t(p.width) * p.height, 0);
    for (uint32_t by = 0; by < c.blocksHigh; ++by) {
        for (uint32_t bx = 0; bx < c.blocksWide; ++bx) {
            const int16_t* coefficients = &c.blocks[(uint64_t(by) * c.blocksWide + bx) * 64];
            int32_t dequantised[64];
            // The product is formed unsigned and cast back, which keeps the sign: -3 times 16
            // gives -48.
            for (int k = 0; k < 64; ++k)
                dequantised[k] = int32_t(uint32_t(int32_t(coefficients[k])) * uint32_t(c.quant[k]));
            uint8_t block[64];
            modelInverseDct(dequantised, block);
            for (uint32_t j = 0; j < 8; ++j) {
                std::memcpy(&p.samples[uint64_t(by * 8 + j) * p.width + bx * 8], block + 8 * j, 8);
            }
        }
    }
    return p;
}

}  // namespace

// Depends only on its arguments, so a stream can be made again from its options. At (0, 0),
// channel 0, seed 1, the point is outside the disc and the ramp is 31; noise of -8 to 7 gives 23
// to 38. Discs of radius 30 repeat every 97 by 83 pixels and invert the ramp.
uint8_t jpegTestSample(uint32_t x, uint32_t y, uint32_t channel, uint32_t seed) {
    uint32_t h = (x * 0x9E3779B1u) ^ ((y + seed * 977) * 0x85EBCA77u) ^ ((channel + 1) * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    const int32_t dx = int32_t(x % 97) - 48, dy = int32_t(y % 83) - 41;
    const bool disc = dx * dx + dy * dy < 900;
    const int32_t ramp = int32_t((x * (3 + channel) + y * (5 - channel) + seed * 31) & 255);
    const int32_t v = (disc ? 255 - ramp : ramp) + int32_t(h >> 28) - 8;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

Bytes encodeJpeg(const JpegEncodeOptions& o) {
    std::vector<uint8_t> pixels(uint64_t(o.width) * o.height * o.components);
    for (uint32_t y = 0; y < o.height; ++y) {
        for (uint32_t x = 0; x < o.width; ++x) {
            for (uint32_t c = 0; c < o.components; ++c) {
                pixels[(uint64_t(y) * o.width + x) * o.components + c] = jpegTestSample(x, y, c, o.seed);
            }
        }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes stream;
    if (compress(o, pixels.data(), &out, &size)) stream.assign(out, out + size);
    // jpeg_mem_dest allocates the buffer with malloc when given a null pointer and leaves it to
    // the caller to free.
    std::free(out);
    return stream;
}

// ---- Marker segments ----------------------------------------------------------------------------

JpegSegments splitJpeg(const Bytes& s) {
    JpegSegments parts;
    size_t p = 2;
    while (p + 4 <= s.size() && s[p] == 0xFF) {
        const uint8_t marker = s[p + 1];
        if (marker == 0xD9) break;
        const size_t length = size_t(s[p + 2]) << 8 | s[p + 3];
        // The length field counts its own two bytes but not the marker: a length of 67 means 65
        // payload bytes, starting at p + 4.
        parts.segments.push_back({marker, Bytes(s.begin() + long(p + 4), s.begin() + long(p + 2 + length))});
        p += 2 + length;
        if (marker == 0xDA) {
            // The scan's data run to the EOI.
            size_t end = p;
            while (end + 1 < s.size() && !(s[end] == 0xFF && s[end + 1] == 0xD9)) ++end;
            parts.scanData.assign(s.begin() + long(p), s.begin() + long(end));
            break;
        }
    }
    return parts;
}

Bytes joinJpeg(const JpegSegments& parts) {
    Bytes s = {0xFF, 0xD8};
    for (const JpegSegment& segment : parts.segments) {
        // The field has 16 bits, so a payload may hold at most 65533 bytes. This also bounds
        // merged tables and thumbnails.
        const size_t length = segment.payload.size() + 2;
        s.insert(s.end(), {0xFF, segment.marker, uint8_t(length >> 8), uint8_t(length)});
        s.insert(s.end(), segment.payload.begin(), segment.payload.end());
        if (segment.marker == 0xDA) s.insert(s.end(), parts.scanData.begin(), parts.scanData.end());
    }
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

size_t findSegment(const Bytes& s, uint8_t marker) {
    size_t p = 2;
    while (p + 4 <= s.size() && s[p] == 0xFF) {
        // Tested before the stop at SOS, so that SOS itself can be found. The walk goes no
        // further, since entropy-coded data has no length to skip by.
        if (s[p + 1] == marker) return p;
        if (s[p + 1] == 0xDA || s[p + 1] == 0xD9) break;
        p += 2 + (size_t(s[p + 2]) << 8 | s[p + 3]);
    }
    return SIZE_MAX;
}

// Works because a DHT payload is a plain run of tables, so payloads can be appended. Tables
// between later scans lie in scanData and stay where they are.
Bytes mergeHuffmanSegments(const Bytes& stream) {
    JpegSegments parts = splitJpeg(stream);
    JpegSegments merged;
    merged.scanData = parts.scanData;
    // Only tells whether a DHT was already kept. The payload is reached through firstIndex,
    // because push_back may move the elements and leave this pointer stale.
    JpegSegment* first = nullptr;
    size_t firstIndex = 0;
    for (const JpegSegment& segment : parts.segments) {
        if (segment.marker == 0xC4 && first != nullptr) {
            merged.segments[firstIndex].payload.insert(merged.segments[firstIndex].payload.end(),
                                                       segment.payload.begin(), segment.payload.end());
            continue;
        }
        merged.segments.push_back(segment);
        if (segment.marker == 0xC4) {
            firstIndex = merged.segments.size() - 1;
            first = &merged.segments.back();
        }
    }
    return joinJpeg(merged);
}

Bytes withThumbnail(const Bytes& stream, const Bytes& thumbnail) {
    JpegSegments parts = splitJpeg(stream);
    JpegSegment app1{0xE1, Bytes(6 + thumbnail.size(), 0)};
    // Six bytes including the literal's implicit terminator: "Exif" and two zeros. The thumbnail's
    // own SOI and EOI then sit inside a payload that splitJpeg skips by its length.
    std::memcpy(app1.payload.data(), "Exif\0", 6);
    std::memcpy(app1.payload.data() + 6, thumbnail.data(), thumbnail.size());
    parts.segments.insert(parts.segments.begin(), app1);
    return joinJpeg(parts);
}

Bytes addFillBeforeRestarts(const Bytes& stream, uint32_t fill) {
    JpegSegments parts = splitJpeg(stream);
    Bytes data;
    for (size_t i = 0; i < parts.scanData.size(); ++i) {
        const uint8_t b = parts.scanData[i];
        // The mask matches 0xD0 to 0xD7, the restart markers, and passes over a stuffed 0xFF 0x00.
        // With a fill of 2, FF D0 becomes FF FF FF D0.
        if (b == 0xFF && i + 1 < parts.scanData.size() && (parts.scanData[i + 1] & 0xF8) == 0xD0) {
            data.insert(data.end(), fill, 0xFF);
        }
        data.push_back(b);
    }
    parts.scanData = data;
    return joinJpeg(parts);
}

// ---- Oracles ------------------------------------------------------------------------------------

void modelInverseDct(const int32_t natural[64], uint8_t out[64]) {
    uint32_t rows[64];
    for (int r = 0; r < 8; ++r) {
        uint32_t in[8];
        for (int c = 0; c < 8; ++c) in[c] = uint32_t(natural[r * 8 + c]);
        modelLine(in, false, rows + r * 8);
    }
    for (int c = 0; c < 8; ++c) {
        uint32_t in[8], column[8];
        for (int r = 0; r < 8; ++r) in[r] = rows[r * 8 + c];
        modelLine(in, true, column);
        for (int r = 0; r < 8; ++r) out[r * 8 + c] = clampByte(int32_t(column[r]) + 128);
    }
}

void modelYCbCr(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgba[4]) {
    // The 128 in t rounds the shift by 8. For y 128, cb 128, cr 255: red is 78489 >> 8 = 306,
    // clamped to 255, green 9655 >> 8 = 37, and blue stays 128.
    const int32_t t = 256 * y + 128, u = int32_t(cb) - 128, v = int32_t(cr) - 128;
    rgba[0] = clampByte((t + 359 * v) >> 8);
    rgba[1] = clampByte((t - 88 * u - 183 * v) >> 8);
    rgba[2] = clampByte((t + 454 * u) >> 8);
    rgba[3] = 255;
}

// The output takes its size from `background`, which must not be empty because coordinates are
// taken modulo its width and height. ModelWrite::Colour needs a stream of three components.
// Nothing is written when the stream can't be read.
bool modelJpegDecode(const Bytes& stream, ModelWrite write, const RowImage& background, RowImage* out,
                     uint32_t* width, uint32_t* height) {
    Coefficients c;
    if (!readCoefficients(stream, &c)) return false;
    if (width != nullptr) *width = c.width;
    if (height != nullptr) *height = c.height;
    std::vector<Plane> planes;
    for (const ComponentCoefficients& component : c.components) planes.push_back(planeOf(component));
    *out = background;
    const uint32_t w = out->width(), h = out->height();
    // A first component with h 2 is taken as 2x2 sampling over 1x1 chroma: both coordinates are
    // halved, and v isn't looked at.
    const bool subsampled = c.components.size() == 3 && c.components[0].h == 2;
    // Every pixel of the MCU grid, wrapped into the image as the decoder's addressing does; the grid
    // is the first plane's block area.
    for (uint32_t y = 0; y < planes[0].height; ++y) {
        for (uint32_t x = 0; x < planes[0].width; ++x) {
            // Padding overwrites what was written before it: with an image 60 wide and a grid 64
            // wide, x 60 to 63 replace columns 0 to 3.
            const uint32_t px = x % w, py = y % h;
            const uint8_t luma = planes[0].at(x, y);
            switch (write) {
                case ModelWrite::GrayL16:
                    // Spreads 8 bits over 15: 255 gives 32767 and 0 gives 0.
                    out->u16(px, py) = uint16_t(luma << 7 | luma);
                    break;
                case ModelWrite::GrayRgba8:
                    for (uint32_t ch = 0; ch < 3; ++ch) out->u8(px, py, ch) = luma;
                    out->u8(px, py, 3) = 255;
                    break;
                case ModelWrite::Alpha:
                    out->u8(px, py, 3) = luma;
                    break;
                case ModelWrite::Colour: {
                    const uint32_t cx = subsampled ? x >> 1 : x, cy = subsampled ? y >> 1 : y;
                    uint8_t rgba[4];
                    modelYCbCr(luma, planes[1].at(cx, cy), planes[2].at(cx, cy), rgba);
                    for (uint32_t ch = 0; ch < 4; ++ch) out->u8(px, py, ch) = rgba[ch];
                    break;
                }
            }
        }
    }
    return true;
}

// `components` selects the output format, not the stream's: 1 gives gray bytes and other values
// give RGBA. Once the header is read the outputs are written, even if decoding then fails.
bool referenceJpegDecode(const Bytes& stream, uint32_t components, Bytes* pixels, uint32_t* width, uint32_t* height) {
    tjhandle decoder = tjInitDecompress();
    if (decoder == nullptr) return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(decoder, stream.data(), static_cast<unsigned long>(stream.size()), &w, &h,
                                  &subsampling, &colourspace) == 0;
    if (ok) {
        const int bytes = components == 1 ? 1 : 4;
        pixels->assign(size_t(w) * size_t(h) * size_t(bytes), 0);
        ok = tjDecompress2(decoder, stream.data(), static_cast<unsigned long>(stream.size()), pixels->data(), w, 0, h,
                           components == 1 ? TJPF_GRAY : TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) == 0;
        *width = uint32_t(w);
        *height = uint32_t(h);
    }
    tjDestroy(decoder);
    return ok;
}

}  // namespace velnorath::test
