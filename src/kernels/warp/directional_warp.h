// Directional warp, ops 0x1100-0x1103: every output pixel p samples the source (input 0) at
// p + (v(p) - offset) x (dx, dy) in 16.16 fixed point, v(p) read from the L32f intensity map
// (input 1) at p. Nearest or bilinear sampling; each axis wraps, or clamps where its NoWrap bit is
// set in the task's edge-mode word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {

// The words the set-up phase stores right after the DirectionalWarpParams record.
struct DirectionalWarpSetup {
    uint32_t edgeFlags;  // copy of the task's edge-mode word
    uint32_t clampBits;  // edgeFlags & (NoWrapX | NoWrapY)
    uint32_t mode;       // copy of DirectionalWarpParams::mode
};
struct DirectionalWarpTaskArea {
    DirectionalWarpParams params;
    DirectionalWarpSetup setup;
};
static_assert(offsetof(DirectionalWarpTaskArea, setup) == sizeof(DirectionalWarpParams));
static_assert(sizeof(DirectionalWarpTaskArea) <= kKernelParameterAreaSize);

// Per-tile sampling state, built on the stack of each tile call.
struct DirectionalWarpSampler {
    TiledAddressMasks masks;  // the source's, under the task's whole edge-mode word
    const uint8_t* data;      // the source's pixels
};

// The entries of ops 0x1100 (L16), 0x1101 (L32f), 0x1102 (Rgba8) and 0x1103 (Rgba32f). Phase bit 0:
// set-up; phase bit 2: one tile. Other bits do nothing.
void directionalWarpL16(KernelJob* job);
void directionalWarpL32f(KernelJob* job);
void directionalWarpRgba8(KernelJob* job);
void directionalWarpRgba32f(KernelJob* job);

// The workers: the 256 pixels of one output tile whose first pixel is (originX, originY). mapTile
// holds the tile's 256 map values, or is null for a map of zeros.
using DirectionalWarpWorker = void (*)(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY,
                                       uint32_t clampBits, const DirectionalWarpSampler& sampler, const float* mapTile,
                                       uint8_t* outTile);
void directionalWarpNearestL16(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                               const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpNearestL32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpNearestRgba8(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                 const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpNearestRgba32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                   const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpBilinearL16(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpBilinearL32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                 const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpBilinearRgba8(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                  const DirectionalWarpSampler&, const float*, uint8_t*);
void directionalWarpBilinearRgba32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                    const DirectionalWarpSampler&, const float*, uint8_t*);

// ---- Sampling shared with the axis lookup kernels ---------------------------------------------
// Four source pixels at tiled indices, and the bilinear blend of four neighbours a = S(X, Y),
// b = S(X + 1, Y), c = S(X, Y + 1), d = S(X + 1, Y + 1) with 8-bit fractions fx, fy (0..255 in
// each lane), written to four consecutive output pixels.
namespace warp_sampling {

// Float blends differ between the families only in the operand order of their sums, which decides
// the payload of a NaN result; StepFirst puts the interpolated step in front.
enum class FloatSum { BaseFirst, StepFirst };

// base + step, or step + base, with that operand order kept.
template <FloatSum Order>
inline F32x4 orderedSum(F32x4 base, F32x4 step) {
    if constexpr (Order == FloatSum::BaseFirst) {
        return addInOrder(base, step);
    } else {
        return addInOrder(step, base);
    }
}

struct L16Samples {
    static constexpr uint32_t kPixelBytes = 2;
    static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        const I32x4 v = gatherU16(reinterpret_cast<const uint16_t*>(src), i);
        store64At(packLowHalves(v, v), out, 0);
    }
    // High products of unsigned 16 x 16 bits, weights f x 257:
    // top = a - a wx + b wx, bottom = c - c wx + d wx, out = top - top wy + bottom wy (each / 65536).
    template <FloatSum>
    static void blend(const uint8_t* src, I32x4 ia, I32x4 ib, I32x4 ic, I32x4 id, I32x4 fx, I32x4 fy, uint8_t* out) {
        const auto* s = reinterpret_cast<const uint16_t*>(src);
        const I32x4 a32 = gatherU16(s, ia), b32 = gatherU16(s, ib), c32 = gatherU16(s, ic), d32 = gatherU16(s, id);
        const I32x4 k257 = I32x4::broadcast(257);
        const I16x8 wx = packLowHalves(fx * k257, fx * k257);
        const I16x8 wy = packLowHalves(fy * k257, fy * k257);
        const I16x8 top = lerpFraction16(packLowHalves(a32, a32), packLowHalves(b32, b32), wx);
        const I16x8 bottom = lerpFraction16(packLowHalves(c32, c32), packLowHalves(d32, d32), wx);
        store64At(lerpFraction16(top, bottom, wy), out, 0);
    }
};

struct Rgba8Samples {
    static constexpr uint32_t kPixelBytes = 4;
    static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        store(gather(reinterpret_cast<const uint32_t*>(src), i), out);
    }
    // Per channel: top = a 256 + (b - a) fx and bottom = c 256 + (d - c) fx, exact;
    // m = top - top wy + bottom wy with high products and wy = fy x 257; out = m >> 8.
    template <FloatSum>
    static void blend(const uint8_t* src, I32x4 ia, I32x4 ib, I32x4 ic, I32x4 id, I32x4 fx, I32x4 fy, uint8_t* out) {
        const auto* s = reinterpret_cast<const uint32_t*>(src);
        const U8x16 a = bitCast<U8x16>(gather(s, ia)), b = bitCast<U8x16>(gather(s, ib));
        const U8x16 c = bitCast<U8x16>(gather(s, ic)), d = bitCast<U8x16>(gather(s, id));
        // Each pixel's weight in its four channel lanes: pixels 0-1, then 2-3.
        const I16x8 fx2 = duplicateLow(packLowHalves(fx, fx));
        const I16x8 fy2 = duplicateLow(packLowHalves(fy * I32x4::broadcast(257), fy * I32x4::broadcast(257)));
        const I16x8 fxLo = duplicateLow(fx2), fxHi = duplicateHigh(fx2);
        const I16x8 wyLo = duplicateLow(fy2), wyHi = duplicateHigh(fy2);
        const auto half = [](I16x8 a16, I16x8 b16, I16x8 c16, I16x8 d16, I16x8 wx, I16x8 wy) {
            const I16x8 top = shiftLeft<8>(a16) + (b16 - a16) * wx;
            const I16x8 bottom = shiftLeft<8>(c16) + (d16 - c16) * wx;
            return shiftRight<8>(lerpFraction16(top, bottom, wy));
        };
        const I16x8 lo = half(zeroExtendLow(a), zeroExtendLow(b), zeroExtendLow(c), zeroExtendLow(d), fxLo, wyLo);
        const I16x8 hi = half(zeroExtendHigh(a), zeroExtendHigh(b), zeroExtendHigh(c), zeroExtendHigh(d), fxHi, wyHi);
        store(packToU8Saturate(lo, hi), out);
    }
};

struct L32fSamples {
    static constexpr uint32_t kPixelBytes = 4;
    // The bits are moved as integers, so every NaN payload survives.
    static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        store(gather(reinterpret_cast<const uint32_t*>(src), i), out);
    }
    // wx = fx / 256, wy = fy / 256; top = a + (b - a) wx, bottom = c + (d - c) wx,
    // out = top + (bottom - top) wy (the sums in the family's operand order).
    template <FloatSum Order>
    static void blend(const uint8_t* src, I32x4 ia, I32x4 ib, I32x4 ic, I32x4 id, I32x4 fx, I32x4 fy, uint8_t* out) {
        const auto* s = reinterpret_cast<const float*>(src);
        const F32x4 a = gather(s, ia), b = gather(s, ib), c = gather(s, ic), d = gather(s, id);
        const F32x4 wx = toF32x4(fx) * F32x4::oneOver256();
        const F32x4 wy = toF32x4(fy) * F32x4::oneOver256();
        const F32x4 top = orderedSum<Order>(a, (b - a) * wx);
        const F32x4 bottom = orderedSum<Order>(c, (d - c) * wx);
        store(orderedSum<Order>(top, (bottom - top) * wy), out);
    }
};

struct Rgba32fSamples {
    static constexpr uint32_t kPixelBytes = 16;
    static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        const auto* s = reinterpret_cast<const uint32_t*>(src);
        for (int j = 0; j < 4; ++j) {
            const uint64_t pixel = uint32_t(lanes(i)[j]);
            store(I32x4::load(s + pixel * 4), out + j * 16);
        }
    }
    // As L32f, channel by channel.
    template <FloatSum Order>
    static void blend(const uint8_t* src, I32x4 ia, I32x4 ib, I32x4 ic, I32x4 id, I32x4 fx, I32x4 fy, uint8_t* out) {
        const auto* s = reinterpret_cast<const float*>(src);
        F32x4 a[4], b[4], c[4], d[4];
        gatherRows(s, ia, a);
        gatherRows(s, ib, b);
        gatherRows(s, ic, c);
        gatherRows(s, id, d);
        const F32x4 wx = toF32x4(fx) * F32x4::oneOver256();
        const F32x4 wy = toF32x4(fy) * F32x4::oneOver256();
        for (int j = 0; j < 4; ++j) {
            const F32x4 wxj = broadcastLane(wx, j), wyj = broadcastLane(wy, j);
            const F32x4 top = orderedSum<Order>(a[j], (b[j] - a[j]) * wxj);
            const F32x4 bottom = orderedSum<Order>(c[j], (d[j] - c[j]) * wxj);
            store(orderedSum<Order>(top, (bottom - top) * wyj), out + j * 16);
        }
    }
};

// True when a source can be read through tiled indices with the output's pixel size: the same
// format in the engine's layout, and at least one 4 x 16 strip (a smaller image does not hold the
// rows its wrapping masks address).
inline bool sourceMatchesOutput(const ImageBuffer* source, const ImageBuffer* output) {
    return (source->format & PixelFormatMask) == (output->format & PixelFormatMask) && !isHostLayout(source) &&
           source->log2Width >= 2 && source->log2Height >= 4;
}

// Tiled parts of four columns and rows, each under its mask.
inline I32x4 tiledColumnParts(I32x4 x, I32x4 xMask) { return tiledX(x) & xMask; }
inline I32x4 tiledRowParts(I32x4 y, I32x4 log2WidthCount, I32x4 yMask) { return tiledY(y, log2WidthCount) & yMask; }
// max(min(part, limit), 0), signed.
inline I32x4 clampParts(I32x4 part, I32x4 limit) { return max(min(part, limit), I32x4::zero()); }

}  // namespace warp_sampling

}  // namespace velnorath
