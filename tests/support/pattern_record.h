// Pattern instance records for the splat kernel tests: one over a box with a given map and colour,
// the random boxes the instance writer makes, and the column spans it files beside them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pattern/splat_params.h"

namespace velnorath::test {

// The box x0..x1 by y0..y1 with the map u = a3 + a0 (x - x0) + a1 (y - y0),
// v = b3 + b0 (x - x0) + b1 (y - y0), and a colour.
inline PatternInstance patternRecord(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float a0, float a1, float a3,
                                     float b0, float b1, float b3, float r = 1.0f, float g = 1.0f, float b = 1.0f,
                                     float a = 1.0f) {
    PatternInstance rec{};
    rec.colour[0] = r;
    rec.colour[1] = g;
    rec.colour[2] = b;
    rec.colour[3] = a;
    rec.x0 = x0;
    rec.y0 = y0;
    rec.x1 = x1;
    rec.y1 = y1;
    rec.a0 = a0;
    rec.a1 = a1;
    rec.a3 = a3;
    rec.b0 = b0;
    rec.b1 = b1;
    rec.b3 = b3;
    return rec;
}

// A random span of whole groups of four pixels inside 0 .. size - 1, one to seven groups long, and
// now and then empty (last = first - 1).
inline void randomGroupSpan(std::mt19937& rng, uint32_t size, int32_t* first, int32_t* last) {
    const int32_t groups = int32_t(size / 4);
    const int32_t g0 = int32_t(rng() % uint32_t(groups));
    const int32_t g1 = std::min(groups - 1, g0 + int32_t(rng() % 7));
    *first = 4 * g0;
    *last = 4 * g1 + 3;
    if (rng() % 16 == 0) *last = *first - 1;
}

// The records' column spans as the instance writer files them, in 16-byte groups of four; the
// words past the last record name every column, so a search that read them would splat records
// twice or out of order.
struct alignas(16) ColumnSpanQuad {
    uint32_t words[4];
};
inline std::vector<ColumnSpanQuad> columnSpanTable(const std::vector<PatternInstance>& records) {
    std::vector<ColumnSpanQuad> table(records.size() / 4 + 1);
    for (size_t i = 0; i < table.size() * 4; ++i) {
        table[i / 4].words[i % 4] =
            i < records.size() ? recordColumnSpan(records[i].x0, records[i].x1) : recordColumnSpan(0, 0x7FFF);
    }
    return table;
}

}  // namespace velnorath::test
