// Scalar reference of the affine transform sampling kernels, written from their formulas: the
// 32.32 fixed-point conversion of the matrix, the start at the centre of output pixel (0, 0) (half a
// pixel less under bilinear filtering), the exact positions of every pixel, the wrap or the border
// of each axis, nearest taps and each format's bilinear arithmetic. Shared by the kernel tests and
// the rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/simd.h"
#include "kernels/resample/resample_params.h"
#include "support/test_images.h"

namespace velnorath::test::transform_sample_reference {

inline constexpr uint32_t kBilinearFlag = 4;

inline bool isFloatSample(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

// q(v): |v| split into its truncated integer i and f = trunc((|v| - i) 2^31); value i 2^32 + 2 f,
// negated for v < 0. A NaN or a magnitude from 2^31 up truncates to 0x80000000 both times.
inline uint64_t fixed32(float v) {
    const float m = std::fabs(v);
    const int32_t i = truncateToInt32(m);
    const int32_t f = truncateToInt32((m - float(i)) * 2147483648.0f);
    const uint64_t magnitude = uint64_t(uint32_t(i)) * 0x100000000ull + uint64_t(uint32_t(f)) * 2;
    return v < 0.0f ? 0 - magnitude : magnitude;
}

// An integer coordinate as the masked lanes hold it: modulo the size on a wrapping axis; on a
// no-wrap axis modulo 2^bits (the bits the tiled part has room for), inside when below the size.
struct Coordinate {
    uint32_t value;
    bool inside;
};
struct Axis {
    uint32_t size;
    bool noWrap;
    uint32_t bits;  // 28 for x, 32 - log2 width for y
    Coordinate at(uint32_t integer) const {
        if (!noWrap) return {integer & (size - 1), true};
        const uint32_t v = bits >= 32 ? integer : integer & ((1u << bits) - 1);
        return {v, v < size};
    }
};

inline uint32_t mulhi(uint32_t p, uint32_t w) { return (p * w) >> 16; }
inline uint32_t add15(uint32_t a, uint32_t b) { return std::min<uint32_t>(a + b, 32767); }

class Reference {
public:
    Reference(const RowImage& in, const AffineMatrix8& m, uint32_t flags, const ResampleParams& params)
        : in_(in), flags_(flags), channels_(in.channels()) {
        ux_ = fixed32(m.a), vx_ = fixed32(m.b), uy_ = fixed32(m.c), vy_ = fixed32(m.d);
        sx_ = fixed32(m.tx) + uint64_t(int64_t(ux_ + vx_) >> 1);
        sy_ = fixed32(m.ty) + uint64_t(int64_t(uy_ + vy_) >> 1);
        if ((flags & kBilinearFlag) != 0) sx_ -= 0x80000000u, sy_ -= 0x80000000u;
        xAxis_ = {in.width(), (flags & 1) != 0, 28};
        yAxis_ = {in.height(), (flags & 2) != 0, uint32_t(32 - std::countr_zero(in.width()))};
        for (uint32_t c = 0; c < channels_; ++c) {
            uint32_t word;
            std::memcpy(&word, reinterpret_cast<const uint8_t*>(&params.borderValue) + 4 * c, 4);
            switch (in.format()) {
                case PixelFormat::L16:
                    border_[c] = std::min<uint32_t>(word & 0xFFFF, 32767);
                    break;
                case PixelFormat::Rgba8: {
                    const uint32_t pixel = params.borderValue.rgba8;
                    border_[c] = (pixel >> (8 * c)) & 0xFF;
                    break;
                }
                default:
                    border_[c] = word;
                    break;
            }
        }
    }

    RowImage run(const ImageShape& outShape) const {
        RowImage out(outShape);
        for (uint32_t y = 0; y < out.height(); ++y) {
            for (uint32_t x = 0; x < out.width(); ++x) {
                // P = S + x U + y V, modulo 2^64.
                const uint64_t px = sx_ + x * ux_ + y * vx_;
                const uint64_t py = sy_ + x * uy_ + y * vy_;
                for (uint32_t c = 0; c < channels_; ++c)
                    out.setSampleBits((uint64_t(y) * out.width() + x) * channels_ + c, sample(px, py, c));
            }
        }
        return out;
    }

private:
    // Channel c of the input at (x, y), or the border sample outside; L16 above 32767 as 32767.
    uint32_t tap(Coordinate x, Coordinate y, uint32_t c) const {
        if (!x.inside || !y.inside) return border_[c];
        const uint32_t bits = in_.sampleBits((uint64_t(y.value) * in_.width() + x.value) * channels_ + c);
        return in_.format() == PixelFormat::L16 ? std::min<uint32_t>(bits, 32767) : bits;
    }

    uint32_t sample(uint64_t px, uint64_t py, uint32_t c) const {
        const Coordinate x0 = xAxis_.at(uint32_t(px >> 32)), y0 = yAxis_.at(uint32_t(py >> 32));
        if ((flags_ & kBilinearFlag) == 0) return tap(x0, y0, c);
        const Coordinate x1 = xAxis_.at(x0.value + 1), y1 = yAxis_.at(y0.value + 1);
        const uint32_t s00 = tap(x0, y0, c), s10 = tap(x1, y0, c), s01 = tap(x0, y1, c), s11 = tap(x1, y1, c);
        // Bits 16-31 of the fractions.
        const uint32_t fx = (uint32_t(px) >> 16), fy = (uint32_t(py) >> 16);
        if (!isFloatSample(in_.format())) {
            const uint32_t t = add15(mulhi(s00 + 1, 65535 - fx), mulhi(s10 + 1, fx));
            const uint32_t u = add15(mulhi(s01 + 1, 65535 - fx), mulhi(s11 + 1, fx));
            return add15(mulhi(t + 1, 65535 - fy), mulhi(u + 1, fy));
        }
        const float wx = float(fx) * (1.0f / 65536.0f), wy = float(fy) * (1.0f / 65536.0f);
        const float a = std::bit_cast<float>(s00), b = std::bit_cast<float>(s10);
        const float d = std::bit_cast<float>(s01), e = std::bit_cast<float>(s11);
        const float top = (b - a) * wx + a;
        const float bottom = (e - d) * wx + d;
        return std::bit_cast<uint32_t>((bottom - top) * wy + top);
    }

    const RowImage& in_;
    uint32_t flags_;
    uint32_t channels_;
    uint64_t ux_, vx_, uy_, vy_, sx_, sy_;
    Axis xAxis_{}, yAxis_{};
    uint32_t border_[4] = {};
};

inline RowImage referenceTransformSample(const RowImage& in, const ImageShape& outShape, const AffineMatrix8& m,
                                         uint32_t flags, const ResampleParams& params) {
    return Reference(in, m, flags, params).run(outShape);
}

}  // namespace velnorath::test::transform_sample_reference
