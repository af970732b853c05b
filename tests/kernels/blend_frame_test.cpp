// The Rgba8 and Rgba32f blend frame with the Copy operation: the kernels on all three bench paths
// against the scalar reference of blend_reference.h over a table of flags, opacities, masks and
// clip rectangles, on images whose tiles cover every scan outcome; the byte step lerp8; the alpha
// composition post-pass against its formulas; the literal cases worked out by hand; the set-up
// values; and inputs without pixel memory.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "kernels/blend/blend_frame.h"
#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend_reference.h"
#include "runtime/cpu_features.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
namespace ref = test::blend_reference;

constexpr uint32_t kLog2Size = 6;  // 64 x 64: 16 tiles

struct Format {
    const char* name;
    PixelFormat format;
    PixelFormat maskFormat;
    uint32_t opCode;
    KernelFn kernel;
};
constexpr Format kRgba8{"Rgba8", PixelFormat::Rgba8, PixelFormat::L16, 0x0b02, blendCopyRgba8Entry};
constexpr Format kRgba32f{"Rgba32f", PixelFormat::Rgba32f, PixelFormat::L32f, 0x0b03, blendCopyRgba32fEntry};

bool isFloat(const Format& f) { return f.format == PixelFormat::Rgba32f; }

// The planner's record for a 16-bit opacity q (opacity q / 65535 unless given).
BlendParams makeParams(uint32_t q, uint32_t modeFlags, const int32_t clip[4], float opacity = -1.0f) {
    BlendParams p{};
    p.opacityWord = q | (q << 16);
    p.modeFlags = modeFlags;
    p.opacity = opacity >= 0.0f ? opacity : float(q) / 65535.0f;
    p.clipX0 = clip[0];
    p.clipY0 = clip[1];
    p.clipX1 = clip[2];
    p.clipY1 = clip[3];
    return p;
}

struct Inputs {
    RowImage background, foreground, mask;
};

// Random inputs whose 16 tiles cover every outcome of the scans: tile t = 4 ty + tx has a random,
// opaque, transparent or random foreground alpha by t % 4, and a random, all-one, all-zero or
// random mask by t / 4. All-one masks in Rgba8 hold 65535 in some pixels (the scan masks with
// 32767); all-zero float masks hold -0 in some.
Inputs makeInputs(const Format& f, uint32_t seed) {
    const ImageShape shape{f.format, kLog2Size, kLog2Size};
    Inputs in{test::randomImage(shape, seed), test::randomImage(shape, seed + 7919),
              test::randomImage({f.maskFormat, kLog2Size, kLog2Size}, seed + 15401)};
    for (uint32_t y = 0; y < shape.height(); ++y) {
        for (uint32_t x = 0; x < shape.width(); ++x) {
            const uint32_t tile = (y >> 4) * 4 + (x >> 4);
            const uint32_t alphaKind = tile % 4, maskKind = tile / 4;
            const bool odd = ((x ^ y) & 1) != 0;
            if (isFloat(f)) {
                if (alphaKind == 1) in.foreground.f32(x, y, 3) = 1.0f;
                if (alphaKind == 2) in.foreground.f32(x, y, 3) = 0.0f;
                if (maskKind == 1) in.mask.f32(x, y) = 1.0f;
                if (maskKind == 2) in.mask.f32(x, y) = odd ? -0.0f : 0.0f;
            } else {
                if (alphaKind == 1) in.foreground.u8(x, y, 3) = 255;
                if (alphaKind == 2) in.foreground.u8(x, y, 3) = 0;
                if (maskKind == 1) in.mask.u16(x, y) = odd ? 65535 : 32767;
                if (maskKind == 2) in.mask.u16(x, y) = 0;
            }
        }
    }
    return in;
}

RowImage reference(const Format& f, const BlendParams& params, const Inputs& in) {
    if (isFloat(f)) {
        return ref::referenceBlendRgba32f(ref::copyReferenceRgba32f(), params, in.background, in.foreground, in.mask);
    }
    return ref::referenceBlendRgba8(ref::copyReferenceRgba8(), params, in.background, in.foreground, in.mask);
}

// ---- The kernels against the reference ---------------------------------------------------------------

TEST(BlendFrame, CopyMatchesReferenceOnAllPaths) {
    struct Clip {
        const char* name;
        uint32_t flags;
        int32_t rect[4];
    };
    const Clip kClips[] = {
        {"no clip", 0, {0, 0, 64, 64}},
        {"cutting tiles", ClipRect, {5, 3, 41, 30}},
        {"on tile edges", ClipRect, {16, 0, 48, 32}},
        // Bounds whose low 16 bits wrap: 65544 is 8 in 16 bits, 65528 is -8.
        {"far outside", ClipRect, {-100, 7, 65544, 40}},
        // Start after end inside tile 0: the Rgba8 rule keeps columns 5-9, the Rgba32f rule nothing.
        {"inverted", ClipRect, {10, 20, 5, 60}},
    };
    // BlendAlphaMode: WeightByAlpha, Ignore, Composite.
    const uint32_t kAlphaModes[] = {WeightByAlpha, 0, ComposeAlpha};
    const uint32_t kOpacities[] = {65535, 65534, 40000, 1, 0};

    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 1;
    for (const Format& f : {kRgba8, kRgba32f}) {
        for (const bool withMask : {false, true}) {
            for (const bool keepAlpha : {false, true}) {
                for (const uint32_t alphaMode : kAlphaModes) {
                    for (const Clip& clip : kClips) {
                        for (const uint32_t q : kOpacities) {
                            const uint32_t flags = clip.flags | (withMask ? MaskWeight : 0u) |
                                                   (keepAlpha ? KeepBackgroundAlpha : 0u) | alphaMode;
                            SCOPED_TRACE(testing::Message() << f.name << ", flags 0x" << std::hex << flags << std::dec
                                                            << ", opacity " << q << ", " << clip.name);
                            Inputs in = makeInputs(f, seed++);
                            if (!withMask) in.mask = RowImage();
                            const BlendParams params = makeParams(q, flags, clip.rect);
                            bench.expectSameOnAllPaths({.opCode = f.opCode,
                                                        .kernel = f.kernel,
                                                        .output = in.background.shape(),
                                                        .inputs = {in.background, in.foreground, in.mask},
                                                        .params = test::paramBytes(params)},
                                                       reference(f, params, in));
                        }
                    }
                }
            }
        }
    }
}

// The scans may stop early, but a tile that is uniform except for one pixel must not pass for a
// uniform one, wherever that pixel lies: 256 x 256 images whose tile t differs from its uniform
// value only at pixel t of the tile (x = t % 16, y = t / 16), in the foreground alpha (255 or 0
// against a neighbouring value) and in the mask (all-one or all-zero against a neighbour).
TEST(BlendFrame, ScansSeeEveryPixelOfTheTile) {
    struct Uniform {
        const char* name;
        float alpha, otherAlpha;  // bytes for Rgba8
        float mask, otherMask;    // -1: no mask; Rgba8 masks in 15-bit units
    };
    const Uniform kCases[] = {
        {"opaque foreground", 1, 254.0f / 255.0f, -1, -1},
        {"transparent foreground", 0, 1.0f / 255.0f, -1, -1},
        {"all-one mask", 1, 1, 1, 32766.0f / 32767.0f},
        {"all-zero mask", 1, 1, 0, 1.0f / 32767.0f},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 900;
    for (const Format& f : {kRgba8, kRgba32f}) {
        for (const Uniform& c : kCases) {
            SCOPED_TRACE(testing::Message() << f.name << ", " << c.name);
            const ImageShape shape{f.format, 8, 8};
            RowImage bg = test::randomImage(shape, seed++), fg = test::randomImage(shape, seed++), mask;
            if (c.mask >= 0) mask = RowImage({f.maskFormat, 8, 8});
            for (uint32_t y = 0; y < 256; ++y) {
                for (uint32_t x = 0; x < 256; ++x) {
                    const uint32_t tile = (y >> 4) * 16 + (x >> 4);
                    const bool odd = (x & 15) == tile % 16 && (y & 15) == tile / 16;
                    const float alpha = odd ? c.otherAlpha : c.alpha, m = odd ? c.otherMask : c.mask;
                    if (isFloat(f)) {
                        fg.f32(x, y, 3) = alpha;
                        if (mask.present()) mask.f32(x, y) = m;
                    } else {
                        fg.u8(x, y, 3) = uint8_t(alpha * 255.0f + 0.5f);
                        if (mask.present()) mask.u16(x, y) = uint16_t(m * 32767.0f + 0.5f);
                    }
                }
            }
            const int32_t clip[4] = {0, 0, 256, 256};
            const BlendParams params = makeParams(65535, WeightByAlpha | (mask.present() ? MaskWeight : 0u), clip);
            const Inputs in{bg, fg, mask};
            bench.expectSameOnAllPaths({.opCode = f.opCode,
                                        .kernel = f.kernel,
                                        .output = shape,
                                        .inputs = {bg, fg, mask},
                                        .params = test::paramBytes(params)},
                                       reference(f, params, in));
        }
    }
}

// An input without pixel memory reads as zero pixels: a mask as zeros (the background), a
// background or foreground as transparent black.
TEST(BlendFrame, InputsWithoutPixelsReadAsZero) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const int32_t clip[4] = {0, 0, 64, 64};
    for (const Format& f : {kRgba8, kRgba32f}) {
        for (uint32_t absent = 0; absent < 3; ++absent) {
            SCOPED_TRACE(testing::Message() << f.name << ", input " << absent + 1 << " absent");
            Inputs in = makeInputs(f, 500 + absent);
            const BlendParams params = makeParams(40000, MaskWeight | WeightByAlpha, clip);
            std::vector<RowImage> inputs = {in.background, in.foreground, in.mask};
            inputs[absent] = RowImage();
            RowImage* zeroed = absent == 0 ? &in.background : absent == 1 ? &in.foreground : &in.mask;
            *zeroed = RowImage(zeroed->shape());
            bench.expectSameOnAllPaths({.opCode = f.opCode,
                                        .kernel = f.kernel,
                                        .output = in.background.shape(),
                                        .inputs = inputs,
                                        .params = test::paramBytes(params)},
                                       reference(f, params, in));
        }
    }
}

// ---- lerp8 -------------------------------------------------------------------------------------------

TEST(BlendFrame, Lerp8MatchesItsFormula) {
    // The examples: (b, t, k) -> result.
    struct Example {
        uint32_t b, t, k, want;
    };
    for (const Example& e : {Example{0, 255, 32767, 255}, Example{255, 0, 32767, 0}, Example{100, 200, 16384, 150},
                             Example{200, 100, 16384, 150}}) {
        EXPECT_EQ(ref::lerp8(e.b, e.t, e.k), e.want) << e.b << " -> " << e.t << " by " << e.k;
    }
    // The vector step on every byte pair for weights across and beyond the 15-bit range, each
    // 16-bit lane with its own weight.
    for (const uint32_t k : {0u, 1u, 127u, 128u, 8224u, 16384u, 32766u, 32767u, 32768u, 65535u}) {
        for (uint32_t b = 0; b < 256; ++b) {
            for (uint32_t t0 = 0; t0 < 256; t0 += 16) {
                alignas(16) uint8_t bs[16], ts[16], got[16];
                alignas(16) uint16_t ks[16];
                for (uint32_t i = 0; i < 16; ++i) {
                    bs[i] = uint8_t(b);
                    ts[i] = uint8_t(t0 + i);
                    ks[i] = uint16_t(k + i * 4099 * (k & 1));  // odd weights vary per lane
                }
                store(lerp8(U8x16::load(bs), U8x16::load(ts), I16x8::load(ks), I16x8::load(ks + 8)), got);
                for (uint32_t i = 0; i < 16; ++i) {
                    ASSERT_EQ(got[i], ref::lerp8(bs[i], ts[i], ks[i]))
                        << b << " -> " << uint32_t(ts[i]) << " by " << ks[i];
                }
            }
        }
    }
}

// ---- The alpha composition post-pass ------------------------------------------------------------------

// Direct calls on random tiles (the output tile holding an operation's result) for every formula,
// Copy and an operation, per-pixel and uniform weights.
TEST(BlendFrame, ComposeAlphaMatchesItsFormulas) {
    ScopedMxcsrPolicy policy;
    const uint32_t kFormulas[] = {0, MaskWeight, AlphaVaries, AlphaVaries | MaskWeight};
    uint32_t seed = 900;
    for (const Format& f : {kRgba8, kRgba32f}) {
        for (const uint32_t formula : kFormulas) {
            for (const BlendOp op : {BlendOp::Copy, BlendOp::Multiply}) {
                for (const uint32_t perPixel : {1u, 0u}) {
                    SCOPED_TRACE(testing::Message() << f.name << ", flags 0x" << std::hex << formula << std::dec
                                                    << ", op " << uint32_t(op) << ", per pixel " << perPixel);
                    const ImageShape tile{f.format, 4, 4};
                    const RowImage bg = test::randomImage(tile, seed++), fg = test::randomImage(tile, seed++);
                    const RowImage result = test::randomImage(tile, seed++);
                    const RowImage weights = test::randomImage({f.maskFormat, 4, 4}, seed++);
                    const uint32_t flags = formula | ClipRect | KeepBackgroundAlpha;  // other bits play no part
                    std::vector<uint8_t> out = result.bytes();
                    if (isFloat(f)) {
                        const float* w = weights.samples<float>().data();
                        composeBlendAlphaRgba32f(flags, uint32_t(op), out.data(), bg.bytes().data(), fg.bytes().data(),
                                                 w, perPixel);
                        for (uint32_t i = 0; i < 256; ++i) {
                            float want[4];
                            ref::composePixelRgba32f(
                                flags, op, bg.samples<float>().data() + 4 * i, fg.samples<float>().data() + 4 * i,
                                result.samples<float>().data() + 4 * i, w[perPixel != 0 ? i : i % 4], want);
                            for (uint32_t c = 0; c < 4; ++c) {
                                uint32_t got;
                                std::memcpy(&got, out.data() + 16 * i + 4 * c, 4);
                                ASSERT_EQ(got, std::bit_cast<uint32_t>(want[c])) << "pixel " << i << " channel " << c;
                            }
                        }
                    } else {
                        const uint16_t* w = weights.samples<uint16_t>().data();
                        composeBlendAlphaRgba8(flags, uint32_t(op), out.data(), bg.bytes().data(), fg.bytes().data(), w,
                                               perPixel);
                        for (uint32_t i = 0; i < 256; ++i) {
                            uint8_t want[4];
                            ref::composePixelRgba8(flags, op, bg.bytes().data() + 4 * i, fg.bytes().data() + 4 * i,
                                                   result.bytes().data() + 4 * i, w[perPixel != 0 ? i : i % 8], want);
                            for (uint32_t c = 0; c < 4; ++c) {
                                ASSERT_EQ(out[4 * i + c], want[c]) << "pixel " << i << " channel " << c;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Hand-worked pixels of the post-pass: uniform tiles, one pixel checked.
TEST(BlendFrame, ComposeAlphaLiteralPixels) {
    ScopedMxcsrPolicy policy;
    struct Case8 {
        const char* name;
        uint32_t flags;
        BlendOp op;
        uint8_t bg[4], fg[4], result[4];
        uint16_t w;
        uint8_t want[4];
    };
    const Case8 kCases8[] = {
        // ao16 = 16383 +u 32896 = 49279: 192; byte by byte: 191.
        {"Copy, fa 128 over ba 128", AlphaVaries, BlendOp::Copy, {0, 0, 0, 128}, {0, 0, 0, 128}, {}, 0, {0, 0, 0, 192}},
        {"operation, fa 128 over ba 128",
         AlphaVaries,
         BlendOp::Screen,
         {0, 0, 0, 128},
         {0, 0, 0, 128},
         {},
         0,
         {0, 0, 0, 191}},
        // ba 0, f about one half: the foreground colour, alpha 128.
        {"Copy over ba 0",
         AlphaVaries,
         BlendOp::Copy,
         {90, 91, 92, 0},
         {10, 200, 255, 128},
         {},
         0,
         {10, 200, 255, 128}},
        // f 0 and ba 0: every coefficient 0, kb = 32768 gives the background colour, alpha 0.
        {"f 0 over ba 0", AlphaVaries, BlendOp::Copy, {90, 91, 255, 0}, {10, 200, 0, 0}, {}, 0, {90, 91, 255, 0}},
        {"operation, f 0 over ba 0",
         AlphaVaries,
         BlendOp::Screen,
         {90, 91, 255, 0},
         {10, 200, 0, 0},
         {1, 2, 3, 4},
         0,
         {90, 91, 255, 0}},
        // fa 0 over ba 100: the background.
        {"Copy, fa 0 over ba 100",
         AlphaVaries,
         BlendOp::Copy,
         {7, 77, 177, 100},
         {200, 0, 30, 0},
         {},
         0,
         {7, 77, 177, 100}},
        // Operation, no weight: each channel lerp8(Cf, B, ba15) then alpha 255: ba 255 gives B.
        {"operation over an opaque background",
         0,
         BlendOp::Screen,
         {1, 2, 3, 255},
         {9, 9, 9, 255},
         {40, 50, 60, 0},
         0,
         {40, 50, 60, 255}},
        {"operation over ba 0",
         0,
         BlendOp::Screen,
         {1, 2, 3, 0},
         {9, 19, 29, 255},
         {40, 50, 60, 0},
         0,
         {9, 19, 29, 255}},
    };
    for (const Case8& c : kCases8) {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t bg[1024], fg[1024], out[1024];
        alignas(16) uint16_t w[256];
        for (uint32_t i = 0; i < 256; ++i) {
            std::memcpy(bg + 4 * i, c.bg, 4);
            std::memcpy(fg + 4 * i, c.fg, 4);
            std::memcpy(out + 4 * i, c.result, 4);
            w[i] = c.w;
        }
        composeBlendAlphaRgba8(c.flags, uint32_t(c.op), out, bg, fg, w, 1);
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(out[4 * 77 + ch], c.want[ch]) << "channel " << ch;
    }

    struct Case32 {
        const char* name;
        uint32_t flags;
        BlendOp op;
        float bg[4], fg[4], result[4];
        float w;
        float want[4];
    };
    const Case32 kCases32[] = {
        {"f 0 over ba 0", AlphaVaries, BlendOp::Copy, {0.5f, 0.25f, 1, 0}, {0.75f, 1, 0, 0}, {}, 0, {0, 0, 0, 0}},
        {"operation, f 0 over ba 0",
         MaskWeight,
         BlendOp::Screen,
         {0.5f, 0.25f, 1, 0},
         {0.75f, 1, 0, 1},
         {1, 1, 1, 1},
         0,
         {0, 0, 0, 0}},
        // ba x B + (1 - ba) x Cf, alpha exactly 1.
        {"operation, no weight",
         0,
         BlendOp::Screen,
         {0, 0, 0, 0.5f},
         {0.25f, 0.5f, 1, 1},
         {0.75f, 0.5f, 0, 0},
         0,
         {0.5f, 0.5f, 0.5f, 1}},
        // ba 0, f 0.5: the foreground colour, alpha 0.5.
        {"Copy over ba 0",
         MaskWeight,
         BlendOp::Copy,
         {0.1f, 0.2f, 0.3f, 0},
         {0.25f, 0.5f, 0.75f, 1},
         {},
         0.5f,
         {0.25f, 0.5f, 0.75f, 0.5f}},
        {"operation over ba 0",
         MaskWeight,
         BlendOp::Screen,
         {0.1f, 0.2f, 0.3f, 0},
         {0.25f, 0.5f, 0.75f, 1},
         {0.9f, 0.9f, 0.9f, 0},
         0.5f,
         {0.25f, 0.5f, 0.75f, 0.5f}},
        // ba 1: f x B + (1 - f) x Cb, alpha 1.
        {"operation over an opaque background",
         MaskWeight,
         BlendOp::Screen,
         {0, 0.5f, 1, 1},
         {0.3f, 0.3f, 0.3f, 1},
         {1, 0.5f, 0, 0},
         0.25f,
         {0.25f, 0.5f, 0.75f, 1}},
    };
    for (const Case32& c : kCases32) {
        SCOPED_TRACE(c.name);
        alignas(16) float bg[1024], fg[1024], out[1024], w[256];
        for (uint32_t i = 0; i < 256; ++i) {
            std::memcpy(bg + 4 * i, c.bg, 16);
            std::memcpy(fg + 4 * i, c.fg, 16);
            std::memcpy(out + 4 * i, c.result, 16);
            w[i] = c.w;
        }
        composeBlendAlphaRgba32f(c.flags, uint32_t(c.op), reinterpret_cast<uint8_t*>(out),
                                 reinterpret_cast<const uint8_t*>(bg), reinterpret_cast<const uint8_t*>(fg), w, 1);
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(out[4 * 77 + ch], c.want[ch]) << "channel " << ch;
    }
}

// ---- Hand-worked tiles through the kernels --------------------------------------------------------------

TEST(BlendFrame, CopyLiteralTiles) {
    struct Case {
        const char* name;
        const Format& format;
        uint32_t q;
        float opacity;  // -1: q / 65535
        uint32_t flags;
        float bg[4], fg[4];  // bytes for Rgba8
        float want[4];
    };
    const Case kCases[] = {
        // Unweighted with a half-transparent foreground: the alpha bytes add with byte saturation.
        {"Rgba8 fa 128 over ba 128", kRgba8, 65535, -1, 0, {1, 2, 3, 128}, {40, 50, 60, 128}, {40, 50, 60, 191}},
        {"Rgba8 WeightByAlpha fa 128 over ba 128",
         kRgba8,
         65535,
         -1,
         WeightByAlpha,
         {0, 100, 255, 128},
         {255, 200, 0, 128},
         {128, 150, 127, 191}},
        // Opacity 0.5: colour halfway, alpha fa x (1 - ba) x w.
        {"Rgba32f w 0.5, fa 0.5 over ba 0",
         kRgba32f,
         32768,
         0.5f,
         0,
         {0.25f, 0.5f, 1, 0},
         {0.75f, 1, 0, 0.5f},
         {0.5f, 0.75f, 0.5f, 0.25f}},
        // 65534 counts as one: an opaque foreground is copied.
        {"Rgba8 opacity 65534", kRgba8, 65534, -1, 0, {1, 2, 3, 4}, {40, 50, 60, 255}, {40, 50, 60, 255}},
        {"Rgba32f opacity 65534",
         kRgba32f,
         65534,
         -1,
         0,
         {0.1f, 0.2f, 0.3f, 0.4f},
         {0.7f, 0.8f, 0.9f, 1},
         {0.7f, 0.8f, 0.9f, 1}},
        // Opacity 1 (of 65535) gives the background, whatever the flags.
        {"Rgba8 opacity 1",
         kRgba8,
         1,
         -1,
         KeepBackgroundAlpha | ClipRect,
         {1, 2, 3, 4},
         {40, 50, 60, 255},
         {1, 2, 3, 4}},
        {"Rgba32f opacity 1",
         kRgba32f,
         1,
         -1,
         KeepBackgroundAlpha | ClipRect,
         {0.1f, 0.2f, 0.3f, 0.4f},
         {0.7f, 0.8f, 0.9f, 1},
         {0.1f, 0.2f, 0.3f, 0.4f}},
        // An opaque foreground at full opacity, background alpha kept.
        {"Rgba8 foreground copy, alpha kept",
         kRgba8,
         65535,
         -1,
         KeepBackgroundAlpha,
         {1, 2, 3, 4},
         {40, 50, 60, 255},
         {40, 50, 60, 4}},
        // A transparent foreground under WeightByAlpha: the background.
        {"Rgba32f transparent under WeightByAlpha",
         kRgba32f,
         65535,
         -1,
         WeightByAlpha | KeepBackgroundAlpha,
         {0.1f, 0.2f, 0.3f, 0.4f},
         {0.7f, 0.8f, 0.9f, 0},
         {0.1f, 0.2f, 0.3f, 0.4f}},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const int32_t clip[4] = {0, 0, 32, 16};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ImageShape shape{c.format.format, 5, 4};
        RowImage bg(shape), fg(shape), want(shape);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    if (isFloat(c.format)) {
                        bg.f32(x, y, ch) = c.bg[ch];
                        fg.f32(x, y, ch) = c.fg[ch];
                        want.f32(x, y, ch) = c.want[ch];
                    } else {
                        bg.u8(x, y, ch) = uint8_t(c.bg[ch]);
                        fg.u8(x, y, ch) = uint8_t(c.fg[ch]);
                        want.u8(x, y, ch) = uint8_t(c.want[ch]);
                    }
                }
            }
        }
        bench.expectSameOnAllPaths({.opCode = c.format.opCode,
                                    .kernel = c.format.kernel,
                                    .output = shape,
                                    .inputs = {bg, fg},
                                    .params = test::paramBytes(makeParams(c.q, c.flags, clip, c.opacity))},
                                   want);
    }
}

// ---- Set-up -------------------------------------------------------------------------------------------

TEST(BlendFrame, SetUpWritesOnlyItsValues) {
    struct Case {
        uint32_t q;
        uint32_t rgba8Flags, rgba32fFlags;  // beyond modeFlags
        uint16_t o15;
    };
    const Case kCases[] = {
        {65535, 0, 0, 32767},
        {65534, 0, 0, 32767},
        {65533, OpacityWeight, OpacityWeight, 32766},
        {2, OpacityWeight, OpacityWeight, 1},  // 16-bit value 2: Rgba32f q & 0xfffe = 2
        {1, CopyBackground, CopyBackground, 0},
        {0, CopyBackground, CopyBackground, 0},
        {3, OpacityWeight, OpacityWeight, 1},
    };
    const int32_t clip[4] = {-3, 5, 70000, 12};
    const uint32_t modeFlags = ClipRect | MaskWeight | KeepBackgroundAlpha | ComposeAlpha;
    for (const Format& f : {kRgba8, kRgba32f}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << f.name << ", opacity " << c.q);
            KernelTask task{};
            std::memset(task.parameters, 0xA5, sizeof(task.parameters));
            const BlendParams params = makeParams(c.q, modeFlags, clip);
            std::memcpy(task.parameters, &params, sizeof(params));
            KernelJob job{};
            job.task = &task;
            job.phase = PhaseRectangle;  // an empty rectangle: nothing happens
            f.kernel(&job);
            for (uint32_t i = sizeof(params); i < sizeof(task.parameters); ++i) {
                ASSERT_EQ(task.parameters[i], 0xA5) << "byte " << i;
            }
            job.phase = PhaseSetup;
            f.kernel(&job);
            const BlendSetup& s = *blendSetup(&task);
            const uint32_t extra = isFloat(f) ? c.rgba32fFlags : c.rgba8Flags;
            EXPECT_EQ(s.tileFlags, extra == CopyBackground ? extra : modeFlags | extra);
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.clipRect[i], clip[i]);
            if (isFloat(f)) {
                for (const float v : s.opacityVector.rgba32f) EXPECT_EQ(v, params.opacity);
            } else {
                for (const uint16_t v : s.opacityVector.rgba8) EXPECT_EQ(v, c.o15);
            }
            EXPECT_EQ(std::memcmp(task.parameters, &params, sizeof(params)), 0);
            for (uint32_t i = sizeof(params) + sizeof(BlendSetup); i < sizeof(task.parameters); ++i) {
                ASSERT_EQ(task.parameters[i], 0xA5) << "byte " << i;
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
