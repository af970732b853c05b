// The one-channel blend kernels (L16 and L32f) against a scalar reference written from the
// operators' formulas and the tile frame's rules: opacity, mask, clip rectangle, the whole-tile
// shortcuts (background copy, foreground copy, full mask), and L16 arithmetic in 16-bit lanes with
// wrap-around and saturation. Random images carry the formats' edge values (L16 above 32767, NaN,
// infinities, denormals); a table of single values checks the operators' stated end points.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/simd.h"
#include "kernels/blend/blend_gray.h"
#include "kernels/blend/blend_params.h"
#include "kernels/blend_gray_reference.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

// Ties one operator to its two entry points. The L16 kernel goes with variant 0 in blendOpCode and
// the L32f kernel with variant 1, so a caller must choose the pointer and the variant together.
struct GrayKernel {
    BlendOp op;
    const char* name;
    KernelFn l16;
    KernelFn l32f;
};
// The sweep and the missing-input test walk this whole table, while kernelOf searches it by
// operator. A new operator needs a row here before a PixelCase can name it.
const GrayKernel kKernels[] = {
    {BlendOp::Copy, "Copy", blendCopyL16Entry, blendCopyL32fEntry},
    {BlendOp::Add, "Add", blendAddL16Entry, blendAddL32fEntry},
    {BlendOp::Subtract, "Subtract", blendSubtractL16Entry, blendSubtractL32fEntry},
    {BlendOp::Multiply, "Multiply", blendMultiplyL16Entry, blendMultiplyL32fEntry},
    {BlendOp::AddSub, "AddSub", blendAddSubL16Entry, blendAddSubL32fEntry},
    {BlendOp::Max, "Max", blendMaxL16Entry, blendMaxL32fEntry},
    {BlendOp::Min, "Min", blendMinL16Entry, blendMinL32fEntry},
    {BlendOp::Divide, "Divide", blendDivideL16Entry, blendDivideL32fEntry},
    {BlendOp::Overlay, "Overlay", blendOverlayL16Entry, blendOverlayL32fEntry},
    {BlendOp::Screen, "Screen", blendScreenL16Entry, blendScreenL32fEntry},
    {BlendOp::SoftLight, "SoftLight", blendSoftLightL16Entry, blendSoftLightL32fEntry},
};

const GrayKernel& kernelOf(BlendOp op) {
    for (const GrayKernel& k : kKernels) {
        if (k.op == op) return k;
    }
    // There is no row to return a reference to, so an operator absent from kKernels ends the whole
    // test process instead of failing one case.
    std::abort();
}

using namespace test::blend_gray_reference;

// ---- Task records --------------------------------------------------------------------------------

// What the planner gives the task.
struct Frame {
    const char* name;
    float opacity;
    bool mask;
    bool clip;
    // Order is x0, y0, x1, y1, with the ends exclusive: {0, 0, 64, 64} covers the 64 x 64 image,
    // and {20, 8, 20, 40} holds no pixel.
    int32_t clipRect[4];  // without `clip`: the whole image
    uint32_t clampToUnit = 0;
    // ORed into the mode word after the mask and clip bits, so a value here must leave bits 0 and
    // 1 clear or it would switch those on. The 0x730 used below does.
    uint32_t otherModeFlags = 0;  // bits a one-channel kernel ignores
};

BlendParams paramsOf(const Frame& frame, uint32_t width, uint32_t height) {
    // Value-initialised because the whole record is later handed over as bytes; a field not
    // assigned below must not hold an indeterminate value.
    BlendParams p{};
    // Rounds to the nearest of 65536 steps: 1.0 gives 65535, 0.5 gives 32767.5 + 0.5 = 32768, and
    // 0.99999 gives 65534, one step short of full. The opacity must lie in 0..1, since a larger q
    // would spill into the upper half of the word built next.
    const uint32_t q = uint32_t(double(frame.opacity) * 65535.0 + 0.5);
    p.opacityWord = q | (q << 16);
    p.modeFlags = (frame.mask ? 0x2u : 0u) | (frame.clip ? 0x1u : 0u) | frame.otherModeFlags;
    // The float goes in unrounded beside the 16-bit word, so the two can differ slightly: 0.5
    // stays exactly 0.5 here, while the word holds 32768 of 65535.
    p.opacity = frame.opacity;
    p.clampToUnit = frame.clampToUnit;
    if (frame.clip) {
        p.clipX0 = frame.clipRect[0];
        p.clipY0 = frame.clipRect[1];
        p.clipX1 = frame.clipRect[2];
        p.clipY1 = frame.clipRect[3];
    } else {
        // Without a clip the rectangle still spans the image while bit 0 of the mode word stays
        // clear, so the record is consistent whether or not a reader looks at the flag first.
        p.clipX0 = 0;
        p.clipY0 = 0;
        p.clipX1 = int32_t(width);
        p.clipY1 = int32_t(height);
    }
    return p;
}

// ---- Images --------------------------------------------------------------------------------------

constexpr uint32_t kLog2Size = 6;  // 64 x 64: 4 x 4 tiles

// Random samples with edge values; L16 also above 32767. NOTE: every NaN becomes the default NaN:
// of two NaN operands an addition keeps either one depending on the order the compiler chose.
RowImage inputImage(PixelFormat format, uint32_t seed) {
    RowImage image = test::randomImage({format, kLog2Size, kLog2Size}, seed, {.edgeEvery = 6, .l16OutOfRange = true});
    if (format == PixelFormat::L32f) {
        for (float& v : image.samples<float>()) {
            // This is also the pattern x86 SSE arithmetic yields for an invalid operation such as
            // infinity times 0, so loaded and freshly made NaNs have the same bits there.
            if (std::isnan(v)) v = std::bit_cast<float>(0xFFC00000u);
        }
    }
    return image;
}

// A mask whose tiles, in turn: random, all full, full by the low 15 bits only (L16: 65535 among
// 32767) or of both zero signs (L32f), all zero, full but for one value just below, random again.
RowImage maskImage(PixelFormat format, uint32_t seed) {
    // Starting from random samples lets kinds 0 and 5 fall through to the default branch below and
    // write back what they read.
    RowImage mask = inputImage(format, seed);
    const bool isL16 = format == PixelFormat::L16;
    for (uint32_t ty = 0; ty < 4; ++ty) {
        for (uint32_t tx = 0; tx < 4; ++tx) {
            // Tiles are numbered row by row from 0 to 15, so kinds 0 to 3 occur three times and
            // kinds 4 and 5 twice. Tile (0, 2), for example, is number 8 and gets kind 2.
            const uint32_t kind = (tx + 4 * ty) % 6;
            for (uint32_t y = 0; y < 16; ++y) {
                for (uint32_t x = 0; x < 16; ++x) {
                    const uint32_t px = 16 * tx + x, py = 16 * ty + y;
                    const bool odd = ((x ^ y) & 1) != 0;
                    // The row length 64 is written out here, as are the 4 x 4 tiles above and the
                    // 64 x 64 passed to paramsOf in the tests; changing kLog2Size means changing
                    // these and the clip rectangles too.
                    uint32_t bits = mask.sampleBits(uint64_t(py) * 64 + px);
                    switch (kind) {
                        case 1:
                            bits = isL16 ? 32767 : 0x3F800000u;
                            break;
                        case 2:
                            // 65535 is 32767 with the top bit set, so comparing whole 16-bit
                            // values would not see this tile as full. For L32f the tile is zero by
                            // value although half of its samples have a non-zero bit pattern.
                            bits = isL16 ? (odd ? 65535 : 32767) : (odd ? 0x80000000u : 0u);
                            break;
                        case 3:
                            bits = 0;
                            break;
                        case 4:
                            // The odd value sits inside the tile, at pixel 9 * 16 + 7 = 151 of
                            // 256, so a full-mask check that looked at just the first row or the
                            // corners would wrongly take the shortcut. 0x3F7FFFFF is the largest
                            // float below 1.
                            bits = isL16 ? (x == 7 && y == 9 ? 32766 : 32767)
                                         : (x == 7 && y == 9 ? 0x3F7FFFFFu : 0x3F800000u);
                            break;
                        default:
                            break;
                    }
                    mask.setSampleBits(uint64_t(py) * 64 + px, bits);
                }
            }
        }
    }
    return mask;
}

// The rectangles are chosen against the 16-pixel tile grid. {5, 9, 43, 60} cuts its border tiles
// and covers others whole; {16, 3, 48, 33} is aligned in x but takes a single row, 32, of the
// third tile row; {16, 16, 48, 48} is exactly the four middle tiles.
const Frame kFrames[] = {
    {"full opacity", 1.0f, false, false, {}},
    {"half opacity", 0.5f, false, false, {}},
    {"mask", 1.0f, true, false, {}},
    {"mask and opacity", 0.3f, true, false, {}},
    {"zero opacity with mask and clip", 0.0f, true, true, {5, 9, 43, 60}},
    {"opacity 1/65535", 1.0f / 65535.0f, false, false, {}},
    {"opacity 0.99999", 0.99999f, true, false, {}},
    {"clip inside tiles", 1.0f, false, true, {5, 9, 43, 60}},
    {"clip with mask and opacity", 0.7f, true, true, {16, 3, 48, 33}},
    {"clip on tile edges", 0.6f, false, true, {16, 16, 48, 48}},
    {"clip covering the image", 1.0f, true, true, {0, 0, 64, 64}},
    {"empty clip", 1.0f, false, true, {20, 8, 20, 40}},
    {"reversed clip", 0.8f, false, true, {12, 45, 4, 34}},  // reversed on both axes inside tile (0, 2)
    {"reversed rows", 1.0f, false, true, {2, 45, 30, 34}},
    {"colour and tile bits in the mode word", 1.0f, true, true, {5, 9, 43, 60}, 0, 0x730},
    {"clamp word set", 0.9f, true, false, {}, 1},
};

// ---- Tests ---------------------------------------------------------------------------------------

TEST(BlendGray, MatchesReferenceOnAllPaths) {
    KernelBench bench;  // first: the reference runs under the engine's floating-point policy
    ASSERT_TRUE(bench.valid());
    // Each image takes the next seed, 7 to 9 for L16 and 10 to 12 for L32f, so background,
    // foreground and mask are drawn independently and the same inputs return on each run.
    uint32_t seed = 7;
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f}) {
        const uint32_t variant = format == PixelFormat::L16 ? 0 : 1;
        const RowImage bg = inputImage(format, seed++);
        const RowImage fg = inputImage(format, seed++);
        const RowImage mask = maskImage(format, seed++);
        // The three images are shared by all 11 operators and 16 frames, which makes 176
        // combinations per format; the trace names the one that failed.
        for (const GrayKernel& k : kKernels) {
            for (const Frame& frame : kFrames) {
                SCOPED_TRACE(testing::Message() << k.name << (variant == 0 ? " L16" : " L32f") << ", " << frame.name);
                const BlendParams params = paramsOf(frame, 64, 64);
                std::vector<RowImage> inputs = {bg, fg};
                // The mask is the third input, so it must follow background and foreground. It is
                // added exactly when paramsOf sets the mask bit; a set bit with an empty mask is
                // left to MissingInputs.
                if (frame.mask) inputs.push_back(mask);
                bench.expectSameOnAllPaths({.opCode = blendOpCode(k.op, variant),
                                            .kernel = variant == 0 ? k.l16 : k.l32f,
                                            .output = bg.shape(),
                                            .inputs = inputs,
                                            .params = test::paramBytes(params)},
                                           referenceGrayBlend(k.op, params, bg, fg, frame.mask ? &mask : nullptr));
            }
        }
    }
}

// One pixel of a 16 x 16 tile: every pixel holds (b, f), and with a weight the mask holds W (w)
// everywhere but one far pixel, which differs so that the tile runs the weighted loop.
struct PixelCase {
    BlendOp op;
    PixelFormat format;
    // Raw sample bits, as are weight and want: the integer itself for L16, the float's bit pattern
    // for L32f.
    uint32_t b, f;
    bool weighted;
    uint32_t weight;
    uint32_t want;
    // The two rows that set this expect 1.5 and -0.5, so results outside 0..1 must come through
    // unclamped even then.
    uint32_t clampToUnit = 0;
};

// Comparing bit patterns keeps -0.0 apart from 0.0 and lets a NaN be an expected result, neither
// of which a float comparison would do.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

TEST(BlendGray, OperatorEndPoints) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const auto L16 = PixelFormat::L16;
    const auto L32f = PixelFormat::L32f;
    const auto F = bitsOf;
    // Unweighted L16 AddSub fits b + 2f - 32767: 1000 + 32766 - 32767 = 999. With weight 32767 in
    // a varying mask the same pixel gives 1000, so full weight there is not the same as no mask.
    // In the weighted Add row, half of 30000 added to 30000 is 45000, which saturates to 32767;
    // saturating the sum before weighing would end near 31383. The weighted L32f Divide goes
    // halfway from 0.25 to 16777216, and the remaining fraction is lost to float rounding.
    const PixelCase cases[] = {
        {BlendOp::Add, L16, 20000, 20000, false, 0, 32767},
        {BlendOp::Subtract, L16, 100, 200, false, 0, 0},
        {BlendOp::AddSub, L16, 1000, 16384, false, 0, 1001},
        {BlendOp::AddSub, L16, 1000, 16383, false, 0, 999},
        {BlendOp::AddSub, L16, 1000, 16383, true, 32767, 1000},
        {BlendOp::AddSub, L16, 32767, 0, true, 32767, 1},
        {BlendOp::AddSub, L16, 32767, 0, false, 0, 0},
        {BlendOp::Multiply, L16, 12345, 32767, false, 0, 12345},
        {BlendOp::Multiply, L16, 12345, 0, false, 0, 0},
        {BlendOp::Multiply, L16, 0, 12345, false, 0, 0},
        {BlendOp::Multiply, L16, 32767, 12345, false, 0, 12345},
        {BlendOp::Screen, L16, 0, 12345, false, 0, 12345},
        {BlendOp::Screen, L16, 32767, 12345, false, 0, 32767},
        {BlendOp::Overlay, L16, 0, 20000, false, 0, 0},
        {BlendOp::Overlay, L16, 32767, 20000, false, 0, 32767},
        {BlendOp::Overlay, L16, 16383, 16384, false, 0, 16384},   // lower half: floor(16385 * 65535 / 65536)
        {BlendOp::Overlay, L16, 16384, 16383, false, 0, 16383},   // upper half: 32767 - 16384
        {BlendOp::SoftLight, L16, 8192, 0, false, 0, 2048},       // b^2
        {BlendOp::SoftLight, L16, 8192, 32767, false, 0, 16384},  // sqrt(b)
        {BlendOp::Divide, L16, 0, 0, false, 0, 32767},
        {BlendOp::Divide, L16, 12345, 0, false, 0, 32767},
        {BlendOp::Divide, L16, 16384, 32767, false, 0, 16384},
        {BlendOp::Divide, L16, 1, 32767, false, 0, 1},
        {BlendOp::Divide, L16, 32767, 1, false, 0, 32767},
        {BlendOp::Divide, L16, 5000, 0, true, 1, 32767},
        {BlendOp::Divide, L16, 5000, 0, true, 0, 5000},
        {BlendOp::Copy, L16, 5000, 30000, true, 0, 5000},
        {BlendOp::Copy, L16, 5000, 30000, true, 32767, 30000},
        {BlendOp::Overlay, L16, 5000, 30000, true, 0, 5000},
        {BlendOp::SoftLight, L16, 5000, 30000, true, 0, 5000},
        {BlendOp::Add, L16, 30000, 30000, true, 16384, 32767},  // scaled first, saturated after
        {BlendOp::Divide, L32f, F(0.3f), F(0.0f), false, 0, F(16777216.0f)},
        {BlendOp::Divide, L32f, F(0.3f), F(-0.0f), false, 0, F(16777216.0f)},
        {BlendOp::Divide, L32f, F(0.25f), F(0.0f), true, F(0.5f), F(8388608.0f)},
        {BlendOp::Add, L32f, F(0.8f), F(0.7f), false, 0, F(1.5f), 1},
        {BlendOp::Subtract, L32f, F(0.2f), F(0.7f), false, 0, F(-0.5f), 1},
        {BlendOp::AddSub, L32f, F(0.25f), F(0.5f), false, 0, F(0.25f)},
        {BlendOp::AddSub, L32f, F(0.25f), F(1.0f), false, 0, F(1.25f)},
        {BlendOp::AddSub, L32f, F(0.25f), F(0.0f), false, 0, F(-0.75f)},
        {BlendOp::Min, L32f, 0xFFC00000u, F(0.5f), false, 0, F(0.5f)},  // a NaN gives f
        {BlendOp::Min, L32f, F(0.5f), 0xFFC00000u, false, 0, 0xFFC00000u},
        {BlendOp::Max, L32f, 0xFFC00000u, F(0.25f), false, 0, F(0.25f)},
        {BlendOp::Min, L32f, F(-0.0f), F(0.0f), false, 0, F(0.0f)},  // two zeros give f
        {BlendOp::Max, L32f, F(0.0f), F(-0.0f), false, 0, F(-0.0f)},
        {BlendOp::SoftLight, L32f, F(-0.5f), F(0.75f), false, 0, F(-0.25f)},  // sqrt of 0, not NaN
        {BlendOp::Overlay, L32f, F(0.5f), F(0.1f), false, 0, 0x3DCCCCD0u},    // 1 - 2 (1 - f) / 2, not 2 b f
    };
    for (const PixelCase& c : cases) {
        const GrayKernel& k = kernelOf(c.op);
        const bool isL16 = c.format == PixelFormat::L16;
        SCOPED_TRACE(testing::Message() << k.name << (isL16 ? " L16" : " L32f") << ", b " << c.b << ", f " << c.f
                                        << (c.weighted ? ", weight " : "") << (c.weighted ? c.weight : 0));
        // The shape takes base-2 logarithms, so 4 and 4 make the 16 x 16 pixels, one tile, that
        // the loop below fills.
        const ImageShape shape{c.format, 4, 4};
        RowImage bg(shape), fg(shape), mask(shape);
        for (uint64_t i = 0; i < 256; ++i) {
            bg.setSampleBits(i, c.b);
            fg.setSampleBits(i, c.f);
            mask.setSampleBits(i, c.weight);
        }
        // Must differ from the weight under test, hence 1 or 0.5 in place of 0 when that weight is
        // itself 0. With a uniform mask, weight 32767 could take the full-mask shortcut and the
        // weighted arithmetic would go untested.
        const uint32_t other = isL16 ? (c.weight == 0 ? 1 : 0) : (c.weight == 0 ? F(0.5f) : 0);
        mask.setSampleBits(255, other);
        // Full opacity leaves the mask as the sole source of weight, so the expected numbers can
        // be worked out from b, f and the weight alone.
        Frame frame{"", 1.0f, c.weighted, false, {}, c.clampToUnit};
        const BlendParams params = paramsOf(frame, 16, 16);
        std::vector<RowImage> inputs = {bg, fg};
        if (c.weighted) inputs.push_back(mask);
        const RowImage out = bench.run({.opCode = blendOpCode(c.op, isL16 ? 0 : 1),
                                        .kernel = isL16 ? k.l16 : k.l32f,
                                        .output = shape,
                                        .inputs = inputs,
                                        .params = test::paramBytes(params)});
        // Pixel 0 is far from the differing mask value at pixel 255. EXPECT rather than ASSERT
        // lets the remaining rows run after a mismatch.
        EXPECT_EQ(out.sampleBits(0), c.want);
    }
}

// floor((a + 1) * b / 32768) over a grid of both factors with their ends.
TEST(BlendGray, Mul15IsTheFloorOfTheScaledProduct) {
    std::vector<uint32_t> values = {0, 1, 2, 16383, 16384, 32766, 32767};
    // Adds 33 values from 3 to 31907, giving 40 in all and 1600 ordered pairs.
    for (uint32_t v = 3; v < 32767; v += 997) values.push_back(v);
    for (uint32_t a : values) {
        // Both orders are needed because the product is not symmetric: a = 1, b = 16384 gives 2 *
        // 16384 / 32768 = 1, while a = 16384, b = 1 gives 16385 / 32768, which floors to 0.
        for (uint32_t b : values) {
            alignas(16) uint16_t lanes[8];
            store(velnorath::mul15(I16x8::broadcast(int(a)), I16x8::broadcast(int(b))), lanes);
            // The largest product, 32768 * 32767, fits in 32 unsigned bits, so the expected value
            // is exact. One lane is enough to look at, since the broadcasts put the same factors
            // in all eight.
            ASSERT_EQ(lanes[3], uint16_t(((a + 1) * b) / 32768)) << "a " << a << ", b " << b;
        }
    }
}

// Missing input tiles are never read through: a missing mask counts as none, a missing background
// or foreground as zero pixels.
TEST(BlendGray, MissingInputs) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f}) {
        const uint32_t variant = format == PixelFormat::L16 ? 0 : 1;
        const RowImage bg = inputImage(format, 41);
        const RowImage fg = inputImage(format, 42);
        // Stands in for the absent image in the reference alone; the kernel itself is given an
        // empty RowImage() in that position.
        const RowImage zero(bg.shape());
        for (const GrayKernel& k : kKernels) {
            SCOPED_TRACE(testing::Message() << k.name << (variant == 0 ? " L16" : " L32f"));
            const KernelFn kernel = variant == 0 ? k.l16 : k.l32f;
            const uint16_t opCode = blendOpCode(k.op, variant);
            // The record still asks for a mask while the reference uses the plain one. At opacity
            // 0.75 a missing mask taken as zero weight would return the background and so differ
            // from the reference.
            const BlendParams masked = paramsOf({"", 0.75f, true, false, {}}, 64, 64);
            const BlendParams plain = paramsOf({"", 0.75f, false, false, {}}, 64, 64);
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {bg, fg, RowImage()},
                                        .params = test::paramBytes(masked)},
                                       referenceGrayBlend(k.op, plain, bg, fg, nullptr));
            // Here and in the next call the empty image keeps its place in the list, because the
            // position tells background from foreground.
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {bg, RowImage()},
                                        .params = test::paramBytes(plain)},
                                       referenceGrayBlend(k.op, plain, bg, zero, nullptr));
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {RowImage(), fg},
                                        .params = test::paramBytes(plain)},
                                       referenceGrayBlend(k.op, plain, zero, fg, nullptr));
        }
    }
}

}  // namespace
}  // namespace velnorath
