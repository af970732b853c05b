// Scalar reference of the image splat kernels, shared by the kernel tests and the rendered
// pattern-scatter checks: the level a footprint picks, the 16.16 walk cut to 1/256 texel, point
// and bilinear sampling with zero outside the level, and the add, max and over composites, pixel by
// pixel in the kernels' f32 order.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pattern/splat_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test {

inline bool isImageSplatMapFinite(const PatternInstance& r) {
    for (float f : {r.a0, r.a1, r.a2, r.a3, r.b0, r.b1, r.b2, r.b3}) {
        if (!std::isfinite(f)) return false;
    }
    return true;
}

// The level of a filtered splat: s = max((A0 W0)^2 + (B0 H0)^2, (A1 W0)^2 + (B1 H0)^2), n = trunc(s)
// as unsigned, 0 for n <= 1, else min((floor(log2 n) + 1) >> 1, count).
inline uint32_t imageSplatLevel(const PatternInstance& r, const RowImage& level0, uint32_t count) {
    const float w0 = float(level0.width()), h0 = float(level0.height());
    const float a0 = mulF(0.5f, r.a0), a1 = mulF(0.5f, r.a1), b0 = mulF(0.5f, r.b0), b1 = mulF(0.5f, r.b1);
    auto square = [](float f) { return mulF(f, f); };
    const float s =
        maxF(addF(square(mulF(a0, w0)), square(mulF(b0, h0))), addF(square(mulF(a1, w0)), square(mulF(b1, h0))));
    const uint32_t n = uint32_t(truncI32(s));
    if (n <= 1) return 0;
    const uint32_t floorLog2 = uint32_t(std::bit_width(n)) - 1;
    return std::min((floorLog2 + 1) >> 1, count);
}

// Channel c of texel (x, y), zero outside the level.
inline float imageSplatTexel(const RowImage& level, int32_t x, int32_t y, uint32_t c) {
    if (x < 0 || y < 0 || x >= int32_t(level.width()) || y >= int32_t(level.height())) return 0.0f;
    return level.f32(uint32_t(x), uint32_t(y), c);
}

// One record over the band of 16 columns from bandFirst into an L32f or Rgba32f image, from the
// source chain's levels (entry 0 and `count` reduced ones), by the composite word.
inline void splatImageReference(RowImage& image, bool filtered, const std::vector<RowImage>& levels, uint32_t count,
                                uint32_t word, const PatternInstance& r, int32_t bandFirst) {
    const int32_t cx0 = std::max(r.x0, bandFirst);
    const int32_t cx1 = std::min(r.x1, bandFirst + 15);
    if (cx1 < cx0 || r.y1 < r.y0 || !isImageSplatMapFinite(r)) return;
    // A = (a0 / 2, a1 / 2, a3 / 2 + 1/2), B likewise.
    const float ua[3] = {mulF(0.5f, r.a0), mulF(0.5f, r.a1), addF(mulF(0.5f, r.a3), 0.5f)};
    const float vb[3] = {mulF(0.5f, r.b0), mulF(0.5f, r.b1), addF(mulF(0.5f, r.b3), 0.5f)};
    const uint32_t level = filtered && count > 0 ? imageSplatLevel(r, levels[0], count) : 0;
    const RowImage& source = levels[level];
    const float h = filtered ? 0.5f : 0.0f;
    const float dx = float(cx0 - r.x0);
    // 16.16 steps and start of one axis of size `size`.
    struct Axis {
        int32_t step, rowStep, start;
    };
    auto axisOf = [&](const float m[3], float size) {
        return Axis{truncI32(mulF(65536.0f, mulF(size, m[0]))), truncI32(mulF(65536.0f, mulF(size, m[1]))),
                    truncI32(mulF(65536.0f, addF(subF(mulF(size, m[2]), h), mulF(mulF(size, m[0]), dx))))};
    };
    const Axis u = axisOf(ua, float(source.width()));
    const Axis v = axisOf(vb, float(source.height()));
    // U = ((uStart + i ux) >> 8) + g ((4 ux) >> 8) + r (uy >> 8), wrapping.
    auto shiftDown8 = [](uint32_t value) { return int32_t(value) >> 8; };
    auto position = [&](const Axis& a, uint32_t g, uint32_t i, uint32_t row) {
        return uint32_t(shiftDown8(uint32_t(a.start) + i * uint32_t(a.step))) +
               g * uint32_t(shiftDown8(4 * uint32_t(a.step))) + row * uint32_t(shiftDown8(uint32_t(a.rowStep)));
    };
    const bool colour = image.format() == PixelFormat::Rgba32f;
    const uint32_t channels = colour ? 4 : 1;
    const uint32_t groups = uint32_t(cx1 - cx0) / 4 + 1;
    const uint32_t rows = uint32_t(r.y1 - r.y0) + 1;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t row = 0; row < rows; ++row) {
                const uint32_t pu = position(u, g, i, row), pv = position(v, g, i, row);
                const int32_t tx = int32_t(pu) >> 8, ty = int32_t(pv) >> 8;
                const float fu = mulF(float(pu & 255), 1.0f / 256), fv = mulF(float(pv & 255), 1.0f / 256);
                float s[4] = {};
                for (uint32_t c = 0; c < channels; ++c) {
                    if (!filtered) {
                        s[c] = imageSplatTexel(source, tx, ty, c);
                        continue;
                    }
                    // top = T00 + (T10 - T00) fu, bottom = T01 + (T11 - T01) fu, S = top + (bottom - top) fv
                    const float t00 = imageSplatTexel(source, tx, ty, c);
                    const float t10 = imageSplatTexel(source, tx + 1, ty, c);
                    const float t01 = imageSplatTexel(source, tx, ty + 1, c);
                    const float t11 = imageSplatTexel(source, tx + 1, ty + 1, c);
                    const float top = addF(t00, mulF(subF(t10, t00), fu));
                    const float bottom = addF(t01, mulF(subF(t11, t01), fu));
                    s[c] = addF(top, mulF(subF(bottom, top), fv));
                }
                const uint32_t x = uint32_t(cx0) + 4 * g + i;
                const uint32_t y = uint32_t(wrapCoordinate(r.y0 + int32_t(row), image.height()));
                if (!colour) {
                    // D' = max(S I, D) or S I + D
                    const float weighted = mulF(s[0], r.colour[3]);
                    float& d = image.f32(x, y);
                    d = (word & 1) != 0 ? maxF(weighted, d) : addF(weighted, d);
                    continue;
                }
                // c = (R A, G A, B A), k = S.a A; src = S.rgb c (times S.a with bit 1);
                // D.rgb' = src + D.rgb (1 - k) with bit 0, src + D.rgb without; D.a' = D.a (1 - k) + k
                const float a = r.colour[3];
                const float k = mulF(s[3], a);
                const float rest = subF(1.0f, k);
                for (uint32_t c = 0; c < 3; ++c) {
                    float src = mulF(s[c], mulF(r.colour[c], a));
                    if ((word & 2) != 0) src = mulF(src, s[3]);
                    float& d = image.f32(x, y, c);
                    d = (word & 1) != 0 ? addF(src, mulF(d, rest)) : addF(src, d);
                }
                float& alpha = image.f32(x, y, 3);
                alpha = addF(mulF(alpha, rest), k);
            }
        }
    }
}

// The records in order, each over every band of the image.
inline RowImage splatImagesReference(RowImage image, bool filtered, const std::vector<RowImage>& levels,
                                     uint32_t count, uint32_t word, const std::vector<PatternInstance>& records) {
    for (const PatternInstance& r : records) {
        for (int32_t band = 0; band < int32_t(image.width()); band += 16) {
            splatImageReference(image, filtered, levels, count, word, r, band);
        }
    }
    return image;
}

}  // namespace velnorath::test
