#include "kernels/color/levels.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/simd_math.h"
#include "kernels/color/levels_tables.h"

namespace velnorath {

namespace {

// a > b ? a : b and a < b ? a : b, as the set-up formulas write them: a NaN first operand yields
// the second.
float maxOf(float a, float b) { return a > b ? a : b; }
float minOf(float a, float b) { return a < b ? a : b; }

// 1 / r, or 10000 for a range that compares equal to 0.
float guardedReciprocal(float r) { return r == 0.0f ? 10000.0f : 1.0f / r; }

// The record the planner wrote into input 2's pixels; null when that image has no memory.
const LevelsParams* levelsParams(const KernelTask* task) {
    const ImageBuffer* image = task->inputs[2];
    return image->data != nullptr ? reinterpret_cast<const LevelsParams*>(image->data) : nullptr;
}

template <typename Private>
Private* privateValues(KernelJob* job) {
    return taskParams<Private>(job->task);
}

// A tile the kernel cannot compute (no params, no table, no input pixels) is written as zeros.
void zeroTile(KernelJob* job, uint32_t pixelBytes) { std::memset(job->outputTile, 0, 256 * pixelBytes); }

// max(min(v, 1), 0): a NaN gives 1 (MINPS hands back its second operand).
F32x4 clampUnit(F32x4 v) { return max(min(v, F32x4::one()), F32x4::zero()); }

// ---- Four-lane loops of the float colour kernels ---------------------------------------------------

// A tile of kFloats samples, a line (64 bytes, four vectors) per step: t = (x - inLow) * inv,
// clamped on request; y = t^g * outRange + outLow, clamped on request. The power is powApprox of
// |t| with t's sign bit, so that with an unclamped t negative values are raised as odd powers.
// Every load of a step comes before its first store: the output may be the input. With kStream
// the lines are stored bypassing the caches (a tile of a large output, streamsOutputTile), which
// saves reading each line before it is written; the runtime fences the stores at the end of the
// rectangle.
template <uint32_t kFloats, bool ClampInput, bool ClampOutput, bool kStream>
void gammaLoop(const float* in, float* out, F32x4 inLow, F32x4 inv, F32x4 gamma, F32x4 outRange, F32x4 outLow) {
    const F32x4 signBit = F32x4::broadcastBits(0x80000000u);
    for (uint32_t k = 0; k < kFloats; k += 16) {
        if constexpr (kFloats * 4 == 4096) prefetchNextTileRgba32f(in, 4 * k);
        F32x4 t[4], sign[4];
        eachOfFour([&](int j) __attribute__((always_inline)) {
            t[j] = (F32x4::load(in + k + 4 * j) - inLow) * inv;
            if constexpr (ClampInput) t[j] = clampUnit(t[j]);
            sign[j] = t[j] & signBit;
        });
        powApprox4(t, gamma);
        eachOfFour([&](int j) __attribute__((always_inline)) {
            F32x4 y = (t[j] | sign[j]) * outRange + outLow;
            if constexpr (ClampOutput) y = clampUnit(y);
            if constexpr (kStream) {
                storeStreaming(y, out + k + 4 * j);
            } else {
                store(y, out + k + 4 * j);
            }
        });
    }
}

template <uint32_t kFloats, bool ClampInput, bool ClampOutput>
void gammaTile(const KernelJob* job, const float* in, F32x4 inLow, F32x4 inv, F32x4 gamma, F32x4 outRange,
               F32x4 outLow) {
    auto* out = reinterpret_cast<float*>(job->outputTile);
    if (streamsOutputTile(job)) {
        gammaLoop<kFloats, ClampInput, ClampOutput, true>(in, out, inLow, inv, gamma, outRange, outLow);
    } else {
        gammaLoop<kFloats, ClampInput, ClampOutput, false>(in, out, inLow, inv, gamma, outRange, outLow);
    }
}

template <bool ClampInput, bool ClampOutput>
void linearRgba32fTile(const float* in, float* out, const LevelsLinearRgba32fPrivate& p) {
    const F32x4 inLow = F32x4::load(p.inLow), inv = F32x4::load(p.inv);
    const F32x4 outLow = F32x4::load(p.outLow), outRange = F32x4::load(p.outRange);
    for (uint32_t i = 0; i < 256; ++i) {
        F32x4 t = (F32x4::load(in + 4 * i) - inLow) * inv;
        if constexpr (ClampInput) t = clampUnit(t);
        F32x4 y = t * outRange + outLow;  // y = (x - inLow) * inv * outRange + outLow
        if constexpr (ClampOutput) y = clampUnit(y);
        store(y, out + 4 * i);
    }
}

// The set-up of the one-channel float kernels (phase 1 writes, every call reads): the first
// channel's levels, with the midtone's gamma or a linear map.
LevelsScalarPrivate* scalarLevels(KernelJob* job, bool withGamma) {
    auto* p = privateValues<LevelsScalarPrivate>(job);
    if ((job->phase & PhaseSetup) == 0) return p;
    const LevelsParams* params = levelsParams(job->task);
    p->ready = 0;
    if (params != nullptr) {
        p->inLow = params->inLow[0];
        p->gamma = withGamma ? midtoneToGamma(params->midtone[0]) : 1.0f;
        p->inv = guardedReciprocal(params->inHigh[0] - params->inLow[0]);
        p->outLow = params->outLow[0];
        p->outHigh = params->outHigh[0];
        p->outRange = params->outHigh[0] - params->outLow[0];
        p->clampInput = params->clampInput;
        p->ready = 1;
    }
    return p;
}

}  // namespace

// ---- 0x0a00 ----------------------------------------------------------------------------------------

void levelsGammaL16(KernelJob* job) {
    KernelTask* task = job->task;
    auto* p = privateValues<LevelsGammaL16Private>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(task);
        auto* entries = reinterpret_cast<uint32_t*>(task->inputs[1]->data);
        p->ready = 0;
        if (params != nullptr && entries != nullptr) {
            buildLevelsTableL16(*params, entries);
            float a = params->inLow[0], b = params->inHigh[0];
            const bool inverted = a > b;
            if (inverted) {
                a = 1.0f - a;
                b = 1.0f - b;
            }
            float range = b - a;
            if (range == 0.0f) range = 0.0001f;
            const uint32_t low = uint32_t(truncateToInt32(a * 32767.0f)) & 0xFFFF;
            p->inLow16 = low | low << 16;
            p->mask = inverted ? 0x7FFF7FFFu : 0;
            p->invRange = 1.0f / range;
            p->ready = 1;
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const uint16_t*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 2);
    const auto* entries = reinterpret_cast<const uint32_t*>(task->inputs[1]->data);
    auto* out = reinterpret_cast<uint16_t*>(job->outputTile);
    const I16x8 mask = bitCast<I16x8>(I32x4::broadcast(int32_t(p->mask)));
    const I16x8 inLow16 = bitCast<I16x8>(I32x4::broadcast(int32_t(p->inLow16)));
    const F32x4 invRange = F32x4::broadcast(p->invRange);
    const F32x4 top = F32x4::broadcast(32767.0f);
    const I32x4 index63 = I32x4::broadcast(63), fraction511 = I32x4::broadcast(511);
    const I32x4 full = I32x4::broadcast(32767);
    for (uint32_t k = 0; k < 256; k += 8) {
        // d = (x ^ mask) - inLow16, saturated at 0 (x ^ 0x7fff is 32767 - x for a reversed ramp).
        const I16x8 d = subSaturateUnsigned(I16x8::load(in + k) ^ mask, inLow16);
        I32x4 y[2];
        for (int h = 0; h < 2; ++h) {
            const I32x4 d32 = h == 0 ? zeroExtendLow(d) : zeroExtendHigh(d);
            // t = trunc(min(32767, d * invRange)), i = t >> 9, f = (t & 511) << 6.
            const I32x4 t = toI32x4Truncate(min(top, toF32x4(d32) * invRange));
            const I32x4 i = shiftRight<9>(t) & index63;
            const I32x4 f = shiftLeft<6>(t & fraction511);
            // y = (T(i) * (32767 - f) + T(i + 1) * f) >> 15, one pair of 16 x 16 products per entry.
            const I32x4 weights = (full - f) | shiftLeft<16>(f);
            y[h] = shiftRightArithmetic<15>(mulAddPairs(bitCast<I16x8>(gather(entries, i)), bitCast<I16x8>(weights)));
        }
        store(packToI16Saturate(y[0], y[1]), out + k);
    }
}

// ---- 0x0a01 ----------------------------------------------------------------------------------------

void levelsGammaL32f(KernelJob* job) {
    const LevelsScalarPrivate* p = scalarLevels(job, true);
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 4);
    const F32x4 inLow = F32x4::broadcast(p->inLow), inv = F32x4::broadcast(p->inv);
    const F32x4 gamma = F32x4::broadcast(p->gamma);
    const F32x4 outLow = F32x4::broadcast(p->outLow), outRange = F32x4::broadcast(p->outRange);
    // y = powApprox(t, g) * (outHigh - outLow) + outLow, t = (x - inLow) * inv, clamped on request.
    if (p->clampInput != 0) {
        gammaTile<256, true, false>(job, in, inLow, inv, gamma, outRange, outLow);
    } else {
        gammaTile<256, false, false>(job, in, inLow, inv, gamma, outRange, outLow);
    }
}

// ---- 0x0a02 ----------------------------------------------------------------------------------------

void levelsGammaRgba8(KernelJob* job) {
    KernelTask* task = job->task;
    auto* p = privateValues<LevelsTablePrivate>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(task);
        uint8_t* rows = task->inputs[1]->data;
        p->ready = 0;
        if (params != nullptr && rows != nullptr) {
            buildLevelsTableRgba8(*params, rows);
            p->ready = 1;
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* in = job->inputTiles[0];
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 4);
    const uint8_t* rows = task->inputs[1]->data;
    uint8_t* out = job->outputTile;
    // Byte c of a pixel goes through row c, alpha included.
    for (uint32_t k = 0; k < 1024; k += 4) {
        out[k + 0] = rows[in[k + 0]];
        out[k + 1] = rows[256 + in[k + 1]];
        out[k + 2] = rows[512 + in[k + 2]];
        out[k + 3] = rows[768 + in[k + 3]];
    }
}

// ---- 0x0a03 ----------------------------------------------------------------------------------------

void levelsGammaRgba32f(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;  // no set-up: the values are made per tile
    const LevelsParams* params = levelsParams(job->task);
    const auto* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    if (params == nullptr || in == nullptr) return zeroTile(job, 16);
    float gamma[4], inv[4], outRange[4];
    for (int c = 0; c < 4; ++c) {
        gamma[c] = midtoneToGamma(params->midtone[c]);
        inv[c] = guardedReciprocal(params->inHigh[c] - params->inLow[c]);
        outRange[c] = params->outHigh[c] - params->outLow[c];
    }
    const F32x4 inLow = F32x4::load(params->inLow), gammas = F32x4::load(gamma), invs = F32x4::load(inv);
    const F32x4 outLow = F32x4::load(params->outLow), outRanges = F32x4::load(outRange);
    const bool clampIn = params->clampInput != 0, clampOut = params->clampOutput != 0;
    if (clampIn && clampOut) {
        gammaTile<1024, true, true>(job, in, inLow, invs, gammas, outRanges, outLow);
    } else if (clampIn) {
        gammaTile<1024, true, false>(job, in, inLow, invs, gammas, outRanges, outLow);
    } else if (clampOut) {
        gammaTile<1024, false, true>(job, in, inLow, invs, gammas, outRanges, outLow);
    } else {
        gammaTile<1024, false, false>(job, in, inLow, invs, gammas, outRanges, outLow);
    }
}

// ---- 0x0a04 ----------------------------------------------------------------------------------------

void levelsLinearL16(KernelJob* job) {
    auto* p = privateValues<LevelsLinearL16Private>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(job->task);
        p->ready = 0;
        if (params != nullptr) {
            float range = params->inHigh[0] - params->inLow[0];
            if (range == 0.0f) range = 0.0001f;
            p->inLow15 = params->inLow[0] * 32767.0f;
            p->scale = 3.051851e-5f / range;  // the float nearest 1/32767, a little below it
            p->outLow15 = params->outLow[0] * 32767.0f;
            p->outRange15 = (params->outHigh[0] - params->outLow[0]) * 32767.0f;
            p->ready = 1;
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const uint16_t*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 2);
    auto* out = reinterpret_cast<uint16_t*>(job->outputTile);
    const F32x4 inLow15 = F32x4::broadcast(p->inLow15), scale = F32x4::broadcast(p->scale);
    const F32x4 outLow15 = F32x4::broadcast(p->outLow15), outRange15 = F32x4::broadcast(p->outRange15);
    for (uint32_t k = 0; k < 256; k += 8) {
        const I16x8 x = I16x8::load(in + k);
        I32x4 y[2];
        for (int h = 0; h < 2; ++h) {
            // t = max(min((x - inLow15) * scale, 1), 0), x read as signed 16 bits;
            // y = trunc(t * outRange15 + outLow15).
            const F32x4 xf = toF32x4(h == 0 ? signExtendLow(x) : signExtendHigh(x));
            const F32x4 t = clampUnit((xf - inLow15) * scale);
            y[h] = toI32x4Truncate(t * outRange15 + outLow15);
        }
        // Saturated to 16 bits signed, then at least 0.
        store(max(packToI16Saturate(y[0], y[1]), I16x8::zero()), out + k);
    }
}

// ---- 0x0a05 ----------------------------------------------------------------------------------------

void levelsLinearL32f(KernelJob* job) {
    const LevelsScalarPrivate* p = scalarLevels(job, false);
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 4);
    auto* out = reinterpret_cast<float*>(job->outputTile);
    const F32x4 inLow = F32x4::broadcast(p->inLow), inv = F32x4::broadcast(p->inv);
    const F32x4 outLow = F32x4::broadcast(p->outLow), outRange = F32x4::broadcast(p->outRange);
    if (p->clampInput != 0) {
        for (uint32_t k = 0; k < 256; k += 4) {
            // y = max(min((x - inLow) * inv, 1), 0) * outRange + outLow
            store(clampUnit((F32x4::load(in + k) - inLow) * inv) * outRange + outLow, out + k);
        }
    } else {
        for (uint32_t k = 0; k < 256; k += 4) {
            // y = (x - inLow) * inv * outRange + outLow
            store((F32x4::load(in + k) - inLow) * inv * outRange + outLow, out + k);
        }
    }
}

// ---- 0x0a06 ----------------------------------------------------------------------------------------

void levelsLinearRgba8(KernelJob* job) {
    auto* p = privateValues<LevelsLinearRgba8Private>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(job->task);
        p->ready = 0;
        if (params != nullptr) {
            for (int c = 0; c < 4; ++c) {
                // A reversed input range is read from its lower end with the output ends swapped.
                const bool reversed = params->inHigh[c] < params->inLow[c];
                const float low = reversed ? params->inHigh[c] : params->inLow[c];
                const float high = reversed ? params->inLow[c] : params->inHigh[c];
                const float lo = maxOf(0.0f, minOf(low, 1.0f));
                const float hi = maxOf(0.0f, minOf(high, 1.0f));
                float span = hi - lo;
                if (span < 0.00390625f) span = 0.00390625f;
                const float outStart = reversed ? params->outHigh[c] : params->outLow[c];
                const float outEnd = reversed ? params->outLow[c] : params->outHigh[c];
                const int32_t loByte = truncateToInt32(lo * 255.0f + 0.5f);
                const int32_t spanByte = truncateToInt32(span * 255.0f + 0.5f);
                for (int k = 0; k < 4; ++k) {
                    p->loByte[4 * k + c] = uint8_t(loByte < 0 ? 0 : loByte > 255 ? 255 : loByte);
                    p->spanByte[4 * k + c] = uint8_t(spanByte < 0 ? 0 : spanByte > 255 ? 255 : spanByte);
                }
                p->slope[c] = (outEnd - outStart) / span;
                p->base[c] = outStart * 255.0f + 0.5f;
            }
            p->ready = 1;
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* in = job->inputTiles[0];
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 4);
    uint8_t* out = job->outputTile;
    const U8x16 loByte = U8x16::load(p->loByte), spanByte = U8x16::load(p->spanByte);
    const F32x4 slope = F32x4::load(p->slope), base = F32x4::load(p->base);
    for (uint32_t k = 0; k < 1024; k += 16) {
        // d = min(x - loByte saturated at 0, spanByte); y = trunc(d * slope + base), to 0..255.
        const U8x16 d = min(subSaturate(U8x16::load(in + k), loByte), spanByte);
        F32x4 v[4];
        toFourF32x4(d, v);
        for (F32x4& pixel : v) pixel = pixel * slope + base;
        store(fourToU8x16(v[0], v[1], v[2], v[3]), out + k);
    }
}

// ---- 0x0a07 ----------------------------------------------------------------------------------------

void levelsLinearRgba32f(KernelJob* job) {
    auto* p = privateValues<LevelsLinearRgba32fPrivate>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(job->task);
        p->ready = 0;
        if (params != nullptr) {
            for (int c = 0; c < 4; ++c) {
                p->inLow[c] = params->inLow[c];
                p->inv[c] = guardedReciprocal(params->inHigh[c] - params->inLow[c]);
                p->outLow[c] = params->outLow[c];
                p->outRange[c] = params->outHigh[c] - params->outLow[c];
            }
            p->clampInput = params->clampInput;
            p->clampOutput = params->clampOutput;
            p->ready = 1;
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const float*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 16);
    auto* out = reinterpret_cast<float*>(job->outputTile);
    const bool clampIn = p->clampInput != 0, clampOut = p->clampOutput != 0;
    if (clampIn && clampOut) {
        linearRgba32fTile<true, true>(in, out, *p);
    } else if (clampIn) {
        linearRgba32fTile<true, false>(in, out, *p);
    } else if (clampOut) {
        linearRgba32fTile<false, true>(in, out, *p);
    } else {
        linearRgba32fTile<false, false>(in, out, *p);
    }
}

// ---- 0x0a08 ----------------------------------------------------------------------------------------

namespace {

// The results of eight 16-bit input values.
I16x8 unclampedL16Values(const LevelsUnclampedL16Private& p, I16x8 x) {
    const F32x4 inScale = F32x4::broadcast(1.0f / 32768.0f);
    const F32x4 inLow = F32x4::broadcast(p.inLow), inv = F32x4::broadcast(p.inv);
    const F32x4 lower = F32x4::broadcast(p.lower), upper = F32x4::broadcast(p.upper);
    const F32x4 outLow = F32x4::broadcast(p.outLow), outRange = F32x4::broadcast(p.outRange);
    const F32x4 outScale = F32x4::broadcast(32768.0f), top = F32x4::broadcast(32767.0f);
    const bool power = p.gamma != 1.0f;
    I32x4 y[2];
    for (int h = 0; h < 2; ++h) {
        // t = min(max((x * 2^-15 - inLow) * inv, lower), upper), raised to g unless g is 1.
        const F32x4 xf = toF32x4(h == 0 ? zeroExtendLow(x) : zeroExtendHigh(x));
        F32x4 t = min(max((xf * inScale - inLow) * inv, lower), upper);
        if (power) {
            // Put back together from the four results: written into t's lanes one at a time, t
            // would be read back before those stores could reach it.
            const float* lane = lanes(t);
            const float g = p.gamma;
            t = F32x4::set(std::pow(lane[0], g), std::pow(lane[1], g), std::pow(lane[2], g), std::pow(lane[3], g));
        }
        // y = max(t * outRange + outLow, 0); out = trunc(y * 32768 + 0.5), at most 32767 (an
        // infinite or huge y included, so the truncation never overflows).
        const F32x4 v = max(t * outRange + outLow, F32x4::zero());
        y[h] = toI32x4Truncate(min(v * outScale + F32x4::half(), top));
    }
    return packToI16Saturate(y[0], y[1]);
}

// A table entry the tiles have not filled yet; results are at most 32767, so none is the mark.
constexpr uint16_t kMissingEntry = 0xFFFF;

// The table entry of input value x, read as a 16-bit atomic (see fillUnclampedL16Entries).
uint32_t tableEntry(uint16_t* entries, uint16_t x) {
    return std::atomic_ref<uint16_t>(entries[x]).load(std::memory_order_relaxed);
}

// The results of eight pixels of which some input values have no entry yet: each missing one
// gets the results of its group of eight values, x & ~7 to x | 7, written into the table.
// NOTE: the tiles of every worker read and fill the one table at once. Each entry is read and
// written as a 16-bit atomic, and whoever finds it missing writes the results every other worker
// would compute for it, so a racing read sees either the mark or those results.
[[gnu::noinline]] I16x8 fillUnclampedL16Entries(const LevelsUnclampedL16Private& p, uint16_t* entries,
                                                const uint16_t* in) {
    alignas(16) uint16_t y[8];
    for (uint32_t i = 0; i < 8; ++i) {
        const uint16_t x = in[i];
        y[i] = uint16_t(tableEntry(entries, x));
        if (y[i] != kMissingEntry) continue;
        const uint32_t first = x & ~uint32_t(7);
        alignas(16) uint16_t values[8];
        for (uint32_t v = 0; v < 8; ++v) values[v] = uint16_t(first + v);
        alignas(16) uint16_t results[8];
        storeAligned(unclampedL16Values(p, I16x8::loadAligned(values)), results);
        for (uint32_t v = 0; v < 8; ++v) {
            std::atomic_ref<uint16_t>(entries[first + v]).store(results[v], std::memory_order_relaxed);
        }
        y[i] = results[x & 7];
    }
    return I16x8::loadAligned(y);
}

// A tile through the table, eight entries a step, stored as one vector after one test for the
// mark among them. With kStream the vectors are stored bypassing the caches (a tile of a large
// output, streamsOutputTile); the runtime fences them at the end of the rectangle.
template <bool kStream>
void unclampedL16TableTile(const LevelsUnclampedL16Private& p, uint16_t* entries, const uint16_t* in,
                           uint16_t* out) {
    for (uint32_t k = 0; k < 256; k += 8) {
        uint32_t y[8];
        eachOfFour([&](int j) __attribute__((always_inline)) {
            y[2 * j] = tableEntry(entries, in[k + 2 * j]);
            y[2 * j + 1] = tableEntry(entries, in[k + 2 * j + 1]);
        });
        I16x8 values = I16x8::set(y[0], y[1], y[2], y[3], y[4], y[5], y[6], y[7]);
        if (anyLaneSet(values == I16x8::allOnes())) values = fillUnclampedL16Entries(p, entries, in + k);
        if constexpr (kStream) {
            storeStreaming(values, out + k);
        } else {
            store(values, out + k);
        }
    }
}

}  // namespace

void levelsUnclampedL16(KernelJob* job) {
    auto* p = privateValues<LevelsUnclampedL16Private>(job);
    if ((job->phase & PhaseSetup) != 0) {
        const LevelsParams* params = levelsParams(job->task);
        p->ready = 0;
        p->tabled = 0;
        if (params != nullptr) {
            p->outLow = params->outLow[0];
            p->outRange = params->outHigh[0] - params->outLow[0];
            p->inLow = params->inLow[0];
            p->inv = guardedReciprocal(params->inHigh[0] - params->inLow[0]);
            const bool clampInput = params->clampInput != 0;
            p->lower = clampInput ? 0.0f : -FLT_MAX;
            p->upper = clampInput ? 1.0f : FLT_MAX;
            p->gamma = midtoneToGamma(params->midtone[0]);
            p->ready = 1;
            // Large outputs get a table of every input value's result (the planner gives the
            // image), marked missing here and filled by the tiles as they meet the values: a power
            // per value present instead of per pixel, computed on the workers, the same results.
            const ImageBuffer* table = job->task->inputs[1];
            if (table->data != nullptr && imageByteSize(table) == 2 * uint64_t(kUnclampedL16TableEntries)) {
                std::memset(table->data, 0xFF, 2 * kUnclampedL16TableEntries);  // every entry kMissingEntry
                p->tabled = 1;
            }
        }
    }
    if ((job->phase & PhaseTile) == 0) return;
    const auto* in = reinterpret_cast<const uint16_t*>(job->inputTiles[0]);
    if (p->ready == 0 || in == nullptr) return zeroTile(job, 2);
    auto* out = reinterpret_cast<uint16_t*>(job->outputTile);
    if (p->tabled != 0) {
        auto* entries = reinterpret_cast<uint16_t*>(job->task->inputs[1]->data);
        if (streamsOutputTile(job)) {
            unclampedL16TableTile<true>(*p, entries, in, out);
        } else {
            unclampedL16TableTile<false>(*p, entries, in, out);
        }
        return;
    }
    for (uint32_t k = 0; k < 256; k += 8) store(unclampedL16Values(*p, I16x8::load(in + k)), out + k);
}

}  // namespace velnorath
