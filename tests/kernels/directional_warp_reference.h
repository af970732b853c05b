// Scalar reference of the directional warp kernels, written from their formulas: the displaced
// 16.16 position T(d x dx), T(d x dy) with the truncating conversion, the axis rule (wrap or clamp)
// on every sampled index, nearest rounding half toward +x and +y, and the bilinear arithmetic of
// each format. Shared by the kernel tests and the rendered checks.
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

namespace velnorath::test::directional_warp_reference {

struct Position {
    int32_t x16, y16;
};

inline Position displaced(const DirectionalWarpParams& p, const RowImage& map, uint32_t px, uint32_t py) {
    const float v = map.present() ? map.f32(px, py) : 0.0f;
    const float d = v - p.offset;
    return {int32_t((uint32_t(px) << 16) + uint32_t(truncI32(d * p.dx))),
            int32_t((uint32_t(py) << 16) + uint32_t(truncI32(d * p.dy)))};
}

inline RowImage referenceDirectionalWarp(const RowImage& source, const RowImage& map, const DirectionalWarpParams& p,
                                         uint32_t edgeMode) {
    RowImage out(source.shape());
    const uint32_t w = source.width(), h = source.height(), channels = source.channels();
    for (uint32_t py = 0; py < h; ++py) {
        for (uint32_t px = 0; px < w; ++px) {
            const Position pos = displaced(p, map, px, py);
            if (p.mode != 0) {
                // floor(position + 1/2)
                const int32_t x = test::edgeX((pos.x16 >> 16) + ((pos.x16 >> 15) & 1), w, edgeMode);
                const int32_t y = test::edgeY((pos.y16 >> 16) + ((pos.y16 >> 15) & 1), h, edgeMode);
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint64_t from = (uint64_t(y) * w + uint32_t(x)) * channels + c;
                    out.setSampleBits((uint64_t(py) * w + px) * channels + c, source.sampleBits(from));
                }
                continue;
            }
            const int32_t x = pos.x16 >> 16, y = pos.y16 >> 16;
            const uint32_t fx = (uint32_t(pos.x16) >> 8) & 255, fy = (uint32_t(pos.y16) >> 8) & 255;
            const int32_t x0 = test::edgeX(x, w, edgeMode), x1 = test::edgeX(x + 1, w, edgeMode);
            const int32_t y0 = test::edgeY(y, h, edgeMode), y1 = test::edgeY(y + 1, h, edgeMode);
            for (uint32_t c = 0; c < channels; ++c) {
                bilinear_reference::sampleBilinear(source, {x0, y0, x1, y1}, fx, fy,
                                                   bilinear_reference::FloatSum::BaseFirst, c, out, px, py);
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::directional_warp_reference
