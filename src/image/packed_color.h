// Packed 16-bit colour (Rgb565, the endpoints of BC1-BC3 blocks) and 32-bit bit-mask helpers.
//
// Rgb565: blue in bits 0-4, green in bits 5-10, red in bits 11-15, no alpha. RGBA8 pixels are four
// bytes R, G, B, A; read as a 32-bit lane, c = R + 256 G + 65536 B + 16777216 A. Everything here is
// straight-line SSE2 meant to be inlined into per-block loops.
#pragma once

#include <cstdint>

#include "image/simd.h"

namespace velnorath {

// Number of set bits, 0 to 32, by summing ever wider fields (no population-count instruction).
inline uint32_t popcount32(uint32_t s) {
    uint32_t s1 = s - ((s >> 1) & 0x55555555u);                    // 2-bit fields
    uint32_t s2 = (s1 & 0x33333333u) + ((s1 >> 2) & 0x33333333u);  // 4-bit fields
    uint32_t s3 = (s2 + (s2 >> 4)) & 0x0F0F0F0Fu;                  // bytes
    uint32_t s4 = s3 + (s3 >> 8);
    return (s4 + (s4 >> 16)) & 63;
}

// The four pixels of a as Rgb565, one per 32-bit lane, zero-extended. Truncates: each channel keeps
// its top bits. value = ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3)
inline I32x4 packRgb565(U8x16 a) {
    I32x4 c = bitCast<I32x4>(a);
    I32x4 red = shiftLeft<8>(c & I32x4::broadcast(0xF8));
    I32x4 green = shiftRight<5>(c & I32x4::broadcast(0xFC00));
    I32x4 blue = shiftRight<19>(c & I32x4::broadcast(0xF80000));
    return red | green | blue;
}

// Eight pixels as Rgb565: a's in lanes 0-3, b's in lanes 4-7.
inline I16x8 packRgb565(U8x16 a, U8x16 b) { return packLowHalves(packRgb565(a), packRgb565(b)); }

// The eight Rgb565 values of v as RGBA8 pixels: lanes 0-3 into out[0], lanes 4-7 into out[1],
// alpha 255. Each field is widened by repeating its top bits below it, so its maximum becomes 255.
inline void unpackRgb565(I16x8 v, U8x16 out[2]) {
    I16x8 r = v & I16x8::broadcast(0xF800);
    I16x8 g = v & I16x8::broadcast(0x07E0);
    I16x8 b = v & I16x8::broadcast(0x001F);
    I16x8 red = shiftRight<8>(r) | shiftRight<13>(r);
    I16x8 green = shiftRight<3>(g) | shiftRight<9>(g);
    I16x8 blue = shiftLeft<3>(b) | shiftRight<2>(b);
    U8x16 redGreen = packUnsignedToU8Saturate(red, green);                    // R0..R7, G0..G7
    U8x16 blueAlpha = packUnsignedToU8Saturate(blue, I16x8::broadcast(255));  // B0..B7, A0..A7
    U8x16 redBlue = interleaveLow(redGreen, blueAlpha);                       // R0 B0 R1 B1 ..
    U8x16 greenAlpha = interleaveHigh(redGreen, blueAlpha);                   // G0 A0 G1 A1 ..
    out[0] = interleaveLow(redBlue, greenAlpha);
    out[1] = interleaveHigh(redBlue, greenAlpha);
}

namespace packed_color_detail {

// Per channel of four pixels (bytes grouped R0..R3, G0..G3, B0..B3, A0..A3), the products x_k y_k
// of red, green and blue as 32-bit lanes; each factor is at most 255, so the 16-bit product is exact.
inline void channelProducts(U8x16 x, U8x16 y, I32x4* red, I32x4* green, I32x4* blue) {
    I16x8 redGreen = mulLow(zeroExtendLow(x), zeroExtendLow(y));
    I16x8 blueAlpha = mulLow(zeroExtendHigh(x), zeroExtendHigh(y));
    *red = zeroExtendLow(redGreen);
    *green = zeroExtendHigh(redGreen);
    *blue = zeroExtendLow(blueAlpha);
}

// 128 red + 8192 green + blue
inline I32x4 weightedSum(I32x4 red, I32x4 green, I32x4 blue) { return shiftLeft<7>(red) + shiftLeft<13>(green) + blue; }

}  // namespace packed_color_detail

// For each of the four pixel pairs: 128 dR^2 + 8192 dG^2 + dB^2, alpha ignored; 0 to 541073025.
inline I32x4 weightedColourDistance(U8x16 a, U8x16 b) {
    U8x16 d = transpose4x4Bytes(absDiff(a, b));
    I32x4 red, green, blue;
    packed_color_detail::channelProducts(d, d, &red, &green, &blue);
    return packed_color_detail::weightedSum(red, green, blue);
}

// For each of the four pixel triples, the signed weighted dot product
// 128 (aR - pR)(bR - pR) + 8192 (aG - pG)(bG - pG) + (aB - pB)(bB - pB), alpha ignored.
inline I32x4 weightedColourProjection(U8x16 p, U8x16 a, U8x16 b) {
    U8x16 da = transpose4x4Bytes(absDiff(a, p));
    U8x16 db = transpose4x4Bytes(absDiff(b, p));
    // Set where exactly one of a and b lies below p: there the product is negative (or zero).
    U8x16 negative = transpose4x4Bytes(cmpGtUnsigned(p, a) ^ cmpGtUnsigned(p, b));
    I32x4 red, green, blue;
    packed_color_detail::channelProducts(da, db, &red, &green, &blue);
    // Byte masks widened to 32-bit lanes; (x xor m) - m negates where m is all ones.
    I16x8 redGreenMask = duplicateLow(negative);
    I32x4 redMask = bitCast<I32x4>(duplicateLow(redGreenMask));
    I32x4 greenMask = bitCast<I32x4>(duplicateHigh(redGreenMask));
    I32x4 blueMask = bitCast<I32x4>(duplicateLow(duplicateHigh(negative)));
    red = (red ^ redMask) - redMask;
    green = (green ^ greenMask) - greenMask;
    blue = (blue ^ blueMask) - blueMask;
    return packed_color_detail::weightedSum(red, green, blue);
}

// Red, green and blue of a plus (minus) those of b in every lane, each field wrapping by itself.
inline I16x8 addRgb565Fields(I16x8 a, I16x8 b) {
    I16x8 r = I16x8::broadcast(0xF800), g = I16x8::broadcast(0x07E0), bl = I16x8::broadcast(0x001F);
    return (((a & r) + (b & r)) & r) | (((a & g) + (b & g)) & g) | (((a & bl) + (b & bl)) & bl);
}
inline I16x8 subRgb565Fields(I16x8 a, I16x8 b) {
    I16x8 r = I16x8::broadcast(0xF800), g = I16x8::broadcast(0x07E0), bl = I16x8::broadcast(0x001F);
    return (((a & r) - (b & r)) & r) | (((a & g) - (b & g)) & g) | (((a & bl) - (b & bl)) & bl);
}

}  // namespace velnorath
