// Scalar reference of the emboss kernels, written from their formulas: backward height
// differences with the edge rules (column 0 and row 0 are their own neighbours on a clamped axis
// and take the opposite edge on a wrapping one), the relief D in each format's arithmetic, the
// highlight or shadow factor by the sign of D, and the clamps. Shared by the kernel tests and the
// rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/filter/emboss_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::emboss_reference {

inline float clampUnit(float v) {
    v = v > 0.0f ? v : 0.0f;  // MAXSS: a NaN becomes 0
    return v < 1.0f ? v : 1.0f;
}
inline int32_t sat16(int64_t v) { return int32_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// t truncated toward zero and limited to the signed 16-bit range by its sign; a NaN gives -32768.
inline int32_t saturatedTerm(float t) {
    if (std::isnan(t)) return -32768;
    return t >= 32767.0f ? 32767 : t <= -32768.0f ? -32768 : int32_t(t);
}

// Backward differences with the edge rules: column 0 (row 0) is its own left (upper) neighbour on
// a clamped axis and takes column W - 1 (row H - 1) on a wrapping one.
struct Heights {
    const RowImage& h;
    uint32_t edgeMode;
    uint32_t bits(uint32_t x, uint32_t y) const { return h.sampleBits(uint64_t(y) * h.width() + x); }
    uint32_t leftX(uint32_t x) const { return uint32_t(test::edgeX(int32_t(x) - 1, h.width(), edgeMode)); }
    uint32_t upY(uint32_t y) const { return uint32_t(test::edgeY(int32_t(y) - 1, h.height(), edgeMode)); }
    float dxF(uint32_t x, uint32_t y) const {
        return subF(std::bit_cast<float>(bits(x, y)), std::bit_cast<float>(bits(leftX(x), y)));
    }
    float dyF(uint32_t x, uint32_t y) const {
        return subF(std::bit_cast<float>(bits(x, y)), std::bit_cast<float>(bits(x, upY(y))));
    }
    int32_t dx16(uint32_t x, uint32_t y) const { return int16_t(uint16_t(bits(x, y) - bits(leftX(x), y))); }
    int32_t dy16(uint32_t x, uint32_t y) const { return int16_t(uint16_t(bits(x, y) - bits(x, upY(y)))); }
    // D = (dx kx >> 16) + (dy ky >> 16), kx and ky the low halves of the words as i16.
    int32_t relief(uint32_t x, uint32_t y, uint32_t kx, uint32_t ky) const {
        return int16_t(
            uint16_t(((dx16(x, y) * int32_t(int16_t(kx))) >> 16) + ((dy16(x, y) * int32_t(int16_t(ky))) >> 16)));
    }
};

inline RowImage referenceL32f(const RowImage& a, const RowImage& height, const EmbossParamsL32f& p, uint32_t edgeMode) {
    RowImage out(a.shape());
    const Heights hs{height, edgeMode};
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            const float d = addF(mulF(hs.dxF(x, y), p.lightX), mulF(hs.dyF(x, y), p.lightY));
            const float f = d < 0.0f ? p.shadowComplement : p.highlight;
            const float v = addF(mulF(f, d), a.f32(x, y));
            out.f32(x, y) = p.clampOutput != 0 ? clampUnit(v) : v;
        }
    }
    return out;
}

inline RowImage referenceRgba32f(const RowImage& a, const RowImage& height, const EmbossParamsRgba32f& p,
                                 uint32_t edgeMode) {
    RowImage out(a.shape());
    const Heights hs{height, edgeMode};
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            const float d = addF(mulF(hs.dyF(x, y), p.lightY), mulF(hs.dxF(x, y), p.lightX));
            for (uint32_t c = 0; c < 4; ++c) {
                const float f = d < 0.0f ? p.shadowComplement[c] : p.highlight[c];
                const float v = addF(mulF(f, d), a.f32(x, y, c));
                out.f32(x, y, c) = p.clampOutput != 0 ? clampUnit(v) : v;
            }
        }
    }
    return out;
}

inline RowImage referenceL16(const RowImage& a, const RowImage& height, const EmbossParamsL16& p, uint32_t edgeMode) {
    RowImage out(a.shape());
    const Heights hs{height, edgeMode};
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            const int32_t d = hs.relief(x, y, p.lightX, p.lightY);
            const float f = d < 0 ? p.shadowComplement : p.highlight;
            const int32_t t = saturatedTerm(mulF(float(d), f));
            const int32_t v = sat16(int32_t(a.u16(x, y)) + t);
            out.u16(x, y) = uint16_t(v < 0 ? 0 : v);
        }
    }
    return out;
}

inline RowImage referenceRgba8(const RowImage& a, const RowImage& height, const EmbossParamsRgba8& p,
                               uint32_t edgeMode) {
    RowImage out(a.shape());
    const Heights hs{height, edgeMode};
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            const int32_t d = hs.relief(x, y, uint32_t(p.lightX), uint32_t(p.lightY));
            // m = 2 |D|, at most 65535.
            const uint32_t m = std::min<uint32_t>(2 * uint32_t(d < 0 ? -d : d), 65535);
            const uint32_t colour = d < 0 ? p.shadowComplement : p.highlight;
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t k = (colour >> (8 * c)) & 0xFF;
                const uint32_t amount = std::min<uint32_t>(((k * 257) * m) >> 16, 255);
                const int32_t v = int32_t(a.u8(x, y, c)) + (d < 0 ? -int32_t(amount) : int32_t(amount));
                out.u8(x, y, c) = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::emboss_reference
