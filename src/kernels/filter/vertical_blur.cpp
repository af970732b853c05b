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

// The range phase: every strip of output columns [16 x0, 16 x1), each over the whole height. An
// input without pixel memory gives zero columns.
template <uint32_t kPixelShift, typename StripPass>
void forEachStrip(KernelJob* job, StripPass pass) {
    const KernelTask* task = job->task;
    const VerticalBlurSetup& s = *setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const int32_t lastRow = int32_t((1u << s.log2Height) - 1);
    for (uint32_t strip = 4 * job->x0; strip < 4 * job->x1; ++strip) {
        const uint64_t xBytes = uint64_t(strip) << (6 + kPixelShift);  // x part: (x >> 2) << 6
        const Strip<kPixelShift> out{output->data + xBytes, s.log2Width, lastRow, false};
        if (input->data == nullptr) {
            for (int32_t y = 0; y <= lastRow; ++y) std::memset(out.outputRow(uint32_t(y)), 0, 4u << kPixelShift);
            continue;
        }
        const Strip<kPixelShift> in{input->data + xBytes, s.log2Width, lastRow, s.clampRows != 0};
        pass(in, out, s);
    }
}

template <uint32_t kPixelShift, typename StripPass>
void runPass(KernelJob* job, bool plainBoxFromRadius128, StripPass pass) {
    if ((job->phase & PhaseSetup) != 0) setUp(job->task, plainBoxFromRadius128);
    if ((job->phase & PhaseRectangle) != 0) forEachStrip<kPixelShift>(job, pass);
}

// ---- Box, L16 ---------------------------------------------------------------------------------

I32x4 loadL16(const uint8_t* p) { return zeroExtendLow(I16x8::load64(p)); }

// S(y) = sum of P(y + k), k = -R..R, and E(y) = P(y - R - 1) + P(y + R + 1), exact in 32 bits;
// out(y) = min(32767, trunc(((f32(E) x e) + f32(S)) x w + 0.5)).
void boxStripL16(const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    // S over rows -R..R - 1.
    I32x4 sum = I32x4::zero();
    if (in.clampRows) {
        sum = loadL16(in.row(0)) * I32x4::broadcast(r);
        for (int32_t j = 0; j < r; ++j) sum += loadL16(in.row(j));
    } else {
        for (int32_t j = -r; j < r; ++j) sum += loadL16(in.row(j));
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        sum += loadL16(in.row(y + r));
        const I32x4 ends = loadL16(in.row(y - r - 1)) + loadL16(in.row(y + r + 1));
        const F32x4 v = (toF32x4(ends) * s.edgeWeight + toF32x4(sum)) * s.windowWeight + half;
        const I32x4 t = toI32x4Truncate(v);
        store64At(packToI16Saturate(t, t), out.outputRow(uint32_t(y)), 0);
        sum -= loadL16(in.row(y - r));
    }
}

// ---- Box, float -------------------------------------------------------------------------------

// kVectors floats vectors per strip row: 1 for L32f, 4 for Rgba32f (one per pixel).
template <int kVectors>
struct FloatRow {
    F32x4 v[kVectors];
};
template <int kVectors>
FloatRow<kVectors> loadFloatRow(const uint8_t* p) {
    FloatRow<kVectors> row;
    for (int i = 0; i < kVectors; ++i) row.v[i] = F32x4::load(p + 16 * i);
    return row;
}
template <int kVectors>
void storeFloatRow(const FloatRow<kVectors>& row, uint8_t* p) {
    for (int i = 0; i < kVectors; ++i) store(row.v[i], p + 16 * i);
}

// The inner sum A of 2R - 1 rows, held in f32 and updated in this exact order:
//   start: clamp A = P(0) x R, then A + P(j) for j = 0..R - 2; wrap A = 0, then A + P(j), j = -R..R - 2
//   row y: A = (A - P(y - R)) + P(y + R - 1)
//   out(y) = ((P(y + R) + P(y - R)) + A) x w + (P(y - R - 1) + P(y + R + 1)) x e
template <int kVectors, uint32_t kPixelShift>
void boxStripFloat(const Strip<kPixelShift>& in, const Strip<kPixelShift>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    FloatRow<kVectors> a;
    int32_t first = -r;
    if (in.clampRows) {
        const FloatRow<kVectors> top = loadFloatRow<kVectors>(in.row(0));
        for (int i = 0; i < kVectors; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 0;
    } else {
        for (int i = 0; i < kVectors; ++i) a.v[i] = F32x4::zero();
    }
    for (int32_t j = first; j <= r - 2; ++j) {
        const FloatRow<kVectors> p = loadFloatRow<kVectors>(in.row(j));
        for (int i = 0; i < kVectors; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const FloatRow<kVectors> leaving = loadFloatRow<kVectors>(in.row(y - r));
        const FloatRow<kVectors> inner = loadFloatRow<kVectors>(in.row(y + r - 1));
        const FloatRow<kVectors> entering = loadFloatRow<kVectors>(in.row(y + r));
        const FloatRow<kVectors> upperEnd = loadFloatRow<kVectors>(in.row(y - r - 1));
        const FloatRow<kVectors> lowerEnd = loadFloatRow<kVectors>(in.row(y + r + 1));
        FloatRow<kVectors> result;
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
    FloatRow<4> a;
    int32_t first = -r;
    if (in.clampRows) {
        const FloatRow<4> top = loadFloatRow<4>(in.row(0));
        for (int i = 0; i < 4; ++i) a.v[i] = top.v[i] * s.clampMultiplier;
        first = 1;
    } else {
        a = loadFloatRow<4>(in.row(-r - 1));
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        const FloatRow<4> p = loadFloatRow<4>(in.row(j));
        for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] + p.v[i];
    }
    for (int32_t y = 0; y < height; ++y) {
        const FloatRow<4> entering = loadFloatRow<4>(in.row(y + r));
        const FloatRow<4> leaving = loadFloatRow<4>(in.row(y - r - 1));
        FloatRow<4> result;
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
WideRow loadWide(const uint8_t* p) {
    const U8x16 bytes = U8x16::load(p);
    return {zeroExtendLow(bytes), zeroExtendHigh(bytes)};
}

// Fixed-point regime, R < 128: S (2R + 1 rows) and E exact in u16 lanes,
//   out(y) = min(255, (mulhi(S, w16) + mulhi(E, e16)) >> 1).
void boxStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    WideRow sum{I16x8::zero(), I16x8::zero()};
    if (in.clampRows) {
        const WideRow top = loadWide(in.row(0));
        const I16x8 count = I16x8::broadcast(r);
        sum = {top.low * count, top.high * count};
        for (int32_t j = 0; j < r; ++j) {
            const WideRow p = loadWide(in.row(j));
            sum = {sum.low + p.low, sum.high + p.high};
        }
    } else {
        for (int32_t j = -r; j < r; ++j) {
            const WideRow p = loadWide(in.row(j));
            sum = {sum.low + p.low, sum.high + p.high};
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const WideRow entering = loadWide(in.row(y + r));
        sum = {sum.low + entering.low, sum.high + entering.high};
        const WideRow upperEnd = loadWide(in.row(y - r - 1));
        const WideRow lowerEnd = loadWide(in.row(y + r + 1));
        const I16x8 endsLow = upperEnd.low + lowerEnd.low;
        const I16x8 endsHigh = upperEnd.high + lowerEnd.high;
        const I16x8 low =
            shiftRight<1>(mulHighUnsigned(sum.low, s.windowWeight16) + mulHighUnsigned(endsLow, s.edgeWeight16));
        const I16x8 high =
            shiftRight<1>(mulHighUnsigned(sum.high, s.windowWeight16) + mulHighUnsigned(endsHigh, s.edgeWeight16));
        store(packToU8Saturate(low, high), out.outputRow(uint32_t(y)));
        const WideRow leaving = loadWide(in.row(y - r));
        sum = {sum.low - leaving.low, sum.high - leaving.high};
    }
}

// Plain-box regime from R = 128: A over rows -R - 1..R - 1, an integer below 2^24 and so exact
// whether held in f32 or in 32-bit lanes (here the latter, converted before the product):
//   row y: A = A + (P(y + R) - P(y - R - 1)), the difference in signed 16-bit lanes;
//   out(y) = min(255, trunc(A x w + 0.5)).
void plainBoxStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t r = int32_t(s.radius);
    const int32_t height = in.lastRow + 1;
    I32x4 a[4];
    auto addRow = [&a](I16x8 low, I16x8 high) {
        a[0] += signExtendLow(low);
        a[1] += signExtendHigh(low);
        a[2] += signExtendLow(high);
        a[3] += signExtendHigh(high);
    };
    for (I32x4& lane : a) lane = I32x4::zero();
    int32_t first = -r;
    if (in.clampRows) {
        const WideRow top = loadWide(in.row(0));
        const I32x4 multiplier = I32x4::broadcast(r + 2);
        a[0] = zeroExtendLow(top.low) * multiplier;
        a[1] = zeroExtendHigh(top.low) * multiplier;
        a[2] = zeroExtendLow(top.high) * multiplier;
        a[3] = zeroExtendHigh(top.high) * multiplier;
        first = 1;
    } else {
        const WideRow p = loadWide(in.row(-r - 1));
        addRow(p.low, p.high);
    }
    for (int32_t j = first; j <= r - 1; ++j) {
        const WideRow p = loadWide(in.row(j));
        addRow(p.low, p.high);
    }
    const F32x4 half = F32x4::half();
    for (int32_t y = 0; y < height; ++y) {
        const WideRow entering = loadWide(in.row(y + r));
        const WideRow leaving = loadWide(in.row(y - r - 1));
        addRow(entering.low - leaving.low, entering.high - leaving.high);
        I32x4 t[4];
        for (int i = 0; i < 4; ++i) t[i] = toI32x4Truncate(toF32x4(a[i]) * s.windowWeight + half);
        store(packToU8Saturate(packToI16Saturate(t[0], t[1]), packToI16Saturate(t[2], t[3])),
              out.outputRow(uint32_t(y)));
    }
}

// ---- Three taps -------------------------------------------------------------------------------

// U = P(y - 1), C = P(y), D = P(y + 1), each pixel taken plus one:
//   out(y) = min(32767, mulhi(avg(U + 1, D + 1), s16) + mulhi(C + 1, c16)), the sum signed-saturating.
void threeTapStripL16(const Strip<1>& in, const Strip<1>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    const I16x8 one = I16x8::broadcast(1);
    for (int32_t y = 0; y < height; ++y) {
        const I16x8 up = I16x8::load64(in.row(y - 1)) + one;
        const I16x8 centre = I16x8::load64(in.row(y)) + one;
        const I16x8 down = I16x8::load64(in.row(y + 1)) + one;
        const I16x8 v = addSaturate(mulHighUnsigned(averageUnsigned(up, down), s.edgeWeight16),
                                    mulHighUnsigned(centre, s.windowWeight16));
        store64At(v, out.outputRow(uint32_t(y)), 0);
    }
}

// Every byte v widened to v x 257:
//   out(y) = min(65535, mulhi(avg(U', D'), s16) + mulhi(C', c16)) >> 8, the sum unsigned-saturating.
void threeTapStripRgba8(const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const U8x16 up = U8x16::load(in.row(y - 1));
        const U8x16 centre = U8x16::load(in.row(y));
        const U8x16 down = U8x16::load(in.row(y + 1));
        const I16x8 low = shiftRight<8>(
            addSaturateUnsigned(mulHighUnsigned(averageUnsigned(duplicateLow(up), duplicateLow(down)), s.edgeWeight16),
                                mulHighUnsigned(duplicateLow(centre), s.windowWeight16)));
        const I16x8 high = shiftRight<8>(addSaturateUnsigned(
            mulHighUnsigned(averageUnsigned(duplicateHigh(up), duplicateHigh(down)), s.edgeWeight16),
            mulHighUnsigned(duplicateHigh(centre), s.windowWeight16)));
        store(packToU8Saturate(low, high), out.outputRow(uint32_t(y)));
    }
}

// out(y) = (U + D) x s + C x c, in this order.
template <int kVectors, uint32_t kPixelShift>
void threeTapStripFloat(const Strip<kPixelShift>& in, const Strip<kPixelShift>& out, const VerticalBlurSetup& s) {
    const int32_t height = in.lastRow + 1;
    for (int32_t y = 0; y < height; ++y) {
        const FloatRow<kVectors> up = loadFloatRow<kVectors>(in.row(y - 1));
        const FloatRow<kVectors> centre = loadFloatRow<kVectors>(in.row(y));
        const FloatRow<kVectors> down = loadFloatRow<kVectors>(in.row(y + 1));
        FloatRow<kVectors> result;
        for (int i = 0; i < kVectors; ++i) {
            result.v[i] = (up.v[i] + down.v[i]) * s.edgeWeight + centre.v[i] * s.windowWeight;
        }
        storeFloatRow(result, out.outputRow(uint32_t(y)));
    }
}

}  // namespace

void blurVerticalNoOp1(KernelJob*) {}
void blurVerticalNoOp2(KernelJob*) {}

void blurVerticalBoxL16(KernelJob* job) { runPass<1>(job, false, boxStripL16); }
void blurVerticalBoxL32f(KernelJob* job) { runPass<2>(job, false, boxStripFloat<1, 2>); }
void blurVerticalBoxRgba8(KernelJob* job) {
    runPass<2>(job, true, [](const Strip<2>& in, const Strip<2>& out, const VerticalBlurSetup& s) {
        if (s.radius >= kPlainBoxRadius) {
            plainBoxStripRgba8(in, out, s);
        } else {
            boxStripRgba8(in, out, s);
        }
    });
}
void blurVerticalBoxRgba32f(KernelJob* job) {
    runPass<4>(job, true, [](const Strip<4>& in, const Strip<4>& out, const VerticalBlurSetup& s) {
        if (s.radius >= kPlainBoxRadius) {
            plainBoxStripRgba32f(in, out, s);
        } else {
            boxStripFloat<4, 4>(in, out, s);
        }
    });
}

void blurVertical3TapL16(KernelJob* job) { runPass<1>(job, false, threeTapStripL16); }
void blurVertical3TapL32f(KernelJob* job) { runPass<2>(job, false, threeTapStripFloat<1, 2>); }
void blurVertical3TapRgba8(KernelJob* job) { runPass<2>(job, false, threeTapStripRgba8); }
void blurVertical3TapRgba32f(KernelJob* job) { runPass<4>(job, false, threeTapStripFloat<4, 4>); }

}  // namespace velnorath
