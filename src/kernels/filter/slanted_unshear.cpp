// The unshears of the clamped box passes down the frame (ops 0x040f-0x0412): the double-width
// intermediate of 0x0401, 0x0403, 0x0402 or 0x0400 made under NoWrapX read back into the node
// image by the arithmetic of the bilinear affine sampling for its map, but by whole strip rows.
// Output row y reads intermediate rows y and y + 1 along one run: all of its pixels share the
// fraction of P(y) and move one column a pixel, so the four pixels of an output strip row are one
// window of two input strip rows side by side, the same window offset all along the row.
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/blur_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"
#include "kernels/filter/slanted_unshear.h"
#include "runtime/kernel_task.h"

namespace velnorath {

namespace {

using slanted_unshear::setupOf;
using slanted_unshear::UnshearSetup;

bool holds(const ImageBuffer* image, PixelFormat format) {
    return pixelFormatOf(image->format) == format && !isHostLayout(image);
}

// The affine sampling's start and steps for the map (x, y) -> (x + b y + tx, y): its column step
// is q(1) = 2^32, its row step q(b), and it starts half a pixel up and left of the centre of pixel
// (0, 0); along y it starts at exactly 0 and steps by one row per row, so its row fraction is 0.
void setUpUnshear(KernelTask* task, PixelFormat format) {
    UnshearSetup* s = setupOf(task);
    slanted_unshear::setSamplingSteps(*taskParams<SlantedUnshearParams>(task), s);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const bool fits = holds(input, format) && holds(output, format) && output->log2Width >= 4 &&
                      output->log2Height >= 4 && input->log2Width == output->log2Width + 1 &&
                      input->log2Height == output->log2Height;
    s->valid = fits ? 1u : 0u;
}

// One output row's run through the intermediate: strip rows `upper` (row y) and `lower` (row
// y + 1 modulo H) from its first strip on, and its column fraction.
struct RowRun {
    const uint8_t* upper;
    const uint8_t* lower;
    uint32_t strip;      // the intermediate strip of the run's first tap
    uint32_t stripMask;  // 2W / 4 - 1
};

// The byte offset of strip `strip` of a row, pixels 2^kPixelShift bytes.
template <uint32_t kPixelShift>
const uint8_t* stripRow(const uint8_t* row, uint32_t strip) {
    return row + (uint64_t(strip) << (6 + kPixelShift));
}

// ---- Formats: output strips c / 4 .. of one row, the window n = P's column mod 4 known when compiled

// L32f: s00, s10, s01, s11 are lanes n .. n + 3 and n + 1 .. n + 4 of two strip rows side by side.
struct UnshearL32f {
    static constexpr PixelFormat kFormat = PixelFormat::L32f;
    static constexpr uint32_t kPixelShift = 2;

    template <int kN>
    static void row(const RowRun& run, uint32_t firstStrip, uint32_t strips, uint32_t wx16, uint8_t* out) {
        // wx = fx 2^-16, exact; wy = 0.
        const F32x4 wx = F32x4::broadcast(float(wx16)) * F32x4::oneOver65536();
        uint32_t g = (run.strip + firstStrip) & run.stripMask;
        F32x4 u0 = F32x4::load(stripRow<kPixelShift>(run.upper, g));
        F32x4 l0 = F32x4::load(stripRow<kPixelShift>(run.lower, g));
        for (uint32_t i = 0; i < strips; ++i) {
            g = (g + 1) & run.stripMask;
            const F32x4 u1 = F32x4::load(stripRow<kPixelShift>(run.upper, g));
            const F32x4 l1 = F32x4::load(stripRow<kPixelShift>(run.lower, g));
            const F32x4 s00 = concatLanes<kN>(u0, u1), s10 = concatLanes<kN + 1>(u0, u1);
            const F32x4 s01 = concatLanes<kN>(l0, l1), s11 = concatLanes<kN + 1>(l0, l1);
            store(slanted_unshear::mixAtRowFraction0(s00, s10, s01, s11, wx), out + (uint64_t(i) << (6 + kPixelShift)));
            u0 = u1;
            l0 = l1;
        }
    }
};

// Rgba32f: one vector a pixel; the taps of output pixel j are pixels n + j and n + j + 1 of two
// strip rows side by side.
struct UnshearRgba32f {
    static constexpr PixelFormat kFormat = PixelFormat::Rgba32f;
    static constexpr uint32_t kPixelShift = 4;

    // Pixel kJ (0 .. 7) of the strip rows `first` and `second` side by side.
    template <int kJ>
    static F32x4 tap(const uint8_t* first, const uint8_t* second) {
        return F32x4::load((kJ < 4 ? first : second) + 16 * (kJ & 3));
    }
    // Output pixel kJ of a strip row from the upper strip rows u0, u1 and the lower l0, l1.
    template <int kN, int kJ>
    static void pixel(const uint8_t* u0, const uint8_t* u1, const uint8_t* l0, const uint8_t* l1, F32x4 wx,
                      uint8_t* out) {
        const F32x4 s00 = tap<kN + kJ>(u0, u1), s10 = tap<kN + kJ + 1>(u0, u1);
        const F32x4 s01 = tap<kN + kJ>(l0, l1), s11 = tap<kN + kJ + 1>(l0, l1);
        store(slanted_unshear::mixAtRowFraction0(s00, s10, s01, s11, wx), out + 16 * kJ);
    }
    template <int kN>
    static void row(const RowRun& run, uint32_t firstStrip, uint32_t strips, uint32_t wx16, uint8_t* out) {
        const F32x4 wx = F32x4::broadcast(float(wx16)) * F32x4::oneOver65536();
        uint32_t g = (run.strip + firstStrip) & run.stripMask;
        for (uint32_t i = 0; i < strips; ++i) {
            const uint32_t next = (g + 1) & run.stripMask;
            const uint8_t* u0 = stripRow<kPixelShift>(run.upper, g);
            const uint8_t* u1 = stripRow<kPixelShift>(run.upper, next);
            const uint8_t* l0 = stripRow<kPixelShift>(run.lower, g);
            const uint8_t* l1 = stripRow<kPixelShift>(run.lower, next);
            uint8_t* o = out + (uint64_t(i) << (6 + kPixelShift));
            pixel<kN, 0>(u0, u1, l0, l1, wx, o);
            pixel<kN, 1>(u0, u1, l0, l1, wx, o);
            pixel<kN, 2>(u0, u1, l0, l1, wx, o);
            pixel<kN, 3>(u0, u1, l0, l1, wx, o);
            g = next;
        }
    }
};

// The integer sampling's steps at column fraction fx and row fraction 0, for samples below 2^15:
// T = mulhi(s00 + 1, 65535 - fx) + mulhi(s10 + 1, fx), saturating, and R = mulhi(T + 1, 65535).
struct IntegerWeights {
    I16x8 one, fx, gx, gy;
    explicit IntegerWeights(uint32_t wx16)
        : one(I16x8::broadcast(1)),
          fx(I16x8::broadcast(int16_t(wx16))),
          gx(~fx),                    // 65535 - fx
          gy(I16x8::broadcast(-1)) {}  // 65535 - 0
    I16x8 columnMix(I16x8 s00, I16x8 s10) const {
        return addSaturate(mulHighUnsigned(s00 + one, gx), mulHighUnsigned(s10 + one, fx));
    }
    I16x8 rowMix(I16x8 t) const { return mulHighUnsigned(t + one, gy); }
};

// Rgba8: the integer sampling T = mulhi(s00 + 1, 65535 - fx) + mulhi(s10 + 1, fx),
// R = mulhi(T + 1, 65535 - fy) + mulhi(U + 1, fy), saturating; with fy = 0 the second term is 0 and
// the first mulhi(T + 1, 65535), so row y + 1 does not reach the result.
struct UnshearRgba8 {
    static constexpr PixelFormat kFormat = PixelFormat::Rgba8;
    static constexpr uint32_t kPixelShift = 2;

    template <int kN>
    static void row(const RowRun& run, uint32_t firstStrip, uint32_t strips, uint32_t wx16, uint8_t* out) {
        const IntegerWeights w(wx16);
        uint32_t g = (run.strip + firstStrip) & run.stripMask;
        F32x4 u0 = F32x4::load(stripRow<kPixelShift>(run.upper, g));
        for (uint32_t i = 0; i < strips; ++i) {
            g = (g + 1) & run.stripMask;
            const F32x4 u1 = F32x4::load(stripRow<kPixelShift>(run.upper, g));
            // Lane moves only: the pixels' bytes pass unchanged.
            const U8x16 s00 = bitCast<U8x16>(concatLanes<kN>(u0, u1));
            const U8x16 s10 = bitCast<U8x16>(concatLanes<kN + 1>(u0, u1));
            const I16x8 tLow = w.columnMix(zeroExtendLow(s00), zeroExtendLow(s10));
            const I16x8 tHigh = w.columnMix(zeroExtendHigh(s00), zeroExtendHigh(s10));
            store(packToU8Saturate(w.rowMix(tLow), w.rowMix(tHigh)), out + (uint64_t(i) << (6 + kPixelShift)));
            u0 = u1;
        }
    }
};

// L16: the sampling's taps are min(u16, 32767), and its integer steps those of Rgba8,
// T = mulhi(s00 + 1, 65535 - fx) + mulhi(s10 + 1, fx), R = mulhi(T + 1, 65535) + mulhi(U + 1, 0)
// with fy = 0, so row y + 1 does not reach the result. A strip row is four u16; two output strips
// go through one vector, each the window of its own two input strip rows side by side.
struct UnshearL16 {
    static constexpr PixelFormat kFormat = PixelFormat::L16;
    static constexpr uint32_t kPixelShift = 1;

    // The four samples of strip row g as the sampling fetches them, in the low half.
    static I16x8 taps(const RowRun& run, uint32_t g) {
        const I16x8 v = I16x8::load64(stripRow<kPixelShift>(run.upper, g));
        return minUnsigned(v, I16x8::broadcast(32767));
    }
    // Lanes n .. n + 3 of (a, b) and of (b, c), strip rows side by side: the window of two strips.
    template <int kN>
    static I16x8 window(I16x8 ab, I16x8 bc) {
        return bitCast<I16x8>(
            interleaveLow(bitCast<U64x2>(shiftBytesRight<2 * kN>(ab)), bitCast<U64x2>(shiftBytesRight<2 * kN>(bc))));
    }
    template <int kN>
    static void row(const RowRun& run, uint32_t firstStrip, uint32_t strips, uint32_t wx16, uint8_t* out) {
        const IntegerWeights w(wx16);
        uint32_t g = (run.strip + firstStrip) & run.stripMask;
        I16x8 a = taps(run, g);
        // NOTE: the job's columns are whole tiles of four strips, so the strips come in pairs.
        for (uint32_t i = 0; i < strips; i += 2) {
            g = (g + 1) & run.stripMask;
            const I16x8 b = taps(run, g);
            g = (g + 1) & run.stripMask;
            const I16x8 c = taps(run, g);
            const I16x8 ab = bitCast<I16x8>(interleaveLow(bitCast<U64x2>(a), bitCast<U64x2>(b)));
            const I16x8 bc = bitCast<I16x8>(interleaveLow(bitCast<U64x2>(b), bitCast<U64x2>(c)));
            const I16x8 s00 = window<kN>(ab, bc), s10 = window<kN + 1>(ab, bc);
            const I16x8 r = w.rowMix(w.columnMix(s00, s10));
            uint8_t* o = out + (uint64_t(i) << (6 + kPixelShift));
            store64At(r, o, 0);
            store64At(shiftBytesRight<8>(r), o, 1 << (6 + kPixelShift));
            a = c;
        }
    }
};

// The job's output strips over the whole height, row by row, so that the intermediate's rows are
// read along their lines and the output near the order it is stored.
template <typename F>
void unshearSlanted(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpUnshear(job->task, F::kFormat);
    uint8_t* outData = slanted_unshear::unshearOutput(job, F::kPixelShift);
    if (outData == nullptr) return;
    const ImageBuffer* output = job->task->output;
    const UnshearSetup& s = *setupOf(job->task);
    const ImageBuffer* input = job->task->inputs[0];
    const uint32_t c0 = 16 * job->x0, c1 = 16 * job->x1;
    const uint32_t columnMask = (1u << input->log2Width) - 1;
    const uint32_t rowMask = (1u << input->log2Height) - 1;
    const uint32_t height = 1u << output->log2Height;
    const uint32_t firstStrip = c0 >> 2, strips = (c1 - c0) >> 2;
    for (uint32_t y = 0; y < height; ++y) {
        // P = S + y q(b); column (P >> 32) + x modulo 2W, wx = bits 16-31 of P.
        const uint64_t p = s.start + uint64_t(y) * s.step;
        const uint32_t c = uint32_t(p >> 32) & columnMask;
        const uint32_t wx16 = uint32_t(p) >> 16;
        const RowRun run{
            input->data + (uint64_t(tiledY(int32_t(y), input->log2Width)) << F::kPixelShift),
            input->data + (uint64_t(tiledY(int32_t((y + 1) & rowMask), input->log2Width)) << F::kPixelShift), c >> 2,
            columnMask >> 2};
        uint8_t* out = slanted_blur::outputStripRow<F::kPixelShift>(outData, output->log2Width, c0, y);
        switch (c & 3) {
            case 0:
                F::template row<0>(run, firstStrip, strips, wx16, out);
                break;
            case 1:
                F::template row<1>(run, firstStrip, strips, wx16, out);
                break;
            case 2:
                F::template row<2>(run, firstStrip, strips, wx16, out);
                break;
            default:
                F::template row<3>(run, firstStrip, strips, wx16, out);
                break;
        }
    }
}

}  // namespace

void unshearSlantedL32f(KernelJob* job) { unshearSlanted<UnshearL32f>(job); }
void unshearSlantedRgba32f(KernelJob* job) { unshearSlanted<UnshearRgba32f>(job); }
void unshearSlantedRgba8(KernelJob* job) { unshearSlanted<UnshearRgba8>(job); }
void unshearSlantedL16(KernelJob* job) { unshearSlanted<UnshearL16>(job); }

}  // namespace velnorath
