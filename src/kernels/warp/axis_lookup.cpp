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
// the stores bypass the caches (a tile of a large output image; the runtime fences them).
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

// The tile's lookups on the two lines that the fixed coordinate picks.
template <typename Samples, bool Stream, typename MapSample>
void lookupTileLines(KernelJob* job, const AxisLookupState& st, const ImageBuffer* source, const MapSample* mapTile) {
    TiledAddressMasks masks;
    initTiledAddressMasksWrap(&masks, source);
    // The fixed coordinate keeps the two lines sampled, and the fraction across them, the same for
    // the whole task: its tiled parts are folded into two line addresses once.
    const int32_t fixed = st.fixedCoord;
    const I32x4 fixedFraction = I32x4::broadcast(int32_t((uint32_t(fixed) & 0xFFFF) >> 8));
    if (st.axisSelect != 0) {
        // Along x: rows Y = fixed >> 16 and Y + 1.
        const uint32_t y0 = tiledOffsetY(masks, fixed >> 16), y1 = tiledYPlusOne(masks, y0);
        lookupLines<Samples, true, Stream>(mapTile, st, masks, source->data + uint64_t(y0) * Samples::kPixelBytes,
                                           source->data + uint64_t(y1) * Samples::kPixelBytes, fixedFraction,
                                           job->outputTile);
    } else {
        // Along y: columns X = fixed >> 16 and X + 1.
        const uint32_t x0 = tiledOffsetX(masks, fixed >> 16), x1 = tiledXPlusOne(masks, x0);
        lookupLines<Samples, false, Stream>(mapTile, st, masks, source->data + uint64_t(x0) * Samples::kPixelBytes,
                                            source->data + uint64_t(x1) * Samples::kPixelBytes, fixedFraction,
                                            job->outputTile);
    }
}

template <typename Samples, typename MapSample>
void lookupTile(KernelJob* job) {
    using namespace warp_sampling;
    KernelTask* task = job->task;
    const AxisLookupState& st = taskArea(task)->state;
    const ImageBuffer* output = task->output;
    const ImageBuffer* source = task->inputs[1];
    if (zeroTileWithoutInput(job, source)) return;
    // NOTE: the source is addressed with the output's pixel size and the tiled layout, so a source
    // of another format or layout would be read past its end; such a task renders zero tiles.
    if (!warp_sampling::sourceMatchesOutput(source, output)) {
        std::memset(job->outputTile, 0, (uint64_t(256) << formatBitsLog2(output->format)) >> 3);
        return;
    }
    // The map's tile sits at the output's tile position only for a map of the output's size in the
    // variant's map format; any other map (or none) counts as all zeros.
    const ImageBuffer* map = task->inputs[0];
    const uint32_t mapFormat = uint32_t(sizeof(MapSample) == 2 ? PixelFormat::L16 : PixelFormat::L32f);
    const bool mapFits = (map->format & PixelFormatMask) == mapFormat && map->log2Width == output->log2Width &&
                         map->log2Height == output->log2Height && job->inputTiles[0] != nullptr;
    static const MapSample kZeroMap[256] = {};
    const auto* mapTile = mapFits ? reinterpret_cast<const MapSample*>(job->inputTiles[0]) : kZeroMap;

    if constexpr (Samples::kStreams) {
        if (streamsOutputTile(job)) return lookupTileLines<Samples, true>(job, st, source, mapTile);
    }
    lookupTileLines<Samples, false>(job, st, source, mapTile);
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
    if ((job->phase & PhaseTile) != 0) lookupTile<Samples, MapSample>(job);
}

}  // namespace

void setupAxisLookup(KernelTask* task) { fillAxisLookupState(task, true); }

void axisLookupL16(KernelJob* job) { axisLookupEntry<warp_sampling::L16Samples, uint16_t>(job); }
void axisLookupL32f(KernelJob* job) { axisLookupEntry<warp_sampling::L32fSamples, float>(job); }
void axisLookupRgba8(KernelJob* job) { axisLookupEntry<warp_sampling::Rgba8Samples, uint16_t>(job); }
void axisLookupRgba32f(KernelJob* job) { axisLookupEntry<warp_sampling::Rgba32fSamples, float>(job); }

}  // namespace velnorath
