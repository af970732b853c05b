// The Divide and SoftLight blend kernels in Rgba8 and Rgba32f (Divide with its clamped and
// unclamped twins, reached through the entry that reads clampToUnit): each against its scalar
// formula through the frame's reference on all bench paths, over masks, alpha modes, opacity and
// clip, on random inputs with edge values (zero divisors, NaN, infinities, denormals); and the
// worked pixels of each operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend_operators.h"
#include "kernels/blend_reference.h"
#include "runtime/cpu_features.h"
#include "support/kernel_bench.h"

namespace velnorath {
namespace {

using test::KernelBench;
namespace ref = test::blend_reference;
using ref::fadd;
using ref::fdiv;
using ref::fmaxps;
using ref::fmul;
using ref::fsub;
using ref::hi;

using namespace test::blend_operators;

const ref::OperationUnderTest kDivide8 =
    ref::rgba8Operation("Divide Rgba8", 0x0b22, blendDivideRgba8Entry, divideRgba8());
const ref::OperationUnderTest kSoftLight8 =
    ref::rgba8Operation("SoftLight Rgba8", 0x0b2e, blendSoftLightRgba8Entry, softLightRgba8());
const ref::OperationUnderTest kDivide32 = ref::rgba32fOperation(
    "Divide Rgba32f unclamped", 0x0b23, blendDivideRgba32fEntry, formulaRgba32f(BlendOp::Divide, divide32f));
const ref::OperationUnderTest kDivideClamped32 = ref::rgba32fOperation(
    "Divide Rgba32f clamped", 0x0b23, blendDivideRgba32fEntry, formulaRgba32f(BlendOp::Divide, divide32f, true), 1);
const ref::OperationUnderTest kSoftLight32 = ref::rgba32fOperation(
    "SoftLight Rgba32f", 0x0b2f, blendSoftLightRgba32fEntry, formulaRgba32f(BlendOp::SoftLight, softLight32f));

// ---- The kernels against the reference ------------------------------------------------------------------

TEST(BlendDivideSoftLight, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 9000;
    for (const ref::OperationUnderTest* op : {&kDivide8, &kSoftLight8, &kDivide32, &kDivideClamped32, &kSoftLight32}) {
        ref::expectOperationMatchesReference(bench, *op, seed);
        seed += 1000;
    }
}

TEST(BlendDivideSoftLight, EveryBytePair) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const ref::OperationUnderTest* op : {&kDivide8, &kSoftLight8})
        ref::expectEveryBytePairMatchesReference(bench, *op);
}

// The unweighted Rgba8 quotient is 255 bg / fg rounded half up, except on some exact halves, which
// round down.
TEST(BlendDivideSoftLight, Rgba8QuotientDiffersOnlyOnExactHalves) {
    ScopedMxcsrPolicy policy;
    for (uint32_t fg = 1; fg < 256; ++fg) {
        for (uint32_t bg = 0; bg < 256; ++bg) {
            const uint32_t twice = 510 * bg / fg;  // floor(2 x 255 bg / fg)
            const bool exactHalf = (510 * bg) % fg == 0 && twice % 2 == 1;
            const uint32_t roundedUp = std::min(255u, (twice + 1) / 2);
            const uint32_t got = divideUnweighted(bg, fg);
            ASSERT_TRUE(got == roundedUp || (exactHalf && got + 1 == roundedUp))
                << "bg " << bg << ", fg " << fg << ": " << got << ", rounded half up " << roundedUp;
        }
    }
}

// ---- Worked pixels ---------------------------------------------------------------------------------------

TEST(BlendDivideSoftLight, WorkedPixels) {
    const float nan = std::bit_cast<float>(0x7FC00000u), big = 16777216.0f;
    const float snanA = std::bit_cast<float>(0x7F800001u), qnanA = std::bit_cast<float>(0x7FC00001u);
    const float snanB = std::bit_cast<float>(0x7FA00002u), qnanB = std::bit_cast<float>(0x7FE00002u);
    const ref::WorkedCase kCases[] = {
        // Divide Rgba8, unweighted: the zero divisor, quotients of one and more, halves rounding down.
        {kDivide8, {"one and more", 0, -1, {0, 77, 100, 255}, {0, 77, 50, 255}, {255, 255, 255, 255}}},
        {kDivide8, {"quotients", 0, -1, {128, 10, 1, 255}, {255, 255, 2, 255}, {128, 10, 127, 255}}},
        {kDivide8, {"exact half", 0, -1, {64, 0, 0, 255}, {128, 0, 0, 255}, {127, 255, 255, 255}}},
        {kDivide8, {"fa 128 over ba 128", 0, -1, {0, 0, 0, 128}, {1, 1, 1, 128}, {0, 0, 0, 191}}},
        {kDivide8, {"fa 1 over ba 0", 0, -1, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 1}}},
        // Divide Rgba8, weighted: the quotient mixed in 15-bit fixed point, the zero divisor forced.
        {kDivide8, {"full weight", 0, 32767, {100, 0, 9, 0}, {200, 0, 0, 255}, {128, 255, 255, 255}}},
        {kDivide8, {"half weight", 0, 16384, {100, 0, 9, 0}, {200, 0, 0, 255}, {114, 255, 255, 128}}},
        {kDivide8, {"half weight over ba 128", 0, 16384, {100, 0, 9, 128}, {200, 0, 0, 255}, {114, 255, 255, 192}}},
        {kDivide8, {"weight 1, zero divisor", 0, 1, {100, 50, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 0}}},
        {kDivide8, {"zero weight", 0, 0, {100, 50, 7, 40}, {0, 9, 255, 255}, {100, 50, 7, 40}}},
        // SoftLight Rgba8.
        {kSoftLight8, {"bg 0", 0, -1, {0, 0, 0, 255}, {0, 128, 255, 255}, {0, 0, 0, 255}}},
        {kSoftLight8, {"fg 0", 0, -1, {128, 255, 0, 255}, {0, 0, 0, 255}, {64, 255, 0, 255}}},
        {kSoftLight8, {"fg 255", 0, -1, {128, 64, 1, 255}, {255, 255, 255, 255}, {181, 128, 16, 255}}},
        {kSoftLight8, {"fg 127 and 128", 0, -1, {128, 128, 77, 255}, {127, 128, 128, 255}, {128, 128, 77, 255}}},
        {kSoftLight8, {"t 126 and 129", 0, -1, {200, 200, 0, 255}, {63, 64, 0, 255}, {178, 179, 0, 255}}},
        {kSoftLight8, {"full weight", 0, 32767, {128, 64, 1, 0}, {255, 255, 255, 255}, {181, 128, 16, 255}}},
        {kSoftLight8, {"half weight over ba 0", 0, 16384, {0, 0, 0, 0}, {9, 9, 9, 255}, {0, 0, 0, 127}}},
        {kSoftLight8, {"zero weight", 0, 0, {128, 64, 1, 40}, {255, 255, 255, 255}, {128, 64, 1, 40}}},
        // Divide Rgba32f.
        {kDivide32, {"zero divisors", 0, -1, {1, 5, 1, 1}, {0, -0.0f, 2, 1}, {big, big, 0.5f, 1}}},
        {kDivideClamped32, {"zero divisors", 0, -1, {1, 5, 1, 1}, {0, -0.0f, 2, 1}, {1, 1, 0.5f, 1}}},
        {kDivide32, {"NaN, negative, equal", 0, -1, {1, 3, 0.7f, 1}, {nan, -2, 0.7f, 1}, {nan, -1.5f, 1, 1}}},
        {kDivideClamped32, {"NaN, negative, equal", 0, -1, {1, 3, 0.7f, 1}, {nan, -2, 0.7f, 1}, {0, 0, 1, 1}}},
        {kDivide32, {"alpha 2", 0, -1, {0.5f, 0.5f, 0.5f, 2}, {1, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 2}}},
        {kDivideClamped32, {"alpha clamped", 0, -1, {0.5f, 0.5f, 0.5f, 2}, {1, 1, 1, 0}, {0.5f, 0.5f, 0.5f, 1}}},
        {kDivideClamped32,
         {"tiny weight, zero divisor", 0, 1e-7f, {0.25f, 0.25f, 0.25f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}},
        {kDivideClamped32,
         {"zero weight, zero divisor", 0, 0, {0.25f, 0.25f, 0.25f, 1}, {0, 0, 0, 1}, {0.25f, 0.25f, 0.25f, 1}}},
        {kDivide32,
         {"weighted zero divisor",
          0,
          0.5f,
          {0.25f, 0.25f, 0.25f, 1},
          {0, 0, 0, 1},
          {8388608.0f, 8388608.0f, 8388608.0f, 1}}},
        // Two NaNs: Divide keeps the background's, SoftLight the foreground's, quieted.
        {kDivide32, {"NaN payloads", 0, -1, {snanA, snanA, 1, 1}, {snanB, 1, snanB, 1}, {qnanA, qnanA, qnanB, 1}}},
        {kSoftLight32, {"NaN payloads", 0, -1, {snanA, snanA, 1, 1}, {snanB, 1, snanB, 1}, {qnanB, qnanA, qnanB, 1}}},
        // SoftLight Rgba32f.
        {kSoftLight32, {"fg 0.5", 0, -1, {0.3f, 0.7f, 2, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.7f, 2, 1}}},
        {kSoftLight32, {"fg 0", 0, -1, {0.3f, -0.5f, 0.25f, 1}, {0, 0, 0, 1}, {0.3f * 0.3f, 0.25f, 0.0625f, 1}}},
        {kSoftLight32, {"fg 1", 0, -1, {0.25f, 2, 0.3f, 1}, {1, 1, 1, 1}, {0.5f, std::sqrt(2.0f), std::sqrt(0.3f), 1}}},
        {kSoftLight32,
         {"negative bg", 0, -1, {-0.25f, -0.25f, 4, 1}, {0.75f, 0.25f, 0.5f, 1}, {-0.125f, -0.09375f, 4, 1}}},
    };
    ref::expectWorkedPixels(kCases);
}

}  // namespace
}  // namespace velnorath
