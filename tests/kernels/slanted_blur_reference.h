// Scalar references of the slanted blur passes, shared by the kernel tests and the directional blur
// planner tests: one output column at a time, one channel at a time, each line simulated row by
// row in the passes' stated operation order (fill, then one subtraction and one addition per row),
// every float operation through the single SSE operations of scalar_ops.h. Nothing here is taken
// from the kernels: positions are plain 64-bit arithmetic, columns and rows are wrapped or clamped
// with the helpers of test_images.h, and the weights come from the record's formulas.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/image.h"
#include "kernels/filter/blur_params.h"
#include "support/scalar_ops.h"
#include "support/test_images.h"

namespace velnorath::test::slanted {

inline float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
inline bool isFloatFormat(PixelFormat f) { return f == PixelFormat::L32f || f == PixelFormat::Rgba32f; }

// The record for extent r (1/256 pixel) and slope word, from its formulas in f32 (2r + 256 is
// r + r + 256): w = 256 / (2r + 256), e = (r & 255) / 256; Rgba8 W1 = trunc(16776960 / (2r + 256)
// + 0.5) and E = ((r & 255) + 1) x 256.
inline SlantedBlurParams recordFor(PixelFormat format, uint32_t r, int32_t slope) {
    SlantedBlurParams p{};
    const float fr = float(r);
    p.radius = r >> 8;
    if (format == PixelFormat::Rgba8) {
        p.windowWeight.fixed16 = uint32_t(truncI32(addF(16776960.0f / addF(addF(fr, fr), 256.0f), 0.5f)));
        p.edgeWeight.fixed16 = ((r & 255) + 1) * 256;
    } else {
        p.windowWeight.f32 = 256.0f / addF(addF(fr, fr), 256.0f);
        p.edgeWeight.f32 = mulF(float(r & 255), 0.00390625f);
    }
    p.slope = slope;
    return p;
}

// floor(a / 2^n) of a 64-bit value.
inline int64_t floorShift(int64_t a, int n) { return a >= 0 ? a >> n : -((-a + (int64_t(1) << n) - 1) >> n); }

// One channel of an input image, and the interpolated sample of two neighbours (bit patterns) at a
// 16-bit fraction, as each format blends them.
struct ChannelReader {
    const RowImage* image;
    uint32_t channel;
    uint32_t at(int64_t x, int64_t y) const {
        return image->sampleBits((uint64_t(y) * image->width() + uint64_t(x)) * image->channels() + channel);
    }
};

inline uint32_t interpolate(PixelFormat format, uint32_t p0, uint32_t p1, uint32_t f) {
    switch (format) {
        case PixelFormat::L16:
            return ((p0 * (65535 - f)) >> 16) + ((p1 * f) >> 16);
        case PixelFormat::Rgba8:
            return (((p0 + 1) * (65535 - f)) >> 16) + (((p1 + 1) * f) >> 16);
        case PixelFormat::L32f:
            return bitsOf(addF(mulF(mulF(float(f), subF(asFloat(p1), asFloat(p0))), 1.0f / 65536.0f), asFloat(p0)));
        default: {
            const float t = mulF(float(f), 1.0f / 65536.0f);
            return bitsOf(addF(mulF(subF(asFloat(p1), asFloat(p0)), t), asFloat(p0)));
        }
    }
}

inline uint32_t saturate(int64_t v, int64_t lo, int64_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); }

// ---- Three-tap passes ---------------------------------------------------------------------------

// Output (x, y), one channel: a = S(65536 x - slope, y - 1), b = S(65536 x + slope, y + 1), the
// centre the pixel itself; rows wrap or clamp, every column of a sample wraps or clamps.
inline RowImage threeTapReference(const RowImage& in, const SlantedBlurParams& p, uint32_t edgeMode) {
    const PixelFormat format = in.format();
    const uint32_t width = in.width(), height = in.height();
    RowImage out(in.shape());
    const auto column = [&](int64_t x) { return edgeX(int32_t(x), width, edgeMode); };
    const auto row = [&](int64_t y) { return edgeY(int32_t(y), height, edgeMode); };
    for (uint32_t ch = 0; ch < in.channels(); ++ch) {
        const ChannelReader rd{&in, ch};
        const auto sample = [&](int64_t position, int64_t y) {
            const int64_t x = floorShift(position, 16);
            const uint32_t f = uint32_t(position - x * 65536);
            return interpolate(format, rd.at(column(x), row(y)), rd.at(column(x + 1), row(y)), f);
        };
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t a = sample(int64_t(x) * 65536 - p.slope, int64_t(y) - 1);
                const uint32_t b = sample(int64_t(x) * 65536 + p.slope, int64_t(y) + 1);
                const uint32_t c = rd.at(x, y);
                uint32_t v = 0;
                if (format == PixelFormat::L16) {
                    const float s = mulF(addF(mulF(float(a + b), p.edgeWeight.f32), float(c)), p.windowWeight.f32);
                    v = saturate(truncI32(s), -32768, 32767) & 0xFFFF;
                } else if (format == PixelFormat::Rgba8) {
                    const uint32_t u = (uint64_t(a + b) * p.edgeWeight.fixed16) >> 16;
                    v = saturate(int64_t((uint64_t(u + c) * p.windowWeight.fixed16) >> 16), 0, 255);
                } else {
                    v = bitsOf(mulF(addF(mulF(addF(asFloat(a), asFloat(b)), p.edgeWeight.f32), asFloat(c)),
                                    p.windowWeight.f32));
                }
                out.setSampleBits((uint64_t(y) * width + x) * in.channels() + ch, v);
            }
        }
    }
    return out;
}

// The three-tap pass across the frame: the three-tap pass over the transposed image, transposed
// back, its edge bits exchanged with the axes (the image's NoWrapX is the transpose's NoWrapY).
inline RowImage threeTapAcrossReference(const RowImage& in, const SlantedBlurParams& p, uint32_t edgeMode) {
    const uint32_t frameEdges = (edgeMode & ~3u) | ((edgeMode & 1) << 1) | ((edgeMode >> 1) & 1);
    return transposed(threeTapReference(transposed(in), p, frameEdges));
}

// ---- Box passes ---------------------------------------------------------------------------------

// The first output column of the double-width intermediate that holds a line meeting the image,
// and the input column where output column c's line crosses row 0.
inline int64_t firstColumn(int32_t slope, uint32_t width, uint32_t height) {
    if (slope <= 0) return 0;
    const int32_t product = int32_t(int64_t(slope) * int64_t(height));  // 32 bits
    const int64_t k0 = floorShift(floorShift(-int64_t(product), 16), 2) * 4;
    return k0 + int64_t(width);
}

// One line: its samples s(j) per channel, the edge rule under NoWrapX, and the window slid down it.
struct BoxLine {
    const RowImage* in;
    PixelFormat format;
    SlantedBlurParams p;
    uint32_t edgeMode;
    uint32_t width, height;  // of the input
    int64_t k;               // the column where the line crosses row 0
    uint32_t channel;

    bool clampX() const { return (edgeMode & 0x1) != 0; }
    bool clampY() const { return (edgeMode & 0x2) != 0; }
    uint32_t pixel(int64_t x, int64_t y) const { return ChannelReader{in, channel}.at(x, y); }

    // The edge rows yL and yR in 32-bit wrap-around arithmetic, q = trunc(2^30 / slope).
    int64_t edgeRow(int64_t line) const {
        const int64_t q = (int64_t(1) << 30) / p.slope;
        const int32_t v = int32_t(uint32_t(int64_t(8192) - line * q));
        return v >> 14;
    }
    uint32_t rowOf(int64_t y) const { return uint32_t(edgeY(int32_t(y), height, edgeMode)); }

    uint32_t s(int64_t j) const {
        const int64_t position = k * 65536 + j * int64_t(p.slope);
        const int64_t x = floorShift(position, 16);
        const uint32_t f = uint32_t(position - x * 65536);
        const uint32_t y = rowOf(j);
        if (clampX()) {
            const int64_t last = int64_t(width) - 1;
            if (x < 0) return pixel(0, rowOf(edgeRow(k)));
            if (x > last || (x == last && f != 0)) return pixel(last, rowOf(edgeRow(k - last)));
        }
        return interpolate(format, pixel(wrapCoordinate(int32_t(x), width), y),
                           pixel(wrapCoordinate(int32_t(x + 1), width), y), f);
    }

    // Output rows 0 .. H - 1 of this channel, as bit patterns.
    std::vector<uint32_t> run() const {
        const int64_t r = p.radius;
        // Each sample of the line is worked out once: the window reads rows -R - 1 to H + R, or
        // rows 0 to H - 1 under NoWrapY.
        const int64_t lo = clampY() ? 0 : -r - 1;
        const int64_t hi = clampY() ? int64_t(height) - 1 : int64_t(height) + r;
        std::vector<uint32_t> samples(size_t(hi - lo + 1));
        for (int64_t j = lo; j <= hi; ++j) samples[size_t(j - lo)] = s(j);
        const uint32_t head = clampX() ? samples[size_t(-lo)] : pixel(k, 0);
        // s'(j): under NoWrapY the head T above the image and s(H - 1) below it.
        const auto window = [&](int64_t j) {
            if (clampY()) {
                if (j < 0) return head;
                if (j > int64_t(height) - 1) j = int64_t(height) - 1;
            }
            return samples[size_t(j - lo)];
        };
        const float rf = float(p.radius);
        // Integer formats keep L16 sums in u32; Rgba8 and float sums are f32.
        uint32_t sumI = 0;
        float sumF = 0.0f;
        const auto toF = [&](uint32_t v) { return format == PixelFormat::Rgba8 ? float(v) : asFloat(v); };
        const auto add = [&](uint32_t v) {
            if (format == PixelFormat::L16) {
                sumI += v;
            } else {
                sumF = addF(sumF, toF(v));
            }
        };
        int64_t first = -r;
        if (clampY()) {
            if (format == PixelFormat::L16) {
                sumI = p.radius * head;
            } else {
                sumF = mulF(rf, toF(head));
            }
            first = 0;
        }
        for (int64_t j = first; j <= r - 2; ++j) add(window(j));

        std::vector<uint32_t> out(height);
        for (int64_t y = 0; y < int64_t(height); ++y) {
            const uint32_t a = window(y - r), b = window(y + r);
            const uint32_t ea = window(y - r - 1);
            const uint32_t eb = window(y + r + 1);
            const uint32_t entering = window(y + r - 1);
            if (format == PixelFormat::L16) {
                sumI = (sumI - a) + entering;
                const float v =
                    mulF(addF(addF(mulF(float(ea + eb), p.edgeWeight.f32), float(a + b)), float(int32_t(sumI))),
                         p.windowWeight.f32);
                out[size_t(y)] = saturate(truncI32(v), -32768, 32767) & 0xFFFF;
            } else if (format == PixelFormat::Rgba8) {
                sumF = addF(subF(sumF, float(a)), float(entering));
                const uint32_t j = a + b + uint32_t((uint64_t(ea + eb) * p.edgeWeight.fixed16) >> 16);
                const float w = mulF(float(p.windowWeight.fixed16), 1.0f / 65536.0f);
                const int64_t v = saturate(truncI32(mulF(addF(float(j), sumF), w)), -32768, 32767);
                out[size_t(y)] = saturate(int16_t(v), 0, 255);
            } else {
                sumF = addF(subF(sumF, asFloat(a)), asFloat(entering));
                const float v = mulF(
                    addF(addF(mulF(addF(asFloat(ea), asFloat(eb)), p.edgeWeight.f32), addF(asFloat(a), asFloat(b))),
                         sumF),
                    p.windowWeight.f32);
                out[size_t(y)] = bitsOf(v);
            }
        }
        return out;
    }
};

// The box pass's output: W x H when x wraps, 2W x H under NoWrapX (columns below c0 zero).
inline RowImage boxReference(const RowImage& in, const SlantedBlurParams& p, uint32_t edgeMode) {
    const bool clampX = (edgeMode & 0x1) != 0;
    const uint32_t width = in.width(), height = in.height();
    ImageShape shape = in.shape();
    if (clampX) shape.log2Width += 1;
    RowImage out(shape);
    const int64_t c0 = clampX ? firstColumn(p.slope, width, height) : 0;
    for (uint32_t c = 0; c < out.width(); ++c) {
        if (int64_t(c) < c0) continue;  // zero
        const int64_t k = clampX && p.slope > 0 ? int64_t(c) - int64_t(width) : int64_t(c);
        for (uint32_t ch = 0; ch < in.channels(); ++ch) {
            const BoxLine line{&in, in.format(), p, edgeMode, width, height, k, ch};
            const std::vector<uint32_t> column = line.run();
            for (uint32_t y = 0; y < height; ++y) {
                out.setSampleBits((uint64_t(y) * out.width() + c) * in.channels() + ch, column[y]);
            }
        }
    }
    return out;
}

}  // namespace velnorath::test::slanted
