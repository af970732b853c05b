#include "kernels/color/grayscale.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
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
    F32x4 pixel;  // wR, wG, wB, wA: the weights laid over one pixel
};

Rgba32fWeights loadRgba32fWeights(KernelTask* task) {
    const GrayscaleSetupRgba32f* s = setupRgba32f(task);
    Rgba32fWeights v;
    for (int c = 0; c < 4; ++c) v.w[c] = F32x4::loadAligned(s->weights[c]);
    v.level = F32x4::loadAligned(s->level);
    v.pixel = F32x4::set(s->weights[0][0], s->weights[1][0], s->weights[2][0], s->weights[3][0]);
    return v;
}

enum class FloatOp { Sum, SumToL16, Flatten, FlattenToL16 };

// Four pixels at p (16 floats): sum = (R wR + G wG) + (B wB + A wA); flattened,
// (sum - level) x A + level.
// NOTE: always inlined. GCC makes a call of it otherwise, and the weights then go through stack
// memory for every four pixels.
[[gnu::always_inline]] inline F32x4 grayOf4(const float* p, const Rgba32fWeights& v, bool flatten) noexcept {
    if (!flatten) {
        // Each pixel times the weights, then the pairs summed across lanes: the same products and
        // sums in the same operand order as the transposed form below, with six shuffles for its
        // eight.
        const F32x4 pa = mulInOrder(F32x4::load(p), v.pixel), pb = mulInOrder(F32x4::load(p + 4), v.pixel);
        const F32x4 pc = mulInOrder(F32x4::load(p + 8), v.pixel), pd = mulInOrder(F32x4::load(p + 12), v.pixel);
        // (R wR + G wG, B wB + A wA) of pixels a, b and of c, d
        const F32x4 ab = addInOrder(evenLanes(pa, pb), oddLanes(pa, pb));
        const F32x4 cd = addInOrder(evenLanes(pc, pd), oddLanes(pc, pd));
        return addInOrder(evenLanes(ab, cd), oddLanes(ab, cd));
    }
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

// With kStream the L32f output lines are stored bypassing the caches (a tile of a large output,
// streamsOutputTile): that saves reading each line before it is written. The runtime fences the
// stores at the end of the rectangle.
template <FloatOp Op, bool kStream>
void rgba32fLoop(const float* in, uint8_t* out, const Rgba32fWeights& v) {
    constexpr bool kFlatten = Op == FloatOp::Flatten || Op == FloatOp::FlattenToL16;
    constexpr bool kToL16 = Op == FloatOp::SumToL16 || Op == FloatOp::FlattenToL16;
    // Sixteen pixels a step: four lines of input, each asked for a tile ahead.
    for (uint32_t i = 0; i < kTilePixels; i += 16) {
#pragma GCC unroll 4
        for (uint32_t line = 0; line < 256; line += 64) prefetchNextTileRgba32f(in, i * 16 + line);
        const F32x4 g0 = grayOf4(in + i * 4, v, kFlatten);
        const F32x4 g1 = grayOf4(in + i * 4 + 16, v, kFlatten);
        const F32x4 g2 = grayOf4(in + i * 4 + 32, v, kFlatten);
        const F32x4 g3 = grayOf4(in + i * 4 + 48, v, kFlatten);
        if constexpr (kToL16) {
            store(packToI16Saturate(toL16(g0), toL16(g1)), out + i * 2);
            store(packToI16Saturate(toL16(g2), toL16(g3)), out + i * 2 + 16);
        } else if constexpr (kStream) {
            storeStreaming(g0, out + i * 4);
            storeStreaming(g1, out + i * 4 + 16);
            storeStreaming(g2, out + i * 4 + 32);
            storeStreaming(g3, out + i * 4 + 48);
        } else {
            store(g0, out + i * 4);
            store(g1, out + i * 4 + 16);
            store(g2, out + i * 4 + 32);
            store(g3, out + i * 4 + 48);
        }
    }
}

template <FloatOp Op>
void tileRgba32f(KernelJob* job) {
    constexpr bool kToL16 = Op == FloatOp::SumToL16 || Op == FloatOp::FlattenToL16;
    if (zeroTileWithoutInputTile(job, kTilePixels * (kToL16 ? 2 : 4))) return;
    const Rgba32fWeights v = loadRgba32fWeights(job->task);
    const float* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    if (!kToL16 && streamsOutputTile(job)) {
        rgba32fLoop<Op, true>(in, job->outputTile, v);
    } else {
        rgba32fLoop<Op, false>(in, job->outputTile, v);
    }
}

// Phase 2: every tile of the job's rectangle, along each tile row as the runtime's tile calls
// would take them, with the pointers those calls would get. A call a tile costs the runtime a job
// and the call for every 128-nanosecond tile; here the weights are loaded once.
template <FloatOp Op>
void rectangleRgba32f(const KernelJob* job) {
    constexpr bool kToL16 = Op == FloatOp::SumToL16 || Op == FloatOp::FlattenToL16;
    constexpr uint32_t kOutputTileBytes = kTilePixels * (kToL16 ? 2 : 4);
    const KernelTask* task = job->task;
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    if (job->x0 >= job->x1 || job->y0 >= job->y1 || output->data == nullptr) return;
    const Rgba32fWeights v = loadRgba32fWeights(job->task);
    const bool stream = !kToL16 && streamsOutput(output);
    for (uint32_t tileY = job->y0; tileY < job->y1; ++tileY) {
        const uint32_t pixel = tilePixelOffset(job->x0, tileY, output->log2Width);
        uint8_t* out = output->data + pixelByteOffset(output, pixel);
        const float* in = input->data != nullptr
                              ? reinterpret_cast<const float*>(input->data + pixelByteOffset(input, pixel))
                              : nullptr;
        for (uint32_t tileX = job->x0; tileX < job->x1; ++tileX) {
            if (in == nullptr) {
                std::memset(out, 0, kOutputTileBytes);
            } else {
                if (stream) {
                    rgba32fLoop<Op, true>(in, out, v);
                } else {
                    rgba32fLoop<Op, false>(in, out, v);
                }
                in += kTilePixels * 4;
            }
            out += kOutputTileBytes;
        }
    }
    // The rectangle's end is published to other threads by ordinary stores, which may pass the
    // streamed ones.
    if (stream) storeFence();
}

template <FloatOp Op>
void runRgba32f(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) runSetupRgba32f(job->task);
    if ((job->phase & PhaseRectangle) != 0) rectangleRgba32f<Op>(job);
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
