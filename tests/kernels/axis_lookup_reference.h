// Scalar reference of the axis lookup kernels, written from their formulas: the 16.16 coordinate
// from the map value and the set-up scale, the limit or wrap of the float variants, the fixed
// coordinate on the other axis, the wrapping neighbours and each format's bilinear arithmetic.
// Shared by the kernel tests and the rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "image/simd.h"
#include "kernels/bilinear_reference.h"
#include "kernels/warp/warp_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::axis_lookup_reference {

inline bool isFloatVariant(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

inline RowImage referenceAxisLookup(const RowImage& source, const RowImage& map, const AxisLookupParams& p) {
    const bool floatMap = isFloatVariant(source.format());
    const uint32_t ws = source.width(), hs = source.height();
    const uint32_t s = p.axis == 0 ? ws : hs, o = p.axis == 0 ? hs : ws;
    const float scale = floatMap ? float(s - 1) * 65536.0f : float(s - 1) * (65536.0f / 32767.0f);
    const int32_t fixed = truncI32((float(o - 1) * p.position) * 65536.0f + 0.5f);
    RowImage out(ImageShape{source.format(), map.shape().log2Width, map.shape().log2Height});
    for (uint32_t py = 0; py < map.height(); ++py) {
        for (uint32_t px = 0; px < map.width(); ++px) {
            int32_t u;
            if (floatMap) {
                u = truncI32(map.f32(px, py) * scale);
                if (p.wrapSelector == 0) {
                    u = std::min(u, int32_t((s - 1) * 65536));
                } else {
                    u &= int32_t(s * 65536 - 1);
                }
            } else {
                u = truncI32(float(map.u16(px, py)) * scale);
            }
            const int32_t x = p.axis == 0 ? u : fixed, y = p.axis == 0 ? fixed : u;
            const uint32_t fx = (uint32_t(x) & 65535) >> 8, fy = (uint32_t(y) & 65535) >> 8;
            const int32_t x0 = test::wrapCoordinate(x >> 16, ws), x1 = test::wrapCoordinate((x >> 16) + 1, ws);
            const int32_t y0 = test::wrapCoordinate(y >> 16, hs), y1 = test::wrapCoordinate((y >> 16) + 1, hs);
            for (uint32_t c = 0; c < source.channels(); ++c) {
                bilinear_reference::sampleBilinear(source, {x0, y0, x1, y1}, fx, fy,
                                                   bilinear_reference::FloatSum::StepFirst, c, out, px, py);
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::axis_lookup_reference
