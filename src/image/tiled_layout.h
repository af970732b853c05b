// The engine's pixel order (MicroTiledLayout) and the address arithmetic on it.
//
// For a W x H image (W = 1 << L) the pixel (x, y) sits at
//   index(x, y) = (x & 3) + ((y & 15) << 2) + ((x >> 2) << 6) + ((y >> 4) << (L + 4)):
// bands of 16 rows; each band cut into strips 4 pixels wide stored row by row; four strips make one
// contiguous 16 x 16 tile. The index splits into an x part and a y part with disjoint bits, so
// kernels keep coordinates in that tiled form, wrap or clamp them with a mask and a limit, and step
// them without going back to plain x and y.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {

// EdgeModeFlags: a set bit clamps that axis instead of wrapping it. They are the low bits of a
// kernel task's edge-mode word; higher bits belong to the kernel family.
enum EdgeModeFlags : uint32_t {
    NoWrapX = 0x1,
    NoWrapY = 0x2,
};

// Fills bits 2-5 (the y bits inside a strip) so that carries run across them.
constexpr uint32_t constCarryFiller() { return 60; }

// x mod 4 in bits 0-1, x div 4 from bit 6 up; 32-bit two's complement, so the tiled form of a
// negative x is negative and the order of coordinates is kept.
constexpr uint32_t tiledX(int32_t x) {
    uint32_t u = uint32_t(x);
    return ((u & ~3u) << 4) | (u & 3u);
}
// y mod 16 in bits 2-5, y div 16 from bit L + 4 up.
constexpr uint32_t tiledY(int32_t y, uint32_t log2Width) {
    uint32_t u = uint32_t(y);
    return ((u & ~15u) << log2Width) | ((u & 15u) << 2);
}
constexpr uint32_t tiledPixelIndex(int32_t x, int32_t y, uint32_t log2Width) {
    return tiledX(x) | tiledY(y, log2Width);
}
// tiledX and tiledY of four lanes; log2WidthCount holds log2 W in its low lane.
inline I32x4 tiledX(I32x4 x) { return shiftLeft<4>(andNot(I32x4::broadcast(3), x)) | (x & I32x4::broadcast(3)); }
inline I32x4 tiledY(I32x4 y, I32x4 log2WidthCount) {
    return shiftLeft(andNot(I32x4::broadcast(15), y), log2WidthCount) | shiftLeft<2>(y & I32x4::broadcast(15));
}

// First pixel of tile (tx, ty); tiles run row by row, W / 16 to a row.
constexpr uint32_t tilePixelOffset(uint32_t tx, uint32_t ty, uint32_t log2Width) {
    return (ty << (log2Width + 4)) + (tx << 8);
}
// Byte offsets are 64-bit: a 16384 x 16384 Rgba32f image spans 4 GiB. Only for formats of at least
// one byte per pixel, as every image in the tiled layout has.
inline uint64_t tileByteOffset(const ImageBuffer* img, uint32_t tx, uint32_t ty) {
    return uint64_t(tilePixelOffset(tx, ty, img->log2Width)) << (formatBitsLog2(img->format) - 3);
}
inline uint64_t pixelByteOffset(const ImageBuffer* img, uint32_t pixelIndex) {
    return uint64_t(pixelIndex) << (formatBitsLog2(img->format) - 3);
}

template <typename T>
inline T* pointerPlusOffset(T* base, uint64_t offset) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + offset);
}

// Eight words describing one image under one task's edge flags; built in a kernel's set-up phase
// and only read afterwards, by any number of workers.
struct TiledAddressMasks {
    uint32_t xMask;   // wrap: the x bits inside the image; no wrap: every x bit
    uint32_t yMask;   // the same for y, always with the filler 60
    uint32_t xLimit;  // wrap: 0x7FFFFFFF; no wrap: tiledX(W - 1)
    uint32_t yLimit;  // wrap: 0x7FFFFFFF; no wrap: tiledY(H - 1)
    uint32_t log2Width;
    uint32_t edgeFlags;  // the EdgeModeFlags value passed in
    uint32_t xStep;      // 61 = filler + tiledX(1)
    uint32_t yStep;      // tiledX(W - 1) + 4 = filler + tiledY(1)
};
static_assert(sizeof(TiledAddressMasks) == 32, "eight u32 words");

void initTiledAddressMasks(TiledAddressMasks* masks, const ImageBuffer* image, uint32_t edgeFlags);
inline void initTiledAddressMasksWrap(TiledAddressMasks* masks, const ImageBuffer* image) {
    initTiledAddressMasks(masks, image, 0);
}

inline uint32_t xMask(const TiledAddressMasks& m) { return m.xMask; }
inline uint32_t yMask(const TiledAddressMasks& m) { return m.yMask; }
inline uint32_t xLimit(const TiledAddressMasks& m) { return m.xLimit; }
inline uint32_t yLimit(const TiledAddressMasks& m) { return m.yLimit; }
inline uint32_t log2Width(const TiledAddressMasks& m) { return m.log2Width; }

inline uint32_t widthMinusOne(const TiledAddressMasks& m) { return (1u << m.log2Width) - 1; }
// tiledX(W - 1) from the low 16 bits of W - 1, enough for every width up to 65536.
inline uint32_t tiledXOfLastColumn(const TiledAddressMasks& m) {
    uint32_t w1 = widthMinusOne(m);
    return ((w1 & 0xFFFC) << 4) | (w1 & 3);
}

// Wrapped (or, on a non-wrapping axis, unclamped) parts of an offset.
inline uint32_t tiledOffsetX(const TiledAddressMasks& m, int32_t x) { return tiledX(x) & m.xMask; }
inline uint32_t tiledOffsetY(const TiledAddressMasks& m, int32_t y) { return tiledY(y, m.log2Width) & m.yMask; }
// An x cursor carrying the filler, ready for tiledXPlus.
inline uint32_t tiledOffsetXWithFiller(const TiledAddressMasks& m, int32_t x) {
    return (tiledX(x) & m.xMask) | constCarryFiller();
}
// The last pixel of row y.
inline uint32_t tiledOffsetLastColumn(const TiledAddressMasks& m, int32_t y) {
    return tiledOffsetY(m, y) | tiledXOfLastColumn(m);
}

// The mask and step words in all four lanes, for stepping four coordinates at once.
inline I32x4 broadcastXMask(const TiledAddressMasks& m) { return I32x4::broadcast(int32_t(m.xMask)); }
inline I32x4 broadcastYMask(const TiledAddressMasks& m) { return I32x4::broadcast(int32_t(m.yMask)); }
inline I32x4 broadcastXStep(const TiledAddressMasks& m) { return I32x4::broadcast(int32_t(m.xStep)); }
inline I32x4 broadcastYStep(const TiledAddressMasks& m) { return I32x4::broadcast(int32_t(m.yStep)); }
// (3, 15, x xor 3, y xor 15): x mirrored inside its group of four, y inside its band of 16.
inline I32x4 inTileMirrorVector(int32_t x, int32_t y) { return I32x4::set(3, 15, x ^ 3, y ^ 15); }

// max(min(part, limit), 0) with signed compares: replicates the edge on a non-wrapping axis and
// leaves a wrapped part alone (its limit is 0x7FFFFFFF), so kernels apply it without testing flags.
inline uint32_t clampTiledPart(uint32_t part, uint32_t limit) {
    int32_t p = int32_t(part);
    int32_t l = int32_t(limit);
    p = p < l ? p : l;
    return uint32_t(p > 0 ? p : 0);
}
inline uint32_t clampTiledX(const TiledAddressMasks& m, uint32_t xt) { return clampTiledPart(xt, m.xLimit); }
inline uint32_t clampTiledY(const TiledAddressMasks& m, uint32_t yt) { return clampTiledPart(yt, m.yLimit); }

// x + 1 for a part with bits 2-5 clear: the 60 inside xStep carries out of bits 0-1 into bit 6.
inline uint32_t tiledXPlusOne(const TiledAddressMasks& m, uint32_t xt) { return (xt + m.xStep) & m.xMask; }
// x + d, d of either sign.
inline uint32_t tiledXPlus(const TiledAddressMasks& m, uint32_t xt, int32_t d) {
    return ((xt | constCarryFiller()) + tiledX(d)) & m.xMask;
}
// y + 1 for a part with the x bits clear: tiledX(W - 1) inside yStep carries out of bit 5 into L + 4.
inline uint32_t tiledYPlusOne(const TiledAddressMasks& m, uint32_t yt) { return (yt + m.yStep) & m.yMask; }
// y + d, d of either sign.
inline uint32_t tiledYPlus(const TiledAddressMasks& m, uint32_t yt, int32_t d) {
    return ((yt | tiledXOfLastColumn(m)) + tiledY(d, m.log2Width)) & m.yMask;
}

}  // namespace velnorath
