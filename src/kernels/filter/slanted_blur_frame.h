// The frame the eight slanted blur passes share: the set-up phase, input rows in the tiled layout,
// 16.16 positions, and for each working format the interpolated sample of four adjacent lanes.
//
// A position X is a signed 16.16 number of input columns; x = X >> 16 (arithmetic) and
// f = X & 65535. The four lanes of a column group sit at X, X + 65536, X + 2 x 65536 and
// X + 3 x 65536, so they share one fraction, and their pixels x .. x + 4 come from two strip rows:
// the strip holding column x and the next one to the right. Positions are kept as u32 and added
// with wrap-around, which gives the same bits as exact signed arithmetic wherever that fits.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/slanted_blur.h"
#include "runtime/kernel_task.h"

namespace velnorath::slanted_blur {

inline SlantedBlurSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<SlantedBlurSetup*>(task->parameters + kSlantedBlurSetupOffset);
}
inline const SlantedBlurSetup* setupOf(const KernelTask* task) {
    return reinterpret_cast<const SlantedBlurSetup*>(task->parameters + kSlantedBlurSetupOffset);
}

// BoxAcross: the box pass of the frame that transposes its input, read from the input itself.
enum class PassKind { ThreeTap, ThreeTapAcross, Box, BoxAcross };

// Phase 1 of every pass: weights broadcast to their lanes, sizes, edge flags, and for the box passes
// under NoWrapX the first line and the inverse slope. A task whose images do not have the pass's
// format and sizes is marked invalid; its range phase writes zero pixels.
void setUpSlantedBlur(KernelTask* task, PixelFormat format, PassKind kind);

// The input image's rows, addressed by strip and row in the tiled layout.
template <uint32_t kPixelShift>
struct SourceRows {
    const uint8_t* data;
    uint32_t log2Width;
    uint32_t stripMask;  // W / 4 - 1
    int32_t lastColumn;  // W - 1
    uint32_t lastRow;    // H - 1

    // Row `row` (0 .. H - 1) of strip `strip` (0 .. W / 4 - 1): four pixels.
    const uint8_t* stripRow(uint32_t strip, uint32_t row) const {
        return data + ((uint64_t(strip) << 6 | tiledY(int32_t(row), log2Width)) << kPixelShift);
    }
    const uint8_t* pixel(uint32_t x, uint32_t row) const {
        return data + (uint64_t(tiledPixelIndex(int32_t(x), int32_t(row), log2Width)) << kPixelShift);
    }
    // Row `row` of the five strips from `strip` on, strips modulo W / 4.
    void stripsFrom(uint32_t strip, uint32_t row, const uint8_t* strips[5]) const {
        // NOTE: -O2 keeps these short loops rolled, which leaves the strip pointers in an array
        // on the stack, reloaded for every group; unrolled they stay in registers.
        if (strip + 4 <= stripMask) {
            // The five strips lie inside the image, side by side: one address and fixed steps.
            const uint8_t* const first = stripRow(strip, row);
#pragma GCC unroll 5
            for (uint32_t g = 0; g < 5; ++g) strips[g] = first + (uint64_t(64 * g) << kPixelShift);
        } else {
#pragma GCC unroll 5
            for (uint32_t g = 0; g < 5; ++g) strips[g] = stripRow((strip + g) & stripMask, row);
        }
    }
};

template <uint32_t kPixelShift>
SourceRows<kPixelShift> sourceRowsOf(const ImageBuffer* input, const SlantedBlurSetup& s) {
    return {input->data, s.log2Width, ((1u << s.log2Width) >> 2) - 1, int32_t((1u << s.log2Width) - 1),
            (1u << s.log2Height) - 1};
}

// Row y (0 .. H - 1) of the output strip holding columns c .. c + 3.
template <uint32_t kPixelShift>
uint8_t* outputStripRow(uint8_t* data, uint32_t log2Width, uint32_t c, uint32_t y) {
    return data + ((uint64_t(c >> 2) << 6 | tiledY(int32_t(y), log2Width)) << kPixelShift);
}

// Column and fraction of a position.
inline int32_t columnOf(uint32_t position) { return int32_t(position) >> 16; }
inline uint32_t fractionOf(uint32_t position) { return position & 0xFFFF; }

// ---- Formats -------------------------------------------------------------------------------------
// Each format gives the 4-lane Sample it works on, the four pixels of a strip row as a Sample, a
// Row of four raw pixels (`loadRow`, and `window`: pixels n .. n + 3 of two strip rows side by
// side), the mix of two Rows p0 and p1 at fraction f into the interpolated Sample, lanes
// n .. n + 3 of two Samples side by side (`shifted`), and a per-lane choice between two Samples.
// The mix works lane by lane, so mixing windows and taking the window of mixes give the same bits.

// L16: lanes are 32-bit integers holding the 16-bit values.
//   S = ((p0 (65535 - f)) >> 16) + ((p1 f) >> 16), two unsigned high products.
struct L16Format {
    static constexpr uint32_t kPixelShift = 1;
    using Sample = I32x4;
    using Row = I16x8;  // four pixels in the low u16 lanes
    static Sample load(const uint8_t* p) { return zeroExtendLow(I16x8::load64(p)); }
    static Row loadRow(const uint8_t* p) { return I16x8::load64(p); }
    static Row window(const uint8_t* first, const uint8_t* second, uint32_t n) {
        return laneWindow16(I16x8::load64(first), I16x8::load64(second), n);
    }
    template <int kN>
    static Sample shifted(Sample a, Sample b) {
        return concatShift(a, b, kN);
    }
    static Sample mix(Row p0, Row p1, uint32_t f) {
        const I16x8 s =
            mulHighUnsigned(p0, I16x8::broadcast(int(65535 - f))) + mulHighUnsigned(p1, I16x8::broadcast(int(f)));
        return zeroExtendLow(s);
    }
    static Sample choose(I32x4 laneMask, Sample a, Sample b) { return select(laneMask, a, b); }
};

// L32f: S = ((f32(f) x (p1 - p0)) x 2^-16) + p0.
struct L32fFormat {
    static constexpr uint32_t kPixelShift = 2;
    using Sample = F32x4;
    using Row = F32x4;
    static Sample load(const uint8_t* p) { return F32x4::load(p); }
    static Row loadRow(const uint8_t* p) { return F32x4::load(p); }
    static Row window(const uint8_t* first, const uint8_t* second, uint32_t n) {
        return bitCast<F32x4>(concatShift(I32x4::load(first), I32x4::load(second), int(n)));
    }
    // By SHUFPS, with the bits of concatShift.
    template <int kN>
    static Sample shifted(Sample a, Sample b) {
        return concatLanes<kN>(a, b);
    }
    static Sample mix(Row p0, Row p1, uint32_t f) {
        const F32x4 step = (F32x4::broadcast(float(f)) * (p1 - p0)) * F32x4::oneOver65536();
        return addInOrder(step, p0);
    }
    static Sample choose(I32x4 laneMask, Sample a, Sample b) { return select(bitCast<F32x4>(laneMask), a, b); }
};

// Rgba8: sixteen channels as two vectors of u16 lanes, pixels 0-1 in `low`, 2-3 in `high`.
//   S = (((p0 + 1) (65535 - f)) >> 16) + (((p1 + 1) f) >> 16) per channel: a channel alone (f = 0)
//   keeps its value, and the result never exceeds 255.
struct Rgba8Sample {
    I16x8 low, high;
};
struct Rgba8Format {
    static constexpr uint32_t kPixelShift = 2;
    using Sample = Rgba8Sample;
    static Sample load(const uint8_t* p) {
        const U8x16 bytes = U8x16::load(p);
        return {zeroExtendLow(bytes), zeroExtendHigh(bytes)};
    }
    using Row = U8x16;
    static Row loadRow(const uint8_t* p) { return U8x16::load(p); }
    static Row window(const uint8_t* first, const uint8_t* second, uint32_t n) {
        return bitCast<U8x16>(concatShift(I32x4::load(first), I32x4::load(second), int(n)));
    }
    // Each vector holds two pixels: pixel pairs move by 64-bit halves.
    template <int kN>
    static Sample shifted(const Sample& a, const Sample& b) {
        const I32x4 q[4] = {bitCast<I32x4>(a.low), bitCast<I32x4>(a.high), bitCast<I32x4>(b.low),
                            bitCast<I32x4>(b.high)};
        constexpr int kPair = kN >> 1;
        if constexpr ((kN & 1) == 0) return {bitCast<I16x8>(q[kPair]), bitCast<I16x8>(q[kPair + 1])};
        return {bitCast<I16x8>(concatShift2(q[kPair], q[kPair + 1])),
                bitCast<I16x8>(concatShift2(q[kPair + 1], q[kPair + 2]))};
    }
    static Sample mix(Row p0, Row p1, uint32_t f) {
        const I16x8 one = I16x8::broadcast(1);
        const I16x8 w0 = I16x8::broadcast(int(65535 - f)), w1 = I16x8::broadcast(int(f));
        return {mulHighUnsigned(zeroExtendLow(p0) + one, w0) + mulHighUnsigned(zeroExtendLow(p1) + one, w1),
                mulHighUnsigned(zeroExtendHigh(p0) + one, w0) + mulHighUnsigned(zeroExtendHigh(p1) + one, w1)};
    }
    static Sample choose(I32x4 laneMask, Sample a, Sample b) {
        // Each pixel is four u16 lanes: its 32-bit mask twice.
        const I16x8 low = bitCast<I16x8>(shuffle<0, 0, 1, 1>(laneMask));
        const I16x8 high = bitCast<I16x8>(shuffle<2, 2, 3, 3>(laneMask));
        return {select(low, a.low, b.low), select(high, a.high, b.high)};
    }
};

// Rgba32f: one F32x4 per pixel. S = ((p1 - p0) x t) + p0 per channel, t = f32(f) x 2^-16.
// NOTE: the loops over the four pixels are unrolled: -O2 keeps them rolled, which leaves every
// Sample in memory and copies it from one array on the stack to the next.
struct Rgba32fSample {
    F32x4 pixel[4];
};
struct Rgba32fFormat {
    static constexpr uint32_t kPixelShift = 4;
    using Sample = Rgba32fSample;
    static Sample load(const uint8_t* p) {
        return {{F32x4::load(p), F32x4::load(p + 16), F32x4::load(p + 32), F32x4::load(p + 48)}};
    }
    using Row = Rgba32fSample;
    static Row loadRow(const uint8_t* p) { return load(p); }
    template <int kN>
    static Sample shifted(const Sample& a, const Sample& b) {
        Sample s;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) s.pixel[i] = i + kN < 4 ? a.pixel[i + kN] : b.pixel[i + kN - 4];
        return s;
    }
    static Row window(const uint8_t* first, const uint8_t* second, uint32_t n) {
        Row row;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t m = n + i;
            row.pixel[i] = F32x4::load(m < 4 ? first + 16 * m : second + 16 * (m - 4));
        }
        return row;
    }
    static Sample mix(const Row& p0, const Row& p1, uint32_t f) {
        const F32x4 t = F32x4::broadcast(float(f)) * F32x4::oneOver65536();
        Sample s;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < 4; ++i) s.pixel[i] = addInOrder((p1.pixel[i] - p0.pixel[i]) * t, p0.pixel[i]);
        return s;
    }
    static Sample choose(I32x4 laneMask, Sample a, Sample b) {
        const F32x4 m = bitCast<F32x4>(laneMask);
        return {
            {select(broadcastLane<0>(m), a.pixel[0], b.pixel[0]), select(broadcastLane<1>(m), a.pixel[1], b.pixel[1]),
             select(broadcastLane<2>(m), a.pixel[2], b.pixel[2]), select(broadcastLane<3>(m), a.pixel[3], b.pixel[3])}};
    }
};

// The interpolated sample of pixels x .. x + 4 held by the strip rows `first` and `second`
// (n = x & 3): the windows of pixels n .. n + 3 and n + 1 .. n + 4 mixed at fraction f.
template <typename Format>
typename Format::Sample interpolate(const uint8_t* first, const uint8_t* second, uint32_t n, uint32_t f) {
    return Format::mix(Format::window(first, second, n), Format::window(first, second, n + 1), f);
}

// The sample of four lanes whose pixels x .. x + 4 lie in strip rows `first` and `second` from
// lane n = x & 3 on, as interpolate takes it, with n known when compiled: the windows need no
// choice at run time. Format is the working format or a pass's type built on it.
template <typename Format, uint32_t kN>
[[gnu::always_inline]] inline typename Format::Sample interpolateAt(const uint8_t* first, const uint8_t* second,
                                                                    uint32_t f) {
    if constexpr (std::is_base_of_v<L32fFormat, Format>) {
        // The windows by SHUFPS, one or two a window where the byte shifts take three: the lanes
        // move as they are, so the bits are the same.
        const F32x4 a = F32x4::load(first), b = F32x4::load(second);
        return L32fFormat::mix(concatLanes<int(kN)>(a, b), concatLanes<int(kN + 1)>(a, b), f);
    } else {
        return Format::mix(Format::window(first, second, kN), Format::window(first, second, kN + 1), f);
    }
}

// The four pixels at four addresses as one Sample (edge pixels of four lanes).
template <typename Format>
typename Format::Sample gatherPixels(const uint8_t* const pixels[4]) {
    constexpr uint32_t kBytes = 1u << Format::kPixelShift;
    alignas(16) uint8_t row[4 * kBytes];
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t b = 0; b < kBytes; ++b) row[i * kBytes + b] = pixels[i][b];
    }
    return Format::load(row);
}

// Sixteen lanes at once: the samples of the four column groups g = 0 .. 3 whose lane 0 sits at
// X + 4g x 65536 on input row `row`, columns modulo W, handed to `use(g, sample)` in group order,
// so that a caller can finish with one group before the next is sampled. The groups share X's
// fraction and lane offset n, so the five strip rows from X's strip on are read once and n picks
// the code once for all four.
template <typename Format, uint32_t kN, typename Use>
void interpolateBlock(const uint8_t* const strips[5], uint32_t f, Use& use) {
#pragma GCC unroll 4
    for (uint32_t g = 0; g < 4; ++g) {
        use(g, interpolateAt<Format, kN>(strips[g], strips[g + 1], f));
    }
}

template <typename Format, typename Rows, typename Use>
void sampleWrappedBlock(const Rows& in, uint32_t position, uint32_t row, Use use) {
    const int32_t x = columnOf(position);
    const uint8_t* strips[5];
    in.stripsFrom(uint32_t(x >> 2) & in.stripMask, row, strips);
    const uint32_t f = fractionOf(position);
    switch (uint32_t(x) & 3) {
        case 0:
            return interpolateBlock<Format, 0>(strips, f, use);
        case 1:
            return interpolateBlock<Format, 1>(strips, f, use);
        case 2:
            return interpolateBlock<Format, 2>(strips, f, use);
        default:
            return interpolateBlock<Format, 3>(strips, f, use);
    }
}

// Writes zero pixels into rows 0 .. H - 1 of the output strips holding columns c0 .. c1 - 1 (c0
// and c1 multiples of 4), band by band.
void clearOutputStrips(uint8_t* data, uint32_t log2Width, uint32_t log2Height, uint32_t pixelShift, uint32_t c0,
                       uint32_t c1);

// The set-up in the set-up phase; in the rectangle phase the output memory the pass writes. Null
// when there is nothing to write: another phase, or an output without pixel memory.
inline uint8_t* slantedPassOutput(KernelJob* job, PixelFormat format, PassKind kind) {
    if ((job->phase & PhaseSetup) != 0) setUpSlantedBlur(job->task, format, kind);
    if ((job->phase & PhaseRectangle) == 0) return nullptr;
    return job->task->output->data;
}

// The frame of the three-tap passes, whose output rows depend on a few input rows each: the set-up,
// then the job's columns c0 .. c1 - 1 (whole groups) over every row through
// `range(in, outData, s, c0, c1)`, which goes across the image band by band (a valid pass has
// bands of 16 rows), reading and writing memory in the order the tiled layout stores it; a walk
// down each column group would touch a new page at every band. A job whose input cannot be read
// is cleared.
template <uint32_t kPixelShift, typename Range>
void runSlantedRangePass(KernelJob* job, PixelFormat format, PassKind kind, Range range) {
    uint8_t* outData = slantedPassOutput(job, format, kind);
    if (outData == nullptr) return;
    const SlantedBlurSetup& s = *setupOf(job->task);
    const ImageBuffer* input = job->task->inputs[0];
    const uint32_t c0 = 16 * job->x0, c1 = 16 * job->x1;
    if (s.valid == 0 || input->data == nullptr) {
        clearOutputStrips(outData, s.log2OutputWidth, s.log2Height, kPixelShift, c0, c1);
        return;
    }
    range(sourceRowsOf<kPixelShift>(input, s), outData, s, c0, c1);
}

}  // namespace velnorath::slanted_blur
