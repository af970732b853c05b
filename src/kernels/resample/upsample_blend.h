// The arithmetic shared by the 2x enlargements (ops 0x0f04-0x0f0f): upsampleBlend, the window of
// source columns behind one output strip row, and the vertical pass over a column of strip rows.
// Private to the enlargement kernels.
//
// Output column X of a 2x enlargement lies in source column i = X >> 1 and leans towards column
// i - 1 (X even) or i + 1 (X odd). An output strip covers columns 2i0 .. 2i0 + 3 (i0 even) and
// needs the window of source columns (i0 - 1, i0, i0 + 1, i0 + 2) = (w0, w1, w2, w3):
//   near = (w1, w1, w2, w2), far = (w0, w2, w1, w3).
// On a clamped edge the missing neighbour becomes the near column itself: far = (w1, w2, w1, w3)
// at the left edge, (w0, w2, w1, w2) at the right edge.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {

// ---- upsampleBlend: about (3 n + f) / 4 of a near sample n and a far sample f -----------------

// Rgba8 bytes and L16 words: avg(n, avg(n, f)), avg(a, b) = (a + b + 1) >> 1; both halvings round up.
inline U8x16 upsampleBlend(U8x16 n, U8x16 f) noexcept { return average(n, average(n, f)); }
inline I16x8 upsampleBlend(I16x8 n, I16x8 f) noexcept { return averageUnsigned(n, averageUnsigned(n, f)); }
// Floats: 0.25 f + 0.75 n, each product rounded to single precision, then the sum.
inline F32x4 upsampleBlend(F32x4 n, F32x4 f) noexcept {
    return F32x4::broadcast(0.25f) * f + F32x4::broadcast(0.75f) * n;
}

// One strip row of four Rgba32f pixels.
struct Rgba32fStripRow {
    F32x4 p[4];
};
inline Rgba32fStripRow upsampleBlend(const Rgba32fStripRow& n, const Rgba32fStripRow& f) noexcept {
    return {{upsampleBlend(n.p[0], f.p[0]), upsampleBlend(n.p[1], f.p[1]), upsampleBlend(n.p[2], f.p[2]),
             upsampleBlend(n.p[3], f.p[3])}};
}

namespace upsample {

// ---- Formats -------------------------------------------------------------------------------------

// What a kernel needs to know of a working format. `Row` is one strip row (four pixels) of it,
// except for L16, whose 16-byte vector holds two strip rows (an even row and the one below).
// Loads and stores take any alignment: the offsets are multiples of 16 bytes, the image data
// need not be.
template <PixelFormat F>
struct Format;

// A format whose Row is one vector V.
template <typename V, uint32_t kShift>
struct VectorFormat {
    using Row = V;
    static constexpr uint32_t kPixelShift = kShift;
    static Row load(const uint8_t* p) noexcept { return V::load(p); }
    static void store(uint8_t* p, Row r) noexcept { velnorath::store(r, p); }
};

template <>
struct Format<PixelFormat::Rgba8> : VectorFormat<U8x16, 2> {};
template <>
struct Format<PixelFormat::L32f> : VectorFormat<F32x4, 2> {};
template <>
struct Format<PixelFormat::Rgba32f> {
    using Row = Rgba32fStripRow;
    static constexpr uint32_t kPixelShift = 4;
    static Row load(const uint8_t* p) noexcept {
        return {{F32x4::load(p), F32x4::load(p + 16), F32x4::load(p + 32), F32x4::load(p + 48)}};
    }
    static void store(uint8_t* p, const Row& r) noexcept {
        for (int k = 0; k < 4; ++k) velnorath::store(r.p[k], p + 16 * k);
    }
};
template <>
struct Format<PixelFormat::L16> : VectorFormat<I16x8, 1> {};  // a Row holds two strip rows

// ---- Horizontal pass -----------------------------------------------------------------------------

// The four strip rows of one 16 x 16 output tile row, from the source groups a, b, c, d (columns
// 8tx - 4 .. 8tx + 11 of one source row; b holds column 8tx). Strip k uses the window
//   k = 0: (a3, b0, b1, b2), k = 1: (b1, b2, b3, c0), k = 2: (b3, c0, c1, c2), k = 3: (c1, c2, c3, d0).
// Left: column 8tx - 1 is replaced by 8tx (strip 0); Right: column 8tx + 8 by 8tx + 7 (strip 3).

// Windows of four 32-bit pixels.
inline I32x4 window3(I32x4 p, I32x4 q) noexcept { return concatShift3(p, q); }  // p3 q0 q1 q2
inline I32x4 window1(I32x4 p, I32x4 q) noexcept {
    return shiftBytesRight<4>(p) | shiftBytesLeft<12>(q);
}  // p1 p2 p3 q0

template <typename V, bool Left, bool Right>
inline void horizontalLanes32(I32x4 a, I32x4 b, I32x4 c, I32x4 d, V h[4]) noexcept {
    const I32x4 w[4] = {window3(a, b), window1(b, c), window3(b, c), window1(c, d)};
    for (int k = 0; k < 4; ++k) {
        const I32x4 n = shuffle<1, 1, 2, 2>(w[k]);
        I32x4 f = shuffle<0, 2, 1, 3>(w[k]);
        if (Left && k == 0) f = shuffle<1, 2, 1, 3>(w[k]);
        if (Right && k == 3) f = shuffle<0, 2, 1, 2>(w[k]);
        h[k] = upsampleBlend(bitCast<V>(n), bitCast<V>(f));
    }
}

// The source row: `row` is its first byte, x[0..3] the byte offsets of groups a, b, c, d in it.
template <PixelFormat F, bool Left, bool Right>
struct Horizontal;

template <bool Left, bool Right>
struct Horizontal<PixelFormat::Rgba8, Left, Right> {
    static void run(const uint8_t* row, const uint64_t x[4], U8x16 h[4]) noexcept {
        horizontalLanes32<U8x16, Left, Right>(I32x4::load(row + x[0]), I32x4::load(row + x[1]), I32x4::load(row + x[2]),
                                              I32x4::load(row + x[3]), h);
    }
};
template <bool Left, bool Right>
struct Horizontal<PixelFormat::L32f, Left, Right> {
    static void run(const uint8_t* row, const uint64_t x[4], F32x4 h[4]) noexcept {
        horizontalLanes32<F32x4, Left, Right>(I32x4::load(row + x[0]), I32x4::load(row + x[1]), I32x4::load(row + x[2]),
                                              I32x4::load(row + x[3]), h);
    }
};

// L16: each vector holds two strip rows, one per 64-bit half; the windows are built per half.
template <bool Left, bool Right>
struct Horizontal<PixelFormat::L16, Left, Right> {
    static I16x8 window3(I16x8 p, I16x8 q) noexcept { return concatShift3PerHalf(p, q); }
    static I16x8 window1(I16x8 p, I16x8 q) noexcept {
        return bitCast<I16x8>(shiftRight<16>(bitCast<U64x2>(p)) | shiftLeft<48>(bitCast<U64x2>(q)));
    }
    template <int L0, int L1, int L2, int L3>
    static I16x8 shufflePerHalf(I16x8 a) noexcept {
        return shuffleHigh<L0, L1, L2, L3>(shuffleLow<L0, L1, L2, L3>(a));
    }
    static void run(const uint8_t* row, const uint64_t x[4], I16x8 h[4]) noexcept {
        const I16x8 a = I16x8::load(row + x[0]), b = I16x8::load(row + x[1]);
        const I16x8 c = I16x8::load(row + x[2]), d = I16x8::load(row + x[3]);
        const I16x8 w[4] = {window3(a, b), window1(b, c), window3(b, c), window1(c, d)};
        for (int k = 0; k < 4; ++k) {
            const I16x8 n = shufflePerHalf<1, 1, 2, 2>(w[k]);
            I16x8 f = shufflePerHalf<0, 2, 1, 3>(w[k]);
            if (Left && k == 0) f = shufflePerHalf<1, 2, 1, 3>(w[k]);
            if (Right && k == 3) f = shufflePerHalf<0, 2, 1, 2>(w[k]);
            h[k] = upsampleBlend(n, f);
        }
    }
};

// Rgba32f: one vector per pixel; only the pixel next to b (a3) and next to c (d0) is read of the
// outer groups.
template <bool Left, bool Right>
struct Horizontal<PixelFormat::Rgba32f, Left, Right> {
    static void run(const uint8_t* row, const uint64_t x[4], Rgba32fStripRow h[4]) noexcept {
        F32x4 c[10];  // columns 8tx - 1 .. 8tx + 8
        c[0] = F32x4::load(row + x[0] + 48);
        for (int k = 0; k < 4; ++k) c[1 + k] = F32x4::load(row + x[1] + 16 * k);
        for (int k = 0; k < 4; ++k) c[5 + k] = F32x4::load(row + x[2] + 16 * k);
        c[9] = F32x4::load(row + x[3]);
        if (Left) c[0] = c[1];
        if (Right) c[9] = c[8];
        for (int k = 0; k < 4; ++k) {
            const F32x4* w = c + 2 * k;  // w0 .. w3
            h[k] = {{upsampleBlend(w[1], w[0]), upsampleBlend(w[1], w[2]), upsampleBlend(w[2], w[1]),
                     upsampleBlend(w[2], w[3])}};
        }
    }
};

// ---- Vertical pass -------------------------------------------------------------------------------

// One output strip (4 x 16 pixels) from the strip rows r[0..9] of source rows 8ty - 1 .. 8ty + 8:
// output row 2k = upsampleBlend(row 8ty + k, row above), 2k + 1 = upsampleBlend(row 8ty + k, row below). At a
// clamped top edge row -1 is row 0, at a clamped bottom edge row H is row H - 1.
template <PixelFormat F>
inline void verticalStrip(typename Format<F>::Row r[10], bool top, bool bottom, uint8_t* out) noexcept {
    using Fmt = Format<F>;
    if (top) r[0] = r[1];
    if (bottom) r[9] = r[8];
    constexpr uint32_t rowBytes = 4u << Fmt::kPixelShift;
    for (int k = 0; k < 8; ++k) {
        Fmt::store(out + (2 * k) * rowBytes, upsampleBlend(r[k + 1], r[k]));
        Fmt::store(out + (2 * k + 1) * rowBytes, upsampleBlend(r[k + 1], r[k + 2]));
    }
}

// The same for L16 from row pairs p[0..5] of source rows 8ty - 2 .. 8ty + 9 (pair m holds rows
// 8ty - 2 + 2m and the one below). Each 16-byte store writes two output rows of one near row:
// near (j, j) against far (j - 1, j + 1).
inline void verticalStripL16(I16x8 p[6], bool top, bool bottom, uint8_t* out) noexcept {
    const auto lows = [](I16x8 a, I16x8 b) {
        return bitCast<I16x8>(interleaveLow(bitCast<U64x2>(a), bitCast<U64x2>(b)));
    };
    const auto highs = [](I16x8 a, I16x8 b) {
        return bitCast<I16x8>(interleaveHigh(bitCast<U64x2>(a), bitCast<U64x2>(b)));
    };
    if (top) p[0] = lows(p[1], p[1]);      // row 8ty - 1 (high half) = row 8ty
    if (bottom) p[5] = highs(p[4], p[4]);  // row 8ty + 8 (low half) = row 8ty + 7
    for (int m = 0; m < 4; ++m) {
        // Near row 8ty + 2m (low half of p[m + 1]): output rows 4m, 4m + 1.
        store(upsampleBlend(lows(p[m + 1], p[m + 1]), highs(p[m], p[m + 1])), out + 32 * m);
        // Near row 8ty + 2m + 1 (high half): output rows 4m + 2, 4m + 3.
        store(upsampleBlend(highs(p[m + 1], p[m + 1]), lows(p[m + 1], p[m + 2])), out + 32 * m + 16);
    }
}

}  // namespace upsample
}  // namespace velnorath
