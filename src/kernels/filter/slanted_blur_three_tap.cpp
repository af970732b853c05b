// Slanted three-tap passes (ops 0x0404-0x0407): each output pixel (x, y) mixes the input pixel
// itself with two interpolated samples on the line through it, one row above at x - slope and one
// row below at x + slope (16.16). The side fractions are the same for every pixel of the image.
// Rows beyond the image wrap, or under NoWrapY repeat the edge row; columns of a sample wrap, or
// under NoWrapX each is clamped into the sample's own row.
//
// The passes across the frame (ops 0x0408-0x040b) give the same pixels for the transposed image
// without transposing it: the taps sit in the columns beside the pixel and are interpolated
// between two rows, each value computed from the same pixels, fraction and operations in the same
// order as the pass over the transpose computes it, so the bits agree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"

namespace velnorath {
namespace {

using namespace slanted_blur;

// ---- Combination of the three taps, per format --------------------------------------------------
// a the top sample, b the bottom sample, c the centre pixel; e the side weight, w the centre weight.

// out = trunc(((f32(a + b) x e) + f32(c)) x w), saturated to the signed 16-bit range.
void storeL16(uint8_t* out, I32x4 a, I32x4 b, I32x4 c, const SlantedBlurSetup& s) {
    const F32x4 v = ((toF32x4(a + b) * s.edgeWeight) + toF32x4(c)) * s.windowWeight;
    const I32x4 t = toI32x4Truncate(v);
    store64At(packToI16Saturate(t, t), out, 0);
}

// out = ((a + b) x e + c) x w.
F32x4 combineFloat(F32x4 a, F32x4 b, F32x4 c, const SlantedBlurSetup& s) {
    return addInOrder(addInOrder(a, b) * s.edgeWeight, c) * s.windowWeight;
}
void storeL32f(uint8_t* out, F32x4 a, F32x4 b, F32x4 c, const SlantedBlurSetup& s) {
    store(combineFloat(a, b, c, s), out);
}
void storeRgba32f(uint8_t* out, const Rgba32fSample& a, const Rgba32fSample& b, const Rgba32fSample& c,
                  const SlantedBlurSetup& s) {
    for (uint32_t i = 0; i < 4; ++i) store(combineFloat(a.pixel[i], b.pixel[i], c.pixel[i], s), out + 16 * i);
}

// Per channel in u16 lanes: u = ((a + b) x E) >> 16 (u = a + b when E = 65536), then
// out = ((u + c) x W1) >> 16, saturated to 0 .. 255.
I16x8 combineRgba8(I16x8 a, I16x8 b, I16x8 c, const SlantedBlurSetup& s) {
    const I16x8 sides = a + b;
    const I16x8 u = mulHighUnsigned(sides, s.edgeWeight16) + (sides & s.edgeWeightWhole);
    return mulHighUnsigned(u + c, s.windowWeight16);
}
void storeRgba8(uint8_t* out, const Rgba8Sample& a, const Rgba8Sample& b, const Rgba8Sample& c,
                const SlantedBlurSetup& s) {
    store(packToU8Saturate(combineRgba8(a.low, b.low, c.low, s), combineRgba8(a.high, b.high, c.high, s)), out);
}

// ---- Pass -------------------------------------------------------------------------------------------

// The rows above and below row y: wrapped, or under NoWrapY the edge row repeated.
struct NeighbourRows {
    uint32_t up, down;
};
[[gnu::always_inline]] inline NeighbourRows neighbourRows(uint32_t y, uint32_t lastRow, bool clamp) {
    if (clamp) return {y == 0 ? 0 : y - 1, y == lastRow ? lastRow : y + 1};
    return {(y - 1) & lastRow, (y + 1) & lastRow};
}

// Rgba32f pixel m (0 .. 4 + 3) of two strip rows side by side, and lane j of the sample from lane
// kN on: ((p1 - p0) x t) + p0 of pixels kN + j and kN + j + 1, as Rgba32fFormat::mix gives it.
template <uint32_t kM>
F32x4 pixelOfRgba32f(const uint8_t* first, const uint8_t* second) {
    return F32x4::load(kM < 4 ? first + 16 * kM : second + 16 * (kM - 4));
}
template <uint32_t kN, uint32_t kJ>
[[gnu::always_inline]] inline F32x4 laneOfRgba32f(const uint8_t* first, const uint8_t* second, F32x4 t) {
    const F32x4 p0 = pixelOfRgba32f<kN + kJ>(first, second);
    return addInOrder((pixelOfRgba32f<kN + kJ + 1>(first, second) - p0) * t, p0);
}

// One output strip row from the strip rows of its samples (top0 and top1, bottom0 and bottom1)
// and of its own pixels; the samples start at lanes kTopN and kBottomN. Rgba32f works pixel by
// pixel: its Samples of four vectors each would go to the stack.
struct BandRow {
    const uint8_t* top0;
    const uint8_t* top1;
    const uint8_t* bottom0;
    const uint8_t* bottom1;
    const uint8_t* centre;
    uint8_t* out;
};
template <typename Format, auto kStore, uint32_t kTopN, uint32_t kBottomN>
[[gnu::always_inline]] inline void threeTapRow(const BandRow& r, uint32_t topF, uint32_t bottomF,
                                               const SlantedBlurSetup& s) {
    if constexpr (std::is_same_v<Format, Rgba32fFormat>) {
        // t = f32(f) x 2^-16, as the format's mix takes it.
        const F32x4 topT = F32x4::broadcast(float(topF)) * F32x4::oneOver65536();
        const F32x4 bottomT = F32x4::broadcast(float(bottomF)) * F32x4::oneOver65536();
        const F32x4 p0 =
            combineFloat(laneOfRgba32f<kTopN, 0>(r.top0, r.top1, topT),
                         laneOfRgba32f<kBottomN, 0>(r.bottom0, r.bottom1, bottomT), F32x4::load(r.centre), s);
        const F32x4 p1 =
            combineFloat(laneOfRgba32f<kTopN, 1>(r.top0, r.top1, topT),
                         laneOfRgba32f<kBottomN, 1>(r.bottom0, r.bottom1, bottomT), F32x4::load(r.centre + 16), s);
        const F32x4 p2 =
            combineFloat(laneOfRgba32f<kTopN, 2>(r.top0, r.top1, topT),
                         laneOfRgba32f<kBottomN, 2>(r.bottom0, r.bottom1, bottomT), F32x4::load(r.centre + 32), s);
        const F32x4 p3 =
            combineFloat(laneOfRgba32f<kTopN, 3>(r.top0, r.top1, topT),
                         laneOfRgba32f<kBottomN, 3>(r.bottom0, r.bottom1, bottomT), F32x4::load(r.centre + 48), s);
        store(p0, r.out);
        store(p1, r.out + 16);
        store(p2, r.out + 32);
        store(p3, r.out + 48);
    } else {
        kStore(r.out, interpolateAt<Format, kTopN>(r.top0, r.top1, topF),
               interpolateAt<Format, kBottomN>(r.bottom0, r.bottom1, bottomF), Format::load(r.centre), s);
    }
}

// The column groups c0 .. c1 - 1 over rows y0 .. y0 + 15 when the pixels of every group's samples
// lie in two strips side by side, or wrap into them (x wraps, or its pixels lie inside the image).
// Group c's samples sit at 65536 c - slope and + slope, so every group of the run, and every row
// of a group, reads its strips from the same lane offsets, kTopN and kBottomN. Rows y0 + 1 ..
// y0 + 14 take their neighbours inside the band, a strip row on from the row before; only the
// band's first and last rows may wrap or clamp theirs, the same rows for every group, found once
// for the run: what is left for each group is its strips.
// NOTE: flattened, since -O2 left the windows (choosing their lanes at run time) and the
// addressing out of line.
template <typename Format, auto kStore, uint32_t kTopN, uint32_t kBottomN>
[[gnu::flatten]] void threeTapBandInside(const SourceRows<Format::kPixelShift>& in, uint8_t* outData,
                                         const SlantedBlurSetup& s, uint32_t c0, uint32_t c1, uint32_t y0) {
    constexpr uint64_t kRowBytes = uint64_t(4) << Format::kPixelShift;
    constexpr uint32_t kStripShift = 6 + Format::kPixelShift;
    const NeighbourRows first = neighbourRows(y0, in.lastRow, s.clampY != 0);
    const NeighbourRows last = neighbourRows(y0 + 15, in.lastRow, s.clampY != 0);
    // Byte offsets of rows inside a strip: the band's row y0, the row above it, the row below its
    // last; the output's own, whose width may differ.
    const uint64_t band = uint64_t(tiledY(int32_t(y0), in.log2Width)) << Format::kPixelShift;
    const uint64_t above = uint64_t(tiledY(int32_t(first.up), in.log2Width)) << Format::kPixelShift;
    const uint64_t below = uint64_t(tiledY(int32_t(last.down), in.log2Width)) << Format::kPixelShift;
    const uint64_t outBand = uint64_t(tiledY(int32_t(y0), s.log2OutputWidth)) << Format::kPixelShift;
    for (uint32_t c = c0; c < c1; c += 4) {
        const uint32_t top = (c << 16) - uint32_t(s.slope), bottom = (c << 16) + uint32_t(s.slope);
        const uint32_t topStrip = uint32_t(columnOf(top) >> 2) & in.stripMask;
        const uint32_t bottomStrip = uint32_t(columnOf(bottom) >> 2) & in.stripMask;
        const uint32_t topF = fractionOf(top), bottomF = fractionOf(bottom);
        const uint8_t* const top0 = in.data + (uint64_t(topStrip) << kStripShift);
        const uint8_t* const top1 = in.data + (uint64_t((topStrip + 1) & in.stripMask) << kStripShift);
        const uint8_t* const bottom0 = in.data + (uint64_t(bottomStrip) << kStripShift);
        const uint8_t* const bottom1 = in.data + (uint64_t((bottomStrip + 1) & in.stripMask) << kStripShift);
        const uint8_t* const centre = in.data + (uint64_t(c >> 2) << kStripShift) + band;
        uint8_t* const out = outData + (uint64_t(c >> 2) << kStripShift) + outBand;
        threeTapRow<Format, kStore, kTopN, kBottomN>(
            {top0 + above, top1 + above, bottom0 + band + kRowBytes, bottom1 + band + kRowBytes, centre, out}, topF,
            bottomF, s);
        BandRow r{top0 + band,        top1 + band,    bottom0 + band + 2 * kRowBytes, bottom1 + band + 2 * kRowBytes,
                  centre + kRowBytes, out + kRowBytes};
        for (uint32_t y = 1; y < 15; ++y) {
            threeTapRow<Format, kStore, kTopN, kBottomN>(r, topF, bottomF, s);
            r = {r.top0 + kRowBytes,    r.top1 + kRowBytes,   r.bottom0 + kRowBytes,
                 r.bottom1 + kRowBytes, r.centre + kRowBytes, r.out + kRowBytes};
        }
        threeTapRow<Format, kStore, kTopN, kBottomN>(
            {top0 + band + 14 * kRowBytes, top1 + band + 14 * kRowBytes, bottom0 + below, bottom1 + below,
             centre + 15 * kRowBytes, out + 15 * kRowBytes},
            topF, bottomF, s);
    }
}

template <typename Format>
using ThreeTapBandFn = void (*)(const SourceRows<Format::kPixelShift>&, uint8_t*, const SlantedBlurSetup&, uint32_t,
                                uint32_t, uint32_t);
// By 4 x the top sample's lane offset + the bottom one's.
template <typename Format, auto kStore, size_t... kIndex>
constexpr std::array<ThreeTapBandFn<Format>, 16> threeTapBandsInside(std::index_sequence<kIndex...>) {
    return {&threeTapBandInside<Format, kStore, uint32_t(kIndex >> 2), uint32_t(kIndex & 3)>...};
}

// The column group c .. c + 3 over rows y0 .. y0 + 15 row by row, for a clamped sample near the
// image's sides: the top sample of row y at 65536 c - slope on row y - 1, the bottom one at
// 65536 c + slope on row y + 1, each mixed from the pixels x .. x + 7 from its position's column
// x on, every column clamped to 0 .. W - 1 (where a sample's pixels lie inside the row, those are
// the pixels the passes inside take from two strip rows, so the bits agree). The columns are the
// same on every row: their offsets are found once, and the band's pixels are all gathered before
// any is mixed, so that the vector loads of a row come long after the stores that assemble it;
// gathered and loaded row by row, each load waited for its stores, and the groups at the sides
// took a tenth of the clamped L32f pass.
template <typename Format, auto kStore>
void threeTapBandClamped(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s,
                         uint32_t c, uint32_t y0) {
    constexpr uint32_t kBytes = 1u << Format::kPixelShift;
    const uint32_t positions[2] = {(c << 16) - uint32_t(s.slope), (c << 16) + uint32_t(s.slope)};
    uint32_t columns[2][8];
    for (uint32_t k = 0; k < 2; ++k) {
        const int32_t x = columnOf(positions[k]);
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t column = x + i < 0 ? 0 : (x + i > in.lastColumn ? in.lastColumn : x + i);
            columns[k][i] = tiledX(column);
        }
    }
    alignas(16) uint8_t pixels[16][2][8 * kBytes];
    for (uint32_t r = 0; r < 16; ++r) {
        const NeighbourRows rows = neighbourRows(y0 + r, in.lastRow, s.clampY != 0);
        const uint32_t rowOffsets[2] = {tiledY(int32_t(rows.up), in.log2Width),
                                        tiledY(int32_t(rows.down), in.log2Width)};
        for (uint32_t k = 0; k < 2; ++k) {
#pragma GCC unroll 8
            for (uint32_t i = 0; i < 8; ++i) {
                const uint64_t offset = uint64_t(columns[k][i] | rowOffsets[k]) << Format::kPixelShift;
                std::memcpy(pixels[r][k] + i * kBytes, in.data + offset, kBytes);
            }
        }
    }
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t y = y0 + r;
        const typename Format::Sample a =
            interpolate<Format>(pixels[r][0], pixels[r][0] + 4 * kBytes, 0, fractionOf(positions[0]));
        const typename Format::Sample b =
            interpolate<Format>(pixels[r][1], pixels[r][1] + 4 * kBytes, 0, fractionOf(positions[1]));
        const typename Format::Sample pixel = Format::load(in.stripRow(c >> 2, y));
        kStore(outputStripRow<Format::kPixelShift>(outData, s.log2OutputWidth, c, y), a, b, pixel, s);
    }
}

// Columns c0 .. c1 - 1 band by band. Under NoWrapX a group whose samples reach past the image's
// sides goes row by row; the others, and every group when x wraps, share the lane offsets of the
// slope and go as runs of groups.
template <typename Format, auto kStore>
void threeTapRange(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t c0,
                   uint32_t c1) {
    const auto insideGroup = [&](uint32_t c) {
        const int32_t xTop = columnOf((c << 16) - uint32_t(s.slope)), xBottom = columnOf((c << 16) + uint32_t(s.slope));
        return xTop >= 0 && xTop + 4 <= in.lastColumn && xBottom >= 0 && xBottom + 4 <= in.lastColumn;
    };
    // The lane offsets: bits 16 and 17 of the positions, which adding 65536 c (c a multiple of 4)
    // leaves as they are.
    const uint32_t topN = uint32_t(columnOf(0u - uint32_t(s.slope))) & 3,
                   bottomN = uint32_t(columnOf(uint32_t(s.slope))) & 3;
    static constexpr std::array<ThreeTapBandFn<Format>, 16> kBands =
        threeTapBandsInside<Format, kStore>(std::make_index_sequence<16>());
    const ThreeTapBandFn<Format> run = kBands[topN * 4 + bottomN];
    for (uint32_t y0 = 0; y0 <= in.lastRow; y0 += 16) {
        if (s.clampX == 0) {
            run(in, outData, s, c0, c1, y0);
            continue;
        }
        for (uint32_t c = c0; c < c1;) {
            if (!insideGroup(c)) {
                threeTapBandClamped<Format, kStore>(in, outData, s, c, y0);
                c += 4;
                continue;
            }
            uint32_t end = c + 4;
            while (end < c1 && insideGroup(end)) end += 4;
            run(in, outData, s, c, end, y0);
            c = end;
        }
    }
}

template <typename Format, PixelFormat kFormat, auto kStore>
void threeTapPass(KernelJob* job) {
    runSlantedRangePass<Format::kPixelShift>(job, kFormat, PassKind::ThreeTap, threeTapRange<Format, kStore>);
}

// ---- Across the frame ---------------------------------------------------------------------------

// The two rows of a tap whose first row is `row` (signed): row and row + 1, each wrapped, or under
// NoWrapY clamped into the image, as the frame's pass treats the two columns of a sample.
struct TapRows {
    uint32_t first, second;
};
TapRows tapRows(int32_t row, uint32_t lastRow, bool clamp) {
    if (!clamp) return {uint32_t(row) & lastRow, uint32_t(row + 1) & lastRow};
    const auto inside = [lastRow](int32_t v) { return v < 0 ? 0u : (uint32_t(v) > lastRow ? lastRow : uint32_t(v)); };
    return {inside(row), inside(row + 1)};
}

// One input row as strips, with a strip to stand left of strip 0 and one right of the last: the
// strips at the other side (x wraps), or under NoWrapX four copies of the row's edge pixel, made
// only for a range that reaches that side.
template <typename Format>
struct RowStrips {
    static constexpr uint32_t kBytes = 1u << Format::kPixelShift;
    static constexpr uint64_t kStripBytes = uint64_t(64) << Format::kPixelShift;  // strip to strip

    const uint8_t* first;  // strip 0
    const uint8_t* before;
    const uint8_t* after;
    alignas(16) uint8_t edges[2][4 * kBytes];

    RowStrips() = default;
    RowStrips(const SourceRows<Format::kPixelShift>& in, uint32_t row, bool clamp, bool leftEdge, bool rightEdge) {
        assign(in, row, clamp, leftEdge, rightEdge);
    }
    RowStrips(const RowStrips&) = delete;

    void assign(const SourceRows<Format::kPixelShift>& in, uint32_t row, bool clamp, bool leftEdge, bool rightEdge) {
        first = in.stripRow(0, row);
        const uint8_t* last = first + uint64_t(in.stripMask) * kStripBytes;
        before = last;
        after = first;
        if (!clamp) return;
        if (leftEdge) {
            for (uint32_t i = 0; i < 4; ++i) std::memcpy(edges[0] + i * kBytes, first, kBytes);  // column 0
            before = edges[0];
        }
        if (rightEdge) {
            for (uint32_t i = 0; i < 4; ++i) std::memcpy(edges[1] + i * kBytes, last + 3 * kBytes, kBytes);
            after = edges[1];
        }
    }

    // Strip i, -1 <= i <= W / 4; kInside: 0 <= i < W / 4.
    template <bool kInside>
    const uint8_t* strip(int64_t i, int64_t strips) const {
        if constexpr (!kInside) {
            if (i < 0) return before;
            if (i >= strips) return after;
        }
        return first + uint64_t(i) * kStripBytes;
    }
};

// Rgba32f: a pixel is a whole vector, so the strips need no windows. Output pixel x takes the
// top tap mixed from pixel x - 1 of its two rows and the bottom tap from pixel x + 1 of its own,
// with the fraction, operations and order of Rgba32fFormat::mix and combineFloat. Pixel by pixel,
// a strip's taps never have to be held whole: the four Samples of the general span, four vectors
// each, would take every register SSE2 has and go to the stack.
template <bool kInside>
void threeTapAcrossStripRgba32f(const RowStrips<Rgba32fFormat>& top0, const RowStrips<Rgba32fFormat>& top1,
                                const RowStrips<Rgba32fFormat>& bottom0, const RowStrips<Rgba32fFormat>& bottom1,
                                const uint8_t* centre, uint8_t* out, F32x4 topT, F32x4 bottomT,
                                const SlantedBlurSetup& s, int64_t i, int64_t strips) {
    // S = ((p1 - p0) x t) + p0 of the pixels at byte `offset` of two strips.
    const auto mix = [](const uint8_t* p0, const uint8_t* p1, uint32_t offset, F32x4 t) {
        const F32x4 a = F32x4::load(p0 + offset);
        return addInOrder((F32x4::load(p1 + offset) - a) * t, a);
    };
    const auto pixel = [&](uint32_t offset, F32x4 a, F32x4 b) {
        return combineFloat(a, b, F32x4::load(centre + offset), s);
    };
    // Pixel 0's top tap is the last pixel of the strip to the left, pixel 3's bottom tap the first
    // of the strip to the right; at the row's ends these may be the edge copies.
    const uint8_t* const topLeft0 = top0.template strip<kInside>(i - 1, strips);
    const uint8_t* const topLeft1 = top1.template strip<kInside>(i - 1, strips);
    const uint8_t* const topHere0 = top0.template strip<true>(i, strips);
    const uint8_t* const topHere1 = top1.template strip<true>(i, strips);
    const uint8_t* const bottomHere0 = bottom0.template strip<true>(i, strips);
    const uint8_t* const bottomHere1 = bottom1.template strip<true>(i, strips);
    const uint8_t* const bottomRight0 = bottom0.template strip<kInside>(i + 1, strips);
    const uint8_t* const bottomRight1 = bottom1.template strip<kInside>(i + 1, strips);
    const F32x4 p0 = pixel(0, mix(topLeft0, topLeft1, 48, topT), mix(bottomHere0, bottomHere1, 16, bottomT));
    const F32x4 p1 = pixel(16, mix(topHere0, topHere1, 0, topT), mix(bottomHere0, bottomHere1, 32, bottomT));
    const F32x4 p2 = pixel(32, mix(topHere0, topHere1, 16, topT), mix(bottomHere0, bottomHere1, 48, bottomT));
    const F32x4 p3 = pixel(48, mix(topHere0, topHere1, 32, topT), mix(bottomRight0, bottomRight1, 0, bottomT));
    store(p0, out);
    store(p1, out + 16);
    store(p2, out + 32);
    store(p3, out + 48);
}

// Output row y with what its strips are made from. Output row y is lane y & 3 of the frame's
// column group y & ~3, whose taps sit at 65536 (y & ~3) - slope (left) and + slope (right) for its
// first lane: the tap rows of lane i follow from that position plus i rows, as in the frame. Every
// strip of a row then takes its taps from the same four input rows. A walk along the row keeps the
// two mixed strips its next strip starts from: the top taps' strip to its left, the bottom taps'
// strip at it.
template <typename Format>
struct AcrossRow {
    using Sample = typename Format::Sample;
    RowStrips<Format> top0, top1, bottom0, bottom1;
    const uint8_t* centre;
    uint8_t* out;
    uint32_t topFraction, bottomFraction;
    Sample topBefore, bottomHere;

    // leftEdge, rightEdge: the strips walked reach the row's first, its last strip.
    void assign(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t y,
                bool leftEdge, bool rightEdge) {
        const bool clampRows = s.clampY != 0, clampColumns = s.clampX != 0;
        const uint32_t base = (y & ~3u) << 16;
        const int32_t lane = int32_t(y & 3);
        const uint32_t top = base - uint32_t(s.slope), bottom = base + uint32_t(s.slope);
        topFraction = fractionOf(top);
        bottomFraction = fractionOf(bottom);
        const TapRows t = tapRows(columnOf(top) + lane, in.lastRow, clampRows);
        const TapRows b = tapRows(columnOf(bottom) + lane, in.lastRow, clampRows);
        top0.assign(in, t.first, clampColumns, leftEdge, false);
        top1.assign(in, t.second, clampColumns, leftEdge, false);
        bottom0.assign(in, b.first, clampColumns, false, rightEdge);
        bottom1.assign(in, b.second, clampColumns, false, rightEdge);
        centre = in.stripRow(0, y);
        out = outputStripRow<Format::kPixelShift>(outData, s.log2OutputWidth, 0, y);
    }

    // The taps of strip i (pixels 4i - 1 .. 4i + 2 on the top, 4i + 1 .. 4i + 4 on the bottom)
    // are windows of the mixed strips i - 1, i and i, i + 1: each strip's mix serves two groups.
    template <bool kInside>
    Sample topMix(int64_t i, int64_t strips) const {
        return Format::mix(Format::loadRow(top0.template strip<kInside>(i, strips)),
                           Format::loadRow(top1.template strip<kInside>(i, strips)), topFraction);
    }
    template <bool kInside>
    Sample bottomMix(int64_t i, int64_t strips) const {
        return Format::mix(Format::loadRow(bottom0.template strip<kInside>(i, strips)),
                           Format::loadRow(bottom1.template strip<kInside>(i, strips)), bottomFraction);
    }
    // Before a walk from strip i0.
    void start(int64_t i0, int64_t strips) {
        topBefore = topMix<false>(i0 - 1, strips);
        bottomHere = bottomMix<true>(i0, strips);
    }
};

// Strips i .. i1 - 1 of a started row, where strips up to insideEnd (at most the row's last strip)
// have their right neighbour inside the row and need no edge test; the row's last strip, if the
// walk reaches it, takes the strip beyond the right side.
template <typename Format, auto kStore>
void threeTapAcrossStrips(AcrossRow<Format>& row, const SlantedBlurSetup& s, int64_t i, int64_t i1, int64_t insideEnd,
                          int64_t strips) {
    using Sample = typename Format::Sample;
    constexpr uint64_t kStripBytes = uint64_t(64) << Format::kPixelShift;
    const uint8_t* const centre = row.centre;
    uint8_t* const out = row.out;
    const auto put = [&](int64_t at, const Sample& topBefore, const Sample& topHere, const Sample& bottomHere,
                         const Sample& bottomAfter) {
        const uint64_t offset = uint64_t(at) * kStripBytes;
        kStore(out + offset, Format::template shifted<3>(topBefore, topHere),
               Format::template shifted<1>(bottomHere, bottomAfter), Format::load(centre + offset), s);
    };
    Sample topBefore = row.topBefore, bottomHere = row.bottomHere;
    // Held apart from the row: a store through `out` might otherwise be taken to change them.
    const uint8_t* const top0 = row.top0.first;
    const uint8_t* const top1 = row.top1.first;
    const uint8_t* const bottom0 = row.bottom0.first;
    const uint8_t* const bottom1 = row.bottom1.first;
    const uint32_t topFraction = row.topFraction, bottomFraction = row.bottomFraction;
    const int64_t inside = i1 < insideEnd ? i1 : insideEnd;
    for (; i < inside; ++i) {
        const Sample topHere = Format::mix(Format::loadRow(top0 + uint64_t(i) * kStripBytes),
                                           Format::loadRow(top1 + uint64_t(i) * kStripBytes), topFraction);
        const Sample bottomAfter =
            Format::mix(Format::loadRow(bottom0 + uint64_t(i + 1) * kStripBytes),
                        Format::loadRow(bottom1 + uint64_t(i + 1) * kStripBytes), bottomFraction);
        put(i, topBefore, topHere, bottomHere, bottomAfter);
        topBefore = topHere;
        bottomHere = bottomAfter;
    }
    if (i < i1) {
        put(i, topBefore, row.template topMix<true>(i, strips), bottomHere,
            row.template bottomMix<false>(i + 1, strips));
    }
    row.topBefore = topBefore;
    row.bottomHere = bottomHere;
}

// L32f: the strips of threeTapAcrossStrips with fewer lane moves. The sum of the two taps of pixel
// n, t(n - 1) + b(n + 1) (t the top mixes, b the bottom ones), is V(n - 1) with V(m) = t(m) +
// b(m + 2): each strip's V takes one lane move of the bottom mixes and the strip's sums are a
// window of two V strips, where the two windows of the taps took four. The same two values are
// added in the same order, so the bits are those of combineFloat.
void threeTapAcrossStripsL32f(AcrossRow<L32fFormat>& row, const SlantedBlurSetup& s, int64_t i, int64_t i1,
                              int64_t insideEnd, int64_t strips) {
    constexpr uint64_t kStripBytes = 64 * 4;
    const F32x4 topT = F32x4::broadcast(float(row.topFraction));
    const F32x4 bottomT = F32x4::broadcast(float(row.bottomFraction));
    const F32x4 scale = F32x4::oneOver65536();
    const F32x4 e = s.edgeWeight, w = s.windowWeight;
    // S = ((f32(f) x (p1 - p0)) x 2^-16) + p0, as L32fFormat::mix.
    const auto mix = [scale](const uint8_t* p0, const uint8_t* p1, F32x4 t) {
        const F32x4 a = F32x4::load(p0);
        return addInOrder((t * (F32x4::load(p1) - a)) * scale, a);
    };
    // Held apart from the row: a store through `out` might otherwise be taken to change them.
    const uint8_t* const top0 = row.top0.first;
    const uint8_t* const top1 = row.top1.first;
    const uint8_t* const bottom0 = row.bottom0.first + kStripBytes;
    const uint8_t* const bottom1 = row.bottom1.first + kStripBytes;
    const uint8_t* const centre = row.centre;
    uint8_t* const out = row.out;
    F32x4 topHere = row.topBefore, bottomHere = row.bottomHere;
    // V of the strip before i: only its lane 3, t(4i - 1) + b(4i + 1), is read, and that one takes
    // bottomHere's lane 1 whatever the first operand of the lane move.
    F32x4 before = addInOrder(topHere, concatLanes<2>(bottomHere, bottomHere));
    // V of the strip whose top mixes are `top` from those and the bottom mixes of the strip after.
    const auto sums = [&](F32x4 top, F32x4 bottomAfter) {
        const F32x4 v = addInOrder(top, concatLanes<2>(bottomHere, bottomAfter));
        topHere = top;
        bottomHere = bottomAfter;
        return v;
    };
    // Output strip k from the V of strips k - 1 (`before`) and k.
    const auto put = [&](int64_t k, F32x4 v) {
        const uint64_t offset = uint64_t(k) * kStripBytes;
        store(addInOrder(concatLanes<3>(before, v) * e, F32x4::load(centre + offset)) * w, out + offset);
        before = v;
    };
    const auto mixed = [&](int64_t k) {
        const uint64_t offset = uint64_t(k) * kStripBytes;
        return sums(mix(top0 + offset, top1 + offset, topT), mix(bottom0 + offset, bottom1 + offset, bottomT));
    };
    const int64_t inside = i1 < insideEnd ? i1 : insideEnd;
    if (i < inside) {
        // Each strip is mixed two strips before its output: a strip's loads, mixes and sums, then
        // its weights, are a long chain, and taken one strip after the other the chains' waiting
        // steps filled the scheduler (one strip ahead left a twentieth of it). Two strips a turn.
        F32x4 v = mixed(i);
        if (i + 1 < inside) {
            F32x4 v1 = mixed(i + 1);
            for (; i + 3 < inside; i += 2) {
                const F32x4 n0 = mixed(i + 2);
                put(i, v);
                const F32x4 n1 = mixed(i + 3);
                put(i + 1, v1);
                v = n0;
                v1 = n1;
            }
            if (i + 2 < inside) {
                const F32x4 n0 = mixed(i + 2);
                put(i, v);
                v = v1;
                v1 = n0;
                ++i;
            }
            put(i, v);
            v = v1;
            ++i;
        }
        put(i, v);
        ++i;
    }
    if (i < i1) put(i, sums(row.template topMix<true>(i, strips), row.template bottomMix<false>(i + 1, strips)));
    row.topBefore = topHere;
    row.bottomHere = bottomHere;
}

// Strips i0 .. i1 - 1 of output row y.
template <typename Format, auto kStore>
void threeTapAcrossSpan(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s,
                        uint32_t y, int64_t i0, int64_t i1) {
    const int64_t strips = int64_t(in.stripMask) + 1;
    AcrossRow<Format> row;
    row.assign(in, outData, s, y, i0 == 0, i1 >= strips);
    if constexpr (std::is_same_v<Format, Rgba32fFormat>) {
        constexpr uint64_t kStripBytes = uint64_t(64) << Format::kPixelShift;
        // t = f32(f) x 2^-16, as the format's mix takes it.
        const F32x4 topT = F32x4::broadcast(float(row.topFraction)) * F32x4::oneOver65536();
        const F32x4 bottomT = F32x4::broadcast(float(row.bottomFraction)) * F32x4::oneOver65536();
        // The range's part of the next band, input and output alike, is one run of bytes, strip
        // after strip: each row of this band fetches a sixteenth of it ahead of its use, a line
        // per strip. Left to itself the processor fetches those lines only when a row first
        // reads them, scattered over the band, far below the rate it streams bytes in order.
        const uint32_t nextBand = (y | 15) + 1;
        const bool ahead = nextBand <= in.lastRow;
        const uint64_t aheadFirst = uint64_t(i0) * kStripBytes + uint64_t(y & 15) * uint64_t(i1 - i0) * 64;
        const uint8_t* const aheadIn = in.stripRow(0, ahead ? nextBand : 0) + aheadFirst;
        uint8_t* const aheadOut = outputStripRow<4>(outData, s.log2OutputWidth, 0, ahead ? nextBand : 0) + aheadFirst;
        const uint8_t* const centre = row.centre;
        uint8_t* const out = row.out;
        for (int64_t i = i0; i < i1; ++i) {
            const uint64_t offset = uint64_t(i) * kStripBytes;
            if (ahead) {
                const uint64_t line = uint64_t(i - i0) * 64;
                __builtin_prefetch(aheadIn + line);
                __builtin_prefetch(aheadOut + line, 1);
            }
            if (i > 0 && i + 1 < strips) {
                threeTapAcrossStripRgba32f<true>(row.top0, row.top1, row.bottom0, row.bottom1, centre + offset,
                                                 out + offset, topT, bottomT, s, i, strips);
            } else {
                threeTapAcrossStripRgba32f<false>(row.top0, row.top1, row.bottom0, row.bottom1, centre + offset,
                                                  out + offset, topT, bottomT, s, i, strips);
            }
        }
        return;
    }
    row.start(i0, strips);
    threeTapAcrossStrips<Format, kStore>(row, s, i0, i1, i1 < strips ? i1 : strips - 1, strips);
}

// Strips i0 .. end - 1 of rows y0 .. y0 + 15 walked in blocks of kBlock strips, each block row by
// row. Each row's set-up is made once for the band and each mixed strip once for its row, handed
// from block to block, so a block can be small: its rows then come back to the lines of its strips
// (four rows each) while they are still close. The same strips are mixed and combined as in the
// span, so the bits are the same.
template <typename Format, auto kStore, int64_t kBlock>
void threeTapAcrossBand(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s,
                        uint32_t y0, int64_t i0, int64_t end) {
    const int64_t strips = int64_t(in.stripMask) + 1;
    AcrossRow<Format> rows[16];
    for (uint32_t r = 0; r < 16; ++r) {
        rows[r].assign(in, outData, s, y0 + r, i0 == 0, end >= strips);
        rows[r].start(i0, strips);
    }
    const int64_t insideEnd = end < strips ? end : strips - 1;
    for (int64_t b0 = i0; b0 < end; b0 += kBlock) {
        const int64_t b1 = b0 + kBlock < end ? b0 + kBlock : end;
        for (uint32_t r = 0; r < 16; ++r) {
            if constexpr (std::is_same_v<Format, L32fFormat>) {
                threeTapAcrossStripsL32f(rows[r], s, b0, b1, insideEnd, strips);
            } else {
                threeTapAcrossStrips<Format, kStore>(rows[r], s, b0, b1, insideEnd, strips);
            }
        }
    }
}

// Columns c0 .. c1 - 1 over rows 0 .. H - 1, band by band and, inside a band, in blocks of strips
// whose 16 rows of input and output stay in the first-level cache: a row across the whole image
// left each line (four rows of a strip) evicted before the next row came back to it.
template <typename Format, auto kStore>
void threeTapAcrossRange(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s,
                         uint32_t c0, uint32_t c1) {
    const int64_t end = c1 >> 2;
    if constexpr (std::is_same_v<Format, L32fFormat>) {
        // Blocks of 8 KiB of output a band, 512 bytes of each row, the band's rows set up once:
        // faster than the spans' blocks of the same size, each row set up anew for each block.
        // Blocks of 128 bytes a row spent a tenth of the time on each row's set-up for the block;
        // of 1 KiB and more a row, a block's input and output outgrow the first-level cache. L16
        // measured slower the same way, at blocks of 128 and of 512 bytes a row.
        for (uint32_t y0 = 0; y0 <= in.lastRow; y0 += 16)
            threeTapAcrossBand<Format, kStore, 32>(in, outData, s, y0, c0 >> 2, end);
        return;
    }
    // 8 KiB of output per block and band: 512 bytes of each row. Rgba8 spends long enough on each
    // strip for the row's lines to come back in time, and a block's own set-up would cost it more
    // than it saves; Rgba32f runs at the rate one thread reads memory, with blocks or without.
    constexpr bool kColour = std::is_same_v<Format, Rgba8Format> || std::is_same_v<Format, Rgba32fFormat>;
    const int64_t kBlockStrips = kColour ? end : int64_t(128) >> Format::kPixelShift;
    for (uint32_t y0 = 0; y0 <= in.lastRow; y0 += 16) {
        for (int64_t i0 = c0 >> 2; i0 < end; i0 += kBlockStrips) {
            const int64_t i1 = i0 + kBlockStrips < end ? i0 + kBlockStrips : end;
            for (uint32_t y = y0; y < y0 + 16; ++y) threeTapAcrossSpan<Format, kStore>(in, outData, s, y, i0, i1);
        }
    }
}

template <typename Format, PixelFormat kFormat, auto kStore>
void threeTapAcrossPass(KernelJob* job) {
    runSlantedRangePass<Format::kPixelShift>(job, kFormat, PassKind::ThreeTapAcross,
                                             threeTapAcrossRange<Format, kStore>);
}

}  // namespace

void blurSlanted3TapAcrossL16(KernelJob* job) { threeTapAcrossPass<L16Format, PixelFormat::L16, storeL16>(job); }
void blurSlanted3TapAcrossL32f(KernelJob* job) { threeTapAcrossPass<L32fFormat, PixelFormat::L32f, storeL32f>(job); }
void blurSlanted3TapAcrossRgba8(KernelJob* job) {
    threeTapAcrossPass<Rgba8Format, PixelFormat::Rgba8, storeRgba8>(job);
}
void blurSlanted3TapAcrossRgba32f(KernelJob* job) {
    threeTapAcrossPass<Rgba32fFormat, PixelFormat::Rgba32f, storeRgba32f>(job);
}

void blurSlanted3TapL16(KernelJob* job) { threeTapPass<L16Format, PixelFormat::L16, storeL16>(job); }
void blurSlanted3TapL32f(KernelJob* job) { threeTapPass<L32fFormat, PixelFormat::L32f, storeL32f>(job); }
void blurSlanted3TapRgba8(KernelJob* job) { threeTapPass<Rgba8Format, PixelFormat::Rgba8, storeRgba8>(job); }
void blurSlanted3TapRgba32f(KernelJob* job) { threeTapPass<Rgba32fFormat, PixelFormat::Rgba32f, storeRgba32f>(job); }

}  // namespace velnorath
