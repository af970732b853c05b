// The format converters of FormatConverterTable and the dispatch on format codes.
// Each converter handles a fixed run of 256 pixels with vector arithmetic; the float-to-half
// steps use the bit-level floatToHalf.
#include "image/tile_format_conversion.h"

#include <cstring>

#include "image/half_float.h"
#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

constexpr uint32_t kRunPixels = 256;

// The converters' constants, by bit pattern so that no rounding of a literal can move them.
inline F32x4 oneOver65535() { return F32x4::broadcastBits(0x37800080u); }
inline F32x4 oneOver32767() { return F32x4::broadcastBits(0x38000100u); }
inline F32x4 oneOver765() { return F32x4::broadcastBits(0x3AAB5602u); }
inline F32x4 oneOver255() { return F32x4::broadcastBits(0x3B808081u); }
inline F32x4 oneThird() { return F32x4::broadcastBits(0x3EAAAAABu); }

// e(v) = (v << 1) | (v >> 14): the engine's 15-bit L16 range onto 0..65535.
inline I16x8 expandL16(I16x8 v) { return shiftLeft<1>(v) | shiftRight<14>(v); }

// Four floats to four halves at out.
inline void storeHalves(F32x4 f, uint8_t* out) {
    uint16_t h[4];
    for (uint32_t j = 0; j < 4; ++j) h[j] = floatToHalf(lanes(f)[j]);
    std::memcpy(out, h, sizeof(h));
}
// Four gray floats to four pixels (h, h, h, 1.0) of Rgba16f.
inline void storeGrayRgba16f(F32x4 f, uint8_t* out) {
    uint16_t px[16];
    for (uint32_t j = 0; j < 4; ++j) {
        const uint16_t h = floatToHalf(lanes(f)[j]);
        px[4 * j] = h;
        px[4 * j + 1] = h;
        px[4 * j + 2] = h;
        px[4 * j + 3] = halfOne;
    }
    std::memcpy(out, px, sizeof(px));
}
// Four gray floats to four pixels (f, f, f, 1.0) of Rgba32f.
inline void storeGrayRgba32f(F32x4 f, uint8_t* out) {
    const F32x4 one = F32x4::one();
    const F32x4 lo = interleaveLow(f, f);       // f0 f0 f1 f1
    const F32x4 loOne = interleaveLow(f, one);  // f0 1 f1 1
    const F32x4 hi = interleaveHigh(f, f);
    const F32x4 hiOne = interleaveHigh(f, one);
    store(lowHalves(lo, loOne), out);
    store(highHalves(lo, loOne), out + 16);
    store(lowHalves(hi, hiOne), out + 32);
    store(highHalves(hi, hiOne), out + 48);
}
// The low four 16-bit lanes of g as four pixels (g, g, g, 65535) of Rgba16.
inline void storeGrayRgba16Low(I16x8 g, uint8_t* out) {
    const I32x4 gg = bitCast<I32x4>(interleaveLow(g, g));
    const I32x4 ga = bitCast<I32x4>(interleaveLow(g, I16x8::allOnes()));
    store(interleaveLow(gg, ga), out);
    store(interleaveHigh(gg, ga), out + 16);
}
inline void storeGrayRgba16(I16x8 g, uint8_t* out) {
    storeGrayRgba16Low(g, out);
    storeGrayRgba16Low(bitCast<I16x8>(shiftBytesRight<8>(g)), out + 32);
}

// s = R + G + B of four Rgba8 pixels.
inline I32x4 channelSum(I32x4 p) {
    const I32x4 byteMask = I32x4::broadcast(0xFF);
    return (p & byteMask) + (shiftRight<8>(p) & byteMask) + (shiftRight<16>(p) & byteMask);
}

// m = ((R + G) + B) x 1/3 of four Rgba32f pixels.
inline F32x4 channelMean(const uint8_t* p) {
    F32x4 c[4];
    transpose4x4(F32x4::load(p), F32x4::load(p + 16), F32x4::load(p + 32), F32x4::load(p + 48), c);
    return ((c[0] + c[1]) + c[2]) * oneThird();
}

template <uint32_t bytes>
void copyRun(uint8_t* destination, const uint8_t* source) {
    for (uint32_t i = 0; i < bytes; i += 16) store(U8x16::load(source + i), destination + i);
}
template <uint32_t bytes>
void clearRun(uint8_t* destination) {
    for (uint32_t i = 0; i < bytes; i += 16) store(U8x16::zero(), destination + i);
}

// ---- L16 sources ---------------------------------------------------------------------------------

template <int shift>
void l16ToRgba8(uint8_t* destination, const uint8_t* source) {
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        // g = v >> shift, saturated to a byte; pixel (g, g, g, 255)
        const I16x8 g = shiftRight<shift>(I16x8::load(source + 2 * i));
        const U8x16 bytes = packToU8Saturate(g, g);
        const I16x8 gg = bitCast<I16x8>(interleaveLow(bytes, bytes));
        const I16x8 ga = bitCast<I16x8>(interleaveLow(bytes, U8x16::broadcast(255)));
        store(interleaveLow(gg, ga), destination + 4 * i);
        store(interleaveHigh(gg, ga), destination + 4 * i + 16);
    }
}

// Gray of eight L16 samples in the full range: v in host layout, e(v) in the engine's.
inline I16x8 fullRangeL16(const uint8_t* p, int32_t hostRange) {
    const I16x8 v = I16x8::load(p);
    return hostRange != 0 ? v : expandL16(v);
}

// ---- Rgba8 sources -------------------------------------------------------------------------------

// n = ((s + 1) x 257) / 3 rounding down, as ((s + 1) x 257 x 0xAAAAAAAB) >> 33, at most 65535.
inline I32x4 rgba8ToGray16(I32x4 p) {
    const I32x4 x = (channelSum(p) + I32x4::broadcast(1)) * I32x4::broadcast(257);
    const U64x2 reciprocal = U64x2::set(0xAAAAAAABu, 0xAAAAAAABu);
    const U64x2 wide = bitCast<U64x2>(x);
    const U64x2 even = shiftRight<33>(mulEvenU32(wide, reciprocal));
    const U64x2 odd = shiftRight<33>(mulEvenU32(shiftRight<32>(wide), reciprocal));
    return min(bitCast<I32x4>(even | shiftLeft<32>(odd)), I32x4::broadcast(65535));
}

// ---- Float sources -------------------------------------------------------------------------------

// max(min(x, 1.0), 0.0): a NaN takes the upper bound (MINPS returns its second operand).
inline F32x4 clampNanHigh(F32x4 x) { return max(min(x, F32x4::one()), F32x4::zero()); }
// min(max(x, 0.0), 1.0): a NaN gives 0.
inline F32x4 clampNanLow(F32x4 x) { return min(max(x, F32x4::zero()), F32x4::one()); }

// trunc(c x scale + 0.5) of eight values, as their low 16 bits.
inline I16x8 toU16(F32x4 a, F32x4 b, F32x4 scale) {
    return packLowHalves(toI32x4Truncate(a * scale + F32x4::half()), toI32x4Truncate(b * scale + F32x4::half()));
}
inline F32x4 byteScale() { return F32x4::broadcast(255.0f); }
// min(x, 1.0) x 255.0 + 0.5, for fourToU8x16: trunc(max(min(x, 1.0), 0.0) x 255.0 + 0.5) with a NaN
// as 1.0. The lower clamp is left to the saturating packs: a negative c gives c x 255 + 0.5 at most
// 0.5, which truncates to 0 or to a negative integer (-inf to 0x80000000), and both pack to 0.
inline F32x4 byteBeforeTruncation(F32x4 x) { return min(x, F32x4::one()) * byteScale() + F32x4::half(); }
// NOTE: the loops below give the four vectors of a step as calls of a lambda: a rolled loop over
// an array of them stays rolled at -O2 and passes every vector through the stack.
inline F32x4 scaleFor16Bits(int32_t hostRange) { return F32x4::broadcast(hostRange != 0 ? 65535.0f : 32767.0f); }

// Four gray values c in [0, 1] as pixels (g, g, g, 255), g = trunc(c x 255 + 0.5).
inline I32x4 grayRgba8(F32x4 c) {
    const I32x4 g = toI32x4Truncate(c * byteScale() + F32x4::half());
    return (g * I32x4::broadcast(0x010101)) | I32x4::broadcast(int32_t(0xFF000000u));
}

}  // namespace

void copySameFormat256B(uint8_t* d, const uint8_t* s, int32_t) { copyRun<256>(d, s); }
void copySameFormat512B(uint8_t* d, const uint8_t* s, int32_t) { copyRun<512>(d, s); }
void copySameFormat1KB(uint8_t* d, const uint8_t* s, int32_t) { copyRun<1024>(d, s); }
void copySameFormat2KB(uint8_t* d, const uint8_t* s, int32_t) { copyRun<2048>(d, s); }
void copySameFormat4KB(uint8_t* d, const uint8_t* s, int32_t) { copyRun<4096>(d, s); }
void clearRun256B(uint8_t* d, const uint8_t*, int32_t) { clearRun<256>(d); }
void clearRun512B(uint8_t* d, const uint8_t*, int32_t) { clearRun<512>(d); }
void clearRun1KB(uint8_t* d, const uint8_t*, int32_t) { clearRun<1024>(d); }
void clearRun2KB(uint8_t* d, const uint8_t*, int32_t) { clearRun<2048>(d); }
void clearRun4KB(uint8_t* d, const uint8_t*, int32_t) { clearRun<4096>(d); }

// ---- L16 sources ---------------------------------------------------------------------------------

// v >> 8, the high byte; reached only by host-layout sources.
void convertL16ToL8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 16)
        store(packHighBytes(I16x8::load(s + 2 * i), I16x8::load(s + 2 * i + 16)), d + i);
}

void convertL16ToRgba8(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    if (hostRange != 0) {
        l16ToRgba8<8>(d, s);
    } else {
        l16ToRgba8<7>(d, s);
    }
}

// g = hostRange ? v : e(v); pixel (g, g, g, 65535)
void convertL16ToRgba16(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    for (uint32_t i = 0; i < kRunPixels; i += 8) storeGrayRgba16(fullRangeL16(s + 2 * i, hostRange), d + 8 * i);
}

// floatToHalf(float(v) x (hostRange ? 1/65535 : 1/32767))
void convertL16ToL16f(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    const F32x4 k = hostRange != 0 ? oneOver65535() : oneOver32767();
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const I16x8 v = I16x8::load(s + 2 * i);
        storeHalves(toF32x4(zeroExtendLow(v)) * k, d + 2 * i);
        storeHalves(toF32x4(zeroExtendHigh(v)) * k, d + 2 * i + 8);
    }
}

// float(v) x (hostRange ? 1/65535 : 1/32767)
void convertL16ToL32f(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    const F32x4 k = hostRange != 0 ? oneOver65535() : oneOver32767();
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const I16x8 v = I16x8::load(s + 2 * i);
        store(toF32x4(zeroExtendLow(v)) * k, d + 4 * i);
        store(toF32x4(zeroExtendHigh(v)) * k, d + 4 * i + 16);
    }
}

// h = floatToHalf(float(hostRange ? v : e(v)) x 1/65535); pixel (h, h, h, 1.0)
void convertL16ToRgba16f(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const I16x8 g = fullRangeL16(s + 2 * i, hostRange);
        storeGrayRgba16f(toF32x4(zeroExtendLow(g)) * oneOver65535(), d + 8 * i);
        storeGrayRgba16f(toF32x4(zeroExtendHigh(g)) * oneOver65535(), d + 8 * i + 32);
    }
}

// f = float(hostRange ? v : e(v)) x 1/65535; pixel (f, f, f, 1.0)
void convertL16ToRgba32f(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const I16x8 g = fullRangeL16(s + 2 * i, hostRange);
        storeGrayRgba32f(toF32x4(zeroExtendLow(g)) * oneOver65535(), d + 16 * i);
        storeGrayRgba32f(toF32x4(zeroExtendHigh(g)) * oneOver65535(), d + 16 * i + 64);
    }
}

// ---- Rgba8 sources -------------------------------------------------------------------------------

// (s + 1) / 3 rounding down, as ((s + 1) x 43691) >> 17, exact for s + 1 up to 766.
void convertRgba8ToL8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 16) {
        const auto q = [&](uint32_t k) {
            const I32x4 sum = channelSum(I32x4::load(s + 4 * (i + 4 * k)));
            return shiftRight<17>((sum + I32x4::broadcast(1)) * I32x4::broadcast(43691));
        };
        store(packToU8Saturate(packToI16Saturate(q(0), q(1)), packToI16Saturate(q(2), q(3))), d + i);
    }
}

// n = min(((s + 1) x 257) / 3, 65535); n in host layout, n >> 1 in the engine's. Black gives 85
// (42): the +1 lifts the bottom of the range.
void convertRgba8ToL16(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        I32x4 n0 = rgba8ToGray16(I32x4::load(s + 4 * i));
        I32x4 n1 = rgba8ToGray16(I32x4::load(s + 4 * i + 16));
        if (hostRange == 0) {
            n0 = shiftRight<1>(n0);
            n1 = shiftRight<1>(n1);
        }
        store(packLowHalves(n0, n1), d + 2 * i);
    }
}

// c x 257: each byte doubled into a 16-bit lane.
void convertRgba8ToRgba16(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        const U8x16 p = U8x16::load(s + 4 * i);
        store(duplicateLow(p), d + 8 * i);
        store(duplicateHigh(p), d + 8 * i + 16);
    }
}

// floatToHalf(float(s) x 1/765)
void convertRgba8ToL16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        storeHalves(toF32x4(channelSum(I32x4::load(s + 4 * i))) * oneOver765(), d + 2 * i);
    }
}

// float(s) x 1/765
void convertRgba8ToL32f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        store(toF32x4(channelSum(I32x4::load(s + 4 * i))) * oneOver765(), d + 4 * i);
    }
}

// each channel floatToHalf(float(c) x 1/255)
void convertRgba8ToRgba16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        F32x4 c[4];
        toFourF32x4(U8x16::load(s + 4 * i), c);
        for (uint32_t k = 0; k < 4; ++k) storeHalves(c[k] * oneOver255(), d + 8 * (i + k));
    }
}

// each channel float(c) x 1/255
void convertRgba8ToRgba32f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        F32x4 c[4];
        toFourF32x4(U8x16::load(s + 4 * i), c);
        for (uint32_t k = 0; k < 4; ++k) store(c[k] * oneOver255(), d + 16 * (i + k));
    }
}

// ---- L32f sources --------------------------------------------------------------------------------

// trunc(max(min(x, 1.0), 0.0) x 255.0 + 0.5); NaN as 1.0
void convertL32fToL8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 16) {
        const auto t = [&](uint32_t k) { return byteBeforeTruncation(F32x4::load(s + 4 * (i + 4 * k))); };
        store(fourToU8x16(t(0), t(1), t(2), t(3)), d + i);
    }
}

// trunc(max(min(x, 1.0), 0.0) x (hostRange ? 65535.0 : 32767.0) + 0.5); NaN as 1.0
void convertL32fToL16(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    const F32x4 scale = scaleFor16Bits(hostRange);
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        store(toU16(clampNanHigh(F32x4::load(s + 4 * i)), clampNanHigh(F32x4::load(s + 4 * i + 16)), scale), d + 2 * i);
    }
}

// c = min(max(x, 0), 1), NaN as 0; g = trunc(c x 255.0 + 0.5); pixel (g, g, g, 255)
void convertL32fToRgba8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) store(grayRgba8(clampNanLow(F32x4::load(s + 4 * i))), d + 4 * i);
}

// c as for Rgba8; g = trunc(c x 65535.0 + 0.5); pixel (g, g, g, 65535)
void convertL32fToRgba16(uint8_t* d, const uint8_t* s, int32_t) {
    const F32x4 scale = F32x4::broadcast(65535.0f);
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const I16x8 g = toU16(clampNanLow(F32x4::load(s + 4 * i)), clampNanLow(F32x4::load(s + 4 * i + 16)), scale);
        storeGrayRgba16(g, d + 8 * i);
    }
}

// floatToHalf(x), no clamp
void convertL32fToL16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) storeHalves(F32x4::load(s + 4 * i), d + 2 * i);
}

// h = floatToHalf(x), no clamp; pixel (h, h, h, 1.0)
void convertL32fToRgba16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) storeGrayRgba16f(F32x4::load(s + 4 * i), d + 8 * i);
}

// pixel (x, x, x, 1.0), no clamp
void convertL32fToRgba32f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) storeGrayRgba32f(F32x4::load(s + 4 * i), d + 16 * i);
}

// ---- Rgba32f sources -----------------------------------------------------------------------------

// c = min(max(m, 0.0), 1.0), NaN as 0; trunc(c x 255.0 + 0.5)
void convertRgba32fToL8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 16) {
        const auto t = [&](uint32_t k) {
            return clampNanLow(channelMean(s + 16 * (i + 4 * k))) * byteScale() + F32x4::half();
        };
        store(fourToU8x16(t(0), t(1), t(2), t(3)), d + i);
    }
}

// c as for L8; trunc(c x (hostRange ? 65535.0 : 32767.0) + 0.5)
void convertRgba32fToL16(uint8_t* d, const uint8_t* s, int32_t hostRange) {
    const F32x4 scale = scaleFor16Bits(hostRange);
    for (uint32_t i = 0; i < kRunPixels; i += 8) {
        const F32x4 a = clampNanLow(channelMean(s + 16 * i));
        const F32x4 b = clampNanLow(channelMean(s + 16 * i + 64));
        store(toU16(a, b, scale), d + 2 * i);
    }
}

// each channel trunc(max(min(x, 1.0), 0.0) x 255.0 + 0.5), NaN as 1.0
void convertRgba32fToRgba8(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) {
        const auto t = [&](uint32_t k) { return byteBeforeTruncation(F32x4::load(s + 16 * (i + k))); };
        store(fourToU8x16(t(0), t(1), t(2), t(3)), d + 4 * i);
    }
}

// The same per four pixels, row by row so that each host row gets a whole 64-byte line at a time:
// tile pixels 64k + 4r .. 64k + 4r + 3 are host row r, columns 4k .. 4k + 3 of the block. The
// processor does not fetch ahead across a 4 KiB page by itself, and the 64 lines of the next tile
// asked for at once fill its miss buffers: each row asks for four of them.
void convertRgba32fTileToRgba8Rows(const uint8_t* s, const uint8_t* ahead, uint8_t* rows, uint32_t rowStride16) {
    const uint64_t stride = uint64_t(rowStride16) * 16;
    for (uint32_t r = 0; r < 16; ++r) {
#pragma GCC unroll 1
        for (uint32_t b = 0; b < 256; b += 64) __builtin_prefetch(ahead + 256 * r + b);
        uint8_t* row = rows + r * stride;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t* p = s + 16 * (64 * k + 4 * r);
            const auto t = [&](uint32_t j) { return byteBeforeTruncation(F32x4::load(p + 16 * j)); };
            store(fourToU8x16(t(0), t(1), t(2), t(3)), row + 16 * k);
        }
    }
}

// each channel c = max(min(x, 1.0), 0), NaN as 1.0; trunc(c x 65535.0 + 0.5)
void convertRgba32fToRgba16(uint8_t* d, const uint8_t* s, int32_t) {
    const F32x4 scale = F32x4::broadcast(65535.0f);
    for (uint32_t i = 0; i < kRunPixels; i += 2) {
        store(toU16(clampNanHigh(F32x4::load(s + 16 * i)), clampNanHigh(F32x4::load(s + 16 * i + 16)), scale),
              d + 8 * i);
    }
}

// floatToHalf(m), no clamp
void convertRgba32fToL16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) storeHalves(channelMean(s + 16 * i), d + 2 * i);
}

// m, no clamp
void convertRgba32fToL32f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 4) store(channelMean(s + 16 * i), d + 4 * i);
}

// each channel floatToHalf(x)
void convertRgba32fToRgba16f(uint8_t* d, const uint8_t* s, int32_t) {
    for (uint32_t i = 0; i < kRunPixels; i += 1) storeHalves(F32x4::load(s + 16 * i), d + 8 * i);
}

// ---- Dispatch ------------------------------------------------------------------------------------

// clang-format off
const TileConverterFn FormatConverterTable[64] = {
    // L8
    copySameFormat256B, clearRun512B, clearRun1KB, clearRun2KB, clearRun512B, clearRun1KB, clearRun2KB, clearRun4KB,
    // L16
    convertL16ToL8, copySameFormat512B, convertL16ToRgba8, convertL16ToRgba16,
    convertL16ToL16f, convertL16ToL32f, convertL16ToRgba16f, convertL16ToRgba32f,
    // Rgba8
    convertRgba8ToL8, convertRgba8ToL16, copySameFormat1KB, convertRgba8ToRgba16,
    convertRgba8ToL16f, convertRgba8ToL32f, convertRgba8ToRgba16f, convertRgba8ToRgba32f,
    // Rgba16
    clearRun256B, clearRun512B, clearRun1KB, copySameFormat2KB, clearRun512B, clearRun1KB, clearRun2KB, clearRun4KB,
    // L16f
    clearRun256B, clearRun512B, clearRun1KB, clearRun2KB, copySameFormat512B, clearRun1KB, clearRun2KB, clearRun4KB,
    // L32f
    convertL32fToL8, convertL32fToL16, convertL32fToRgba8, convertL32fToRgba16,
    convertL32fToL16f, copySameFormat1KB, convertL32fToRgba16f, convertL32fToRgba32f,
    // Rgba16f
    clearRun256B, clearRun512B, clearRun1KB, clearRun2KB, clearRun512B, clearRun1KB, copySameFormat2KB, clearRun4KB,
    // Rgba32f
    convertRgba32fToL8, convertRgba32fToL16, convertRgba32fToRgba8, convertRgba32fToRgba16,
    convertRgba32fToL16f, convertRgba32fToL32f, convertRgba32fToRgba16f, copySameFormat4KB,
};
// clang-format on

void convertRun(uint8_t* destination, const uint8_t* source, uint32_t destinationFormat, uint32_t sourceFormat,
                int32_t hostRange) {
    const uint32_t to = destinationFormat & PixelFormatMask;
    const uint32_t from = sourceFormat & PixelFormatMask;
    if (to >= 8) return;
    if (from >= 8) {
        std::memset(destination, 0, (kRunPixels << formatBitsLog2(to)) >> 3);
        return;
    }
    FormatConverterTable[from * 8 + to](destination, source, hostRange);
}

}  // namespace velnorath
