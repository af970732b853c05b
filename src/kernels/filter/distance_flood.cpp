// The distance transform's set-up and its seed and jump-flood passes (ops 0x1b00, 0x1b01): the
// seed pass finds each pixel's seed among itself and three pixels a step right and down; every
// jump-flood pass keeps, for each pixel, the nearest of its own seed and those of eight pixels a
// step away. The pieces shared with the final pass are in distance_transform_frame.h.
#include "kernels/filter/distance_transform.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/distance_transform_frame.h"

namespace velnorath {

namespace {

using namespace distance_transform;

// The pixel coordinates of block b of tile (tx, ty).
void blockCoordinates(uint32_t tx, uint32_t ty, uint32_t b, uint16_t* px, uint16_t* py) {
    const uint32_t x0 = blockX(tx, b);
    const uint32_t y0 = blockY(ty, b);
    for (uint32_t i = 0; i < kBlockPixels; ++i) {
        px[i] = uint16_t(x0 + (i & 3));
        py[i] = uint16_t(y0 + (i >> 2));
    }
}

// t = min(a, S - a) with a = |p - c|: the shorter way round a wrapping axis of S pixels, -a on a
// clamped one (S = 0).
int32_t axisOffset(int32_t p, int32_t c, int32_t wrap) {
    const int32_t a = p > c ? p - c : c - p;
    const int32_t other = wrap - a;
    return a < other ? a : other;
}

// maxss operand order: the second operand when unordered.
float maxOf(float a, float b) { return a > b ? a : b; }

// The squared distance in distance units, each operation rounded to single precision.
float floatDistance(const DistancePassSetup* s, int32_t tx, int32_t ty) {
    const float fx = std::fabs(float(tx) * s->scaleX);
    const float fy = std::fabs(float(ty) * s->scaleY);
    switch (s->metric) {
        case MeasureEuclidean:
            return fy * fy + fx * fx;
        case MeasureAxisSum:
            return (fx + fy) * (fx + fy);
        default: {
            const float m = maxOf(fx, fy);
            return m * m;
        }
    }
}

// The squared distance in whole pixels, exact in u32 (|t| of a real seed is at most 16383 on each
// axis, so the result stays below 2^30).
uint32_t integerDistance(uint32_t metric, int32_t tx, int32_t ty) {
    const uint32_t ax = uint32_t(tx < 0 ? -tx : tx);
    const uint32_t ay = uint32_t(ty < 0 ? -ty : ty);
    switch (metric) {
        case MeasureEuclidean:
            return ax * ax + ay * ay;
        case MeasureAxisSum:
            return (ax + ay) * (ax + ay);
        default: {
            const uint32_t m = ax > ay ? ax : ay;
            return m * m;
        }
    }
}

// Every output block of a seed pass: eight x coordinates, then eight y coordinates.
void storeBlock(uint8_t* tile, uint32_t b, const Block& seeds) {
    std::memcpy(tile + 32 * b, seeds.x, sizeof(seeds.x));
    std::memcpy(tile + 32 * b + 16, seeds.y, sizeof(seeds.y));
}

void fillMarkers(uint8_t* tile) {
    Block marker;
    for (uint32_t i = 0; i < kBlockPixels; ++i) marker.x[i] = marker.y[i] = kNoSeedMarker;
    for (uint32_t b = 0; b < kTileBlocks; ++b) storeBlock(tile, b, marker);
}

// propagateExactBlocks for the Euclidean metric, as a wide pass per tile. At steps of whole tiles
// on both axes the candidate of block b is block b of one other tile, whose address is found once
// per tile.
void propagateEuclideanBlocks(KernelJob* job, const DistancePassSetup* s, const SeedReader& in,
                              const int32_t (&offsets)[8][2]) {
    const EuclideanFrame frame(s);
    const CandidateFloor floor(s, offsets, kWideDiagonals);
    const I16x8 laneX = blockLaneColumns(), laneY = blockLaneRows();
    const auto blocks = [&](auto candidateBlock) {
        wideEuclideanTile<kWideDiagonals>(
            frame, floor, in.blockAt(16 * job->tileX & in.maskX, 16 * job->tileY & in.maskY),
            [&](uint32_t b, I16x8* px, I16x8* py) __attribute__((always_inline)) {
                *px = I16x8::broadcast(int(blockX(job->tileX, b) & in.maskX)) + laneX;
                *py = I16x8::broadcast(int(blockY(job->tileY, b) & in.maskY)) + laneY;
            },
            [&](uint32_t b, auto first, auto end, auto keep) __attribute__((always_inline)) {
                forEachCandidate<first(), end()>([&](auto k) __attribute__((always_inline)) {
                    const uint16_t* block = candidateBlock(k(), b);
                    keep(I16x8::load(block), I16x8::load(block + kBlockPixels));
                });
            },
            [&](uint32_t b, const EuclideanPairs& nearest) __attribute__((always_inline)) {
                store(nearest.x(), job->outputTile + 32 * b);
                store(nearest.y(), job->outputTile + 32 * b + 16);
            });
    };
    if (s->stepX % 16 != 0 || s->stepY % 16 != 0) {
        // The tiled index of a candidate block is the or of its column's and its row's parts, found
        // once per tile for the tile's four block columns and eight row pairs at the offsets -step,
        // 0 and +step (parts 0, 1 and 2); pick[k] chooses candidate k's two.
        uint32_t columns[4][3], rows[8][3], pick[8][2];
        for (uint32_t j = 0; j < 3; ++j) {
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t x = 16 * job->tileX + 4 * c + (j - 1) * s->stepX;
                columns[c][j] = tiledX(int32_t(x & in.maskX));
            }
            for (uint32_t r = 0; r < 8; ++r) {
                const uint32_t y = 16 * job->tileY + 2 * r + (j - 1) * s->stepY;
                rows[r][j] = tiledY(int32_t(y & in.maskY), in.log2Width);
            }
        }
        const auto part = [](int32_t o) { return o < 0 ? 0u : o == 0 ? 1u : 2u; };
        for (uint32_t k = 0; k < 8; ++k) pick[k][0] = part(offsets[k][0]), pick[k][1] = part(offsets[k][1]);
        blocks([&](uint32_t k, uint32_t b) {
            return in.words + 2 * uint64_t(columns[b >> 3][pick[k][0]] | rows[b & 7][pick[k][1]]);
        });
        return;
    }
    // Block b of a tile holds tiled indices 8b to 8b + 7; the steps are at most a quarter of the
    // image, which is then at least four tiles wide and high.
    const uint16_t* tiles[8];
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t x = (16 * job->tileX + uint32_t(offsets[k][0])) & in.maskX;
        const uint32_t y = (16 * job->tileY + uint32_t(offsets[k][1])) & in.maskY;
        tiles[k] = in.blockAt(x, y);
    }
    blocks([&](uint32_t k, uint32_t b) { return tiles[k] + 2 * kBlockPixels * b; });
}

// distancePropagate's exact comparison for steps that are whole blocks (x a multiple of 4, y of 2):
// the candidate of every pixel of a block sits in the same lane of one other block. Candidates in
// the same order, the first of equal distance kept.
template <uint32_t kMetric>
void propagateExactBlocks(KernelJob* job, const DistancePassSetup* s, const SeedReader& in,
                          const int32_t (&offsets)[8][2]) {
    if constexpr (kMetric == MeasureEuclidean) {
        propagateEuclideanBlocks(job, s, in, offsets);
        return;
    }
    const I16x8 wrapX = I16x8::broadcast(int(s->wrapX)), wrapY = I16x8::broadcast(int(s->wrapY));
    const I16x8 laneX = blockLaneColumns(), laneY = blockLaneRows();
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        const uint32_t x0 = blockX(job->tileX, b) & in.maskX;
        const uint32_t y0 = blockY(job->tileY, b) & in.maskY;
        const I16x8 px = I16x8::broadcast(int(x0)) + laneX, py = I16x8::broadcast(int(y0)) + laneY;
        const uint16_t* own = in.blockAt(x0, y0);
        I16x8 bestX = I16x8::load(own), bestY = I16x8::load(own + kBlockPixels);
        I32x4 dminLow, dminHigh;
        exactDistances<kMetric>(px, py, bestX, bestY, wrapX, wrapY, &dminLow, &dminHigh);
        for (const auto& o : offsets) {
            const uint16_t* block = in.blockAt((x0 + uint32_t(o[0])) & in.maskX, (y0 + uint32_t(o[1])) & in.maskY);
            const I16x8 cx = I16x8::load(block), cy = I16x8::load(block + kBlockPixels);
            I32x4 dLow, dHigh;
            exactDistances<kMetric>(px, py, cx, cy, wrapX, wrapY, &dLow, &dHigh);
            const I32x4 nearerLow = cmpGt(dminLow, dLow), nearerHigh = cmpGt(dminHigh, dHigh);
            dminLow = select(nearerLow, dLow, dminLow);
            dminHigh = select(nearerHigh, dHigh, dminHigh);
            const I16x8 nearer = packToI16Saturate(nearerLow, nearerHigh);
            bestX = select(nearer, cx, bestX);
            bestY = select(nearer, cy, bestY);
        }
        store(bestX, job->outputTile + 32 * b);
        store(bestY, job->outputTile + 32 * b + 16);
    }
}

// The candidate lanes two columns right of block `a`, whose right neighbour is `b`: columns 2-3 of
// a and 0-1 of b in each of the two rows. Two columns left of a block is the same step from its
// left neighbour.
inline I16x8 twoColumnsOn(I16x8 a, I16x8 b) noexcept {
    const F32x4 pairs = shuffle<1, 3, 0, 2>(bitCast<F32x4>(a), bitCast<F32x4>(b));
    return bitCast<I16x8>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(pairs)));
}

// (x offset, y offset) of the step-2 pass's candidates, in their order.
constexpr int kNarrowOffsets[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {-2, 2}, {2, 2}, {0, -2}, {-2, -2}, {2, -2}};

// Candidates in the same order, the first of equal distance kept.
template <uint32_t kMetric, bool kExact>
void propagateStepTwoBlocks(KernelJob* job, const DistancePassSetup* s, const SeedReader& in) {
    const EuclideanFrame frame(s);
    const CandidateFloor floor(s, kNarrowOffsets, kNarrowDiagonals);
    const I16x8 wrapX = I16x8::broadcast(int(s->wrapX)), wrapY = I16x8::broadcast(int(s->wrapY));
    const I16x8 laneX = blockLaneColumns(), laneY = blockLaneRows();
    const TileNeighbours around(in, job->tileX, job->tileY);
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        const uint32_t x0 = blockX(job->tileX, b) & in.maskX;
        const uint32_t y0 = blockY(job->tileY, b) & in.maskY;
        const I16x8 px = I16x8::broadcast(int(x0)) + laneX, py = I16x8::broadcast(int(y0)) + laneY;
        I16x8 bx[3][3], by[3][3];
        around.load(b, bx, by);
        const auto candidates = [&](auto keep, auto done) {
            shiftedCandidates<2>(kNarrowOffsets, bx, by, twoColumnsOn, twoColumnsOn, keep, done);
        };
        if constexpr (kMetric == MeasureEuclidean && kExact) {
            EuclideanPairs nearest(frame, px, py);
            I16x8 bestX, bestY;
            nearest.walk<kNarrowDiagonals>(bx[1][1], by[1][1], candidates, floor, &bestX, &bestY);
            store(bestX, job->outputTile + 32 * b);
            store(bestY, job->outputTile + 32 * b + 16);
        } else {
            NearestOfEight<kExact> nearest = ownSeeds<kMetric, kExact>(s, px, py, bx[1][1], by[1][1], wrapX, wrapY);
            candidates(
                [&](I16x8 cx, I16x8 cy) { keepNearer<kMetric, kExact>(s, px, py, cx, cy, wrapX, wrapY, &nearest); },
                kLookAtAll);
            store(nearest.x, job->outputTile + 32 * b);
            store(nearest.y, job->outputTile + 32 * b + 16);
        }
    }
}

// distanceSeedInit at block-aligned steps (x a multiple of 4, y of 2), eight pixels at a time: the
// pixels right, down and right-down of every pixel of a block sit in the same lane of three other
// blocks. The candidates in the same order, the first inside kept.
void seedInitBlocks(KernelJob* job, const DistancePassSetup* s, const ImageBuffer* mask, bool floatMask,
                    bool downFirst) {
    const uint32_t lw = mask->log2Width;
    const uint32_t mx = s->coordMaskX, my = s->coordMaskY;
    // Bit 14 of a 16-bit mask, above 0.5 of a float one (NaN is outside).
    const auto inside = [&](uint32_t x0, uint32_t y0) {
        const uint32_t i = tiledPixelIndex(int32_t(x0), int32_t(y0), lw);
        if (floatMask) {
            const float* v = reinterpret_cast<const float*>(mask->data) + i;
            const F32x4 half = F32x4::broadcast(0.5f);
            return packToI16Saturate(bitCast<I32x4>(cmpGt(F32x4::load(v), half)),
                                     bitCast<I32x4>(cmpGt(F32x4::load(v + 4), half)));
        }
        const I16x8 bit = I16x8::broadcast(0x4000);
        return cmpEq(I16x8::load(reinterpret_cast<const uint16_t*>(mask->data) + i) & bit, bit);
    };
    const I16x8 laneX = blockLaneColumns(), laneY = blockLaneRows();
    const I16x8 marker = I16x8::broadcast(kNoSeedMarker);
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        const uint32_t x0 = blockX(job->tileX, b) & mx;
        const uint32_t y0 = blockY(job->tileY, b) & my;
        const uint32_t xr = (x0 + s->stepX) & mx, yd = (y0 + s->stepY) & my;
        const I16x8 px = I16x8::broadcast(int(x0)) + laneX, py = I16x8::broadcast(int(y0)) + laneY;
        const I16x8 pxr = I16x8::broadcast(int(xr)) + laneX, pyd = I16x8::broadcast(int(yd)) + laneY;
        const I16x8 own = inside(x0, y0), right = inside(xr, y0), down = inside(x0, yd), rightDown = inside(xr, yd);
        // The candidates from the last to the first, each earlier one taking over where inside.
        I16x8 cx = select(rightDown, pxr, marker), cy = select(rightDown, pyd, marker);
        if (downFirst) cx = select(right, pxr, cx), cy = select(right, py, cy);
        cx = select(down, px, cx), cy = select(down, pyd, cy);
        if (!downFirst) cx = select(right, pxr, cx), cy = select(right, py, cy);
        cx = select(own, px, cx), cy = select(own, py, cy);
        store(cx, job->outputTile + 32 * b);
        store(cy, job->outputTile + 32 * b + 16);
    }
}

}  // namespace

void floodPassSteps(uint32_t log2Width, uint32_t log2Height, uint32_t pass, uint32_t* stepX, uint32_t* stepY) {
    // Steps of 2^(log2 size - pass); below 4 on one axis only they become 4, below 4 on both axes
    // both take the larger one.
    uint32_t sx = 1u << (log2Width - (pass < log2Width ? pass : log2Width));
    uint32_t sy = 1u << (log2Height - (pass < log2Height ? pass : log2Height));
    const uint32_t larger = sx > sy ? sx : sy;
    if ((sx < sy ? sx : sy) < 4) {
        if (larger >= 4) {
            sx = sx < 4 ? 4 : sx;
            sy = sy < 4 ? 4 : sy;
        } else {
            sx = sy = larger;
        }
    }
    *stepX = sx;
    *stepY = sy;
}

void setupDistancePass(DistancePassSetup* s, const KernelTask* task) {
    const DistanceParams* p = taskParams<DistanceParams>(task);
    const ImageBuffer* seeds = task->inputs[0];
    const uint32_t lw = seeds->log2Width;
    const uint32_t lh = seeds->log2Height;
    const uint32_t w = 1u << lw;
    const uint32_t h = 1u << lh;

    initTiledAddressMasksWrap(&s->seedMasks, seeds);
    const uint32_t xMask = s->seedMasks.xMask;
    const uint32_t yMask = s->seedMasks.yMask;
    s->blockMasks[0] = xMask;
    s->blockMasks[1] = yMask;
    s->blockMasks[2] = (xMask & 64) | 60;
    s->blockMasks[3] = tiledPixelIndex(int32_t(w - 1), 2, lw);

    const uint32_t pass = p->passNumber;
    uint32_t sx, sy;
    floodPassSteps(lw, lh, pass, &sx, &sy);
    s->stepX = uint16_t(sx);
    s->stepY = uint16_t(sy);

    // The seed a pixel holds after passes 1 to k lies at the pixel plus a sum of their steps (the
    // candidates' offsets, taken around the image). Where all of passes 1 to pass - 1 stepped an
    // axis by multiples of 2s and the axis is a multiple of 2s long, every seed held in the input
    // agrees with its holder modulo 2s on that axis; a candidate s off the pixel along it then holds
    // a seed whose offset from the pixel is s modulo 2s there: at least s either way round.
    const auto residue = [&](uint32_t step, uint32_t size, bool xAxis) -> uint32_t {
        if (p->floodInput == 0 || pass < 2 || size % (2 * step) != 0) return 0;
        for (uint32_t earlier = 1; earlier < pass; ++earlier) {
            uint32_t ex, ey;
            floodPassSteps(lw, lh, earlier, &ex, &ey);
            if ((xAxis ? ex : ey) % (2 * step) != 0) return 0;
        }
        return step;
    };
    s->residueX = residue(sx, w, true);
    s->residueY = residue(sy, h, false);

    // Block offsets with the filler bits of the other coordinate, so that a sum carries across.
    const int32_t ox = int32_t(sx > 4 ? sx : 4);
    const int32_t oy = int32_t(sy > 2 ? sy : 2);
    const auto xpart = [&](int32_t v) { return ((uint32_t(v) << 4) | (uint32_t(v) & 3)) & xMask; };
    const auto ypart = [&](int32_t v) { return (((uint32_t(v) & ~15u) << lw) | ((uint32_t(v) & 15u) << 2)) & yMask; };
    const uint32_t xFiller = ((w - 1) & 3) | (((w - 1) & 0xFFFC) << 4);
    s->offsetYMinus = ypart(-oy) | xFiller;
    s->offsetXMinus = xpart(-ox) | 60;
    s->offsetXPlus = xpart(ox) | 60;
    s->offsetYPlus = ypart(oy) | xFiller;

    s->scaleX = p->scaleX;
    s->scaleY = p->scaleY;
    s->coordMaskX = w - 1;
    s->coordMaskY = h - 1;
    s->wrapX = (p->edgeFlags & NoWrapX) != 0 ? 0 : w;
    s->wrapY = (p->edgeFlags & NoWrapY) != 0 ? 0 : h;
    s->falloffScale = 32767.0f / p->maxDistance;
    s->weightBase = p->attenuateByDistance != 0 ? 0 : 32767;
    s->metric = p->metric;
}

void distanceSeedInit(KernelJob* job) {
    const DistancePassSetup* s = setupFor(job);
    if (s == nullptr) return;
    const ImageBuffer* mask = job->task->inputs[0];
    // NOTE: a mask without pixel memory holds no seed.
    if (mask->data == nullptr) {
        fillMarkers(job->outputTile);
        return;
    }
    const uint32_t lw = mask->log2Width;
    const uint32_t mx = s->coordMaskX;
    const uint32_t my = s->coordMaskY;
    const bool floatMask = pixelFormatOf(mask->format) == PixelFormat::L32f;
    const auto inside = [&](uint32_t x, uint32_t y) {
        const uint32_t i = tiledPixelIndex(int32_t(x & mx), int32_t(y & my), lw);
        if (floatMask) return reinterpret_cast<const float*>(mask->data)[i] > 0.5f;
        return (reinterpret_cast<const uint16_t*>(mask->data)[i] & 0x4000) != 0;
    };
    // Unordered scales look right first, as scaleX <= scaleY does.
    const bool downFirst = s->scaleX > s->scaleY;
    if (s->stepX % 4 == 0 && s->stepY % 2 == 0) {
        seedInitBlocks(job, s, mask, floatMask, downFirst);
        return;
    }
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        Block pixel, seed;
        blockCoordinates(job->tileX, job->tileY, b, pixel.x, pixel.y);
        for (uint32_t i = 0; i < kBlockPixels; ++i) {
            const uint32_t x = pixel.x[i] & mx, y = pixel.y[i] & my;
            const uint32_t xr = (x + s->stepX) & mx, yd = (y + s->stepY) & my;
            uint32_t cx = kNoSeedMarker, cy = kNoSeedMarker;
            if (inside(x, y)) {
                cx = x, cy = y;
            } else if (!downFirst && inside(xr, y)) {
                cx = xr, cy = y;
            } else if (inside(x, yd)) {
                cx = x, cy = yd;
            } else if (downFirst && inside(xr, y)) {
                cx = xr, cy = y;
            } else if (inside(xr, yd)) {
                cx = xr, cy = yd;
            }
            seed.x[i] = uint16_t(cx);
            seed.y[i] = uint16_t(cy);
        }
        storeBlock(job->outputTile, b, seed);
    }
}

void distancePropagate(KernelJob* job) {
    const DistancePassSetup* s = setupFor(job);
    if (s == nullptr) return;
    const ImageBuffer* seeds = job->task->inputs[0];
    if (seeds->data == nullptr) {
        fillMarkers(job->outputTile);
        return;
    }
    const SeedReader in = seedReader(seeds, s);
    const int32_t sx = s->stepX, sy = s->stepY;
    const int32_t wrapX = int32_t(s->wrapX), wrapY = int32_t(s->wrapY);
    // Candidates after the pixel's own pair: the straight neighbours, then the diagonals; the step-2
    // passes take them in their own order.
    const int32_t wide[8][2] = {{sx, 0}, {-sx, 0}, {0, sy}, {0, -sy}, {sx, sy}, {-sx, -sy}, {sx, -sy}, {-sx, sy}};
    const int32_t narrow[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {-2, 2}, {2, 2}, {0, -2}, {-2, -2}, {2, -2}};
    const bool stepTwo = sx == 2;
    const auto& offsets = stepTwo ? narrow : wide;
    // Equal (or unordered) scales at steps of 4 or more compare exact integer squares.
    const bool exact = !stepTwo && !(s->scaleX != s->scaleY);
    if (stepTwo && sy == 2) {
        const bool exactOrder = floatOrderIsExact(s);
        withMetric(s->metric, [&](auto metric) {
            exactOrder ? propagateStepTwoBlocks<metric(), true>(job, s, in)
                       : propagateStepTwoBlocks<metric(), false>(job, s, in);
        });
        return;
    }
    if (exact && sx % 4 == 0 && sy % 2 == 0) {
        withMetric(s->metric, [&](auto metric) { propagateExactBlocks<metric()>(job, s, in, wide); });
        return;
    }

    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        Block pixel, best;
        blockCoordinates(job->tileX, job->tileY, b, pixel.x, pixel.y);
        const uint16_t* own = in.blockAt(pixel.x[0] & in.maskX, pixel.y[0] & in.maskY);
        for (uint32_t i = 0; i < kBlockPixels; ++i) {
            const int32_t x = pixel.x[i] & in.maskX, y = pixel.y[i] & in.maskY;
            best.x[i] = own[i];
            best.y[i] = own[kBlockPixels + i];
            if (exact) {
                const auto distance = [&](uint16_t cx, uint16_t cy) {
                    if (isMarker(cx, cy)) return kMarkerExactDistance;
                    return integerDistance(s->metric, axisOffset(x, cx, wrapX), axisOffset(y, cy, wrapY));
                };
                uint32_t dmin = distance(best.x[i], best.y[i]);
                for (const auto& o : offsets) {
                    if (dmin == 0) break;
                    uint16_t cx, cy;
                    in.load(x + o[0], y + o[1], &cx, &cy);
                    const uint32_t d = distance(cx, cy);
                    if (d < dmin) dmin = d, best.x[i] = cx, best.y[i] = cy;
                }
            } else {
                const auto distance = [&](uint16_t cx, uint16_t cy) {
                    if (isMarker(cx, cy)) return kMarkerDistance;
                    return floatDistance(s, axisOffset(x, cx, wrapX), axisOffset(y, cy, wrapY));
                };
                float dmin = distance(best.x[i], best.y[i]);
                for (const auto& o : offsets) {
                    if (dmin == 0.0f) break;
                    uint16_t cx, cy;
                    in.load(x + o[0], y + o[1], &cx, &cy);
                    const float d = distance(cx, cy);
                    if (d < dmin) dmin = d, best.x[i] = cx, best.y[i] = cy;
                }
            }
        }
        storeBlock(job->outputTile, b, best);
    }
}

}  // namespace velnorath
