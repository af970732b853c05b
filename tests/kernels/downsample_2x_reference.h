// Scalar reference of the 2x reduction kernels, written from their formulas: rounding-up averages
// of integer pairs (horizontal pairs first for Rgba8, vertical pairs first for L16), float sums in
// their stated orders and then halved or quartered. Shared by the kernel tests and the rendered
// checks.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "support/test_images.h"

namespace velnorath::test::downsample_2x_reference {

enum class Axes { Both, Horizontal, Vertical };

inline bool halvesX(Axes axes) { return axes != Axes::Vertical; }
inline bool halvesY(Axes axes) { return axes != Axes::Horizontal; }

inline uint32_t avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }
inline uint32_t min32767(uint32_t a) { return a < 32767 ? a : 32767; }

// a + b as ADDSS / ADDPS compute it: a NaN operand gives itself, quieted, the first operand's
// when both are NaN. Otherwise the IEEE sum under the thread's flush-to-zero policy.
inline float addFirstNaN(float a, float b) {
    if (std::isnan(a)) return std::bit_cast<float>(std::bit_cast<uint32_t>(a) | 0x00400000u);
    if (std::isnan(b)) return std::bit_cast<float>(std::bit_cast<uint32_t>(b) | 0x00400000u);
    return a + b;
}

// The four samples a 2 x 2 block, a pair or a single sample feeds into one output sample.
struct Block {
    uint32_t tl, tr, bl, br;  // sample bits
};

inline uint32_t reduceInteger(PixelFormat format, Axes axes, const Block& b) {
    if (format == PixelFormat::Rgba8) {
        switch (axes) {
            case Axes::Both:
                return avg(avg(b.tl, b.tr), avg(b.bl, b.br));  // horizontal pairs first
            case Axes::Horizontal:
                return avg(b.tl, b.tr);
            case Axes::Vertical:
                return avg(b.tl, b.bl);
        }
    }
    switch (axes) {  // L16
        case Axes::Both:
            return avg(min32767(avg(b.tl, b.bl)), min32767(avg(b.tr, b.br)));  // vertical pairs first
        case Axes::Horizontal:
            return avg(min32767(b.tl), min32767(b.tr));
        case Axes::Vertical:
            return avg(b.tl, b.bl);
    }
    return 0;
}

inline float reduceFloat(PixelFormat format, Axes axes, float tl, float tr, float bl, float br) {
    switch (axes) {
        case Axes::Both:
            if (format == PixelFormat::Rgba32f) return addFirstNaN(addFirstNaN(addFirstNaN(tr, tl), bl), br) * 0.25f;
            return addFirstNaN(addFirstNaN(addFirstNaN(tr, tl), br), bl) * 0.25f;
        case Axes::Horizontal:
            return addFirstNaN(tl, tr) * 0.5f;
        case Axes::Vertical:
            return addFirstNaN(tl, bl) * 0.5f;
    }
    return 0.0f;
}

inline uint32_t reduceSample(PixelFormat format, Axes axes, const Block& b) {
    if (format == PixelFormat::Rgba8 || format == PixelFormat::L16) return reduceInteger(format, axes, b);
    return std::bit_cast<uint32_t>(reduceFloat(format, axes, std::bit_cast<float>(b.tl), std::bit_cast<float>(b.tr),
                                               std::bit_cast<float>(b.bl), std::bit_cast<float>(b.br)));
}

// The input halved along the axes by the reduction kernels' rules.
inline RowImage referenceReduction(Axes axes, const RowImage& input) {
    const PixelFormat format = input.format();
    const uint32_t sx = halvesX(axes) ? 2 : 1, sy = halvesY(axes) ? 2 : 1;
    RowImage out({input.format(), input.shape().log2Width - (sx - 1), input.shape().log2Height - (sy - 1)});
    const uint32_t channels = input.channels();
    const auto at = [&](uint32_t x, uint32_t y, uint32_t c) {
        return input.sampleBits((uint64_t(y) * input.width() + x) * channels + c);
    };
    for (uint32_t y = 0; y < out.height(); ++y) {
        for (uint32_t x = 0; x < out.width(); ++x) {
            const uint32_t x0 = x * sx, y0 = y * sy, x1 = x0 + sx - 1, y1 = y0 + sy - 1;
            for (uint32_t c = 0; c < channels; ++c) {
                const Block b{at(x0, y0, c), at(x1, y0, c), at(x0, y1, c), at(x1, y1, c)};
                out.setSampleBits((uint64_t(y) * out.width() + x) * channels + c, reduceSample(format, axes, b));
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::downsample_2x_reference
