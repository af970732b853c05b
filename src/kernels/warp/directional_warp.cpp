// Directional warp kernels (family 0x11): one 16 x 16 tile per call, four pixels of one row per
// step, positions in 16.16 fixed point kept as tiled address parts of the source.
#include "kernels/warp/directional_warp.h"

#include <cstring>

#include "image/image.h"

namespace velnorath {

namespace {

using warp_sampling::FloatSum;

// The tile under one edge treatment: with Clamp every part is held between 0 and its limit (a
// wrapping axis has the limit 0x7FFFFFFF, so it is left alone), without it the masks alone wrap.
// With Stream its stores bypass the caches (see DirectionalWarpWorker).
template <typename Samples, bool Nearest, bool Clamp, bool Stream>
void warpTileEdges(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY,
                   const DirectionalWarpSampler& sampler, const float* mapTile, uint8_t* outTile) {
    using namespace warp_sampling;
    const TiledAddressMasks& m = sampler.masks;
    constexpr uint32_t pixelBytes = Samples::kPixelBytes;
    const I32x4 xMaskV = broadcastXMask(m), yMaskV = broadcastYMask(m);
    const I32x4 xLimitV = I32x4::broadcast(int32_t(m.xLimit)), yLimitV = I32x4::broadcast(int32_t(m.yLimit));
    const I32x4 xStepV = broadcastXStep(m), yStepV = broadcastYStep(m);
    const I32x4 log2WidthCount = I32x4::fromScalar(int32_t(m.log2Width));
    const I32x4 fractionMask = I32x4::broadcast(255);
    const F32x4 dx = F32x4::broadcast(params.dx), dy = F32x4::broadcast(params.dy);
    const F32x4 offset = F32x4::broadcast(params.offset);

    // The bilinear taps of one row of a strip, kept between the strip's two passes.
    struct RowTaps {
        I32x4 a, b, c, d, fx, fy;
    };
    for (uint32_t strip = 0; strip < 4; ++strip) {
        const I32x4 px = I32x4::broadcast(int32_t(originX + 4 * strip)) + I32x4::laneIndex();
        const I32x4 px16 = shiftLeft<16>(px);
        if constexpr (Nearest) {
            for (uint32_t row = 0; row < 16; ++row) {
                const uint32_t k = strip * 64 + row * 4;
                const F32x4 v = F32x4::load(mapTile + k);
                // d = v - offset; (X16, Y16) = (px << 16, py << 16) + (T(d dx), T(d dy)), modulo 2^32.
                const F32x4 d = v - offset;
                const I32x4 x16 = px16 + toI32x4Truncate(d * dx);
                const I32x4 y16 = I32x4::broadcast(int32_t((originY + row) << 16)) + toI32x4Truncate(d * dy);
                uint8_t* out = outTile + k * pixelBytes;
                // floor(position + 1/2): X = (X16 >> 16) + ((X16 >> 15) & 1).
                const I32x4 one = I32x4::broadcast(1);
                const I32x4 x = shiftRightArithmetic<16>(x16) + (shiftRightArithmetic<15>(x16) & one);
                const I32x4 y = shiftRightArithmetic<16>(y16) + (shiftRightArithmetic<15>(y16) & one);
                I32x4 xp = tiledColumnParts(x, xMaskV);
                I32x4 yp = tiledRowParts(y, log2WidthCount, yMaskV);
                if constexpr (Clamp) {
                    xp = clampParts(xp, xLimitV);
                    yp = clampParts(yp, yLimitV);
                }
                Samples::template copy<Stream>(sampler.data, xp | yp, out);
            }
        } else {
            // Every row's taps first, the first and last corner of each row prefetched, then the
            // blends: a row's loads do not wait behind its own position arithmetic, and the
            // strip's cache misses overlap.
            RowTaps rows[16];
            for (uint32_t row = 0; row < 16; ++row) {
                // The position as above.
                const F32x4 d = F32x4::load(mapTile + strip * 64 + row * 4) - offset;
                const I32x4 x16 = px16 + toI32x4Truncate(d * dx);
                const I32x4 y16 = I32x4::broadcast(int32_t((originY + row) << 16)) + toI32x4Truncate(d * dy);
                // X = X16 >> 16, fx = (X16 >> 8) & 255; the neighbours' parts come from the unclamped
                // parts of X and Y by one masked add each.
                const I32x4 x = shiftRightArithmetic<16>(x16);
                const I32x4 y = shiftRightArithmetic<16>(y16);
                I32x4 xp0 = tiledColumnParts(x, xMaskV);
                I32x4 xp1 = (xp0 + xStepV) & xMaskV;
                I32x4 yp0 = tiledRowParts(y, log2WidthCount, yMaskV);
                I32x4 yp1 = (yp0 + yStepV) & yMaskV;
                if constexpr (Clamp) {
                    xp0 = clampParts(xp0, xLimitV);
                    xp1 = clampParts(xp1, xLimitV);
                    yp0 = clampParts(yp0, yLimitV);
                    yp1 = clampParts(yp1, yLimitV);
                }
                RowTaps& r = rows[row];
                r = {xp0 | yp0, xp1 | yp0, xp0 | yp1, xp1 | yp1, shiftRight<8>(x16) & fractionMask,
                     shiftRight<8>(y16) & fractionMask};
                __builtin_prefetch(sampler.data + uint64_t(indexLanes(r.a).lane[0]) * pixelBytes);
                __builtin_prefetch(sampler.data + uint64_t(indexLanes(r.d).lane[3]) * pixelBytes);
            }
            for (uint32_t row = 0; row < 16; ++row) {
                const RowTaps& r = rows[row];
                const TiledTaps<pixelBytes> taps(sampler.data, r.a, r.b, r.c, r.d);
                Samples::template blend<FloatSum::BaseFirst, Stream>(taps, r.fx, r.fy,
                                                                     outTile + (strip * 64 + row * 4) * pixelBytes);
            }
        }
    }
}

// The tile under the task's edge treatment.
template <typename Samples, bool Nearest, bool Stream>
void warpTileStores(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY, uint32_t clampBits,
                    const DirectionalWarpSampler& sampler, const float* mapTile, uint8_t* outTile) {
    if (clampBits != 0) {
        warpTileEdges<Samples, Nearest, true, Stream>(params, originX, originY, sampler, mapTile, outTile);
    } else {
        warpTileEdges<Samples, Nearest, false, Stream>(params, originX, originY, sampler, mapTile, outTile);
    }
}

template <typename Samples, bool Nearest>
void warpTile(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY, uint32_t clampBits,
              const DirectionalWarpSampler& sampler, const float* mapTile, uint8_t* outTile, bool stream) {
    static const float kZeroMap[256] = {};
    if (mapTile == nullptr) mapTile = kZeroMap;
    if constexpr (Samples::kStreams) {
        if (stream) {
            warpTileStores<Samples, Nearest, true>(params, originX, originY, clampBits, sampler, mapTile, outTile);
            return;
        }
    }
    warpTileStores<Samples, Nearest, false>(params, originX, originY, clampBits, sampler, mapTile, outTile);
}

// What every tile of a task shares: the sampler of its source, the worker of its sampling mode
// and its map's pixels. `valid` is false when the tiles are zero pixels: the source has none, or a
// format or layout the output's addressing cannot read.
struct WarpTiles {
    bool valid;
    DirectionalWarpSampler sampler;
    DirectionalWarpWorker worker;
    const float* map;  // the map's first pixel, or null for a map of zeros
};

WarpTiles warpTilesOf(const KernelTask* task, DirectionalWarpWorker nearest, DirectionalWarpWorker bilinear) {
    const auto* area = reinterpret_cast<const DirectionalWarpTaskArea*>(task->parameters);
    const ImageBuffer* source = task->inputs[0];
    const ImageBuffer* output = task->output;
    WarpTiles t{};
    // NOTE: the source is addressed with the output's pixel size and the tiled layout, so a source
    // of another format or layout would be read past its end; such a task renders zero tiles.
    t.valid = source->data != nullptr && warp_sampling::sourceMatchesOutput(source, output);
    if (!t.valid) return t;
    initTiledAddressMasks(&t.sampler.masks, source, area->setup.edgeFlags);
    t.sampler.data = source->data;
    t.worker = area->setup.mode != 0 ? nearest : bilinear;
    // The map's tile is read at the output's tile position: only an L32f map of the output's size
    // has one there. Without one every map value counts as 0.
    const ImageBuffer* map = task->inputs[1];
    const bool mapFits = (map->format & PixelFormatMask) == uint32_t(PixelFormat::L32f) &&
                         map->log2Width == output->log2Width && map->log2Height == output->log2Height;
    t.map = mapFits ? reinterpret_cast<const float*>(map->data) : nullptr;
    return t;
}

// Phase 2, for a task alone in its batch: every tile of the job's rectangle along its tile rows,
// as the runtime's tile calls would take them, with the task's shared state looked up once. The
// stores of a large output bypass the caches and are fenced here, at the rectangle's end, since
// its end is published to other threads by ordinary stores, which may pass them.
void warpRectangle(const KernelJob* job, DirectionalWarpWorker nearest, DirectionalWarpWorker bilinear) {
    const KernelTask* task = job->task;
    const ImageBuffer* output = task->output;
    if (output->data == nullptr) return;
    const uint32_t bits = formatBitsLog2(output->format);
    const WarpTiles t = warpTilesOf(task, nearest, bilinear);
    const auto* area = reinterpret_cast<const DirectionalWarpTaskArea*>(task->parameters);
    const bool stream = streamsOutput(output);
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            const uint32_t pixel = tilePixelOffset(tx, ty, output->log2Width);
            uint8_t* outTile = output->data + ((uint64_t(pixel) << bits) >> 3);
            if (!t.valid) {
                std::memset(outTile, 0, (uint64_t(256) << bits) >> 3);
                continue;
            }
            t.worker(area->params, tx * 16, ty * 16, area->setup.clampBits, t.sampler,
                     t.map != nullptr ? t.map + pixel : nullptr, outTile, stream);
        }
    }
    if (stream) storeFence();
}

void directionalWarpEntry(KernelJob* job, DirectionalWarpWorker nearest, DirectionalWarpWorker bilinear) {
    KernelTask* task = job->task;
    auto* area = reinterpret_cast<DirectionalWarpTaskArea*>(task->parameters);
    if ((job->phase & PhaseSetup) != 0) {
        area->setup.edgeFlags = task->edgeMode;
        area->setup.clampBits = task->edgeMode & (NoWrapX | NoWrapY);
        area->setup.mode = area->params.mode;
    }
    if ((job->phase & PhaseRectangle) != 0) warpRectangle(job, nearest, bilinear);
    if ((job->phase & PhaseTile) == 0) return;

    const WarpTiles t = warpTilesOf(task, nearest, bilinear);
    if (!t.valid) {
        std::memset(job->outputTile, 0, (uint64_t(256) << formatBitsLog2(task->output->format)) >> 3);
        return;
    }
    // A tile call reads the map through the job's tile of it, which a map without pixels lacks.
    const float* mapTile = t.map != nullptr ? reinterpret_cast<const float*>(job->inputTiles[1]) : nullptr;
    t.worker(area->params, job->tileX * 16, job->tileY * 16, area->setup.clampBits, t.sampler, mapTile, job->outputTile,
             streamsOutputTile(job));
}

}  // namespace

#define VELNORATH_DIRECTIONAL_WARP_WORKER(name, samples, nearest)                                                  \
    void name(const DirectionalWarpParams& params, uint32_t originX, uint32_t originY, uint32_t clampBits,         \
              const DirectionalWarpSampler& sampler, const float* mapTile, uint8_t* outTile, bool stream) {        \
        warpTile<warp_sampling::samples, nearest>(params, originX, originY, clampBits, sampler, mapTile, outTile,  \
                                                  stream);                                                         \
    }
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpNearestL16, L16Samples, true)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpNearestL32f, L32fSamples, true)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpNearestRgba8, Rgba8Samples, true)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpNearestRgba32f, Rgba32fSamples, true)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpBilinearL16, L16Samples, false)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpBilinearL32f, L32fSamples, false)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpBilinearRgba8, Rgba8Samples, false)
VELNORATH_DIRECTIONAL_WARP_WORKER(directionalWarpBilinearRgba32f, Rgba32fSamples, false)
#undef VELNORATH_DIRECTIONAL_WARP_WORKER

void directionalWarpL16(KernelJob* job) {
    directionalWarpEntry(job, directionalWarpNearestL16, directionalWarpBilinearL16);
}
void directionalWarpL32f(KernelJob* job) {
    directionalWarpEntry(job, directionalWarpNearestL32f, directionalWarpBilinearL32f);
}
void directionalWarpRgba8(KernelJob* job) {
    directionalWarpEntry(job, directionalWarpNearestRgba8, directionalWarpBilinearRgba8);
}
void directionalWarpRgba32f(KernelJob* job) {
    directionalWarpEntry(job, directionalWarpNearestRgba32f, directionalWarpBilinearRgba32f);
}

}  // namespace velnorath
