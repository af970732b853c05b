// Parameter records of the emboss family (0x02), one layout per working format. (lx, ly) is the
// light vector: cos(2 pi angle) x intensity x x factor x W / 256, and sin(...) with the y factor and
// H; highlight and shadow are the node's colours (a gray node uses its first channel).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpEmboss = 0x0200;  // + variant L16, L32f, Rgba8, Rgba32f

// Op 0x0200. L = |(lx, ly)|; k = floor((1 / L) x l x 32767), the unit light direction in signed
// 1.15 fixed point (0 when L is 0). The gains fold in L and the 2 that undoes the halving of the
// kernel's 16-bit product.
struct EmbossParamsL16 {
    uint32_t lightX;         // kx in both 16-bit halves; the kernel reads the low half as i16
    uint32_t lightY;         // ky in both 16-bit halves
    float highlight;         // 2 x (L x highlight)
    float shadowComplement;  // 2 x ((1 - shadow) x L)
};
static_assert(sizeof(EmbossParamsL16) == 16);
static_assert(offsetof(EmbossParamsL16, lightX) == 0);
static_assert(offsetof(EmbossParamsL16, lightY) == 4);
static_assert(offsetof(EmbossParamsL16, highlight) == 8);
static_assert(offsetof(EmbossParamsL16, shadowComplement) == 12);
static_assert(sizeof(EmbossParamsL16) <= kKernelParameterAreaSize);

// Op 0x0201.
struct EmbossParamsL32f {
    float lightX;            // lx
    float lightY;            // ly
    float highlight;         // highlight level
    float shadowComplement;  // 1 - shadow level
    uint32_t clampOutput;    // non-zero clamps results to [0, 1]; planners write 0
};
static_assert(sizeof(EmbossParamsL32f) == 20);
static_assert(offsetof(EmbossParamsL32f, lightX) == 0);
static_assert(offsetof(EmbossParamsL32f, lightY) == 4);
static_assert(offsetof(EmbossParamsL32f, highlight) == 8);
static_assert(offsetof(EmbossParamsL32f, shadowComplement) == 12);
static_assert(offsetof(EmbossParamsL32f, clampOutput) == 16);
static_assert(sizeof(EmbossParamsL32f) <= kKernelParameterAreaSize);

// Op 0x0202 (L16 height). b(c) = trunc(min(c, 1) x 255 + 0.5), 0 for a negative or NaN c. The
// alpha bytes are 0, so alpha is copied.
struct EmbossParamsRgba8 {
    int32_t lightX;             // floor(lx x 256) limited to [-32767, 32767]; read as i16
    int32_t lightY;             // floor(ly x 256) limited to [-32767, 32767]
    uint32_t highlight;         // bytes b(R), b(G), b(B), 0 from the low byte up
    uint32_t shadowComplement;  // bytes 255 - b(R), 255 - b(G), 255 - b(B), 0 of the shadow
};
static_assert(sizeof(EmbossParamsRgba8) == 16);
static_assert(offsetof(EmbossParamsRgba8, lightX) == 0);
static_assert(offsetof(EmbossParamsRgba8, lightY) == 4);
static_assert(offsetof(EmbossParamsRgba8, highlight) == 8);
static_assert(offsetof(EmbossParamsRgba8, shadowComplement) == 12);
static_assert(sizeof(EmbossParamsRgba8) <= kKernelParameterAreaSize);

// Op 0x0203 (L32f height).
struct EmbossParamsRgba32f {
    float highlight[4];         // highlight R, G, B, A
    float shadowComplement[4];  // 1 - shadow R, G, B; [3] is 0 (bits 0), so a shadow keeps alpha
    float lightX;               // lx
    float lightY;               // ly
    uint32_t clampOutput;       // 1 for 16-bit precision nodes: results clamped to [0, 1]
};
static_assert(sizeof(EmbossParamsRgba32f) == 44);
static_assert(offsetof(EmbossParamsRgba32f, highlight) == 0);
static_assert(offsetof(EmbossParamsRgba32f, shadowComplement) == 16);
static_assert(offsetof(EmbossParamsRgba32f, lightX) == 32);
static_assert(offsetof(EmbossParamsRgba32f, lightY) == 36);
static_assert(offsetof(EmbossParamsRgba32f, clampOutput) == 40);
static_assert(sizeof(EmbossParamsRgba32f) <= kKernelParameterAreaSize);

}  // namespace velnorath
