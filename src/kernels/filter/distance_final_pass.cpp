// The distance transform's final pass (ops 0x1b02-0x1b07): every pixel's nearest seed among its
// own and those of its eight neighbours, turned into a distance falloff or into a sample of input
// slot 1 at that seed. The pieces shared with the flood are in distance_transform_frame.h.
#include "kernels/filter/distance_transform.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/distance_transform_frame.h"

namespace velnorath {

namespace {

using namespace distance_transform;

// 32767.5, the falloff at distance 0, and c = f32(1 / 32767.5), the float output scale.
constexpr float kFalloffAtSeed = std::bit_cast<float>(0x46FFFF00u);
constexpr float kFloatOutputScale = std::bit_cast<float>(0x38000080u);

// ---- Final pass: refinement against the eight neighbours at step 1 ----------------------------

// Neighbour offsets of the final pass, after the pixel's own seed.
constexpr int8_t kFinalOffsets[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};

// The candidate lanes one column right of block `a`, whose right neighbour is `b`: columns 1-3 of
// a and column 0 of b in each of the two rows.
inline I16x8 oneColumnRight(I16x8 a, I16x8 b) noexcept {
    return bitCast<I16x8>(shiftRight<16>(bitCast<U64x2>(a)) | shiftLeft<48>(bitCast<U64x2>(b)));
}
// The candidate lanes one column left of block `b`, whose left neighbour is `a`: column 3 of a and
// columns 0-2 of b in each row.
inline I16x8 oneColumnLeft(I16x8 a, I16x8 b) noexcept {
    return bitCast<I16x8>(shiftRight<48>(bitCast<U64x2>(a)) | shiftLeft<16>(bitCast<U64x2>(b)));
}
// The candidate lanes one row down from block `a`, whose lower neighbour is `b`: row 1 of a, then
// row 0 of b. One row up from a block is the same step from its upper neighbour.
inline I16x8 oneRowOn(I16x8 a, I16x8 b) noexcept {
    return bitCast<I16x8>(shuffle<2, 3, 0, 1>(bitCast<F32x4>(a), bitCast<F32x4>(b)));
}

// The lanes one row up (0), level (1) and one row down (2) in each column block around block b:
// the rows the final pass's candidates come from.
[[gnu::always_inline]] inline void rowStepsAround(const TileNeighbours& around, uint32_t b, I16x8 (&rx)[3][3],
                                                  I16x8 (&ry)[3][3]) noexcept {
    I16x8 bx[3][3], by[3][3];
    around.load(b, bx, by);
#pragma GCC unroll 3
    for (int dx = 0; dx < 3; ++dx) {
        rx[0][dx] = oneRowOn(bx[0][dx], bx[1][dx]);
        ry[0][dx] = oneRowOn(by[0][dx], by[1][dx]);
        rx[1][dx] = bx[1][dx];
        ry[1][dx] = by[1][dx];
        rx[2][dx] = oneRowOn(bx[1][dx], bx[2][dx]);
        ry[2][dx] = oneRowOn(by[1][dx], by[2][dx]);
    }
}

// EuclideanPairs measures the final pass's unwrapped pixel positions as axisOffset does where every
// wrapping axis is at least a tile wide (the tile's positions are then inside the image).
bool euclideanPairsApply(const DistancePassSetup* s) {
    return (s->wrapX == 0 || s->wrapX >= 16) && (s->wrapY == 0 || s->wrapY >= 16);
}

// The nearest of the nine candidate seeds of every pixel of block b, and its squared distance, eight
// pixels at a time: the candidates one row up and down come from the block and the row pairs above
// and below, those one column left and right from those and their neighbours. The first candidate
// of equal distance stays; a block whose eight own seeds are at distance 0 keeps them without
// looking further (nothing can be nearer). With kExact the candidates are ordered by their exact
// squares and the float distance of the chosen seed is measured last: the same seeds and the same
// float distances where floatOrderIsExact holds.
template <uint32_t kMetric, bool kExact>
void nearestSeeds(const DistancePassSetup* s, const TileNeighbours& around, uint32_t tx, uint32_t ty, uint32_t b,
                  Block* pixel, Block* best, float* dmin) {
    const I16x8 wrapX = I16x8::broadcast(int(s->wrapX)), wrapY = I16x8::broadcast(int(s->wrapY));
    // NOTE: the distances use the pixel positions as the tile has them, unwrapped, as the
    // candidates' positions are read wrapped. They are made as vectors (blockCoordinates' values)
    // and stored for the sampling kernels, so no vector load waits on eight scalar stores.
    const I16x8 px = I16x8::broadcast(int(blockX(tx, b))) + blockLaneColumns();
    const I16x8 py = I16x8::broadcast(int(blockY(ty, b))) + blockLaneRows();
    store(px, pixel->x);
    store(py, pixel->y);
    const uint16_t* own = around.block(b, 1, 1);
    // The candidate rows around this block (rowStepsAround); keep(cx, cy) takes the candidates in
    // their order until done(k).
    const auto candidates = [&](auto keep, auto done) {
        I16x8 rx[3][3], ry[3][3];
        rowStepsAround(around, b, rx, ry);
        shiftedCandidates<1>(kFinalOffsets, rx, ry, oneColumnRight, oneColumnLeft, keep, done);
    };
    const auto finish = [&](I16x8 x, I16x8 y, auto dLow, auto dHigh) {
        store(x, best->x);
        store(y, best->y);
        if constexpr (kExact) {
            F32x4 low, high;
            floatDistances<kMetric>(s, px, py, x, y, wrapX, wrapY, &low, &high);
            store(low, dmin);
            store(high, dmin + 4);
        } else {
            store(dLow, dmin);
            store(dHigh, dmin + 4);
        }
    };
    NearestOfEight<kExact> nearest =
        ownSeeds<kMetric, kExact>(s, px, py, I16x8::load(own), I16x8::load(own + kBlockPixels), wrapX, wrapY);
    // A block whose eight own seeds are at distance 0 keeps them: nothing can be nearer.
    const auto zero = decltype(nearest.dLow)::zero();
    if (!allLanesSet(bitCast<I32x4>(cmpEq(nearest.dLow, zero) & cmpEq(nearest.dHigh, zero)))) {
        candidates([&](I16x8 cx, I16x8 cy) { keepNearer<kMetric, kExact>(s, px, py, cx, cy, wrapX, wrapY, &nearest); },
                   kLookAtAll);
    }
    finish(nearest.x, nearest.y, nearest.dLow, nearest.dHigh);
}

// Calls body(nearest) with the nearestSeeds of the pass's metric and comparison as a function
// object, chosen once per tile.
template <typename Body>
void withNearestSeeds(const DistancePassSetup* s, Body body) {
    const bool exactOrder = floatOrderIsExact(s);
    withMetric(s->metric, [&](auto metric) {
        if (exactOrder) {
            body([](auto&&... args) { nearestSeeds<decltype(metric)::value, true>(args...); });
        } else {
            body([](auto&&... args) { nearestSeeds<decltype(metric)::value, false>(args...); });
        }
    });
}

// Calls body(b, pixel, best, dmin) for the 32 blocks of the job's tile with nearestSeeds' results.
// The exact Euclidean comparison runs as a wide pass over the tile (wideEuclideanTile): where
// floatOrderIsExact holds, every product and sum of floatDistance is exact, so the float distance
// of a chosen seed is its exact square, below 2^24, times s^2 (s a power of two), without
// measuring the seed again. A marker lane's distance goes unread: its weight is 0.
template <typename Body>
void forNearestSeeds(const KernelJob* job, const DistancePassSetup* s, const SeedReader& in, Body body) {
    const CandidateFloor floor(s, kFinalOffsets, kWideDiagonals);
    const uint32_t tx = job->tileX, ty = job->tileY;
    const auto pixels = [&](uint32_t b, I16x8* px, I16x8* py) __attribute__((always_inline)) {
        // NOTE: the distances use the pixel positions as the tile has them, unwrapped, as the
        // candidates' positions are read wrapped.
        *px = I16x8::broadcast(int(blockX(tx, b))) + blockLaneColumns();
        *py = I16x8::broadcast(int(blockY(ty, b))) + blockLaneRows();
    };
    const TileNeighbours around(in, tx, ty);
    if (s->metric == MeasureEuclidean && floatOrderIsExact(s) && euclideanPairsApply(s)) {
        const EuclideanFrame frame(s);
        const F32x4 s2 = F32x4::broadcast(s->scaleX * s->scaleX);
        wideEuclideanTile<kWideDiagonals>(
            frame, floor, in.blockAt(16 * tx & in.maskX, 16 * ty & in.maskY), pixels,
            [&](uint32_t b, auto first, auto end, auto keep) __attribute__((always_inline)) {
                I16x8 rx[3][3], ry[3][3];
                rowStepsAround(around, b, rx, ry);
                shiftedCandidates<1, first()>(kFinalOffsets, rx, ry, oneColumnRight, oneColumnLeft, keep,
                                              [](uint32_t k) { return k == decltype(end)::value; });
            },
            [&](uint32_t b, const EuclideanPairs& nearest) __attribute__((always_inline)) {
                Block pixel, best;
                alignas(16) float dmin[kBlockPixels];
                I16x8 px, py;
                pixels(b, &px, &py);
                store(px, pixel.x);
                store(py, pixel.y);
                store(nearest.x(), best.x);
                store(nearest.y(), best.y);
                store(mulInOrder(toF32x4(nearest.dLow), s2), dmin);
                store(mulInOrder(toF32x4(nearest.dHigh), s2), dmin + 4);
                body(b, pixel, best, dmin);
            });
        return;
    }
    withNearestSeeds(s, [&](auto nearestSeeds) {
        for (uint32_t b = 0; b < kTileBlocks; ++b) {
            Block pixel, best;
            float dmin[kBlockPixels];
            nearestSeeds(s, around, tx, ty, b, &pixel, &best, dmin);
            body(b, pixel, best, dmin);
        }
    });
}

// w = max(32767.5 - f32(sqrt(max(Dmin, 0))) x K, 0); a NaN Dmin counts as 0, a NaN difference as 0.
// A pixel whose nearest candidate is the marker knows no seed: w = 0.
float falloffWeight(const DistancePassSetup* s, const Block& best, uint32_t i, float dmin) {
    if (isMarker(best.x[i], best.y[i])) return 0.0f;
    const float d = dmin > 0.0f ? dmin : 0.0f;
    const float w = kFalloffAtSeed - std::sqrt(d) * s->falloffScale;
    return w > 0.0f ? w : 0.0f;
}

// min(trunc(w), 32767) for w >= 0 (w may be infinite when maxDistance is negative).
uint32_t weight15(float w) { return w >= 32767.0f ? 32767u : uint32_t(truncateToInt32(w)); }

// The tiled index of the pixel a sampling kernel reads: the chosen seed while the weight is not 0,
// else the pixel itself (the marker always has weight 0). NOTE: a seed outside the source is never
// read; the pixel's own position stands in for it.
uint32_t sampleIndex(const ImageBuffer* source, uint32_t px, uint32_t py, uint32_t sx, uint32_t sy, float w) {
    const uint32_t mx = imageWidth(source) - 1;
    const uint32_t my = imageHeight(source) - 1;
    if (w == 0.0f || sx > mx || sy > my) {
        sx = px & mx;
        sy = py & my;
    }
    return tiledPixelIndex(int32_t(sx), int32_t(sy), source->log2Width);
}

// falloffWeight for the eight pixels of a block (lanes 0-3 in low, 4-7 in high).
inline void falloffWeights(const DistancePassSetup* s, const Block& best, const float* dmin, F32x4* low,
                           F32x4* high) noexcept {
    const I16x8 markerValue = I16x8::broadcast(kNoSeedMarker);
    const I16x8 marker = cmpEq(I16x8::load(best.x), markerValue) & cmpEq(I16x8::load(best.y), markerValue);
    const F32x4 atSeed = F32x4::broadcast(kFalloffAtSeed), scale = F32x4::broadcast(s->falloffScale);
    const auto weight = [&](F32x4 d, I16x8 markerLanes) {
        // max(Dmin, 0) and max(w, 0) take the second operand, 0, where unordered.
        const F32x4 w = max(atSeed - mulInOrder(sqrtOfPositive(d), scale), F32x4::zero());
        return andNot(bitCast<F32x4>(markerLanes), w);
    };
    *low = weight(F32x4::load(dmin), interleaveLow(marker, marker));
    *high = weight(F32x4::load(dmin + 4), interleaveHigh(marker, marker));
}

// Store(block, weights of pixels 0-3, weights of pixels 4-7) writes the block's output pixels.
template <typename Store>
void distanceTile(KernelJob* job, Store store) {
    const DistancePassSetup* s = setupFor(job);
    if (s == nullptr) return;
    const ImageBuffer* seeds = job->task->inputs[0];
    if (zeroTileWithoutInput(job, seeds)) return;
    forNearestSeeds(job, s, seedReader(seeds, s), [&](uint32_t b, const Block&, const Block& best, const float* dmin) {
        F32x4 low, high;
        falloffWeights(s, best, dmin, &low, &high);
        store(b, low, high);
    });
}

// Sample(out pixel p, source pixel index q, w, wi) writes output pixel p.
template <typename T, typename Sample>
void sampleTile(KernelJob* job, Sample sample) {
    const DistancePassSetup* s = setupFor(job);
    if (s == nullptr) return;
    const ImageBuffer* seeds = job->task->inputs[0];
    const ImageBuffer* source = job->task->inputs[1];
    if (zeroTileWithoutInput(job, seeds) || zeroTileWithoutInput(job, source)) return;
    const T* src = reinterpret_cast<const T*>(source->data);
    T* out = reinterpret_cast<T*>(job->outputTile);
    forNearestSeeds(job, s, seedReader(seeds, s),
                    [&](uint32_t b, const Block& pixel, const Block& best, const float* dmin) {
                        for (uint32_t i = 0; i < kBlockPixels; ++i) {
                            const float w = falloffWeight(s, best, i, dmin[i]);
                            const uint32_t wi = weight15(w) | s->weightBase;
                            const uint32_t q = sampleIndex(source, pixel.x[i], pixel.y[i], best.x[i], best.y[i], w);
                            out[8 * b + i] = sample(src[q], w, wi, s->weightBase);
                        }
                    });
}

struct Rgba8Pixel {
    uint8_t c[4];
};
struct Rgba32fPixel {
    float c[4];
};

}  // namespace

void distanceToSeedL16(KernelJob* job) {
    uint16_t* out = reinterpret_cast<uint16_t*>(job->outputTile);
    // out = min(trunc(w), 32767)
    distanceTile(job, [out](uint32_t b, F32x4 low, F32x4 high) {
        const F32x4 top = F32x4::broadcast(32767.0f);
        store(packToI16Saturate(toI32x4Truncate(min(low, top)), toI32x4Truncate(min(high, top))), out + 8 * b);
    });
}

void distanceToSeedL32f(KernelJob* job) {
    float* out = reinterpret_cast<float*>(job->outputTile);
    // out = w x c
    distanceTile(job, [out](uint32_t b, F32x4 low, F32x4 high) {
        const F32x4 c = F32x4::broadcast(kFloatOutputScale);
        store(low * c, out + 8 * b);
        store(high * c, out + 8 * b + 4);
    });
}

void nearestSeedSampleL16(KernelJob* job) {
    sampleTile<uint16_t>(job, [](uint16_t v, float, uint32_t wi, uint32_t) {
        // r = (wi x v) >> 16, out = (r << 1) | (r & 1)
        const uint32_t r = (wi * v) >> 16;
        return uint16_t((r << 1) | (r & 1));
    });
}

void nearestSeedSampleL32f(KernelJob* job) {
    sampleTile<float>(job, [](float v, float w, uint32_t, uint32_t base) {
        // faded: (v x w) x c
        return base == 0 ? (v * w) * kFloatOutputScale : v;
    });
}

void nearestSeedSampleRgba8(KernelJob* job) {
    sampleTile<Rgba8Pixel>(job, [](Rgba8Pixel v, float, uint32_t wi, uint32_t) {
        // A' = (((wi x A) >> 7) + 128) >> 8
        v.c[3] = uint8_t((((wi * v.c[3]) >> 7) + 128) >> 8);
        return v;
    });
}

void nearestSeedSampleRgba32f(KernelJob* job) {
    sampleTile<Rgba32fPixel>(job, [](Rgba32fPixel v, float w, uint32_t, uint32_t base) {
        // faded: A' = (A x w) x c
        if (base == 0) v.c[3] = (v.c[3] * w) * kFloatOutputScale;
        return v;
    });
}

}  // namespace velnorath
