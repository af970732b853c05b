// Scalar references of the shear kernels, shared by the kernel tests and the directional blur
// planner tests: positions in exact 64-bit arithmetic with floor semantics, columns wrapped with
// the helpers of test_images.h, every float operation through scalar_ops.h.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "image/image.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::shear {

// Output (x, y) at P = 65536 x + y factor on source row y; with transpose P = 65536 y + x factor
// on source row x, the source being the transposed frame.
inline RowImage shearReference(const RowImage& source, int32_t factor, bool transpose) {
    ImageShape shape = source.shape();
    if (transpose) std::swap(shape.log2Width, shape.log2Height);
    RowImage out(shape);
    const uint32_t ws = source.width();
    const uint32_t channels = source.channels();
    const PixelFormat format = source.format();
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            const int64_t p =
                transpose ? int64_t(y) * 65536 + int64_t(x) * factor : int64_t(x) * 65536 + int64_t(y) * factor;
            const uint32_t row = transpose ? x : y;
            const int64_t whole = p >= 0 ? p / 65536 : -((-p + 65535) / 65536);
            const uint32_t fr = uint32_t(p - whole * 65536);
            const uint32_t xa = uint32_t(wrapCoordinate(int32_t(whole % int64_t(ws)), ws));
            const uint32_t xb = (xa + 1) % ws;
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t a = source.sampleBits((uint64_t(row) * ws + xa) * channels + c);
                const uint32_t b = source.sampleBits((uint64_t(row) * ws + xb) * channels + c);
                uint32_t v = 0;
                if (format == PixelFormat::L16) {
                    v = ((a * (65535 - fr)) >> 16) + ((b * fr) >> 16);
                    if (v > 32767) v = 32767;
                } else if (format == PixelFormat::Rgba8) {
                    v = (((a + 1) * (65535 - fr)) >> 16) + (((b + 1) * fr) >> 16);
                } else {
                    const float fa = std::bit_cast<float>(a), fb = std::bit_cast<float>(b);
                    const float t = mulF(float(fr), 1.0f / 65536.0f);
                    v = std::bit_cast<uint32_t>(addF(fa, mulF(subF(fb, fa), t)));
                }
                out.setSampleBits((uint64_t(y) * out.width() + x) * channels + c, v);
            }
        }
    }
    return out;
}

// out(x, y) = S(x + y, y) for a non-zero direction, S(x - y, y) for 0, columns wrapping.
inline RowImage unitShearReference(const RowImage& source, bool direction) {
    RowImage out(source.shape());
    const uint32_t w = source.width();
    for (uint32_t y = 0; y < source.height(); ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t from = wrapCoordinate(direction ? int32_t(x + y) : int32_t(x) - int32_t(y), w);
            out.setSampleBits(uint64_t(y) * w + x, source.sampleBits(uint64_t(y) * w + uint32_t(from)));
        }
    }
    return out;
}

}  // namespace velnorath::test::shear
