// Where a float value falls in a 1024-entry table, shared by the lookup-table curve and gradient map
// kernels: the two entries around it and the weight between them, out = (T[j] - T[i]).w + T[i].
#pragma once

#include <cstdint>

#include "image/simd.h"

namespace velnorath::table_taps {

inline constexpr int32_t kLastEntry = 1023;

// Entry positions and weight of four values.
struct Taps {
    I32x4 i, j;
    F32x4 w;
};

// Periodic: x = scale.v + offset; f = x - floor(x) with floor = trunc(x) - 1 below 0;
// t = f.1024 - 0.5, + 1023 when below 0; i = trunc(t), w = t - i, j = (i + 1) & 1023.
// NOTE: i is masked to the table as well: a NaN or a position beyond the 32-bit range truncates to
// -2^31 and then selects entry 0; inside the range the mask changes nothing.
inline Taps wrappedTaps(F32x4 v, F32x4 scale, F32x4 offset) {
    const F32x4 x = v * scale + offset;
    const F32x4 fl = toF32x4(toI32x4Truncate(x)) - (isNegative(x) & F32x4::one());
    const F32x4 f = x - fl;
    F32x4 t = f * F32x4::broadcast(1024.0f) - F32x4::half();
    t = t + (isNegative(t) & F32x4::broadcast(1023.0f));
    const I32x4 ti = toI32x4Truncate(t);
    const I32x4 mask = I32x4::broadcast(kLastEntry);
    return {ti & mask, (ti + I32x4::broadcast(1)) & mask, t - toF32x4(ti)};
}

// Clamped: t = min(max(0, v.1023), 1023); i = trunc(t), w = t - i, j = min(i + 1, 1023). With the
// operand order of max and min a NaN passes the max and becomes 1023 in the min.
inline Taps clampedTaps(F32x4 v) {
    const F32x4 last = F32x4::broadcast(1023.0f);
    const F32x4 t = min(max(F32x4::zero(), v * last), last);
    const I32x4 i = toI32x4Truncate(t);
    return {i, min(i + I32x4::broadcast(1), I32x4::broadcast(kLastEntry)), t - toF32x4(i)};
}

inline Taps floatTaps(F32x4 v, bool wrap, F32x4 scale, F32x4 offset) {
    return wrap ? wrappedTaps(v, scale, offset) : clampedTaps(v);
}

// One tile of one-channel float values through a 1024-entry float table, interpolated:
// out = (T[j] - T[i]).w + T[i].
inline void sampleFloatTableTile(const uint8_t* in, const float* entries, bool wrap, F32x4 scale, F32x4 offset,
                                 uint8_t* out) {
    for (uint32_t p = 0; p < 256; p += 4) {
        const Taps taps = floatTaps(F32x4::load(in + p * 4), wrap, scale, offset);
        const F32x4 ti = gather(entries, taps.i);
        store((gather(entries, taps.j) - ti) * taps.w + ti, out + p * 4);
    }
}

}  // namespace velnorath::table_taps
