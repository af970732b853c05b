// Scalar reference of the height warp kernels, written from their formulas: the backward height
// differences with the edge rules, positions 256 x + 1 plus trunc(g x k) in 1/256 pixel, the
// limits of a no-wrap axis, nearest rounding half up and each format's bilinear arithmetic (the
// byte bisection of Rgba8). Shared by the kernel tests and the rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels/warp/warp_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::height_warp_reference {

// For L16 the difference is taken modulo 65536 and read back as a signed 16-bit number: heights in
// 0..32767 give their exact difference, while 0 minus 40000 gives 25536.
inline float gradient(const RowImage& h, uint32_t x, uint32_t y, uint32_t px, uint32_t py) {
    if (h.format() == PixelFormat::L16) return float(int16_t(uint16_t(h.u16(x, y) - h.u16(px, py))));
    return subF(h.f32(x, y), h.f32(px, py));
}

// Each halving keeps the part of [a, b] named by the next bit of f, from bit 7 down, and midpoints
// round up. With a = 0, b = 255, f = 255 the lower bound goes 128, 192 and the result is 224, so b
// is not reached here.
inline uint32_t bisect(uint32_t a, uint32_t b, uint32_t f) {
    uint32_t lo = a, hi = b;
    for (uint32_t bit : {0x80u, 0x40u}) {
        const uint32_t mid = (lo + hi + 1) / 2;
        ((f & bit) != 0 ? lo : hi) = mid;
    }
    // Bits 4 to 0 of f play no part, so f below 32 returns a exactly.
    const uint32_t mid = (lo + hi + 1) / 2;
    return (f & 0x20) != 0 ? mid : lo;
}

// Rows [firstRow, endRow) of the output; the others stay zero.
inline RowImage referenceHeightWarp(const RowImage& src, const RowImage& h, const HeightWarpParams& p, uint32_t edge,
                                    uint32_t firstRow = 0, uint32_t endRow = UINT32_MAX) {
    RowImage out(src.shape());
    const uint32_t w = src.width(), hh = src.height();
    const bool clampX = (edge & NoWrapX) != 0, clampY = (edge & NoWrapY) != 0;
    // For w = 16 the limit is 14 x 256 + 255 = 3839: bilinear reads columns 14 and 15 and nearest
    // rounds to 15, so neither runs round to column 0.
    const int32_t xMax = int32_t(w - 2) * 256 + 255, yMax = int32_t(hh - 2) * 256 + 255;
    for (uint32_t y = firstRow; y < std::min(endRow, hh); ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t lx = uint32_t(test::edgeX(int32_t(x) - 1, w, edge));
            const uint32_t uy = uint32_t(test::edgeY(int32_t(y) - 1, hh, edge));
            int32_t px = wrapAdd(int32_t(256 * x + 1), truncI32(mulF(gradient(h, x, y, lx, y), p.kx)));
            int32_t py = wrapAdd(int32_t(256 * y + 1), truncI32(mulF(gradient(h, x, y, x, uy), p.ky)));
            // The limits apply while the position is still signed; after the cast below, a
            // negative one would pass for a huge positive one.
            if (clampX) px = px < 0 ? 0 : px > xMax ? xMax : px;
            if (clampY) py = py < 0 ? 0 : py > yMax ? yMax : py;
            // On a wrapping axis the unsigned shift and the power-of-two mask do the wrapping:
            // position -1 gives column w - 1 with fraction 255.
            const uint32_t ux = uint32_t(px), uyp = uint32_t(py);
            for (uint32_t c = 0; c < src.channels(); ++c) {
                auto limited = [&](uint32_t sx, uint32_t sy) {
                    const uint32_t v = src.u16(sx & (w - 1), sy & (hh - 1));
                    return int32_t(v < 32767 ? v : 32767);
                };
                if (p.mode != 0) {
                    // Bit 7 is the half pixel. The mask comes after the addition because rounding
                    // up from the last column must wrap to 0.
                    const uint32_t xi = ((ux >> 8) + ((ux >> 7) & 1)) & (w - 1);
                    const uint32_t yi = ((uyp >> 8) + ((uyp >> 7) & 1)) & (hh - 1);
                    if (src.format() == PixelFormat::L16) {
                        out.u16(x, y) = uint16_t(limited(xi, yi));
                    } else {
                        // Sample bits are copied without arithmetic, so float values keep their
                        // exact pattern; only the L16 branch above caps its values.
                        out.setSampleBits((uint64_t(y) * w + x) * src.channels() + c,
                                          src.sampleBits((uint64_t(yi) * w + xi) * src.channels() + c));
                    }
                    continue;
                }
                const uint32_t x0 = (ux >> 8) & (w - 1), x1 = ((ux >> 8) + 1) & (w - 1);
                const uint32_t y0 = (uyp >> 8) & (hh - 1), y1 = ((uyp >> 8) + 1) & (hh - 1);
                const int32_t fx = px & 255, fy = py & 255;
                switch (src.format()) {
                    case PixelFormat::L16: {
                        const int32_t t = 256 * limited(x0, y0) + fx * (limited(x1, y0) - limited(x0, y0));
                        const int32_t b = 256 * limited(x0, y1) + fx * (limited(x1, y1) - limited(x0, y1));
                        // The sum stays within 32 bits because limited() caps samples at 32767: at
                        // most 32767 x 65536 + 32767. Adding 32767 rather than 32768 rounds an
                        // exact half down.
                        out.u16(x, y) = uint16_t((256 * t + fy * (b - t) + 32767) >> 16);
                        break;
                    }
                    case PixelFormat::Rgba8: {
                        const uint32_t t = bisect(src.u8(x0, y0, c), src.u8(x1, y0, c), uint32_t(fx));
                        const uint32_t b = bisect(src.u8(x0, y1, c), src.u8(x1, y1, c), uint32_t(fx));
                        out.u8(x, y, c) = uint8_t(bisect(t, b, uint32_t(fy)));
                        break;
                    }
                    default: {
                        const float ffx = mulF(float(fx), 0.00390625f), ffy = mulF(float(fy), 0.00390625f);
                        // Kept as difference, product, sum: another grouping may round differently
                        // in the last bit.
                        const float top =
                            addF(mulF(subF(src.f32(x1, y0, c), src.f32(x0, y0, c)), ffx), src.f32(x0, y0, c));
                        const float bottom =
                            addF(mulF(subF(src.f32(x1, y1, c), src.f32(x0, y1, c)), ffx), src.f32(x0, y1, c));
                        out.f32(x, y, c) = addF(mulF(subF(bottom, top), ffy), top);
                        break;
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::height_warp_reference
