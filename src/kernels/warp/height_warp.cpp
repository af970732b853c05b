#include "kernels/warp/height_warp.h"

#include <cstring>
#include <initializer_list>

#include "image/simd_math.h"

namespace velnorath {
namespace {

HeightWarpSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<HeightWarpSetup*>(task->parameters + kHeightWarpSetupOffset);
}
const HeightWarpSetup& setupValues(const KernelTask* task) {
    return *reinterpret_cast<const HeightWarpSetup*>(task->parameters + kHeightWarpSetupOffset);
}

void setUp(KernelTask* task) {
    const HeightWarpParams* p = taskParams<HeightWarpParams>(task);
    HeightWarpSetup* s = setupOf(task);
    for (int i = 0; i < 4; ++i) {
        s->kx[i] = p->kx;
        s->ky[i] = p->ky;
    }
    s->mode = p->mode;
}

enum class Sample { L16, L32f, Rgba8, Rgba32f };

// The source for one run; positions in 1/256 pixel.
struct HeightWarpSampler : TiledSourceSampler {
    HeightWarpSampler(const ImageBuffer* source, uint32_t edgeFlags) : TiledSourceSampler(source, edgeFlags, true) {}
    // The pixel at lane i of a set of tiled indices.
    const uint8_t* at(const IndexLanes& index, int i) const { return data + (uint64_t(index.lane[i]) << pixelShift); }
    // The 32-bit pixels, or the 16-bit ones zero-extended, at four tiled indices.
    I32x4 gather32(const IndexLanes& index) const {
        return load32x4([&](int i) __attribute__((always_inline)) { return at(index, i); });
    }
    I32x4 gather16(const IndexLanes& index) const {
        return zeroExtendLow(
            insertLanes4<0>(I16x8::zero(), [&](int i) __attribute__((always_inline)) { return at(index, i); }));
    }
};

// A cell's indices moved out of the vectors once for all the loads of its row.
struct CellLanes {
    IndexLanes i00, i10, i01, i11;
    explicit CellLanes(const CellIndices& c)
        : i00(indexLanes(c.i00)), i10(indexLanes(c.i10)), i01(indexLanes(c.i01)), i11(indexLanes(c.i11)) {}
};

uint32_t readL16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v < 32767 ? v : 32767;  // a value above the 15-bit range reads as 32767
}

const F32x4 kOneOver256 = F32x4::broadcastBits(0x3B800000u);

// The sample positions of one strip row, four output pixels at (x .. x + 3, y), from their height
// differences.
template <bool kClamp>
[[gnu::always_inline]] inline void warpPositions(const HeightWarpSampler& s, F32x4 kx, F32x4 ky, F32x4 gx, F32x4 gy,
                                                 uint32_t x, uint32_t y, I32x4* outX, I32x4* outY) {
    // X = (256 x + 1) + trunc(gx kx), Y likewise; NaN and out-of-range products give -2^31.
    I32x4 px =
        I32x4::broadcast(int32_t(256 * x + 1)) + shiftLeft<8>(I32x4::laneIndex()) + toI32x4Truncate(mulInOrder(gx, kx));
    I32x4 py = I32x4::broadcast(int32_t(256 * y + 1)) + toI32x4Truncate(mulInOrder(gy, ky));
    if constexpr (kClamp) {
        px = min(s.xMax, max(px, s.xMin));
        py = min(s.yMax, max(py, s.yMin));
    }
    *outX = px;
    *outY = py;
}

// The source pixels of a strip row's positions (see CellIndices); the nearest one rounds half up:
// xi = (X >> 8) + bit 7 of X, unsigned.
template <bool kNearest>
[[gnu::always_inline]] inline CellIndices cellIndices(const HeightWarpSampler& s, I32x4 px, I32x4 py) {
    CellIndices c;
    const I32x4 one = I32x4::broadcast(1);
    if constexpr (kNearest) {
        c.i00 = s.indices(shiftRight<8>(px) + (shiftRight<7>(px) & one), shiftRight<8>(py) + (shiftRight<7>(py) & one));
        c.i10 = c.i01 = c.i11 = c.i00;
    } else {
        const I32x4 xi = shiftRight<8>(px), yi = shiftRight<8>(py);
        c.i00 = s.indices(xi, yi);
        c.i10 = s.indices(xi + one, yi);
        c.i01 = s.indices(xi, yi + one);
        c.i11 = s.indices(xi + one, yi + one);
    }
    return c;
}

// The four output pixels of one strip row from their sample positions.
template <Sample kSample, bool kNearest>
[[gnu::always_inline]] inline void warpRow(const HeightWarpSampler& s, const CellIndices& cellVectors, I32x4 px,
                                           I32x4 py, uint8_t* out) {
    const CellLanes cell(cellVectors);
    if constexpr (kNearest) {
        eachOfFour([&](int i) __attribute__((always_inline)) {
            const uint8_t* p = s.at(cell.i00, i);
            if constexpr (kSample == Sample::L16) {
                const uint16_t v = uint16_t(readL16(p));
                std::memcpy(out + 2 * i, &v, 2);
            } else if constexpr (kSample == Sample::L32f) {
                std::memcpy(out + 4 * i, p, 4);
            } else if constexpr (kSample == Sample::Rgba8) {
                std::memcpy(out + 4 * i, p, 4);
            } else {
                std::memcpy(out + 16 * i, p, 16);
            }
        });
        return;
    }
    const I32x4 fx = px & I32x4::broadcast(255);
    const I32x4 fy = py & I32x4::broadcast(255);
    if constexpr (kSample == Sample::L32f || kSample == Sample::Rgba32f) {
        // top = (S10 - S00) ffx + S00, bottom = (S11 - S01) ffx + S01, out = (bottom - top) ffy + top.
        const F32x4 ffx = mulInOrder(toF32x4(fx), kOneOver256);
        const F32x4 ffy = mulInOrder(toF32x4(fy), kOneOver256);
        auto blend = [](F32x4 s00, F32x4 s10, F32x4 s01, F32x4 s11, F32x4 wx, F32x4 wy) {
            const F32x4 top = addInOrder(mulInOrder(s10 - s00, wx), s00);
            const F32x4 bottom = addInOrder(mulInOrder(s11 - s01, wx), s01);
            return addInOrder(mulInOrder(bottom - top, wy), top);
        };
        if constexpr (kSample == Sample::L32f) {
            // Gathers put the lanes together in registers (a copy through the stack stalls every
            // vector load on four narrow stores); they move the bits as they are.
            store(blend(bitCast<F32x4>(s.gather32(cell.i00)), bitCast<F32x4>(s.gather32(cell.i10)),
                        bitCast<F32x4>(s.gather32(cell.i01)), bitCast<F32x4>(s.gather32(cell.i11)), ffx, ffy),
                  out);
        } else {
            eachOfFour([&](int i) __attribute__((always_inline)) {
                store(blend(F32x4::load(s.at(cell.i00, i)), F32x4::load(s.at(cell.i10, i)),
                            F32x4::load(s.at(cell.i01, i)), F32x4::load(s.at(cell.i11, i)), broadcastLane(ffx, i),
                            broadcastLane(ffy, i)),
                      out + 16 * i);
            });
        }
    } else if constexpr (kSample == Sample::L16) {
        // T = 256 S00 + fx (S10 - S00), B likewise, out = (256 T + fy (B - T) + 32767) >> 16,
        // exact in 32 bits for 15-bit samples.
        // A value above the 15-bit range reads as 32767, as readL16 does.
        const I32x4 top = I32x4::broadcast(32767);
        const I32x4 s00 = min(s.gather16(cell.i00), top), s10 = min(s.gather16(cell.i10), top);
        const I32x4 s01 = min(s.gather16(cell.i01), top), s11 = min(s.gather16(cell.i11), top);
        const I32x4 t = shiftLeft<8>(s00) + fx * (s10 - s00);
        const I32x4 b = shiftLeft<8>(s01) + fx * (s11 - s01);
        const I32x4 v = shiftRightArithmetic<16>(shiftLeft<8>(t) + fy * (b - t) + I32x4::broadcast(32767));
        store64At(packLowHalves(v, v), out, 0);
    } else {
        // Per byte, along x on (S00, S10) and (S01, S11) with fx, then along y with fy: byte
        // averages that bits 7 and 6 of the fraction steer, and bit 5 picks the last midpoint.
        auto bisect = [](U8x16 a, U8x16 b, I32x4 f) {
            U8x16 lo = a, hi = b;
            for (int32_t bit : {0x80, 0x40}) {
                const U8x16 set = bitCast<U8x16>(cmpEq(f & I32x4::broadcast(bit), I32x4::broadcast(bit)));
                const U8x16 mid = average(lo, hi);
                lo = select(set, mid, lo);
                hi = select(set, hi, mid);
            }
            const U8x16 set = bitCast<U8x16>(cmpEq(f & I32x4::broadcast(0x20), I32x4::broadcast(0x20)));
            return select(set, average(lo, hi), lo);
        };
        const U8x16 top = bisect(bitCast<U8x16>(s.gather32(cell.i00)), bitCast<U8x16>(s.gather32(cell.i10)), fx);
        const U8x16 bottom = bisect(bitCast<U8x16>(s.gather32(cell.i01)), bitCast<U8x16>(s.gather32(cell.i11)), fx);
        store(bisect(top, bottom, fy), out);
    }
}

// Sources of at least this many bytes take the scattered walk below for their scattered strips.
// Scattered reads of a smaller one mostly hit the caches, and there the walk's extra prefetches
// only cost: at 1024 x 1024 it took up to a third of the gray rates, where at 4096 x 4096 it
// doubled the Rgba8 rate on a random height field.
constexpr uint64_t kScatteredSourceBytes = uint64_t(16) << 20;

// A strip is coherent while the displacements of its rows 0, 5, 10 and 15 lie within this many
// pixels of its first pixel's. Its samples then fill a compact window of the source next to the
// windows of its neighbours, which the caches and the processor's stream prefetch serve; on a
// random height field a strip's displacements spread over thousands of pixels.
constexpr float kCoherentSpreadPixels = 64.0f;

// The sample positions and cells of a strip whose loads wait for the next strip.
struct StripPositions {
    I32x4 px[16], py[16];
    CellIndices cells[16];
    uint8_t* out;
};

// |kx gx - kx gx0| + |ky gy - ky gy0| < the spread on the rows it looks at, gx0 and gy0 those of
// the strip's first pixel; a NaN or infinite displacement fails the compare. Rows between them
// are not looked at: the answer only picks the walk, never a sample.
[[gnu::always_inline]] inline bool coherentStrip(F32x4 kx, F32x4 ky, const GradientStrip& g) {
    const F32x4 limit = F32x4::broadcast(kCoherentSpreadPixels * 256.0f);
    const F32x4 firstX = broadcastLane<0>(mulInOrder(g.gx[0], kx));
    const F32x4 firstY = broadcastLane<0>(mulInOrder(g.gy[0], ky));
    F32x4 coherent = F32x4::allOnes();
    for (uint32_t r = 0; r < 16; r += 5) {
        const F32x4 ox = mulInOrder(g.gx[r], kx), oy = mulInOrder(g.gy[r], ky);
        coherent = coherent & (abs(ox - firstX) + abs(oy - firstY) < limit);
    }
    return allLanesSet(bitCast<I32x4>(coherent));
}

// One strip, its sixteen rows at (x .. x + 3, y + r): every sample position first, each prefetched
// (its first pixel and, for a bilinear cell, the diagonal one), then the rows.
template <Sample kSample, bool kNearest, bool kClamp>
void warpStrip(const HeightWarpSampler& s, F32x4 kx, F32x4 ky, const GradientStrip& g, uint32_t x, uint32_t y,
               uint8_t* out, uint32_t rowBytes) {
    I32x4 px[16], py[16];
    CellIndices cells[16];
    for (uint32_t r = 0; r < 16; ++r) {
        warpPositions<kClamp>(s, kx, ky, g.gx[r], g.gy[r], x, y + r, &px[r], &py[r]);
        cells[r] = cellIndices<kNearest>(s, px[r], py[r]);
        const IndexLanes first = indexLanes(cells[r].i00), diagonal = indexLanes(cells[r].i11);
        eachOfFour([&](int i) __attribute__((always_inline)) {
            __builtin_prefetch(s.at(first, i));
            if constexpr (!kNearest) __builtin_prefetch(s.at(diagonal, i));
        });
    }
    for (uint32_t r = 0; r < 16; ++r) warpRow<kSample, kNearest>(s, cells[r], px[r], py[r], out + r * rowBytes);
}

template <Sample kSample, bool kNearest>
[[gnu::always_inline]] inline void warpPendingRows(const HeightWarpSampler& s, const StripPositions& p,
                                                   uint32_t rowBytes) {
    for (uint32_t r = 0; r < 16; ++r) warpRow<kSample, kNearest>(s, p.cells[r], p.px[r], p.py[r], p.out + r * rowBytes);
}

// The run over the job's rectangle. Coherent strips, and every strip of a small source, go
// through warpStrip. A scattered strip of a large one is loaded one strip late: row r of it
// computes its positions and prefetches every corner of its cells (a bilinear cell may span four
// lines), then samples row r of the scattered strip before it, prefetched sixteen rows earlier.
// The misses of consecutive scattered strips so stay in flight across their ends, where a strip
// that prefetches itself and then loads waits on the misses of its first rows. A coherent strip
// first finishes a pending one. Positions and samples are those of a row-by-row walk; only the
// order of the loads and of the writes to distinct output pixels changes.
template <Sample kSample, bool kFloatHeight, bool kNearest, bool kClamp>
void warpRectangle(const KernelJob* job) {
    const KernelTask* task = job->task;
    const HeightWarpSetup& setup = setupValues(task);
    const F32x4 kx = F32x4::load(setup.kx);
    const F32x4 ky = F32x4::load(setup.ky);
    const HeightWarpSampler s(task->inputs[0], task->edgeMode);
    uint8_t* outData = task->output->data;
    const uint32_t outShift = formatBitsLog2(task->output->format) - 3;
    const uint32_t rowBytes = 4u << outShift;
    const bool largeSource = (uint64_t(s.xMask + 1) * (s.yMask + 1) << s.pixelShift) >= kScatteredSourceBytes;
    StripPositions strips[2];
    uint32_t current = 0;
    bool pending = false;
    walkGradientStrips<kFloatHeight>(
        job, task->inputs[1], [&](const GradientStrip& g, uint32_t x, uint32_t y, uint32_t pixel) {
            uint8_t* out = outData + (uint64_t(pixel) << outShift);
            if (!largeSource || coherentStrip(kx, ky, g)) {
                if (pending) warpPendingRows<kSample, kNearest>(s, strips[current ^ 1], rowBytes);
                pending = false;
                warpStrip<kSample, kNearest, kClamp>(s, kx, ky, g, x, y, out, rowBytes);
                return;
            }
            StripPositions& next = strips[current];
            const StripPositions& due = strips[current ^ 1];
            next.out = out;
            // NOTE: the prefetches stay in this loop's own body. In a helper or a lambda whose
            // only effect they are, GCC takes it for a function without side effects and deletes
            // its calls.
            for (uint32_t r = 0; r < 16; ++r) {
                warpPositions<kClamp>(s, kx, ky, g.gx[r], g.gy[r], x, y + r, &next.px[r], &next.py[r]);
                const CellIndices c = cellIndices<kNearest>(s, next.px[r], next.py[r]);
                next.cells[r] = c;
                const IndexLanes i00 = indexLanes(c.i00), i10 = indexLanes(c.i10);
                const IndexLanes i01 = indexLanes(c.i01), i11 = indexLanes(c.i11);
                eachOfFour([&](int i) __attribute__((always_inline)) {
                    __builtin_prefetch(s.at(i00, i));
                    if constexpr (!kNearest) {
                        __builtin_prefetch(s.at(i10, i));
                        __builtin_prefetch(s.at(i01, i));
                        __builtin_prefetch(s.at(i11, i));
                    }
                });
                if (pending) warpRow<kSample, kNearest>(s, due.cells[r], due.px[r], due.py[r], due.out + r * rowBytes);
            }
            pending = true;
            current ^= 1;
        });
    if (pending) warpPendingRows<kSample, kNearest>(s, strips[current ^ 1], rowBytes);
}

// Phases, missing pixel memory, and the choice of the row worker.
template <Sample kSample, bool kFloatHeight>
void heightWarp(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task);
    if (!rectangleWithInputs(job)) return;
    const bool nearest = setupValues(task).mode != 0;
    constexpr bool kFloatOutput = kSample == Sample::L32f || kSample == Sample::Rgba32f;
    // The float workers always apply the limits (they are no-ops on a wrapping axis); the integer
    // ones skip them when both axes wrap.
    const bool clamp = kFloatOutput || (task->edgeMode & (NoWrapX | NoWrapY)) != 0;
    if (nearest) {
        clamp ? warpRectangle<kSample, kFloatHeight, true, true>(job)
              : warpRectangle<kSample, kFloatHeight, true, false>(job);
    } else {
        clamp ? warpRectangle<kSample, kFloatHeight, false, true>(job)
              : warpRectangle<kSample, kFloatHeight, false, false>(job);
    }
}

}  // namespace

bool rectangleWithInputs(const KernelJob* job) {
    if ((job->phase & PhaseRectangle) == 0) return false;
    const KernelTask* task = job->task;
    if (task->inputs[0]->data != nullptr && task->inputs[1]->data != nullptr) return true;
    const ImageBuffer* out = task->output;
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(out->format)) >> 3;
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        std::memset(out->data + tileByteOffset(out, job->x0, ty), 0, tileBytes * (job->x1 - job->x0));
    }
    return false;
}

void heightWarpL16(KernelJob* job) { heightWarp<Sample::L16, false>(job); }
void heightWarpL32f(KernelJob* job) { heightWarp<Sample::L32f, true>(job); }
void heightWarpRgba8(KernelJob* job) { heightWarp<Sample::Rgba8, false>(job); }
void heightWarpRgba32f(KernelJob* job) { heightWarp<Sample::Rgba32f, true>(job); }
void heightWarpL16HeightL32f(KernelJob* job) { heightWarp<Sample::L16, true>(job); }
void heightWarpRgba8HeightL32f(KernelJob* job) { heightWarp<Sample::Rgba8, true>(job); }

}  // namespace velnorath
