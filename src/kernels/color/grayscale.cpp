#include "kernels/color/grayscale.h"

#include <cstring>

#include "image/simd.h"
#include "kernels/color/grayscale_params.h"
#include "runtime/kernel_task.h"

namespace velnorath {
namespace {

constexpr uint32_t kTilePixels = 256;

GrayscaleSetupRgba8* setupRgba8(KernelTask* task) {
    return reinterpret_cast<GrayscaleSetupRgba8*>(task->parameters + kGrayscaleSetupOffset);
}
GrayscaleSetupRgba32f* setupRgba32f(KernelTask* task) {
    return reinterpret_cast<GrayscaleSetupRgba32f*>(task->parameters + kGrayscaleSetupOffset);
}

void runSetupRgba8(KernelTask* task) {
    const GrayscaleParamsRgba8* p = taskParams<GrayscaleParamsRgba8>(task);
    GrayscaleSetupRgba8* s = setupRgba8(task);
    const uint16_t w[4] = {p->wR, p->wG, p->wB, p->wA};
    for (int lane = 0; lane < 8; ++lane) {
        for (int c = 0; c < 4; ++c) s->weights[c][lane] = w[c];
        s->level[lane] = p->level;
        s->one[lane] = 1;
        s->full[lane] = 0xFFFF;
    }
}

void runSetupRgba32f(KernelTask* task) {
    const GrayscaleParamsRgba32f* p = taskParams<GrayscaleParamsRgba32f>(task);
    GrayscaleSetupRgba32f* s = setupRgba32f(task);
    const float w[4] = {p->wR, p->wG, p->wB, p->wA};
    for (int lane = 0; lane < 4; ++lane) {
        for (int c = 0; c < 4; ++c) s->weights[c][lane] = w[c];
        s->level[lane] = p->level;
    }
}

// A tile call without an input tile writes zero pixels.
bool zeroTileWithoutInputTile(KernelJob* job, uint32_t outputBytes) {
    if (job->inputTiles[0] != nullptr) return false;
    std::memset(job->outputTile, 0, outputBytes);
    return true;
}

// ---- Rgba8 -----------------------------------------------------------------------------------

struct Rgba8Weights {
    I16x8 rb, ga;  // the weights of the even bytes of a pixel (wR wB wR wB ..) and of the odd ones
    I16x8 level, one, full;
};

// Lanes a0 b0 a1 b1 .. from two vectors whose lanes are all the same.
I16x8 alternate(I16x8 a, I16x8 b) {
    return bitCast<I16x8>((bitCast<I32x4>(a) & I32x4::broadcast(0xFFFF)) | shiftLeft<16>(bitCast<I32x4>(b)));
}

Rgba8Weights loadRgba8Weights(KernelTask* task) {
    const GrayscaleSetupRgba8* s = setupRgba8(task);
    Rgba8Weights v;
    v.rb = alternate(I16x8::loadAligned(s->weights[0]), I16x8::loadAligned(s->weights[2]));
    v.ga = alternate(I16x8::loadAligned(s->weights[1]), I16x8::loadAligned(s->weights[3]));
    v.level = I16x8::loadAligned(s->level);
    v.one = I16x8::loadAligned(s->one);
    v.full = I16x8::loadAligned(s->full);
    return v;
}

// Channel c of eight Rgba8 pixels (32 bytes at p) widened to 16 bits: masks and shifts on the
// 32-bit pixels, then a pack (every value is 0..255, so the saturation never acts).
template <int Channel>
I16x8 channelOf8(const uint8_t* p) {
    const I32x4 lo = I32x4::load(p), hi = I32x4::load(p + 16);
    const I32x4 byte = I32x4::broadcast(0xFF);
    return packToI16Saturate(shiftRight<8 * Channel>(lo) & byte, shiftRight<8 * Channel>(hi) & byte);
}

// b x 257: the byte spread over 0..65535.
I16x8 widenByte(I16x8 b) { return b | shiftLeft<8>(b); }

// Four Rgba8 pixels (16 bytes at p): their even bytes (R, B) and odd bytes (G, A) in 16-bit lanes,
// spread over 0..65535, times their weights, t_c = (b_c x 257 x w_c) >> 16, in lanes tR tB tR tB ..
// and tG tA tG tA ..; their saturating sum holds sat(tR + tG) and sat(tB + tA) of each pixel side by
// side, in the low and the high half of its 32-bit lane.
I16x8 pairSums4(const uint8_t* p, const Rgba8Weights& v) {
    const I16x8 px = I16x8::load(p);
    const I16x8 even = px & I16x8::broadcast(0x00FF);
    const I16x8 odd = shiftRight<8>(px);
    return addSaturate(mulHighUnsigned(widenByte(even), v.rb), mulHighUnsigned(widenByte(odd), v.ga));
}

// S = sat(sat(tR + tG) + sat(tB + tA)) for eight pixels (32 bytes at p): the two halves of each
// 32-bit lane of the pair sums sign-extended and packed back, which keeps every 16-bit value, then
// added with saturation. Twelve operations fewer per eight pixels than a channel at a time.
I16x8 weightedSum8(const uint8_t* p, const Rgba8Weights& v) {
    const I32x4 lo = bitCast<I32x4>(pairSums4(p, v));
    const I32x4 hi = bitCast<I32x4>(pairSums4(p + 16, v));
    const I16x8 rg =
        packToI16Saturate(shiftRightArithmetic<16>(shiftLeft<16>(lo)), shiftRightArithmetic<16>(shiftLeft<16>(hi)));
    const I16x8 ba = packToI16Saturate(shiftRightArithmetic<16>(lo), shiftRightArithmetic<16>(hi));
    return addSaturate(rg, ba);
}

void tileRgba8ToL16(KernelJob* job, bool flatten) {
    if (zeroTileWithoutInputTile(job, kTilePixels * 2)) return;
    const Rgba8Weights v = loadRgba8Weights(job->task);
    const uint8_t* in = job->inputTiles[0];
    uint8_t* out = job->outputTile;
    for (uint32_t i = 0; i < kTilePixels; i += 8) {
        const uint8_t* p = in + i * 4;
        I16x8 result = weightedSum8(p, v);
        if (flatten) {
            // a = A x 257; out = sat(((S + 1) x a) >> 16 + ((65535 - a) x level) >> 16)
            const I16x8 a = widenByte(channelOf8<3>(p));
            const I16x8 over = mulHighUnsigned(result + v.one, a);
            const I16x8 under = mulHighUnsigned(v.full - a, v.level);
            result = addSaturate(over, under);
        }
        store(result, out + i * 2);
    }
}

// ---- Rgba32f ---------------------------------------------------------------------------------

struct Rgba32fWeights {
    F32x4 w[4];
    F32x4 level;
};

Rgba32fWeights loadRgba32fWeights(KernelTask* task) {
    const GrayscaleSetupRgba32f* s = setupRgba32f(task);
    Rgba32fWeights v;
    for (int c = 0; c < 4; ++c) v.w[c] = F32x4::loadAligned(s->weights[c]);
    v.level = F32x4::loadAligned(s->level);
    return v;
}

enum class FloatOp { Sum, SumToL16, Flatten, FlattenToL16 };

// Four pixels at p (16 floats): sum = (R wR + G wG) + (B wB + A wA); flattened,
// (sum - level) x A + level.
F32x4 grayOf4(const float* p, const Rgba32fWeights& v, bool flatten) {
    F32x4 c[4];
    transpose4x4(F32x4::load(p), F32x4::load(p + 4), F32x4::load(p + 8), F32x4::load(p + 12), c);
    const F32x4 sum = addInOrder(addInOrder(mulInOrder(c[0], v.w[0]), mulInOrder(c[1], v.w[1])),
                                 addInOrder(mulInOrder(c[2], v.w[2]), mulInOrder(c[3], v.w[3])));
    return flatten ? addInOrder(mulInOrder(sum - v.level, c[3]), v.level) : sum;
}

// trunc(min(max(x, 0), 1) x 32767 + 0.5); a NaN takes max's second operand, 0.
I32x4 toL16(F32x4 x) {
    const F32x4 unit = min(max(x, F32x4::zero()), F32x4::one());
    return toI32x4Truncate(unit * F32x4::broadcast(32767.0f) + F32x4::half());
}

template <FloatOp Op>
void tileRgba32f(KernelJob* job) {
    constexpr bool kFlatten = Op == FloatOp::Flatten || Op == FloatOp::FlattenToL16;
    constexpr bool kToL16 = Op == FloatOp::SumToL16 || Op == FloatOp::FlattenToL16;
    if (zeroTileWithoutInputTile(job, kTilePixels * (kToL16 ? 2 : 4))) return;
    const Rgba32fWeights v = loadRgba32fWeights(job->task);
    const float* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    uint8_t* out = job->outputTile;
    for (uint32_t i = 0; i < kTilePixels; i += 8) {
        const F32x4 lo = grayOf4(in + i * 4, v, kFlatten);
        const F32x4 hi = grayOf4(in + i * 4 + 16, v, kFlatten);
        if constexpr (kToL16) {
            store(packToI16Saturate(toL16(lo), toL16(hi)), out + i * 2);
        } else {
            store(lo, out + i * 4);
            store(hi, out + i * 4 + 16);
        }
    }
}

template <FloatOp Op>
void runRgba32f(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) runSetupRgba32f(job->task);
    if ((job->phase & PhaseTile) != 0) tileRgba32f<Op>(job);
}

void runRgba8(KernelJob* job, bool flatten) {
    if ((job->phase & PhaseSetup) != 0) runSetupRgba8(job->task);
    if ((job->phase & PhaseTile) != 0) tileRgba8ToL16(job, flatten);
}

}  // namespace

void grayscaleRgba8ToL16(KernelJob* job) { runRgba8(job, false); }
void grayscaleFlattenRgba8ToL16(KernelJob* job) { runRgba8(job, true); }
void grayscaleRgba32fToL32f(KernelJob* job) { runRgba32f<FloatOp::Sum>(job); }
void grayscaleRgba32fToL16(KernelJob* job) { runRgba32f<FloatOp::SumToL16>(job); }
void grayscaleFlattenRgba32fToL16(KernelJob* job) { runRgba32f<FloatOp::FlattenToL16>(job); }
void grayscaleFlattenRgba32fToL32f(KernelJob* job) { runRgba32f<FloatOp::Flatten>(job); }

}  // namespace velnorath
