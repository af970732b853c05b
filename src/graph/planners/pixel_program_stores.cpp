#include "graph/planners/pixel_program_stores.h"

#include "image/simd.h"

namespace velnorath {

namespace {

// v clamped to [0, 1], any NaN to 0: MAXPS gives its second operand when either is a NaN, so
// max(v, 0) is 0 for every NaN, and min of a number and 1 is never a NaN.
// NOTE: the operand order is binding; max(0, v) would keep the NaN and min(NaN, 1) would give 1.
inline F32x4 clampUnitZeroingNaN(F32x4 v) { return min(max(v, F32x4::zero()), F32x4::one()); }

}  // namespace

void storeStripRgba8(const float* results, uint8_t* out) {
    const F32x4 scale = F32x4::broadcast(255.0f);
    const F32x4 half = F32x4::half();
    for (uint32_t i = 0; i < kStripPixels; i += 4) {
        // b = trunc(clamp(v) * 255 + 0.5)
        const F32x4 a = clampUnitZeroingNaN(F32x4::load(results + 4 * i)) * scale + half;
        const F32x4 b = clampUnitZeroingNaN(F32x4::load(results + 4 * i + 4)) * scale + half;
        const F32x4 c = clampUnitZeroingNaN(F32x4::load(results + 4 * i + 8)) * scale + half;
        const F32x4 d = clampUnitZeroingNaN(F32x4::load(results + 4 * i + 12)) * scale + half;
        store(fourToU8x16(a, b, c, d), out + 4 * i);
    }
}

void storeStripL16(const float* results, uint8_t* out) {
    const F32x4 scale = F32x4::broadcast(32767.0f);
    const F32x4 half = F32x4::half();
    for (uint32_t i = 0; i < kStripPixels; i += 8) {
        // s = trunc(clamp(v) * 32767 + 0.5), at most 32767.5 before truncation
        const F32x4 a = clampUnitZeroingNaN(F32x4::load(results + i)) * scale + half;
        const F32x4 b = clampUnitZeroingNaN(F32x4::load(results + i + 4)) * scale + half;
        store(packToI16Saturate(toI32x4Truncate(a), toI32x4Truncate(b)), out + 2 * i);
    }
}

}  // namespace velnorath
