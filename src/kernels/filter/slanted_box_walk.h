// Slanted box passes (ops 0x0400-0x0403): every output column follows one line, named by the input
// column k at which it crosses row 0, and holds at row y the box average centred on the input point
// (k + y slope / 65536, y): 2R + 1 whole rows of weight w and two end rows of weight e, the inner
// 2R - 1 rows kept as a running sum slid down the line. The result is sheared; the planner undoes
// the shear afterwards.
//
// Rows: without NoWrapY every row is taken modulo H at the position of the unwrapped row. With
// NoWrapY the rows above the image all read the head sample T and those below it the tail sample
// s(H - 1), so the head (rows 0 .. R - 1) samples no top row and the tail (the last R + 1 rows) no
// bottom row.
//
// Columns: without NoWrapX they wrap and k is the output column. With NoWrapX the output is 2W
// wide so that lines starting beside the image get columns of their own; a lane whose column has
//
// The walks are shared by the passes' files, one for each format and kind, so that they compile side
// by side.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <new>
#include <type_traits>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"

namespace velnorath::slanted_box {

using namespace slanted_blur;

// ---- Running sums and output rows, per format -------------------------------------------------
// Each format's Sum holds the inner 2R - 1 samples of a window:
//   head(T)       R x T (under NoWrapY, rows -R .. -1)
//   add(S, s)     S + s, the fill
//   slide(S, a, b)  (S - a) + b, a the leaving and b the entering sample
//   store(ea, eb, a, b, S): the output row from the end rows ea, eb, the outer rows a, b and S,
//     through the caches or, with kStream (formats whose kStreams is true), past them.

// NOTE: with kStream the output vectors bypass the caches (an output too large to be read back from
// them, streamsOutput); the pass then fences its stores before it ends.

// L16: exact 32-bit sums; out = trunc((((f32(ea + eb) x e) + f32(a + b)) + f32(S)) x w).
// Its 8-byte rows have no streaming store in SSE2.
struct L16Box : L16Format {
    static constexpr bool kStreams = false;
    using Sum = I32x4;
    static Sum zero() { return I32x4::zero(); }
    static Sum head(const SlantedBlurSetup& s, Sample t) { return t * I32x4::broadcast(int32_t(s.radius)); }
    static Sum add(Sum sum, Sample v) { return sum + v; }
    static Sum slide(Sum sum, Sample leaving, Sample entering) { return (sum - leaving) + entering; }
    template <bool kStream>
    static void store(uint8_t* out, Sample ea, Sample eb, Sample a, Sample b, Sum sum, const SlantedBlurSetup& s) {
        static_assert(!kStream);
        const F32x4 v = (((toF32x4(ea + eb) * s.edgeWeight) + toF32x4(a + b)) + toF32x4(sum)) * s.windowWeight;
        const I32x4 t = toI32x4Truncate(v);
        store64At(packToI16Saturate(t, t), out, 0);
    }
};

// Float sums rounded at every step, in this order; nothing is ever recomputed or compensated.
//   head f32(R) x T; slide (S - a) + b; out = (((ea + eb) x e + (a + b)) + S) x w.
struct FloatWindow {
    static F32x4 head(const SlantedBlurSetup& s, F32x4 t) { return s.radiusF32 * t; }
    static F32x4 add(F32x4 sum, F32x4 v) { return addInOrder(sum, v); }
    static F32x4 slide(F32x4 sum, F32x4 leaving, F32x4 entering) { return addInOrder(sum - leaving, entering); }
    static F32x4 output(F32x4 ea, F32x4 eb, F32x4 a, F32x4 b, F32x4 sum, const SlantedBlurSetup& s) {
        return addInOrder(addInOrder(addInOrder(ea, eb) * s.edgeWeight, addInOrder(a, b)), sum) * s.windowWeight;
    }
};

struct L32fBox : L32fFormat {
    static constexpr bool kStreams = true;
    using Sum = F32x4;
    static Sum zero() { return F32x4::zero(); }
    static Sum head(const SlantedBlurSetup& s, Sample t) { return FloatWindow::head(s, t); }
    static Sum add(Sum sum, Sample v) { return FloatWindow::add(sum, v); }
    static Sum slide(Sum sum, Sample leaving, Sample entering) { return FloatWindow::slide(sum, leaving, entering); }
    template <bool kStream>
    static void store(uint8_t* out, Sample ea, Sample eb, Sample a, Sample b, Sum sum, const SlantedBlurSetup& s) {
        storeMaybeStreaming<kStream>(FloatWindow::output(ea, eb, a, b, sum, s), out);
    }
};

struct Rgba32fBox : Rgba32fFormat {
    static constexpr bool kStreams = true;
    using Sum = Rgba32fSample;
    static Sum zero() { return {{F32x4::zero(), F32x4::zero(), F32x4::zero(), F32x4::zero()}}; }
    static Sum head(const SlantedBlurSetup& s, const Sample& t) {
        Sum sum;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) sum.pixel[i] = FloatWindow::head(s, t.pixel[i]);
        return sum;
    }
    static Sum add(Sum sum, const Sample& v) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) sum.pixel[i] = FloatWindow::add(sum.pixel[i], v.pixel[i]);
        return sum;
    }
    static Sum slide(Sum sum, const Sample& leaving, const Sample& entering) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i)
            sum.pixel[i] = FloatWindow::slide(sum.pixel[i], leaving.pixel[i], entering.pixel[i]);
        return sum;
    }
    template <bool kStream>
    static void store(uint8_t* out, const Sample& ea, const Sample& eb, const Sample& a, const Sample& b,
                      const Sum& sum, const SlantedBlurSetup& s) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            storeMaybeStreaming<kStream>(
                FloatWindow::output(ea.pixel[i], eb.pixel[i], a.pixel[i], b.pixel[i], sum.pixel[i], s), out + 16 * i);
        }
    }
};

// ---- The transposed frame read from its input ------------------------------------------------
// Frame pixel (x, y) is input pixel (y, x), so a frame strip row (pixels 4s .. 4s + 3 of frame row
// y) lies in four consecutive rows of the input strip holding column y. With one vector per pixel
// (Rgba32f) those are a line each, 64 bytes apart, and the pass reads them as it reads the frame's
// own, the same samples without a transposed copy of the image. In L32f they are one lane each of
// four 16-byte input strip rows, and the 64-byte line those fill is the strip's four frame rows
// from a multiple of 4 on: L32fAcrossBox turns each line by a 4 x 4 transpose, four frame rows at a
// time (BlockLines::quadAt).
template <uint32_t kPixelShift>
struct TransposedRows {
    const uint8_t* data;
    uint32_t log2InputWidth;  // the frame's height
    uint32_t stripMask;       // W / 4 - 1 of the frame
    int32_t lastColumn;       // W - 1
    uint32_t lastRow;         // H - 1

    // Frame pixels 4 strip .. 4 strip + 3 of frame row `row`; in L32f, with `row` a multiple of
    // 4, the 64-byte line that holds them for rows row .. row + 3.
    const uint8_t* stripRow(uint32_t strip, uint32_t row) const {
        return data + (uint64_t(tiledX(int32_t(row)) | tiledY(int32_t(4 * strip), log2InputWidth)) << kPixelShift);
    }
    const uint8_t* pixel(uint32_t x, uint32_t row) const {
        return data + (uint64_t(tiledPixelIndex(int32_t(row), int32_t(x), log2InputWidth)) << kPixelShift);
    }
    // Row `row` of the five frame strips from `strip` on, strips modulo W / 4 (one vector per
    // pixel only).
    void stripsFrom(uint32_t strip, uint32_t row, const uint8_t* strips[5]) const {
        static_assert(kPixelShift == 4);
        const uint32_t column = tiledX(int32_t(row));
#pragma GCC unroll 5
        for (uint32_t g = 0; g < 5; ++g) {
            strips[g] = data + (uint64_t(column | tiledY(int32_t(4 * ((strip + g) & stripMask)), log2InputWidth))
                                << kPixelShift);
        }
    }
};

struct Rgba32fAcrossBox : Rgba32fBox {
    using Rows = TransposedRows<4>;
    static constexpr uint64_t kPixelStep = 64;  // between the pixels of a frame strip row
    static Sample loadStrip(const uint8_t* p) {
        return {{F32x4::load(p), F32x4::load(p + kPixelStep), F32x4::load(p + 2 * kPixelStep),
                 F32x4::load(p + 3 * kPixelStep)}};
    }
    static Row window(const uint8_t* first, const uint8_t* second, uint32_t n) {
        Row row;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t m = n + i;
            row.pixel[i] = F32x4::load(m < 4 ? first + kPixelStep * m : second + kPixelStep * (m - 4));
        }
        return row;
    }
};

struct L32fAcrossBox : L32fBox {
    using Rows = TransposedRows<2>;
    static constexpr bool kQuadRows = true;
    static constexpr uint64_t kPixelStep = 16;  // between the pixels of a frame strip row
    // One frame strip row alone, lane by lane (the edge and head samples).
    static Sample loadStrip(const uint8_t* p) {
        return gather(reinterpret_cast<const float*>(p), I32x4::set(0, 4, 8, 12));
    }
    // The frame strip rows row .. row + 3 held by the 64-byte line at p (TransposedRows).
    static void loadQuad(const uint8_t* p, Sample out[4]) {
        transpose4x4(F32x4::load(p), F32x4::load(p + kPixelStep), F32x4::load(p + 2 * kPixelStep),
                     F32x4::load(p + 3 * kPixelStep), out);
    }
};

// Whether a box pass takes its frame rows four at a time (L32fAcrossBox).
template <typename Box, typename = void>
inline constexpr bool kTakesQuads = false;
template <typename Box>
inline constexpr bool kTakesQuads<Box, std::void_t<decltype(Box::kQuadRows)>> = Box::kQuadRows;

// The rows a box pass reads: the frame's own (SourceRows), or those its Box names. A 64-byte line
// holds kRowsPerLine rows of a frame strip: 4 for 4-byte pixels, one for 16-byte ones; across,
// a strip row's lines serve four frame rows (the input's four columns of a strip). A strip row
// lies in kLinesPerStripRow lines kLineStep bytes apart from its address.
template <typename Box, typename = void>
struct RowsOf {
    using Type = SourceRows<Box::kPixelShift>;
    static constexpr int32_t kStripRowBytes = 4 << Box::kPixelShift;
    static constexpr int32_t kRowsPerLine =
        kStripRowBytes >= 64 ? 1 : (64 / kStripRowBytes < 4 ? 64 / kStripRowBytes : 4);
    static Type of(const ImageBuffer* input, const SlantedBlurSetup& s) {
        return sourceRowsOf<Box::kPixelShift>(input, s);
    }
    static constexpr uint32_t kLinesPerStripRow = 1;
    static constexpr uint64_t kLineStep = 0;
    static typename Box::Sample loadStrip(const uint8_t* p) { return Box::load(p); }
};
template <typename Box>
struct RowsOf<Box, std::void_t<typename Box::Rows>> {
    using Type = typename Box::Rows;
    static constexpr int32_t kRowsPerLine = 4;
    static Type of(const ImageBuffer* input, const SlantedBlurSetup& s) {
        return {input->data, s.log2Height, ((1u << s.log2Width) >> 2) - 1, int32_t((1u << s.log2Width) - 1),
                (1u << s.log2Height) - 1};
    }
    static constexpr uint32_t kLinesPerStripRow = Box::kPixelStep >= 64 ? 4 : 1;
    static constexpr uint64_t kLineStep = Box::kPixelStep;
    static typename Box::Sample loadStrip(const uint8_t* p) { return Box::loadStrip(p); }
};

// Rgba8: the sum in exact 32-bit integers, one I32x4 per pixel (at most 255 (2R + 3), below 2^24);
//   J = a + b + (((ea + eb) x E) >> 16) per channel in u16 lanes (ea + eb when E = 65536);
//   out = min(255, trunc(f32(J + S) x w)), w = W1 / 65536, no rounding offset.
// Every value is an integer below 2^24, so the f32 of J + S is the f32(J) + f32(S) of sums kept in
// f32, and these give their bits. In f32 the slide's dependent adds and the conversion of every
// sample made the pass at R = 256 nearly twice as slow as at R = 16.
// NOTE: the loops over the four pixels are unrolled: -O2 keeps them rolled, which leaves the sums
// in memory and reloads them at every row.
struct Rgba8WideSum {
    I32x4 pixel[4];
};
struct Rgba8Box : Rgba8Format {
    static constexpr bool kStreams = true;
    using Sum = Rgba8WideSum;
    static Sum zero() { return {{I32x4::zero(), I32x4::zero(), I32x4::zero(), I32x4::zero()}}; }
    static Sum head(const SlantedBlurSetup& s, const Sample& t) {
        const I32x4 r = I32x4::broadcast(int32_t(s.radius));
        return {{zeroExtendLow(t.low) * r, zeroExtendHigh(t.low) * r, zeroExtendLow(t.high) * r,
                 zeroExtendHigh(t.high) * r}};
    }
    static Sum add(const Sum& sum, const Sample& v) {
        return {{sum.pixel[0] + zeroExtendLow(v.low), sum.pixel[1] + zeroExtendHigh(v.low),
                 sum.pixel[2] + zeroExtendLow(v.high), sum.pixel[3] + zeroExtendHigh(v.high)}};
    }
    // (S - a) + b as S + (b - a): the difference of two samples is exact in i16 lanes, and one add
    // a row is the sums' only dependence from row to row.
    static Sum slide(const Sum& sum, const Sample& leaving, const Sample& entering) {
        const I16x8 low = entering.low - leaving.low, high = entering.high - leaving.high;
        return {{sum.pixel[0] + signExtendLow(low), sum.pixel[1] + signExtendHigh(low),
                 sum.pixel[2] + signExtendLow(high), sum.pixel[3] + signExtendHigh(high)}};
    }
    static I16x8 windowTerm(I16x8 ea, I16x8 eb, I16x8 a, I16x8 b, const SlantedBlurSetup& s) {
        const I16x8 ends = ea + eb;
        return (a + b) + (mulHighUnsigned(ends, s.edgeWeight16) + (ends & s.edgeWeightWhole));
    }
    template <bool kStream>
    static void store(uint8_t* out, const Sample& ea, const Sample& eb, const Sample& a, const Sample& b,
                      const Sum& sum, const SlantedBlurSetup& s) {
        const I16x8 low = windowTerm(ea.low, eb.low, a.low, b.low, s);
        const I16x8 high = windowTerm(ea.high, eb.high, a.high, b.high, s);
        const I32x4 total[4] = {zeroExtendLow(low) + sum.pixel[0], zeroExtendHigh(low) + sum.pixel[1],
                                zeroExtendLow(high) + sum.pixel[2], zeroExtendHigh(high) + sum.pixel[3]};
        I32x4 t[4];
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) t[i] = toI32x4Truncate(toF32x4(total[i]) * s.windowWeight);
        storeMaybeStreaming<kStream>(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])),
                                     out);
    }
};

// Rgba8 up to R = 127: the same sums, exact integers in u16 lanes. J + S is at most 255 (2R + 3)
// (J <= 1020, S <= 255 (2R - 1)), below 2^16 there and below 2^24 anywhere, so f32(J) + S in f32 is
// the f32 of the integer J + S: out = min(255, trunc(f32(J + S) x w)), the bits of Rgba8Box with
// half the registers and no conversion in the slide.
struct Rgba8NarrowBox : Rgba8Format {
    static constexpr bool kStreams = true;
    static constexpr uint32_t kMaxRadius = 127;
    using Sum = Rgba8Sample;
    static Sum zero() { return {I16x8::zero(), I16x8::zero()}; }
    static Sum head(const SlantedBlurSetup& s, const Sample& t) {
        const I16x8 r = I16x8::broadcast(int(s.radius));
        return {t.low * r, t.high * r};
    }
    static Sum add(Sum sum, const Sample& v) { return {sum.low + v.low, sum.high + v.high}; }
    static Sum slide(Sum sum, const Sample& leaving, const Sample& entering) {
        return {(sum.low - leaving.low) + entering.low, (sum.high - leaving.high) + entering.high};
    }
    template <bool kStream>
    static void store(uint8_t* out, const Sample& ea, const Sample& eb, const Sample& a, const Sample& b,
                      const Sum& sum, const SlantedBlurSetup& s) {
        const Sample total = {Rgba8Box::windowTerm(ea.low, eb.low, a.low, b.low, s) + sum.low,
                              Rgba8Box::windowTerm(ea.high, eb.high, a.high, b.high, s) + sum.high};
        const F32x4 tf[4] = {toF32x4(zeroExtendLow(total.low)), toF32x4(zeroExtendHigh(total.low)),
                             toF32x4(zeroExtendLow(total.high)), toF32x4(zeroExtendHigh(total.high))};
        I32x4 t[4];
        for (uint32_t i = 0; i < 4; ++i) t[i] = toI32x4Truncate(tf[i] * s.windowWeight);
        storeMaybeStreaming<kStream>(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])),
                                     out);
    }
};

// ---- One line per lane, sixteen lines at a time ------------------------------------------------

// The samples of the sixteen lines of one block of four column groups: lane i of group g crosses
// row 0 at input column k + 4g + i and row j at X(j) = 65536 (k + 4g) + j slope. Under NoWrapX a
// lane whose column lies left of the image takes its left edge value L, one right of it (or on the
// last column with a fraction) its right edge value Rt: the input pixels of columns 0 and W - 1
// on the rows where the line crosses them, yL = (8192 - line q) >> 14 and yR = (8192 - (line -
// (W - 1)) q) >> 14, with 32-bit products that wrap (q = 2^30 / slope, so q / 16384 is 65536 /
// slope). Under NoWrapY the rows above the image all read the head sample T and those below it
// the tail sample s(H - 1).
// NOTE: the lines hold copies of what they read, not references, and only a pointer to their edge
// samples: a walk takes a small local copy, which no output store can alias, so that the compiler
// keeps its values in registers across the stores.
template <typename Format>
struct LineEdgeSamples {
    using Sample = typename Format::Sample;
    Sample left[4]{}, right[4]{};
    Sample head[4]{}, tail[4]{};
};

template <typename Format>
struct BlockLines {
    using Sample = typename Format::Sample;

    typename RowsOf<Format>::Type in;
    uint32_t origin;  // X(0) of group 0 = 65536 k
    uint32_t slope;
    bool clampX, clampY;
    const LineEdgeSamples<Format>* edges;

    // Fills `e`, which must outlive the lines.
    BlockLines(const typename RowsOf<Format>::Type& rows, const SlantedBlurSetup& s, int32_t k,
               LineEdgeSamples<Format>& e)
        : in(rows),
          origin(uint32_t(k) << 16),
          slope(uint32_t(s.slope)),
          clampX(s.clampX != 0),
          clampY(s.clampY != 0),
          edges(&e) {
        if (clampX) {
            const uint32_t q = uint32_t(s.inverseSlope);
            const uint32_t lastColumn = uint32_t(in.lastColumn);
            for (uint32_t g = 0; g < 4; ++g) {
                const uint8_t* leftPixels[4];
                const uint8_t* rightPixels[4];
                for (uint32_t i = 0; i < 4; ++i) {
                    const uint32_t line = uint32_t(k) + 4 * g + i;
                    const int32_t yL = int32_t(8192u - line * q) >> 14;
                    const int32_t yR = int32_t(8192u - (line - lastColumn) * q) >> 14;
                    leftPixels[i] = in.pixel(0, edgeRow(yL));
                    rightPixels[i] = in.pixel(lastColumn, edgeRow(yR));
                }
                e.left[g] = gatherPixels<Format>(leftPixels);
                e.right[g] = gatherPixels<Format>(rightPixels);
            }
        }
        // The head sample T is the row-0 pixels of the lines as they stand, or on the NoWrapX path
        // the row-0 sample with its edge lanes; the tail is s(H - 1).
        if (clampY) {
            if (clampX) {
                at<true>(0, 0, e.head);
                at<true>(int32_t(in.lastRow), in.lastRow, e.tail);
            } else {
                for (uint32_t g = 0; g < 4; ++g)
                    e.head[g] = RowsOf<Format>::loadStrip(in.stripRow((uint32_t(k) >> 2) + g, 0));
                at<false>(int32_t(in.lastRow), in.lastRow, e.tail);
            }
        }
    }

    uint32_t edgeRow(int32_t y) const {
        if (!clampY) return uint32_t(y) & in.lastRow;
        return y < 0 ? 0u : (uint32_t(y) > in.lastRow ? in.lastRow : uint32_t(y));
    }

    uint32_t position(int32_t j) const { return origin + uint32_t(j) * slope; }

    // s(j) of the four groups on input row `row`, handed to `use(g, sample)` group by group: the
    // interpolated samples, columns modulo W, then the edge lanes. kClampX is the lines' clampX.
    template <bool kClampX, typename Use>
    void at(int32_t j, uint32_t row, Use use) const {
        if constexpr (kTakesQuads<Format>) {
            Sample rows[4][4];
            quadAt<kClampX>(j & -4, row & ~3u, rows);
#pragma GCC unroll 4
            for (uint32_t g = 0; g < 4; ++g) use(g, rows[j & 3][g]);
        } else {
            const uint32_t x = position(j);
            if constexpr (kClampX) {
                if (const int32_t side = sideOff(x); side != 0) {
#pragma GCC unroll 4
                    for (uint32_t g = 0; g < 4; ++g) use(g, side < 0 ? edges->left[g] : edges->right[g]);
                    return;
                }
            }
            sampleWrappedBlock<Format>(in, x, row, [&](uint32_t g, Sample v) {
                if constexpr (kClampX) v = withEdgeLanes(x, g, v);
                use(g, v);
            });
        }
    }
    template <bool kClampX>
    void at(int32_t j, uint32_t row, Sample out[4]) const {
        if constexpr (kTakesQuads<Format>) {
            at<kClampX>(j, row, [out](uint32_t g, const Sample& v) { out[g] = v; });
        } else {
            const uint32_t x = position(j);
            if constexpr (kClampX) {
                if (const int32_t side = sideOff(x); side != 0) {
                    for (uint32_t g = 0; g < 4; ++g) out[g] = side < 0 ? edges->left[g] : edges->right[g];
                    return;
                }
            }
            sampleWrappedBlock<Format>(in, x, row, [out](uint32_t g, const Sample& v) { out[g] = v; });
            if constexpr (!kClampX) return;
            for (uint32_t g = 0; g < 4; ++g) out[g] = withEdgeLanes(x, g, out[g]);
        }
    }

    // -1 when all sixteen lanes at lane-0 position x of group 0 lie left of the image, 1 when all
    // lie right of it (or on its last column with a fraction), else 0: withEdgeLanes would then
    // replace every lane by the same side's edge value, so the sample is that value without
    // reading the input. A clamped line at 45 degrees lies beside the image on half its rows.
    // Judged only within 2^14 columns of column 0, where group g's columns are x's plus 4g
    // exactly; withEdgeLanes wraps them in 32 bits, so farther out the general way decides.
    int32_t sideOff(uint32_t x) const {
        const int32_t column = columnOf(x);
        if (column < -16384 || column >= 16384) return 0;
        if (column + 15 < 0) return -1;
        if (column > in.lastColumn || (column == in.lastColumn && fractionOf(x) != 0)) return 1;
        return 0;
    }

    // Group g's sample at lane-0 position x of group 0 with its lanes off the image replaced.
    Sample withEdgeLanes(uint32_t x, uint32_t g, const Sample& v) const {
        const bool fraction = fractionOf(x) != 0;
        const int32_t last = in.lastColumn;
        // Group g's own position, wrapped in 32 bits as the line's positions are.
        const int32_t column = columnOf(x + (uint32_t(4 * g) << 16));
        if (column >= 0 && (column + 3 < last || (column + 3 == last && !fraction))) return v;
        const I32x4 columns = I32x4::broadcast(column) + I32x4::laneIndex();
        const I32x4 lastV = I32x4::broadcast(last);
        const I32x4 offLeft = cmpLt(columns, I32x4::zero());
        const I32x4 onLast = cmpEq(columns, lastV) & (fraction ? I32x4::allOnes() : I32x4::zero());
        const I32x4 offRight = cmpGt(columns, lastV) | onLast;
        return Format::choose(offLeft, edges->left[g], Format::choose(offRight, edges->right[g], v));
    }

    // s'(j) for the quad of rows first .. first + 3 (first a multiple of 4), as window gives them.
    // H is a multiple of 4, so a quad lies inside the image or wholly above or below it.
    template <bool kClampX, bool kClampY>
    void quadWindow(int32_t first, Sample out[4][4]) const {
        if constexpr (kClampY) {
            if (first < 0 || first > int32_t(in.lastRow)) {
                for (uint32_t i = 0; i < 4; ++i) {
#pragma GCC unroll 4
                    for (uint32_t g = 0; g < 4; ++g) out[i][g] = first < 0 ? edges->head[g] : edges->tail[g];
                }
                return;
            }
            quadAt<kClampX>(first, uint32_t(first), out);
        } else {
            quadAt<kClampX>(first, uint32_t(first) & in.lastRow, out);
        }
    }

    // s(j0 + i) on input row row0 + i for i = 0 .. 3 (j0 and row0 multiples of 4), as `at` takes
    // each: the same windows and mixes, their strip rows turned out of the input's lines first.
    // The four rows' strips lie in one run of at most eight unless the lines move by more than a
    // strip a row; then each row turns its own five. The turned strips of a row lie side by side,
    // so that each window is one load at its lane: the same lanes that the lane moves of `at`
    // give, without a choice of code by the lane offset at every row.
    template <bool kClampX>
    void quadAt(int32_t j0, uint32_t row0, Sample out[4][4]) const {
        // turned[i][t]: frame row row0 + i of the t-th strip turned.
        alignas(16) Sample turned[4][8];
        const auto turn = [&](int32_t first, int32_t count) {
            for (int32_t t = 0; t < count; ++t) {
                Sample rows[4];
                Format::loadQuad(in.stripRow(uint32_t(first + t) & in.stripMask, row0), rows);
#pragma GCC unroll 4
                for (uint32_t i = 0; i < 4; ++i) turned[i][t] = rows[i];
            }
        };
        uint32_t x[4];
        int32_t strip[4];
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            x[i] = position(j0 + int32_t(i));
            strip[i] = columnOf(x[i]) >> 2;
        }
        const int32_t lo = std::min(std::min(strip[0], strip[1]), std::min(strip[2], strip[3]));
        const int32_t hi = std::max(std::max(strip[0], strip[1]), std::max(strip[2], strip[3]));
        const bool oneRun = hi - lo <= 3;
        if (oneRun) turn(lo, hi - lo + 5);
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            if (!oneRun) turn(strip[i], 5);
            // Row i's pixels from column 4 (lo or strip i) on, the first at its lane offset.
            const int32_t column = columnOf(x[i]);
            const float* const pixels =
                reinterpret_cast<const float*>(&turned[i][0]) + (column - 4 * (oneRun ? lo : strip[i]));
            const uint32_t f = fractionOf(x[i]);
#pragma GCC unroll 4
            for (uint32_t g = 0; g < 4; ++g) {
                // Pixels x + 4g .. x + 4g + 4, as interpolate takes them.
                Sample v = Format::mix(F32x4::load(pixels + 4 * g), F32x4::load(pixels + 4 * g + 1), f);
                if constexpr (kClampX) v = withEdgeLanes(x[i], g, v);
                out[i][g] = v;
            }
        }
    }

    // Asks the caches for the input lines that s(j) reads for j0 <= j < j0 + 16, rows modulo H: a
    // line serves kRowsPerLine rows of a strip (RowsOf), and rows j .. j + kRowsPerLine - 1 read
    // the strips from the lower of their columns' strips to four past the higher, at most eight of
    // them (steep lines, or positions wrapping in 32 bits, would ask for many more). A hint only: a
    // prefetch never faults, and the addresses lie inside the image anyway.
    // NOTE: the prefetches are issued here, not in a helper of their own: GCC takes a function
    // whose only effect is a prefetch for one without side effects, then this one for a constant
    // function, and drops the call from the walks, so that no walk would prefetch at all.
    void prefetchRows(int32_t j0) const {
        constexpr int32_t kRowsPerLine = RowsOf<Format>::kRowsPerLine;
        constexpr int32_t kMostStrips = 8;
        for (int32_t j = j0 & -kRowsPerLine; j < j0 + 16; j += kRowsPerLine) {
            const int32_t a = columnOf(position(j)) >> 2, b = columnOf(position(j + kRowsPerLine - 1)) >> 2;
            const int32_t first = a < b ? a : b;
            const int32_t last = (a < b ? b : a) + 4;
            const int32_t end = last < first + kMostStrips ? last + 1 : first + kMostStrips;
            const uint32_t row = uint32_t(j) & in.lastRow;
            for (int32_t strip = first; strip < end; ++strip) {
                const uint8_t* const p = in.stripRow(uint32_t(strip) & in.stripMask, row);
                for (uint32_t i = 0; i < RowsOf<Format>::kLinesPerStripRow; ++i)
                    __builtin_prefetch(p + i * RowsOf<Format>::kLineStep);
            }
        }
    }

    // s'(j): s(j) on row j modulo H, or under NoWrapY T above the image and s(H - 1) below it,
    // handed to `use(g, sample)` group by group. kClampX and kClampY are the lines' flags: the
    // walks are built once for each pair, so that the common wrapping case carries no code and no
    // registers for the edges.
    // (Rows taken four at a time are sampled by quadWindow.)
    template <bool kClampX, bool kClampY, typename Use>
    void window(int32_t j, Use use) const {
        static_assert(!kTakesQuads<Format>);
        if constexpr (!kClampY) {
            at<kClampX>(j, uint32_t(j) & in.lastRow, use);
        } else {
            if (j < 0 || j > int32_t(in.lastRow)) {
#pragma GCC unroll 4
                for (uint32_t g = 0; g < 4; ++g) use(g, j < 0 ? edges->head[g] : edges->tail[g]);
                return;
            }
            at<kClampX>(j, uint32_t(j), use);
        }
    }
    template <bool kClampX, bool kClampY>
    void window(int32_t j, Sample out[4]) const {
        window<kClampX, kClampY>(j, [out](uint32_t g, const Sample& v) { out[g] = v; });
    }
    void window(int32_t j, Sample out[4]) const {
        if (clampX) return clampY ? window<true, true>(j, out) : window<true, false>(j, out);
        return clampY ? window<false, true>(j, out) : window<false, false>(j, out);
    }
};

// The bytes of a box block's ring of samples, on the stack of the worker: 1024 rows of 4-byte
// samples, so that windows up to R = 509 sample each row once; a window too long for the ring
// samples its leaving row again, which at R = 256 in L32f took a third of the pass's time.
// NOTE: a run of four blocks keeps four rings, 256 KiB of the engine thread's 1 MiB stack.
constexpr uint32_t kRingBytes = 65536;

// The four rows of the quad last sampled by a pass that takes its rows four at a time (rows
// first .. first + 3, first a multiple of 4); nothing for the other passes.
template <typename Box>
struct QuadOfRows {
    int32_t first = INT32_MIN;  // none yet: every row sampled lies above
    typename Box::Sample row[4][4];
};
struct NoQuad {};

// The columns c .. c + 15 (lines k .. k + 15) over output rows 0 .. H - 1, each group of four as
// its own running sum; the groups only share their sampling. The construction fills the sums up to
// output row 0; rows() then slides them down any run of rows, in order, so that a walk may stop
// after a band and go on with it later.
template <typename Box>
class BoxColumns {
public:
    using Sample = typename Box::Sample;
    using Sum = typename Box::Sum;

    BoxColumns(const typename RowsOf<Box>::Type& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t c, int32_t k,
               bool stream)
        : s_(s),
          lines_(in, s, k, edges_),
          outData_(outData),
          c_(c),
          r_(int32_t(s.radius)),
          ringRows_(std::bit_ceil(uint32_t(2 * r_ + 3 + (kTakesQuads<Box> ? 3 : 0)))),
          ringed_(ringRows_ <= kRingRows),
          stream_(stream),
          prefetch_(!kTakesQuads<Box> || (uint64_t(in.lastRow + 1) * uint64_t(in.lastColumn + 1) << Box::kPixelShift) >=
                                             kStreamingOutputBytes) {
        // Fill: S(-1) = s'(-R) + .. + s'(R - 2) in increasing row order.
        Sample sample[4];
        int32_t first = -r_;
        if (lines_.clampY) {
            for (uint32_t g = 0; g < 4; ++g) {
                upperEnd_[g] = edges_.head[g];
                sum_[g] = Box::head(s, edges_.head[g]);
            }
            for (int32_t j = -r_; j < 0; ++j) keep(j, edges_.head);
            first = 0;
        } else {
            sampleRow(-r_ - 1, upperEnd_);
            for (Sum& v : sum_) v = Box::zero();
        }
        keep(-r_ - 1, upperEnd_);
        for (int32_t j = first; j <= r_ - 2; ++j) {
            sampleRow(j, sample);
            keep(j, sample);
            for (uint32_t g = 0; g < 4; ++g) sum_[g] = Box::add(sum_[g], sample[g]);
        }
        sampleRow(r_ - 1, entering_);  // s'(y + R - 1)
        sampleRow(r_, lower_);         // s'(y + R)
        keep(r_ - 1, entering_);
        keep(r_, lower_);
        if constexpr (kTakesQuads<Box>) {
            // The ring goes on a quad at a time from the one holding s'(R).
            for (int32_t j = r_ + 1; j < quad_.first + 4; ++j) keep(j, quad_.row[j & 3]);
            sampledTo_ = quad_.first + 4;
        }
    }

    // Output rows y0 .. y1 - 1, y0 being the row after the last one written (0 at first).
    void rows(int32_t y0, int32_t y1) {
        if (lines_.clampX) {
            lines_.clampY ? walk<true, true>(y0, y1) : walk<true, false>(y0, y1);
        } else {
            lines_.clampY ? walk<false, true>(y0, y1) : walk<false, false>(y0, y1);
        }
    }

private:
    template <bool kClampX, bool kClampY>
    void walk(int32_t y0, int32_t y1) {
        if constexpr (Box::kStreams) {
            if (stream_) return walkStoring<kClampX, kClampY, true>(y0, y1);
        }
        walkStoring<kClampX, kClampY, false>(y0, y1);
    }
    template <bool kClampX, bool kClampY, bool kStream>
    void walkStoring(int32_t y0, int32_t y1) {
        if (!ringed_) return slidRows<kClampX, kClampY, kStream>(y0, y1);
        if constexpr (kTakesQuads<Box>) {
            ringedQuads<kClampX, kClampY, kStream>(y0, y1);
        } else {
            ringedRows<kClampX, kClampY, kStream>(y0, y1);
        }
    }

    using Quad = std::conditional_t<kTakesQuads<Box>, QuadOfRows<Box>, NoQuad>;

    // s'(j) of the four groups; rows taken four at a time come out of `quad`, which samples the
    // quad holding j unless it holds it already.
    template <bool kClampX, bool kClampY>
    static void sampleRow(const BlockLines<Box>& lines, Quad& quad, int32_t j, Sample out[4]) {
        if constexpr (kTakesQuads<Box>) {
            const int32_t first = j & -4;
            if (first != quad.first) {
                lines.template quadWindow<kClampX, kClampY>(first, quad.row);
                quad.first = first;
            }
#pragma GCC unroll 4
            for (uint32_t g = 0; g < 4; ++g) out[g] = quad.row[j & 3][g];
        } else {
            lines.template window<kClampX, kClampY>(j, out);
        }
    }
    void sampleRow(int32_t j, Sample out[4]) {
        if (lines_.clampX) {
            return lines_.clampY ? sampleRow<true, true>(lines_, quad_, j, out)
                                 : sampleRow<true, false>(lines_, quad_, j, out);
        }
        return lines_.clampY ? sampleRow<false, true>(lines_, quad_, j, out)
                             : sampleRow<false, false>(lines_, quad_, j, out);
    }

    // NOTE: both walks are built out of line with everything they call inlined (flatten): called,
    // the sampling of a row hands its sixteen lanes back through memory. They work on local copies
    // of the lines, the set-up and the sums: the output stores may alias any member and the task's
    // set-up record, so read from there every value would be reloaded around every store.

    // A window that fits the ring takes its four outer samples back from the ring at every row:
    // carried from row to row, they and the sums would outnumber the vector registers and go to
    // the stack and back anyway.
    template <bool kClampX, bool kClampY, bool kStream>
    [[gnu::noinline, gnu::flatten]] void ringedRows(int32_t y0, int32_t y1) {
        const BlockLines<Box> lines = lines_;
        const SlantedBlurSetup s = s_;
        const int32_t r = r_;
        const uint32_t mask = ringRows_ - 1;
        Sum sum[4];
        for (uint32_t g = 0; g < 4; ++g) sum[g] = sum_[g];
        uint8_t* const strips = outputStripRow<Box::kPixelShift>(outData_, s.log2OutputWidth, c_, 0);
        constexpr uint64_t kStripBytes = uint64_t(64) << Box::kPixelShift;
        // The next band's input, while the other blocks of the run take their turns: the band's
        // lines lie 16 W pixels from this one's, and the walk would otherwise wait for each.
        lines.prefetchRows(y1 + r + 1);
        // Within a tile's sixteen rows, a strip's rows follow each other (kRowBytes apart).
        constexpr uint64_t kRowBytes = uint64_t(4) << Box::kPixelShift;
        uint8_t* row = strips + (uint64_t(tiledY(y0, s.log2OutputWidth)) << Box::kPixelShift);
        for (int32_t y = y0; y < y1; ++y, row += kRowBytes) {
            if (y != y0 && (y & 15) == 0) row = strips + (uint64_t(tiledY(y, s.log2OutputWidth)) << Box::kPixelShift);
            Sample* const kept = ring_[uint32_t(y + r + 1) & mask];
            const Sample* const upperEnd = ring_[uint32_t(y - r - 1) & mask];  // s'(y - R - 1)
            const Sample* const leaving = ring_[uint32_t(y - r) & mask];       // s'(y - R)
            const Sample* const entering = ring_[uint32_t(y + r - 1) & mask];  // s'(y + R - 1)
            const Sample* const lower = ring_[uint32_t(y + r) & mask];         // s'(y + R)
            if constexpr (std::is_same_v<Sample, Rgba32fSample>) {
                // Each group's s'(y + R + 1) goes to its sum and its output row as soon as it is
                // sampled, before the next group's: sampled for all four first, sixteen pixels of
                // four channels would outnumber the vector registers and pass through the stack.
                lines.template window<kClampX, kClampY>(y + r + 1, [&](uint32_t g, const Sample& lowerEnd) {
                    kept[g] = lowerEnd;
                    sum[g] = Box::slide(sum[g], leaving[g], entering[g]);
                    Box::template store<kStream>(row + g * kStripBytes, upperEnd[g], lowerEnd, leaving[g], lower[g],
                                                 sum[g], s);
                });
            } else {
                // Narrower samples go to registers first and are then kept: sampled into the ring
                // or between the stores, every store would make the next group reload its input
                // strips, which the store might alias.
                Sample lowerEnd[4];  // s'(y + R + 1)
                lines.template window<kClampX, kClampY>(y + r + 1, lowerEnd);
                // Unrolled: left rolled, the copy keeps lowerEnd in memory, stored at every row.
#pragma GCC unroll 4
                for (uint32_t g = 0; g < 4; ++g) kept[g] = lowerEnd[g];
#pragma GCC unroll 4
                for (uint32_t g = 0; g < 4; ++g) {
                    sum[g] = Box::slide(sum[g], leaving[g], entering[g]);
                    Box::template store<kStream>(row + g * kStripBytes, upperEnd[g], lowerEnd[g], leaving[g], lower[g],
                                                 sum[g], s);
                }
            }
        }
        for (uint32_t g = 0; g < 4; ++g) sum_[g] = sum[g];
    }

    // The ring of a pass that takes its rows four at a time, filled a quad at once when a row
    // first needs s'(y + R + 1): it then holds s'(y - R - 1) .. s'(y + R + 4), and every row reads
    // its five samples back from it, in the order and with the sums of ringedRows. NOTE: it is
    // kept apart from ringedRows: built as a branch of it, to the same size, the radius-16 L32f row
    // at 4096 ran a tenth to a third slower on one worker.
    template <bool kClampX, bool kClampY, bool kStream>
    [[gnu::noinline, gnu::flatten]] void ringedQuads(int32_t y0, int32_t y1) {
        const BlockLines<Box> lines = lines_;
        const SlantedBlurSetup s = s_;
        const int32_t r = r_;
        const uint32_t mask = ringRows_ - 1;
        int32_t sampledTo = sampledTo_;
        Sum sum[4];
        for (uint32_t g = 0; g < 4; ++g) sum[g] = sum_[g];
        uint8_t* const strips = outputStripRow<Box::kPixelShift>(outData_, s.log2OutputWidth, c_, 0);
        constexpr uint64_t kStripBytes = uint64_t(64) << Box::kPixelShift;
        if (prefetch_) lines.prefetchRows(y1 + r + 1);
        constexpr uint64_t kRowBytes = uint64_t(4) << Box::kPixelShift;
        uint8_t* row = strips + (uint64_t(tiledY(y0, s.log2OutputWidth)) << Box::kPixelShift);
        for (int32_t y = y0; y < y1; ++y, row += kRowBytes) {
            if (y != y0 && (y & 15) == 0) row = strips + (uint64_t(tiledY(y, s.log2OutputWidth)) << Box::kPixelShift);
            if (y + r + 1 >= sampledTo) {
                // Four consecutive rows of the ring: it holds a multiple of four.
                lines.template quadWindow<kClampX, kClampY>(sampledTo, ring_ + (uint32_t(sampledTo) & mask));
                sampledTo += 4;
            }
            const Sample* const upperEnd = ring_[uint32_t(y - r - 1) & mask];  // s'(y - R - 1)
            const Sample* const leaving = ring_[uint32_t(y - r) & mask];       // s'(y - R)
            const Sample* const entering = ring_[uint32_t(y + r - 1) & mask];  // s'(y + R - 1)
            const Sample* const lower = ring_[uint32_t(y + r) & mask];         // s'(y + R)
            const Sample* const lowerEnd = ring_[uint32_t(y + r + 1) & mask];  // s'(y + R + 1)
#pragma GCC unroll 4
            for (uint32_t g = 0; g < 4; ++g) {
                sum[g] = Box::slide(sum[g], leaving[g], entering[g]);
                Box::template store<kStream>(row + g * kStripBytes, upperEnd[g], lowerEnd[g], leaving[g], lower[g],
                                             sum[g], s);
            }
        }
        for (uint32_t g = 0; g < 4; ++g) sum_[g] = sum[g];
        sampledTo_ = sampledTo;
    }

    // A window too long for the ring samples its leaving row again.
    template <bool kClampX, bool kClampY, bool kStream>
    [[gnu::noinline, gnu::flatten]] void slidRows(int32_t y0, int32_t y1) {
        const BlockLines<Box> lines = lines_;
        const SlantedBlurSetup s = s_;
        const int32_t r = r_;
        Sum sum[4];
        Sample upperEnd[4], entering[4], lower[4];
        for (uint32_t g = 0; g < 4; ++g) {
            sum[g] = sum_[g];
            upperEnd[g] = upperEnd_[g];
            entering[g] = entering_[g];
            lower[g] = lower_[g];
        }
        // The four groups' output strips lie 64 pixels apart; each row adds its tiled y.
        uint8_t* const strips = outputStripRow<Box::kPixelShift>(outData_, s.log2OutputWidth, c_, 0);
        constexpr uint64_t kStripBytes = uint64_t(64) << Box::kPixelShift;
        Sample leaving[4], lowerEnd[4];
        for (int32_t y = y0; y < y1; ++y) {
            // Rows taken four at a time: the leaving rows' quad apart from the entering rows',
            // which would otherwise each push the other out at every row.
            sampleRow<kClampX, kClampY>(lines, trailingQuad_, y - r, leaving);
            sampleRow<kClampX, kClampY>(lines, quad_, y + r + 1, lowerEnd);
            uint8_t* const row = strips + (uint64_t(tiledY(y, s.log2OutputWidth)) << Box::kPixelShift);
            // Unrolled: the four groups' slides and stores then interleave.
#pragma GCC unroll 4
            for (uint32_t g = 0; g < 4; ++g) {
                sum[g] = Box::slide(sum[g], leaving[g], entering[g]);
                Box::template store<kStream>(row + g * kStripBytes, upperEnd[g], lowerEnd[g], leaving[g], lower[g],
                                             sum[g], s);
                upperEnd[g] = leaving[g];
                entering[g] = lower[g];
                lower[g] = lowerEnd[g];
            }
        }
        for (uint32_t g = 0; g < 4; ++g) {
            sum_[g] = sum[g];
            upperEnd_[g] = upperEnd[g];
            entering_[g] = entering[g];
            lower_[g] = lower[g];
        }
    }

    // Small windows keep the samples from s'(y - R - 1) to s'(y + R + 1) in a ring (2R + 3 rows):
    // each row then samples once, and the outer and leaving rows are read back from it.
    static constexpr uint32_t kRingRows = kRingBytes / (4 * sizeof(Sample));

    void keep(int32_t j, const Sample v[4]) {
        if (!ringed_) return;
        for (uint32_t g = 0; g < 4; ++g) ring_[uint32_t(j) & (ringRows_ - 1)][g] = v[g];
    }

    const SlantedBlurSetup& s_;
    LineEdgeSamples<Box> edges_;
    const BlockLines<Box> lines_;
    uint8_t* outData_;
    uint32_t c_;
    int32_t r_;
    uint32_t ringRows_;
    bool ringed_;
    bool stream_;  // stores past the caches (Box::kStreams and a large output)
    // The next band's input asked for ahead of the walk. Rows taken four at a time only for an
    // input too large for the caches: one they hold gives up its lines soon enough, and its
    // prefetches cost the walk a tenth of its time (at 1024 x 1024 and 2048 x 2048).
    bool prefetch_;
    // Rows taken four at a time: the quad of the rows entering the window, and in a window too
    // long for the ring of those leaving it; the ring's next quad.
    Quad quad_, trailingQuad_;
    int32_t sampledTo_ = 0;
    Sample upperEnd_[4], entering_[4], lower_[4];
    Sum sum_[4];
    Sample ring_[kRingRows][4];
};

// The blocks of columns c .. c + 16 n - 1 (lines from k on), walked down the image together one
// band of 16 rows at a time: neighbouring blocks read many of the same input strips, which the
// first block's band leaves in the caches for the next. Each block's sums run exactly as in a walk
// of its own, so the bits are those of one block after the other.
template <typename Box>
void boxBlocks(const typename RowsOf<Box>::Type& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t c, int32_t k,
               uint32_t n, bool stream) {
    constexpr uint32_t kMostBlocks = 4;
    alignas(BoxColumns<Box>) unsigned char storage[kMostBlocks][sizeof(BoxColumns<Box>)];
    BoxColumns<Box>* blocks[kMostBlocks];
    for (uint32_t b = 0; b < n && b < kMostBlocks; ++b) {
        blocks[b] = new (storage[b]) BoxColumns<Box>(in, outData, s, c + 16 * b, k + int32_t(16 * b), stream);
    }
    const int32_t height = int32_t(in.lastRow) + 1;
    for (int32_t y = 0; y < height; y += 16) {
        const int32_t end = y + 16 < height ? y + 16 : height;
        for (uint32_t b = 0; b < n && b < kMostBlocks; ++b) blocks[b]->rows(y, end);
    }
    static_assert(std::is_trivially_destructible_v<BoxColumns<Box>>);
}

// Blocks of sixteen columns; a group whose input cannot be read, or whose columns lie below c0
// (lines that never meet the image), is zero, so that whatever samples the intermediate never sees
// earlier memory. Radii up to Narrow::kMaxRadius take Narrow's sums, which give Box's bits. Runs of
// up to four blocks that meet the image are walked together (boxBlocks). A large output is stored
// past the caches, which saves reading each of its lines before it is written: the next pass
// would find none of it there anyway.
template <PixelFormat kFormat, typename Box, typename Narrow = Box, PassKind kKind = PassKind::Box>
void boxPass(KernelJob* job) {
    uint8_t* outData = slantedPassOutput(job, kFormat, kKind);
    if (outData == nullptr) return;
    static_assert(Box::kStreams == Narrow::kStreams);
    const bool stream = Box::kStreams && streamsOutput(job->task->output);
    const SlantedBlurSetup& s = *setupOf(job->task);
    const ImageBuffer* input = job->task->inputs[0];
    const bool readable = s.valid != 0 && input->data != nullptr;
    const typename RowsOf<Box>::Type in = RowsOf<Box>::of(input, s);
    const auto meetsNoImage = [&](uint32_t c) { return s.clampX != 0 && int64_t(c) < int64_t(s.firstColumn); };
    const uint32_t end = 16 * job->x1;
    for (uint32_t c = 16 * job->x0; c < end;) {
        // A run of blocks whose last group meets the image: once one does, every later one does.
        uint32_t n = 0;
        while (readable && n < 4 && c + 16 * n < end && !meetsNoImage(c + 16 * n + 12)) ++n;
        if (n != 0) {
            const int32_t k = int32_t(c - s.lineOffset);
            if constexpr (!std::is_same_v<Box, Narrow>) {
                if (s.radius <= Narrow::kMaxRadius) {
                    boxBlocks<Narrow>(in, outData, s, c, k, n, stream);
                } else {
                    boxBlocks<Box>(in, outData, s, c, k, n, stream);
                }
            } else {
                boxBlocks<Box>(in, outData, s, c, k, n, stream);
            }
        }
        c += 16 * (n != 0 ? n : 1);
    }
    // The groups left zero: every one when the input cannot be read, else those whose lines never
    // meet the image (below firstColumn), a run from the job's first column on; a block walked in
    // part is cleared over what it wrote. One block of memory a band: cleared strip by strip and
    // row by row, a call for each strip row, the clearing took an eighth of the pass.
    const uint32_t first = 16 * job->x0;
    const int64_t zeroEnd = !readable ? int64_t(end) : (s.clampX != 0 ? int64_t(s.firstColumn) : 0);
    const uint32_t clearEnd = uint32_t(std::clamp<int64_t>((zeroEnd + 3) & ~int64_t(3), first, end));
    clearOutputStrips(outData, s.log2OutputWidth, s.log2Height, Box::kPixelShift, first, clearEnd);
    // The streaming stores are weakly ordered: fenced before the job's end is made known.
    if (stream) storeFence();
}

}  // namespace velnorath::slanted_box
