#include "kernels/filter/vertical_blur.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {
namespace {

// Box passes from this radius on drop the fraction and average exactly 2R + 1 whole rows (Rgba8
// and Rgba32f): 255 (2R + 1) no longer fits the 16-bit sums of the fixed-point regime.
constexpr uint32_t kPlainBoxRadius = 128;

VerticalBlurSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<VerticalBlurSetup*>(task->parameters + kVerticalBlurSetupOffset);
}
const VerticalBlurSetup* setupOf(const KernelTask* task) {
    return reinterpret_cast<const VerticalBlurSetup*>(task->parameters + kVerticalBlurSetupOffset);
}

// Phase 1: the weights broadcast to every lane, the radius, the clamp multiplier (R, or R + 2 in
// the plain-box regime) and the image's log2 sizes.
void setUp(KernelTask* task, bool plainBoxFromRadius128) {
    const BlurParams* params = taskParams<BlurParams>(task);
    VerticalBlurSetup* s = setupOf(task);
    s->windowWeight = F32x4::broadcast(params->windowWeight.f32);
    s->edgeWeight = F32x4::broadcast(params->edgeWeight.f32);
    s->windowWeight16 = I16x8::broadcast(int(params->windowWeight.fixed16 & 0xFFFF));
    s->edgeWeight16 = I16x8::broadcast(int(params->edgeWeight.fixed16 & 0xFFFF));
    s->radius = params->radius;
    const bool plain = plainBoxFromRadius128 && params->radius >= kPlainBoxRadius;
    // R <= H / 2 <= 8192: exact in f32.
    s->clampMultiplier = F32x4::broadcast(float(params->radius + (plain ? 2u : 0u)));
    s->log2Width = task->output->log2Width;
    s->log2Height = task->output->log2Height;
    s->clampRows = (task->edgeMode & NoWrapY) != 0 ? 1u : 0u;
}

// One 4-pixel strip of an image, addressed by row: P(j) is row j mod H when rows wrap and row
// min(max(j, 0), H - 1) when they clamp. A strip row is 4 consecutive pixels; rows follow each
// other inside a band of 16, bands lie W x 16 pixels apart.
template <uint32_t kPixelShift>
struct Strip {
    uint8_t* base;  // the image's data plus the strip's x part
    uint32_t log2Width;
    int32_t lastRow;  // H - 1
    bool clampRows;

    uint8_t* row(int32_t j) const {
        const int32_t p = clampRows ? (j < 0 ? 0 : (j > lastRow ? lastRow : j)) : (j & lastRow);
        return base + (uint64_t(tiledY(p, log2Width)) << kPixelShift);
    }
    // The output row itself, never wrapped or clamped.
    uint8_t* outputRow(uint32_t y) const { return base + (uint64_t(tiledY(int32_t(y), log2Width)) << kPixelShift); }
};

// Bytes from one strip's row to the same row of the next strip: x div 4 starts at bit 6 of the
// pixel index.
template <uint32_t kPixelShift>
constexpr int32_t kStripStride = int32_t(64u << kPixelShift);

// The range phase: every strip of output columns [16 x0, 16 x1), each over the whole height, kGroup
// strips side by side at a time (a tile column holds four), so that the row addressing is shared.
// Each strip's arithmetic is its own: the grouping changes no pixel. An input without pixel memory
// gives zero columns.
template <uint32_t kPixelShift, uint32_t kGroup, typename StripPass>
void forEachStrip(KernelJob* job, StripPass pass) {
    static_assert(kGroup == 1 || kGroup == 2 || kGroup == 4, "whole groups of a tile's four strips");
    const KernelTask* task = job->task;
    const VerticalBlurSetup& s = *setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const int32_t lastRow = int32_t((1u << s.log2Height) - 1);
    for (uint32_t strip = 4 * job->x0; strip < 4 * job->x1; strip += kGroup) {
        const uint64_t xBytes = uint64_t(strip) << (6 + kPixelShift);  // x part: (x >> 2) << 6
        const Strip<kPixelShift> out{output->data + xBytes, s.log2Width, lastRow, false};
        if (input->data == nullptr) {
            for (int32_t y = 0; y <= lastRow; ++y) {
                for (uint32_t k = 0; k < kGroup; ++k) {
                    std::memset(out.outputRow(uint32_t(y)) + k * kStripStride<kPixelShift>, 0, 4u << kPixelShift);
                }
            }
            continue;
        }
        const Strip<kPixelShift> in{input->data + xBytes, s.log2Width, lastRow, s.clampRows != 0};
        pass(in, out, s);
    }
}

template <uint32_t kPixelShift, uint32_t kGroup, typename StripPass>
void runPass(KernelJob* job, bool plainBoxFromRadius128, StripPass pass) {
    if ((job->phase & PhaseSetup) != 0) setUp(job->task, plainBoxFromRadius128);
    if ((job->phase & PhaseRectangle) != 0) forEachStrip<kPixelShift, kGroup>(job, pass);
}

// ---- Box, L16 ---------------------------------------------------------------------------------

// Strip k of a group's row.
I32x4 loadL16(const uint8_t* p, int k) { return zeroExtendLow(I16x8::load64(p + k * kStripStride<1>)); }

// L16 strips go four at a time.
constexpr int kL16Group = 4;

// S(y) = sum of P(y + k), k = -R..R, and E(y) = P(y - R - 1) + P(y + R + 1), exact in 32 bits;
// out(y) = min(32767, trunc(((f32(E) x e) + f32(S)) x w + 0.5)).
void boxStripL16(const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    // S over rows -R..R - 1.
    I32x4 sum[kL16Group];
    for (I32x4& v : sum) v = I32x4::zero();
    if (in.clampRows) {
        for (int k = 0; k < kL16Group; ++k) sum[k] = loadL16(in.row(0), k) * I32x4::broadcast(r);
        for (int32_t j = 0; j < r; ++j) {
            for (int k = 0; k < kL16Group; ++k) sum[k] += loadL16(in.row(j), k);
        }
    } else {
        for (int32_t j = -r; j < r; ++j) {
            for (int k = 0; k < kL16Group; ++k) sum[k] += loadL16(in.row(j), k);
        }
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* entering = in.row(y + r);
        const uint8_t* upperEnd = in.row(y - r - 1);
        const uint8_t* lowerEnd = in.row(y + r + 1);
        const uint8_t* leaving = in.row(y - r);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kL16Group; ++k) {
            sum[k] += loadL16(entering, k);
            const I32x4 ends = loadL16(upperEnd, k) + loadL16(lowerEnd, k);
            const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(sum[k])) * s.windowWeight + half;
            const I32x4 t = toI32x4Truncate(v);
            store64At(packToI16Saturate(t, t), target, k * kStripStride<1>);
            sum[k] -= loadL16(leaving, k);
        }
    }
}

// ---- Box, float -------------------------------------------------------------------------------

// kVectors float vectors per row of a group of strips, kStride bytes apart: for L32f one vector of
// each of four strips (a strip's row lies kStripStride from the next strip's), for Rgba32f the four
// pixels of one strip (16 bytes apart).
template <int kVectors, int kStride>
struct FloatRow {
    F32x4 v[kVectors];
};
template <int kVectors, int kStride>
FloatRow<kVectors, kStride> loadFloatRow(const uint8_t* p) {
    FloatRow<kVectors, kStride> row;
    for (int i = 0; i < kVectors; ++i) row.v[i] = F32x4::load(p + kStride * i);
    return row;
}
template <int kVectors, int kStride>
void storeFloatRow(const FloatRow<kVectors, kStride>& row, uint8_t* p) {
    for (int i = 0; i < kVectors; ++i) store(row.v[i], p + kStride * i);
}
constexpr int kL32fGroup = 4;
constexpr int kL32fStride = kStripStride<2>;
constexpr int kRgba32fStride = 16;

// The inner sum A of 2R - 1 rows, held in f32 and updated in this exact order:
//   start: clamp A = P(0) x R, then A + P(j) for j = 0..R - 2; wrap A = 0, then A + P(j), j = -R..R - 2
//   row y: A = (A - P(y - R)) + P(y + R - 1)
//   out(y) = ((P(y + R) + P(y - R)) + A) x w + (P(y - R - 1) + P(y + R + 1)) x e
template <int kVectors, int kStride, uint32_t kPixelShift>
void boxStripFloat(const Strip<kPixelShift>& in, const Strip<kPixelShift>& out, const VerticalBlurSetup& s) {
    using Row = FloatRow<kVectors, kStride>;
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    Row a;
    int32_t first = -r;
    if (in.clampRows) {
        const Row top = loadFloatRow<kVectors, kStride>(in.row(0));
        for (int i = 0; i < kVectors; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 0;
    } else {
        for (int i = 0; i < kVectors; ++i) a.v[i] = F32x4::zero();
    }
    for (int32_t j = first; j <= r - 2; ++j) {
        const Row p = loadFloatRow<kVectors, kStride>(in.row(j));
        for (int i = 0; i < kVectors; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const Row leaving = loadFloatRow<kVectors, kStride>(in.row(y - r));
        const Row inner = loadFloatRow<kVectors, kStride>(in.row(y + r - 1));
        const Row entering = loadFloatRow<kVectors, kStride>(in.row(y + r));
        const Row upperEnd = loadFloatRow<kVectors, kStride>(in.row(y - r - 1));
        const Row lowerEnd = loadFloatRow<kVectors, kStride>(in.row(y + r + 1));
        Row result;
        for (int i = 0; i < kVectors; ++i) {
            a.v[i] = (a.v[i] - leaving.v[i]) + inner.v[i];
            result.v[i] = ((entering.v[i] + leaving.v[i]) + a.v[i]) * s.windowWeight +
                          (upperEnd.v[i] + lowerEnd.v[i]) * s.edgeWeight;
        }
        storeFloatRow(result, out.outputRow(uint32_t(y)));
    }
}

// Plain-box regime, Rgba32f from R = 128: A over rows -R - 1..R - 1 in f32,
//   start: clamp A = P(0) x (R + 2), then A + P(j), j = 1..R - 1; wrap A = P(-R - 1), then A + P(j), j = -R..R - 1
//   row y: A = A + (P(y + R) - P(y - R - 1)); out(y) = A x w
void plainBoxStripRgba32f(const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    FloatRow<4, kRgba32fStride> a;
    int32_t first = -r;
    if (in.clampRows) {
        const FloatRow<4, kRgba32fStride> top = loadFloatRow<4, kRgba32fStride>(in.row(0));
        for (int i = 0; i < 4; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 1;
    } else {
        a = loadFloatRow<4, kRgba32fStride>(in.row(-r - 1));
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        const FloatRow<4, kRgba32fStride> p = loadFloatRow<4, kRgba32fStride>(in.row(j));
        for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const FloatRow<4, kRgba32fStride> entering = loadFloatRow<4, kRgba32fStride>(in.row(y + r));
        const FloatRow<4, kRgba32fStride> leaving = loadFloatRow<4, kRgba32fStride>(in.row(y - r - 1));
        FloatRow<4, kRgba32fStride> result;
        for (int i = 0; i < 4; ++i) {
            a.v[i] = a.v[i] + (entering.v[i] - leaving.v[i]);
            result.v[i] = a.v[i] * s.windowWeight;
        }
        storeFloatRow(result, out.outputRow(uint32_t(y)));
    }
}

// ---- Box, Rgba8 -------------------------------------------------------------------------------

// Sixteen channels of one strip row as two vectors of u16 lanes.
struct WideRow {
    I16x8 low, high;
};
// Strip k of a group's row.
WideRow loadWide(const uint8_t* p, int k) {
    const U8x16 bytes = U8x16::load(p + k * kStripStride<2>);
    return {zeroExtendLow(bytes), zeroExtendHigh(bytes)};
}

// Rgba8 strips go four at a time, two in the plain-box regime, whose sums take four vectors a strip.
constexpr int kRgba8Group = 4;
constexpr int kRgba8PlainGroup = 2;

// Fixed-point regime, R < 128: S (2R + 1 rows) and E exact in u16 lanes,
//   out(y) = min(255, (mulhi(S, w16) + mulhi(E, e16)) >> 1).
void boxStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    WideRow sum[kRgba8Group];
    for (WideRow& v : sum) v = {I16x8::zero(), I16x8::zero()};
    if (in.clampRows) {
        const I16x8 count = I16x8::broadcast(r);
        for (int k = 0; k < kRgba8Group; ++k) {
            const WideRow top = loadWide(in.row(0), k);
            sum[k] = {top.low * count, top.high * count};
        }
        for (int32_t j = 0; j < r; ++j) {
            for (int k = 0; k < kRgba8Group; ++k) {
                const WideRow p = loadWide(in.row(j), k);
                sum[k] = {sum[k].low + p.low, sum[k].high + p.high};
            }
        }
    } else {
        for (int32_t j = -r; j < r; ++j) {
            for (int k = 0; k < kRgba8Group; ++k) {
                const WideRow p = loadWide(in.row(j), k);
                sum[k] = {sum[k].low + p.low, sum[k].high + p.high};
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* upperRow = in.row(y - r - 1);
        const uint8_t* lowerRow = in.row(y + r + 1);
        const uint8_t* leavingRow = in.row(y - r);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kRgba8Group; ++k) {
            const WideRow entering = loadWide(enteringRow, k);
            sum[k] = {sum[k].low + entering.low, sum[k].high + entering.high};
            const WideRow upperEnd = loadWide(upperRow, k);
            const WideRow lowerEnd = loadWide(lowerRow, k);
            const I16x8 endsLow = upperEnd.low + lowerEnd.low;
            const I16x8 endsHigh = upperEnd.high + lowerEnd.high;
            const I16x8 low = shiftRight<1>(mulHighUnsigned(sum[k].low, s.windowWeight16) +
                                            mulHighUnsigned(endsLow, s.edgeWeight16));
            const I16x8 high = shiftRight<1>(mulHighUnsigned(sum[k].high, s.windowWeight16) +
                                             mulHighUnsigned(endsHigh, s.edgeWeight16));
            storeAt(packToU8Saturate(low, high), target, k * kStripStride<2>);
            const WideRow leaving = loadWide(leavingRow, k);
            sum[k] = {sum[k].low - leaving.low, sum[k].high - leaving.high};
        }
    }
}

// Plain-box regime from R = 128: A over rows -R - 1..R - 1, an integer below 2^24 and so exact
// whether held in f32 or in 32-bit lanes (here the latter, converted before the product):
//   row y: A = A + (P(y + R) - P(y - R - 1)), the difference in signed 16-bit lanes;
//   out(y) = min(255, trunc(A x w + 0.5)).
void plainBoxStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    I32x4 a[kRgba8PlainGroup][4];
    auto addRow = [&a](int k, I16x8 low, I16x8 high) {
        a[k][0] += signExtendLow(low);
        a[k][1] += signExtendHigh(low);
        a[k][2] += signExtendLow(high);
        a[k][3] += signExtendHigh(high);
    };
    for (auto& strip : a) {
        for (I32x4& lane : strip) lane = I32x4::zero();
    }
    int32_t first = -r;
    if (in.clampRows) {
        const I32x4 multiplier = I32x4::broadcast(r + 2);
        for (int k = 0; k < kRgba8PlainGroup; ++k) {
            const WideRow top = loadWide(in.row(0), k);
            a[k][0] = zeroExtendLow(top.low) * multiplier;
            a[k][1] = zeroExtendHigh(top.low) * multiplier;
            a[k][2] = zeroExtendLow(top.high) * multiplier;
            a[k][3] = zeroExtendHigh(top.high) * multiplier;
        }
        first = 1;
    } else {
        for (int k = 0; k < kRgba8PlainGroup; ++k) {
            const WideRow p = loadWide(in.row(-r - 1), k);
            addRow(k, p.low, p.high);
        }
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        for (int k = 0; k < kRgba8PlainGroup; ++k) {
            const WideRow p = loadWide(in.row(j), k);
            addRow(k, p.low, p.high);
        }
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* enteringRow = in.row(y + r);
        const uint8_t* leavingRow = in.row(y - r - 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kRgba8PlainGroup; ++k) {
            const WideRow entering = loadWide(enteringRow, k);
            const WideRow leaving = loadWide(leavingRow, k);
            addRow(k, entering.low - leaving.low, entering.high - leaving.high);
            I32x4 t[4];
            for (int i = 0; i < 4; ++i) t[i] = toI32x4Truncate(toF32x4(a[k][i]) * s.windowWeight + half);
            storeAt(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])), target,
                    k * kStripStride<2>);
        }
    }
}

// ---- Three taps -------------------------------------------------------------------------------

// U = P(y - 1), C = P(y), D = P(y + 1), each pixel taken plus one:
//   out(y) = min(32767, mulhi(avg(U + 1, D + 1), s16) + mulhi(C + 1, c16)), the sum signed-saturating.
void threeTapStripL16(const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    const I16x8 one = I16x8::broadcast(1);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* upRow = in.row(y - 1);
        const uint8_t* centreRow = in.row(y);
        const uint8_t* downRow = in.row(y + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kL16Group; ++k) {
            const int32_t offset = k * kStripStride<1>;
            const I16x8 up = I16x8::load64At(upRow, offset) + one;
            const I16x8 centre = I16x8::load64At(centreRow, offset) + one;
            const I16x8 down = I16x8::load64At(downRow, offset) + one;
            const I16x8 v = addSaturate(mulHighUnsigned(averageUnsigned(up, down), s.edgeWeight16),
                                        mulHighUnsigned(centre, s.windowWeight16));
            store64At(v, target, offset);
        }
    }
}

// Every byte v widened to v x 257:
//   out(y) = min(65535, mulhi(avg(U', D'), s16) + mulhi(C', c16)) >> 8, the sum unsigned-saturating.
void threeTapStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* upRow = in.row(y - 1);
        const uint8_t* centreRow = in.row(y);
        const uint8_t* downRow = in.row(y + 1);
        uint8_t* target = out.outputRow(uint32_t(y));
        for (int k = 0; k < kRgba8Group; ++k) {
            const int32_t offset = k * kStripStride<2>;
            const U8x16 up = U8x16::loadAt(upRow, offset);
            const U8x16 centre = U8x16::loadAt(centreRow, offset);
            const U8x16 down = U8x16::loadAt(downRow, offset);
            const I16x8 low = shiftRight<8>(addSaturateUnsigned(
                mulHighUnsigned(averageUnsigned(duplicateLow(up), duplicateLow(down)), s.edgeWeight16),
                mulHighUnsigned(duplicateLow(centre), s.windowWeight16)));
            const I16x8 high = shiftRight<8>(addSaturateUnsigned(
                mulHighUnsigned(averageUnsigned(duplicateHigh(up), duplicateHigh(down)), s.edgeWeight16),
                mulHighUnsigned(duplicateHigh(centre), s.windowWeight16)));
            storeAt(packToU8Saturate(low, high), target, offset);
        }
    }
}

// out(y) = (U + D) x s + C x c, in this order.
template <int kVectors, int kStride, uint32_t kPixelShift>
void threeTapStripFloat(const Strip<kPixelShift>& in, const Strip<kPixelShift>& out, const VerticalBlurSetup& s) {
    using Row = FloatRow<kVectors, kStride>;
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const Row up = loadFloatRow<kVectors, kStride>(in.row(y - 1));
        const Row centre = loadFloatRow<kVectors, kStride>(in.row(y));
        const Row down = loadFloatRow<kVectors, kStride>(in.row(y + 1));
        Row result;
        for (int i = 0; i < kVectors; ++i) {
            result.v[i] = (up.v[i] + down.v[i]) * s.edgeWeight + centre.v[i] * s.windowWeight;
        }
        storeFloatRow(result, out.outputRow(uint32_t(y)));
    }
}

}  // namespace

void blurVerticalNoOp1(KernelJob*) {}
void blurVerticalNoOp2(KernelJob*) {}

void blurVerticalBoxL16(KernelJob* job) { runPass<1, kL16Group>(job, false, boxStripL16); }
void blurVerticalBoxL32f(KernelJob* job) {
    runPass<2, kL32fGroup>(job, false, boxStripFloat<kL32fGroup, kL32fStride, 2>);
}
void blurVerticalBoxRgba8(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUp(job->task, true);
    if ((job->phase & PhaseRectangle) == 0) return;
    // The regime, and with it the group, follows from the radius the set-up recorded.
    if (setupOf(job->task)->radius >= kPlainBoxRadius) {
        forEachStrip<2, kRgba8PlainGroup>(job, plainBoxStripRgba8);
    } else {
        forEachStrip<2, kRgba8Group>(job, boxStripRgba8);
    }
}
void blurVerticalBoxRgba32f(KernelJob* job) {
    runPass<4, 1>(job, true, [](const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
        if (s.radius >= kPlainBoxRadius) {
            plainBoxStripRgba32f(in, out, s);
        } else {
            boxStripFloat<4, kRgba32fStride, 4>(in, out, s);
        }
    });
}

void blurVertical3TapL16(KernelJob* job) { runPass<1, kL16Group>(job, false, threeTapStripL16); }
void blurVertical3TapL32f(KernelJob* job) {
    runPass<2, kL32fGroup>(job, false, threeTapStripFloat<kL32fGroup, kL32fStride, 2>);
}
void blurVertical3TapRgba8(KernelJob* job) { runPass<2, kRgba8Group>(job, false, threeTapStripRgba8); }
void blurVertical3TapRgba32f(KernelJob* job) {
    runPass<4, 1>(job, false, threeTapStripFloat<4, kRgba32fStride, 4>);
}

}  // namespace velnorath
