#include "kernels/color/levels_tables.h"

#include <cmath>

#include "image/simd.h"

namespace velnorath {

namespace {

// a > b ? a : b and a < b ? a : b: a NaN first operand yields the second.
float maxOf(float a, float b) { return a > b ? a : b; }
float minOf(float a, float b) { return a < b ? a : b; }

}  // namespace

float midtoneToGamma(float m) {
    const float d = (m - 0.5f) * 16.0f;
    return m > 0.5f ? d + 1.0f : 1.0f / (1.0f - d);
}

void buildLevelsTableL16(const LevelsParams& params, uint32_t entries[kLevelsTableL16Entries]) {
    const float gamma = midtoneToGamma(params.midtone[0]);
    const float lo = params.outLow[0];
    const float range = params.outHigh[0] - lo;
    const float lo15 = lo * 32767.0f;
    // T(k) = trunc(powf(k / 64, g) * range * 32767 + lo15), products left to right.
    uint32_t previous = uint32_t(truncateToInt32(lo15)) & 0xFFFF;
    for (uint32_t k = 1; k <= kLevelsTableL16Entries; ++k) {
        const float curve = std::pow(float(k) * 0.015625f, gamma);
        const uint32_t point = uint32_t(truncateToInt32(curve * range * 32767.0f + lo15)) & 0xFFFF;
        entries[k - 1] = point << 16 | previous;  // left point low, right point high
        previous = point;
    }
}

void buildLevelsTableRgba8(const LevelsParams& params, uint8_t rows[kLevelsTableRgba8Bytes]) {
    for (uint32_t c = 0; c < 4; ++c) {
        float range = params.inHigh[c] - params.inLow[c];
        if (range == 0.0f || std::isnan(range)) range = 0.0001f;
        const float inv = 1.0f / range;
        const float outRange = params.outHigh[c] - params.outLow[c];
        const float gamma = midtoneToGamma(params.midtone[c]);
        uint8_t* row = rows + 256 * c;
        for (uint32_t v = 0; v < 256; ++v) {
            const float x = float(v) * 0.003921569f;
            float t = (x - params.inLow[c]) * inv;
            if (params.clampInput != 0) t = minOf(maxOf(t, 0.0f), 1.0f);
            float y = std::pow(t, gamma) * outRange + params.outLow[c];
            if (params.clampInput == 0) y = minOf(maxOf(y, 0.0f), 1.0f);
            row[v] = uint8_t(truncateToInt32(y * 255.0f));  // NaN truncates to 0x80000000: byte 0
        }
    }
}

}  // namespace velnorath
