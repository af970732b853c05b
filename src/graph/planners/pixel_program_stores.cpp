#include "graph/planners/pixel_program_stores.h"

#include "image/simd.h"

namespace velnorath {

namespace {

// A NaN of any kind becomes 0 (it compares unequal to itself); then v is clamped to [0, 1].
// NOTE: the NaN test comes first: min(NaN, 1) would give 1.
inline F32x4 clampUnitZeroingNaN(F32x4 v) {
    v = v & cmpEq(v, v);
    return max(min(v, F32x4::one()), F32x4::zero());
}

}  // namespace

void storeStripRgba8(const float* results, uint8_t* out) {
    const F32x4 scale = F32x4::broadcast(255.0f);
    const F32x4 half = F32x4::half();
    for (uint32_t i = 0; i < kStripPixels; i += 4) {
        F32x4 v[4];
        for (uint32_t k = 0; k < 4; ++k) {
            // b = trunc(clamp(v) * 255 + 0.5)
            v[k] = clampUnitZeroingNaN(F32x4::load(results + 4 * (i + k))) * scale + half;
        }
        store(fourToU8x16(v[0], v[1], v[2], v[3]), out + 4 * i);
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
