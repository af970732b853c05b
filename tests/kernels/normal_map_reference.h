// Scalar reference of the normal map kernels, written from their formulas: the backward height
// differences with the edge rules, the unit normal in single precision in its stated order, and
// the packing of each output format with its alpha rule. Shared by the kernel tests and the
// rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels/color/normal_map_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::normal_map_reference {

// Single operations with the first operand first, as the kernels order them.
// i32 to i16 with signed saturation, then to u8 with unsigned saturation.
inline uint8_t sat8(int32_t v) {
    const int32_t s16 = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    return uint8_t(s16 < 0 ? 0 : s16 > 255 ? 255 : s16);
}

inline constexpr float kOneOver32767 = 3.0518509e-05f;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Normal {
    float x, y, z;
};
// sx = dx xScale, sy = dy yScale, s = max((sy sy + sx sx) + 1, 0) (MAXSS: NaN gives 0),
// r = 1 / sqrt(s); n = (r sx, r sy, r).
inline Normal unitNormal(float dx, float dy, const NormalMapParams& p) {
    const float sx = mulF(dx, p.xScale);
    const float sy = mulF(dy, p.yScale);
    float s = addF(addF(mulF(sy, sy), mulF(sx, sx)), 1.0f);
    s = s > 0.0f ? s : 0.0f;
    const float r = 1.0f / std::sqrt(s);
    return {mulF(r, sx), mulF(r, sy), r};
}

// Neighbours under the edge rules: column 0 (row 0) is its own on a clamped axis, and takes column
// W - 1 (row H - 1) on a wrapping one.
inline uint32_t leftOf(uint32_t x, uint32_t w, uint32_t edgeMode) {
    return uint32_t(test::edgeX(int32_t(x) - 1, w, edgeMode));
}
inline uint32_t upOf(uint32_t y, uint32_t h, uint32_t edgeMode) {
    return uint32_t(test::edgeY(int32_t(y) - 1, h, edgeMode));
}

inline RowImage referenceL16(const RowImage& h, const NormalMapParams& p, uint32_t edgeMode) {
    RowImage out({PixelFormat::Rgba8, h.shape().log2Width, h.shape().log2Height});
    const uint16_t a = uint16_t(p.alphaWord);
    for (uint32_t y = 0; y < h.height(); ++y) {
        for (uint32_t x = 0; x < h.width(); ++x) {
            const uint16_t v = h.u16(x, y);
            // 16-bit wrapping differences read as signed.
            const int16_t dx = int16_t(uint16_t(v - h.u16(leftOf(x, h.width(), edgeMode), y)));
            const int16_t dy = int16_t(uint16_t(v - h.u16(x, upOf(y, h.height(), edgeMode))));
            const Normal n = unitNormal(float(dx), float(dy), p);
            out.u8(x, y, 0) = sat8(truncateToInt32(addF(mulF(n.x, p.channelScale), p.channelScale)));
            out.u8(x, y, 1) = sat8(truncateToInt32(addF(mulF(n.y, p.channelScale), p.channelScale)));
            out.u8(x, y, 2) = sat8(truncateToInt32(addF(mulF(n.z, p.channelScale), p.blueOffset)));
            out.u8(x, y, 3) = sat8(int16_t(v | a) >> 7);
        }
    }
    return out;
}

inline RowImage referenceL32f(const RowImage& h, const NormalMapParams& p, uint32_t edgeMode) {
    RowImage out({PixelFormat::Rgba32f, h.shape().log2Width, h.shape().log2Height});
    for (uint32_t y = 0; y < h.height(); ++y) {
        for (uint32_t x = 0; x < h.width(); ++x) {
            const float v = h.f32(x, y);
            const float dx = subF(v, h.f32(leftOf(x, h.width(), edgeMode), y));
            const float dy = subF(v, h.f32(x, upOf(y, h.height(), edgeMode)));
            const Normal n = unitNormal(dx, dy, p);
            out.f32(x, y, 0) = addF(mulF(n.x, 0.5f), 0.5f);
            out.f32(x, y, 1) = addF(mulF(n.y, 0.5f), 0.5f);
            out.f32(x, y, 2) = addF(mulF(0.5f, n.z), 0.5f);
            // (h & mask) | (1.0 & ~mask) as bit patterns.
            const uint32_t bits = (std::bit_cast<uint32_t>(v) & p.alphaWord) | (0x3f800000u & ~p.alphaWord);
            out.f32(x, y, 3) = std::bit_cast<float>(bits);
        }
    }
    return out;
}

}  // namespace velnorath::test::normal_map_reference
