#include "kernels/filter/gradient_aligned_blur.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/simd_math.h"
#include "image/tiled_layout.h"
#include "kernels/warp/height_warp.h"

namespace velnorath {
namespace {

const GradientAlignedBlurParams& setupValues(const KernelTask* task) {
    return *reinterpret_cast<const GradientAlignedBlurParams*>(task->parameters + kGradientAlignedBlurSetupOffset);
}

void setUp(KernelTask* task) {
    std::memcpy(task->parameters + kGradientAlignedBlurSetupOffset, task->parameters,
                sizeof(GradientAlignedBlurParams));
}

enum class Sample { L16, L32f, Rgba8, Rgba32f };

// log2 of a source pixel's bytes, a constant of each kernel so that a sample's address is one
// scaled index.
template <Sample kSample>
constexpr uint32_t kSamplePixelShift = kSample == Sample::L16       ? 1
                                       : kSample == Sample::Rgba32f ? 4
                                                                    : 2;

// The source and its addressing for one run. On a no-wrap axis a float offset is first held to
// +-2^30, which already lies beyond either limit, so that adding it to the position cannot wrap
// round to the far side.
struct BlurSampler : TiledSourceSampler {
    I32x4 offsetXMin, offsetXMax, offsetYMin, offsetYMax;

    BlurSampler(const ImageBuffer* source, uint32_t edgeFlags, bool floatPositions)
        : TiledSourceSampler(source, edgeFlags, floatPositions) {
        const bool clampX = (edgeFlags & NoWrapX) != 0;
        const bool clampY = (edgeFlags & NoWrapY) != 0;
        constexpr int32_t kOffsetLimit = 1 << 30;
        offsetXMin = I32x4::broadcast(clampX ? -kOffsetLimit : INT32_MIN);
        offsetXMax = I32x4::broadcast(clampX ? kOffsetLimit : INT32_MAX);
        offsetYMin = I32x4::broadcast(clampY ? -kOffsetLimit : INT32_MIN);
        offsetYMax = I32x4::broadcast(clampY ? kOffsetLimit : INT32_MAX);
    }
    // The pixel at lane i of a vector of tiled indices.
    template <Sample kSample>
    const uint8_t* at(I32x4 index, int i) const {
        return data + (uint64_t(uint32_t(lanes(index)[i])) << kSamplePixelShift<kSample>);
    }
};

struct BlurVectors {
    F32x4 kx, ky, cosA, sinA, negSinA;
};

// d.x = ((cosA gx) + (-sinA gy)) kx, d.y = ((cosA gy) + (sinA gx)) ky.
void sampleVector(const BlurVectors& v, F32x4 gx, F32x4 gy, F32x4* dx, F32x4* dy) {
    *dx = mulInOrder(addInOrder(mulInOrder(v.cosA, gx), mulInOrder(v.negSinA, gy)), v.kx);
    *dy = mulInOrder(addInOrder(mulInOrder(v.cosA, gy), mulInOrder(v.sinA, gx)), v.ky);
}

const F32x4 kOneOver256 = F32x4::broadcastBits(0x3B800000u);
const F32x4 kOneSixth = F32x4::broadcastBits(0x3E2AAAABu);

// A float kernel's sample position (px, py) in 1/256 pixel held to the limits.
void clampPosition(const BlurSampler& s, I32x4* px, I32x4* py) {
    *px = min(s.xMax, max(*px, s.xMin));
    *py = min(s.yMax, max(*py, s.yMin));
}

// Bilinear samples of four lanes at clamped positions (px, py) in 1/256 pixel:
// top = S00 + (S10 - S00) fx, bottom likewise, value = top + (bottom - top) fy. Rgba32f lanes
// return their four channels in value[lane].
template <Sample kSample>
[[gnu::always_inline]] inline void bilinear(const BlurSampler& s, I32x4 px, I32x4 py, const CellIndices& cell,
                                            F32x4 value[4]) {
    const F32x4 fx = mulInOrder(toF32x4(px & I32x4::broadcast(255)), kOneOver256);
    const F32x4 fy = mulInOrder(toF32x4(py & I32x4::broadcast(255)), kOneOver256);
    auto blend = [](F32x4 s00, F32x4 s10, F32x4 s01, F32x4 s11, F32x4 wx, F32x4 wy) {
        const F32x4 top = addInOrder(s00, mulInOrder(s10 - s00, wx));
        const F32x4 bottom = addInOrder(s01, mulInOrder(s11 - s01, wx));
        return addInOrder(top, mulInOrder(bottom - top, wy));
    };
    if constexpr (kSample == Sample::L32f) {
        // Gathers put the lanes together in registers (a copy through the stack stalls every
        // vector load on four narrow stores); they move the bits as they are.
        const auto* d = reinterpret_cast<const float*>(s.data);
        value[0] = blend(gather(d, cell.i00), gather(d, cell.i10), gather(d, cell.i01), gather(d, cell.i11), fx, fy);
    } else {
        // The indices leave the vectors once, two lanes a move, and each lane is its own statement:
        // read back through the stack lane by lane, every load waited on a vector store.
        const IndexLanes i00 = indexLanes(cell.i00), i10 = indexLanes(cell.i10);
        const IndexLanes i01 = indexLanes(cell.i01), i11 = indexLanes(cell.i11);
        const auto pixel = [&](const IndexLanes& index, int i) __attribute__((always_inline)) {
            return F32x4::load(s.data + (uint64_t(index.lane[i]) << kSamplePixelShift<kSample>));
        };
        eachOfFour([&](int i) __attribute__((always_inline)) {
            value[i] = blend(pixel(i00, i), pixel(i10, i), pixel(i01, i), pixel(i11, i), broadcastLane(fx, i),
                             broadcastLane(fy, i));
        });
    }
}

// The six sample positions of one strip row, computed ahead of the loads (see blurStrip). Float kernels: positions 256
// x + 1; for t = 1, 2, 3 the offsets trunc(+-(t - 0.5) d), saturated by their sign, clamped; slot 2 (t - 1) holds o+,
// slot 2 t - 1 o-. Integer kernels: d in 1/16 pixel saturated to 16 bits by its sign (a NaN gives -32768), s = (d x
// -26214) >> 16, positions (16 x + 9) + d + k s for k = 0 .. 5.
struct RowPositions {
    I32x4 x[6];
    I32x4 y[6];
    CellIndices cell[6];  // float kernels: the cells at (X >> 8, Y >> 8); integer: (X >> 4, Y >> 4)
};

void floatPositions(const BlurSampler& s, F32x4 dx, F32x4 dy, uint32_t x, uint32_t y, RowPositions* p) {
    const I32x4 posX = I32x4::broadcast(int32_t(256 * x + 1)) + shiftLeft<8>(I32x4::laneIndex());
    const I32x4 posY = I32x4::broadcast(int32_t(256 * y + 1));
    const auto offsetX = [&](F32x4 f) {
        return min(s.offsetXMax, max(toI32x4TruncateSaturate(mulInOrder(f, dx)), s.offsetXMin));
    };
    const auto offsetY = [&](F32x4 f) {
        return min(s.offsetYMax, max(toI32x4TruncateSaturate(mulInOrder(f, dy)), s.offsetYMin));
    };
    for (int t = 1; t <= 3; ++t) {
        const F32x4 f = F32x4::broadcast(float(t) - 0.5f);
        const F32x4 negF = F32x4::broadcast(0.5f - float(t));
        p->x[2 * t - 2] = posX + offsetX(f);
        p->y[2 * t - 2] = posY + offsetY(f);
        p->x[2 * t - 1] = posX + offsetX(negF);
        p->y[2 * t - 1] = posY + offsetY(negF);
    }
    const I32x4 one = I32x4::broadcast(1);
    for (int k = 0; k < 6; ++k) {
        clampPosition(s, &p->x[k], &p->y[k]);
        const I32x4 xi = shiftRight<8>(p->x[k]), yi = shiftRight<8>(p->y[k]);
        p->cell[k] = {s.indices(xi, yi), s.indices(xi + one, yi), s.indices(xi, yi + one),
                      s.indices(xi + one, yi + one)};
    }
}

// Float kernels, one strip row: sum = (sample(o+) + sum) + sample(o-) for t = 1, 2, 3;
// out = sum x 0.16666667.
template <Sample kSample>
void blurRowFloat(const BlurSampler& s, const RowPositions& p, uint8_t* out) {
    constexpr int kLanes = kSample == Sample::L32f ? 1 : 4;
    F32x4 sum[4] = {F32x4::zero(), F32x4::zero(), F32x4::zero(), F32x4::zero()};
    for (int t = 1; t <= 3; ++t) {
        F32x4 plus[4], minus[4];
        bilinear<kSample>(s, p.x[2 * t - 2], p.y[2 * t - 2], p.cell[2 * t - 2], plus);
        bilinear<kSample>(s, p.x[2 * t - 1], p.y[2 * t - 1], p.cell[2 * t - 1], minus);
        for (int i = 0; i < kLanes; ++i) sum[i] = addInOrder(addInOrder(plus[i], sum[i]), minus[i]);
    }
    for (int i = 0; i < kLanes; ++i) store(mulInOrder(sum[i], kOneSixth), out + 16 * i);
}

template <bool kClamp>
void integerPositions(const BlurSampler& s, F32x4 dx, F32x4 dy, uint32_t x, uint32_t y, RowPositions* p) {
    const I16x8 dx16 = packToI16Saturate(toI32x4TruncateSaturate(dx), I32x4::zero());
    const I16x8 dy16 = packToI16Saturate(toI32x4TruncateSaturate(dy), I32x4::zero());
    const I16x8 stepX = mulHigh(dx16, I16x8::broadcast(-26214));
    const I16x8 stepY = mulHigh(dy16, I16x8::broadcast(-26214));
    const I32x4 posX = I32x4::broadcast(int32_t(16 * x + 9)) + shiftLeft<4>(I32x4::laneIndex());
    const I32x4 posY = I32x4::broadcast(int32_t(16 * y + 9));
    I16x8 ox = dx16, oy = dy16;
    for (int k = 0; k < 6; ++k, ox = ox + stepX, oy = oy + stepY) {
        I32x4 px = posX + signExtendLow(ox);
        I32x4 py = posY + signExtendLow(oy);
        if constexpr (kClamp) {
            px = min(s.xMax, max(px, s.xMin));
            py = min(s.yMax, max(py, s.yMin));
        }
        p->x[k] = px;
        p->y[k] = py;
        p->cell[k].i00 = s.indices(shiftRight<4>(px), shiftRight<4>(py));
    }
}

// Integer kernels, one strip row: nearest samples at the six positions and their truncating mean.
template <Sample kSample>
void blurRowInteger(const BlurSampler& s, const RowPositions& p, uint8_t* out) {
    uint32_t sum[4] = {};
    // Rgba8: the channel sums of pixels 0-1 (low) and 2-3 (high) in 16-bit lanes (at most
    // 6 x 255).
    I16x8 sumLow = I16x8::zero(), sumHigh = I16x8::zero();
    for (int k = 0; k < 6; ++k) {
        if constexpr (kSample == Sample::L16) {
            for (int i = 0; i < 4; ++i) {
                uint16_t value;
                std::memcpy(&value, s.at<kSample>(p.cell[k].i00, i), 2);
                sum[i] += value;
            }
        } else {
            // The four pixels come together in registers: put together through the stack, the
            // vector load waited on four narrow stores.
            const U8x16 bytes = bitCast<U8x16>(gather(reinterpret_cast<const uint32_t*>(s.data), p.cell[k].i00));
            sumLow += zeroExtendLow(bytes);
            sumHigh += zeroExtendHigh(bytes);
        }
    }
    if constexpr (kSample == Sample::L16) {
        for (int i = 0; i < 4; ++i) {
            // ((sum >> 2) x 43690) >> 16 in unsigned 32 bits (it fits for six u16 samples),
            // saturated to the signed 16-bit range.
            const uint32_t mean = ((sum[i] >> 2) * 43690u) >> 16;
            const uint16_t value = uint16_t(mean < 32767 ? mean : 32767);
            std::memcpy(out + 2 * i, &value, 2);
        }
    } else {
        // (sum x 10923) >> 16 per channel, at most 255
        const I16x8 scale = I16x8::broadcast(10923);
        store(packToU8Saturate(mulHighUnsigned(sumLow, scale), mulHighUnsigned(sumHigh, scale)), out);
    }
}

// How many rows ahead of its loads a strip prefetches: 96 samples, about what the caches keep in
// flight (a whole strip ahead, 384 samples, was slower in L16 and no faster in the others).
constexpr uint32_t kPrefetchRows = 4;

// Sources of at least this many bytes are prefetched. Scattered reads of a smaller one mostly hit
// the caches, and there the prefetches only cost: at 1024 x 1024 they took up to a half of the L16
// and L32f rate, where at 4096 x 4096 they doubled it on a random guide field.
constexpr uint64_t kPrefetchedSourceBytes = uint64_t(16) << 20;

// A strip is prefetched only when its sample vectors spread apart. While they all lie within this
// many pixels of its first pixel's vector, the strip reads a compact window of the source that
// overlaps the windows of its neighbours, and the caches and the processor's own stream prefetch
// already serve it, however far from the strip the window lies. On smooth guide fields the
// prefetch instructions only cost: over a third of the strip's time, and still a fifth where the
// taps reached 400 pixels and spread over about a hundred within a strip. A random field's
// strips spread over many hundreds of pixels.
constexpr float kCoherentSpreadPixels = 256.0f;

// One strip, its sixteen rows at (x .. x + 3, y + r): every sample position of the strip first,
// then the rows, each prefetching the samples of the row kPrefetchRows below it when the strip's
// samples scatter. The positions and samples are those of a row-by-row walk; only the order of
// the loads changes, so that the cache and TLB misses of several rows overlap.
template <Sample kSample, bool kClamp>
void blurStrip(const BlurSampler& s, const BlurVectors& v, const GradientStrip& g, uint32_t x, uint32_t y, uint8_t* out,
               uint32_t rowBytes, bool prefetch) {
    constexpr bool kFloat = kSample == Sample::L32f || kSample == Sample::Rgba32f;
    // A tap moves by as much as d does (integer kernels, d in 1/16 pixel) or 2.5 times as much
    // (float kernels, 1/256 pixel); |dx - dx0| + |dy - dy0| bounds both axes. A NaN or infinite
    // vector fails the compare and counts as scattered.
    const F32x4 coherentLimit =
        F32x4::broadcast(kFloat ? kCoherentSpreadPixels * 256.0f / 2.5f : kCoherentSpreadPixels * 16.0f);
    F32x4 firstX, firstY;
    sampleVector(v, g.gx[0], g.gy[0], &firstX, &firstY);
    firstX = broadcastLane<0>(firstX);
    firstY = broadcastLane<0>(firstY);
    F32x4 coherent = F32x4::allOnes();
    RowPositions p[16];
    for (uint32_t r = 0; r < 16; ++r) {
        F32x4 dx, dy;
        sampleVector(v, g.gx[r], g.gy[r], &dx, &dy);
        coherent = coherent & (abs(dx - firstX) + abs(dy - firstY) < coherentLimit);
        if constexpr (kFloat) {
            floatPositions(s, dx, dy, x, y + r, &p[r]);
        } else {
            integerPositions<kClamp>(s, dx, dy, x, y + r, &p[r]);
        }
    }
    prefetch = prefetch && !allLanesSet(bitCast<I32x4>(coherent));
    // Row r + kPrefetchRows's samples go into the caches before row r is blurred: the pixel each
    // lane of a sample reads first, and for a float kernel's bilinear cell the diagonal one too (it
    // may lie in the next strip or row of lines). NOTE: the prefetches stay in this loop's own body.
    // In a helper or a lambda whose only effect they are, GCC takes it for a function without side
    // effects and deletes its calls.
    for (uint32_t ahead = 0; ahead < 16 + kPrefetchRows; ++ahead) {
        if (prefetch && ahead < 16) {
            for (int k = 0; k < 6; ++k) {
                for (int i = 0; i < 4; ++i) {
                    __builtin_prefetch(s.at<kSample>(p[ahead].cell[k].i00, i));
                    if constexpr (kFloat) __builtin_prefetch(s.at<kSample>(p[ahead].cell[k].i11, i));
                }
            }
        }
        if (ahead < kPrefetchRows) continue;
        const uint32_t r = ahead - kPrefetchRows;
        if constexpr (kFloat) {
            blurRowFloat<kSample>(s, p[r], out + r * rowBytes);
        } else {
            blurRowInteger<kSample>(s, p[r], out + r * rowBytes);
        }
    }
}

template <Sample kSample, bool kClamp>
void blurRectangle(const KernelJob* job) {
    const KernelTask* task = job->task;
    const GradientAlignedBlurParams& p = setupValues(task);
    const BlurVectors v{F32x4::broadcast(p.kx), F32x4::broadcast(p.ky), F32x4::broadcast(p.cosA),
                        F32x4::broadcast(p.sinA), negate(F32x4::broadcast(p.sinA))};
    constexpr bool kFloat = kSample == Sample::L32f || kSample == Sample::Rgba32f;
    const BlurSampler sampler(task->inputs[0], task->edgeMode, kFloat);
    uint8_t* outData = task->output->data;
    const uint32_t outShift = formatBitsLog2(task->output->format) - 3;
    const bool prefetch =
        (uint64_t(sampler.xMask + 1) * (sampler.yMask + 1) << sampler.pixelShift) >= kPrefetchedSourceBytes;
    walkGradientStrips<kFloat>(
        job, task->inputs[1], [&](const GradientStrip& g, uint32_t x, uint32_t y, uint32_t pixel) {
            blurStrip<kSample, kClamp>(sampler, v, g, x, y, outData + (uint64_t(pixel) << outShift), 4u << outShift,
                                       prefetch);
        });
}

template <Sample kSample>
void gradientAlignedBlur(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task);
    if (!rectangleWithInputs(job)) return;
    // The float kernels always clamp (the limits are no-ops on a wrapping axis); the integer ones
    // drop the step when both axes wrap.
    if ((task->edgeMode & (NoWrapX | NoWrapY)) != 0) {
        blurRectangle<kSample, true>(job);
    } else {
        blurRectangle<kSample, false>(job);
    }
}

}  // namespace

void gradientAlignedBlurL16(KernelJob* job) { gradientAlignedBlur<Sample::L16>(job); }
void gradientAlignedBlurL32f(KernelJob* job) { gradientAlignedBlur<Sample::L32f>(job); }
void gradientAlignedBlurRgba8(KernelJob* job) { gradientAlignedBlur<Sample::Rgba8>(job); }
void gradientAlignedBlurRgba32f(KernelJob* job) { gradientAlignedBlur<Sample::Rgba32f>(job); }

}  // namespace velnorath
