// Scalar reference of the warp kernels' bilinear sample, written from its formulas for each
// working format: the four neighbours (x0, y0), (x1, y0), (x0, y1), (x1, y1) of a channel weighted
// by the 8-bit fractions fx and fy. Shared by the references of the axis lookup and the
// directional warp.
#pragma once

#include <cstdint>

#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::bilinear_reference {

// The operand order of the float sums, in which the kernels differ: with two NaN operands the
// first one's payload wins.
enum class FloatSum { StepFirst, BaseFirst };

struct Neighbours {
    int32_t x0, y0, x1, y1;
};

// Writes channel c of out's pixel (px, py): the bilinear sample of source's channel c.
inline void sampleBilinear(const RowImage& source, const Neighbours& n, uint32_t fx, uint32_t fy, FloatSum sum,
                           uint32_t c, RowImage& out, uint32_t px, uint32_t py) {
    switch (source.format()) {
        case PixelFormat::L16: {
            const uint32_t a = source.u16(n.x0, n.y0), b = source.u16(n.x1, n.y0);
            const uint32_t cc = source.u16(n.x0, n.y1), d = source.u16(n.x1, n.y1);
            const uint32_t wx = fx * 257, wy = fy * 257;
            const uint32_t top = (a - mulHighU16(a, wx) + mulHighU16(b, wx)) & 0xFFFF;
            const uint32_t bottom = (cc - mulHighU16(cc, wx) + mulHighU16(d, wx)) & 0xFFFF;
            out.u16(px, py) = uint16_t(top - mulHighU16(top, wy) + mulHighU16(bottom, wy));
            break;
        }
        case PixelFormat::Rgba8: {
            const int32_t a = source.u8(n.x0, n.y0, c), b = source.u8(n.x1, n.y0, c);
            const int32_t cc = source.u8(n.x0, n.y1, c), d = source.u8(n.x1, n.y1, c);
            const uint32_t top = uint32_t(a * 256 + (b - a) * int32_t(fx));
            const uint32_t bottom = uint32_t(cc * 256 + (d - cc) * int32_t(fx));
            const uint32_t wy = fy * 257;
            const uint32_t m = (top - mulHighU16(top, wy) + mulHighU16(bottom, wy)) & 0xFFFF;
            out.u8(px, py, c) = uint8_t(m >> 8);
            break;
        }
        default: {
            const float a = source.f32(n.x0, n.y0, c), b = source.f32(n.x1, n.y0, c);
            const float cc = source.f32(n.x0, n.y1, c), d = source.f32(n.x1, n.y1, c);
            const float wx = float(fx) * 0.00390625f, wy = float(fy) * 0.00390625f;
            // top = (b - a) wx + a; bottom = (d - c) wx + c; out = (bottom - top) wy + top
            const auto add = [sum](float base, float step) {
                return sum == FloatSum::StepFirst ? addF(step, base) : addF(base, step);
            };
            const float top = add(a, (b - a) * wx);
            const float bottom = add(cc, (d - cc) * wx);
            out.f32(px, py, c) = add(top, (bottom - top) * wy);
            break;
        }
    }
}

}  // namespace velnorath::test::bilinear_reference
