// Scalar reference of the one-channel (L16 and L32f) blend kernels, written from the operators'
// formulas and the tile frame's rules: 16-bit lane arithmetic with its wrap-around and saturation,
// the single-precision formulas, and the frame (set-up flags, clip test, mask scan, the Copy
// shortcut, the pixel weight, the clip restore). Shared by the kernel tests and the rendered checks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kernels/blend/blend_params.h"
#include "support/test_images.h"

namespace velnorath::test::blend_gray_reference {

// ---- L16 reference: 16-bit lane arithmetic -------------------------------------------------------

inline uint16_t wrap16(int32_t v) { return uint16_t(uint32_t(v)); }
// Values are stored unsigned but compared and added as signed lanes, so 0x8000 and above count as
// negative: 0xffff is -1.
inline int32_t signed16(uint16_t v) { return int16_t(v); }
// Clamps first, then returns the two's complement bits: 40000 gives 32767, and -40000 gives
// 0x8000.
inline uint16_t saturate16(int32_t v) { return wrap16(std::clamp(v, -32768, 32767)); }
inline uint16_t addS(uint16_t a, uint16_t b) { return saturate16(signed16(a) + signed16(b)); }
inline uint16_t subS(uint16_t a, uint16_t b) { return saturate16(signed16(a) - signed16(b)); }
// Unlike addS and subS, this treats its operands as unsigned and stops at zero, so 5 - 9 gives 0
// rather than a wrapped value.
inline uint16_t subU(uint16_t a, uint16_t b) { return a > b ? uint16_t(a - b) : uint16_t(0); }
inline uint16_t maxS(uint16_t a, uint16_t b) { return signed16(a) > signed16(b) ? a : b; }
inline uint16_t minS(uint16_t a, uint16_t b) { return signed16(a) < signed16(b) ? a : b; }
// 32767 - x of a pixel value, as x xor 0x7fff.
inline uint16_t inv15(uint16_t x) { return x ^ 0x7fff; }
// floor((a + 1) * b / 32768): high half of (a + 1) * 2b, both factors 16-bit.
inline uint16_t mul15(uint16_t a, uint16_t b) { return uint16_t((uint32_t(wrap16(a + 1)) * wrap16(2 * b)) >> 16); }
// The cast to unsigned 32 bits is needed: 65535 * 65535 fits there but would overflow a signed
// int.
inline uint16_t mulHigh(uint16_t a, uint16_t b) { return uint16_t((uint32_t(a) * b) >> 16); }
// b + sgn(d) mul15(W, |d|), d = r - b in 16 bits.
inline uint16_t lerp15(uint16_t b, uint16_t r, uint16_t w) {
    // The sign is split off so that mul15 floors the magnitude and the step always rounds towards
    // b. With b = 100, r = 40, w = 16384: d = -60, step = 30, result 70. With w = 32767 the step
    // is |d| and r is reached exactly. A difference of exactly -32768 doubles to zero inside
    // mul15, which leaves b.
    const int32_t d = signed16(wrap16(r - b));
    const uint16_t step = mul15(w, wrap16(d < 0 ? -d : d));
    return wrap16(b + (d < 0 ? -int32_t(step) : int32_t(step)));
}
// trunc(x) to 32 bits (NaN and out of range give INT32_MIN), then saturated to 16 bits.
inline uint16_t truncSat16(float x) {
    // The lower bound is the next float below -2^31, so -2^31 itself still converts. The range
    // test must precede the cast, which is undefined outside it. Huge positive input therefore
    // ends at -32768, while 40000.0 ends at 32767.
    const int32_t t = (x > -2147483904.0f && x < 2147483648.0f) ? int32_t(x) : INT32_MIN;
    return saturate16(t);
}
inline const float kC = std::bit_cast<float>(0x38000100u);  // nearest to 1/32767

// The half is chosen by the background. The upper half mirrors both inputs and then the result, so
// one product serves both halves.
inline uint16_t overlay16(uint16_t b, uint16_t f) {
    const bool h = signed16(b) > 16383;
    const uint16_t a = h ? inv15(b) : b, g = h ? inv15(f) : f;
    // Widens a 14-bit value to 16 bits by repeating its top two bits at the bottom, so 16383
    // becomes 65535. This also supplies the factor 2 of the formula: b = 8192, f = 16384 gives k =
    // 32770 and a result of 8193.
    const uint16_t k = wrap16((a << 2) | (a >> 12));
    const uint16_t r0 = mulHigh(wrap16(g + 1), k);
    return h ? inv15(r0) : r0;
}

// Mixes b with its square (dark f) or its square root (light f). The weights k and 65535 - k are
// complementary, and at f = 16383 and 16384 alike k is 65535, so both halves meet at b for pixel
// values up to 32767.
inline uint16_t softLight16(uint16_t b, uint16_t f) {
    const bool h = signed16(f) > 16383;
    const uint16_t g = h ? inv15(f) : f;
    const uint16_t k = wrap16((g << 2) | (g >> 12));
    const float a = float(b) * kC;
    const float q = h ? std::sqrt(a > 0.0f ? a : 0.0f) : a * a;
    const float scaled = q * 32767.0f;
    // Adding 0.5 before truncation rounds the non-negative curve value to the nearest integer.
    const uint16_t gq = truncSat16(scaled + 0.5f);
    const uint16_t t1 = mulHigh(wrap16(b + 1), k);
    const uint16_t t2 = mulHigh(wrap16(gq + 1), k ^ 0xffff);
    return addS(t2, t1);
}

inline uint16_t divide16(uint16_t b, uint16_t f) {
    // A zero divisor replaces both operands by 65535, so the quotient comes to 32767 whatever b
    // is. Otherwise the result is b * 32767 / f, rounded: b = 1000, f = 4000 gives 8192. Even
    // 65535 / 1 scaled this way stays below 2^31, so large quotients saturate to 32767 and do not
    // turn negative in truncSat16.
    const bool z = f == 0;
    const float n = float(z ? 65535 : b), d = float(z ? 65535 : f);
    const float dc = d * kC;
    const float quotient = n / dc;
    return truncSat16(quotient + 0.5f);
}

inline uint16_t divideWeighted16(uint16_t b, uint16_t f, uint16_t w) {
    const bool z = f == 0;
    // Here zero f gives the quotient 65535, so a weight from 1 to 32767 already saturates the
    // first term, while weight 0 still returns b.
    const float n = float(z ? 65535 : b), d = float(z ? 1 : f);
    const float quotient = n / d;
    // The weight is already on the 32767 scale, so kC is not needed. For b = 1000, f = 4000, w =
    // 16384 the terms are 4096 and 500, giving 4596.
    const float scaled = quotient * float(w);
    return addS(truncSat16(scaled + 0.5f), mul15(inv15(w), b));
}

// Unweighted formulas, used when neither mask nor opacity applies. An operator without a case
// aborts instead of yielding a plausible pixel.
inline uint16_t blend16(BlendOp op, uint16_t b, uint16_t f) {
    switch (op) {
        case BlendOp::Copy:
            return f;
        case BlendOp::Add:
            return addS(b, f);
        case BlendOp::Subtract:
            return subU(b, f);
        case BlendOp::AddSub:
            // f is recentred to -32767..32767 before the addition, and a negative sum becomes 0: b
            // = 1000 with f = 16000 gives 233, with f = 15000 it gives 0.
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
            // For pixel values up to 32767 the product cannot exceed 32767 - b, so this sum needs
            // no saturation.
            return wrap16(b + mul15(inv15(b), f));
        case BlendOp::SoftLight:
            return softLight16(b, f);
        default:
            std::abort();
    }
}

// Operators scale the change they make to b where they can, and go through lerp15 otherwise. The
// roundings differ by operator, so rewriting them all as lerp15 could change low bits.
inline uint16_t blendWeighted16(BlendOp op, uint16_t b, uint16_t f, uint16_t w) {
    switch (op) {
        case BlendOp::Copy:
            return lerp15(b, f, w);
        case BlendOp::Add:
            return addS(b, mul15(w, f));
        case BlendOp::Subtract:
            return subU(b, mul15(w, f));
        case BlendOp::AddSub: {
            const uint16_t t = wrap16(2 * f - 32767);
            // mul15 takes no negative factor, so t is split into its low 15 bits minus 32768 when
            // negative; the latter part contributes exactly -w. For t = -767, w = 16384: 16001 -
            // 16384 = -383.
            const uint16_t s = wrap16(mul15(w, t & 0x7fff) - (signed16(t) < 0 ? w : 0));
            return maxS(addS(b, s), 0);
        }
        case BlendOp::Multiply:
            // Subtracts the weighted part that multiplication would remove, b times the inverse of
            // f.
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
inline float minP(float b, float f) { return b < f ? b : f; }
// Operand order matters for NaN: comparisons with NaN are false, so f is returned, whether the NaN
// is in b or in f.
inline float maxP(float b, float f) { return b > f ? b : f; }

// At b = 0.5 both formulas reduce to f, so the branches join there.
inline float overlay32(float b, float f) {
    if (b < 0.5f) {
        // The product has its own statement and so is rounded by itself; folding such steps into
        // one expression may let a compiler fuse them and change the last bit.
        const float p = f * b;
        return 2.0f * p;
    }
    const float p = (1.0f - f) * (1.0f - b);
    return 1.0f - 2.0f * p;
}

// At f = 0.5 either branch reduces to b. The formulas do not clamp their result.
inline float softLight32(float b, float f) {
    const float f2 = f + f;
    const float p = f * b;
    const float fb2 = 2.0f * p;
    if (f < 0.5f) {
        const float bb = b * b;
        const float first = (1.0f - f2) * bb;
        return first + fb2;
    }
    // Negative b takes a root of 0; without the guard the square root would be NaN.
    const float root = std::sqrt(b > 0.0f ? b : 0.0f);
    const float first = root * (f2 - 1.0f);
    const float second = (b + b) - fb2;
    return first + second;
}

// Negative zero also compares equal to zero, so it takes the fixed value too, regardless of the
// sign or size of b.
inline float divide32(float b, float f) { return f == 0.0f ? 16777216.0f : b / f; }

// Unlike blend16, nothing is clamped: AddSub may go below 0 and Add above 1.
inline float blend32(BlendOp op, float b, float f) {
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
inline float towards(float b, float r, float w) {
    // Weight 1 need not return r exactly: b = 1e8 and r = 1 gives 0, because the difference is
    // rounded. A fully opaque tile must therefore take the unweighted path to match.
    const float step = (r - b) * w;
    return step + b;
}

inline float blendWeighted32(BlendOp op, float b, float f, float w) {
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

// The whole task, tile by tile: set-up flags, clip test, mask scan, the Copy shortcut, the pixel
// formula with its weight, then the clip restore.
inline RowImage referenceGrayBlend(BlendOp op, const BlendParams& p, const RowImage& bg, const RowImage& fg,
                                   const RowImage* mask) {
    const bool isL16 = bg.format() == PixelFormat::L16;
    // The lowest bit of the word is dropped, so 65534 and 65535 both mean full opacity, and a word
    // of 1 counts as zero.
    const uint32_t o15 = (p.opacityWord >> 1) & 0x7fff;
    uint32_t setupFlags;
    if (isL16) {
        // Bit 0x20 means background everywhere, 4 means partial opacity, 2 a mask and 1 a clip.
        // The OR belongs to the nonzero branch only, so at zero opacity the mask is never read and
        // may be null.
        setupFlags = o15 == 0 ? 0x20 : (o15 != 0x7fff ? 0x4 : 0) | (p.modeFlags & 3);
    } else {
        setupFlags = p.opacity == 0.0f ? 0x20 : (p.opacity != 1.0f ? 0x4 : 0) | (p.modeFlags & 3);
    }
    RowImage out(bg.shape());
    // Only whole 16 x 16 tiles are visited, so the image sides are expected to be multiples of 16.
    for (uint32_t ty = 0; ty < bg.height() / 16; ++ty) {
        for (uint32_t tx = 0; tx < bg.width() / 16; ++tx) {
            uint32_t flags = setupFlags;
            // Moves the clip edges into tile coordinates: an edge at 20 becomes 4 in the second
            // tile.
            const int32_t x0 = p.clipX0 - int32_t(16 * tx), y0 = p.clipY0 - int32_t(16 * ty);
            const int32_t x1 = p.clipX1 - int32_t(16 * tx), y1 = p.clipY1 - int32_t(16 * ty);
            bool backgroundTile = false;
            if ((flags & 1) != 0) {
                if (x0 > 15 || y0 > 15 || x1 <= 0 || y1 <= 0) backgroundTile = true;
                // A tile wholly inside the clip drops the flag and skips the per-pixel test.
                if (x0 <= 0 && y0 <= 0 && x1 >= 16 && y1 >= 16) flags &= ~1u;
            }
            if (!backgroundTile && (flags & 2) != 0) {
                bool full = true, zero = true;
                for (uint32_t y = 0; y < 16; ++y) {
                    for (uint32_t x = 0; x < 16; ++x) {
                        const uint32_t px = 16 * tx + x, py = 16 * ty + y;
                        if (isL16) {
                            // Full ignores the top bit but zero checks all 16, so a mask value of
                            // 0x8000 is neither.
                            full = full && (mask->u16(px, py) & 0x7fff) == 0x7fff;
                            zero = zero && mask->u16(px, py) == 0;
                        } else {
                            full = full && mask->f32(px, py) == 1.0f;
                            zero = zero && mask->f32(px, py) == 0.0f;
                        }
                    }
                }
                if (full) {
                    // Only the mask weight goes away; a partial opacity still applies.
                    flags &= ~2u;
                } else if (zero) {
                    backgroundTile = true;
                }
            }
            // This must follow the mask scan, since a full mask clears bit 2 and so enables the
            // shortcut. The clip bit is ignored because the restore below still handles outside
            // pixels.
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
                            // With ordered edges this is the half-open range x0 <= x < x1.
                            // Reversed edges select the span between them, whereas the float test
                            // selects nothing. An edge of 40000 reads as -25536 here.
                            inside = (gt(x0, sx) != gt(x1, sx)) && (gt(y0, sy) != gt(y1, sy));
                        } else {
                            inside = x0 <= sx && sx < x1 && y0 <= sy && sy < y1;
                        }
                    }
                    if (backgroundTile || !inside) {
                        // Copying raw sample bits keeps the background identical, NaN payloads
                        // included, with no arithmetic applied.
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
                        // Mask and opacity combine into one weight before blending: 16384 with
                        // 16384 gives 8192.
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

}  // namespace velnorath::test::blend_gray_reference
