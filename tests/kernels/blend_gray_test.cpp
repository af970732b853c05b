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
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::KernelBench;
using test::RowImage;

struct GrayKernel {
    BlendOp op;
    const char* name;
    KernelFn l16;
    KernelFn l32f;
};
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
    std::abort();
}

// ---- L16 reference: 16-bit lane arithmetic -------------------------------------------------------

uint16_t wrap16(int32_t v) { return uint16_t(uint32_t(v)); }
int32_t signed16(uint16_t v) { return int16_t(v); }
uint16_t saturate16(int32_t v) { return wrap16(std::clamp(v, -32768, 32767)); }
uint16_t addS(uint16_t a, uint16_t b) { return saturate16(signed16(a) + signed16(b)); }
uint16_t subS(uint16_t a, uint16_t b) { return saturate16(signed16(a) - signed16(b)); }
uint16_t subU(uint16_t a, uint16_t b) { return a > b ? uint16_t(a - b) : uint16_t(0); }
uint16_t maxS(uint16_t a, uint16_t b) { return signed16(a) > signed16(b) ? a : b; }
uint16_t minS(uint16_t a, uint16_t b) { return signed16(a) < signed16(b) ? a : b; }
// 32767 - x of a pixel value, as x xor 0x7fff.
uint16_t inv15(uint16_t x) { return x ^ 0x7fff; }
// floor((a + 1) * b / 32768): high half of (a + 1) * 2b, both factors 16-bit.
uint16_t mul15(uint16_t a, uint16_t b) { return uint16_t((uint32_t(wrap16(a + 1)) * wrap16(2 * b)) >> 16); }
uint16_t mulHigh(uint16_t a, uint16_t b) { return uint16_t((uint32_t(a) * b) >> 16); }
// b + sgn(d) mul15(W, |d|), d = r - b in 16 bits.
uint16_t lerp15(uint16_t b, uint16_t r, uint16_t w) {
    const int32_t d = signed16(wrap16(r - b));
    const uint16_t step = mul15(w, wrap16(d < 0 ? -d : d));
    return wrap16(b + (d < 0 ? -int32_t(step) : int32_t(step)));
}
// trunc(x) to 32 bits (NaN and out of range give INT32_MIN), then saturated to 16 bits.
uint16_t truncSat16(float x) {
    const int32_t t = (x > -2147483904.0f && x < 2147483648.0f) ? int32_t(x) : INT32_MIN;
    return saturate16(t);
}
const float kC = std::bit_cast<float>(0x38000100u);  // nearest to 1/32767

uint16_t overlay16(uint16_t b, uint16_t f) {
    const bool h = signed16(b) > 16383;
    const uint16_t a = h ? inv15(b) : b, g = h ? inv15(f) : f;
    const uint16_t k = wrap16((a << 2) | (a >> 12));
    const uint16_t r0 = mulHigh(wrap16(g + 1), k);
    return h ? inv15(r0) : r0;
}

uint16_t softLight16(uint16_t b, uint16_t f) {
    const bool h = signed16(f) > 16383;
    const uint16_t g = h ? inv15(f) : f;
    const uint16_t k = wrap16((g << 2) | (g >> 12));
    const float a = float(b) * kC;
    const float q = h ? std::sqrt(a > 0.0f ? a : 0.0f) : a * a;
    const float scaled = q * 32767.0f;
    const uint16_t gq = truncSat16(scaled + 0.5f);
    const uint16_t t1 = mulHigh(wrap16(b + 1), k);
    const uint16_t t2 = mulHigh(wrap16(gq + 1), k ^ 0xffff);
    return addS(t2, t1);
}

uint16_t divide16(uint16_t b, uint16_t f) {
    const bool z = f == 0;
    const float n = float(z ? 65535 : b), d = float(z ? 65535 : f);
    const float dc = d * kC;
    const float quotient = n / dc;
    return truncSat16(quotient + 0.5f);
}

uint16_t divideWeighted16(uint16_t b, uint16_t f, uint16_t w) {
    const bool z = f == 0;
    const float n = float(z ? 65535 : b), d = float(z ? 1 : f);
    const float quotient = n / d;
    const float scaled = quotient * float(w);
    return addS(truncSat16(scaled + 0.5f), mul15(inv15(w), b));
}

uint16_t blend16(BlendOp op, uint16_t b, uint16_t f) {
    switch (op) {
        case BlendOp::Copy:
            return f;
        case BlendOp::Add:
            return addS(b, f);
        case BlendOp::Subtract:
            return subU(b, f);
        case BlendOp::AddSub:
            return maxS(addS(b, wrap16(2 * f - 32767)), 0);
        case BlendOp::Multiply:
            return mul15(b, f);
        case BlendOp::Max:
            return maxS(b, f);
        case BlendOp::Min:
            return minS(b, f);
        case BlendOp::Divide:
            return divide16(b, f);
        case BlendOp::Overlay:
            return overlay16(b, f);
        case BlendOp::Screen:
            return wrap16(b + mul15(inv15(b), f));
        case BlendOp::SoftLight:
            return softLight16(b, f);
        default:
            std::abort();
    }
}

uint16_t blendWeighted16(BlendOp op, uint16_t b, uint16_t f, uint16_t w) {
    switch (op) {
        case BlendOp::Copy:
            return lerp15(b, f, w);
        case BlendOp::Add:
            return addS(b, mul15(w, f));
        case BlendOp::Subtract:
            return subU(b, mul15(w, f));
        case BlendOp::AddSub: {
            const uint16_t t = wrap16(2 * f - 32767);
            const uint16_t s = wrap16(mul15(w, t & 0x7fff) - (signed16(t) < 0 ? w : 0));
            return maxS(addS(b, s), 0);
        }
        case BlendOp::Multiply:
            return subS(b, mul15(w, mul15(inv15(f), b)));
        case BlendOp::Max:
            return addS(mul15(w, wrap16(maxS(b, f) - b)), b);
        case BlendOp::Min:
            return wrap16(b - mul15(w, wrap16(b - minS(b, f))));
        case BlendOp::Divide:
            return divideWeighted16(b, f, w);
        case BlendOp::Overlay:
            return lerp15(b, overlay16(b, f), w);
        case BlendOp::Screen:
            return wrap16(b + mul15(mul15(inv15(b), f), w));
        case BlendOp::SoftLight:
            return lerp15(b, softLight16(b, f), w);
        default:
            std::abort();
    }
}

// ---- L32f reference ------------------------------------------------------------------------------

// The processor's minimum and maximum with b first: f unless b is strictly smaller (larger).
float minP(float b, float f) { return b < f ? b : f; }
float maxP(float b, float f) { return b > f ? b : f; }

float overlay32(float b, float f) {
    if (b < 0.5f) {
        const float p = f * b;
        return 2.0f * p;
    }
    const float p = (1.0f - f) * (1.0f - b);
    return 1.0f - 2.0f * p;
}

float softLight32(float b, float f) {
    const float f2 = f + f;
    const float p = f * b;
    const float fb2 = 2.0f * p;
    if (f < 0.5f) {
        const float bb = b * b;
        const float first = (1.0f - f2) * bb;
        return first + fb2;
    }
    const float root = std::sqrt(b > 0.0f ? b : 0.0f);
    const float first = root * (f2 - 1.0f);
    const float second = (b + b) - fb2;
    return first + second;
}

float divide32(float b, float f) { return f == 0.0f ? 16777216.0f : b / f; }

float blend32(BlendOp op, float b, float f) {
    switch (op) {
        case BlendOp::Copy:
            return f;
        case BlendOp::Add:
            return f + b;
        case BlendOp::Subtract:
            return b - f;
        case BlendOp::AddSub: {
            const float t = (f + f) - 1.0f;
            return t + b;
        }
        case BlendOp::Multiply:
            return f * b;
        case BlendOp::Max:
            return maxP(b, f);
        case BlendOp::Min:
            return minP(b, f);
        case BlendOp::Divide:
            return divide32(b, f);
        case BlendOp::Overlay:
            return overlay32(b, f);
        case BlendOp::Screen: {
            const float sum = f + b;
            const float product = f * b;
            return sum - product;
        }
        case BlendOp::SoftLight:
            return softLight32(b, f);
        default:
            std::abort();
    }
}

// ((r - b) * w) + b
float towards(float b, float r, float w) {
    const float step = (r - b) * w;
    return step + b;
}

float blendWeighted32(BlendOp op, float b, float f, float w) {
    switch (op) {
        case BlendOp::Copy:
            return towards(b, f, w);
        case BlendOp::Add: {
            const float wf = w * f;
            return wf + b;
        }
        case BlendOp::Subtract: {
            const float wf = w * f;
            return b - wf;
        }
        case BlendOp::AddSub: {
            const float t = (f + f) - 1.0f;
            const float tw = t * w;
            return tw + b;
        }
        case BlendOp::Multiply: {
            const float fb = f * b;
            const float removed = (b - fb) * w;
            return b - removed;
        }
        case BlendOp::Max:
            return towards(b, maxP(b, f), w);
        case BlendOp::Min:
            return towards(b, minP(b, f), w);
        case BlendOp::Divide:
            return towards(b, divide32(b, f), w);
        case BlendOp::Overlay:
            return towards(b, overlay32(b, f), w);
        case BlendOp::Screen: {
            const float fb = f * b;
            const float step = (f - fb) * w;
            return step + b;
        }
        case BlendOp::SoftLight:
            return towards(b, softLight32(b, f), w);
        default:
            std::abort();
    }
}

// ---- Frame reference -----------------------------------------------------------------------------

// What the planner gives the task.
struct Frame {
    const char* name;
    float opacity;
    bool mask;
    bool clip;
    int32_t clipRect[4];  // without `clip`: the whole image
    uint32_t clampToUnit = 0;
    uint32_t otherModeFlags = 0;  // bits a one-channel kernel ignores
};

BlendParams paramsOf(const Frame& frame, uint32_t width, uint32_t height) {
    BlendParams p{};
    const uint32_t q = uint32_t(double(frame.opacity) * 65535.0 + 0.5);
    p.opacityWord = q | (q << 16);
    p.modeFlags = (frame.mask ? 0x2u : 0u) | (frame.clip ? 0x1u : 0u) | frame.otherModeFlags;
    p.opacity = frame.opacity;
    p.clampToUnit = frame.clampToUnit;
    if (frame.clip) {
        p.clipX0 = frame.clipRect[0];
        p.clipY0 = frame.clipRect[1];
        p.clipX1 = frame.clipRect[2];
        p.clipY1 = frame.clipRect[3];
    } else {
        p.clipX0 = 0;
        p.clipY0 = 0;
        p.clipX1 = int32_t(width);
        p.clipY1 = int32_t(height);
    }
    return p;
}

// The whole task, tile by tile: set-up flags, clip test, mask scan, the Copy shortcut, the pixel
// formula with its weight, then the clip restore.
RowImage reference(BlendOp op, const BlendParams& p, const RowImage& bg, const RowImage& fg, const RowImage* mask) {
    const bool isL16 = bg.format() == PixelFormat::L16;
    const uint32_t o15 = (p.opacityWord >> 1) & 0x7fff;
    uint32_t setupFlags;
    if (isL16) {
        setupFlags = o15 == 0 ? 0x20 : (o15 != 0x7fff ? 0x4 : 0) | (p.modeFlags & 3);
    } else {
        setupFlags = p.opacity == 0.0f ? 0x20 : (p.opacity != 1.0f ? 0x4 : 0) | (p.modeFlags & 3);
    }
    RowImage out(bg.shape());
    for (uint32_t ty = 0; ty < bg.height() / 16; ++ty) {
        for (uint32_t tx = 0; tx < bg.width() / 16; ++tx) {
            uint32_t flags = setupFlags;
            const int32_t x0 = p.clipX0 - int32_t(16 * tx), y0 = p.clipY0 - int32_t(16 * ty);
            const int32_t x1 = p.clipX1 - int32_t(16 * tx), y1 = p.clipY1 - int32_t(16 * ty);
            bool backgroundTile = false;
            if ((flags & 1) != 0) {
                if (x0 > 15 || y0 > 15 || x1 <= 0 || y1 <= 0) backgroundTile = true;
                if (x0 <= 0 && y0 <= 0 && x1 >= 16 && y1 >= 16) flags &= ~1u;
            }
            if (!backgroundTile && (flags & 2) != 0) {
                bool full = true, zero = true;
                for (uint32_t y = 0; y < 16; ++y) {
                    for (uint32_t x = 0; x < 16; ++x) {
                        const uint32_t px = 16 * tx + x, py = 16 * ty + y;
                        if (isL16) {
                            full = full && (mask->u16(px, py) & 0x7fff) == 0x7fff;
                            zero = zero && mask->u16(px, py) == 0;
                        } else {
                            full = full && mask->f32(px, py) == 1.0f;
                            zero = zero && mask->f32(px, py) == 0.0f;
                        }
                    }
                }
                if (full) {
                    flags &= ~2u;
                } else if (zero) {
                    backgroundTile = true;
                }
            }
            if (op == BlendOp::Copy && (flags & ~1u) == 0) flags |= 0x10;
            if ((flags & 0x20) != 0) backgroundTile = true;
            for (uint32_t y = 0; y < 16; ++y) {
                for (uint32_t x = 0; x < 16; ++x) {
                    const uint32_t px = 16 * tx + x, py = 16 * ty + y;
                    bool inside = true;
                    if (!backgroundTile && (flags & 1) != 0) {
                        const int32_t sx = int32_t(x), sy = int32_t(y);
                        if (isL16) {
                            // Low 16 bits, signed, exactly one of each pair.
                            const auto gt = [](int32_t e, int32_t v) { return int16_t(e) > v; };
                            inside = (gt(x0, sx) != gt(x1, sx)) && (gt(y0, sy) != gt(y1, sy));
                        } else {
                            inside = x0 <= sx && sx < x1 && y0 <= sy && sy < y1;
                        }
                    }
                    if (backgroundTile || !inside) {
                        out.setSampleBits(uint64_t(py) * out.width() + px,
                                          bg.sampleBits(uint64_t(py) * bg.width() + px));
                        continue;
                    }
                    const bool weighted = (flags & 6) != 0;
                    if (isL16) {
                        const uint16_t b = bg.u16(px, py), f = fg.u16(px, py);
                        uint16_t w = 0;
                        if ((flags & 6) == 2) w = mask->u16(px, py);
                        if ((flags & 6) == 4) w = uint16_t(o15);
                        if ((flags & 6) == 6) w = mul15(mask->u16(px, py), uint16_t(o15));
                        out.u16(px, py) = (flags & 0x10) != 0 ? f
                                          : weighted          ? blendWeighted16(op, b, f, w)
                                                              : blend16(op, b, f);
                    } else {
                        const float b = bg.f32(px, py), f = fg.f32(px, py);
                        float w = 0.0f;
                        if ((flags & 6) == 2) w = mask->f32(px, py);
                        if ((flags & 6) == 4) w = p.opacity;
                        if ((flags & 6) == 6) w = mask->f32(px, py) * p.opacity;
                        out.f32(px, py) = (flags & 0x10) != 0 ? f
                                          : weighted          ? blendWeighted32(op, b, f, w)
                                                              : blend32(op, b, f);
                    }
                }
            }
        }
    }
    return out;
}

// ---- Images --------------------------------------------------------------------------------------

constexpr uint32_t kLog2Size = 6;  // 64 x 64: 4 x 4 tiles

// Random samples with edge values; L16 also above 32767. NOTE: every NaN becomes the default NaN:
// of two NaN operands an addition keeps either one depending on the order the compiler chose.
RowImage inputImage(PixelFormat format, uint32_t seed) {
    RowImage image = test::randomImage({format, kLog2Size, kLog2Size}, seed, {.edgeEvery = 6, .l16OutOfRange = true});
    if (format == PixelFormat::L32f) {
        for (float& v : image.samples<float>()) {
            if (std::isnan(v)) v = std::bit_cast<float>(0xFFC00000u);
        }
    }
    return image;
}

// A mask whose tiles, in turn: random, all full, full by the low 15 bits only (L16: 65535 among
// 32767) or of both zero signs (L32f), all zero, full but for one value just below, random again.
RowImage maskImage(PixelFormat format, uint32_t seed) {
    RowImage mask = inputImage(format, seed);
    const bool isL16 = format == PixelFormat::L16;
    for (uint32_t ty = 0; ty < 4; ++ty) {
        for (uint32_t tx = 0; tx < 4; ++tx) {
            const uint32_t kind = (tx + 4 * ty) % 6;
            for (uint32_t y = 0; y < 16; ++y) {
                for (uint32_t x = 0; x < 16; ++x) {
                    const uint32_t px = 16 * tx + x, py = 16 * ty + y;
                    const bool odd = ((x ^ y) & 1) != 0;
                    uint32_t bits = mask.sampleBits(uint64_t(py) * 64 + px);
                    switch (kind) {
                        case 1:
                            bits = isL16 ? 32767 : 0x3F800000u;
                            break;
                        case 2:
                            bits = isL16 ? (odd ? 65535 : 32767) : (odd ? 0x80000000u : 0u);
                            break;
                        case 3:
                            bits = 0;
                            break;
                        case 4:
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
    uint32_t seed = 7;
    for (PixelFormat format : {PixelFormat::L16, PixelFormat::L32f}) {
        const uint32_t variant = format == PixelFormat::L16 ? 0 : 1;
        const RowImage bg = inputImage(format, seed++);
        const RowImage fg = inputImage(format, seed++);
        const RowImage mask = maskImage(format, seed++);
        for (const GrayKernel& k : kKernels) {
            for (const Frame& frame : kFrames) {
                SCOPED_TRACE(testing::Message() << k.name << (variant == 0 ? " L16" : " L32f") << ", " << frame.name);
                const BlendParams params = paramsOf(frame, 64, 64);
                std::vector<RowImage> inputs = {bg, fg};
                if (frame.mask) inputs.push_back(mask);
                bench.expectSameOnAllPaths({.opCode = blendOpCode(k.op, variant),
                                            .kernel = variant == 0 ? k.l16 : k.l32f,
                                            .output = bg.shape(),
                                            .inputs = inputs,
                                            .params = test::paramBytes(params)},
                                           reference(k.op, params, bg, fg, frame.mask ? &mask : nullptr));
            }
        }
    }
}

// One pixel of a 16 x 16 tile: every pixel holds (b, f), and with a weight the mask holds W (w)
// everywhere but one far pixel, which differs so that the tile runs the weighted loop.
struct PixelCase {
    BlendOp op;
    PixelFormat format;
    uint32_t b, f;
    bool weighted;
    uint32_t weight;
    uint32_t want;
    uint32_t clampToUnit = 0;
};

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

TEST(BlendGray, OperatorEndPoints) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    const auto L16 = PixelFormat::L16;
    const auto L32f = PixelFormat::L32f;
    const auto F = bitsOf;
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
        const ImageShape shape{c.format, 4, 4};
        RowImage bg(shape), fg(shape), mask(shape);
        for (uint64_t i = 0; i < 256; ++i) {
            bg.setSampleBits(i, c.b);
            fg.setSampleBits(i, c.f);
            mask.setSampleBits(i, c.weight);
        }
        const uint32_t other = isL16 ? (c.weight == 0 ? 1 : 0) : (c.weight == 0 ? F(0.5f) : 0);
        mask.setSampleBits(255, other);
        Frame frame{"", 1.0f, c.weighted, false, {}, c.clampToUnit};
        const BlendParams params = paramsOf(frame, 16, 16);
        std::vector<RowImage> inputs = {bg, fg};
        if (c.weighted) inputs.push_back(mask);
        const RowImage out = bench.run({.opCode = blendOpCode(c.op, isL16 ? 0 : 1),
                                        .kernel = isL16 ? k.l16 : k.l32f,
                                        .output = shape,
                                        .inputs = inputs,
                                        .params = test::paramBytes(params)});
        EXPECT_EQ(out.sampleBits(0), c.want);
    }
}

// floor((a + 1) * b / 32768) over a grid of both factors with their ends.
TEST(BlendGray, Mul15IsTheFloorOfTheScaledProduct) {
    std::vector<uint32_t> values = {0, 1, 2, 16383, 16384, 32766, 32767};
    for (uint32_t v = 3; v < 32767; v += 997) values.push_back(v);
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            alignas(16) uint16_t lanes[8];
            store(velnorath::mul15(I16x8::broadcast(int(a)), I16x8::broadcast(int(b))), lanes);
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
        const RowImage zero(bg.shape());
        for (const GrayKernel& k : kKernels) {
            SCOPED_TRACE(testing::Message() << k.name << (variant == 0 ? " L16" : " L32f"));
            const KernelFn kernel = variant == 0 ? k.l16 : k.l32f;
            const uint16_t opCode = blendOpCode(k.op, variant);
            const BlendParams masked = paramsOf({"", 0.75f, true, false, {}}, 64, 64);
            const BlendParams plain = paramsOf({"", 0.75f, false, false, {}}, 64, 64);
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {bg, fg, RowImage()},
                                        .params = test::paramBytes(masked)},
                                       reference(k.op, plain, bg, fg, nullptr));
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {bg, RowImage()},
                                        .params = test::paramBytes(plain)},
                                       reference(k.op, plain, bg, zero, nullptr));
            bench.expectSameOnAllPaths({.opCode = opCode,
                                        .kernel = kernel,
                                        .output = bg.shape(),
                                        .inputs = {RowImage(), fg},
                                        .params = test::paramBytes(plain)},
                                       reference(k.op, plain, zero, fg, nullptr));
        }
    }
}

}  // namespace
}  // namespace velnorath
