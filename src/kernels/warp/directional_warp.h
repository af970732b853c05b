// Directional warp, ops 0x1100-0x1103: every output pixel p samples the source (input 0) at
// p + (v(p) - offset) x (dx, dy) in 16.16 fixed point, v(p) read from the L32f intensity map
// (input 1) at p. Nearest or bilinear sampling; each axis wraps, or clamps where its NoWrap bit is
// set in the task's edge-mode word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/simd.h"
#include "image/simd_math.h"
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
// holds the tile's 256 map values, or is null for a map of zeros. With stream set the tile is one
// of a large output image and its stores may bypass the caches (streamsOutputTile); the caller
// fences them.
using DirectionalWarpWorker = void (*)(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY,
                                       uint32_t clampBits, const DirectionalWarpSampler& sampler, const float* mapTile,
                                       uint8_t* outTile, bool stream);
void directionalWarpNearestL16(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                               const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpNearestL32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpNearestRgba8(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                 const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpNearestRgba32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                   const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpBilinearL16(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpBilinearL32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                 const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpBilinearRgba8(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                  const DirectionalWarpSampler&, const float*, uint8_t*, bool);
void directionalWarpBilinearRgba32f(const DirectionalWarpParams&, uint32_t, uint32_t, uint32_t,
                                    const DirectionalWarpSampler&, const float*, uint8_t*, bool);

// ---- Sampling shared with the axis lookup kernels ---------------------------------------------
// Four source pixels, and the bilinear blend of four neighbours a = S(X, Y), b = S(X + 1, Y),
// c = S(X, Y + 1), d = S(X + 1, Y + 1) with 8-bit fractions fx, fy (0..255 in each lane), written
// to four consecutive output pixels. The neighbours come from a set of taps: any type whose
// at<Corner>(j) gives the address of corner a, b, c or d (0..3) of pixel j (0..3). The helpers
// are forced inline: a call for every four pixels costs about as much as the blend itself.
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

// Corners at tiled pixel indices of one image: corner k of pixel j at data + index_k[j] pixels.
template <uint32_t PixelBytes>
struct TiledTaps {
    const uint8_t* data;
    IndexLanes index[4];
    TiledTaps(const uint8_t* source, I32x4 ia, I32x4 ib, I32x4 ic, I32x4 id)
        : data(source), index{indexLanes(ia), indexLanes(ib), indexLanes(ic), indexLanes(id)} {}
    template <int Corner>
    const uint8_t* at(int j) const {
        return data + uint64_t(index[Corner].lane[j]) * PixelBytes;
    }
};

// Corners on two fixed lines of an image (the rows Y and Y + 1, or the columns X and X + 1), whose
// tiled parts are folded into the line addresses: only the parts along the lines vary, first0 for
// the first corner of each line and first1 for the second. With AlongRows the lines are rows
// (a, b on line 0), otherwise columns (a, c on line 0).
template <uint32_t PixelBytes, bool AlongRows>
struct LineTaps {
    const uint8_t* line[2];
    IndexLanes part[2];
    LineTaps(const uint8_t* line0, const uint8_t* line1, I32x4 part0, I32x4 part1)
        : line{line0, line1}, part{indexLanes(part0), indexLanes(part1)} {}
    template <int Corner>
    const uint8_t* at(int j) const {
        constexpr int lineIndex = AlongRows ? Corner >> 1 : Corner & 1;
        constexpr int partIndex = AlongRows ? Corner & 1 : Corner >> 1;
        return line[lineIndex] + uint64_t(part[partIndex].lane[j]) * PixelBytes;
    }
};

// The 32 bits of corner Corner of the four pixels.
template <int Corner, typename Taps>
[[gnu::always_inline]] inline I32x4 gatherCorner32(const Taps& t) {
    return load32x4([&](int j) __attribute__((always_inline)) { return t.template at<Corner>(j); });
}
// The 16 bits of corner Corner of the four pixels into lanes First..First + 3 of v.
template <int First, int Corner, typename Taps>
[[gnu::always_inline]] inline I16x8 insertCorner16(I16x8 v, const Taps& t) {
    return insertLanes4<First>(
        v, [&](int j) __attribute__((always_inline)) { return t.template at<Corner>(j); });
}
// f x 257 of 8-bit fractions, in 16-bit lanes 0-3 and again in 4-7.
inline I16x8 fractionWeights16(I32x4 f) { return packToI16Saturate(f, f) * I16x8::broadcast(257); }

// kStreams: the format's stores may bypass the caches (copy and blend take Stream only then). Not
// L16, whose four pixels are 8 bytes, nor Rgba8, whose blends bound it more than its memory does:
// streamed, it measured slower.
struct L16Samples {
    static constexpr uint32_t kPixelBytes = 2;
    static constexpr bool kStreams = false;
    template <bool Stream>
    [[gnu::always_inline]] static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        static_assert(!Stream);
        const IndexLanes l = indexLanes(i);
        const auto at = [&](int j) __attribute__((always_inline)) { return src + uint64_t(l.lane[j]) * 2; };
        store64At(insertLanes4<0>(I16x8::zero(), at), out, 0);
    }
    // High products of unsigned 16 x 16 bits, weights f x 257:
    // top = a - a wx + b wx, bottom = c - c wx + d wx, out = top - top wy + bottom wy (each / 65536).
    // Both rows in one vector: (a, c) against (b, d) gives (top, bottom).
    template <FloatSum, bool Stream, typename Taps>
    [[gnu::always_inline]] static void blend(const Taps& t, I32x4 fx, I32x4 fy, uint8_t* out) {
        static_assert(!Stream);
        const I16x8 ac = insertCorner16<4, 2>(insertCorner16<0, 0>(I16x8::zero(), t), t);
        const I16x8 bd = insertCorner16<4, 3>(insertCorner16<0, 1>(I16x8::zero(), t), t);
        blendPairs(ac, bd, fx, fy, out);
    }
    // The same from the corners already gathered: a, c in ac's lanes 0-3 and 4-7, b, d in bd's.
    [[gnu::always_inline]] static void blendPairs(I16x8 ac, I16x8 bd, I32x4 fx, I32x4 fy, uint8_t* out) {
        const I16x8 topBottom = lerpFraction16(ac, bd, fractionWeights16(fx));
        const I16x8 bottom = shiftBytesRight<8>(topBottom);
        store64At(lerpFraction16(topBottom, bottom, fractionWeights16(fy)), out, 0);
    }
};

struct Rgba8Samples {
    static constexpr uint32_t kPixelBytes = 4;
    static constexpr bool kStreams = false;
    template <bool Stream>
    [[gnu::always_inline]] static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        static_assert(!Stream);
        store(gatherCorner32<0>(TiledTaps<4>(src, i, i, i, i)), out);
    }
    // Per channel: top = a 256 + (b - a) fx and bottom = c 256 + (d - c) fx, exact;
    // m = top - top wy + bottom wy with high products and wy = fy x 257; out = m >> 8.
    // The channels are worked on where they lie, as the low bytes (R, B) and the high bytes (G, A)
    // of 16-bit lanes: a pixel's weight is then its own 32-bit lane in both halves, and neither the
    // weights nor the channels need a shuffle.
    template <FloatSum, bool Stream, typename Taps>
    [[gnu::always_inline]] static void blend(const Taps& t, I32x4 fx, I32x4 fy, uint8_t* out) {
        static_assert(!Stream);
        blendCorners(gatherCorner32<0>(t), gatherCorner32<1>(t), gatherCorner32<2>(t), gatherCorner32<3>(t), fx, fy,
                     out);
    }
    // The same from the four corners already gathered, one pixel a lane.
    [[gnu::always_inline]] static void blendCorners(I32x4 a32, I32x4 b32, I32x4 c32, I32x4 d32, I32x4 fx, I32x4 fy,
                                                    uint8_t* out) {
        const I16x8 a = bitCast<I16x8>(a32), b = bitCast<I16x8>(b32);
        const I16x8 c = bitCast<I16x8>(c32), d = bitCast<I16x8>(d32);
        const I16x8 lowBytes = I16x8::broadcast(0x00FF), highBytes = I16x8::broadcast(int16_t(0xFF00));
        // Each pixel's fractions (0..255) in both 16-bit halves of its lane.
        const I16x8 wx = bitCast<I16x8>(fx | shiftLeft<16>(fx));
        const I16x8 wy = bitCast<I16x8>(fy | shiftLeft<16>(fy)) * I16x8::broadcast(257);
        // A low byte times 256 is its lane shifted left by 8; a high byte times 256 is its lane with
        // the low byte cleared.
        const I16x8 topLow = shiftLeft<8>(a) + ((b & lowBytes) - (a & lowBytes)) * wx;
        const I16x8 bottomLow = shiftLeft<8>(c) + ((d & lowBytes) - (c & lowBytes)) * wx;
        const I16x8 topHigh = (a & highBytes) + (shiftRight<8>(b) - shiftRight<8>(a)) * wx;
        const I16x8 bottomHigh = (c & highBytes) + (shiftRight<8>(d) - shiftRight<8>(c)) * wx;
        const I16x8 low = shiftRight<8>(lerpFraction16(topLow, bottomLow, wy));
        const I16x8 high = lerpFraction16(topHigh, bottomHigh, wy) & highBytes;
        store(low | high, out);
    }
};

struct L32fSamples {
    static constexpr uint32_t kPixelBytes = 4;
    static constexpr bool kStreams = true;
    // The bits are moved as integers, so every NaN payload survives.
    template <bool Stream>
    [[gnu::always_inline]] static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        storeMaybeStreaming<Stream>(gatherCorner32<0>(TiledTaps<4>(src, i, i, i, i)), out);
    }
    // wx = fx / 256, wy = fy / 256; top = a + (b - a) wx, bottom = c + (d - c) wx,
    // out = top + (bottom - top) wy (the sums in the family's operand order).
    template <FloatSum Order, bool Stream, typename Taps>
    [[gnu::always_inline]] static void blend(const Taps& t, I32x4 fx, I32x4 fy, uint8_t* out) {
        const F32x4 a = bitCast<F32x4>(gatherCorner32<0>(t)), b = bitCast<F32x4>(gatherCorner32<1>(t));
        const F32x4 c = bitCast<F32x4>(gatherCorner32<2>(t)), d = bitCast<F32x4>(gatherCorner32<3>(t));
        const F32x4 wx = toF32x4(fx) * F32x4::oneOver256();
        const F32x4 wy = toF32x4(fy) * F32x4::oneOver256();
        const F32x4 top = orderedSum<Order>(a, (b - a) * wx);
        const F32x4 bottom = orderedSum<Order>(c, (d - c) * wx);
        storeMaybeStreaming<Stream>(orderedSum<Order>(top, (bottom - top) * wy), out);
    }
};

struct Rgba32fSamples {
    static constexpr uint32_t kPixelBytes = 16;
    static constexpr bool kStreams = true;
    template <bool Stream>
    [[gnu::always_inline]] static void copy(const uint8_t* src, I32x4 i, uint8_t* out) {
        const IndexLanes l = indexLanes(i);
        eachOfFour([&](int j) __attribute__((always_inline)) {
            storeMaybeStreaming<Stream>(I32x4::load(src + uint64_t(l.lane[j]) * 16), out + j * 16);
        });
    }
    // As L32f, channel by channel.
    template <FloatSum Order, bool Stream, typename Taps>
    [[gnu::always_inline]] static void blend(const Taps& t, I32x4 fx, I32x4 fy, uint8_t* out) {
        const F32x4 wx = toF32x4(fx) * F32x4::oneOver256();
        const F32x4 wy = toF32x4(fy) * F32x4::oneOver256();
        eachOfFour([&](int j) __attribute__((always_inline)) {
            const F32x4 a = F32x4::load(t.template at<0>(j)), b = F32x4::load(t.template at<1>(j));
            const F32x4 c = F32x4::load(t.template at<2>(j)), d = F32x4::load(t.template at<3>(j));
            const F32x4 wxj = broadcastLane(wx, j), wyj = broadcastLane(wy, j);
            const F32x4 top = orderedSum<Order>(a, (b - a) * wxj);
            const F32x4 bottom = orderedSum<Order>(c, (d - c) * wxj);
            storeMaybeStreaming<Stream>(orderedSum<Order>(top, (bottom - top) * wyj), out + j * 16);
        });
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
