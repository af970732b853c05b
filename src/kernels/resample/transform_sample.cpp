// The tile walk and the sixteen pixel loops of affine transform sampling.
//
// A tile is four strips of 4 x 16 pixels. The walk keeps the lanes of the four columns of the
// current strip's first row; a pixel loop samples a row of four pixels, steps every lane by the row
// step and writes the strip's 64 pixels in the tiled order. The loops differ in format (L16, Rgba8,
// L32f, Rgba32f), filter (nearest, bilinear) and edges: the plain loop trusts the masks of two
// wrapping axes, the tested loop replaces every sample outside the image by the border sample.
#include "kernels/resample/transform_sample.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/simd.h"

namespace velnorath {
namespace {

// x lanes of columns 0-1 and 2-3, y lanes likewise.
struct StripLanes {
    U64x2 x01, x23, y01, y23;
};

// The sampler's steps, masks and tests as vectors, loaded once per strip.
struct LoopConstants {
    U64x2 rowX, rowY, maskX, maskY;
    I32x4 xNotTest, yNotTest;  // ~limit test words: the bits a valid tiled part never has
    I32x4 xPlusOne, yPlusOne, xMask, yMask;

    explicit LoopConstants(const TransformSampler& s)
        : rowX(U64x2::set(s.rowStep.x, s.rowStep.x)),
          rowY(U64x2::set(s.rowStep.y, s.rowStep.y)),
          maskX(U64x2::set(s.xLaneMask, s.xLaneMask)),
          maskY(U64x2::set(s.yLaneMask, s.yLaneMask)),
          xNotTest(I32x4::broadcast(int32_t(~s.xLimitTest))),
          yNotTest(I32x4::broadcast(int32_t(~s.yLimitTest))),
          xPlusOne(I32x4::broadcast(int32_t(s.xPlusOne))),
          yPlusOne(I32x4::broadcast(int32_t(s.yPlusOne))),
          xMask(I32x4::broadcast(int32_t(s.masks.xMask))),
          yMask(I32x4::broadcast(int32_t(s.masks.yMask))) {}
};

// (a.high0, a.high1, b.high0, b.high1) and the same of the low words.
inline I32x4 highWords(U64x2 a, U64x2 b) { return bitCast<I32x4>(oddLanes(bitCast<F32x4>(a), bitCast<F32x4>(b))); }
inline I32x4 lowWords(U64x2 a, U64x2 b) { return bitCast<I32x4>(evenLanes(bitCast<F32x4>(a), bitCast<F32x4>(b))); }

// Tiled parts and fractions of the four pixels of one row.
struct RowPositions {
    I32x4 xi, yi, fracX, fracY;
};
inline RowPositions rowPositions(const StripLanes& p) {
    return {highWords(p.x01, p.x23), highWords(p.y01, p.y23), lowWords(p.x01, p.x23), lowWords(p.y01, p.y23)};
}
// lane = (lane + row step) & lane mask
inline void advanceRow(StripLanes& p, const LoopConstants& k) {
    p.x01 = (p.x01 + k.rowX) & k.maskX;
    p.x23 = (p.x23 + k.rowX) & k.maskX;
    p.y01 = (p.y01 + k.rowY) & k.maskY;
    p.y23 = (p.y23 + k.rowY) & k.maskY;
}

// Element indices of four taps and where they are valid.
struct Taps {
    I32x4 index;
    I32x4 valid;
};
// Tested: valid = ((xi & ~x test) | (yi & ~y test)) == 0, and an invalid index becomes 0 so that
// no fetch leaves the image. Plain: both axes wrap, every masked index lies inside.
template <bool Tested>
inline Taps tapsAt(I32x4 xi, I32x4 yi, const LoopConstants& k) {
    if constexpr (Tested) {
        const I32x4 valid = cmpEq((xi & k.xNotTest) | (yi & k.yNotTest), I32x4::zero());
        return {(xi | yi) & valid, valid};
    } else {
        return {xi | yi, I32x4::allOnes()};
    }
}

// 16-bit weights: bits 16-31 of the fractions of rows a and b.
inline I16x8 weights16(I32x4 fracA, I32x4 fracB) { return packHighHalves(fracA, fracB); }

// T = mulhi(s00 + 1, 65535 - fx) + mulhi(s10 + 1, fx), U the same of s01 and s11,
// R = mulhi(T + 1, 65535 - fy) + mulhi(U + 1, fy); mulhi(p, w) = (p w) >> 16 unsigned, every sum
// saturating at 32767 and nothing rounded.
inline I16x8 bilinear16(I16x8 s00, I16x8 s10, I16x8 s01, I16x8 s11, I16x8 fx, I16x8 fy) {
    const I16x8 one = I16x8::broadcast(1);
    const I16x8 gx = ~fx;  // 65535 - fx
    const I16x8 gy = ~fy;
    const I16x8 t = addSaturate(mulHighUnsigned(s00 + one, gx), mulHighUnsigned(s10 + one, fx));
    const I16x8 u = addSaturate(mulHighUnsigned(s01 + one, gx), mulHighUnsigned(s11 + one, fx));
    return addSaturate(mulHighUnsigned(t + one, gy), mulHighUnsigned(u + one, fy));
}

// top = (s10 - s00) wx + s00, bottom = (s11 - s01) wx + s01, R = (bottom - top) wy + top.
inline F32x4 bilinearF32(F32x4 s00, F32x4 s10, F32x4 s01, F32x4 s11, F32x4 wx, F32x4 wy) {
    const F32x4 top = (s10 - s00) * wx + s00;
    const F32x4 bottom = (s11 - s01) * wx + s01;
    return (bottom - top) * wy + top;
}
// wx = fx 2^-16, exact.
inline F32x4 weightsF32(I32x4 frac) { return toF32x4(shiftRight<16>(frac)) * F32x4::oneOver65536(); }

// ---- Formats: fetch of four samples, and the stores of two rows ------------------------------

// L16: one u16, 0..32767; samples and the border above 32767 act as 32767.
struct FormatL16 {
    static constexpr uint32_t kRowBytes = 8;
    using Pixels = I32x4;
    static Pixels border(const TransformSampler& s) {
        return I32x4::broadcast(int32_t(std::min<uint32_t>(s.borderValue.gray15Pair & 0xFFFF, 32767)));
    }
    template <bool Tested>
    static Pixels fetch(const uint8_t* in, Taps t, Pixels border) {
        const I32x4 v = min(gatherU16(reinterpret_cast<const uint16_t*>(in), t.index), I32x4::broadcast(32767));
        if constexpr (Tested) return select(t.valid, v, border);
        return v;
    }
    static void storeNearest(uint8_t* out, Pixels a, Pixels b) { store(packToI16Saturate(a, b), out); }
    // Two rows in one pass: eight samples.
    static void storeBilinear(uint8_t* out, const Pixels ta[4], const RowPositions& pa, const Pixels tb[4],
                              const RowPositions& pb) {
        const I16x8 r = bilinear16(packToI16Saturate(ta[0], tb[0]), packToI16Saturate(ta[1], tb[1]),
                                   packToI16Saturate(ta[2], tb[2]), packToI16Saturate(ta[3], tb[3]),
                                   weights16(pa.fracX, pb.fracX), weights16(pa.fracY, pb.fracY));
        store(r, out);
    }
};

// The stores of a format whose strip row is one vector (Rgba8, L32f): row a at out, row b one
// strip row further; a bilinear row is Format::bilinearRow of its four samples.
template <typename Format>
struct OneVectorRows {
    template <typename Pixels>
    static void storeNearest(uint8_t* out, Pixels a, Pixels b) {
        store(a, out);
        store(b, out + Format::kRowBytes);
    }
    template <typename Pixels>
    static void storeBilinear(uint8_t* out, const Pixels ta[4], const RowPositions& pa, const Pixels tb[4],
                              const RowPositions& pb) {
        store(Format::bilinearRow(ta, pa), out);
        store(Format::bilinearRow(tb, pb), out + Format::kRowBytes);
    }
};

// Rgba8: four bytes per pixel, interpolated channel by channel in two 8-lane halves.
struct FormatRgba8 : OneVectorRows<FormatRgba8> {
    static constexpr uint32_t kRowBytes = 16;
    using Pixels = I32x4;
    static Pixels border(const TransformSampler& s) { return I32x4::broadcast(int32_t(s.borderValue.rgba8)); }
    template <bool Tested>
    static Pixels fetch(const uint8_t* in, Taps t, Pixels border) {
        const I32x4 v = gather(reinterpret_cast<const uint32_t*>(in), t.index);
        if constexpr (Tested) return select(t.valid, v, border);
        return v;
    }
    // The weight of each pixel in its four channel lanes: (w0 x4, w1 x4) and (w2 x4, w3 x4).
    static void channelWeights(I32x4 frac, I16x8& low, I16x8& high) {
        const I32x4 pairs = bitCast<I32x4>(duplicateLow(weights16(frac, frac)));
        low = bitCast<I16x8>(interleaveLow(pairs, pairs));
        high = bitCast<I16x8>(interleaveHigh(pairs, pairs));
    }
    static U8x16 bilinearRow(const Pixels t[4], const RowPositions& p) {
        I16x8 fxLow, fxHigh, fyLow, fyHigh;
        channelWeights(p.fracX, fxLow, fxHigh);
        channelWeights(p.fracY, fyLow, fyHigh);
        const U8x16 s00 = bitCast<U8x16>(t[0]), s10 = bitCast<U8x16>(t[1]);
        const U8x16 s01 = bitCast<U8x16>(t[2]), s11 = bitCast<U8x16>(t[3]);
        const I16x8 low =
            bilinear16(zeroExtendLow(s00), zeroExtendLow(s10), zeroExtendLow(s01), zeroExtendLow(s11), fxLow, fyLow);
        const I16x8 high = bilinear16(zeroExtendHigh(s00), zeroExtendHigh(s10), zeroExtendHigh(s01),
                                      zeroExtendHigh(s11), fxHigh, fyHigh);
        return packToU8Saturate(low, high);  // R <= 255
    }
};

// L32f: one f32, copied bit for bit by the nearest loops.
struct FormatL32f : OneVectorRows<FormatL32f> {
    static constexpr uint32_t kRowBytes = 16;
    using Pixels = F32x4;
    static Pixels border(const TransformSampler& s) { return F32x4::broadcast(s.borderValue.grayF32); }
    template <bool Tested>
    static Pixels fetch(const uint8_t* in, Taps t, Pixels border) {
        const F32x4 v = gather(reinterpret_cast<const float*>(in), t.index);
        if constexpr (Tested) return select(bitCast<F32x4>(t.valid), v, border);
        return v;
    }
    static F32x4 bilinearRow(const Pixels t[4], const RowPositions& p) {
        return bilinearF32(t[0], t[1], t[2], t[3], weightsF32(p.fracX), weightsF32(p.fracY));
    }
};

// Rgba32f: four f32 per pixel, one vector per pixel.
struct FormatRgba32f {
    static constexpr uint32_t kRowBytes = 64;
    struct Pixels {
        F32x4 p[4];
    };
    static Pixels border(const TransformSampler& s) {
        const F32x4 b = F32x4::load(s.borderValue.rgba32f);
        return {{b, b, b, b}};
    }
    template <bool Tested>
    static Pixels fetch(const uint8_t* in, Taps t, const Pixels& border) {
        Pixels v;
        gatherRows(reinterpret_cast<const float*>(in), t.index, v.p);
        if constexpr (Tested) {
            v.p[0] = select(bitCast<F32x4>(broadcastLane<0>(t.valid)), v.p[0], border.p[0]);
            v.p[1] = select(bitCast<F32x4>(broadcastLane<1>(t.valid)), v.p[1], border.p[1]);
            v.p[2] = select(bitCast<F32x4>(broadcastLane<2>(t.valid)), v.p[2], border.p[2]);
            v.p[3] = select(bitCast<F32x4>(broadcastLane<3>(t.valid)), v.p[3], border.p[3]);
        }
        return v;
    }
    static void storeRow(uint8_t* out, const Pixels& a) {
        for (uint32_t i = 0; i < 4; ++i) store(a.p[i], out + 16 * i);
    }
    static void storeNearest(uint8_t* out, const Pixels& a, const Pixels& b) {
        storeRow(out, a);
        storeRow(out + kRowBytes, b);
    }
    static void bilinearRow(uint8_t* out, const Pixels t[4], const RowPositions& p) {
        const F32x4 wx = weightsF32(p.fracX);
        const F32x4 wy = weightsF32(p.fracY);
        const F32x4 wxs[4] = {broadcastLane<0>(wx), broadcastLane<1>(wx), broadcastLane<2>(wx), broadcastLane<3>(wx)};
        const F32x4 wys[4] = {broadcastLane<0>(wy), broadcastLane<1>(wy), broadcastLane<2>(wy), broadcastLane<3>(wy)};
        for (uint32_t i = 0; i < 4; ++i)
            store(bilinearF32(t[0].p[i], t[1].p[i], t[2].p[i], t[3].p[i], wxs[i], wys[i]), out + 16 * i);
    }
    static void storeBilinear(uint8_t* out, const Pixels ta[4], const RowPositions& pa, const Pixels tb[4],
                              const RowPositions& pb) {
        bilinearRow(out, ta, pa);
        bilinearRow(out + kRowBytes, tb, pb);
    }
};

// ---- The pixel loops --------------------------------------------------------------------------

constexpr uint32_t kStripRows = 16;

// The output pixel is the sample at the position, or the border sample where the test fails.
template <typename F, bool Tested>
void nearestStrip(const TransformSampler& s, const uint8_t* in, StripLanes p, uint8_t* out) {
    const LoopConstants k(s);
    const typename F::Pixels border = F::border(s);
    for (uint32_t row = 0; row < kStripRows; row += 2) {
        const RowPositions a = rowPositions(p);
        advanceRow(p, k);
        const RowPositions b = rowPositions(p);
        advanceRow(p, k);
        F::storeNearest(out, F::template fetch<Tested>(in, tapsAt<Tested>(a.xi, a.yi, k), border),
                        F::template fetch<Tested>(in, tapsAt<Tested>(b.xi, b.yi, k), border));
        out += 2 * F::kRowBytes;
    }
}

// Taps s00 (x, y), s10 (x + 1, y), s01 (x, y + 1), s11 (x + 1, y + 1), each tested on its own.
// x + 1 = (xi + 61) & x mask, y + 1 = (yi + y +1 step) & y mask: on a wrapping axis the last
// column's neighbour is column 0; on a no-wrap axis it lies outside and fails the test.
template <typename F, bool Tested>
void bilinearTaps(const uint8_t* in, const RowPositions& p, const LoopConstants& k, const typename F::Pixels& border,
                  typename F::Pixels taps[4]) {
    const I32x4 x1 = (p.xi + k.xPlusOne) & k.xMask;
    const I32x4 y1 = (p.yi + k.yPlusOne) & k.yMask;
    taps[0] = F::template fetch<Tested>(in, tapsAt<Tested>(p.xi, p.yi, k), border);
    taps[1] = F::template fetch<Tested>(in, tapsAt<Tested>(x1, p.yi, k), border);
    taps[2] = F::template fetch<Tested>(in, tapsAt<Tested>(p.xi, y1, k), border);
    taps[3] = F::template fetch<Tested>(in, tapsAt<Tested>(x1, y1, k), border);
}

template <typename F, bool Tested>
void bilinearStrip(const TransformSampler& s, const uint8_t* in, StripLanes p, uint8_t* out) {
    const LoopConstants k(s);
    const typename F::Pixels border = F::border(s);
    for (uint32_t row = 0; row < kStripRows; row += 2) {
        typename F::Pixels ta[4], tb[4];
        const RowPositions a = rowPositions(p);
        bilinearTaps<F, Tested>(in, a, k, border, ta);
        advanceRow(p, k);
        const RowPositions b = rowPositions(p);
        bilinearTaps<F, Tested>(in, b, k, border, tb);
        advanceRow(p, k);
        F::storeBilinear(out, ta, a, tb, b);
        out += 2 * F::kRowBytes;
    }
}

using StripLoop = void (*)(const TransformSampler&, const uint8_t*, StripLanes, uint8_t*);

// Switch index = 8 format + 4 bilinear + edges; edges 0 is the plain loop, 1-3 the tested one.
template <typename F>
constexpr void addLoops(std::array<StripLoop, 32>& table, uint32_t first) {
    table[first] = nearestStrip<F, false>;
    table[first + 4] = bilinearStrip<F, false>;
    for (uint32_t edges = 1; edges < 4; ++edges) {
        table[first + edges] = nearestStrip<F, true>;
        table[first + 4 + edges] = bilinearStrip<F, true>;
    }
}
constexpr std::array<StripLoop, 32> makeStripLoops() {
    std::array<StripLoop, 32> table{};
    addLoops<FormatL16>(table, kTransformLoopL16);
    addLoops<FormatRgba8>(table, kTransformLoopRgba8);
    addLoops<FormatL32f>(table, kTransformLoopL32f);
    addLoops<FormatRgba32f>(table, kTransformLoopRgba32f);
    return table;
}
constexpr std::array<StripLoop, 32> kStripLoops = makeStripLoops();

// Bytes of one strip of 64 pixels, by the format bits of the switch index.
constexpr uint32_t kStripBytes[4] = {64 * FormatL16::kRowBytes / 4, 64 * FormatRgba8::kRowBytes / 4,
                                     64 * FormatL32f::kRowBytes / 4, 64 * FormatRgba32f::kRowBytes / 4};

// The whole tile as the border sample, for an input without pixel memory.
void fillBorderTile(const TransformSampler& s, uint32_t format, uint8_t* out) {
    uint8_t pixel[16];
    uint32_t bytes = 4;
    std::memcpy(pixel, &s.borderValue, sizeof(pixel));
    if (format == kTransformLoopL16 >> 3) {
        const uint16_t gray = uint16_t(std::min<uint32_t>(s.borderValue.gray15Pair & 0xFFFF, 32767));
        std::memcpy(pixel, &gray, sizeof(gray));
        bytes = 2;
    } else if (format == kTransformLoopRgba32f >> 3) {
        bytes = 16;
    }
    for (uint32_t i = 0; i < 256; ++i) std::memcpy(out + i * bytes, pixel, bytes);
}

template <uint32_t LoopBits>
void transformSampleEntry(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) {
        setupTransformSampler(job->task);
        taskTransformSampler(job->task)->switchIndex |= LoopBits;
    }
    if ((job->phase & PhaseTile) != 0) {
        // Input 1's pixels are read now: they need not exist at set-up.
        sampleTransformTile(beginTransformTile(job), *taskTransformSampler(job->task), job->task->inputs[0]->data,
                            job->outputTile);
    }
}

}  // namespace

void sampleTransformTile(TransformLanes origin, const TransformSampler& s, const uint8_t* input, uint8_t* outputTile) {
    const uint32_t index = s.switchIndex & 31;
    if (input == nullptr) {
        fillBorderTile(s, index >> 3, outputTile);
        return;
    }
    const StripLoop loop = kStripLoops[index];
    const uint32_t stripBytes = kStripBytes[index >> 3];

    const U64x2 maskX = U64x2::set(s.xLaneMask, s.xLaneMask);
    const U64x2 maskY = U64x2::set(s.yLaneMask, s.yLaneMask);
    const U64x2 twoColumnsX = U64x2::set(s.twoColumnStep.x, s.twoColumnStep.x);
    const U64x2 twoColumnsY = U64x2::set(s.twoColumnStep.y, s.twoColumnStep.y);
    const U64x2 fourColumnsX = U64x2::set(s.fourColumnStep.x, s.fourColumnStep.x);
    const U64x2 fourColumnsY = U64x2::set(s.fourColumnStep.y, s.fourColumnStep.y);

    // Column 0 = origin, column 1 = origin + column step, column 2 = origin + 2-column step,
    // column 3 = column 1 + 2-column step; every sum masked.
    StripLanes p;
    p.x01 = (U64x2::set(origin.x, origin.x) + U64x2::set(0, s.columnStep.x)) & maskX;
    p.y01 = (U64x2::set(origin.y, origin.y) + U64x2::set(0, s.columnStep.y)) & maskY;
    p.x23 = (p.x01 + twoColumnsX) & maskX;
    p.y23 = (p.y01 + twoColumnsY) & maskY;

    for (uint32_t strip = 0; strip < 4; ++strip) {
        loop(s, input, p, outputTile + strip * stripBytes);
        p.x01 = (p.x01 + fourColumnsX) & maskX;
        p.x23 = (p.x23 + fourColumnsX) & maskX;
        p.y01 = (p.y01 + fourColumnsY) & maskY;
        p.y23 = (p.y23 + fourColumnsY) & maskY;
    }
}

void transformSampleL16(KernelJob* job) { transformSampleEntry<kTransformLoopL16>(job); }
void transformSampleL32f(KernelJob* job) { transformSampleEntry<kTransformLoopL32f>(job); }
void transformSampleRgba8(KernelJob* job) { transformSampleEntry<kTransformLoopRgba8>(job); }
void transformSampleRgba32f(KernelJob* job) { transformSampleEntry<kTransformLoopRgba32f>(job); }

}  // namespace velnorath
