#include "graph/planners/host_image_import.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "codecs/bc/bc_host_stream.h"
#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_probes.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/worker_contexts.h"
#include "image/half_float.h"
#include "image/half_float_vectors.h"
#include "image/image.h"
#include "image/simd.h"
#include "image/tile_import_export.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"
#include "runtime/worker_pool.h"

namespace velnorath {

namespace {

constexpr uint32_t kMinLog2Side = 4;
constexpr uintptr_t kInPlaceAlignment = 64;
constexpr uint32_t kIdentityOrder = 0xE4;
constexpr uint32_t kSwapRBOrder = 0xC6;
constexpr uint32_t kRgba8Code = 0x00;

// How the host's pixels become the image's.
enum class Taking : uint8_t {
    Direct,   // the host's bytes are the image's bytes
    Bytes8,   // 8-bit channels picked by the channel order
    Gray8,    // one byte v to the 16-bit sample (v << 8) | v
    Unorm16,  // 16-bit channels times 1/65535
    Float3,   // three floats, alpha 1.0
    Half,     // half floats to floats
    Blocks,   // a BC block stream, taken like direct pixels with its block rows as rows
    Jpeg,     // a JPEG stream decoded into an Rgba8 image in the engine's layout
};

struct HostFormat {
    PixelFormat format;  // of the image made from the pixels
    uint8_t pixelBytes;  // of one host pixel; of one 4x4 block for the block codes
    Taking taking;
    uint8_t channels;    // channels written: 1 (gray) or 4
    bool alphaFromHost;  // four-channel codes: alpha read from the host, else opaque
};

// The codes of format & 0x5F. The fourth channel of 0x04, 0x14 and 0x54 is not used; that of 0x44
// is alpha. Bc2 and Bc3 have two codes each.
struct HostCode {
    uint8_t code;
    HostFormat format;
};
constexpr HostCode kHostCodes[] = {
    {0x00, {PixelFormat::Rgba8, 4, Taking::Bytes8, 4, true}},
    {0x04, {PixelFormat::Rgba8, 4, Taking::Bytes8, 4, false}},
    {0x08, {PixelFormat::Rgba8, 3, Taking::Bytes8, 4, false}},
    {0x0C, {PixelFormat::L16, 1, Taking::Gray8, 1, false}},
    {0x1C, {PixelFormat::L16, 2, Taking::Direct, 1, false}},
    {0x10, {PixelFormat::Rgba32f, 8, Taking::Unorm16, 4, true}},
    {0x14, {PixelFormat::Rgba32f, 8, Taking::Unorm16, 4, false}},
    {0x18, {PixelFormat::Rgba32f, 6, Taking::Unorm16, 4, false}},
    {0x40, {PixelFormat::Rgba32f, 16, Taking::Direct, 4, true}},
    {0x44, {PixelFormat::Rgba32f, 16, Taking::Direct, 4, true}},
    {0x48, {PixelFormat::Rgba32f, 12, Taking::Float3, 4, false}},
    {0x4C, {PixelFormat::L32f, 4, Taking::Direct, 1, false}},
    {0x50, {PixelFormat::Rgba32f, 8, Taking::Half, 4, true}},
    {0x54, {PixelFormat::Rgba32f, 8, Taking::Half, 4, false}},
    {0x58, {PixelFormat::Rgba32f, 6, Taking::Half, 4, false}},
    {0x5C, {PixelFormat::L32f, 2, Taking::Half, 1, false}},
    {0x01, {PixelFormat::Bc1, 8, Taking::Blocks, 4, false}},
    {0x05, {PixelFormat::Bc2, 16, Taking::Blocks, 4, false}},
    {0x09, {PixelFormat::Bc2, 16, Taking::Blocks, 4, false}},
    {0x0D, {PixelFormat::Bc3, 16, Taking::Blocks, 4, false}},
    {0x11, {PixelFormat::Bc3, 16, Taking::Blocks, 4, false}},
    {0x19, {PixelFormat::Bc4, 8, Taking::Blocks, 4, false}},
    {0x15, {PixelFormat::Bc5, 16, Taking::Blocks, 4, false}},
    {0x02, {PixelFormat::Rgba8, 0, Taking::Jpeg, 4, false}},
};

bool hostFormatOf(uint32_t code, HostFormat* out) {
    for (const HostCode& entry : kHostCodes) {
        if (entry.code == code) {
            *out = entry.format;
            return true;
        }
    }
    return false;
}

void storeFloats(uint8_t* p, const float* values, uint32_t count) { std::memcpy(p, values, count * sizeof(float)); }

// Four three-byte pixels from 16 bytes, each in the low three bytes of its lane: bytes 6 on moved
// down beside bytes 0-7 give each 64-bit half two pixels, its bytes 0-2 and 3-5, and the second of
// them goes up one byte.
I32x4 pixels3Of(U64x2 v) {
    const U64x2 pairs = interleaveLow(v, shiftBytesRight<6>(v));
    const U64x2 first = U64x2::set(0x0000000000FFFFFFu, 0x0000000000FFFFFFu);
    const U64x2 second = U64x2::set(0x00FFFFFF00000000u, 0x00FFFFFF00000000u);
    return bitCast<I32x4>((pairs & first) | (shiftLeft<8>(pairs) & second));
}

// The four pixels at p from 16 bytes read there (four bytes past them), or from the 16 bytes that
// end with them, the last four pixels of a run.
I32x4 loadPixels3(const uint8_t* p) { return pixels3Of(U64x2::load(p)); }
I32x4 loadPixels3Ending(const uint8_t* p) { return pixels3Of(shiftBytesRight<4>(U64x2::load(p - 4))); }

// The orders with a loop of their own.
enum class ByteOrder : uint8_t { Identity, SwapRB, Any };

// Four host pixels of 8-bit channels, one in each lane, to the image's: the checks made once.
template <ByteOrder kOrder>
struct Bytes8Pixels {
    I32x4 toTop[4];
    I32x4 opaque;
    I32x4 kept;  // the bytes an order that swaps R and B keeps where they are: G, and A when it is the host's
    I32x4 lowByte = I32x4::broadcast(0xFF);
    bool alphaFromHost;

    Bytes8Pixels(bool alpha, const uint32_t index[4])
        : opaque(alpha ? I32x4::zero() : I32x4::broadcast(int32_t(0xFF000000u))),
          kept(I32x4::broadcast(alpha ? int32_t(0xFF00FF00u) : 0x0000FF00)),
          alphaFromHost(alpha) {
        for (uint32_t c = 0; c < 4; ++c) toTop[c] = I32x4::fromScalar(int32_t(8 * (3 - index[c])));
    }
    I32x4 operator()(I32x4 pixels) const {
        I32x4 out = opaque;
        if constexpr (kOrder == ByteOrder::Identity) {
            out |= pixels;
        } else if constexpr (kOrder == ByteOrder::SwapRB) {
            out |= (pixels & kept) | (shiftRight<16>(pixels) & lowByte) | shiftLeft<16>(pixels & lowByte);
        } else {
            out |= shiftRight<24>(shiftLeft(pixels, toTop[0]));
            out |= shiftLeft<8>(shiftRight<24>(shiftLeft(pixels, toTop[1])));
            out |= shiftLeft<16>(shiftRight<24>(shiftLeft(pixels, toTop[2])));
            if (alphaFromHost) out |= shiftLeft<24>(shiftRight<24>(shiftLeft(pixels, toTop[3])));
        }
        return out;
    }
};

// The vector part of a row for one pixel size and order; returns the pixels done.
template <uint32_t kPixelBytes, ByteOrder kOrder>
uint32_t takeBytes8Vectors(const uint8_t* source, uint8_t* destination, uint32_t width, bool alphaFromHost,
                           const uint32_t index[4]) {
    const Bytes8Pixels<kOrder> take(alphaFromHost, index);
    // A 16-byte load of three-byte pixels reads four bytes past the fourth pixel.
    constexpr uint32_t kLoadPixels = kPixelBytes == 4 ? 4 : 6;
    uint32_t x = 0;
    for (; x + kLoadPixels <= width; x += 4) {
        const I32x4 pixels =
            kPixelBytes == 4 ? I32x4::load(source + uint64_t(x) * 4) : loadPixels3(source + uint64_t(x) * 3);
        store(take(pixels), destination + uint64_t(x) * 4);
    }
    return x;
}

template <uint32_t kPixelBytes>
uint32_t takeBytes8Vectors(const uint8_t* source, uint8_t* destination, uint32_t width, bool alphaFromHost,
                           const uint32_t index[4], uint32_t order) {
    if (order == kIdentityOrder) {
        return takeBytes8Vectors<kPixelBytes, ByteOrder::Identity>(source, destination, width, alphaFromHost, index);
    }
    if (order == kSwapRBOrder) {
        return takeBytes8Vectors<kPixelBytes, ByteOrder::SwapRB>(source, destination, width, alphaFromHost, index);
    }
    return takeBytes8Vectors<kPixelBytes, ByteOrder::Any>(source, destination, width, alphaFromHost, index);
}

// R, G, B = bytes (order & 3), (order >> 2) & 3, (order >> 4) & 3 of the host pixel; A = byte
// order >> 6 when the code carries alpha, else 255. Four pixels at a time: channel c is the byte
// shifted to the top of its lane, down to the bottom, then up to byte c. The orders that keep the
// bytes in place (0xE4) or swap the first and third (0xC6) take the same bytes by masks.
// NOTE: a three-byte pixel has no byte 3: an index of 3 reads 0 there, never the next pixel's
// first byte (past the end of the host's pixels for the last one).
void takeBytes8Row(const uint8_t* source, uint8_t* destination, uint32_t width, const HostFormat& f, uint32_t order) {
    const uint32_t index[4] = {order & 3, (order >> 2) & 3, (order >> 4) & 3, order >> 6};
    uint32_t x = f.pixelBytes == 4 ? takeBytes8Vectors<4>(source, destination, width, f.alphaFromHost, index, order)
                                   : takeBytes8Vectors<3>(source, destination, width, f.alphaFromHost, index, order);
    for (; x < width; ++x) {
        const uint8_t* p = source + uint64_t(x) * f.pixelBytes;
        const uint8_t pixel[4] = {p[0], p[1], p[2], f.pixelBytes == 4 ? p[3] : uint8_t(0)};
        uint8_t* out = destination + uint64_t(x) * 4;
        out[0] = pixel[index[0]];
        out[1] = pixel[index[1]];
        out[2] = pixel[index[2]];
        out[3] = f.alphaFromHost ? pixel[index[3]] : uint8_t(255);
    }
}

// v -> (v << 8) | v: 0..255 spread over the host layout's 0..65535; each byte paired with itself.
void takeGray8Row(const uint8_t* source, uint8_t* destination, uint32_t width) {
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const U8x16 v = U8x16::load(source + x);
        store(interleaveLow(v, v), destination + uint64_t(x) * 2);
        store(interleaveHigh(v, v), destination + uint64_t(x) * 2 + 16);
    }
    for (; x < width; ++x) {
        const uint16_t v = uint16_t((source[x] << 8) | source[x]);
        std::memcpy(destination + uint64_t(x) * 2, &v, sizeof(v));
    }
}

// Four 16-bit channels of the pixel at p in the low half: eight bytes, or six and a zero when the
// code has three.
I16x8 loadChannels16(const uint8_t* p, uint32_t pixelBytes) {
    uint64_t v = 0;
    std::memcpy(&v, p, pixelBytes == 8 ? 8 : 6);
    return bitCast<I16x8>(U64x2::set(v, 0));
}

// Four-channel 16-bit pixels to four floats each, through a step that turns the eight channels of
// two pixels into their two vectors: two 8-byte pixels a load, then any last pixel (and every pixel
// of six bytes) alone in the low half, its first vector kept.
template <typename Step>
void takeChannels16Row(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t pixelBytes, Step step) {
    F32x4 first, second;
    uint32_t x = 0;
    if (pixelBytes == 8) {
        for (; x + 2 <= width; x += 2) {
            step(I16x8::load(source + uint64_t(x) * 8), &first, &second);
            store(first, destination + uint64_t(x) * 16);
            store(second, destination + uint64_t(x) * 16 + 16);
        }
    }
    for (; x < width; ++x) {
        step(loadChannels16(source + uint64_t(x) * pixelBytes, pixelBytes), &first, &second);
        store(first, destination + uint64_t(x) * 16);
    }
}

// c = v x (1/65535) for R, G, B and, when the code carries it, A; else A = 1.0.
void takeUnorm16Row(const uint8_t* source, uint8_t* destination, uint32_t width, const HostFormat& f) {
    const F32x4 scale = F32x4::broadcast(1.0f / 65535.0f);
    if (f.alphaFromHost) {
        takeChannels16Row(source, destination, width, f.pixelBytes, [&](I16x8 v, F32x4* first, F32x4* second) {
            *first = toF32x4(zeroExtendLow(v)) * scale;
            *second = toF32x4(zeroExtendHigh(v)) * scale;
        });
        return;
    }
    const F32x4 alphaLane = bitCast<F32x4>(I32x4::maskLane3());
    takeChannels16Row(source, destination, width, f.pixelBytes, [&](I16x8 v, F32x4* first, F32x4* second) {
        *first = select(alphaLane, F32x4::one(), toF32x4(zeroExtendLow(v)) * scale);
        *second = select(alphaLane, F32x4::one(), toF32x4(zeroExtendHigh(v)) * scale);
    });
}

// Three floats of 12 bytes each pixel, alpha 1.0.
void takeFloat3Row(const uint8_t* source, uint8_t* destination, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        float c[4];
        std::memcpy(c, source + uint64_t(x) * 12, 3 * sizeof(float));
        c[3] = 1.0f;
        storeFloats(destination + uint64_t(x) * 16, c, 4);
    }
}

// Exact half to float: one channel, or R, G, B and alpha from the host or 1.0.
void takeHalfRow(const uint8_t* source, uint8_t* destination, uint32_t width, const HostFormat& f) {
    if (f.channels == 1) {
        uint32_t x = 0;
        F32x4 low, high;
        for (; x + 8 <= width; x += 8) {
            halvesToFloatsExact(I16x8::load(source + uint64_t(x) * 2), &low, &high);
            store(low, destination + uint64_t(x) * 4);
            store(high, destination + uint64_t(x) * 4 + 16);
        }
        for (; x < width; ++x) {
            const float v = halfToFloatExact(loadU16(source + uint64_t(x) * 2));
            storeFloats(destination + uint64_t(x) * 4, &v, 1);
        }
        return;
    }
    if (f.alphaFromHost) {
        takeChannels16Row(source, destination, width, f.pixelBytes,
                          [](I16x8 h, F32x4* first, F32x4* second) { halvesToFloatsExact(h, first, second); });
        return;
    }
    // Without the host's alpha, the alpha channels become the half 1.0 before the conversion.
    const I16x8 alphaLanes = I16x8::set(0, 0, 0, -1, 0, 0, 0, -1);
    const I16x8 opaque = alphaLanes & I16x8::broadcast(halfOne);
    takeChannels16Row(source, destination, width, f.pixelBytes, [&](I16x8 h, F32x4* first, F32x4* second) {
        halvesToFloatsExact(andNot(alphaLanes, h) | opaque, first, second);
    });
}

// One row of width host pixels into the start of an image row.
void takeRow(const uint8_t* source, uint8_t* destination, uint32_t width, const HostFormat& f, bool direct,
             uint32_t order) {
    if (direct) {
        std::memcpy(destination, source, uint64_t(width) * f.pixelBytes);
        return;
    }
    switch (f.taking) {
        case Taking::Bytes8:
            takeBytes8Row(source, destination, width, f, order);
            break;
        case Taking::Gray8:
            takeGray8Row(source, destination, width);
            break;
        case Taking::Unorm16:
            takeUnorm16Row(source, destination, width, f);
            break;
        case Taking::Float3:
            takeFloat3Row(source, destination, width);
            break;
        case Taking::Half:
            takeHalfRow(source, destination, width, f);
            break;
        case Taking::Direct:
        case Taking::Blocks:
        case Taking::Jpeg:
            break;
    }
}

// The tile rows y0 .. y1 - 1 of a tiled image: each row below the host's height converted from
// the host's row and its padding cleared, each row below that cleared whole. One worker task's share
// of the picture.
struct RowBand {
    const uint8_t* source;
    uint8_t* destination;
    uint64_t sourceRowBytes;  // width host pixels
    uint64_t rowBytes;        // of the image
    uint64_t takenBytes;      // of an image row that the host's row fills
    uint32_t y0, y1;
    uint32_t width, height;
    uint32_t order;
    HostFormat format;
    bool direct;
    bool streaming;  // the tiles are written with stores that bypass the caches
};
static_assert(sizeof(RowBand) <= kWorkerTaskPayloadSize);

// ---- Whole tiles straight from the host's rows ----------------------------------------------------

// The takers below convert the 16 x 16 host pixels at `rows` (host rows `stride` bytes apart) into
// one tile, with the same per-pixel conversions as the row takers. A tile is four strips of 4 x 16
// pixels stored row by row: strip k, row r holds host row r, pixels 4k .. 4k + 3. Each taker fills
// the tile's lines a few at a time, each with stores that follow one another.

// Four-byte image pixels from host pixels of 4 or 3 bytes: one strip row is one vector, take(four
// host pixels in the low bytes of their lanes). Four host rows at a time give each strip a whole
// 64-byte line.
// NOTE: rows a multiple of 4 KiB apart share a set of the first-level cache, which holds 8 of them:
// the 16 rows of a tile read strip by strip went to the second level for every strip (4096-wide
// rows were taken at two thirds of the rate of four rows at a time).
template <uint32_t kPixelBytes, bool kStreaming, typename Take>
void takeTile4B(const uint8_t* rows, uint64_t stride, uint8_t* tile, const Take& take) {
    for (uint32_t r0 = 0; r0 < 16; r0 += 4) {
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t r = r0; r < r0 + 4; ++r) {
                const uint8_t* p = rows + r * stride + 4 * k * kPixelBytes;
                I32x4 pixels;
                if constexpr (kPixelBytes == 4) {
                    pixels = I32x4::load(p);
                } else {
                    // The last strip ends the tile's row: its load ends there too.
                    pixels = k == 3 ? loadPixels3Ending(p) : loadPixels3(p);
                }
                storeMaybeStreaming<kStreaming>(take(pixels), tile + (64 * k + 4 * r) * 4);
            }
        }
    }
}

// Sixteen-byte image pixels: one strip row is a 64-byte line, take(the four host pixels at p, line).
template <typename Take>
void takeTile16B(const uint8_t* rows, uint64_t stride, uint32_t pixelBytes, uint8_t* tile, const Take& take) {
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t r = 0; r < 16; ++r) take(rows + r * stride + 4 * k * pixelBytes, tile + (64 * k + 4 * r) * 16);
    }
}

// L16 image pixels: the strip rows r, r + 1 of two strips are a vector each, the low and the high
// halves of eight samples of each host row; eight(host row, h) gives the engine samples of pixels
// 8h .. 8h + 7. Two host rows at a time, as the L16 tile gather reads them: each row once.
template <bool kStreaming, typename Eight>
void takeTileL16(const uint8_t* rows, uint64_t stride, uint8_t* tile, const Eight& eight) {
    for (uint32_t r = 0; r < 16; r += 2) {
        for (uint32_t h = 0; h < 2; ++h) {
            const F32x4 a = bitCast<F32x4>(eight(rows + r * stride, h));
            const F32x4 b = bitCast<F32x4>(eight(rows + (r + 1) * stride, h));
            storeMaybeStreaming<kStreaming>(lowHalves(a, b), tile + (64 * (2 * h) + 4 * r) * 2);
            storeMaybeStreaming<kStreaming>(highHalves(a, b), tile + (64 * (2 * h + 1) + 4 * r) * 2);
        }
    }
}

// L16 image pixels from Gray8 host rows, (v << 8) | v halved to the engine's range: up to four tiles
// side by side, one 64-byte line of each host row. Eight host rows at a time, a 4 x 4 transpose of
// their 32-bit pieces of each tile gives every strip its four pixels of the eight rows, which widen
// to the strip's 64-byte line of those rows. Eight rows, so that the lines the tiles share stay in
// the first-level cache: rows a multiple of 4 KiB apart fall in one of its 8-way sets.
template <bool kStreaming>
void takeGray8Tiles(const uint8_t* rows, uint64_t stride, uint8_t* tiles, uint32_t count) {
    for (uint32_t h = 0; h < 2; ++h) {
        for (uint32_t t = 0; t < count; ++t) {
            const uint8_t* p = rows + 8 * h * stride + 16 * t;
            F32x4 top[4], bottom[4];
            transpose4x4(F32x4::load(p), F32x4::load(p + stride), F32x4::load(p + 2 * stride),
                         F32x4::load(p + 3 * stride), top);
            transpose4x4(F32x4::load(p + 4 * stride), F32x4::load(p + 5 * stride), F32x4::load(p + 6 * stride),
                         F32x4::load(p + 7 * stride), bottom);
            for (uint32_t k = 0; k < 4; ++k) {
                // Strip k's rows 8h .. 8h + 7, two rows a vector.
                uint8_t* line = tiles + 512 * t + 128 * k + 64 * h;
                const U8x16 a = bitCast<U8x16>(top[k]);
                const U8x16 b = bitCast<U8x16>(bottom[k]);
                storeMaybeStreaming<kStreaming>(shiftRight<1>(bitCast<I16x8>(interleaveLow(a, a))), line);
                storeMaybeStreaming<kStreaming>(shiftRight<1>(bitCast<I16x8>(interleaveHigh(a, a))), line + 16);
                storeMaybeStreaming<kStreaming>(shiftRight<1>(bitCast<I16x8>(interleaveLow(b, b))), line + 32);
                storeMaybeStreaming<kStreaming>(shiftRight<1>(bitCast<I16x8>(interleaveHigh(b, b))), line + 48);
            }
        }
    }
}

// The host rows of the tile this many tiles along are asked for while one is taken: 16 rows read in
// turn are 16 short streams, which the processor does not fetch ahead by itself.
constexpr uint32_t kTilesAhead = 4;

// Tiles 0 .. tiles - 1 of tile row ty, each whole inside the host's picture, by takeTile(rows, tile).
template <typename TakeTile>
void takeWholeTiles(const RowBand& band, uint32_t ty, uint32_t tiles, uint64_t tileBytes, uint32_t tilesPerRow,
                    const TakeTile& takeTile) {
    const uint64_t stride = band.sourceRowBytes;
    const uint64_t hostTileBytes = 16 * uint64_t(band.format.pixelBytes);
    const uint8_t* rows = band.source + uint64_t(16 * ty) * stride;
    uint8_t* row = band.destination + uint64_t(ty) * tilesPerRow * tileBytes;
    for (uint32_t tx = 0; tx < tiles; ++tx) {
        if (tx + kTilesAhead < tiles) {
            const uint8_t* ahead = rows + (tx + kTilesAhead) * hostTileBytes;
            for (uint32_t r = 0; r < 16; ++r) {
                for (uint64_t b = 0; b < hostTileBytes; b += 64) __builtin_prefetch(ahead + r * stride + b);
            }
        }
        takeTile(rows + tx * hostTileBytes, row + tx * tileBytes);
    }
}

// The tiles of tile row ty that lie whole inside the host's picture, taken straight from its rows
// where the code has a taker; returns the tiles taken (from the left), 0 when none.
template <bool kStreaming>
uint32_t takeWholeTileRow(const RowBand& band, uint32_t ty, uint32_t tilesPerRow) {
    const uint32_t tiles = band.width / 16;
    if (tiles == 0 || 16 * ty + 16 > band.height) return 0;
    const HostFormat& f = band.format;
    const uint64_t stride = band.sourceRowBytes;
    auto tiles4B = [&](auto pixelBytes, const auto& take) {
        takeWholeTiles(band, ty, tiles, 1024, tilesPerRow, [&](const uint8_t* rows, uint8_t* tile) {
            takeTile4B<decltype(pixelBytes)::value, kStreaming>(rows, stride, tile, take);
        });
        return tiles;
    };
    auto tiles16B = [&](const auto& take) {
        takeWholeTiles(band, ty, tiles, 4096, tilesPerRow, [&](const uint8_t* rows, uint8_t* tile) {
            takeTile16B(rows, stride, f.pixelBytes, tile, take);
        });
        return tiles;
    };
    auto tilesL16 = [&](const auto& eight) {
        takeWholeTiles(band, ty, tiles, 512, tilesPerRow,
                       [&](const uint8_t* rows, uint8_t* tile) { takeTileL16<kStreaming>(rows, stride, tile, eight); });
        return tiles;
    };
    using Four = std::integral_constant<uint32_t, 4>;
    using Three = std::integral_constant<uint32_t, 3>;
    if (band.direct) {
        if (f.pixelBytes == 4) return tiles4B(Four{}, [](I32x4 pixels) { return pixels; });
        if (f.pixelBytes == 16) {
            return tiles16B([](const uint8_t* p, uint8_t* line) {
                for (uint32_t x = 0; x < 4; ++x)
                    storeMaybeStreaming<kStreaming>(F32x4::load(p + 16 * x), line + 16 * x);
            });
        }
        // v' = v >> 1: the host's L16 range onto the engine's.
        if (f.pixelBytes == 2) {
            return tilesL16([](const uint8_t* row, uint32_t h) { return shiftRight<1>(I16x8::load(row + 16 * h)); });
        }
        return 0;
    }
    switch (f.taking) {
        case Taking::Bytes8: {
            const uint32_t order = band.order;
            const uint32_t index[4] = {order & 3, (order >> 2) & 3, (order >> 4) & 3, order >> 6};
            auto byOrder = [&](auto pixelBytes) {
                if (order == kIdentityOrder) {
                    return tiles4B(pixelBytes, Bytes8Pixels<ByteOrder::Identity>(f.alphaFromHost, index));
                }
                if (order == kSwapRBOrder) {
                    return tiles4B(pixelBytes, Bytes8Pixels<ByteOrder::SwapRB>(f.alphaFromHost, index));
                }
                return tiles4B(pixelBytes, Bytes8Pixels<ByteOrder::Any>(f.alphaFromHost, index));
            };
            return f.pixelBytes == 4 ? byOrder(Four{}) : byOrder(Three{});
        }
        case Taking::Unorm16:
        case Taking::Half: {
            if (f.pixelBytes != 8) return 0;
            // Two pixels a load, through the row takers' step for the code.
            auto twoLoads = [](const auto& step) {
                return [step](const uint8_t* p, uint8_t* line) {
                    for (uint32_t h = 0; h < 2; ++h) {
                        F32x4 first, second;
                        step(I16x8::load(p + 16 * h), &first, &second);
                        storeMaybeStreaming<kStreaming>(first, line + 32 * h);
                        storeMaybeStreaming<kStreaming>(second, line + 32 * h + 16);
                    }
                };
            };
            const bool alpha = f.alphaFromHost;
            const F32x4 scale = F32x4::broadcast(1.0f / 65535.0f);
            const F32x4 alphaLane = bitCast<F32x4>(I32x4::maskLane3());
            const I16x8 alphaLanes = I16x8::set(0, 0, 0, -1, 0, 0, 0, -1);
            const I16x8 opaque = alphaLanes & I16x8::broadcast(halfOne);
            if (f.taking == Taking::Unorm16 && alpha) {
                return tiles16B(twoLoads([scale](I16x8 v, F32x4* first, F32x4* second) {
                    *first = toF32x4(zeroExtendLow(v)) * scale;
                    *second = toF32x4(zeroExtendHigh(v)) * scale;
                }));
            }
            if (f.taking == Taking::Unorm16) {
                return tiles16B(twoLoads([scale, alphaLane](I16x8 v, F32x4* first, F32x4* second) {
                    *first = select(alphaLane, F32x4::one(), toF32x4(zeroExtendLow(v)) * scale);
                    *second = select(alphaLane, F32x4::one(), toF32x4(zeroExtendHigh(v)) * scale);
                }));
            }
            if (alpha) {
                return tiles16B(
                    twoLoads([](I16x8 h, F32x4* first, F32x4* second) { halvesToFloatsExact(h, first, second); }));
            }
            return tiles16B(twoLoads([alphaLanes, opaque](I16x8 h, F32x4* first, F32x4* second) {
                halvesToFloatsExact(andNot(alphaLanes, h) | opaque, first, second);
            }));
        }
        case Taking::Gray8: {
            // Four tiles a host line; the 16 lines of the four tiles after them asked for meanwhile, into
            // the second-level cache only (in the first they would push out the eight rows in use).
            const uint8_t* rows = band.source + uint64_t(16 * ty) * stride;
            uint8_t* row = band.destination + uint64_t(ty) * tilesPerRow * 512;
            for (uint32_t tx = 0; tx < tiles; tx += 4) {
                if (tx + 8 <= tiles) {
                    for (uint32_t r = 0; r < 16; ++r) __builtin_prefetch(rows + r * stride + 16 * (tx + 4), 0, 2);
                }
                takeGray8Tiles<kStreaming>(rows + 16 * tx, stride, row + uint64_t(tx) * 512, std::min(4u, tiles - tx));
            }
            return tiles;
        }
        case Taking::Direct:
        case Taking::Float3:
        case Taking::Blocks:
        case Taking::Jpeg:
            break;
    }
    return 0;
}

// Image rows of this many bytes at most are converted at a time into a block of 16 rows, before the
// block's tiles are gathered from it. The 16 KiB block stays in the first-level cache beside the
// host's lines coming in; a block that spills to the second level costs the gather a fifth to a
// third of the import (4096 x 4096, one thread).
constexpr uint32_t kBlockRowBytes = 1024;
// The runs of a host row fetched ahead of the one converted.
constexpr uint32_t kRunsAhead = 1;

// The tile rows y0 .. y1 - 1 of a tiled image, each converted straight from the host's rows: 16
// host rows of a run of tiles into the block (the same row conversion as for an image of host rows,
// at column offsets that are multiples of 16 pixels, so that the bytes are the same), then each
// tile gathered from the block as the import of host rows gathers it. The host's rows are read
// only below its height and only up to its width.
void takeTileBand(const RowBand& band) {
    const uint32_t pixelBytes = uint32_t(band.takenBytes / band.width);
    const uint32_t imageWidth = uint32_t(band.rowBytes / pixelBytes);
    const uint32_t runPixels = std::min(imageWidth, kBlockRowBytes / pixelBytes);
    const uint32_t tilesPerRow = imageWidth / 16;
    using Gather = void (*)(const uint8_t*, uint8_t*, uint32_t);
    // By the image's format: L16, 16-byte pixels, 4-byte pixels; plain, then streaming.
    constexpr Gather kGathers[2][3] = {{gatherTileL16, gatherTile16B, gatherTile4B},
                                       {gatherTileL16Streaming, gatherTile16BStreaming, gatherTile4BStreaming}};
    const Gather gather = kGathers[band.streaming][band.format.format == PixelFormat::L16 ? 0
                                                   : pixelBytes == 16                     ? 1
                                                                                          : 2];
    alignas(16) uint8_t block[16 * kBlockRowBytes];
    for (uint32_t ty = band.y0; ty < band.y1; ++ty) {
        // The tiles whole inside the picture straight from the host's rows where the code allows,
        // the rest of the tile row through the block.
        const uint32_t whole = band.streaming ? takeWholeTileRow<true>(band, ty, tilesPerRow)
                                              : takeWholeTileRow<false>(band, ty, tilesPerRow);
        for (uint32_t x0 = 16 * whole; x0 < imageWidth; x0 += runPixels) {
            const uint32_t run = std::min(runPixels, imageWidth - x0);
            const uint64_t runBytes = uint64_t(run) * pixelBytes;
            for (uint32_t r = 0; r < 16; ++r) {
                const uint32_t y = 16 * ty + r;
                uint8_t* row = block + r * runBytes;
                const uint32_t taken = y < band.height && x0 < band.width ? std::min(band.width - x0, run) : 0;
                if (taken != 0) {
                    const uint64_t start = uint64_t(x0) * band.format.pixelBytes;
                    const uint8_t* hostRow = band.source + uint64_t(y) * band.sourceRowBytes;
                    // The row's next run is fetched while this one is converted: 16 rows visited in
                    // turn are 16 short streams, which the processor does not fetch ahead by itself.
                    const uint64_t runHostBytes = uint64_t(runPixels) * band.format.pixelBytes;
                    const uint64_t next = start + kRunsAhead * runHostBytes;
                    const uint64_t nextEnd = std::min(band.sourceRowBytes, next + runHostBytes);
                    for (uint64_t b = next; b < nextEnd; b += 64) __builtin_prefetch(hostRow + b);
                    takeRow(hostRow + start, row, taken, band.format, band.direct, band.order);
                }
                std::memset(row + uint64_t(taken) * pixelBytes, 0, runBytes - uint64_t(taken) * pixelBytes);
            }
            for (uint32_t t = 0; t < run / 16; ++t) {
                const uint64_t tile = uint64_t(ty) * tilesPerRow + x0 / 16 + t;
                gather(block + t * 16 * pixelBytes, band.destination + tile * 256 * pixelBytes,
                       uint32_t(runBytes / 16));
            }
        }
    }
    // The band's end is published to other threads by ordinary stores, which may pass streaming ones.
    if (band.streaming) storeFence();
}

void runRowBand(WorkerTask* task) {
    RowBand band;
    std::memcpy(&band, task->payload, sizeof(band));
    takeTileBand(band);
}

// Bands of at least this many image bytes: a smaller picture is done before a worker wakes.
constexpr uint64_t kMinBandBytes = uint64_t(1) << 20;

// Every tile row (16 image rows) of the image from the host's rows, in bands over the handle's
// usable workers (the last band on this thread); returns when every band has finished. A band
// without a task record runs here.
void takeRowsInBands(Handle* handle, RowBand whole, uint32_t imageRows) {
    const uint32_t units = imageRows / 16;
    const uint64_t bytes = whole.rowBytes * imageRows;
    const uint64_t worth = std::max<uint64_t>(bytes / kMinBandBytes, 1);
    const uint32_t bands = uint32_t(std::min<uint64_t>({bandWorkersOf(handle), worth, units}));
    if (bands == 1) {
        whole.y0 = 0;
        whole.y1 = units;
        takeTileBand(whole);
        return;
    }
    for (uint32_t j = 0; j < bands; ++j) {
        RowBand band = whole;
        band.y0 = uint32_t(uint64_t(units) * j / bands);
        band.y1 = uint32_t(uint64_t(units) * (j + 1) / bands);
        if (!queueBandTask(handle, bands - 1 - j, runRowBand, &band, sizeof(band))) takeTileBand(band);
    }
    waitForBands(handle);
}

// The size of a host JPEG from its frame header, written into the planner's record: false when the
// stream has no 8-bit baseline frame header before its first scan (the bounded walk).
bool readJpegSize(const uint8_t* stream, VelnorathInputImageRecord* record) {
    JpegFrameHeader header{};
    if (!findJpegFrameHeader(stream, kJpegUnknownLength, &header)) return false;
    record->width = header.width;
    record->height = header.height;
    return true;
}

// The decode of a host JPEG into the image. Its pixel memory is attached first, so that a failure
// is known here; it is not cleared: the decoder clears every pixel the frame's MCUs do not cover.
// NOTE: the stream has no length; the decoder reads it up to its EOI, at most kJpegSearchLimit
// bytes. The planner waits for the decode before the host may release the stream.
bool takeJpeg(Handle* handle, const uint8_t* stream, ImageBuffer* image) {
    return allocateImageData(handle, image) &&
           queueJpegDecode(handle, stream, kJpegUnknownLength, JpegImageStream, image);
}

}  // namespace

ImageBuffer* importHostImage(Handle* handle, VelnorathInputImageRecord* record) {
    const auto* pixels = static_cast<const uint8_t*>(record->pixels);
    const uint32_t code = record->format & 0x5F;
    HostFormat f{};
    if (pixels == nullptr || !hostFormatOf(code, &f)) return nullptr;
    if (f.taking == Taking::Jpeg && !readJpegSize(pixels, record)) return nullptr;
    const uint32_t width = record->width;
    const uint32_t height = record->height;
    if (width == 0 || height == 0) return nullptr;
    // Beyond 2^15 a side's ceil(log2) no longer fits the engine's addressing (and reaches 32 at
    // 2^32 - 1).
    if (width > kMaxHostImageSide || height > kMaxHostImageSide) return nullptr;

    const uint32_t log2Width = std::max(log2Ceil(width), kMinLog2Side);
    const uint32_t log2Height = std::max(log2Ceil(height), kMinLog2Side);
    const bool jpeg = f.taking == Taking::Jpeg;
    const bool blocks = f.taking == Taking::Blocks;
    const uint32_t order = record->channelOrder == 0 ? kIdentityOrder : record->channelOrder;
    const bool direct = f.taking == Taking::Direct || blocks || (code == kRgba8Code && order == kIdentityOrder);
    const bool padded = !isPowerOfTwo(width) || !isPowerOfTwo(height) || width < 16 || height < 16;
    // Host rows the engine can read where they are (whole tiles, aligned; block streams among them)
    // are imported from there; other block streams are copied into a cleared image, block row by
    // block row; every other picture is converted, or copied, straight into the engine's tiled
    // layout, one pass over memory.
    const bool inPlace = direct && !padded && (reinterpret_cast<uintptr_t>(pixels) & (kInPlaceAlignment - 1)) == 0;
    const bool tiled = jpeg || !(inPlace || blocks);
    const uint32_t format = tiled ? uint32_t(f.format) : uint32_t(f.format) | HostLayoutFlag;
    const uint64_t bytes = (uint64_t(1) << (log2Width + log2Height + formatBitsLog2(format))) >> 3;
    // An image the budget can never hold is not made: the tiled copy needs as much again, and the
    // Rgba8 image decoded from a block stream more.
    const uint64_t decodedBytes = blocks ? uint64_t(4) << (log2Width + log2Height) : bytes;
    if (decodedBytes > handle->budget.limitA) return nullptr;

    ImageBuffer* image = newImage(handle, log2Width, log2Height, format);
    if (image == nullptr) return nullptr;
    if (jpeg) {
        if (takeJpeg(handle, pixels, image)) return image;
        dropImage(handle, image);
        return nullptr;
    }
    if (inPlace) {
        // NOTE: the host's memory, not owned: only the import or decode task reads it, and the
        // planner waits for that task before the host is told it may release the pixels.
        image->data = const_cast<uint8_t*>(pixels);
        return image;
    }
    if (!allocateImageData(handle, image)) {
        dropImage(handle, image);
        return nullptr;
    }
    if (blocks) {
        // ceil(W/4) blocks a row and ceil(H/4) block rows, into a cleared image.
        copyHostBlockRows(image->data, log2Width, log2Height, pixels, width, height, f.pixelBytes);
        return image;
    }
    // Host rows are packed; the image's rows are 2^log2Width pixels, the padding cleared.
    RowBand rows{};
    rows.streaming = bytes >= kStreamingOutputBytes && (reinterpret_cast<uintptr_t>(image->data) & 15) == 0;
    rows.source = pixels;
    rows.destination = image->data;
    rows.sourceRowBytes = uint64_t(width) * f.pixelBytes;
    rows.rowBytes = bytes >> log2Height;
    rows.takenBytes = (uint64_t(width) << formatBitsLog2(format)) >> 3;
    rows.width = width;
    rows.height = height;
    rows.order = order;
    rows.format = f;
    rows.direct = direct;
    takeRowsInBands(handle, rows, 1u << log2Height);
    return image;
}

}  // namespace velnorath
