// The Add, Subtract and AddSub blend kernels in Rgba8 and Rgba32f (clamped and unclamped, chosen by
// the entry): each against its scalar formula through the frame's reference on all bench paths,
// over masks, alpha modes, opacity and clip, on random inputs with edge values and on every byte
// pair; and the worked pixels of each operation.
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

namespace velnorath {
namespace {

using test::KernelBench;
namespace ref = test::blend_reference;
using ref::fadd;
using ref::fsub;
using ref::hi;

using namespace test::blend_operators;

using ref::rgba8Operation;

// An Rgba32f twin: the entry's clampToUnit and the reference's clamping alike.
ref::OperationUnderTest rgba32f(const char* name, uint32_t opCode, KernelFn kernel, bool clamped, BlendOp op,
                                float (*formula)(float, float)) {
    return ref::rgba32fOperation(name, opCode, kernel, formulaRgba32f(op, formula, clamped), clamped ? 1u : 0u);
}

// The Rgba32f kernels are reached through their entry, which picks the twin by clampToUnit.
const ref::OperationUnderTest kAdd8 = rgba8Operation("Add Rgba8", 0x0b06, blendAddRgba8Entry, addRgba8());
const ref::OperationUnderTest kSubtract8 =
    rgba8Operation("Subtract Rgba8", 0x0b0a, blendSubtractRgba8Entry, subtractRgba8());
const ref::OperationUnderTest kAddSub8 = rgba8Operation("AddSub Rgba8", 0x0b12, blendAddSubRgba8Entry, addSubRgba8());
const ref::OperationUnderTest kAdd32 =
    rgba32f("Add Rgba32f", 0x0b07, blendAddRgba32fEntry, false, BlendOp::Add, add32f);
const ref::OperationUnderTest kAddClamped32 =
    rgba32f("Add Rgba32f clamped", 0x0b07, blendAddRgba32fEntry, true, BlendOp::Add, add32f);
const ref::OperationUnderTest kSubtract32 =
    rgba32f("Subtract Rgba32f", 0x0b0b, blendSubtractRgba32fEntry, false, BlendOp::Subtract, subtract32f);
const ref::OperationUnderTest kSubtractClamped32 =
    rgba32f("Subtract Rgba32f clamped", 0x0b0b, blendSubtractRgba32fEntry, true, BlendOp::Subtract, subtract32f);
const ref::OperationUnderTest kAddSub32 =
    rgba32f("AddSub Rgba32f", 0x0b13, blendAddSubRgba32fEntry, false, BlendOp::AddSub, addSub32f);
const ref::OperationUnderTest kAddSubClamped32 =
    rgba32f("AddSub Rgba32f clamped", 0x0b13, blendAddSubRgba32fEntry, true, BlendOp::AddSub, addSub32f);

// ---- The kernels against the reference ------------------------------------------------------------------

TEST(BlendAddSubtract, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 6000;
    for (const ref::OperationUnderTest* op : {&kAdd8, &kSubtract8, &kAddSub8, &kAdd32, &kAddClamped32, &kSubtract32,
                                              &kSubtractClamped32, &kAddSub32, &kAddSubClamped32}) {
        ref::expectOperationMatchesReference(bench, *op, seed);
        seed += 1000;
    }
}

TEST(BlendAddSubtract, EveryBytePair) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const ref::OperationUnderTest* op : {&kAdd8, &kSubtract8, &kAddSub8}) {
        ref::expectEveryBytePairMatchesReference(bench, *op);
    }
}

// The twins called directly, without the entry's choice: the record's clampToUnit plays no part.
TEST(BlendAddSubtract, TwinsIgnoreTheRecordsClampWord) {
    struct Twin {
        const char* name;
        KernelFn kernel;
        bool clamped;
        float (*formula)(float, float);
        BlendOp op;
    };
    const Twin kTwins[] = {
        {"Add clamped", blendAddClampedRgba32f, true, add32f, BlendOp::Add},
        {"Add unclamped", blendAddUnclampedRgba32f, false, add32f, BlendOp::Add},
        {"Subtract clamped", blendSubtractClampedRgba32f, true, subtract32f, BlendOp::Subtract},
        {"Subtract unclamped", blendSubtractUnclampedRgba32f, false, subtract32f, BlendOp::Subtract},
        {"AddSub clamped", blendAddSubClampedRgba32f, true, addSub32f, BlendOp::AddSub},
        {"AddSub unclamped", blendAddSubUnclampedRgba32f, false, addSub32f, BlendOp::AddSub},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const int32_t clip[4] = {0, 0, 64, 64};
    uint32_t seed = 7700;
    for (const Twin& twin : kTwins) {
        SCOPED_TRACE(twin.name);
        const std::vector<test::RowImage> in = ref::operationInputs(PixelFormat::Rgba32f, seed++, false);
        // The opposite of the twin's own choice in the record.
        const BlendParams params = ref::operationRecord(40000, MaskWeight, clip, -1.0f, twin.clamped ? 0u : 1u);
        bench.expectSameOnAllPaths({.opCode = uint32_t(blendOpCode(twin.op, 3)),
                                    .kernel = twin.kernel,
                                    .output = in[0].shape(),
                                    .inputs = in,
                                    .params = test::paramBytes(params)},
                                   ref::referenceBlendRgba32f(formulaRgba32f(twin.op, twin.formula, twin.clamped),
                                                              params, in[0], in[1], in[2]));
    }
}

// ---- Worked pixels ---------------------------------------------------------------------------------------

// Each case: three channel pairs of one operation; no mask: Unweighted, a mask value: the pixel
// opacity w (weights kC = kA = w with an opaque foreground, kA = hi(fa16 x (w + 1)) otherwise).
TEST(BlendAddSubtract, WorkedPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ref::WorkedCase kCases[] = {
        // Rgba8, unweighted: saturation; alpha 255 with an opaque foreground.
        {kAdd8, {"sums saturate", 0, -1, {200, 0, 100, 17}, {200, 0, 155, 255}, {255, 0, 255, 255}}},
        {kSubtract8, {"differences saturate", 0, -1, {50, 255, 100, 17}, {100, 255, 40, 255}, {0, 0, 60, 255}}},
        {kAddSub8, {"fg 0, 255 and 127", 0, -1, {100, 100, 100, 0}, {0, 255, 127, 255}, {0, 255, 99, 255}}},
        {kAddSub8, {"fg 127 on 0, 128 on 255", 0, -1, {0, 255, 100, 0}, {127, 128, 128, 255}, {0, 255, 101, 255}}},
        // Rgba8, weighted: the term is scaled before the saturating step, not a lerp.
        {kAdd8, {"half weight", 0, 16384, {200, 100, 0, 0}, {200, 200, 255, 255}, {255, 200, 127, 127}}},
        {kSubtract8, {"half weight", 0, 16384, {100, 100, 255, 0}, {200, 100, 0, 255}, {0, 50, 255, 127}}},
        {kAddSub8, {"half weight", 0, 16384, {200, 100, 100, 128}, {0, 255, 128, 255}, {73, 227, 100, 191}}},
        {kAdd8, {"full weight", 0, 32767, {200, 10, 0, 0}, {100, 20, 255, 255}, {255, 30, 255, 255}}},
        {kAddSub8, {"full weight", 0, 32767, {100, 100, 100, 0}, {0, 127, 128, 255}, {0, 99, 101, 255}}},
        {kSubtract8, {"zero weight", 0, 0, {10, 20, 30, 40}, {255, 255, 255, 255}, {10, 20, 30, 40}}},
        {kAddSub8, {"zero weight", 0, 0, {10, 20, 30, 40}, {0, 255, 0, 255}, {10, 20, 30, 40}}},
        // Rgba8 alpha where the foreground alpha varies: unweighted ba + (hi(fa16 x (255 - ba)16) >> 8);
        // weighted at w = 32767, ba 0 and fa 1: kA = 128, t(255, 128) = 0.
        {kAdd8, {"alpha fa 128 over ba 100", 0, -1, {0, 0, 0, 100}, {0, 0, 0, 128}, {0, 0, 0, 178}}},
        {kAdd8, {"alpha fa 128 over ba 0", 0, -1, {0, 0, 0, 0}, {0, 0, 0, 128}, {0, 0, 0, 128}}},
        {kSubtract8, {"alpha fa 1 over ba 0", 0, -1, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}}},
        {kSubtract8, {"alpha fa 1 over ba 0, full weight", 0, 32767, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}}},
        // Rgba32f, through both twins.
        {kSubtract32, {"below zero", 0, -1, {0.2f, 0, 1, 1}, {0.5f, 1, -1, 1}, {0.2f - 0.5f, -1, 2, 1}}},
        {kSubtractClamped32, {"below zero", 0, -1, {0.2f, 0, 1, 1}, {0.5f, 1, -1, 1}, {0, 0, 1, 1}}},
        {kAddSub32,
         {"above one", 0, -1, {0.9f, 0.5f, 0, 1}, {0.9f, 0.25f, 0, 1}, {(0.9f + 0.9f + 0.9f) - 1, 0, -1, 1}}},
        {kAddSubClamped32, {"above one", 0, -1, {0.9f, 0.5f, 0, 1}, {0.9f, 0.25f, 0, 1}, {1, 0, 0, 1}}},
        // (1 + 1e-8) rounds to 1: fg 0.5 returns bg only up to rounding.
        {kAddSub32, {"fg one half", 0, -1, {1e-8f, 0.25f, -3, 1}, {0.5f, 0.5f, 0.5f, 1}, {0, 0.25f, -3, 1}}},
        {kAdd32, {"NaN and infinity", 0, -1, {nan, inf, -0.0f, 1}, {0.5f, -inf, -0.0f, 1}, {nan, -nan, -0.0f, 1}}},
        {kAddClamped32, {"NaN, infinity and -0", 0, -1, {nan, inf, -0.0f, 1}, {0.5f, -inf, -0.0f, 1}, {0, 0, 0, 1}}},
        // Rgba32f alpha: (1 - ba) x fa + ba.
        {kAdd32,
         {"alpha fa 0.5 over ba 0.7", 0, -1, {0, 0, 0, 0.7f}, {0, 0, 0, 0.5f}, {0, 0, 0, (1 - 0.7f) * 0.5f + 0.7f}}},
        // A mask value outside [0, 1] extrapolates: ((r - bg) x 2) + bg, alpha ((1 - ba) x 2) x fa + ba.
        {kAdd32, {"mask 2", 0, 2, {0.25f, 1, 0, 0.5f}, {0.5f, -0.25f, 0, 1}, {1.25f, 0.5f, 0, 1.5f}}},
        {kAddClamped32, {"mask 2", 0, 2, {0.25f, 1, 0, 0.5f}, {0.5f, -0.25f, 0, 1}, {1, 0.5f, 0, 1}}},
    };
    ref::expectWorkedPixels(kCases);
}

}  // namespace
}  // namespace velnorath
