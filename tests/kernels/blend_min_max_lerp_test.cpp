// The Min, Max, LerpAll and PremultipliedOver blend kernels in Rgba8 and Rgba32f: each against its
// scalar formula through the frame's reference on all bench paths, over masks, alpha modes, opacity
// and clip, on random inputs with edge values and on every byte pair; the worked pixels of each
// operation; and the foreground pixels PremultipliedOver must give back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend_operators.h"
#include "kernels/blend_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
namespace ref = test::blend_reference;
using ref::fadd;
using ref::fmul;
using ref::fsub;
using ref::hi;

using namespace test::blend_operators;

using ref::rgba32fOperation;
using ref::rgba8Operation;

const ref::OperationUnderTest kMin8 = rgba8Operation("Min Rgba8", 0x0b1a, blendMinRgba8Entry, minMaxRgba8<false>());
const ref::OperationUnderTest kMax8 = rgba8Operation("Max Rgba8", 0x0b16, blendMaxRgba8Entry, minMaxRgba8<true>());
const ref::OperationUnderTest kLerpAll8 =
    rgba8Operation("LerpAll Rgba8", 0x0b1e, blendLerpAllRgba8Entry, lerpAllRgba8());
const ref::OperationUnderTest kOver8 =
    rgba8Operation("PremultipliedOver Rgba8", 0x0b32, blendPremultipliedOverRgba8Entry, premultipliedOverRgba8());
const ref::OperationUnderTest kMin32 =
    rgba32fOperation("Min Rgba32f", 0x0b1b, blendMinRgba32fEntry, minMaxRgba32f(false));
const ref::OperationUnderTest kMax32 =
    rgba32fOperation("Max Rgba32f", 0x0b17, blendMaxRgba32fEntry, minMaxRgba32f(true));
const ref::OperationUnderTest kLerpAll32 =
    rgba32fOperation("LerpAll Rgba32f", 0x0b1f, blendLerpAllRgba32fEntry, lerpAllRgba32f());
const ref::OperationUnderTest kOver32 = rgba32fOperation(
    "PremultipliedOver Rgba32f", 0x0b33, blendPremultipliedOverRgba32fEntry, premultipliedOverRgba32f());

// ---- The kernels against the reference ------------------------------------------------------------------

// The sweep also runs the flags the planner never gives LerpAll and PremultipliedOver (alpha modes,
// KeepBackgroundAlpha): the frame's procedure holds for them too.
TEST(BlendMinMaxLerp, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 16000;
    for (const ref::OperationUnderTest* op :
         {&kMin8, &kMax8, &kLerpAll8, &kOver8, &kMin32, &kMax32, &kLerpAll32, &kOver32}) {
        ref::expectOperationMatchesReference(bench, *op, seed);
        seed += 1000;
    }
}

TEST(BlendMinMaxLerp, EveryBytePair) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const ref::OperationUnderTest* op : {&kMin8, &kMax8, &kLerpAll8, &kOver8}) {
        ref::expectEveryBytePairMatchesReference(bench, *op);
    }
}

// Min weighed by the foreground alpha steps a byte down by an amount that depends only on the
// difference bg - min(bg, fg) and on fa: one 256 x 256 image holds every pair of them (fa = x, the
// difference y in R over bg 255 and in G over bg = y; B never above its foreground), every tile with
// a varying alpha. Keeping the background alpha, alone and behind an all-one mask, is the loop that
// computes its weights from the pixels; an opacity just below one and combining the alphas take the
// general loop.
TEST(BlendMinMaxLerp, AlphaWeightedMinOnEveryStepAndAlpha) {
    const ImageShape shape{PixelFormat::Rgba8, 8, 8};
    RowImage bg(shape), fg(shape), fullMask({PixelFormat::L16, 8, 8});
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            const uint8_t bgBytes[4] = {255, uint8_t(y), uint8_t(y), uint8_t(x ^ y)};
            const uint8_t fgBytes[4] = {uint8_t(255 - y), 0, uint8_t(y | x), uint8_t(x)};
            for (uint32_t c = 0; c < 4; ++c) {
                bg.u8(x, y, c) = bgBytes[c];
                fg.u8(x, y, c) = fgBytes[c];
            }
            fullMask.u16(x, y) = uint16_t(0x7fff | ((x & 1) << 15));  // every value one
        }
    }
    const int32_t clip[4] = {0, 0, 256, 256};
    struct Case {
        const char* name;
        uint32_t q;
        uint32_t flags;
        bool mask;
    };
    const Case kCases[] = {
        {"keeping the background alpha", 65535, WeightByAlpha | KeepBackgroundAlpha, false},
        {"keeping it behind an all-one mask", 65535, WeightByAlpha | KeepBackgroundAlpha | MaskWeight, true},
        {"opacity just below one", 65533, WeightByAlpha | KeepBackgroundAlpha, false},
        {"combining the alphas", 65535, WeightByAlpha, false},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BlendParams params = ref::operationRecord(c.q, c.flags, clip);
        const RowImage mask = c.mask ? fullMask : RowImage();
        bench.expectSameOnAllPaths({.opCode = kMin8.opCode,
                                    .kernel = kMin8.kernel,
                                    .output = shape,
                                    .inputs = {bg, fg, mask},
                                    .params = test::paramBytes(params)},
                                   ref::referenceBlendRgba8(kMin8.rgba8, params, bg, fg, mask));
    }
}

// ---- Worked pixels ---------------------------------------------------------------------------------------

TEST(BlendMinMaxLerp, WorkedPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float defaultNan = std::bit_cast<float>(0xFFC00000u);  // infinity x 0
    const ref::WorkedCase kCases[] = {
        // Min / Max Rgba8: the alpha is never the minimum or maximum of the alphas.
        {kMin8, {"fa 128 over ba 128", 0, -1, {200, 100, 50, 128}, {64, 32, 0, 128}, {64, 32, 0, 191}}},
        {kMax8, {"fa 128 over ba 128", 0, -1, {200, 100, 50, 128}, {64, 32, 0, 128}, {200, 100, 50, 191}}},
        // A transparent foreground still takes part in the colour without WeightByAlpha; alpha ba.
        {kMin8, {"transparent foreground", 0, -1, {200, 100, 50, 77}, {64, 150, 0, 0}, {64, 100, 0, 77}}},
        {kMax8, {"transparent foreground", 0, -1, {200, 100, 50, 77}, {64, 150, 0, 0}, {200, 150, 50, 77}}},
        // WeightByAlpha: a transparent tile is the background, an opaque one no foreground copy.
        {kMax8,
         {"transparent tile by alpha", WeightByAlpha, -1, {200, 100, 50, 77}, {64, 150, 0, 0}, {200, 100, 50, 77}}},
        {kMin8, {"opaque tile by alpha", WeightByAlpha, -1, {200, 100, 50, 77}, {64, 150, 0, 255}, {64, 100, 0, 255}}},
        {kMax8, {"half weight", 0, 16384, {100, 200, 0, 0}, {200, 100, 255, 255}, {150, 200, 127, 127}}},
        {kMin8, {"half weight", 0, 16384, {100, 200, 0, 255}, {200, 100, 255, 255}, {100, 150, 0, 255}}},
        // Min / Max Rgba32f: equal values and NaN give fg unweighted; weighted, NaN.
        {kMin32, {"+0 against -0", 0, -1, {0.0f, 0.5f, 2, 1}, {-0.0f, 0.5f, 3, 1}, {-0.0f, 0.5f, 2, 1}}},
        {kMax32, {"-0 against +0", 0, -1, {-0.0f, 0.5f, 2, 1}, {0.0f, 0.5f, 3, 1}, {0.0f, 0.5f, 3, 1}}},
        {kMin32, {"NaN", 0, -1, {nan, 0.25f, -inf, 1}, {0.5f, nan, 0, 1}, {0.5f, nan, -inf, 1}}},
        {kMax32, {"NaN", 0, -1, {nan, 0.25f, -inf, 1}, {0.5f, nan, 0, 1}, {0.5f, nan, 0, 1}}},
        {kMax32, {"NaN weighted", 0, 0.5f, {nan, 0.25f, 0, 1}, {0.5f, nan, 1, 1}, {nan, nan, 0.5f, 1}}},
        {kMin32, {"alpha 0.5 over 0.2", 0, -1, {0, 0, 0, 0.2f}, {0, 0, 0, 0.5f}, {0, 0, 0, (1 - 0.2f) * 0.5f + 0.2f}}},
        {kMax32, {"alpha 0.5 over 0.2", 0, -1, {0, 0, 0, 0.2f}, {0, 0, 0, 0.5f}, {0, 0, 0, (1 - 0.2f) * 0.5f + 0.2f}}},
        // LerpAll Rgba8: all four bytes, alpha included; w 0 and 32767 exact.
        {kLerpAll8, {"half weight", 0, 16384, {0, 0, 0, 0}, {255, 255, 255, 255}, {127, 127, 127, 127}}},
        {kLerpAll8, {"full weight", 0, 32767, {9, 200, 255, 1}, {201, 3, 0, 254}, {201, 3, 0, 254}}},
        {kLerpAll8, {"zero weight", 0, 0, {9, 200, 255, 1}, {201, 3, 0, 254}, {9, 200, 255, 1}}},
        // A transparent foreground pulls the colour too.
        {kLerpAll8, {"transparent foreground", 0, 16384, {0, 0, 100, 200}, {255, 100, 100, 0}, {127, 50, 100, 100}}},
        // LerpAll Rgba32f: ((fg - bg) x w) + bg in every lane.
        {kLerpAll32, {"half weight", 0, 0.5f, {0, 1, 0.5f, 1}, {1, 0.5f, 0.5f, 0}, {0.5f, 0.75f, 0.5f, 0.5f}}},
        {kLerpAll32,
         {"zero weight", 0, 0, {0, 1, 0.5f, 1}, {inf, nan, 0.25f, -inf}, {defaultNan, nan, 0.5f, defaultNan}}},
        // PremultipliedOver Rgba8.
        {kOver8, {"over opaque", 0, -1, {200, 100, 50, 255}, {64, 32, 0, 128}, {163, 81, 24, 255}}},
        {kOver8, {"over ba 128", 0, -1, {200, 100, 50, 128}, {64, 32, 0, 128}, {163, 81, 24, 191}}},
        {kOver8, {"over ba 128, half weight", 0, 16384, {200, 100, 50, 128}, {64, 32, 0, 128}, {182, 91, 37, 160}}},
        {kOver8, {"fa 0 adds", 0, -1, {200, 100, 50, 77}, {100, 200, 10, 0}, {255, 255, 60, 77}}},
        {kOver8, {"nothing over", 0, -1, {200, 100, 50, 77}, {0, 0, 0, 0}, {200, 100, 50, 77}}},
        {kOver8, {"zero weight", 0, 0, {200, 1, 255, 77}, {9, 200, 0, 255}, {200, 1, 255, 77}}},
        {kOver8, {"full weight", 0, 32767, {200, 1, 255, 77}, {9, 200, 0, 255}, {9, 200, 0, 255}}},
        {kOver8, {"foreground copy", KeepBackgroundAlpha, -1, {200, 1, 255, 77}, {9, 200, 0, 255}, {9, 200, 0, 77}}},
        // PremultipliedOver Rgba32f: ((1 - fa) x bg) + fg; weighted, stepped from bg by w.
        {kOver32, {"fa 0.5", 0, -1, {1, 0.5f, 0, 0.5f}, {0.25f, 0, 0.5f, 0.5f}, {0.75f, 0.25f, 0.5f, 0.75f}}},
        {kOver32,
         {"fa 0.5, half weight", 0, 0.5f, {1, 0.5f, 0, 0.5f}, {0.25f, 0, 0.5f, 0.5f}, {0.875f, 0.375f, 0.25f, 0.625f}}},
        {kOver32,
         {"foreground copy", KeepBackgroundAlpha, -1, {nan, 2, 3, 0.5f}, {0.25f, -1, inf, 1}, {0.25f, -1, inf, 0.5f}}},
    };
    ref::expectWorkedPixels(kCases);
}

// PremultipliedOver inside a tile whose foreground alpha varies (no fast copy): every pixel with an
// opaque foreground gives exactly the foreground (Rgba8 alpha 255 too; Rgba32f colour lanes over a
// finite background), whatever the background.
TEST(BlendMinMaxLerp, PremultipliedOverGivesOpaqueForegroundPixels) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const int32_t clip[4] = {0, 0, 32, 32};
    for (const ref::OperationUnderTest* op : {&kOver8, &kOver32}) {
        SCOPED_TRACE(op->name);
        const bool isFloat = op->format == PixelFormat::Rgba32f;
        const ImageShape shape{op->format, 5, 5};
        // Finite backgrounds (huge values and denormals included); Rgba32f foregrounds in [0, 1),
        // where 0 x bg + fg is fg bit for bit.
        test::RandomOptions finite, ordinary;
        finite.nonFinite = false;
        ordinary.edgeEvery = isFloat ? 0 : 8;
        const RowImage bg = test::randomImage(shape, 41, finite);
        RowImage fg = test::randomImage(shape, 42, ordinary);
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                const bool opaque = (x + y) % 3 != 0;
                if (isFloat) {
                    if (opaque) fg.f32(x, y, 3) = 1.0f;
                } else {
                    if (opaque) fg.u8(x, y, 3) = 255;
                }
            }
        }
        const RowImage out = bench.run({.opCode = op->opCode,
                                        .kernel = op->kernel,
                                        .output = shape,
                                        .inputs = {bg, fg},
                                        .params = test::paramBytes(ref::operationRecord(65535, 0, clip))});
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                if ((x + y) % 3 == 0) continue;
                for (uint32_t ch = 0; ch < (isFloat ? 3u : 4u); ++ch) {
                    if (isFloat) {
                        ASSERT_TRUE(ref::sameValue(out.f32(x, y, ch), fg.f32(x, y, ch))) << x << ", " << y;
                    } else {
                        ASSERT_EQ(out.u8(x, y, ch), fg.u8(x, y, ch)) << x << ", " << y << " channel " << ch;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace velnorath
