// Scalar reference of the vertical blur passes, written from their formulas: the record's weights
// for an extent in 1/256 pixel, the three-tap passes, the exact integer box windows and the float
// running sums in their stated order, with the edge rule of each axis. Shared by the kernel tests
// and the rendered checks.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/filter/blur_params.h"
#include "support/test_images.h"

namespace velnorath::test::vertical_blur_reference {

inline bool isFloat(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

// ---- Parameters --------------------------------------------------------------------------------
// The weights for an extent r in 1/256 pixel, from the formulas in f32 (2r + 256 is r + r + 256).

inline uint32_t roundedWeight(float v) { return uint32_t(std::trunc(v + 0.5f)); }

// The extent r counts 1/256 pixels, so 384 means 1.5 pixels. Below 256 the radius stays 0 and the
// weights suit the three-tap formulas; from 256 on they suit the box formulas. The caller of
// referenceColumn passes `box` separately, and it has to agree with this split.
inline BlurParams paramsFor(PixelFormat format, uint32_t r) {
    BlurParams p{};
    const float fr = float(r);
    const uint32_t whole = r >> 8;
    const float frac = float(r & 255);
    if (r < 256) {
        if (isFloat(format)) {
            // Window plus two edges comes to 1: r = 128 gives q = 0.5, window 0.5, edge 0.25.
            const float q = fr * 0.00390625f;
            p.windowWeight.f32 = 1.0f / (q + q + 1.0f);
            p.edgeWeight.f32 = (1.0f - p.windowWeight.f32) * 0.5f;
        } else {
            // 16776960 is 65535 * 256, so r = 0 gives the centre all 65535. The edge weight
            // multiplies the average of the two neighbours, not each of them, hence it is the
            // whole remainder: r = 128 gives 32768 and 32767.
            p.windowWeight.fixed16 = roundedWeight(16776960.0f / (fr + fr + 256.0f));
            p.edgeWeight.fixed16 = 65535 - p.windowWeight.fixed16;
        }
        return p;
    }
    p.radius = whole;
    const bool plain = whole >= 128 && (format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f);
    if (plain) {
        // The fraction of the extent is dropped here: the window is 2 * whole + 1 equal rows and
        // edgeWeight stays zero.
        p.windowWeight.f32 = 1.0f / (float(whole) + float(whole) + 1.0f);
    } else if (format == PixelFormat::L16) {
        // The edge weight is relative to a full row, because the L16 box adds the edge rows before
        // scaling. For r = 384, window 0.25 and edge 0.5 give (3 + 2 * 0.5) * 0.25 = 1.
        p.windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
        p.edgeWeight.f32 = frac * 0.00390625f;
    } else if (format == PixelFormat::Rgba8) {
        // Both weights carry an extra factor of about 2, which the box removes with its final
        // shift. For r = 384 they are 32897 and 16448; a column of 255 has s = 765 and e = 510,
        // giving 384 + 127 = 511, then 511 >> 1 = 255.
        p.windowWeight.fixed16 = roundedWeight(33686020.0f / (fr + fr + 256.0f));
        p.edgeWeight.fixed16 = roundedWeight((frac * 65793.0078125f) / (fr + 128.0f));
    } else {
        // Unlike L16, the edge weight is already normalized: r = 384 gives 0.25 and 0.125, and 3 *
        // 0.25 + 2 * 0.125 = 1.
        p.windowWeight.f32 = 256.0f / (fr + fr + 256.0f);
        p.edgeWeight.f32 = (frac * 0.5f) / (fr + 128.0f);
    }
    return p;
}

// ---- Reference ---------------------------------------------------------------------------------

// One channel of one column: P(j) under the edge mode.
struct Column {
    // Not owned: the image has to outlive the Column.
    const RowImage* image;
    uint32_t x, c;
    uint32_t edgeMode;
    // j may lie outside the image; edgeY maps it to a row first. The result is the sample's raw
    // bits, so float formats go through f().
    uint32_t at(int32_t j) const {
        const uint32_t y = uint32_t(test::edgeY(j, image->height(), edgeMode));
        return image->sampleBits((uint64_t(y) * image->width() + x) * image->channels() + c);
    }
    float f(int32_t j) const { return std::bit_cast<float>(at(j)); }
};

// Keeps only the low 16 bits of each operand, so a sum passed in has to stay within 65535 to count
// in full.
inline uint32_t mulhi(uint32_t a, uint32_t b) { return ((a & 0xFFFF) * (b & 0xFFFF)) >> 16; }
// The range test comes before the cast because converting NaN or an out-of-range float to int32_t
// is undefined in C++.
inline int32_t truncF(float v) { return std::isnan(v) || std::fabs(v) >= 2147483648.0f ? INT32_MIN : int32_t(v); }
// A negative result comes back as its two's complement bits; the L16 callers mask it to 16 bits.
inline uint32_t saturate(int64_t v, int64_t lo, int64_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); }

// Output samples of one column, rows 0..H - 1, as bit patterns.
inline std::vector<uint32_t> referenceColumn(PixelFormat format, bool box, const BlurParams& p, const Column& in) {
    const int32_t h = int32_t(in.image->height());
    const int32_t r = int32_t(p.radius);
    const bool clamp = (in.edgeMode & NoWrapY) != 0;
    std::vector<uint32_t> out(static_cast<size_t>(h));
    if (!box) {
        for (int32_t y = 0; y < h; ++y) {
            if (format == PixelFormat::L16) {
                // The added 1 offsets the truncation in mulhi. With weights 32768 and 32767, a
                // column of 32767 gives 16384 + 16383 = 32767. The mask makes 65535 wrap to 0.
                const uint32_t u = (in.at(y - 1) + 1) & 0xFFFF, c = (in.at(y) + 1) & 0xFFFF,
                               d = (in.at(y + 1) + 1) & 0xFFFF;
                const int32_t a = int16_t(mulhi((u + d + 1) >> 1, p.edgeWeight.fixed16));
                const int32_t b = int16_t(mulhi(c, p.windowWeight.fixed16));
                out[size_t(y)] = saturate(a + b, -32768, 32767) & 0xFFFF;
            } else if (format == PixelFormat::Rgba8) {
                // Multiplying by 257 spreads 0..255 over 0..65535, and the final shift by 8 undoes
                // it.
                const uint32_t u = in.at(y - 1) * 257, c = in.at(y) * 257, d = in.at(y + 1) * 257;
                const uint32_t sum = mulhi((u + d + 1) >> 1, p.edgeWeight.fixed16) + mulhi(c, p.windowWeight.fixed16);
                out[size_t(y)] = (sum > 65535 ? 65535 : sum) >> 8;
            } else {
                const float v = (in.f(y - 1) + in.f(y + 1)) * p.edgeWeight.f32 + in.f(y) * p.windowWeight.f32;
                out[size_t(y)] = std::bit_cast<uint32_t>(v);
            }
        }
        return out;
    }
    // Must match the test in paramsFor, which leaves the edge weight unset for these passes.
    const bool plain = r >= 128 && (format == PixelFormat::Rgba8 || format == PixelFormat::Rgba32f);
    if (format == PixelFormat::L16 || (format == PixelFormat::Rgba8 && !plain)) {
        // Exact integer windows, summed afresh for every row.
        for (int32_t y = 0; y < h; ++y) {
            uint32_t s = 0;
            // For Rgba8 the radius is at most 127 here, so s reaches at most 255 * 255 = 65025 and
            // fits mulhi's 16 bits.
            for (int32_t k = -r; k <= r; ++k) s += in.at(y + k);
            const uint32_t e = in.at(y - r - 1) + in.at(y + r + 1);
            if (format == PixelFormat::L16) {
                const float v = ((float(e) * p.edgeWeight.f32) + float(s)) * p.windowWeight.f32 + 0.5f;
                out[size_t(y)] = saturate(truncF(v), -32768, 32767) & 0xFFFF;
            } else {
                const uint32_t v = ((mulhi(s, p.windowWeight.fixed16) + mulhi(e, p.edgeWeight.fixed16)) & 0xFFFF) >> 1;
                out[size_t(y)] = v > 255 ? 255 : v;
            }
        }
        return out;
    }
    if (plain) {
        // A over rows -R - 1..R - 1, then one entering and one leaving row per output row.
        float a = 0.0f;
        if (clamp) {
            // With clamping, rows -r - 1..0 all read row 0, which makes r + 2 copies; rows 1..r -
            // 1 bring the total to 2r + 1. For Rgba8 the next line replaces this value, since its
            // samples are not float bits.
            a = in.f(0) * float(r + 2);
            if (format == PixelFormat::Rgba8) a = float(in.at(0)) * float(r + 2);
            for (int32_t j = 1; j <= r - 1; ++j) a = a + (format == PixelFormat::Rgba8 ? float(in.at(j)) : in.f(j));
        } else {
            a = format == PixelFormat::Rgba8 ? float(in.at(-r - 1)) : in.f(-r - 1);
            for (int32_t j = -r; j <= r - 1; ++j) a = a + (format == PixelFormat::Rgba8 ? float(in.at(j)) : in.f(j));
        }
        for (int32_t y = 0; y < h; ++y) {
            if (format == PixelFormat::Rgba8) {
                // Once updated, the sum covers rows y - r..y + r. The subtraction is done in
                // signed integers because the byte difference can be negative.
                a = a + float(int32_t(in.at(y + r)) - int32_t(in.at(y - r - 1)));
                const int32_t v = truncF(a * p.windowWeight.f32 + 0.5f);
                out[size_t(y)] = saturate(v, 0, 255);
            } else {
                // The difference is formed before it is added. Rounding carries on from row to
                // row, so another order could change the bits of later rows.
                a = a + (in.f(y + r) - in.f(y - r - 1));
                out[size_t(y)] = std::bit_cast<uint32_t>(a * p.windowWeight.f32);
            }
        }
        return out;
    }
    // Float box: the inner sum of 2R - 1 rows in its stated order.
    float a = 0.0f;
    int32_t first = -r;
    if (clamp) {
        // Stands for the r clamped rows -r..-1; the loop then starts at row 0. With r = 1 the loop
        // is empty and the single row -1 is the whole starting sum.
        a = in.f(0) * float(r);
        first = 0;
    }
    for (int32_t j = first; j <= r - 2; ++j) a = a + in.f(j);
    for (int32_t y = 0; y < h; ++y) {
        // Moves the inner sum from rows y - r..y + r - 2 to y - r + 1..y + r - 1. This needs a
        // radius of at least 1. The rows at distance r are added afresh below at full weight,
        // those at r + 1 at the edge weight.
        a = (a - in.f(y - r)) + in.f(y + r - 1);
        const float v = ((in.f(y + r) + in.f(y - r)) + a) * p.windowWeight.f32 +
                        (in.f(y - r - 1) + in.f(y + r + 1)) * p.edgeWeight.f32;
        out[size_t(y)] = std::bit_cast<uint32_t>(v);
    }
    return out;
}

// `format` selects the arithmetic while samples are read by the input's own layout, so the two
// have to agree. Each channel of each column is computed independently.
inline RowImage referenceVerticalBlur(PixelFormat format, bool box, const BlurParams& p, const RowImage& input,
                                      uint32_t edgeMode) {
    RowImage out(input.shape());
    for (uint32_t x = 0; x < input.width(); ++x) {
        for (uint32_t c = 0; c < input.channels(); ++c) {
            const std::vector<uint32_t> column = referenceColumn(format, box, p, Column{&input, x, c, edgeMode});
            for (uint32_t y = 0; y < input.height(); ++y) {
                out.setSampleBits((uint64_t(y) * input.width() + x) * input.channels() + c, column[y]);
            }
        }
    }
    return out;
}

// Bit for bit, except that any NaN matches any NaN: the passes add pairs of rows in either operand
// order, which picks which of two NaN payloads survives.
inline ::testing::AssertionResult sameUpToNaNPayload(const RowImage& got, const RowImage& want) {
    // Checked first because the loop below indexes both images by the sample count of `want`.
    if (got.shape() != want.shape()) return ::testing::AssertionFailure() << "shapes differ";
    const bool floats = isFloat(want.format());
    uint64_t differing = 0, first = 0;
    for (uint64_t i = 0; i < want.sampleCount(); ++i) {
        const uint32_t g = got.sampleBits(i), w = want.sampleBits(i);
        // Compares bits, not values, so +0 and -0 count as different.
        if (g == w) continue;
        if (floats && std::isnan(std::bit_cast<float>(g)) && std::isnan(std::bit_cast<float>(w))) continue;
        if (differing++ == 0) first = i;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " samples differ, first " << test::describeSample(got, first)
                                         << ", want " << test::describeSample(want, first);
}

}  // namespace velnorath::test::vertical_blur_reference
