// Scalar reference of the sharpen kernels, written from their formulas: neighbours by plain
// coordinates with the edge rules (wrapping, or the edge pixel itself on a clamped axis), float
// operations in their stated order, the L16 term saturated by its sign, the Rgba8 gain terms formed
// exactly and saturated. Shared by the kernel tests and the rendered checks.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/filter/sharpen_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::sharpen_reference {

// Single f32 operations with the operand order of the formula (the NaN of the first operand wins).
inline int32_t sat16(int64_t v) { return int32_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// t truncated toward zero and limited to the signed 16-bit range by its sign; a NaN gives -32768.
inline int32_t saturatedTerm(float t) {
    if (std::isnan(t)) return -32768;
    return t >= 32767.0f ? 32767 : t <= -32768.0f ? -32768 : int32_t(t);
}

struct Neighbours {
    const RowImage& in;
    uint32_t edgeMode;
    uint32_t bits(int32_t x, int32_t y, uint32_t c) const {
        const uint32_t xx = uint32_t(test::edgeX(x, in.width(), edgeMode));
        const uint32_t yy = uint32_t(test::edgeY(y, in.height(), edgeMode));
        return in.sampleBits((uint64_t(yy) * in.width() + xx) * in.channels() + c);
    }
    float f(int32_t x, int32_t y, uint32_t c) const { return std::bit_cast<float>(bits(x, y, c)); }
};

// s = max(((c - (down + up) x 0.5) x gainY + (c - (right + left) x 0.5) x gainX) + c, 0).
inline float sharpenedFloat(const Neighbours& n, int32_t x, int32_t y, uint32_t ch, float gainX, float gainY) {
    const float c = n.f(x, y, ch);
    const float v = mulF(subF(c, mulF(addF(n.f(x, y + 1, ch), n.f(x, y - 1, ch)), 0.5f)), gainY);
    const float h = mulF(subF(c, mulF(addF(n.f(x + 1, y, ch), n.f(x - 1, y, ch)), 0.5f)), gainX);
    return maxF(addF(addF(v, h), c), 0.0f);
}

inline RowImage referenceFloat(const RowImage& in, const SharpenParams& p, uint32_t edgeMode) {
    RowImage out(in.shape());
    const Neighbours n{in, edgeMode};
    for (int32_t y = 0; y < int32_t(in.height()); ++y) {
        for (int32_t x = 0; x < int32_t(in.width()); ++x) {
            for (uint32_t ch = 0; ch < in.channels(); ++ch) {
                float v = p.keepMask[ch] == 0xffffffffu ? n.f(x, y, ch) : sharpenedFloat(n, x, y, ch, p.gainX, p.gainY);
                if (in.format() == PixelFormat::Rgba32f && p.clampToUnit != 0) v = minF(maxF(v, 0.0f), 1.0f);
                out.f32(uint32_t(x), uint32_t(y), ch) = v;
            }
        }
    }
    return out;
}

inline RowImage referenceL16(const RowImage& in, const SharpenParams& p, uint32_t edgeMode) {
    RowImage out(in.shape());
    const Neighbours n{in, edgeMode};
    for (int32_t y = 0; y < int32_t(in.height()); ++y) {
        for (int32_t x = 0; x < int32_t(in.width()); ++x) {
            const int32_t c = int32_t(n.bits(x, y, 0));
            const int32_t aH = int32_t((n.bits(x - 1, y, 0) + n.bits(x + 1, y, 0) + 1) >> 1);
            const int32_t aV = int32_t((n.bits(x, y - 1, 0) + n.bits(x, y + 1, 0) + 1) >> 1);
            const float t = addF(mulF(float(int16_t(c - aH)), p.gainX), mulF(float(int16_t(c - aV)), p.gainY));
            const int32_t sum = sat16(int64_t(c) + saturatedTerm(t));
            out.u16(uint32_t(x), uint32_t(y)) = uint16_t(sum < 0 ? 0 : sum);
        }
    }
    return out;
}

// floor(d x mantissa x 2^shift / 2^16) saturated to 16 bits, the mantissa signed; 0 for a shift of
// 16 or more.
inline int32_t gainTerm(int32_t d, uint32_t shift, uint16_t mantissa) {
    if (shift >= 16) return 0;
    return sat16((int64_t(d) * int16_t(mantissa) * (int64_t(1) << shift)) >> 16);
}

inline RowImage referenceRgba8(const RowImage& in, const SharpenParamsRgba8& p, uint32_t edgeMode) {
    RowImage out(in.shape());
    const Neighbours n{in, edgeMode};
    for (int32_t y = 0; y < int32_t(in.height()); ++y) {
        for (int32_t x = 0; x < int32_t(in.width()); ++x) {
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const int32_t c = int32_t(n.bits(x, y, ch));
                int32_t v = c;
                if (((p.keepMask >> (8 * ch)) & 0xFF) == 0) {
                    const int32_t aH = int32_t((n.bits(x - 1, y, ch) + n.bits(x + 1, y, ch) + 1) >> 1);
                    const int32_t aV = int32_t((n.bits(x, y - 1, ch) + n.bits(x, y + 1, ch) + 1) >> 1);
                    const int32_t s = sat16(gainTerm(c - aH, p.gainShiftX, p.gainMantissaX) +
                                            gainTerm(c - aV, p.gainShiftY, p.gainMantissaY));
                    v = sat16(c + s);
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                }
                out.u8(uint32_t(x), uint32_t(y), ch) = uint8_t(v);
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::sharpen_reference
