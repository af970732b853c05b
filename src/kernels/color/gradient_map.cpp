#include "kernels/color/gradient_map.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/color/table_taps.h"

namespace velnorath {

namespace {

using table_taps::floatTaps;
using table_taps::Taps;

constexpr uint32_t kTilePixels = 256;
constexpr int32_t kMaxL16 = 32767;

void zeroOutputTile(KernelJob* job, uint32_t pixelBytes) { std::memset(job->outputTile, 0, kTilePixels * pixelBytes); }

// The tile's input and the task's table, or null after the output tile has been written as zero
// pixels.
const uint8_t* tileWithTable(KernelJob* job, uint32_t pixelBytes, const uint8_t** table) {
    const ImageBuffer* image = job->task->inputs[2];
    *table = image != nullptr ? image->data : nullptr;
    const uint8_t* in = job->inputTiles[0];
    if (in == nullptr || *table == nullptr) {
        zeroOutputTile(job, pixelBytes);
        return nullptr;
    }
    return in;
}

// NOTE: samples above the 15-bit range do not occur in the engine's layout; they read as 32767 so
// that no index leaves the table.
I16x8 loadL16(const uint8_t* p) { return minUnsigned(I16x8::load(p), I16x8::broadcast(kMaxL16)); }

// 1024- or 32768-entry tables of u16 (kPixelBytes 2) or four-byte Rgba8 pixels (kPixelBytes 4):
// out = T[index(v)], eight pixels per step.
template <bool Full, uint32_t kPixelBytes>
void mapL16(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileWithTable(job, kPixelBytes, &table);
    if (in == nullptr) return;
    for (uint32_t p = 0; p < kTilePixels; p += 8) {
        const I16x8 v = loadL16(in + p * 2);
        const I16x8 index = Full ? v : shiftRight<5>(v);
        if constexpr (kPixelBytes == 2) {
            store(gather(reinterpret_cast<const uint16_t*>(table), index), job->outputTile + p * 2);
        } else {
            const auto* entries = reinterpret_cast<const uint32_t*>(table);
            store(gatherByU16Low(entries, index), job->outputTile + p * 4);
            store(gatherByU16High(entries, index), job->outputTile + p * 4 + 16);
        }
    }
}

// ---- Point lists ---------------------------------------------------------------------------------

// The point records may lie anywhere in the graph data, so they are read without alignment.
float pointWord(const uint8_t* points, uint64_t word) {
    float s;
    std::memcpy(&s, points + word * 4, 4);
    return s;
}

// p = v, or v - floor(v) with floor = trunc(v) - 1 when v < trunc(v).
F32x4 pointPosition(F32x4 v, bool wrap) {
    if (!wrap) return v;
    const F32x4 tv = toF32x4(toI32x4Truncate(v));
    return v - (tv - ((v < tv) & F32x4::one()));
}

// The point of each lane: k from 0 forward while k < n - 1 and p >= x(k + 1). The comparison is
// false for a NaN, which therefore stops at point 0. All four lanes walk together and stop early
// once none moves on.
I32x4 pointIndices(F32x4 p, const uint8_t* points, uint32_t count, uint32_t stride) {
    I32x4 k = I32x4::zero();
    I32x4 moving = I32x4::allOnes();
    for (uint32_t m = 1; m < count; ++m) {
        const F32x4 x = F32x4::broadcast(pointWord(points, uint64_t(m) * stride));
        moving &= bitCast<I32x4>((p > x) | (p == x));
        if (!anyLaneSet(moving)) break;
        k = k - moving;  // a moving lane holds -1
    }
    return k;
}

// The task's point list, or null after the output tile has been written as zero pixels.
const uint8_t* tileWithPoints(KernelJob* job, uint32_t pixelBytes, const GradientMapParams* params) {
    const auto* points = reinterpret_cast<const uint8_t*>(params->points);
    if (job->inputTiles[0] == nullptr || points == nullptr || params->pointCount == 0) {
        zeroOutputTile(job, pixelBytes);
        return nullptr;
    }
    return points;
}

// Point records of 1 + kChannels words, x then the value: each pixel takes its point's value (the
// y of an L32f output, the r, g, b, a of an Rgba32f one) bit for bit.
template <uint32_t kChannels>
void mapPoints(KernelJob* job) {
    constexpr uint32_t kPixelBytes = 4 * kChannels, kStride = 1 + kChannels;
    if ((job->phase & PhaseTile) == 0) return;
    const GradientMapParams* params = taskParams<GradientMapParams>(job->task);
    const uint8_t* points = tileWithPoints(job, kPixelBytes, params);
    if (points == nullptr) return;
    const uint8_t* in = job->inputTiles[0];
    const bool wrap = params->wrap != 0;
    for (uint32_t p = 0; p < kTilePixels; p += 4) {
        const F32x4 position = pointPosition(F32x4::load(in + p * 4), wrap);
        alignas(16) int32_t k[4];
        store(pointIndices(position, points, params->pointCount, kStride), k);
        for (uint32_t l = 0; l < 4; ++l) {
            std::memcpy(job->outputTile + (p + l) * kPixelBytes, points + uint64_t(k[l]) * (4 * kStride) + 4,
                        kPixelBytes);
        }
    }
}

}  // namespace

void gradientMapL16(KernelJob* job) { mapL16<false, 2>(job); }
void gradientMapFullL16(KernelJob* job) { mapL16<true, 2>(job); }
void gradientMapL16ToRgba8(KernelJob* job) { mapL16<false, 4>(job); }
void gradientMapFullL16ToRgba8(KernelJob* job) { mapL16<true, 4>(job); }

void gradientMapL32f(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileWithTable(job, 4, &table);
    if (in == nullptr) return;
    const auto* entries = reinterpret_cast<const float*>(table);
    const GradientMapParams* params = taskParams<GradientMapParams>(job->task);
    table_taps::sampleFloatTableTile(in, entries, params->wrap != 0, F32x4::broadcast(params->scale),
                                     F32x4::broadcast(params->offset), job->outputTile);
}

void gradientMapL32fToRgba32f(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* table = nullptr;
    const uint8_t* in = tileWithTable(job, 16, &table);
    if (in == nullptr) return;
    const auto* entries = reinterpret_cast<const float*>(table);
    const GradientMapParams* params = taskParams<GradientMapParams>(job->task);
    const bool wrap = params->wrap != 0;
    const F32x4 scale = F32x4::broadcast(params->scale);
    const F32x4 offset = F32x4::broadcast(params->offset);
    for (uint32_t p = 0; p < kTilePixels; p += 4) {
        const Taps taps = floatTaps(F32x4::load(in + p * 4), wrap, scale, offset);
        F32x4 ti[4], tj[4];
        gatherRows(entries, taps.i, ti);
        gatherRows(entries, taps.j, tj);
        alignas(16) float w[4];
        storeAligned(taps.w, w);
        // Each pixel's four channels with the pixel's one weight: (T[j] - T[i]).w + T[i].
        for (uint32_t k = 0; k < 4; ++k) {
            store((tj[k] - ti[k]) * F32x4::broadcast(w[k]) + ti[k], job->outputTile + (p + k) * 16);
        }
    }
}

void gradientMapPointsL32f(KernelJob* job) { mapPoints<1>(job); }
void gradientMapPointsL32fToRgba32f(KernelJob* job) { mapPoints<4>(job); }

void replicateGrayL16ToRgba8(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const uint8_t* in = job->inputTiles[0];
    if (in == nullptr) {
        zeroOutputTile(job, 4);
        return;
    }
    const U8x16 opaque = U8x16::broadcast(255);
    uint8_t* out = job->outputTile;
    for (uint32_t p = 0; p < kTilePixels; p += 16) {
        // g = v >> 7, saturated to a byte; the pixel is (g, g, g, 255).
        const U8x16 g = packShiftRight7ToU8(I16x8::load(in + p * 2), I16x8::load(in + p * 2 + 16));
        const I16x8 gg[2] = {bitCast<I16x8>(interleaveLow(g, g)), bitCast<I16x8>(interleaveHigh(g, g))};
        const I16x8 ga[2] = {bitCast<I16x8>(interleaveLow(g, opaque)), bitCast<I16x8>(interleaveHigh(g, opaque))};
        for (uint32_t h = 0; h < 2; ++h) {
            store(interleaveLow(gg[h], ga[h]), out + (p + 8 * h) * 4);
            store(interleaveHigh(gg[h], ga[h]), out + (p + 8 * h) * 4 + 16);
        }
    }
}

}  // namespace velnorath
