// The Multiply, Screen and Overlay blend kernels in Rgba8 and Rgba32f: each against its scalar
// formula through the frame's reference on all bench paths, over masks, alpha modes, opacity and
// clip, on random inputs with edge values; and the worked pixels of each operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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
using ref::fmul;
using ref::fsub;
using ref::hi;

using namespace test::blend_operators;

// The opcode, the kernel entry and the scalar formula must all name the same operation, since the
// tests take them from here as one unit. The byte formula widens with x 257, so 255 becomes 65535:
// 128 x 128 is hi(32896, 32896) = 16512, and >> 8 gives 64; 100 x 100 gives 10078 and then 39,
// truncated rather than rounded.
const ref::OperationUnderTest kMultiply8 =
    ref::rgba8Operation("Multiply Rgba8", 0x0b0e, blendMultiplyRgba8Entry, multiplyRgba8());
// Truncation makes this formula depend on which operand is the background. With bg 128 and fg 2
// the added term is 255 >> 8 = 0 and the result stays 128; swapped, bg 2 and fg 128 add 127 and
// give 129. The two inputs must therefore not be exchanged.
const ref::OperationUnderTest kScreen8 =
    ref::rgba8Operation("Screen Rgba8", 0x0b2a, blendScreenRgba8Entry, screenRgba8());
// The background byte picks the half. Doubling 127 gives 254, which the + 1 for values from 128 up
// lifts to 255, so bg 127 returns the foreground unchanged: fg 77 stays 77, where a factor of 254
// would give 76. From bg 128 up both inputs and the result are inverted, so bg 128 with fg 99 also
// gives 99.
const ref::OperationUnderTest kOverlay8 =
    ref::rgba8Operation("Overlay Rgba8", 0x0b26, blendOverlayRgba8Entry, overlayRgba8());
// The clamped argument is left at its default of false, so results may leave [0, 1]: 2 x 3 stays 6
// and -1 x 4 stays -4.
const ref::OperationUnderTest kMultiply32 = ref::rgba32fOperation("Multiply Rgba32f", 0x0b0f, blendMultiplyRgba32fEntry,
                                                                  formulaRgba32f(BlendOp::Multiply, multiply32f));
const ref::OperationUnderTest kScreen32 = ref::rgba32fOperation("Screen Rgba32f", 0x0b2b, blendScreenRgba32fEntry,
                                                                formulaRgba32f(BlendOp::Screen, screen32f));
// A background of exactly 0.5 fails bg < 0.5 and takes the inverted branch. There fg 0.1f passes
// through 1 - fg, which rounds it to a coarser step, so the result lies three float steps above
// 0.1f instead of on it.
const ref::OperationUnderTest kOverlay32 = ref::rgba32fOperation("Overlay Rgba32f", 0x0b27, blendOverlayRgba32fEntry,
                                                                 formulaRgba32f(BlendOp::Overlay, overlay32f));

// ---- The kernels against the reference ------------------------------------------------------------------

TEST(BlendMultiplyScreen, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    uint32_t seed = 3000;
    // The list is kept by hand: an operation missing here gets no random comparison. Its order
    // also decides the seeds.
    for (const ref::OperationUnderTest* op :
         {&kMultiply8, &kScreen8, &kOverlay8, &kMultiply32, &kScreen32, &kOverlay32}) {
        ref::expectOperationMatchesReference(bench, *op, seed);
        // Moves every operation to its own seed; inserting one in the middle of the list changes
        // the random inputs of those after it.
        seed += 1000;
    }
}

// Bytes allow all 256 x 256 = 65536 background and foreground pairs to be tried, which catches an
// error at a single pair that random pixels can miss. Floats have no such small set, so the
// Rgba32f operations are left out.
TEST(BlendMultiplyScreen, EveryBytePair) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const ref::OperationUnderTest* op : {&kMultiply8, &kScreen8, &kOverlay8}) {
        ref::expectEveryBytePairMatchesReference(bench, *op);
    }
}

// ---- Worked pixels ---------------------------------------------------------------------------------------

float after(float x, uint32_t steps) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) + steps); }

// Each case: three channel pairs of one operation; no mask: Unweighted, a mask value: the channel
// weights kC = kA = that value (opaque foreground).
TEST(BlendMultiplyScreen, WorkedPixels) {
    // As an Overlay background, NaN fails bg < 0.5 and so reaches the inverted branch, which must
    // still yield NaN.
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // Built from bits because the payload matters: A ends in 1 and B in 2, so a result shows which
    // operand it came from. The quiet twin differs only in the set bit 0x00400000.
    const float snanA = std::bit_cast<float>(0x7F800001u), qnanA = std::bit_cast<float>(0x7FC00001u);
    const float snanB = std::bit_cast<float>(0x7FA00002u), qnanB = std::bit_cast<float>(0x7FE00002u);
    const ref::WorkedCase kCases[] = {
        // Multiply Rgba8.
        {kMultiply8, {"identities and zero", 0, -1, {77, 255, 200, 255}, {255, 77, 0, 255}, {77, 77, 0, 255}}},
        {kMultiply8, {"products", 0, -1, {128, 100, 0, 255}, {128, 100, 200, 255}, {64, 39, 0, 255}}},
        {kMultiply8, {"full weight keeps bg 1", 0, 32767, {1, 200, 9, 0}, {0, 255, 255, 255}, {1, 200, 9, 255}}},
        {kMultiply8, {"full weight keeps ba 254", 0, 32767, {50, 0, 0, 254}, {255, 0, 0, 255}, {50, 0, 0, 254}}},
        {kMultiply8, {"half weight over ba 0", 0, 16384, {10, 20, 30, 0}, {255, 255, 255, 255}, {10, 20, 30, 127}}},
        {kMultiply8, {"half weight over ba 100", 0, 16384, {10, 20, 30, 100}, {255, 255, 255, 255}, {10, 20, 30, 177}}},
        {kMultiply8, {"fg 255 at any weight", 0, 12345, {0, 128, 255, 255}, {255, 255, 255, 255}, {0, 128, 255, 255}}},
        {kMultiply8, {"zero weight", 0, 0, {10, 20, 30, 40}, {0, 0, 0, 255}, {10, 20, 30, 40}}},
        // Screen Rgba8.
        {kScreen8, {"identities", 0, -1, {77, 0, 255, 255}, {0, 255, 100, 255}, {77, 255, 255, 255}}},
        {kScreen8, {"sums", 0, -1, {128, 100, 2, 255}, {128, 100, 128, 255}, {191, 161, 129, 255}}},
        {kScreen8, {"not symmetric", 0, -1, {128, 0, 0, 255}, {2, 0, 0, 255}, {128, 0, 0, 255}}},
        {kScreen8, {"fa 128 over ba 128", 0, -1, {0, 0, 0, 128}, {0, 0, 0, 128}, {0, 0, 0, 191}}},
        {kScreen8, {"full weight", 0, 32767, {0, 77, 0, 0}, {1, 0, 0, 255}, {0, 77, 0, 255}}},
        {kScreen8, {"full weight over ba 254", 0, 32767, {0, 77, 0, 254}, {1, 0, 0, 255}, {0, 77, 0, 255}}},
        {kScreen8, {"half weight over ba 0", 0, 16384, {10, 20, 30, 0}, {0, 0, 0, 255}, {10, 20, 30, 127}}},
        {kScreen8, {"half weight over ba 100", 0, 16384, {10, 20, 30, 100}, {0, 0, 0, 255}, {10, 20, 30, 177}}},
        {kScreen8, {"zero weight", 0, 0, {10, 20, 30, 40}, {255, 255, 255, 255}, {10, 20, 30, 40}}},
        // Overlay Rgba8.
        {kOverlay8, {"bg 0, 255 and 127", 0, -1, {0, 255, 127, 255}, {200, 10, 77, 255}, {0, 255, 77, 255}}},
        {kOverlay8, {"bg 128, 63, 64", 0, -1, {128, 63, 64, 255}, {99, 255, 255, 255}, {99, 126, 129, 255}}},
        {kOverlay8, {"threshold", 0, -1, {127, 128, 129, 255}, {255, 0, 0, 255}, {255, 0, 2, 255}}},
        {kOverlay8, {"both halves", 0, -1, {192, 100, 200, 255}, {0, 100, 100, 255}, {129, 79, 188, 255}}},
        {kOverlay8, {"half weight over ba 0", 0, 16384, {0, 255, 0, 0}, {50, 50, 50, 255}, {0, 255, 0, 127}}},
        {kOverlay8, {"half weight over ba 100", 0, 16384, {0, 255, 0, 100}, {50, 50, 50, 255}, {0, 255, 0, 177}}},
        {kOverlay8, {"full weight over ba 254", 0, 32767, {100, 0, 0, 254}, {100, 0, 0, 255}, {79, 0, 0, 255}}},
        {kOverlay8, {"zero weight", 0, 0, {10, 20, 30, 40}, {255, 255, 255, 255}, {10, 20, 30, 40}}},
        // Rgba32f, unclamped.
        {kMultiply32, {"products", 0, -1, {2, 0.5f, -1, 1}, {3, 0.5f, 4, 1}, {6, 0.25f, -4, 1}}},
        {kScreen32, {"sums", 0, -1, {2, 0.25f, 0, 1}, {3, 0.5f, 0, 1}, {-1, 0.625f, 0, 1}}},
        {kOverlay32, {"branches", 0, -1, {0.25f, 0.5f, 2, 1}, {0.5f, 0.1f, 3, 1}, {0.25f, after(0.1f, 3), -3, 1}}},
        {kOverlay32, {"negative and NaN", 0, -1, {-1, nan, 0.5f, 1}, {0.5f, 0.3f, 0.5f, 1}, {-1, nan, 0.5f, 1}}},
        // Two NaNs: the foreground's, quieted, wherever it is the first operand.
        {kMultiply32, {"NaN payloads", 0, -1, {snanA, snanA, 1, 1}, {snanB, 1, snanB, 1}, {qnanB, qnanA, qnanB, 1}}},
        {kScreen32, {"NaN payloads", 0, -1, {snanA, snanA, 1, 1}, {snanB, 1, snanB, 1}, {qnanB, qnanA, qnanB, 1}}},
        {kOverlay32, {"NaN payloads", 0, -1, {snanA, snanA, 0.25f, 1}, {snanB, 1, snanB, 1}, {qnanB, qnanA, qnanB, 1}}},
        // The frame's weighting: ((r - b) x w) + b, alpha ((1 - ba) x w) x fa + ba.
        {kScreen32, {"weighted", 0, 0.5f, {0.25f, 2, 0, 0.5f}, {0.5f, 3, 1, 1}, {0.4375f, 0.5f, 0.5f, 0.75f}}},
    };
    // Full weight is 32767, not 32768, and the operations differ there. Over ba 254, Multiply has
    // d = 255, and hi(256, 32767) >> 7 is 0, so alpha stays 254; Screen gets hi(32766, 257) >> 7 =
    // 1 and reaches 255.
    ref::expectWorkedPixels(kCases);
}

}  // namespace
}  // namespace velnorath
