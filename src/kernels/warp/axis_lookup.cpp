// Axis lookup kernels (family 0x1a): one 16 x 16 tile per call, four map values per step. The
// looked-up coordinate comes from the map, the other one is fixed for the task; both are 16.16
// positions in the source, whose wrapping address masks keep every neighbour inside it.
#include "kernels/warp/axis_lookup.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/warp/directional_warp.h"

namespace velnorath {

namespace {

using warp_sampling::FloatSum;

AxisLookupTaskArea* taskArea(KernelTask* task) { return reinterpret_cast<AxisLookupTaskArea*>(task->parameters); }
const AxisLookupTaskArea* taskArea(const KernelTask* task) {
    return reinterpret_cast<const AxisLookupTaskArea*>(task->parameters);
}

// The state of either kind of variant; integer variants scale 15-bit map values and never clamp.
void fillAxisLookupState(KernelTask* task, bool floatMap) {
    AxisLookupTaskArea* area = taskArea(task);
    const AxisLookupParams& p = area->params;
    const ImageBuffer* source = task->inputs[1];
    const bool alongX = p.axis == 0;
    const uint32_t s = 1u << (alongX ? source->log2Width : source->log2Height);
    const uint32_t o = 1u << (alongX ? source->log2Height : source->log2Width);
    AxisLookupState& st = area->state;
    st.limit = int32_t((s - 1) << 16);
    st.wrapMask = int32_t((s << 16) - 1);
    st.scale = floatMap ? float(s - 1) * 65536.0f : float(s - 1) * kAxisLookupL16Scale;
    st.axisSelect = alongX ? -1 : 0;
    // fixedCoord = T((f32(O - 1) x position) x 65536 + 0.5)
    st.fixedCoord = truncateToInt32((float(o - 1) * p.position) * 65536.0f + 0.5f);
    st.clampFlag = floatMap ? uint8_t(p.wrapSelector == 0 ? 1 : 0) : uint8_t(1);
}

// The map's four values at element k as 16.16 coordinates along the looked-up axis.
// Integer maps: u = T(f32(m) x scale), never outside the axis for m in 0..32767.
inline I32x4 mapCoordinates(const uint16_t* map, uint32_t k, const AxisLookupState& st) {
    const I32x4 m = zeroExtendLow(I16x8::load64(map + k));
    return toI32x4Truncate(toF32x4(m) * F32x4::broadcast(st.scale));
}
// Float maps: u = T(v x scale), then min(u, limit) when clamping, else u & wrapMask.
inline I32x4 mapCoordinates(const float* map, uint32_t k, const AxisLookupState& st) {
    const I32x4 u = toI32x4Truncate(F32x4::load(map + k) * F32x4::broadcast(st.scale));
    return st.clampFlag != 0 ? min(u, I32x4::broadcast(st.limit)) : u & I32x4::broadcast(st.wrapMask);
}

// One tile's 256 lookups on the two fixed lines line0 and line1 (rows when AlongRows, else
// columns), crossed at the fraction fixedFraction. The map gives the coordinate U along the lines:
// i = U >> 16, f = (U & 65535) >> 8, and the tiled parts of i and i + 1 pick the pixels. With Stream
// the stores bypass the caches (a tile of a large output image; the caller fences them).
template <typename Samples, bool AlongRows, bool Stream, typename MapSample>
void lookupLines(const MapSample* mapTile, const AxisLookupState& taskState, const TiledAddressMasks& masks,
                 const uint8_t* line0, const uint8_t* line1, I32x4 fixedFraction, uint8_t* outTile) {
    using namespace warp_sampling;
    // A copy the output stores cannot alias, so the scale and limits stay in registers.
    const AxisLookupState st = taskState;
    const I32x4 xMaskV = broadcastXMask(masks), yMaskV = broadcastYMask(masks);
    const I32x4 xStepV = broadcastXStep(masks), yStepV = broadcastYStep(masks);
    const I32x4 log2WidthCount = I32x4::fromScalar(int32_t(masks.log2Width));
    const I32x4 fractionMask = I32x4::broadcast(0xFFFF);
    for (uint32_t k = 0; k < 256; k += 4) {
        const I32x4 u = mapCoordinates(mapTile, k, st);
        const I32x4 f = shiftRight<8>(u & fractionMask);
        const I32x4 i = shiftRightArithmetic<16>(u);
        uint8_t* out = outTile + k * Samples::kPixelBytes;
        if constexpr (AlongRows) {
            const I32x4 p0 = tiledColumnParts(i, xMaskV);
            const I32x4 p1 = (p0 + xStepV) & xMaskV;
            const LineTaps<Samples::kPixelBytes, true> taps(line0, line1, p0, p1);
            Samples::template blend<FloatSum::StepFirst, Stream>(taps, f, fixedFraction, out);
        } else {
            const I32x4 p0 = tiledRowParts(i, log2WidthCount, yMaskV);
            const I32x4 p1 = (p0 + yStepV) & yMaskV;
            const LineTaps<Samples::kPixelBytes, false> taps(line0, line1, p0, p1);
            Samples::template blend<FloatSum::StepFirst, Stream>(taps, fixedFraction, f, out);
        }
    }
}

// The two source lines the task's fixed coordinate picks, with its address masks: the fixed
// coordinate keeps the lines sampled, and the fraction across them, the same for the whole task,
// so its tiled parts are folded into two line addresses once.
template <typename Samples>
struct LookupLines {
    TiledAddressMasks masks;
    const uint8_t* line0;
    const uint8_t* line1;
    I32x4 fixedFraction;
    bool alongX;

    LookupLines(const AxisLookupState& st, const ImageBuffer* source) {
        initTiledAddressMasksWrap(&masks, source);
        const int32_t fixed = st.fixedCoord;
        fixedFraction = I32x4::broadcast(int32_t((uint32_t(fixed) & 0xFFFF) >> 8));
        alongX = st.axisSelect != 0;
        uint32_t p0, p1;
        if (alongX) {
            // Along x: rows Y = fixed >> 16 and Y + 1.
            p0 = tiledOffsetY(masks, fixed >> 16);
            p1 = tiledYPlusOne(masks, p0);
        } else {
            // Along y: columns X = fixed >> 16 and X + 1.
            p0 = tiledOffsetX(masks, fixed >> 16);
            p1 = tiledXPlusOne(masks, p0);
        }
        line0 = source->data + uint64_t(p0) * Samples::kPixelBytes;
        line1 = source->data + uint64_t(p1) * Samples::kPixelBytes;
    }

    // One output tile's lookups, its stores streamed with Stream.
    template <bool Stream, typename MapSample>
    void tile(const MapSample* mapTile, const AxisLookupState& st, uint8_t* outTile) const {
        if (alongX) {
            lookupLines<Samples, true, Stream>(mapTile, st, masks, line0, line1, fixedFraction, outTile);
        } else {
            lookupLines<Samples, false, Stream>(mapTile, st, masks, line0, line1, fixedFraction, outTile);
        }
    }
};

// The two lines of an integer variant copied side by side for a rectangle's lookups: entry k holds
// pixel k of line 0, then pixel k of line 1, and entry S (the lines' length) repeats entry 0, so
// entries k and k + 1 are the four corners of a lookup at k, wrapped as the address masks wrap
// them, in one load from a block the caches hold.
constexpr uint32_t kMostPairedPixels = 4096;

template <typename Samples>
struct PairedLines {
    static constexpr uint32_t kPixelBytes = Samples::kPixelBytes;
    alignas(16) uint8_t entries[(kMostPairedPixels + 1) * 2 * kPixelBytes];
    uint32_t length;
    bool alongX;

    // False when the lines are longer than the block holds.
    bool fill(const LookupLines<Samples>& lines, const ImageBuffer* source) {
        alongX = lines.alongX;
        length = alongX ? imageWidth(source) : imageHeight(source);
        if (length > kMostPairedPixels) return false;
        for (uint32_t k = 0; k <= length; ++k) {
            const uint32_t i = k == length ? 0 : k;
            const uint32_t part = alongX ? tiledX(int32_t(i)) : tiledY(int32_t(i), lines.masks.log2Width);
            std::memcpy(entries + k * 2 * kPixelBytes, lines.line0 + uint64_t(part) * kPixelBytes, kPixelBytes);
            std::memcpy(entries + k * 2 * kPixelBytes + kPixelBytes, lines.line1 + uint64_t(part) * kPixelBytes,
                        kPixelBytes);
        }
        return true;
    }

    // One output tile's lookups, the same values as LookupLines::tile gives: along x the map's
    // coordinate runs along the rows (fx), along y down the columns (fy).
    void tile(const uint16_t* mapTile, const AxisLookupState& taskState, I32x4 fixedFraction, uint8_t* outTile) const {
        const AxisLookupState st = taskState;
        const I32x4 fractionMask = I32x4::broadcast(0xFFFF);
        const I32x4 indexMask = I32x4::broadcast(int32_t(length - 1));
        for (uint32_t k = 0; k < 256; k += 4) {
            const I32x4 u = mapCoordinates(mapTile, k, st);
            const I32x4 f = shiftRight<8>(u & fractionMask);
            // i mod S: the lines' length is a power of two.
            const IndexLanes l = indexLanes(shiftRightArithmetic<16>(u) & indexMask);
            const auto at = [&](int j) __attribute__((always_inline)) {
                return entries + uint64_t(l.lane[j]) * (2 * kPixelBytes);
            };
            uint8_t* out = outTile + k * kPixelBytes;
            if constexpr (kPixelBytes == 4) {
                // Lane j of load j: (line 0 at i, line 1 at i, line 0 at i + 1, line 1 at i + 1).
                I32x4 corners[4];
                transpose4x4(I32x4::load(at(0)), I32x4::load(at(1)), I32x4::load(at(2)), I32x4::load(at(3)), corners);
                if (alongX) {
                    Samples::blendCorners(corners[0], corners[2], corners[1], corners[3], f, fixedFraction, out);
                } else {
                    Samples::blendCorners(corners[0], corners[1], corners[2], corners[3], fixedFraction, f, out);
                }
            } else {
                // 16-bit lanes of x: (line 0 at i, line 1 at i, line 0 at i + 1, line 1 at i + 1) of
                // pixels 0 and 1 in 32-bit pairs; of y, pixels 2 and 3.
                const I32x4 x = bitCast<I32x4>(interleaveLow(I16x8::load64(at(0)), I16x8::load64(at(1))));
                const I32x4 y = bitCast<I32x4>(interleaveLow(I16x8::load64(at(2)), I16x8::load64(at(3))));
                if (alongX) {
                    // a, c: line 0 and line 1 at i; b, d: at i + 1.
                    Samples::blendPairs(bitCast<I16x8>(interleaveLow(x, y)), bitCast<I16x8>(interleaveHigh(x, y)), f,
                                        fixedFraction, out);
                } else {
                    // a, c: line 0 at i and i + 1; b, d: line 1.
                    const I32x4 xs = shuffle<0, 2, 1, 3>(x), ys = shuffle<0, 2, 1, 3>(y);
                    Samples::blendPairs(bitCast<I16x8>(interleaveLow(xs, ys)), bitCast<I16x8>(interleaveHigh(xs, ys)),
                                        fixedFraction, f, out);
                }
            }
        }
    }
};

// True when the task's tiles can be looked up: the source has pixels in a format and layout the
// output's addressing reads. Otherwise they are zero pixels.
// NOTE: the source is addressed with the output's pixel size and the tiled layout, so a source
// of another format or layout would be read past its end.
inline bool sourceReadable(const ImageBuffer* source, const ImageBuffer* output) {
    return source->data != nullptr && warp_sampling::sourceMatchesOutput(source, output);
}

// The map's tile sits at the output's tile position only for a map of the output's size in the
// variant's map format; any other map (or none) counts as all zeros.
template <typename MapSample>
bool mapFitsOutput(const ImageBuffer* map, const ImageBuffer* output) {
    const uint32_t mapFormat = uint32_t(sizeof(MapSample) == 2 ? PixelFormat::L16 : PixelFormat::L32f);
    return (map->format & PixelFormatMask) == mapFormat && map->log2Width == output->log2Width &&
           map->log2Height == output->log2Height;
}

template <typename MapSample>
const MapSample* zeroMapTile() {
    static const MapSample kZeroMap[256] = {};
    return kZeroMap;
}

template <typename Samples, typename MapSample>
void lookupTile(KernelJob* job) {
    KernelTask* task = job->task;
    const AxisLookupState& st = taskArea(task)->state;
    const ImageBuffer* output = task->output;
    const ImageBuffer* source = task->inputs[1];
    if (!sourceReadable(source, output)) {
        std::memset(job->outputTile, 0, (uint64_t(256) << formatBitsLog2(output->format)) >> 3);
        return;
    }
    const bool mapFits = mapFitsOutput<MapSample>(task->inputs[0], output) && job->inputTiles[0] != nullptr;
    const auto* mapTile = mapFits ? reinterpret_cast<const MapSample*>(job->inputTiles[0]) : zeroMapTile<MapSample>();
    const LookupLines<Samples> lines(st, source);
    if constexpr (Samples::kStreams) {
        if (streamsOutputTile(job)) return lines.template tile<true>(mapTile, st, job->outputTile);
    }
    lines.template tile<false>(mapTile, st, job->outputTile);
}

// Phase 2, for a task alone in its batch: every tile of the job's rectangle along its tile rows,
// as the runtime's tile calls would take them, with the source's lines found once. The stores of
// a large output bypass the caches and are fenced here, at the rectangle's end, since its end is
// published to other threads by ordinary stores, which may pass them.
template <typename Samples, typename MapSample>
void lookupRectangle(const KernelJob* job) {
    const KernelTask* task = job->task;
    const AxisLookupState& st = taskArea(task)->state;
    const ImageBuffer* output = task->output;
    if (output->data == nullptr) return;
    const uint32_t bits = formatBitsLog2(output->format);
    const ImageBuffer* source = task->inputs[1];
    const ImageBuffer* map = task->inputs[0];
    if (!sourceReadable(source, output)) {
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                const uint32_t pixel = tilePixelOffset(tx, ty, output->log2Width);
                std::memset(output->data + ((uint64_t(pixel) << bits) >> 3), 0, (uint64_t(256) << bits) >> 3);
            }
        }
        return;
    }
    const auto* mapData =
        mapFitsOutput<MapSample>(map, output) ? reinterpret_cast<const MapSample*>(map->data) : nullptr;
    const LookupLines<Samples> lines(st, source);
    if constexpr (sizeof(MapSample) == 2) {
        // Integer variants look up a copy of the lines side by side, when the rectangle has enough
        // lookups to be worth the copy.
        const uint64_t lookups = uint64_t(job->x1 - job->x0) * (job->y1 - job->y0) * 256;
        PairedLines<Samples> paired;
        if (lookups >= uint64_t(4) * (lines.alongX ? imageWidth(source) : imageHeight(source)) &&
            paired.fill(lines, source)) {
            for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
                for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
                    const uint32_t pixel = tilePixelOffset(tx, ty, output->log2Width);
                    const MapSample* mapTile = mapData != nullptr ? mapData + pixel : zeroMapTile<MapSample>();
                    paired.tile(mapTile, st, lines.fixedFraction, output->data + ((uint64_t(pixel) << bits) >> 3));
                }
            }
            return;
        }
    }
    const bool stream = Samples::kStreams && streamsOutput(output);
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t pixel = tilePixelOffset(tx, ty, output->log2Width);
            const MapSample* mapTile = mapData != nullptr ? mapData + pixel : zeroMapTile<MapSample>();
            uint8_t* outTile = output->data + ((uint64_t(pixel) << bits) >> 3);
            if constexpr (Samples::kStreams) {
                if (stream) {
                    lines.template tile<true>(mapTile, st, outTile);
                    continue;
                }
            }
            lines.template tile<false>(mapTile, st, outTile);
        }
    }
    if (stream) storeFence();
}

template <typename Samples, typename MapSample>
void axisLookupEntry(KernelJob* job) {
    constexpr bool floatMap = sizeof(MapSample) == 4;
    if ((job->phase & PhaseSetup) != 0) {
        if constexpr (floatMap) {
            setupAxisLookup(job->task);
        } else {
            fillAxisLookupState(job->task, false);
        }
    }
    if ((job->phase & PhaseRectangle) != 0) lookupRectangle<Samples, MapSample>(job);
    if ((job->phase & PhaseTile) != 0) lookupTile<Samples, MapSample>(job);
}

}  // namespace

void setupAxisLookup(KernelTask* task) { fillAxisLookupState(task, true); }

void axisLookupL16(KernelJob* job) { axisLookupEntry<warp_sampling::L16Samples, uint16_t>(job); }
void axisLookupL32f(KernelJob* job) { axisLookupEntry<warp_sampling::L32fSamples, float>(job); }
void axisLookupRgba8(KernelJob* job) { axisLookupEntry<warp_sampling::Rgba8Samples, uint16_t>(job); }
void axisLookupRgba32f(KernelJob* job) { axisLookupEntry<warp_sampling::Rgba32fSamples, float>(job); }

}  // namespace velnorath
