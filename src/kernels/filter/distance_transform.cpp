#include "kernels/filter/distance_transform.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {

namespace {

// 32767.5, the falloff at distance 0, and c = f32(1 / 32767.5), the float output scale.
constexpr float kFalloffAtSeed = std::bit_cast<float>(0x46FFFF00u);
constexpr float kFloatOutputScale = std::bit_cast<float>(0x38000080u);

constexpr uint32_t kBlockPixels = 8;
constexpr uint32_t kTileBlocks = 32;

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

SeedReader seedReader(const ImageBuffer* seeds, const DistancePassSetup* s) {
    return {reinterpret_cast<const uint16_t*>(seeds->data), s->seedMasks.log2Width, s->coordMaskX, s->coordMaskY};
}

// The first pixel of block b (0-31, index order) of tile (tx, ty), and the offsets of the block's
// eight lanes from it.
constexpr uint32_t blockX(uint32_t tx, uint32_t b) { return 16 * tx + 4 * (b >> 3); }
constexpr uint32_t blockY(uint32_t ty, uint32_t b) { return 16 * ty + 2 * (b & 7); }
inline I16x8 blockLaneColumns() noexcept { return I16x8::set(0, 1, 2, 3, 0, 1, 2, 3); }
inline I16x8 blockLaneRows() noexcept { return I16x8::set(0, 0, 0, 0, 1, 1, 1, 1); }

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
bool isMarker(uint16_t x, uint16_t y) { return x == kNoSeedMarker && y == kNoSeedMarker; }
constexpr float kMarkerDistance = std::numeric_limits<float>::infinity();
constexpr uint32_t kMarkerExactDistance = UINT32_MAX;  // above every real one (at most 2^30)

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
constexpr int32_t kNearSquareLimit = 32766;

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
constexpr uint32_t kWideDiagonals = 4;
constexpr uint32_t kNarrowDiagonals = 6;

// The walks' test for candidates that need no look: never.
constexpr auto kLookAtAll = [](uint32_t) { return false; };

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
bool floatOrderIsExact(const DistancePassSetup* s) {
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

const DistancePassSetup* setupFor(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setupDistancePass(distancePassSetup(job->task), job->task);
    return (job->phase & PhaseTile) != 0 ? distancePassSetup(job->task) : nullptr;
}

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
