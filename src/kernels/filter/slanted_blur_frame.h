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

enum class PassKind { ThreeTap, Box };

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
// Each format gives the 4-lane Sample it works on, the four pixels of a strip row as a Sample, the
// interpolated sample of pixels x .. x + 4 (the strip rows `first` and `second`, n = x & 3,
// fraction f) and a per-lane choice between two Samples.

// L16: lanes are 32-bit integers holding the 16-bit values.
//   S = ((p0 (65535 - f)) >> 16) + ((p1 f) >> 16), two unsigned high products.
struct L16Format {
    static constexpr uint32_t kPixelShift = 1;
    using Sample = I32x4;
    static Sample load(const uint8_t* p) { return zeroExtendLow(I16x8::load64(p)); }
    static Sample interpolate(const uint8_t* first, const uint8_t* second, uint32_t n, uint32_t f) {
        const I16x8 a = I16x8::load64(first), b = I16x8::load64(second);
        const I16x8 p0 = laneWindow16(a, b, n), p1 = laneWindow16(a, b, n + 1);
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
    static Sample load(const uint8_t* p) { return F32x4::load(p); }
    static Sample interpolate(const uint8_t* first, const uint8_t* second, uint32_t n, uint32_t f) {
        const I32x4 a = I32x4::load(first), b = I32x4::load(second);
        const F32x4 p0 = bitCast<F32x4>(concatShift(a, b, int(n)));
        const F32x4 p1 = bitCast<F32x4>(concatShift(a, b, int(n + 1)));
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
    static Sample interpolate(const uint8_t* first, const uint8_t* second, uint32_t n, uint32_t f) {
        const I32x4 a = I32x4::load(first), b = I32x4::load(second);
        const U8x16 p0 = bitCast<U8x16>(concatShift(a, b, int(n)));
        const U8x16 p1 = bitCast<U8x16>(concatShift(a, b, int(n + 1)));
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
struct Rgba32fSample {
    F32x4 pixel[4];
};
struct Rgba32fFormat {
    static constexpr uint32_t kPixelShift = 4;
    using Sample = Rgba32fSample;
    static Sample load(const uint8_t* p) {
        return {{F32x4::load(p), F32x4::load(p + 16), F32x4::load(p + 32), F32x4::load(p + 48)}};
    }
    static Sample interpolate(const uint8_t* first, const uint8_t* second, uint32_t n, uint32_t f) {
        F32x4 q[8];
        for (uint32_t i = 0; i < 4; ++i) {
            q[i] = F32x4::load(first + 16 * i);
            q[i + 4] = F32x4::load(second + 16 * i);
        }
        const F32x4 t = F32x4::broadcast(float(f)) * F32x4::oneOver65536();
        Sample s;
        for (uint32_t i = 0; i < 4; ++i) s.pixel[i] = addInOrder((q[n + i + 1] - q[n + i]) * t, q[n + i]);
        return s;
    }
    static Sample choose(I32x4 laneMask, Sample a, Sample b) {
        const F32x4 m = bitCast<F32x4>(laneMask);
        return {
            {select(broadcastLane<0>(m), a.pixel[0], b.pixel[0]), select(broadcastLane<1>(m), a.pixel[1], b.pixel[1]),
             select(broadcastLane<2>(m), a.pixel[2], b.pixel[2]), select(broadcastLane<3>(m), a.pixel[3], b.pixel[3])}};
    }
};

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

// The sample of four lanes at lane-0 position X on input row `row`, columns taken modulo W.
template <typename Format>
typename Format::Sample sampleWrapped(const SourceRows<Format::kPixelShift>& in, uint32_t position, uint32_t row) {
    const int32_t x = columnOf(position);
    const uint32_t strip = uint32_t(x >> 2) & in.stripMask;
    return Format::interpolate(in.stripRow(strip, row), in.stripRow((strip + 1) & in.stripMask, row), uint32_t(x) & 3,
                               fractionOf(position));
}

// Writes zero pixels into rows 0 .. H - 1 of the output strip holding columns c .. c + 3.
void clearOutputStrip(uint8_t* data, uint32_t log2Width, uint32_t log2Height, uint32_t pixelShift, uint32_t c);

// The frame both passes share: the set-up in the set-up phase, then every 4-column group of the
// job's rectangle through `group(in, outData, s, c)`. A group whose input cannot be read, or for
// which `group` returns false (its lines never meet the image), is cleared instead.
template <uint32_t kPixelShift, typename Group>
void runSlantedPass(KernelJob* job, PixelFormat format, PassKind kind, Group group) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUpSlantedBlur(task, format, kind);
    if ((job->phase & PhaseRectangle) == 0) return;
    const SlantedBlurSetup& s = *setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    uint8_t* outData = task->output->data;
    if (outData == nullptr) return;
    const bool readable = s.valid != 0 && input->data != nullptr;
    const SourceRows<kPixelShift> in = sourceRowsOf<kPixelShift>(input, s);
    for (uint32_t c = 16 * job->x0; c < 16 * job->x1; c += 4) {
        if (!readable || !group(in, outData, s, c))
            clearOutputStrip(outData, s.log2OutputWidth, s.log2Height, kPixelShift, c);
    }
}

}  // namespace velnorath::slanted_blur
