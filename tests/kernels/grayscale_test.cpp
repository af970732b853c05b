// Grayscale kernels: each of the six over a table of sizes through the bench's three paths against
// a scalar reference written from the weighted-sum and flatten formulas (16-bit high products and
// signed saturating adds for Rgba8, f32 in the stated grouping for Rgba32f), seeded random
// weights and images with edge values; then the literal cases of the weights' scale and of the
// flatten's ends, and the null input tile.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/blend_reference.h"
#include "kernels/color/grayscale.h"
#include "kernels/color/grayscale_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;
using test::blend_reference::addSigned;
using test::blend_reference::fadd;
using test::blend_reference::fmaxps;
using test::blend_reference::fminps;
using test::blend_reference::fmul;
using test::blend_reference::fsub;
using test::blend_reference::hi;

struct GrayOp {
    const char* name;
    uint32_t opCode;
    KernelFn kernel;
    bool byteInput;  // Rgba8 input and u16 record, else Rgba32f input and f32 record
    bool flatten;
    bool floatOutput;  // L32f, else L16
};
constexpr GrayOp kOps[] = {
    {"grayscaleRgba8ToL16", kOpGrayscaleRgba8ToL16, grayscaleRgba8ToL16, true, false, false},
    {"grayscaleRgba32fToL32f", kOpGrayscaleRgba32fToL32f, grayscaleRgba32fToL32f, false, false, true},
    {"grayscaleRgba32fToL16", kOpGrayscaleRgba32fToL16, grayscaleRgba32fToL16, false, false, false},
    {"grayscaleFlattenRgba8ToL16", kOpGrayscaleFlattenRgba8ToL16, grayscaleFlattenRgba8ToL16, true, true, false},
    {"grayscaleFlattenRgba32fToL16", kOpGrayscaleFlattenRgba32fToL16, grayscaleFlattenRgba32fToL16, false, true, false},
    {"grayscaleFlattenRgba32fToL32f", kOpGrayscaleFlattenRgba32fToL32f, grayscaleFlattenRgba32fToL32f, false, true,
     true},
};

// The five record values, both forms.
struct Values {
    uint16_t w15[5];
    float w[5];
};

std::vector<uint8_t> recordOf(const GrayOp& op, const Values& v) {
    if (op.byteInput) {
        return test::paramBytes(GrayscaleParamsRgba8{v.w15[0], v.w15[1], v.w15[2], v.w15[3], v.w15[4]});
    }
    return test::paramBytes(GrayscaleParamsRgba32f{v.w[0], v.w[1], v.w[2], v.w[3], v.w[4]});
}

// ---- Reference ---------------------------------------------------------------------------------------

// S = sat(sat(tR + tG) + sat(tB + tA)), t_c = (b_c x 257 x w_c) >> 16; flattened, with a = A x 257,
// sat(((S + 1) mod 65536 x a) >> 16 + ((65535 - a) x level) >> 16).
uint16_t grayByte(const uint8_t px[4], const uint16_t w[5], bool flatten) {
    uint32_t t[4];
    for (int c = 0; c < 4; ++c) t[c] = hi(px[c] * 257u, w[c]);
    const uint32_t s = addSigned(addSigned(t[0], t[1]), addSigned(t[2], t[3]));
    if (!flatten) return uint16_t(s);
    const uint32_t a = px[3] * 257u;
    return uint16_t(addSigned(hi((s + 1) & 0xFFFF, a), hi(65535 - a, w[4])));
}

// CVTTSS2SI: toward zero; NaN and values outside the 32-bit range give INT32_MIN.
int32_t truncated(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
    return int32_t(v);
}

// sum = (R wR + G wG) + (B wB + A wA); flattened, (sum - level) x A + level; to L16,
// trunc(min(max(v, 0), 1) x 32767 + 0.5).
uint32_t grayFloat(const float px[4], const float w[5], bool flatten, bool floatOutput) {
    const float sum = fadd(fadd(fmul(px[0], w[0]), fmul(px[1], w[1])), fadd(fmul(px[2], w[2]), fmul(px[3], w[3])));
    const float v = flatten ? fadd(fmul(fsub(sum, w[4]), px[3]), w[4]) : sum;
    if (floatOutput) return std::bit_cast<uint32_t>(v);
    return uint32_t(truncated(fadd(fmul(fminps(fmaxps(v, 0.0f), 1.0f), 32767.0f), 0.5f))) & 0xFFFF;
}

RowImage reference(const GrayOp& op, const Values& v, const RowImage& input) {
    RowImage out(
        {op.floatOutput ? PixelFormat::L32f : PixelFormat::L16, input.shape().log2Width, input.shape().log2Height});
    for (uint32_t y = 0; y < input.height(); ++y) {
        for (uint32_t x = 0; x < input.width(); ++x) {
            const uint64_t i = uint64_t(y) * input.width() + x;
            if (op.byteInput) {
                uint8_t px[4];
                for (uint32_t c = 0; c < 4; ++c) px[c] = input.u8(x, y, c);
                out.setSampleBits(i, grayByte(px, v.w15, op.flatten));
            } else {
                float px[4];
                for (uint32_t c = 0; c < 4; ++c) px[c] = input.f32(x, y, c);
                out.setSampleBits(i, grayFloat(px, v.w, op.flatten, op.floatOutput));
            }
        }
    }
    return out;
}

// Weights in the ranges the planner writes: 15-bit values up to 32767 for the byte ops, for the
// float ops values in [0, 1] and, for L32f outputs, also beyond (the planner passes them unclamped).
Values randomValues(std::mt19937& rng, bool wide) {
    Values v{};
    std::uniform_int_distribution<uint32_t> w15(0, 32767);
    std::uniform_real_distribution<float> unit(wide ? -2.0f : 0.0f, wide ? 3.0f : 1.0f);
    for (int k = 0; k < 5; ++k) {
        v.w15[k] = uint16_t(w15(rng));
        v.w[k] = unit(rng);
    }
    return v;
}

// ---- Tests -------------------------------------------------------------------------------------------

TEST(Grayscale, EveryKernelAndSizeOnAllPaths) {
    struct Size {
        uint32_t log2Width, log2Height;
    };
    constexpr Size kSizes[] = {{4, 4}, {5, 4}, {4, 6}, {7, 5}};
    KernelBench bench;  // its floating-point policy also governs the reference
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(7);
    uint32_t seed = 1;
    for (const GrayOp& op : kOps) {
        for (Size size : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << op.name << ", " << (1u << size.log2Width) << " x " << (1u << size.log2Height));
            const ImageShape inputShape{op.byteInput ? PixelFormat::Rgba8 : PixelFormat::Rgba32f, size.log2Width,
                                        size.log2Height};
            const RowImage input = test::randomImage(inputShape, seed++);
            const Values v = randomValues(rng, op.floatOutput);
            bench.expectSameOnAllPaths(
                {.opCode = op.opCode,
                 .kernel = op.kernel,
                 .output = {op.floatOutput ? PixelFormat::L32f : PixelFormat::L16, size.log2Width, size.log2Height},
                 .inputs = {input},
                 .params = recordOf(op, v)},
                reference(op, v, input));
        }
    }
}

// L32f outputs of 32 MiB and more are stored bypassing the caches: the same bits as the plain
// stores on every path, through the plain sum and the flatten.
TEST(Grayscale, LargeL32fOutputsOnAllPaths) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    std::mt19937 rng(17);
    uint32_t seed = 100;
    for (const GrayOp& op : kOps) {
        if (op.byteInput || !op.floatOutput) continue;
        SCOPED_TRACE(op.name);
        const RowImage input = test::randomImage({PixelFormat::Rgba32f, 12, 11}, seed++);
        const Values v = randomValues(rng, true);
        bench.expectSameOnAllPaths({.opCode = op.opCode,
                                    .kernel = op.kernel,
                                    .output = {PixelFormat::L32f, 12, 11},
                                    .inputs = {input},
                                    .params = recordOf(op, v)},
                                   reference(op, v, input));
    }
}

// One pixel value over a whole 16 x 16 image; every output sample must be `want`.
struct Literal {
    const char* name;
    uint32_t op;  // index into kOps
    uint8_t byte[4];
    float px[4];
    uint16_t w15[5];
    float w[5];
    uint32_t want;  // L16 value or f32 bits
};

TEST(Grayscale, LiteralCases) {
    const uint16_t third = uint16_t(32767.0 / 3 + 0.5);  // 10922
    const float nan = std::bit_cast<float>(0x7FC00000u);
    const Literal kCases[] = {
        {"full red weight on red 255 is one below 32767", 0, {255, 0, 0, 0}, {}, {32767, 0, 0, 0, 0}, {}, 32766},
        {"red 0 gives 0", 0, {0, 255, 255, 255}, {}, {32767, 0, 0, 0, 0}, {}, 0},
        {"all four weights full saturate", 0, {255, 255, 255, 255}, {}, {32767, 32767, 32767, 32767, 0}, {}, 32767},
        {"default weights on white are four below 32767",
         0,
         {255, 255, 255, 255},
         {},
         {third, third, third, 0, 0},
         {},
         uint32_t(3 * ((65535u * third) >> 16))},
        {"flatten of an opaque pixel is the weighted sum",
         3,
         {255, 128, 0, 255},
         {},
         {third, third, third, 0, 20000},
         {},
         uint32_t(((65535u * third) >> 16) + ((128u * 257 * third) >> 16))},
        {"flatten of a transparent pixel is level - 1", 3, {255, 255, 255, 0}, {}, {32767, 0, 0, 0, 20000}, {}, 19999},
        {"flatten over level 0 of a transparent pixel is 0", 3, {255, 255, 255, 0}, {}, {32767, 0, 0, 0, 0}, {}, 0},
        {"float to L16 clamps above 1", 4, {}, {2.0f, 0.0f, 0.0f, 1.0f}, {}, {1.0f, 0, 0, 0, 0}, 32767},
        {"float to L16 clamps below 0", 4, {}, {-2.0f, 0.0f, 0.0f, 1.0f}, {}, {1.0f, 0, 0, 0, 0}, 0},
        {"float flatten to L32f does not clamp",
         5,
         {},
         {2.0f, 0.0f, 0.0f, 1.0f},
         {},
         {1.0f, 0, 0, 0, 0.5f},
         std::bit_cast<uint32_t>(2.0f)},
        {"float flatten of a transparent pixel is the level",
         5,
         {},
         {2.0f, 0.0f, 0.0f, 0.0f},
         {},
         {1.0f, 0, 0, 0, 0.25f},
         std::bit_cast<uint32_t>(0.25f)},
        {"NaN channel to L16 gives 0", 2, {}, {nan, 0.5f, 0.5f, 1.0f}, {}, {0.25f, 0.25f, 0.25f, 0, 0}, 0},
        {"NaN channel flattened to L16 gives 0", 4, {}, {nan, 0.5f, 0.5f, 1.0f}, {}, {0.25f, 0.25f, 0.25f, 0, 0}, 0},
        {"NaN channel to L32f passes", 1, {}, {nan, 0.5f, 0.5f, 1.0f}, {}, {0.25f, 0.25f, 0.25f, 0, 0}, 0x7FC00000u},
        {"NaN channel flattened to L32f passes",
         5,
         {},
         {nan, 0.5f, 0.5f, 1.0f},
         {},
         {0.25f, 0.25f, 0.25f, 0, 0},
         0x7FC00000u},
    };
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const Literal& c : kCases) {
        SCOPED_TRACE(c.name);
        const GrayOp& op = kOps[c.op];
        RowImage input({op.byteInput ? PixelFormat::Rgba8 : PixelFormat::Rgba32f, 4, 4});
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                for (uint32_t k = 0; k < 4; ++k) {
                    if (op.byteInput) {
                        input.u8(x, y, k) = c.byte[k];
                    } else {
                        input.f32(x, y, k) = c.px[k];
                    }
                }
            }
        }
        Values v{};
        std::memcpy(v.w15, c.w15, sizeof(v.w15));
        std::memcpy(v.w, c.w, sizeof(v.w));
        RowImage want({op.floatOutput ? PixelFormat::L32f : PixelFormat::L16, 4, 4});
        for (uint64_t i = 0; i < want.sampleCount(); ++i) want.setSampleBits(i, c.want);
        bench.expectSameOnAllPaths({.opCode = op.opCode,
                                    .kernel = op.kernel,
                                    .output = want.shape(),
                                    .inputs = {input},
                                    .params = recordOf(op, v)},
                                   want);
    }
}

// A tile call without an input tile (its batch got no pixel memory) writes zero pixels; so does a
// rectangle call over an input without pixel memory.
TEST(Grayscale, NullInputTileGivesZeroPixels) {
    for (const GrayOp& op : kOps) {
        SCOPED_TRACE(op.name);
        KernelTask task{};
        ImageBuffer output{};
        output.format = uint8_t(op.floatOutput ? PixelFormat::L32f : PixelFormat::L16);
        task.output = &output;
        const Values v{{32767, 32767, 32767, 32767, 32767}, {1, 1, 1, 1, 1}};
        const std::vector<uint8_t> record = recordOf(op, v);
        std::memcpy(task.parameters, record.data(), record.size());
        alignas(16) uint8_t tile[1024];
        std::memset(tile, test::kCanaryByte, sizeof(tile));
        KernelJob job{};
        job.task = &task;
        job.phase = PhaseSetup | PhaseTile;
        job.outputTile = tile;
        op.kernel(&job);
        const uint32_t bytes = op.floatOutput ? 1024 : 512;
        for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(tile[i], 0) << "byte " << i;
        for (uint32_t i = bytes; i < sizeof(tile); ++i) ASSERT_EQ(tile[i], test::kCanaryByte) << "byte " << i;
        if (op.byteInput) continue;
        // The rectangle call of the Rgba32f-input kernels: the second tile of a 64 x 16 output from
        // an input without pixel memory, its neighbours untouched.
        alignas(16) uint8_t image[4 * 1024];
        std::memset(image, test::kCanaryByte, sizeof(image));
        output.data = image;
        output.log2Width = 6;
        output.log2Height = 4;
        ImageBuffer input{};
        input.format = uint8_t(PixelFormat::Rgba32f);
        input.log2Width = 6;
        input.log2Height = 4;
        task.inputs[0] = &input;
        task.inputs[1] = task.inputs[2] = nullImage();
        job.phase = PhaseRectangle;
        job.x0 = 1;
        job.x1 = 2;
        job.y0 = 0;
        job.y1 = 1;
        op.kernel(&job);
        for (uint32_t i = 0; i < sizeof(image); ++i) {
            const bool written = i >= bytes && i < 2 * bytes;
            ASSERT_EQ(image[i], written ? 0 : test::kCanaryByte) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace velnorath
