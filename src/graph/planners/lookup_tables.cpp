#include "graph/planners/lookup_tables.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "image/simd.h"
#include "image/simd_math.h"

namespace velnorath {

namespace {

constexpr float kOneOver65535 = 1.5259022e-5f;
constexpr float kOneOver255 = 0.003921569f;
constexpr float kGradientStep = 0.0009775171f;        // 1/1023
constexpr float kGradientTolerance = 0.00048875855f;  // 0.5/1023
constexpr int kNewtonIterations = 50;

// A key list read key by key from packed bytes, so that keys at any alignment can be walked.
struct PackedCurveKeys {
    const uint8_t* bytes;
    uint32_t count;
    CurveKey at(uint32_t i) const {
        CurveKey key;
        std::memcpy(&key, bytes + uint64_t(i) * sizeof(CurveKey), sizeof(CurveKey));
        return key;
    }
};

bool isLinearSegment(const CurveKey& a, const CurveKey& b) {
    return a.outX == a.x && a.outY == a.y && b.inX == b.x && b.inY == b.y;
}

bool isLinearSegment(const GradientKey& a, const GradientKey& b) {
    if (a.outX != a.x || b.inX != b.x) return false;
    for (int c = 0; c < 4; ++c) {
        if (a.outColour[c] != a.colour[c] || b.inColour[c] != b.colour[c]) return false;
    }
    return true;
}

// The forward walk over the segments of a key list framed by the virtual start and end keys: the
// segment (A, B) advances at most once per sample and never past the end key, so no key index
// leaves the list whatever the keys hold.
template <typename Key, typename KeyAt>
class SegmentWalk {
public:
    SegmentWalk(uint32_t count, KeyAt keyAt, const Key& start, const Key& end, bool firstAtZero)
        : count_(count), keyAt_(keyAt), end_(end) {
        if (count > 0 && firstAtZero) {
            a = keyAt_(0);
            next_ = 1;
        } else {
            a = start;
            next_ = 0;
        }
        b = takeNext();
    }
    void advance() {
        a = b;
        b = takeNext();
    }

    Key a, b;

private:
    Key takeNext() {
        if (next_ >= count_) return end_;
        return keyAt_(next_++);
    }
    uint32_t count_;
    KeyAt keyAt_;
    Key end_;
    uint32_t next_ = 0;
};

template <typename KeyAt>
void curveLut(uint32_t k, KeyAt keyAt, float* out, uint32_t n) {
    if (n == 0) return;
    if (n == 1) {
        // One sample stands for x = 0.
        float two[2];
        curveLut(k, keyAt, two, 2);
        out[0] = two[0];
        return;
    }
    CurveKey start{0, 0, 0, 0, 0, 0};
    CurveKey end{1, 1, 1, 1, 1, 1};
    bool firstAtZero = false;
    if (k > 0) {
        const CurveKey first = keyAt(0);
        const CurveKey last = keyAt(k - 1);
        firstAtZero = first.x == 0.0f;
        if (!firstAtZero) start.y = start.outY = first.y;
        if (last.x != 1.0f) end.y = end.inY = last.y;
    }
    SegmentWalk<CurveKey, KeyAt> walk(k, keyAt, start, end, firstAtZero);
    bool linear = isLinearSegment(walk.a, walk.b);
    float slope = (walk.b.y - walk.a.y) / (walk.b.x - walk.a.x);

    const float step = 1.0f / float(n - 1);
    const float tolerance = 0.5f / float(n - 1);
    float t = 0.5f;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = float(i) * step;
        if (absScalar(x - walk.a.x) < tolerance) {
            out[i] = walk.a.y;
            continue;
        }
        if (absScalar(x - walk.b.x) < tolerance) {
            out[i] = walk.b.y;
            continue;
        }
        if (x > walk.b.x) {
            walk.advance();
            t = 0.5f;
            linear = isLinearSegment(walk.a, walk.b);
            slope = (walk.b.y - walk.a.y) / (walk.b.x - walk.a.x);
        }
        const CurveKey& a = walk.a;
        const CurveKey& b = walk.b;
        if (linear) {
            out[i] = (x - a.x) * slope + a.y;
        } else {
            // The parameter found is the next sample's starting point.
            t = solveBezierParameter(a.x, a.outX, b.inX, b.x, x, t, tolerance);
            out[i] = evalCubicBezier(a.y, a.outY, b.inY, b.y, t);
        }
    }
}

// ---- Gradient stops ---------------------------------------------------------------------------------

struct Stop {
    float position;
    float value[4];
    float bias;
};

// Stops in the record's encoding: one value or four, f32 or 16-bit positions with 16-bit or byte
// values, a bias after each stop in the smoothed mode.
struct StopReader {
    const uint8_t* bytes;
    bool floatKeys;
    bool color;
    bool hasBias;

    uint32_t stride() const {
        uint32_t size = floatKeys ? (color ? 20 : 8) : (color ? 6 : 4);
        if (hasBias) size += floatKeys ? 4 : 2;
        return size;
    }
    Stop at(uint32_t i) const {
        const uint8_t* p = bytes + uint64_t(i) * stride();
        Stop s{};
        const int channels = color ? 4 : 1;
        if (floatKeys) {
            s.position = loadF32(p);
            for (int c = 0; c < channels; ++c) s.value[c] = loadF32(p + 4 + 4 * c);
            p += 4 + 4 * channels;
        } else {
            s.position = float(loadU16(p)) * kOneOver65535;
            if (color) {
                for (int c = 0; c < 4; ++c) s.value[c] = float(p[2 + c]) * kOneOver255;
                p += 6;
            } else {
                s.value[0] = float(loadU16(p + 2)) * kOneOver65535;
                p += 4;
            }
        }
        for (int c = channels; c < 4; ++c) s.value[c] = s.value[0];
        if (hasBias) {
            if (floatKeys) {
                s.bias = loadF32(p);
            } else {
                // ((w as i16) + 32768) / 65535 * 2 - 1, in [-1, 1]
                const int32_t w = int16_t(loadU16(p));
                s.bias = float(w + 32768) * kOneOver65535 * 2.0f - 1.0f;
            }
        }
        return s;
    }
};

// Stores one entry's channels in the table's element type.
class LutWriter {
public:
    LutWriter(void* out, uint32_t format) : out_(static_cast<uint8_t*>(out)), format_(format) {}
    uint32_t channels() const { return isRgbaLutFormat(format_) ? 4 : 1; }
    bool isFloat() const { return format_ == LutL32f || format_ == LutRgba32f; }
    bool isByte() const { return format_ == LutRgba8; }
    // v is the value itself for float formats, or value * scale + 0.5 for integer formats.
    void store(uint32_t entry, uint32_t c, float v) {
        const uint64_t index = uint64_t(entry) * channels() + c;
        if (isFloat()) {
            std::memcpy(out_ + index * 4, &v, 4);
        } else if (isByte()) {
            out_[index] = uint8_t(truncateToInt32(v));
        } else {
            const uint16_t w = uint16_t(truncateToInt32(v));
            std::memcpy(out_ + index * 2, &w, 2);
        }
    }
    float integerScale() const { return isByte() ? 255.0f : 65535.0f; }

private:
    uint8_t* out_;
    uint32_t format_;
};

}  // namespace

float evalCubicBezier(float p0, float p1, float p2, float p3, float t) {
    // u = 1 - t, m = u.p1 + p2.t; ((u.p0 + p1.t).u + m.t).u + ((u.p2 + p3.t).t + m.u).t
    const float u = 1.0f - t;
    const float m = u * p1 + p2 * t;
    return ((u * p0 + p1 * t) * u + m * t) * u + ((u * p2 + p3 * t) * t + m * u) * t;
}

float cubicBezierSlope(float p0, float p1, float p2, float p3, float t) {
    // u = 1 - t, d = (p2 - p1).3; ((p1 - p0).3.u + d.t).u + ((p3 - p2).3.t + d.u).t
    const float u = 1.0f - t;
    const float d = (p2 - p1) * 3.0f;
    return ((p1 - p0) * 3.0f * u + d * t) * u + ((p3 - p2) * 3.0f * t + d * u) * t;
}

float solveBezierParameter(float p0, float p1, float p2, float p3, float x, float t0, float tolerance) {
    float t = t0;
    for (int iteration = 0; iteration < kNewtonIterations; ++iteration) {
        const float e = evalCubicBezier(p0, p1, p2, p3, t) - x;
        // Also stops on NaN.
        if (!(absScalar(e) >= tolerance)) break;
        const float d = cubicBezierSlope(p0, p1, p2, p3, t);
        if (absScalar(d) >= 0.0001f) {
            t = t - e / d;
        } else {
            // A flat spot: restart on the half of the curve where x lies.
            t = x >= (p3 - p0) * 0.5f ? 0.75f : 0.25f;
        }
    }
    return t;
}

void buildCurveLut(uint32_t keyCount, const CurveKey* keys, float* out, uint32_t n) {
    curveLut(
        keyCount, [keys](uint32_t i) { return keys[i]; }, out, n);
}

void buildCurveLutFromBytes(uint32_t keyCount, const uint8_t* keys, float* out, uint32_t n) {
    const PackedCurveKeys packed{keys, keyCount};
    curveLut(
        keyCount, [packed](uint32_t i) { return packed.at(i); }, out, n);
}

void buildGradientLut(uint32_t k, const GradientKey* keys, float* out) {
    GradientKey start{};
    GradientKey end;
    end.x = end.inX = end.outX = 1.0f;
    for (int c = 0; c < 4; ++c) end.colour[c] = end.inColour[c] = end.outColour[c] = 1.0f;
    const bool firstAtZero = k > 0 && keys[0].x == 0.0f;
    if (k > 0) {
        if (!firstAtZero) {
            for (int c = 0; c < 4; ++c) start.colour[c] = start.outColour[c] = keys[0].colour[c];
        }
        if (keys[k - 1].x != 1.0f) {
            for (int c = 0; c < 4; ++c) end.colour[c] = end.inColour[c] = keys[k - 1].colour[c];
        }
    }
    auto keyAt = [keys](uint32_t i) { return keys[i]; };
    SegmentWalk<GradientKey, decltype(keyAt)> walk(k, keyAt, start, end, firstAtZero);
    float slope[4];
    auto segmentChanged = [&walk, &slope]() {
        const float inverseWidth = 1.0f / (walk.b.x - walk.a.x);
        for (int c = 0; c < 4; ++c) slope[c] = (walk.b.colour[c] - walk.a.colour[c]) * inverseWidth;
        return isLinearSegment(walk.a, walk.b);
    };
    bool linear = segmentChanged();
    float t = 0.5f;
    for (uint32_t i = 0; i < kGradientLutEntries; ++i) {
        float* entry = out + uint64_t(i) * 4;
        const float x = float(i) * kGradientStep;
        if (absScalar(x - walk.a.x) < kGradientTolerance) {
            for (int c = 0; c < 4; ++c) entry[c] = walk.a.colour[c];
            continue;
        }
        if (absScalar(x - walk.b.x) < kGradientTolerance) {
            for (int c = 0; c < 4; ++c) entry[c] = walk.b.colour[c];
            continue;
        }
        if (x > walk.b.x) {
            walk.advance();
            t = 0.5f;
            linear = segmentChanged();
        }
        const GradientKey& a = walk.a;
        const GradientKey& b = walk.b;
        if (linear) {
            for (int c = 0; c < 4; ++c) entry[c] = (x - a.x) * slope[c] + a.colour[c];
        } else {
            t = solveBezierParameter(a.x, a.outX, b.inX, b.x, x, t, kGradientTolerance);
            for (int c = 0; c < 4; ++c)
                entry[c] = evalCubicBezier(a.colour[c], a.outColour[c], b.inColour[c], b.colour[c], t);
        }
    }
}

void buildGradientStopLut(const NodeParams* p, void* out, uint32_t lutFormat) {
    const GradientMapFields& f = p->gradientMap;
    const bool smoothed = f.keyMode == 1;
    const StopReader reader{f.keys, f.floatKeys != 0, (p->head.kind & 1) != 0, smoothed};
    LutWriter writer(out, lutFormat);
    const uint32_t channels = writer.channels();
    const uint32_t k = f.keyCount;
    if (k == 0 || f.keys == nullptr) {
        // NOTE: no stops: every entry 0, so the table never hands on what its memory held before.
        for (uint32_t i = 0; i < kGradientLutEntries; ++i) {
            for (uint32_t c = 0; c < channels; ++c) writer.store(i, c, writer.isFloat() ? 0.0f : 0.5f);
        }
        return;
    }

    const Stop first = reader.at(0);
    const Stop last = reader.at(k - 1);
    Stop virtualFirst = first;
    virtualFirst.position = 0.0f;
    Stop virtualLast = last;
    virtualLast.position = 2.0f;

    int32_t next = 0;  // the first entry not yet filled
    Stop a = virtualFirst;
    for (uint32_t pair = 0; pair <= k && next < int32_t(kGradientLutEntries); ++pair) {
        const Stop b = pair < k ? reader.at(pair) : virtualLast;
        const Stop from = a;
        a = b;
        if (b.position == from.position) continue;
        // NaN and out-of-range positions truncate to -2^31 and fill nothing.
        const int32_t e = std::min(truncateToInt32(b.position * 1023.0f), int32_t(kGradientLutEntries - 1));
        if (e < next) continue;

        const float step = kGradientStep / (b.position - from.position);
        const float t0 = (float(next) - from.position * 1023.0f) * step;
        for (uint32_t c = 0; c < channels; ++c) {
            const float d = b.value[c] - from.value[c];
            if (!smoothed) {
                if (writer.isFloat()) {
                    // start + k . increment
                    const float startValue = from.value[c] + d * t0;
                    const float increment = d * step;
                    for (int32_t i = next; i <= e; ++i)
                        writer.store(uint32_t(i), c, startValue + float(i - next) * increment);
                } else if (writer.isByte()) {
                    // Accumulated: (A + (B - A).t_j).255 + 0.5, then + (B - A).step.255 per entry.
                    float v = (from.value[c] + d * t0) * 255.0f + 0.5f;
                    const float increment = d * step * 255.0f;
                    for (int32_t i = next; i <= e; ++i) {
                        writer.store(uint32_t(i), c, v);
                        v += increment;
                    }
                } else {
                    const float startValue = (from.value[c] + d * t0) * 65535.0f + 0.5f;
                    const float increment = d * step * 65535.0f;
                    for (int32_t i = next; i <= e; ++i)
                        writer.store(uint32_t(i), c, startValue + float(i - next) * increment);
                }
                continue;
            }
            // u = (b.t - b + 1).t; value = A + (B - A).(3 - 2u).u.u
            const float bias = from.bias;
            float t = t0;
            for (int32_t i = next; i <= e; ++i) {
                const float u = (bias * t - bias + 1.0f) * t;
                const float v = from.value[c] + d * (3.0f - 2.0f * u) * u * u;
                writer.store(uint32_t(i), c, writer.isFloat() ? v : v * writer.integerScale() + 0.5f);
                t += step;
            }
        }
        next = e + 1;
    }
    // NOTE: a last stop whose position equals the virtual end's (2.0) leaves the tail unfilled: it
    // takes the last stop's value rather than what the memory held before.
    for (int32_t i = next; i < int32_t(kGradientLutEntries); ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const float v = last.value[c];
            writer.store(uint32_t(i), c, writer.isFloat() ? v : v * writer.integerScale() + 0.5f);
        }
    }
}

namespace {

// Coordinate access for the smoothing of point lists: curves have one value per key, gradients four.
struct CurveKeyValues {
    static constexpr uint32_t kChannels = 1;
    static constexpr uint32_t kStride = 2;
    static float& v(CurveKey& k, uint32_t) { return k.y; }
    static float& inV(CurveKey& k, uint32_t) { return k.inY; }
    static float& outV(CurveKey& k, uint32_t) { return k.outY; }
    // (y[i+1] - y[i-1]) / (x[i+1] - x[i-1])
    static float slope(float dv, float dx) { return dv / dx; }
};
struct GradientKeyValues {
    static constexpr uint32_t kChannels = 4;
    static constexpr uint32_t kStride = 5;
    static float& v(GradientKey& k, uint32_t c) { return k.colour[c]; }
    static float& inV(GradientKey& k, uint32_t c) { return k.inColour[c]; }
    static float& outV(GradientKey& k, uint32_t c) { return k.outColour[c]; }
    // (c[i+1] - c[i-1]) . (1/(x[i+1] - x[i-1]))
    static float slope(float dv, float dx) { return dv * (1.0f / dx); }
};

template <typename Access, typename Key>
uint32_t smoothPoints(const float* points, float s, uint32_t count, bool addStart, bool addEnd, Key* keys) {
    constexpr uint32_t channels = Access::kChannels;
    constexpr uint32_t stride = Access::kStride;
    uint32_t m = 0;
    auto add = [&](float x, const float* values) {
        Key& key = keys[m++];
        key.x = key.inX = key.outX = x;
        for (uint32_t c = 0; c < channels; ++c)
            Access::v(key, c) = Access::inV(key, c) = Access::outV(key, c) = values[c];
    };
    if (addStart) add(0.0f, points + 1);
    for (uint32_t i = 0; i < count; ++i) add(points[uint64_t(i) * stride], points + uint64_t(i) * stride + 1);
    if (addEnd) add(1.0f, points + uint64_t(count - 1) * stride + 1);
    const uint32_t last = m - 1;

    // Inner keys: handles along the chord of the two neighbours, a and b of the gaps on each side.
    for (uint32_t i = 1; i < last; ++i) {
        Key& key = keys[i];
        Key& before = keys[i - 1];
        Key& after = keys[i + 1];
        const float a = (key.x - before.x) * s * 0.5f;
        const float b = (after.x - key.x) * s * 0.5f;
        key.inX = key.x - a;
        key.outX = key.x + b;
        for (uint32_t c = 0; c < channels; ++c) {
            const float slope = Access::slope(Access::v(after, c) - Access::v(before, c), after.x - before.x);
            Access::inV(key, c) = Access::v(key, c) - a * slope;
            Access::outV(key, c) = Access::v(key, c) + b * slope;
        }
    }
    if (last == 0) return m;  // a single key keeps its handles on itself
    // End keys: an added key joins its neighbour by a straight, flat segment; otherwise the handle
    // points part way towards the neighbour's facing handle.
    Key& k0 = keys[0];
    Key& k1 = keys[1];
    if (addStart) {
        k1.inX = k1.x;
        for (uint32_t c = 0; c < channels; ++c) Access::inV(k1, c) = Access::v(k1, c);
    } else if (last > 1) {
        k0.outX = k0.x + (k1.inX - k0.x) * s * 0.5f;
        for (uint32_t c = 0; c < channels; ++c)
            Access::outV(k0, c) = Access::v(k0, c) + (Access::inV(k1, c) - Access::v(k0, c)) * s * 0.5f;
    }
    Key& km = keys[last];
    Key& kb = keys[last - 1];
    if (addEnd) {
        kb.outX = kb.x;
        for (uint32_t c = 0; c < channels; ++c) Access::outV(kb, c) = Access::v(kb, c);
    } else if (last > 1) {
        km.inX = km.x + (kb.outX - km.x) * s * 0.5f;
        for (uint32_t c = 0; c < channels; ++c)
            Access::inV(km, c) = Access::v(km, c) + (Access::outV(kb, c) - Access::v(km, c)) * s * 0.5f;
    }
    return m;
}

// A u16 table entry over 0..65535, or a byte, from a sample clamped to [0, 1].
uint16_t curveU16(float v) { return uint16_t(truncateToInt32(clamp01(v) * 65535.0f + 0.5f)); }
uint8_t curveByte(float v) { return uint8_t(truncateToInt32(clamp01(v) * 255.0f + 0.5f)); }

}  // namespace

uint32_t smoothCurvePoints(const float* points, float s, uint32_t count, bool addStart, bool addEnd, CurveKey* out) {
    if (count == 0) {
        out[0] = CurveKey{0, 0, 0, 0, 0, 0};
        out[1] = CurveKey{1, 1, 1, 1, 1, 1};
        return 2;
    }
    return smoothPoints<CurveKeyValues>(points, s, count, addStart, addEnd, out);
}

uint32_t smoothGradientPoints(const float* points, float s, uint32_t count, bool addStart, bool addEnd,
                              GradientKey* out) {
    if (count == 0) {
        out[0] = GradientKey{};
        out[1].x = out[1].inX = out[1].outX = 1.0f;
        for (int c = 0; c < 4; ++c) out[1].colour[c] = out[1].inColour[c] = out[1].outColour[c] = 1.0f;
        return 2;
    }
    return smoothPoints<GradientKeyValues>(points, s, count, addStart, addEnd, out);
}

void pointListEndFlags(const float* points, uint32_t count, uint32_t stride, bool* addStart, bool* addEnd) {
    *addStart = count > 0 && points[0] != 0.0f;
    *addEnd = count > 0 && points[uint64_t(count - 1) * stride] != 1.0f;
}

void buildChannelCurveLuts(const NodeParams* p, void* out, uint32_t n, uint32_t lutFormat) {
    const CurvesFields& f = p->curves;
    // NOTE: a one-channel node has only its master curve; a colour table then gets the identity
    // for R, G, B and A rather than reading curves the record does not hold.
    auto curve = [&f](uint32_t i, float* samples, uint32_t count) {
        const bool present = i < f.curveCount && i < kMaxCurves;
        buildCurveLutFromBytes(present ? f.curveKeyCount[i] : 0, present ? f.curveKeys[i] : nullptr, samples, count);
    };
    float samples[kGradientLutEntries];
    n = std::min(n, kGradientLutEntries);

    if (!isRgbaLutFormat(lutFormat)) {
        curve(0, samples, n);
        if (lutFormat == LutL32f) {
            std::memcpy(out, samples, n * sizeof(float));
        } else {
            uint16_t* table = static_cast<uint16_t*>(out);
            for (uint32_t i = 0; i < n; ++i) table[i] = curveU16(samples[i]);
        }
        return;
    }

    const bool masterHasKeys = f.curveCount > 0 && f.curveKeyCount[0] > 0;
    if (lutFormat == LutRgba8) {
        uint8_t* table = static_cast<uint8_t*>(out);
        for (uint32_t c = 0; c < 4; ++c) {
            curve(c + 1, samples, n);
            for (uint32_t i = 0; i < n; ++i) table[uint64_t(i) * 4 + c] = curveByte(samples[i]);
        }
        if (!masterHasKeys) return;
        // The master on bytes: every R, G and B byte v becomes mb[v].
        uint8_t mb[256];
        curve(0, samples, 256);
        for (uint32_t j = 0; j < 256; ++j) mb[j] = curveByte(samples[j]);
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < 3; ++c) table[uint64_t(i) * 4 + c] = mb[table[uint64_t(i) * 4 + c]];
        }
        return;
    }

    float* table = static_cast<float*>(out);
    for (uint32_t c = 0; c < 4; ++c) {
        curve(c + 1, samples, n);
        for (uint32_t i = 0; i < n; ++i) table[uint64_t(i) * 4 + c] = samples[i];
    }
    if (!masterHasKeys || n == 0) return;
    curve(0, samples, n);
    const int32_t lastIndex = int32_t(n - 1);
    // NOTE: entries that are NaN or far outside the range give indices outside the master; they
    // are clamped into it.
    auto masterAt = [&samples, lastIndex](float position) {
        const int32_t i = truncateToInt32(position * 1023.0f + 0.5f);
        return samples[std::clamp(i, int32_t(0), lastIndex)];
    };
    for (uint32_t c = 0; c < 3; ++c) {
        float lo = 0.0f, hi = 1.0f;
        for (uint32_t i = 0; i < n; ++i) {
            lo = std::min(lo, table[uint64_t(i) * 4 + c]);
            hi = std::max(hi, table[uint64_t(i) * 4 + c]);
        }
        const bool widened = lo < 0.0f || hi > 1.0f;
        for (uint32_t i = 0; i < n; ++i) {
            float& entry = table[uint64_t(i) * 4 + c];
            // (hi - lo) . master[trunc((entry - lo) / (hi - lo) . 1023 + 0.5)] + lo
            entry = widened ? (hi - lo) * masterAt((entry - lo) / (hi - lo)) + lo : masterAt(entry);
        }
    }
}

}  // namespace velnorath
