// Scalar reference of the Rgba8 and Rgba32f blend tile procedure, written from the formulas: the
// set-up values, clip test, mask and foreground alpha scans, fast copies, pixel opacities, weight
// modes, the per-format combination, the alpha composition, KeepBackgroundAlpha and the restore
// outside the clip rectangle. An operation plugs in as its scalar formula:
//
//   ReferenceOpRgba8 add{.op = BlendOp::Add,
//                        .unweighted = [](const uint8_t* bg, const uint8_t* fg, uint8_t* r) { ... },
//                        .weighted = [](const uint8_t* bg, const uint8_t* fg, const Weights8& k,
//                                       uint8_t* out) { ... }};
//   RowImage want = referenceBlendRgba8(add, params, background, foreground, mask);
//
// Rgba8: `unweighted` gives the full-strength result (its alpha byte is replaced by the frame),
// `weighted` all four bytes from the pixel's channel weights. Rgba32f: `result` gives r per lane;
// the frame combines it as ((r - b) x W) + b and computes the alpha lane.
// Float arithmetic goes through fadd/fsub/fmul/fdiv, which follow the processor's NaN rule (the
// first NaN operand wins, quieted); the bench's floating-point policy (flush-to-zero,
// denormals-are-zero) must be in force, as it is while a KernelBench lives.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>

#include "kernels/blend/blend_params.h"
#include "support/kernel_bench.h"
#include "support/test_images.h"

namespace velnorath::test::blend_reference {

// ---- Float arithmetic with the processor's NaN rule ------------------------------------------------------

inline float quieted(float a) { return std::bit_cast<float>(std::bit_cast<uint32_t>(a) | 0x00400000u); }
inline float fadd(float a, float b) { return std::isnan(a) ? quieted(a) : std::isnan(b) ? quieted(b) : a + b; }
inline float fsub(float a, float b) { return std::isnan(a) ? quieted(a) : std::isnan(b) ? quieted(b) : a - b; }
inline float fmul(float a, float b) { return std::isnan(a) ? quieted(a) : std::isnan(b) ? quieted(b) : a * b; }
inline float fdiv(float a, float b) { return std::isnan(a) ? quieted(a) : std::isnan(b) ? quieted(b) : a / b; }
// MAXPS / MINPS: the second operand where either is NaN or both are zero.
inline float fmaxps(float a, float b) { return a > b ? a : b; }
inline float fminps(float a, float b) { return a < b ? a : b; }

// ---- 16-bit integer arithmetic -------------------------------------------------------------------------

// High half of the unsigned 16 x 16-bit product.
inline uint32_t hi(uint32_t a, uint32_t b) { return ((a & 0xFFFF) * (b & 0xFFFF)) >> 16; }
inline int32_t s16(uint32_t a) { return int16_t(uint16_t(a)); }
inline uint32_t addSigned(uint32_t a, uint32_t b) {
    const int32_t s = s16(a) + s16(b);
    return uint32_t(s < -32768 ? -32768 : s > 32767 ? 32767 : s) & 0xFFFF;
}
inline uint32_t subSigned(uint32_t a, uint32_t b) {
    const int32_t s = s16(a) - s16(b);
    return uint32_t(s < -32768 ? -32768 : s > 32767 ? 32767 : s) & 0xFFFF;
}
inline uint32_t addUnsigned(uint32_t a, uint32_t b) { return std::min<uint32_t>(65535, (a & 0xFFFF) + (b & 0xFFFF)); }
inline uint32_t subUnsigned(uint32_t a, uint32_t b) {
    return (a & 0xFFFF) > (b & 0xFFFF) ? (a & 0xFFFF) - (b & 0xFFFF) : 0;
}
// A 16-bit value, read as signed, narrowed to a byte with saturation.
inline uint32_t toByte(uint32_t v) {
    const int32_t s = s16(v);
    return uint32_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

// lerp8(b, t, k): d = (t - b) mod 256; m = t < b; p = hi((d x 257) x k);
// e = (p - (m ? k : 0)) & 0x7fff; result = (b + (e >> 7)) mod 256.
inline uint32_t lerp8(uint32_t b, uint32_t t, uint32_t k) {
    const uint32_t d = (t - b) & 255;
    const uint32_t p = hi(d * 257, k);
    const uint32_t e = (p - (t < b ? k : 0)) & 0x7fff;
    return (b + (e >> 7)) & 255;
}

// ---- Operations ------------------------------------------------------------------------------------------

// The weights of one Rgba8 pixel in a weighted loop: channel weights kC (R, G, B) and kA (A), the
// pixel opacity w (32767 in AlphaWeighted) and the effective weight f (= kA).
struct Weights8 {
    uint32_t colour, alpha, opacity, effective;
};

struct ReferenceOpRgba8 {
    BlendOp op = BlendOp::Copy;
    bool copiesForeground = false;
    bool scansForegroundAlpha = true;
    std::function<void(const uint8_t* bg, const uint8_t* fg, uint8_t* r)> unweighted;
    std::function<void(const uint8_t* bg, const uint8_t* fg, const Weights8& k, uint8_t* out)> weighted;
};

struct ReferenceOpRgba32f {
    BlendOp op = BlendOp::Copy;
    bool copiesForeground = false;
    bool scansForegroundAlpha = true;
    bool clampsToUnit = false;
    bool weighsAlphaLane = false;
    std::function<void(const float* bg, const float* fg, float* r)> result;
};

inline ReferenceOpRgba8 copyReferenceRgba8() {
    return {.op = BlendOp::Copy,
            .copiesForeground = true,
            .unweighted = [](const uint8_t*, const uint8_t* fg, uint8_t* r) { std::copy(fg, fg + 4, r); },
            .weighted =
                [](const uint8_t* bg, const uint8_t* fg, const Weights8& k, uint8_t* out) {
                    for (int c = 0; c < 3; ++c) out[c] = uint8_t(lerp8(bg[c], fg[c], k.colour));
                    out[3] = uint8_t(lerp8(bg[3], 255, k.alpha));
                }};
}
inline ReferenceOpRgba32f copyReferenceRgba32f() {
    return {.op = BlendOp::Copy, .copiesForeground = true, .result = [](const float*, const float* fg, float* r) {
                std::copy(fg, fg + 4, r);
            }};
}

// ---- Alpha composition, one pixel ------------------------------------------------------------------------

// Q(a, d) = trunc(float(a) / float(d) x 32767 + 0.5), saturated to signed 16 bits; 0 where d <= 0.
// 15-bit quantities are read as signed, 16-bit ones as unsigned.
inline uint32_t quotient15(int32_t a, int32_t d) {
    if (d <= 0) return 0;
    const float q = float(a) / float(d) * 32767.0f + 0.5f;
    const int32_t t = int32_t(q);  // |q| < 2^31 for 16-bit operands
    return uint32_t(t < -32768 ? -32768 : t > 32767 ? 32767 : t) & 0xFFFF;
}

// out = the composed pixel from background b, foreground t, the operation's result r (not read for
// Copy) and the 15-bit pixel opacity w (read with MaskWeight).
inline void composePixelRgba8(uint32_t flags, BlendOp op, const uint8_t* b, const uint8_t* t, const uint8_t* r,
                              uint32_t w, uint8_t* out) {
    const uint32_t formula = flags & (AlphaVaries | MaskWeight);
    const uint32_t ba16 = b[3] * 257u, fa16 = t[3] * 257u, inverseBa16 = 65535 - ba16, ba15 = ba16 >> 1;
    if (formula != MaskWeight && formula != (AlphaVaries | MaskWeight)) w = 32767;
    uint32_t kb, kf1, kr1 = 0, alpha;
    if (op == BlendOp::Copy) {
        uint32_t kf;
        if (formula == AlphaVaries) {
            const uint32_t ao16 = addUnsigned(hi(inverseBa16, fa16), ba16);
            kf = quotient15(int32_t(fa16), int32_t(ao16));
            alpha = ao16 >> 8;
        } else {
            const uint32_t f15 = (formula & AlphaVaries) != 0 ? hi(fa16, w + 1) : w;
            const uint32_t ao15 = addSigned(hi(inverseBa16, f15 + 1), ba15);
            kf = quotient15(s16(f15), s16(ao15));
            alpha = ao15 >> 7;
        }
        kb = (32768 - kf) & 0xFFFF;
        kf1 = (kf + 1) & 0xFFFF;
    } else if (formula == 0) {
        for (int c = 0; c < 4; ++c) out[c] = uint8_t(lerp8(t[c], r[c], ba15));
        out[3] = 255;
        return;
    } else {
        uint32_t k1, k2;
        if (formula == AlphaVaries) {
            const uint32_t tt = hi(inverseBa16, fa16), q = hi(fa16, ba16);
            const uint32_t high = std::min<uint32_t>(255, (tt >> 8) + b[3]);
            const uint32_t low = std::min<uint32_t>(255, (tt & 255) + b[3]);
            const uint32_t ao16 = (high << 8) | low;
            k1 = quotient15(int32_t(q), int32_t(ao16));
            k2 = quotient15(int32_t(subUnsigned(ao16, ba16)), int32_t(ao16));
            alpha = ao16 >> 8;
        } else {
            const uint32_t f15 = (formula & AlphaVaries) != 0 ? hi(fa16, w + 1) : w;
            const uint32_t tt = hi(inverseBa16, f15 + 1), q = hi(f15 + 1, ba16);
            const uint32_t ao15 = addSigned(tt, ba15);
            k1 = quotient15(s16(q), s16(ao15));
            k2 = quotient15(s16(subSigned(ao15, ba15)), s16(ao15));
            alpha = ao15 >> 7;
        }
        kb = (32768 - addSigned(k2, k1)) & 0xFFFF;
        kf1 = (k2 + 1) & 0xFFFF;
        kr1 = (k1 + 1) & 0xFFFF;
    }
    for (int c = 0; c < 3; ++c) {
        uint32_t sum = addSigned(hi(b[c] * 257u, kb), hi(t[c] * 257u, kf1));
        if (op != BlendOp::Copy) sum = addSigned(sum, hi(r[c] * 257u, kr1));
        out[c] = uint8_t(toByte(sum >> 7));
    }
    out[3] = uint8_t(toByte(alpha));
}

inline void composePixelRgba32f(uint32_t flags, BlendOp op, const float* b, const float* t, const float* r, float w,
                                float* out) {
    const uint32_t formula = flags & (AlphaVaries | MaskWeight);
    const float ba = b[3], fa = t[3], epsilon = 1e-8f;
    const float inverseBa = fsub(1.0f, ba);
    float f = 1.0f;
    if (formula == (AlphaVaries | MaskWeight)) f = fmul(fa, w);
    if (formula == AlphaVaries) f = fa;
    if (formula == MaskWeight) f = w;
    if (op == BlendOp::Copy) {
        const float ao = fadd(fmul(inverseBa, f), ba);
        const float kb = fmul(fsub(1.0f, f), ba), d = fmaxps(ao, epsilon);
        for (int c = 0; c < 3; ++c) out[c] = fdiv(fadd(fmul(f, t[c]), fmul(kb, b[c])), d);
        out[3] = ao;
    } else if (formula == 0) {
        for (int c = 0; c < 3; ++c) out[c] = fadd(fmul(ba, r[c]), fmul(inverseBa, t[c]));
        out[3] = 1.0f;
    } else {
        const float tt = fmul(inverseBa, f), q = fmul(f, ba), ao = fadd(tt, ba);
        const float kb = fsub(ba, q), d = fmaxps(ao, epsilon);
        for (int c = 0; c < 3; ++c) out[c] = fdiv(fadd(fadd(fmul(kb, b[c]), fmul(q, r[c])), fmul(tt, t[c])), d);
        out[3] = ao;
    }
}

// ---- The tile procedure ----------------------------------------------------------------------------------

namespace detail {

// Per-format parts of the procedure: the sample and weight types and the alpha tests.
struct Rgba8Traits {
    using Sample = uint8_t;
    using Weight = uint32_t;
    static bool alphaOne(const uint8_t* p) { return p[3] == 255; }
    static bool alphaZero(const uint8_t* p) { return p[3] == 0; }
};
struct Rgba32fTraits {
    using Sample = float;
    using Weight = float;
    static bool alphaOne(const float* p) { return p[3] == 1.0f; }
    static bool alphaZero(const float* p) { return p[3] == 0.0f; }
};

template <typename Sample>
Sample* pixel(RowImage& image, uint32_t x, uint32_t y) {
    return image.samples<Sample>().data() + (uint64_t(y) * image.width() + x) * 4;
}
template <typename Sample>
const Sample* pixel(const RowImage& image, uint32_t x, uint32_t y) {
    return image.samples<Sample>().data() + (uint64_t(y) * image.width() + x) * 4;
}

}  // namespace detail

// The blend of background and foreground (and the mask: absent = a mask reading as zeros, which the
// kernels read only with MaskWeight) under the record, as every tile call of the task computes it.
// Inputs without pixel memory read as zero pixels: pass images of zeros for them.
template <bool kFloat, typename Op>
RowImage referenceBlend(const Op& op, const BlendParams& params, const RowImage& background, const RowImage& foreground,
                        const RowImage& mask) {
    using Traits = std::conditional_t<kFloat, detail::Rgba32fTraits, detail::Rgba8Traits>;
    using Sample = typename Traits::Sample;
    RowImage out(background.shape());
    const uint32_t width = background.width(), height = background.height();
    const auto maskAt = [&](uint32_t x, uint32_t y) -> typename Traits::Weight {
        if (!mask.present()) return 0;
        if constexpr (kFloat) {
            return mask.f32(x, y);
        } else {
            return mask.u16(x, y);
        }
    };

    // Set-up.
    const uint32_t o15 = (params.opacityWord >> 1) & 0x7fff;
    uint32_t startFlags;
    if constexpr (kFloat) {
        const uint32_t q = params.opacityWord & 0xfffe;
        startFlags = q == 0 ? uint32_t(CopyBackground) : params.modeFlags | (q < 65534 ? OpacityWeight : 0u);
    } else {
        startFlags = o15 == 0 ? uint32_t(CopyBackground) : params.modeFlags | (o15 < 32767 ? OpacityWeight : 0u);
    }

    for (uint32_t ty = 0; ty < height / 16; ++ty) {
        for (uint32_t tx = 0; tx < width / 16; ++tx) {
            const int64_t lx0 = int64_t(params.clipX0) - 16 * tx, ly0 = int64_t(params.clipY0) - 16 * ty;
            const int64_t lx1 = int64_t(params.clipX1) - 16 * tx, ly1 = int64_t(params.clipY1) - 16 * ty;
            uint32_t flags = startFlags;
            const auto each = [&](auto&& fn) {
                for (uint32_t y = 16 * ty; y < 16 * ty + 16; ++y) {
                    for (uint32_t x = 16 * tx; x < 16 * tx + 16; ++x) fn(x, y);
                }
            };
            // 1. Clip test.
            if ((flags & ClipRect) != 0) {
                if (lx0 >= 16 || ly0 >= 16 || lx1 <= 0 || ly1 <= 0) {
                    flags = CopyBackground;
                } else if (lx0 <= 0 && ly0 <= 0 && lx1 >= 16 && ly1 >= 16) {
                    flags &= ~uint32_t(ClipRect);
                }
            }
            // 2. Mask scan.
            if ((flags & MaskWeight) != 0) {
                bool allOne = true, allZero = true;
                uint32_t all = 0xFFFF, any = 0;
                each([&](uint32_t x, uint32_t y) {
                    if constexpr (kFloat) {
                        allOne = allOne && maskAt(x, y) == 1.0f;
                        allZero = allZero && maskAt(x, y) == 0.0f;
                    } else {
                        all &= maskAt(x, y);
                        any |= maskAt(x, y);
                    }
                });
                if constexpr (!kFloat) {
                    allOne = (all & 32767) == 32767;
                    allZero = any == 0;
                }
                if (allOne) {
                    flags &= ~uint32_t(MaskWeight);
                } else if (allZero) {
                    flags = CopyBackground;
                }
            }
            // 3. Foreground alpha scan.
            if (op.scansForegroundAlpha && flags != CopyBackground) {
                bool allOne = true, allZero = true;
                each([&](uint32_t x, uint32_t y) {
                    allOne = allOne && Traits::alphaOne(detail::pixel<Sample>(foreground, x, y));
                    allZero = allZero && Traits::alphaZero(detail::pixel<Sample>(foreground, x, y));
                });
                if (allOne) {
                    flags &= ~uint32_t(WeightByAlpha);
                } else {
                    flags |= AlphaVaries;
                    if ((flags & (WeightByAlpha | ComposeAlpha)) != 0 && allZero) flags = CopyBackground;
                }
            }
            // 4. Nothing to weigh: the foreground.
            if (op.copiesForeground && (flags & ~uint32_t(ClipRect | KeepBackgroundAlpha | ComposeAlpha)) == 0) {
                flags |= CopyForeground;
            }
            // 5-7.
            const bool copyBackground = (flags & CopyBackground) != 0;
            const bool copyForeground = (flags & CopyForeground) != 0;
            const bool opacityWeight = (flags & OpacityWeight) != 0, maskWeight = (flags & MaskWeight) != 0;
            if (opacityWeight) flags = (flags & ~uint32_t(OpacityWeight)) | MaskWeight;
            const bool pixelOpacity = (flags & MaskWeight) != 0;
            const bool alphaVaries = (flags & AlphaVaries) != 0;
            const bool byAlpha = alphaVaries && (flags & WeightByAlpha) != 0;
            const bool compose = (flags & ComposeAlpha) != 0;
            each([&](uint32_t x, uint32_t y) {
                const Sample* b = detail::pixel<Sample>(background, x, y);
                const Sample* t = detail::pixel<Sample>(foreground, x, y);
                Sample* o = detail::pixel<Sample>(out, x, y);
                if (copyBackground || copyForeground) {
                    std::copy(copyForeground ? t : b, (copyForeground ? t : b) + 4, o);
                    return;
                }
                typename Traits::Weight w;
                if constexpr (kFloat) {
                    w = maskWeight && opacityWeight ? fmul(maskAt(x, y), params.opacity)
                        : maskWeight                ? maskAt(x, y)
                                                    : params.opacity;
                } else {
                    w = maskWeight && opacityWeight ? hi(maskAt(x, y) + 1, 2 * o15) : maskWeight ? maskAt(x, y) : o15;
                }
                Sample r[4];
                if (!compose || op.op != BlendOp::Copy) {
                    if constexpr (kFloat) {
                        op.result(b, t, r);
                        float colourWeight = 0;
                        if (!compose && byAlpha) colourWeight = pixelOpacity ? fmul(w, t[3]) : t[3];
                        if (!compose && !byAlpha && pixelOpacity) colourWeight = w;
                        const bool weighted = !compose && (byAlpha || pixelOpacity);
                        for (int c = 0; c < 4; ++c) {
                            if (weighted && (c < 3 || op.weighsAlphaLane))
                                r[c] = fadd(fmul(fsub(r[c], b[c]), colourWeight), b[c]);
                        }
                        if (!op.weighsAlphaLane) {
                            float u = fsub(1.0f, b[3]);
                            if (!compose && pixelOpacity) u = fmul(u, w);
                            r[3] = fadd(fmul(u, t[3]), b[3]);
                        }
                        if (op.clampsToUnit) {
                            for (float& v : r) v = fminps(fmaxps(v, 0.0f), 1.0f);
                        }
                    } else {
                        if (compose || (!byAlpha && !pixelOpacity)) {
                            op.unweighted(b, t, r);
                            if (alphaVaries && !compose) {
                                const uint32_t p = hi(t[3] * 257u, 65535 - b[3] * 257u);
                                r[3] = uint8_t(std::min<uint32_t>(255, b[3] + (p >> 8)));
                            } else {
                                r[3] = 255;
                            }
                        } else {
                            Weights8 k;
                            const uint32_t fa = t[3];
                            if (!pixelOpacity) {  // AlphaWeighted
                                k.effective = (fa << 7) | (fa >> 1);
                                k.opacity = 32767;
                                k.colour = k.alpha = k.effective;
                            } else {
                                k.opacity = w;
                                k.effective = alphaVaries ? hi(fa * 257, w + 1) : w;
                                k.colour = byAlpha ? k.effective : w;
                                k.alpha = k.effective;
                            }
                            op.weighted(b, t, k, r);
                        }
                    }
                }
                if (compose) {
                    if constexpr (kFloat) {
                        composePixelRgba32f(flags, op.op, b, t, r, w, o);
                    } else {
                        composePixelRgba8(flags, op.op, b, t, r, w, o);
                    }
                } else {
                    std::copy(r, r + 4, o);
                }
            });
            // 8. KeepBackgroundAlpha.
            if ((flags & KeepBackgroundAlpha) != 0) {
                each([&](uint32_t x, uint32_t y) {
                    detail::pixel<Sample>(out, x, y)[3] = detail::pixel<Sample>(background, x, y)[3];
                });
            }
            // 9. Restore outside the clip rectangle. Rgba8: exactly one of (x1 > x), (x0 > x) on
            // bounds limited to 0..16; Rgba32f: x0 <= x < x1.
            if ((flags & ClipRect) != 0) {
                each([&](uint32_t x, uint32_t y) {
                    const int64_t lx = x - 16 * tx, ly = y - 16 * ty;
                    bool inside;
                    if constexpr (kFloat) {
                        inside = lx0 <= lx && lx < lx1 && ly0 <= ly && ly < ly1;
                    } else {
                        const auto bound = [](int64_t v) { return v < 0 ? 0 : v > 16 ? 16 : v; };
                        inside = ((bound(lx1) > lx) != (bound(lx0) > lx)) && ((bound(ly1) > ly) != (bound(ly0) > ly));
                    }
                    if (!inside) {
                        const Sample* b = detail::pixel<Sample>(background, x, y);
                        std::copy(b, b + 4, detail::pixel<Sample>(out, x, y));
                    }
                });
            }
        }
    }
    return out;
}

inline RowImage referenceBlendRgba8(const ReferenceOpRgba8& op, const BlendParams& params, const RowImage& background,
                                    const RowImage& foreground, const RowImage& mask) {
    return referenceBlend<false>(op, params, background, foreground, mask);
}
inline RowImage referenceBlendRgba32f(const ReferenceOpRgba32f& op, const BlendParams& params,
                                      const RowImage& background, const RowImage& foreground, const RowImage& mask) {
    return referenceBlend<true>(op, params, background, foreground, mask);
}

}  // namespace velnorath::test::blend_reference

// ---- Operation sweeps through the kernels ----------------------------------------------------------------

namespace velnorath::test::blend_reference {

// The planner's record for a 16-bit opacity q (opacity q / 65535 unless given).
inline BlendParams operationRecord(uint32_t q, uint32_t modeFlags, const int32_t clip[4], float opacity = -1.0f,
                                   uint32_t clampToUnit = 0) {
    BlendParams p{};
    p.opacityWord = q | (q << 16);
    p.modeFlags = modeFlags;
    p.opacity = opacity >= 0.0f ? opacity : float(q) / 65535.0f;
    p.clampToUnit = clampToUnit;
    p.clipX0 = clip[0];
    p.clipY0 = clip[1];
    p.clipX1 = clip[2];
    p.clipY1 = clip[3];
    return p;
}

// One colour kernel under test with its scalar formula (the one of its format is used).
struct OperationUnderTest {
    const char* name;
    PixelFormat format;  // Rgba8 or Rgba32f
    uint32_t opCode;
    KernelFn kernel;
    uint32_t clampToUnit = 0;
    ReferenceOpRgba8 rgba8 = {};
    ReferenceOpRgba32f rgba32f = {};
};

inline OperationUnderTest rgba8Operation(const char* name, uint32_t opCode, KernelFn kernel, ReferenceOpRgba8 op) {
    return {.name = name, .format = PixelFormat::Rgba8, .opCode = opCode, .kernel = kernel, .rgba8 = op};
}
// clampToUnit picks the entry's twin; the reference's own clamping is op's.
inline OperationUnderTest rgba32fOperation(const char* name, uint32_t opCode, KernelFn kernel, ReferenceOpRgba32f op,
                                           uint32_t clampToUnit = 0) {
    return {.name = name,
            .format = PixelFormat::Rgba32f,
            .opCode = opCode,
            .kernel = kernel,
            .clampToUnit = clampToUnit,
            .rgba32f = op};
}

// 64 x 64 random inputs whose 16 tiles cover every outcome of the scans: tile t = 4 ty + tx has a
// random, opaque, transparent or random foreground alpha by t % 4, and a random, all-one, all-zero
// or random mask by t / 4 (wideMask: L16 masks with values above 32767 too).
inline std::vector<RowImage> operationInputs(PixelFormat format, uint32_t seed, bool wideMask) {
    const bool isFloat = format == PixelFormat::Rgba32f;
    const ImageShape shape{format, 6, 6};
    RandomOptions maskOptions;
    maskOptions.l16OutOfRange = wideMask;
    std::vector<RowImage> in = {
        randomImage(shape, seed), randomImage(shape, seed + 7919),
        randomImage({isFloat ? PixelFormat::L32f : PixelFormat::L16, 6, 6}, seed + 15401, maskOptions)};
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t tile = (y >> 4) * 4 + (x >> 4), alphaKind = tile % 4, maskKind = tile / 4;
            if (isFloat) {
                if (alphaKind == 1) in[1].f32(x, y, 3) = 1.0f;
                if (alphaKind == 2) in[1].f32(x, y, 3) = 0.0f;
                if (maskKind == 1) in[2].f32(x, y) = 1.0f;
                if (maskKind == 2) in[2].f32(x, y) = 0.0f;
            } else {
                if (alphaKind == 1) in[1].u8(x, y, 3) = 255;
                if (alphaKind == 2) in[1].u8(x, y, 3) = 0;
                if (maskKind == 1) in[2].u16(x, y) = 32767;
                if (maskKind == 2) in[2].u16(x, y) = 0;
            }
        }
    }
    return in;
}

// The kernel on every bench path against the reference, over masks (none, 15-bit, wider),
// KeepBackgroundAlpha, the three alpha modes (WeightByAlpha, Ignore, Composite), a clip rectangle
// cutting tiles or none, and a full or partial opacity.
inline void expectOperationMatchesReference(KernelBench& bench, const OperationUnderTest& op, uint32_t seed) {
    const int32_t kNoClip[4] = {0, 0, 64, 64}, kCutting[4] = {5, 3, 41, 30};
    enum class Mask { None, Narrow, Wide };
    for (const Mask mask : {Mask::None, Mask::Narrow, Mask::Wide}) {
        for (const uint32_t keep : {0u, uint32_t(KeepBackgroundAlpha)}) {
            for (const uint32_t alphaMode : {uint32_t(WeightByAlpha), 0u, uint32_t(ComposeAlpha)}) {
                for (const bool clip : {false, true}) {
                    for (const uint32_t q : {65535u, 40000u}) {
                        const uint32_t flags =
                            keep | alphaMode | (clip ? ClipRect : 0u) | (mask != Mask::None ? MaskWeight : 0u);
                        SCOPED_TRACE(testing::Message()
                                     << op.name << ", flags 0x" << std::hex << flags << std::dec << ", opacity " << q
                                     << (mask == Mask::Wide ? ", wide mask" : ""));
                        std::vector<RowImage> in = operationInputs(op.format, seed++, mask == Mask::Wide);
                        if (mask == Mask::None) in[2] = RowImage();
                        const BlendParams params =
                            operationRecord(q, flags, clip ? kCutting : kNoClip, -1.0f, op.clampToUnit);
                        const RowImage want = op.format == PixelFormat::Rgba32f
                                                  ? referenceBlendRgba32f(op.rgba32f, params, in[0], in[1], in[2])
                                                  : referenceBlendRgba8(op.rgba8, params, in[0], in[1], in[2]);
                        bench.expectSameOnAllPaths({.opCode = op.opCode,
                                                    .kernel = op.kernel,
                                                    .output = in[0].shape(),
                                                    .inputs = in,
                                                    .params = paramBytes(params)},
                                                   want);
                    }
                }
            }
        }
    }
}

// Every pair of background and foreground bytes through a Rgba8 kernel on all bench paths against
// the reference, 256 x 256 pixels: channel R holds (bg x, fg y), G (y, x), B (x ^ y, 255 - y); the
// foreground alpha is 255 in the upper half and x in the lower, the background alpha y. Run
// unweighted, by opacity, and by a mask that differs per pixel, in the three alpha modes, with and
// without KeepBackgroundAlpha.
inline void expectEveryBytePairMatchesReference(KernelBench& bench, const OperationUnderTest& op) {
    const ImageShape shape{PixelFormat::Rgba8, 8, 8};
    RowImage bg(shape), fg(shape), mask({PixelFormat::L16, 8, 8});
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            const uint8_t bgBytes[4] = {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(y)};
            const uint8_t fgBytes[4] = {uint8_t(y), uint8_t(x), uint8_t(255 - y), uint8_t(y < 128 ? 255 : x)};
            for (uint32_t c = 0; c < 4; ++c) {
                bg.u8(x, y, c) = bgBytes[c];
                fg.u8(x, y, c) = fgBytes[c];
            }
            mask.u16(x, y) = uint16_t((x * 131 + y * 7) & 0x7fff);
        }
    }
    const int32_t clip[4] = {0, 0, 256, 256};
    struct Weighting {
        const char* name;
        uint32_t q;
        bool mask;
    };
    for (const Weighting& weighting : {Weighting{"unweighted", 65535, false}, Weighting{"by opacity", 40000, false},
                                       Weighting{"by mask", 65535, true}}) {
        for (const uint32_t alphaMode : {0u, uint32_t(WeightByAlpha), uint32_t(ComposeAlpha)}) {
            for (const uint32_t keep : {0u, uint32_t(KeepBackgroundAlpha)}) {
                SCOPED_TRACE(testing::Message() << op.name << ", " << weighting.name << ", alpha mode 0x" << std::hex
                                                << alphaMode << (keep != 0 ? ", keeping the background alpha" : ""));
                const BlendParams params =
                    operationRecord(weighting.q, alphaMode | keep | (weighting.mask ? MaskWeight : 0u), clip);
                const RowImage maskInput = weighting.mask ? mask : RowImage();
                bench.expectSameOnAllPaths({.opCode = op.opCode,
                                            .kernel = op.kernel,
                                            .output = shape,
                                            .inputs = {bg, fg, maskInput},
                                            .params = paramBytes(params)},
                                           referenceBlendRgba8(op.rgba8, params, bg, fg, maskInput));
            }
        }
    }
}

// One worked pixel: uniform 16 x 16 background and foreground (bytes for Rgba8), and a mask of
// `mask` in every pixel but (0, 0), which holds 0 (100 where mask is 0), so that the tile is
// weighted pixel by pixel; mask < 0: no mask. Opacity one. Returns pixel (5, 9) of the output as
// every path gives it.
struct WorkedPixel {
    const char* name;
    uint32_t flags;
    float mask;
    float bg[4], fg[4], want[4];
};
inline std::vector<float> runWorkedPixel(KernelBench& bench, const OperationUnderTest& op, const WorkedPixel& c) {
    const bool isFloat = op.format == PixelFormat::Rgba32f;
    const ImageShape shape{op.format, 4, 4};
    RowImage bg(shape), fg(shape), mask;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            for (uint32_t ch = 0; ch < 4; ++ch) {
                if (isFloat) {
                    bg.f32(x, y, ch) = c.bg[ch];
                    fg.f32(x, y, ch) = c.fg[ch];
                } else {
                    bg.u8(x, y, ch) = uint8_t(c.bg[ch]);
                    fg.u8(x, y, ch) = uint8_t(c.fg[ch]);
                }
            }
        }
    }
    uint32_t flags = c.flags;
    if (c.mask >= 0.0f) {
        flags |= MaskWeight;
        mask = RowImage({isFloat ? PixelFormat::L32f : PixelFormat::L16, 4, 4});
        const float other = c.mask == 0.0f ? (isFloat ? 0.5f : 100.0f) : 0.0f;
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const float m = x == 0 && y == 0 ? other : c.mask;
                if (isFloat) {
                    mask.f32(x, y) = m;
                } else {
                    mask.u16(x, y) = uint16_t(m);
                }
            }
        }
    }
    const int32_t clip[4] = {0, 0, 16, 16};
    const RowImage out = bench.run({.opCode = op.opCode,
                                    .kernel = op.kernel,
                                    .output = shape,
                                    .inputs = {bg, fg, mask},
                                    .params = paramBytes(operationRecord(65535, flags, clip, 1.0f, op.clampToUnit))});
    std::vector<float> pixel(4);
    for (uint32_t ch = 0; ch < 4; ++ch) pixel[ch] = isFloat ? out.f32(5, 9, ch) : float(out.u8(5, 9, ch));
    return pixel;
}

// Bit for bit (NaN payloads and the sign of zero included).
inline ::testing::AssertionResult sameValue(float got, float want) {
    if (std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << " (0x" << std::hex << std::bit_cast<uint32_t>(got)
                                         << "), want " << want << " (0x" << std::bit_cast<uint32_t>(want) << ")";
}

// A worked pixel of one operation.
struct WorkedCase {
    const OperationUnderTest& op;
    WorkedPixel pixel;
};

// Each case's pixel, channel by channel, bit for bit against what it wants.
inline void expectWorkedPixels(std::span<const WorkedCase> cases) {
    KernelBench bench;
    ASSERT_TRUE(bench.valid());
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.op.name << ": " << c.pixel.name);
        const std::vector<float> got = runWorkedPixel(bench, c.op, c.pixel);
        for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_TRUE(sameValue(got[ch], c.pixel.want[ch])) << "channel " << ch;
    }
}

}  // namespace velnorath::test::blend_reference
