// The pieces the distance transform's passes share, in the seed and jump-flood passes
// (distance_flood.cpp) and in the final pass (distance_final_pass.cpp): seed blocks and their
// reading, the metrics eight pixels at a time, the walks over a block's candidate seeds, exact or
// in single precision, and the set-up phase every kernel starts with.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "image/image.h"
#include "image/simd.h"
#include "kernels/filter/distance_transform.h"

namespace velnorath::distance_transform {

inline constexpr uint32_t kBlockPixels = 8;
inline constexpr uint32_t kTileBlocks = 32;

// The eight pixels of one block: coordinates of the pixels themselves and of their seeds.
struct Block {
    uint16_t x[kBlockPixels], y[kBlockPixels];
};

// Reads seed pairs of a seed coordinate image at wrapped positions.
struct SeedReader {
    const uint16_t* words;
    uint32_t log2Width;
    uint32_t maskX, maskY;

    // First u16 of the block holding pixel (x, y), both already wrapped.
    const uint16_t* blockAt(uint32_t x, uint32_t y) const {
        return words + 2 * uint64_t(tiledPixelIndex(int32_t(x & ~3u), int32_t(y & ~1u), log2Width));
    }
    void load(int32_t x, int32_t y, uint16_t* sx, uint16_t* sy) const {
        const uint32_t wx = uint32_t(x) & maskX;
        const uint32_t wy = uint32_t(y) & maskY;
        const uint16_t* b = blockAt(wx, wy);
        const uint32_t lane = (wx & 3) | (wy & 1) << 2;
        *sx = b[lane];
        *sy = b[kBlockPixels + lane];
    }
};

inline SeedReader seedReader(const ImageBuffer* seeds, const DistancePassSetup* s) {
    return {reinterpret_cast<const uint16_t*>(seeds->data), s->seedMasks.log2Width, s->coordMaskX, s->coordMaskY};
}

// The first pixel of block b (0-31, index order) of tile (tx, ty), and the offsets of the block's
// eight lanes from it.
constexpr uint32_t blockX(uint32_t tx, uint32_t b) { return 16 * tx + 4 * (b >> 3); }
constexpr uint32_t blockY(uint32_t ty, uint32_t b) { return 16 * ty + 2 * (b & 7); }
inline I16x8 blockLaneColumns() noexcept { return I16x8::set(0, 1, 2, 3, 0, 1, 2, 3); }
inline I16x8 blockLaneRows() noexcept { return I16x8::set(0, 0, 0, 0, 1, 1, 1, 1); }

// Calls body(metric) with the metric as a compile-time constant, so that the vector passes choose
// their formula once per tile; any other value measures as the larger axis, as floatDistance does.
template <typename Body>
void withMetric(uint32_t metric, Body body) {
    switch (metric) {
        case MeasureEuclidean:
            return body(std::integral_constant<uint32_t, MeasureEuclidean>{});
        case MeasureAxisSum:
            return body(std::integral_constant<uint32_t, MeasureAxisSum>{});
        default:
            return body(std::integral_constant<uint32_t, MeasureAxisMax>{});
    }
}

// The marker stands for no seed at all: it counts as infinitely far, so that it never beats a real
// seed, also where its measured distance would be small (on a wrapping axis of 16384 pixels the
// last column lies 0 pixels from x = 32767 the short way round).
inline bool isMarker(uint16_t x, uint16_t y) { return x == kNoSeedMarker && y == kNoSeedMarker; }
inline constexpr float kMarkerDistance = std::numeric_limits<float>::infinity();
inline constexpr uint32_t kMarkerExactDistance = UINT32_MAX;  // above every real one (at most 2^30)

// ---- Jump flood at block-aligned steps, eight pixels at a time ---------------------------------

// axisOffset in 16-bit lanes: a = max(p - c, c - p), t = min(a, S - a); |t| = max(t, -t).
// NOTE: exact for coordinates below 32768 and S <= 16384, as every seed pass writes them (pixels
// of the image, or the marker, whose lanes the callers replace); t is then above -32768.
inline I16x8 axisOffsetLanes(I16x8 p, I16x8 c, I16x8 wrap) noexcept {
    const I16x8 a = max(p - c, c - p);
    return min(a, wrap - a);
}
inline I16x8 axisMagnitude(I16x8 p, I16x8 c, I16x8 wrap) noexcept {
    const I16x8 t = axisOffsetLanes(p, c, wrap);
    return max(t, I16x8::zero() - t);
}

// The squared distances of integerDistance for the eight pixels (lanes 0-3 in low, 4-7 in high),
// below 2^31 for real seeds; the marker gets INT32_MAX, above every real one.
template <uint32_t kMetric>
inline void exactDistances(I16x8 px, I16x8 py, I16x8 cx, I16x8 cy, I16x8 wrapX, I16x8 wrapY, I32x4* low,
                           I32x4* high) noexcept {
    const I16x8 markerValue = I16x8::broadcast(kNoSeedMarker);
    const I16x8 marker = cmpEq(cx, markerValue) & cmpEq(cy, markerValue);
    if constexpr (kMetric == MeasureEuclidean) {
        // tx^2 + ty^2 is ax^2 + ay^2 whatever the signs.
        const I16x8 tx = axisOffsetLanes(px, cx, wrapX);
        const I16x8 ty = axisOffsetLanes(py, cy, wrapY);
        *low = sumSquaresLow(tx, ty);
        *high = sumSquaresHigh(tx, ty);
    } else {
        // (ax + ay)^2 or max(ax, ay)^2
        const I16x8 ax = axisMagnitude(px, cx, wrapX);
        const I16x8 ay = axisMagnitude(py, cy, wrapY);
        const I16x8 m = kMetric == MeasureAxisSum ? ax + ay : max(ax, ay);
        *low = sumSquaresLow(m, I16x8::zero());
        *high = sumSquaresHigh(m, I16x8::zero());
    }
    // Every square above lies in [0, 2^31), so or-ing 0x7FFFFFFF into the marker's lanes gives them
    // INT32_MAX: the marker's 16-bit mask below and half of it above.
    const I16x8 upper = shiftRight<1>(marker);
    *low = *low | bitCast<I32x4>(interleaveLow(marker, upper));
    *high = *high | bitCast<I32x4>(interleaveHigh(marker, upper));
}

// ---- Euclidean exact squares on (x, y) pairs ----------------------------------------------------

// The pass's constants of EuclideanPairs, found once per tile.
struct EuclideanFrame {
    I16x8 mask, half;  // S - 1 and S/2 per axis
    I32x4 markerPair;  // (32767, 32767) in one lane
    I16x8 markerX;     // 32767 in every lane
    I16x8 maskX, maskY, halfX, halfY;  // S - 1 and S/2 of each axis in every lane

    explicit EuclideanFrame(const DistancePassSetup* s) noexcept {
        const auto pairs = [](int x, int y) { return I16x8::set(x, y, x, y, x, y, x, y); };
        const auto maskOf = [](uint32_t wrap) { return wrap != 0 ? int(wrap) - 1 : 0xFFFF; };
        mask = pairs(maskOf(s->wrapX), maskOf(s->wrapY));
        half = pairs(int(s->wrapX / 2), int(s->wrapY / 2));
        markerPair = I32x4::broadcast(int32_t(uint32_t(kNoSeedMarker) * 0x10001u));
        markerX = I16x8::broadcast(kNoSeedMarker);
        maskX = I16x8::broadcast(maskOf(s->wrapX));
        maskY = I16x8::broadcast(maskOf(s->wrapY));
        halfX = I16x8::broadcast(int(s->wrapX / 2));
        halfY = I16x8::broadcast(int(s->wrapY / 2));
    }
};

// The largest best square NearSquares starts from.
inline constexpr int32_t kNearSquareLimit = 32766;

// The least square any candidate from candidate `first` on can measure, by the pass's residues: a
// candidate offset along x holds a seed at least residueX off the pixel along x, one offset along y
// at least residueY along y (DistancePassSetup). Once every best square of a block is at most that
// floor, none of those candidates is strictly nearer, so the walk ends before them and the result
// is the one all eight candidates give. The walks test once, before the first candidate after
// which only diagonal ones follow (the floor there is twice a straight one's): a dense flood's
// blocks nearly all stop there and a sparse one's nearly all go on, so the branch is well
// predicted, where tests before every candidate mispredict often enough to cost what they spare.
struct CandidateFloor {
    I32x4 wide;    // the floor in every 32-bit lane
    I16x8 narrow;  // min(floor, 32767) in every 16-bit lane

    template <typename Offset>
    CandidateFloor(const DistancePassSetup* s, const Offset (&offsets)[8][2], uint32_t first) noexcept {
        const uint32_t fx = s->residueX * s->residueX, fy = s->residueY * s->residueY;  // each at most 2^24
        uint32_t floor = UINT32_MAX;
        for (uint32_t k = first; k < 8; ++k) {
            const uint32_t square = (offsets[k][0] != 0 ? fx : 0) + (offsets[k][1] != 0 ? fy : 0);
            floor = square < floor ? square : floor;
        }
        wide = I32x4::broadcast(int32_t(floor));
        narrow = I16x8::broadcast(int(floor < 32767 ? floor : 32767));
    }
};

// The candidate before which the walks test their floor: the wide and the final passes' diagonal
// candidates are their last four, the step-2 pass's last two.
inline constexpr uint32_t kWideDiagonals = 4;
inline constexpr uint32_t kNarrowDiagonals = 6;

// The walks' test for candidates that need no look: never.
inline constexpr auto kLookAtAll = [](uint32_t) { return false; };

// EuclideanPairs' walk once the eight pixels' best squares are at most kNearSquareLimit, as they
// are in the later passes of a flood: the squares of a candidate block are made on (x, y) pairs as
// there, then saturated to 16 bits, min(D, 32767), so that the comparison and the choice of the
// nearest seeds take one vector each in place of two. Against a best square of at most 32766,
// "strictly nearer" takes the same candidates as the exact squares do, and the best stays exact.
// A coordinate beyond S - 1 on a wrapping axis, which only the marker has, moves its x offset at
// least S/2 further off, so that the marker measures at 32767 and is never taken; on a clamped
// axis its x = 32767 is that far off already. Every offset stays within [-32767, 32767], so that
// PMADDWD cannot overflow.
struct NearSquares {
    const EuclideanFrame& frame;
    I16x8 biasX, biasY;  // p + S/2
    I16x8 d, x, y;       // the best squares and seeds

    // Takes candidate (cx, cy) where it is strictly nearer, so the first of equal distance stays.
    [[gnu::always_inline]] void keepNearer(I16x8 cx, I16x8 cy) noexcept {
        const I16x8 tx = addSaturate(((biasX - cx) & frame.maskX) - frame.halfX, subSaturateUnsigned(cx, frame.maskX));
        const I16x8 ty = ((biasY - cy) & frame.maskY) - frame.halfY;
        const I16x8 low = interleaveLow(tx, ty), high = interleaveHigh(tx, ty);
        const I16x8 dc = packToI16Saturate(mulAddPairs(low, low), mulAddPairs(high, high));
        const I16x8 nearer = cmpGt(d, dc);
        d = min(d, dc);
        x ^= (cx ^ x) & nearer;
        y ^= (cy ^ y) & nearer;
    }
};

// The nearest candidate so far of the eight pixels of a block, for the Euclidean metric at exact
// integer squares: each pixel's x and y sit side by side in one 32-bit lane (pixels 0-3 in low,
// 4-7 in high), so that one PMADDWD squares and adds both axis offsets. An axis offset is
//   t = ((p + S/2 - c) & (S - 1)) - S/2  on an axis wrapping over S pixels (a power of two),
//   t = p - c                            on a clamped one (mask 0xFFFF, half 0),
// whose magnitude is axisOffset's min(a, S - a), and a, for p and c in [0, S): the same squares as
// exactDistances, below 2^31 (|t| <= 8192 wrapping, < 32768 clamped). An own marker counts as
// INT32_MAX, and a candidate marker is never taken, as exactDistances' INT32_MAX never is.
struct EuclideanPairs {
    const EuclideanFrame& frame;
    I16x8 biasLow, biasHigh;  // p + S/2 of pixels 0-3 and 4-7
    I32x4 dLow, dHigh;
    I16x8 bestLow, bestHigh;  // (x, y) of the nearest seeds

    // p: the pixels' coordinates as the pass measures them, in [0, S) on every wrapping axis.
    EuclideanPairs(const EuclideanFrame& f, I16x8 px, I16x8 py) noexcept
        : frame(f), biasLow(interleaveLow(px, py) + f.half), biasHigh(interleaveHigh(px, py) + f.half) {}
    // A block's state kept between the stages of a wide pass.
    EuclideanPairs(const EuclideanFrame& f, I16x8 bLow, I16x8 bHigh, I32x4 sLow, I32x4 sHigh, I16x8 seedsLow,
                   I16x8 seedsHigh) noexcept
        : frame(f), biasLow(bLow), biasHigh(bHigh), dLow(sLow), dHigh(sHigh), bestLow(seedsLow), bestHigh(seedsHigh) {}

    // The squares tx^2 + ty^2 of candidates c (pairs), and the lanes where c is the marker.
    I32x4 square(I16x8 bias, I16x8 c) const noexcept {
        const I16x8 t = ((bias - c) & frame.mask) - frame.half;
        return mulAddPairs(t, t);
    }
    I32x4 marker(I16x8 c) const noexcept { return cmpEq(bitCast<I32x4>(c), frame.markerPair); }

    // The block's own seeds, the first candidates. Or-ing 0x7FFFFFFF into a square in [0, 2^31)
    // gives the marker INT32_MAX.
    void start(I16x8 cx, I16x8 cy) noexcept {
        bestLow = interleaveLow(cx, cy);
        bestHigh = interleaveHigh(cx, cy);
        dLow = square(biasLow, bestLow) | shiftRight<1>(marker(bestLow));
        dHigh = square(biasHigh, bestHigh) | shiftRight<1>(marker(bestHigh));
    }

    // Takes candidate (cx, cy) in the lanes where it is strictly nearer, so the first of equal
    // distance stays. Only the marker has x = 32767, so a candidate block without that x needs no
    // marker lanes cleared from its comparison.
    [[gnu::always_inline]] void keepNearer(I16x8 cx, I16x8 cy) noexcept {
        const I16x8 cLow = interleaveLow(cx, cy), cHigh = interleaveHigh(cx, cy);
        const I32x4 low = square(biasLow, cLow), high = square(biasHigh, cHigh);
        I32x4 nearerLow = cmpGt(dLow, low), nearerHigh = cmpGt(dHigh, high);
        if (anyLaneSet(cmpEq(cx, frame.markerX))) {
            nearerLow = andNot(marker(cLow), nearerLow);
            nearerHigh = andNot(marker(cHigh), nearerHigh);
        }
        // b ^ ((a ^ b) & m) takes a where m is set, as select does, and updates b in place, which
        // spares the register copies that select's and-not form needs on SSE2.
        dLow ^= (low ^ dLow) & nearerLow;
        dHigh ^= (high ^ dHigh) & nearerHigh;
        bestLow ^= (cLow ^ bestLow) & bitCast<I16x8>(nearerLow);
        bestHigh ^= (cHigh ^ bestHigh) & bitCast<I16x8>(nearerHigh);
    }

    // keepNearer without its test for the marker: the marker's lanes are always cleared from the
    // comparison, so that a run of blocks takes its candidates without a branch.
    [[gnu::always_inline]] void keepNearerAlways(I16x8 cx, I16x8 cy) noexcept {
        const I16x8 cLow = interleaveLow(cx, cy), cHigh = interleaveHigh(cx, cy);
        const I32x4 low = square(biasLow, cLow), high = square(biasHigh, cHigh);
        const I32x4 nearerLow = andNot(marker(cLow), cmpGt(dLow, low));
        const I32x4 nearerHigh = andNot(marker(cHigh), cmpGt(dHigh, high));
        dLow ^= (low ^ dLow) & nearerLow;
        dHigh ^= (high ^ dHigh) & nearerHigh;
        bestLow ^= (cLow ^ bestLow) & bitCast<I16x8>(nearerLow);
        bestHigh ^= (cHigh ^ bestHigh) & bitCast<I16x8>(nearerHigh);
    }

    bool allAtSeeds() const noexcept { return allLanesSet(cmpEq(dLow, I32x4::zero()) & cmpEq(dHigh, I32x4::zero())); }

    // Starts from the own seeds (ownX, ownY), takes the candidates that candidates(keep, done)
    // hands to keep and gives the nearest seeds in *x, *y and their squares in dLow, dHigh; done(k)
    // is true once no candidate from k on can be nearer (CandidateFloor, tested before candidate
    // kTest), and the candidates end there. A block whose eight own seeds are at distance 0 keeps
    // them without looking further. Where every own square
    // is at most kNearSquareLimit the walk goes on in NearSquares. Where the eight own lanes hold
    // one seed, as in regions without any seed yet (the marker), a candidate block that holds it
    // in every lane is passed over: it measures as the own seed does, so it is never strictly
    // nearer than the best so far. Blocks of several seeds, as dense seeds give, skip the test.
    template <uint32_t kTest, typename Candidates>
    void walk(I16x8 ownX, I16x8 ownY, Candidates candidates, const CandidateFloor& floor, I16x8* x,
              I16x8* y) noexcept {
        start(ownX, ownY);
        *x = ownX;
        *y = ownY;
        if (allAtSeeds()) return;
        const I32x4 limit = I32x4::broadcast(kNearSquareLimit);
        if (!anyLaneSet(cmpGt(dLow, limit) | cmpGt(dHigh, limit))) {
            // The biases' x and y lanes, apart.
            const I16x8 biasX = packLowHalves(bitCast<I32x4>(biasLow), bitCast<I32x4>(biasHigh));
            const I16x8 biasY = packHighHalves(bitCast<I32x4>(biasLow), bitCast<I32x4>(biasHigh));
            NearSquares near{frame, biasX, biasY, packToI16Saturate(dLow, dHigh), ownX, ownY};
            candidates([&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) { near.keepNearer(cx, cy); },
                       [&](uint32_t k) __attribute__((always_inline)) {
                           return k == kTest && !anyLaneSet(cmpGt(near.d, floor.narrow));
                       });
            *x = near.x;
            *y = near.y;
            dLow = zeroExtendLow(near.d);
            dHigh = zeroExtendHigh(near.d);
            return;
        }
        const auto done = [&](uint32_t k) __attribute__((always_inline)) {
            return k == kTest && !anyLaneSet(cmpGt(dLow, floor.wide) | cmpGt(dHigh, floor.wide));
        };
        if (allLanesEqual(ownX, broadcastLane0(ownX)) && allLanesEqual(ownY, broadcastLane0(ownY))) {
            candidates(
                [&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) {
                    if (!allLanesSet(cmpEq(cx, ownX) & cmpEq(cy, ownY))) keepNearer(cx, cy);
                },
                done);
        } else {
            candidates([&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) { keepNearer(cx, cy); }, done);
        }
        *x = this->x();
        *y = this->y();
    }

    // The nearest seeds' x and y coordinates, eight pixels each (every coordinate is below 32768).
    I16x8 x() const noexcept { return seedsX(bestLow, bestHigh); }
    I16x8 y() const noexcept { return seedsY(bestLow, bestHigh); }
    static I16x8 seedsX(I16x8 low, I16x8 high) noexcept {
        return packToI16Saturate(shiftRightArithmetic<16>(shiftLeft<16>(bitCast<I32x4>(low))),
                                 shiftRightArithmetic<16>(shiftLeft<16>(bitCast<I32x4>(high))));
    }
    static I16x8 seedsY(I16x8 low, I16x8 high) noexcept {
        return packToI16Saturate(shiftRightArithmetic<16>(bitCast<I32x4>(low)),
                                 shiftRightArithmetic<16>(bitCast<I32x4>(high)));
    }
};

// Calls body(k) for candidates kFirst to kEnd - 1 in their order, k a std::integral_constant, so
// that every candidate's offsets are known where it is taken.
template <uint32_t kFirst, uint32_t kEnd, typename Body>
[[gnu::always_inline]] inline void forEachCandidate(Body body) {
    [&]<uint32_t... kIndex>(std::integer_sequence<uint32_t, kIndex...>) __attribute__((always_inline)) {
        (body(std::integral_constant<uint32_t, kFirst + kIndex>{}), ...);
    }(std::make_integer_sequence<uint32_t, kEnd - kFirst>{});
}

// The nearest seeds of the 32 blocks of one tile as a wide pass, in three stages, so that the
// blocks' chains of loads and compares overlap where a walk per block would wait at its branches:
// first every block takes its own seeds and its candidates before candidate kTest without a
// branch, keeping its state in a small array, and is marked where a lane's best square lies above
// the floor of the candidates from kTest on (CandidateFloor); then the marked blocks alone take
// those; last finish(b, nearest) hands on every block's result. The candidates keep their order
// and the first of equal distance stays, so a block's result is the one all nine candidates give.
//   tile: the first word of the tile's own blocks (block b holds its tiled indices 8b to 8b + 7);
//   pixels(b, &px, &py): the coordinates of block b's pixels as the pass measures them;
//   candidates(b, first, end, keep): calls keep(cx, cy) for block b's candidates first to end - 1
//   (std::integral_constant values), in their order.
template <uint32_t kTest, typename Pixels, typename Candidates, typename Finish>
void wideEuclideanTile(const EuclideanFrame& frame, const CandidateFloor& floor, const uint16_t* tile, Pixels pixels,
                       Candidates candidates, Finish finish) {
    struct State {
        I16x8 biasLow, biasHigh, bestLow, bestHigh;
        I32x4 dLow, dHigh;
    };
    State state[kTileBlocks];
    using First = std::integral_constant<uint32_t, 0>;
    using Test = std::integral_constant<uint32_t, kTest>;
    using End = std::integral_constant<uint32_t, 8>;
    // Regions the flood has not reached yet hold the marker in every lane of their blocks and of
    // their candidates, which then keep it: where the tile has such blocks, a block of eight
    // markers looks whether its candidates are markers too before it measures them.
    bool markerBlocks = false;
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        const uint16_t* own = tile + 2 * kBlockPixels * b;
        markerBlocks |= allLanesSet(cmpEq(I16x8::load(own) & I16x8::load(own + kBlockPixels), frame.markerX));
    }
    const auto straight = [&](auto lookForMarkers) __attribute__((always_inline)) {
        uint32_t marked = 0;
        for (uint32_t b = 0; b < kTileBlocks; ++b) {
            const uint16_t* own = tile + 2 * kBlockPixels * b;
            const I16x8 ownX = I16x8::load(own), ownY = I16x8::load(own + kBlockPixels);
            State& t = state[b];
            if constexpr (lookForMarkers()) {
                if (allLanesSet(cmpEq(ownX & ownY, frame.markerX))) {
                    // Only the marker has x = y = 32767, so an and of every candidate lane is the
                    // marker's value only where all eight candidates are the marker. The block
                    // keeps its markers; their squares go unread.
                    I16x8 all = frame.markerX;
                    candidates(b, First{}, End{}, [&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) {
                        all = all & cx & cy;
                    });
                    if (allLanesSet(cmpEq(all, frame.markerX))) {
                        t.bestLow = interleaveLow(ownX, ownY);
                        t.bestHigh = interleaveHigh(ownX, ownY);
                        t.dLow = t.dHigh = I32x4::zero();
                        continue;
                    }
                }
            }
            I16x8 px, py;
            pixels(b, &px, &py);
            EuclideanPairs nearest(frame, px, py);
            nearest.start(ownX, ownY);
            candidates(b, First{}, Test{},
                       [&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) { nearest.keepNearerAlways(cx, cy); });
            marked |= uint32_t(anyLaneSet(cmpGt(nearest.dLow, floor.wide) | cmpGt(nearest.dHigh, floor.wide))) << b;
            t = {nearest.biasLow, nearest.biasHigh, nearest.bestLow, nearest.bestHigh, nearest.dLow, nearest.dHigh};
        }
        return marked;
    };
    const uint32_t marked = markerBlocks ? straight(std::true_type{}) : straight(std::false_type{});
    for (uint32_t m = marked; m != 0; m &= m - 1) {
        const uint32_t b = uint32_t(std::countr_zero(m));
        State& t = state[b];
        EuclideanPairs nearest(frame, t.biasLow, t.biasHigh, t.dLow, t.dHigh, t.bestLow, t.bestHigh);
        candidates(b, Test{}, End{},
                   [&](I16x8 cx, I16x8 cy) __attribute__((always_inline)) { nearest.keepNearerAlways(cx, cy); });
        t.bestLow = nearest.bestLow;
        t.bestHigh = nearest.bestHigh;
        t.dLow = nearest.dLow;
        t.dHigh = nearest.dHigh;
    }
    for (uint32_t b = 0; b < kTileBlocks; ++b) {
        const State& t = state[b];
        finish(b, EuclideanPairs(frame, t.biasLow, t.biasHigh, t.dLow, t.dHigh, t.bestLow, t.bestHigh));
    }
}

// The squared distances of floatDistance for the eight pixels, each operation in single precision
// as there; the marker gets +infinity.
template <uint32_t kMetric>
inline void floatDistances(const DistancePassSetup* s, I16x8 px, I16x8 py, I16x8 cx, I16x8 cy, I16x8 wrapX, I16x8 wrapY,
                           F32x4* low, F32x4* high) noexcept {
    const I16x8 ax = axisMagnitude(px, cx, wrapX);
    const I16x8 ay = axisMagnitude(py, cy, wrapY);
    // |t x scale| is |t| x |scale| exactly (a NaN's sign aside, which no comparison or weight sees).
    const F32x4 scaleX = abs(F32x4::broadcast(s->scaleX)), scaleY = abs(F32x4::broadcast(s->scaleY));
    const I16x8 markerValue = I16x8::broadcast(kNoSeedMarker);
    const I16x8 marker = cmpEq(cx, markerValue) & cmpEq(cy, markerValue);
    const F32x4 far = F32x4::broadcast(kMarkerDistance);
    const auto square = [&](I32x4 tx, I32x4 ty, I16x8 markerLanes) {
        // The magnitudes are exact in f32.
        const F32x4 fx = mulInOrder(toF32x4(tx), scaleX);
        const F32x4 fy = mulInOrder(toF32x4(ty), scaleY);
        F32x4 d;
        if constexpr (kMetric == MeasureEuclidean) {
            d = addInOrder(mulInOrder(fy, fy), mulInOrder(fx, fx));
        } else if constexpr (kMetric == MeasureAxisSum) {
            const F32x4 sum = addInOrder(fx, fy);
            d = mulInOrder(sum, sum);
        } else {
            const F32x4 m = max(fx, fy);  // fx > fy ? fx : fy
            d = mulInOrder(m, m);
        }
        return select(bitCast<F32x4>(markerLanes), far, d);
    };
    *low = square(zeroExtendLow(ax), zeroExtendLow(ay), interleaveLow(marker, marker));
    *high = square(zeroExtendHigh(ax), zeroExtendHigh(ay), interleaveHigh(marker, marker));
}

// True when the single-precision distances of this pass order every pair of candidates as the
// exact integer squares of integerDistance do, ties included: both axes share one scale |s| that
// is a power of two (2^-40 to 2^40), and the largest square of a real seed, (offset x |s|)^2 with
// the offset at most W / 2 on a wrapping axis and W - 1 on a clamped one (16 for images narrower
// than a tile), stays below 2^24 x s^2. Every product and sum of floatDistance is then exact: the
// float distance is the integer square times s^2. The marker is above every real seed either way.
// Out of line in every pass: it runs once per tile.
[[gnu::noinline]] inline bool floatOrderIsExact(const DistancePassSetup* s) {
    const uint32_t bits = std::bit_cast<uint32_t>(s->scaleX) & 0x7FFFFFFFu;
    if (!(s->scaleX == s->scaleY || s->scaleX == -s->scaleY)) return false;
    const uint32_t exponent = bits >> 23;
    if ((bits & 0x7FFFFFu) != 0 || exponent < 127 - 40 || exponent > 127 + 40) return false;
    const auto largest = [](uint32_t wrap, uint32_t mask) -> uint64_t {
        if (mask < 15) return 16;
        return wrap != 0 ? wrap / 2 : mask;
    };
    const uint64_t x = largest(s->wrapX, s->coordMaskX), y = largest(s->wrapY, s->coordMaskY);
    uint64_t square;
    switch (s->metric) {
        case MeasureEuclidean:
            square = x * x + y * y;
            break;
        case MeasureAxisSum:
            square = (x + y) * (x + y);
            break;
        default:
            square = x > y ? x * x : y * y;
            break;
    }
    return square < (uint64_t(1) << 24);
}

// The best candidates of eight pixels so far, with their squared distances: exact integer squares
// where the pass's float order is exact (kExact), else single-precision ones.
template <bool kExact>
struct NearestOfEight {
    using Distance = std::conditional_t<kExact, I32x4, F32x4>;
    I16x8 x, y;
    Distance dLow, dHigh;
};

template <uint32_t kMetric, bool kExact>
inline void candidateDistances(const DistancePassSetup* s, I16x8 px, I16x8 py, I16x8 cx, I16x8 cy, I16x8 wrapX,
                               I16x8 wrapY, typename NearestOfEight<kExact>::Distance* low,
                               typename NearestOfEight<kExact>::Distance* high) noexcept {
    if constexpr (kExact) {
        exactDistances<kMetric>(px, py, cx, cy, wrapX, wrapY, low, high);
    } else {
        floatDistances<kMetric>(s, px, py, cx, cy, wrapX, wrapY, low, high);
    }
}

template <uint32_t kMetric, bool kExact>
inline NearestOfEight<kExact> ownSeeds(const DistancePassSetup* s, I16x8 px, I16x8 py, I16x8 cx, I16x8 cy, I16x8 wrapX,
                                       I16x8 wrapY) noexcept {
    NearestOfEight<kExact> nearest{cx, cy, {}, {}};
    candidateDistances<kMetric, kExact>(s, px, py, cx, cy, wrapX, wrapY, &nearest.dLow, &nearest.dHigh);
    return nearest;
}

// Takes candidate (cx, cy) in the lanes where it is strictly nearer than the best so far, so the
// first of equal distance stays.
template <uint32_t kMetric, bool kExact>
inline void keepNearer(const DistancePassSetup* s, I16x8 px, I16x8 py, I16x8 cx, I16x8 cy, I16x8 wrapX, I16x8 wrapY,
                       NearestOfEight<kExact>* best) noexcept {
    typename NearestOfEight<kExact>::Distance dLow, dHigh;
    candidateDistances<kMetric, kExact>(s, px, py, cx, cy, wrapX, wrapY, &dLow, &dHigh);
    const auto nearerLow = cmpLt(dLow, best->dLow), nearerHigh = cmpLt(dHigh, best->dHigh);
    best->dLow = select(nearerLow, dLow, best->dLow);
    best->dHigh = select(nearerHigh, dHigh, best->dHigh);
    const I16x8 nearer = packToI16Saturate(bitCast<I32x4>(nearerLow), bitCast<I32x4>(nearerHigh));
    best->x = select(nearer, cx, best->x);
    best->y = select(nearer, cy, best->y);
}

// distancePropagate's step-2 pass in single precision, eight pixels at a time: the rows two up and
// down are whole blocks, the columns two left and right come from the block and its neighbour.
// Calls keep(cx, cy) for the candidates at the offsets (x, y), in their order: those of x = 0 are
// the lanes of row 1 + y / kRowStep of the column block itself (x[row][1], y[row][1]), the others
// come from it and its right neighbour through right(), or its left neighbour and it through left().
// They start at candidate kFirst and end before candidate k where done(k) is true.
template <int kRowStep, uint32_t kFirst = 0, typename Offset, typename Right, typename Left, typename Keep,
          typename Done>
inline void shiftedCandidates(const Offset (&offsets)[8][2], const I16x8 (&x)[3][3], const I16x8 (&y)[3][3],
                              Right right, Left left, Keep keep, Done done) {
    // Unrolled, the rows and columns are known per candidate and the blocks stay in registers.
#pragma GCC unroll 8
    for (uint32_t k = kFirst; k < 8; ++k) {
        if (done(k)) return;
        const auto& o = offsets[k];
        const int row = 1 + o[1] / kRowStep;
        if (o[0] > 0) {
            keep(right(x[row][1], x[row][2]), right(y[row][1], y[row][2]));
        } else if (o[0] < 0) {
            keep(left(x[row][0], x[row][1]), left(y[row][0], y[row][1]));
        } else {
            keep(x[row][1], y[row][1]);
        }
    }
}

// The blocks around the blocks of one tile, whose tiled index is the or of a column part and a row
// part, found once per tile for the block columns -1 to 4 and the row pairs -1 to 8 of the tile,
// wrapped.
struct TileNeighbours {
    const uint16_t* words;
    uint32_t columns[6], rows[10];

    TileNeighbours(const SeedReader& in, uint32_t tx, uint32_t ty) noexcept : words(in.words) {
        for (uint32_t j = 0; j < 6; ++j) columns[j] = tiledX(int32_t((16 * tx + 4 * j - 4) & in.maskX));
        for (uint32_t j = 0; j < 10; ++j) rows[j] = tiledY(int32_t((16 * ty + 2 * j - 2) & in.maskY), in.log2Width);
    }
    // The block dx - 1 blocks right and dy - 1 row pairs down of block b of the tile.
    const uint16_t* block(uint32_t b, uint32_t dx, uint32_t dy) const noexcept {
        return words + 2 * uint64_t(columns[(b >> 3) + dx] | rows[(b & 7) + dy]);
    }
    // Blocks (column block -1..1, row pair -1..1) around block b.
    [[gnu::always_inline]] void load(uint32_t b, I16x8 (&x)[3][3], I16x8 (&y)[3][3]) const noexcept {
#pragma GCC unroll 3
        for (uint32_t dy = 0; dy < 3; ++dy) {
#pragma GCC unroll 3
            for (uint32_t dx = 0; dx < 3; ++dx) {
                x[dy][dx] = I16x8::load(block(b, dx, dy));
                y[dy][dx] = I16x8::load(block(b, dx, dy) + kBlockPixels);
            }
        }
    }
};

inline const DistancePassSetup* setupFor(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setupDistancePass(distancePassSetup(job->task), job->task);
    return (job->phase & PhaseTile) != 0 ? distancePassSetup(job->task) : nullptr;
}

}  // namespace velnorath::distance_transform
