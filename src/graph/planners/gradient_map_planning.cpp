#include "graph/planners/gradient_map_planning.h"

#include <bit>
#include <cstring>

#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/planners/lookup_tables.h"
#include "image/image.h"
#include "image/simd_math.h"
#include "kernels/color/gradient_map_params.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kKeyModePoints = 2;
constexpr uint32_t kKeyModeSteps = 3;

constexpr uint32_t kTableLog2Width = 8;
constexpr uint32_t kTableLog2Height = 2;      // 1024 entries
constexpr uint32_t kFullTableLog2Height = 7;  // 32768 entries
constexpr uint32_t kLastL16 = 32767;

// 1/65535 and 1/255 as the point records scale 16-bit positions and colour bytes.
const float kPositionScale = std::bit_cast<float>(0x37800080u);
const float kByteScale = std::bit_cast<float>(0x3b808081u);

struct Target {
    uint32_t format;  // the node image's pixel format
    bool isFloat;
    bool rgba;
};

uint32_t floatFormatOf(const Target& t) { return uint32_t(t.rgba ? PixelFormat::Rgba32f : PixelFormat::L32f); }

// trunc(clamp(v, 0, 1).scale + 0.5); the clamp maps NaN to 0.
uint32_t quantise(float v, float scale) { return uint32_t(truncateToInt32(clamp01(v) * scale + 0.5f)); }

// A 1024-entry float table into the node's integer table: u16 over 0..32767 or bytes over 0..255.
void quantiseTable(const float* from, uint8_t* to, const Target& t) {
    if (t.rgba) {
        for (uint32_t i = 0; i < kGradientMapTableEntries * 4; ++i) to[i] = uint8_t(quantise(from[i], 255.0f));
    } else {
        auto* entries = reinterpret_cast<uint16_t*>(to);
        for (uint32_t i = 0; i < kGradientMapTableEntries; ++i) entries[i] = uint16_t(quantise(from[i], 32767.0f));
    }
}

// A cleared 256 x 4 float table for builds that are quantised afterwards; null without memory.
ImageBuffer* floatTable(Handle* handle, const Target& t) {
    ImageBuffer* table = newClearedImage(handle, kTableLog2Width, kTableLog2Height, floatFormatOf(t));
    if (imageHasData(table)) return table;
    dropImage(handle, table);
    return nullptr;
}

// Modes 0 and 1: the gradient stops sampled 1024 times.
void buildStopTable(Handle* handle, const NodeParams& p, ImageBuffer* table, const Target& t) {
    if (p.gradientMap.floatKeys != 0 && !t.isFloat) {
        ImageBuffer* temp = floatTable(handle, t);
        if (temp == nullptr) return;
        buildGradientStopLut(&p, temp->data, t.rgba ? LutRgba32f : LutL32f);
        quantiseTable(reinterpret_cast<const float*>(temp->data), table->data, t);
        dropImage(handle, temp);
        return;
    }
    const uint32_t lutFormat = t.rgba ? (t.isFloat ? LutRgba32f : LutRgba8) : (t.isFloat ? LutL32f : LutL16);
    buildGradientStopLut(&p, table->data, lutFormat);
    if (lutFormat == LutL16) {
        auto* entries = reinterpret_cast<uint16_t*>(table->data);
        for (uint32_t i = 0; i < kGradientMapTableEntries; ++i) entries[i] = uint16_t(entries[i] >> 1);
    }
}

// a and b differ; a NaN counts as equal.
bool differs(float a, float b) { return a < b || a > b; }

// Mode 2: the key points smoothed into Bezier keys and sampled 1024 times. The scratch row holds an
// aligned copy of the points (the graph stores them at any alignment) and then the Bezier keys.
void buildPointCurveTable(Handle* handle, const NodeParams& p, ImageBuffer* table, const Target& t) {
    const GradientMapFields& f = p.gradientMap;
    const uint32_t stride = t.rgba ? 5 : 2;
    const uint64_t keyFloats = t.rgba ? sizeof(GradientKey) / 4 : sizeof(CurveKey) / 4;
    const uint64_t pointFloats = uint64_t(f.keyCount) * stride;
    // The smoothing writes at most keyCount + 2 keys; 16 floats keep the keys 16-byte aligned.
    const uint64_t keysAt = (pointFloats + 15) & ~uint64_t(15);
    const uint64_t floats = keysAt + (uint64_t(f.keyCount) + 2) * keyFloats;
    ImageBuffer* scratch =
        newClearedImage(handle, uint32_t(std::bit_width(std::bit_ceil(floats)) - 1), 0, uint32_t(PixelFormat::L32f));
    ImageBuffer* temp = t.isFloat ? nullptr : floatTable(handle, t);
    float* target = t.isFloat ? reinterpret_cast<float*>(table->data)
                              : (temp != nullptr ? reinterpret_cast<float*>(temp->data) : nullptr);
    if (imageHasData(scratch) && target != nullptr) {
        auto* points = reinterpret_cast<float*>(scratch->data);
        std::memcpy(points, f.keys, pointFloats * 4);
        // A start key when the first position is not 0, an end key when the last is not 1.
        const bool addStart = f.keyCount > 0 && differs(points[0], 0.0f);
        const bool addEnd = f.keyCount > 0 && differs(points[pointFloats - stride], 1.0f);
        const float smoothness = std::bit_cast<float>(f.keyParam);
        float* keys = points + keysAt;
        if (t.rgba) {
            auto* gradientKeys = reinterpret_cast<GradientKey*>(keys);
            const uint32_t n = smoothGradientPoints(points, smoothness, f.keyCount, addStart, addEnd, gradientKeys);
            buildGradientLut(n, gradientKeys, target);
        } else {
            auto* curveKeys = reinterpret_cast<CurveKey*>(keys);
            const uint32_t n = smoothCurvePoints(points, smoothness, f.keyCount, addStart, addEnd, curveKeys);
            buildCurveLut(n, curveKeys, target, kGradientMapTableEntries);
        }
        if (temp != nullptr) quantiseTable(target, table->data, t);
    }
    dropImage(handle, temp);
    dropImage(handle, scratch);
}

// Mode 3, integer output, 16-bit keys: a step function over every 15-bit input. Entries up to
// x'0 = x0 >> 1 take key 0's value, entries x'k up to x'(k+1) key k's, the rest the last key's; a
// key below the running entry adds nothing. Gray values are y >> 1, colour values the key's four
// bytes as they stand. Without keys the table stays zero.
void buildStepTable(const GradientMapFields& f, ImageBuffer* table, const Target& t) {
    if (f.keyCount == 0) return;
    const uint32_t keyBytes = t.rgba ? 6 : 4;
    auto keyAt = [&](uint32_t k) { return f.keys + uint64_t(k) * keyBytes; };
    auto fill = [&](uint32_t* e, uint32_t end, uint32_t k) {
        for (; *e < end; ++*e) {
            if (t.rgba) {
                std::memcpy(table->data + uint64_t(*e) * 4, keyAt(k) + 2, 4);
            } else {
                reinterpret_cast<uint16_t*>(table->data)[*e] = uint16_t(loadU16(keyAt(k) + 2) >> 1);
            }
        }
    };
    uint32_t e = 0;
    fill(&e, loadU16(keyAt(0)) >> 1, 0);
    for (uint32_t k = 0; k + 1 < f.keyCount; ++k) fill(&e, loadU16(keyAt(k + 1)) >> 1, k);
    fill(&e, kLastL16 + 1, f.keyCount - 1);
}

// Mode 3, integer output, float keys: entry e takes the value of the point that the point kernels
// select for p = e / 32767 (the last key whose position is not above p, key 0 below the first),
// quantised like a float table. Without keys the table stays zero.
void buildStepTableFromFloatKeys(const GradientMapFields& f, ImageBuffer* table, const Target& t) {
    if (f.keyCount == 0) return;
    const uint32_t stride = t.rgba ? 5 : 2;
    auto word = [&](uint32_t k, uint32_t w) { return loadF32(f.keys + (uint64_t(k) * stride + w) * 4); };
    uint32_t k = 0;
    for (uint32_t e = 0; e <= kLastL16; ++e) {
        const float p = float(e) / float(kLastL16);
        while (k + 1 < f.keyCount && p >= word(k + 1, 0)) ++k;
        if (t.rgba) {
            for (uint32_t c = 0; c < 4; ++c)
                table->data[uint64_t(e) * 4 + c] = uint8_t(quantise(word(k, 1 + c), 255.0f));
        } else {
            reinterpret_cast<uint16_t*>(table->data)[e] = uint16_t(quantise(word(k, 1), 32767.0f));
        }
    }
}

// Mode 3, float output, 16-bit keys: the point records (x/65535, y/65535) or (x/65535, R/255,
// G/255, B/255, A/255) written one after another into the table's memory.
void buildPointRecords(const GradientMapFields& f, ImageBuffer* table, const Target& t) {
    auto* out = reinterpret_cast<float*>(table->data);
    const uint32_t keyBytes = t.rgba ? 6 : 4;
    for (uint32_t k = 0; k < f.keyCount; ++k) {
        const uint8_t* key = f.keys + uint64_t(k) * keyBytes;
        *out++ = float(loadU16(key)) * kPositionScale;
        if (t.rgba) {
            for (uint32_t c = 0; c < 4; ++c) *out++ = float(key[2 + c]) * kByteScale;
        } else {
            *out++ = float(loadU16(key + 2)) * kPositionScale;
        }
    }
}

// The step table is 256 x 128 entries; a point list of float output gets as many more rows as its
// records need.
// NOTE: up to 65535 keys can be listed, more than 32768 entries hold: the rows grow with the count
// so that no record is written past the table.
uint32_t stepTableLog2Height(const GradientMapFields& f, const Target& t) {
    uint32_t log2Height = kFullTableLog2Height;
    if (!t.isFloat) return log2Height;
    const uint64_t floatsPerRow = uint64_t(t.rgba ? 4 : 1) << kTableLog2Width;
    const uint64_t floats = uint64_t(f.keyCount) * (t.rgba ? 5 : 2);
    while ((floatsPerRow << log2Height) < floats) ++log2Height;
    return log2Height;
}

}  // namespace

ImageBuffer* planGradientMap(Context* context, Handle* handle, NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    const GradientMapFields& f = p.gradientMap;
    ImageBuffer* out = createNodeOutputImage(context, &p.head);
    if (out == nullptr) return nullptr;
    const uint32_t format = out->format & 31;
    const Target t{format, format == uint32_t(PixelFormat::L32f) || format == uint32_t(PixelFormat::Rgba32f),
                   format == uint32_t(PixelFormat::Rgba8) || format == uint32_t(PixelFormat::Rgba32f)};

    ImageBuffer* in = fetchInputImageAs(handle, e, 0, uint32_t(t.isFloat ? PixelFormat::L32f : PixelFormat::L16));
    const bool steps = f.keyMode == kKeyModeSteps;
    const bool hasTable = !(steps && f.floatKeys != 0 && t.isFloat);
    ImageBuffer* table = nullptr;
    if (hasTable) {
        table = newClearedImage(handle, kTableLog2Width, steps ? stepTableLog2Height(f, t) : kTableLog2Height, format);
        // NOTE: a table without memory stays empty; the kernel then writes zero pixels.
        if (imageHasData(table)) {
            if (!steps && f.keyMode == kKeyModePoints) {
                buildPointCurveTable(handle, p, table, t);
            } else if (!steps) {
                buildStopTable(handle, p, table, t);
            } else if (t.isFloat) {
                buildPointRecords(f, table, t);
            } else if (f.floatKeys != 0) {
                buildStepTableFromFloatKeys(f, table, t);
            } else {
                buildStepTable(f, table, t);
            }
        }
    }

    // The table is complete before the task is submitted; no kernel reads it earlier.
    const uint32_t op = variantForFormat(steps ? kOpGradientMapStep : kOpGradientMapTable, format);
    KernelTask* task = newKernelTask(handle, op, out, in, nullptr, table);
    if (task != nullptr) {
        GradientMapParams* params = taskParams<GradientMapParams>(task);
        params->wrap = f.wrap;
        if (t.isFloat && steps) {
            // Without keys, or with a table that got no memory, the point list is empty and the
            // kernel writes zero pixels.
            const uint8_t* points = hasTable ? (imageHasData(table) ? table->data : nullptr) : f.keys;
            params->pointCount = points != nullptr ? f.keyCount : 0;
            params->points = reinterpret_cast<const float*>(points);
        } else if (t.isFloat) {
            params->scale = kGradientMapScale;
            params->offset = kGradientMapOffset;
        }
        submitKernelTask(handle, task);
    }
    dropImage(handle, in);
    dropImage(handle, table);
    return out;
}

}  // namespace velnorath
