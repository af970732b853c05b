// Slanted three-tap passes (ops 0x0404-0x0407): each output pixel (x, y) mixes the input pixel
// itself with two interpolated samples on the line through it, one row above at x - slope and one
// row below at x + slope (16.16). The side fractions are the same for every pixel of the image.
// Rows beyond the image wrap, or under NoWrapY repeat the edge row; columns of a sample wrap, or
// under NoWrapX each is clamped into the sample's own row.
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"

namespace velnorath {
namespace {

using namespace slanted_blur;

// The sample at lane-0 position X on input row `row` with every column x .. x + 4 clamped to
// 0 .. W - 1: two strip rows where all five lie inside the row, else the clamped pixels gathered.
template <typename Format>
typename Format::Sample sampleClamped(const SourceRows<Format::kPixelShift>& in, uint32_t position, uint32_t row) {
    const int32_t x = columnOf(position);
    const uint32_t f = fractionOf(position);
    if (x >= 0 && x + 4 <= in.lastColumn) {
        const uint32_t strip = uint32_t(x) >> 2;
        return Format::interpolate(in.stripRow(strip, row), in.stripRow(strip + 1, row), uint32_t(x) & 3, f);
    }
    constexpr uint32_t kBytes = 1u << Format::kPixelShift;
    alignas(16) uint8_t pixels[8 * kBytes];
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t column = x + i < 0 ? 0 : (x + i > in.lastColumn ? in.lastColumn : x + i);
        const uint8_t* p = in.pixel(uint32_t(column), row);
        for (uint32_t b = 0; b < kBytes; ++b) pixels[uint32_t(i) * kBytes + b] = p[b];
    }
    return Format::interpolate(pixels, pixels + 4 * kBytes, 0, f);
}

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

// The column group c .. c + 3 over rows 0 .. H - 1: the top sample of row y at 65536 c - slope on
// row y - 1, the bottom one at 65536 c + slope on row y + 1.
template <typename Format, typename Store>
void threeTapGroup(const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t c,
                   Store storeRow) {
    const uint32_t lastRow = in.lastRow;
    const uint32_t centre = (c << 16);
    const uint32_t top = centre - uint32_t(s.slope);
    const uint32_t bottom = centre + uint32_t(s.slope);
    for (uint32_t y = 0; y <= lastRow; ++y) {
        uint32_t up = (y - 1) & lastRow;
        uint32_t down = (y + 1) & lastRow;
        if (s.clampY != 0) {
            up = y == 0 ? 0 : y - 1;
            down = y == lastRow ? lastRow : y + 1;
        }
        typename Format::Sample a, b;
        if (s.clampX != 0) {
            a = sampleClamped<Format>(in, top, up);
            b = sampleClamped<Format>(in, bottom, down);
        } else {
            a = sampleWrapped<Format>(in, top, up);
            b = sampleWrapped<Format>(in, bottom, down);
        }
        const typename Format::Sample pixel = Format::load(in.stripRow(c >> 2, y));
        storeRow(outputStripRow<Format::kPixelShift>(outData, s.log2OutputWidth, c, y), a, b, pixel, s);
    }
}

template <typename Format, PixelFormat kFormat, typename Store>
void threeTapPass(KernelJob* job, Store storeRow) {
    runSlantedPass<Format::kPixelShift>(
        job, kFormat, PassKind::ThreeTap,
        [storeRow](const SourceRows<Format::kPixelShift>& in, uint8_t* outData, const SlantedBlurSetup& s, uint32_t c) {
            threeTapGroup<Format>(in, outData, s, c, storeRow);
            return true;
        });
}

}  // namespace

void blurSlanted3TapL16(KernelJob* job) { threeTapPass<L16Format, PixelFormat::L16>(job, storeL16); }
void blurSlanted3TapL32f(KernelJob* job) { threeTapPass<L32fFormat, PixelFormat::L32f>(job, storeL32f); }
void blurSlanted3TapRgba8(KernelJob* job) { threeTapPass<Rgba8Format, PixelFormat::Rgba8>(job, storeRgba8); }
void blurSlanted3TapRgba32f(KernelJob* job) { threeTapPass<Rgba32fFormat, PixelFormat::Rgba32f>(job, storeRgba32f); }

}  // namespace velnorath
