#include "kernels/resample/downsample_2x.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"

namespace velnorath {
namespace {

// ---- Arithmetic ------------------------------------------------------------------------------------

// Rounding averages of the even and the odd pixels of eight consecutive Rgba8 pixels, a holding
// pixels 0-3 and b pixels 4-7: the 32-bit lanes (0, 2, 1, 3) of each, then the low halves and the
// high halves of the pair. Per channel: avg(P(2i), P(2i + 1)) = (P(2i) + P(2i + 1) + 1) >> 1.
inline U8x16 averagePixelPairsRgba8(U8x16 a, U8x16 b) noexcept {
    const U64x2 sa = bitCast<U64x2>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(a)));
    const U64x2 sb = bitCast<U64x2>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(b)));
    return average(bitCast<U8x16>(interleaveLow(sa, sb)), bitCast<U8x16>(interleaveHigh(sa, sb)));
}

// a and b hold two strip rows of four L16 samples each (a: columns 0-3, b: columns 4-7, the row
// r in the low half, the row r + 1 in the high half). The 32-bit lanes split into their low
// (even) and high (odd) samples, packed back with signed saturation, then averaged:
//   out = avg(min(P(2i), 32767), min(P(2i + 1), 32767)),
// as (r: 0, 1, r + 1: 0, 1, r: 2, 3, r + 1: 2, 3); the final shuffle puts row r in the low half.
inline I16x8 averageSamplePairsL16(I16x8 a, I16x8 b) noexcept {
    const I16x8 even = packLowHalvesSaturate(bitCast<I32x4>(a), bitCast<I32x4>(b));
    const I16x8 odd = packHighHalvesSaturate(bitCast<I32x4>(a), bitCast<I32x4>(b));
    return bitCast<I16x8>(shuffle<0, 2, 1, 3>(bitCast<I32x4>(averageUnsigned(even, odd))));
}

// The vertical pair averages of four L16 rows: rows01 holds rows (2r, 2r + 1), rows23 rows
// (2r + 2, 2r + 3); the result is (avg of rows 2r and 2r + 1, avg of rows 2r + 2 and 2r + 3).
inline I16x8 averageRowPairsL16(I16x8 rows01, I16x8 rows23) noexcept {
    const U64x2 a = bitCast<U64x2>(rows01);
    const U64x2 b = bitCast<U64x2>(rows23);
    return averageUnsigned(bitCast<I16x8>(interleaveLow(a, b)), bitCast<I16x8>(interleaveHigh(a, b)));
}

// ---- Addressing -------------------------------------------------------------------------------------

template <uint32_t kPixelShift>
inline const uint8_t* elementAt(const uint8_t* data, uint32_t element) noexcept {
    return data + (uint64_t(element) << kPixelShift);
}

// (part + step) & mask on the tiled y part: one row, or the row loop's step.
inline uint32_t nextRow(const ReductionSetup& s, uint32_t y) noexcept { return (y + s.input.yStep) & s.input.yMask; }
inline uint32_t nextRowStep(const ReductionSetup& s, uint32_t y) noexcept { return (y + s.rowStepY) & s.rowMaskY; }

// ---- Strips -----------------------------------------------------------------------------------------
//
// Each kernel writes one output strip (4 x 16 pixels, 64 << kPixelShift bytes) from the input
// strip at tiled x part xa and, when it halves x, the next one at xb; y is the tiled y part of the
// strip's first input row. kRowsPerStep is the row loop's step, stored in the set-up words.

struct Rgba8Both {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 2;
    static constexpr bool kHalvesX = true, kHalvesY = true;
    // avg(avg(P(2x, 2y), P(2x+1, 2y)), avg(P(2x, 2y+1), P(2x+1, 2y+1))): the horizontal pairs first.
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; ++r) {
            const uint32_t below = nextRow(s, y);
            const U8x16 top = averagePixelPairsRgba8(U8x16::load(elementAt<2>(data, xa | y)),
                                                     U8x16::load(elementAt<2>(data, xb | y)));
            const U8x16 bottom = averagePixelPairsRgba8(U8x16::load(elementAt<2>(data, xa | below)),
                                                        U8x16::load(elementAt<2>(data, xb | below)));
            storeAt(average(top, bottom), out, r * 16);
            y = nextRowStep(s, y);
        }
    }
};

struct Rgba8Horizontal {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 1;
    static constexpr bool kHalvesX = true, kHalvesY = false;
    // avg(P(2x, y), P(2x+1, y))
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; ++r) {
            storeAt(averagePixelPairsRgba8(U8x16::load(elementAt<2>(data, xa | y)),
                                           U8x16::load(elementAt<2>(data, xb | y))),
                    out, r * 16);
            y = nextRowStep(s, y);
        }
    }
};

struct Rgba8Vertical {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 2;
    static constexpr bool kHalvesX = false, kHalvesY = true;
    // avg(P(x, 2y), P(x, 2y+1))
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; ++r) {
            const U8x16 top = U8x16::load(elementAt<2>(data, xa | y));
            const U8x16 bottom = U8x16::load(elementAt<2>(data, xa | nextRow(s, y)));
            storeAt(average(top, bottom), out, r * 16);
            y = nextRowStep(s, y);
        }
    }
};

// The L16 kernels write two output rows per vector.
struct L16Both {
    static constexpr uint32_t kPixelShift = 1, kRowsPerStep = 2;
    static constexpr bool kHalvesX = true, kHalvesY = true;
    // avg(avg'(P(2x, 2y), P(2x, 2y+1)), avg'(P(2x+1, 2y), P(2x+1, 2y+1))): the vertical pairs first,
    // avg' = min(avg, 32767) from the signed pack of the horizontal split.
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; r += 2) {
            const uint32_t y2 = nextRowStep(s, y);
            const I16x8 left =
                averageRowPairsL16(I16x8::load(elementAt<1>(data, xa | y)), I16x8::load(elementAt<1>(data, xa | y2)));
            const I16x8 right =
                averageRowPairsL16(I16x8::load(elementAt<1>(data, xb | y)), I16x8::load(elementAt<1>(data, xb | y2)));
            storeAt(averageSamplePairsL16(left, right), out, r * 8);
            y = nextRowStep(s, y2);
        }
    }
};

struct L16Horizontal {
    static constexpr uint32_t kPixelShift = 1, kRowsPerStep = 2;
    static constexpr bool kHalvesX = true, kHalvesY = false;
    // avg(min(P(2x, y), 32767), min(P(2x+1, y), 32767))
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; r += 2) {
            storeAt(
                averageSamplePairsL16(I16x8::load(elementAt<1>(data, xa | y)), I16x8::load(elementAt<1>(data, xb | y))),
                out, r * 8);
            y = nextRowStep(s, y);
        }
    }
};

struct L16Vertical {
    static constexpr uint32_t kPixelShift = 1, kRowsPerStep = 4;
    static constexpr bool kHalvesX = false, kHalvesY = true;
    // avg(P(x, 2y), P(x, 2y+1)), exact over 0..65535
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t, uint32_t y,
                      uint8_t* out) noexcept {
        for (int32_t r = 0; r < 16; r += 2) {
            const uint32_t y2 = nextRow(s, nextRow(s, y));
            storeAt(
                averageRowPairsL16(I16x8::load(elementAt<1>(data, xa | y)), I16x8::load(elementAt<1>(data, xa | y2))),
                out, r * 8);
            y = nextRowStep(s, y);
        }
    }
};

// The float reductions of both axes walk the input by whole tiles (inputTile) instead of strips: an
// output tile reads 2 x 2 input tiles, each contiguous, so each input tile is read front to back
// into one quarter of the output tile (two output strips, eight rows). Every address in the loop
// is then the tile's base plus a constant, with no masked row steps.
struct L32fBoth {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 1;
    static constexpr bool kHalvesX = true, kHalvesY = true;
    // (((P(2x+1, 2y) + P(2x, 2y)) + P(2x+1, 2y+1)) + P(2x, 2y+1)) x 0.25: bottom right before bottom left.
    // a: input strips 2k (A) and 2k + 1 (B) of a tile, 256 bytes apart; out: eight rows of output
    // strip k, 128 bytes.
    static void stripPair(const uint8_t* a, uint8_t* o) noexcept {
        const F32x4 quarter = F32x4::broadcast(0.25f);
        for (int32_t q = 0; q < 8; ++q) {
            const F32x4 topA = F32x4::load(a + q * 32);
            const F32x4 bottomA = F32x4::load(a + q * 32 + 16);
            const F32x4 topB = F32x4::load(a + q * 32 + 256);
            const F32x4 bottomB = F32x4::load(a + q * 32 + 272);
            const F32x4 sum = addInOrder(
                addInOrder(addInOrder(oddLanes(topA, topB), evenLanes(topA, topB)), oddLanes(bottomA, bottomB)),
                evenLanes(bottomA, bottomB));
            store(sum * quarter, o + q * 16);
        }
    }
    // The output tile strip by strip, front to back: output strip k takes input strips 2k and
    // 2k + 1 (mod 4) of the left (k < 2) or right input tiles, rows 0-7 from the upper tile and
    // rows 8-15 from the lower one.
    static void outputTile(const uint8_t* upperLeft, const uint8_t* upperRight, const uint8_t* lowerLeft,
                           const uint8_t* lowerRight, uint8_t* out) noexcept {
        stripPair(upperLeft, out);
        stripPair(lowerLeft, out + 128);
        stripPair(upperLeft + 512, out + 256);
        stripPair(lowerLeft + 512, out + 384);
        stripPair(upperRight, out + 512);
        stripPair(lowerRight, out + 640);
        stripPair(upperRight + 512, out + 768);
        stripPair(lowerRight + 512, out + 896);
    }
};

struct L32fHorizontal {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 1;
    static constexpr bool kHalvesX = true, kHalvesY = false;
    // (P(2x, y) + P(2x+1, y)) x 0.5
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        const F32x4 half = F32x4::half();
        for (int32_t r = 0; r < 16; ++r) {
            const F32x4 a = F32x4::load(elementAt<2>(data, xa | y));
            const F32x4 b = F32x4::load(elementAt<2>(data, xb | y));
            store(addInOrder(evenLanes(a, b), oddLanes(a, b)) * half, out + r * 16);
            y = nextRowStep(s, y);
        }
    }
};

struct L32fVertical {
    static constexpr uint32_t kPixelShift = 2, kRowsPerStep = 1;
    static constexpr bool kHalvesX = false, kHalvesY = true;
    // (P(x, 2y) + P(x, 2y+1)) x 0.5
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t, uint32_t y,
                      uint8_t* out) noexcept {
        const F32x4 half = F32x4::half();
        for (int32_t r = 0; r < 16; ++r) {
            const uint32_t below = nextRowStep(s, y);
            const F32x4 top = F32x4::load(elementAt<2>(data, xa | y));
            const F32x4 bottom = F32x4::load(elementAt<2>(data, xa | below));
            store(addInOrder(top, bottom) * half, out + r * 16);
            y = nextRowStep(s, below);
        }
    }
};

// The Rgba32f kernels hold one pixel per vector; a strip row is 64 bytes.

struct Rgba32fBoth {
    static constexpr uint32_t kPixelShift = 4, kRowsPerStep = 2;
    static constexpr bool kHalvesX = true, kHalvesY = true;
    // (((P(2x+1, 2y) + P(2x, 2y)) + P(2x, 2y+1)) + P(2x+1, 2y+1)) x 0.25: bottom left before bottom right.
    // in: one 4 KiB input tile; out: its quarter of the output tile (strips 1 KiB apart, rows 64
    // bytes). Output pixels 0-1 of a strip row come from the left input strip of its pair and
    // pixels 2-3 from the right one, so the tile is read strictly in memory order: input strip
    // 2k + h, rows 2q and 2q + 1 (two lines), give output strip k, row q, pixels 2h and 2h + 1.
    // The pixels of a step are named values: GCC at -O2 keeps arrays of pointers in stack memory
    // and leaves loops over them rolled.
    static void inputTile(const uint8_t* in, uint8_t* out) noexcept {
        const F32x4 quarter = F32x4::broadcast(0.25f);
        for (int32_t strip = 0; strip < 4; ++strip) {
            const uint8_t* a = in + strip * 1024;
            uint8_t* o = out + (strip >> 1) * 1024 + (strip & 1) * 32;
            for (int32_t q = 0; q < 8; ++q) {
                const int32_t line = strip * 1024 + q * 128;
                // The tile after each input tile is the next one this job reads (its right
                // neighbour) or the first the next job along the row reads.
                prefetchNextTileRgba32f(in, uintptr_t(line));
                prefetchNextTileRgba32f(in, uintptr_t(line + 64));
                const uint8_t* t = a + q * 128;
                // P(2x + 1, 2y) + P(2x, 2y), then + P(2x, 2y + 1), then + P(2x + 1, 2y + 1).
                const F32x4 s0 = addInOrder(addInOrder(addInOrder(F32x4::load(t + 16), F32x4::load(t)),
                                                       F32x4::load(t + 64)),
                                            F32x4::load(t + 80));
                const F32x4 s1 = addInOrder(addInOrder(addInOrder(F32x4::load(t + 48), F32x4::load(t + 32)),
                                                       F32x4::load(t + 96)),
                                            F32x4::load(t + 112));
                store(s0 * quarter, o + q * 64);
                store(s1 * quarter, o + q * 64 + 16);
            }
        }
    }
};

struct Rgba32fHorizontal {
    static constexpr uint32_t kPixelShift = 4, kRowsPerStep = 1;
    static constexpr bool kHalvesX = true, kHalvesY = false;
    // (P(2x, y) + P(2x+1, y)) x 0.5
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t xb, uint32_t y,
                      uint8_t* out) noexcept {
        const F32x4 half = F32x4::half();
        for (int32_t r = 0; r < 16; ++r) {
            const uint8_t* row[2] = {elementAt<4>(data, xa | y), elementAt<4>(data, xb | y)};
            for (int32_t i = 0; i < 4; ++i) {
                const uint8_t* p = row[i >> 1] + (i & 1) * 32;
                store(addInOrder(F32x4::load(p), F32x4::load(p + 16)) * half, out + r * 64 + i * 16);
            }
            y = nextRowStep(s, y);
        }
    }
};

struct Rgba32fVertical {
    static constexpr uint32_t kPixelShift = 4, kRowsPerStep = 2;
    static constexpr bool kHalvesX = false, kHalvesY = true;
    // (P(x, 2y) + P(x, 2y+1)) x 0.5
    static void strip(const uint8_t* data, const ReductionSetup& s, uint32_t xa, uint32_t, uint32_t y,
                      uint8_t* out) noexcept {
        const F32x4 half = F32x4::half();
        for (int32_t r = 0; r < 16; ++r) {
            const uint8_t* top = elementAt<4>(data, xa | y);
            const uint8_t* bottom = elementAt<4>(data, xa | nextRow(s, y));
            for (int32_t i = 0; i < 4; ++i) {
                store(addInOrder(F32x4::load(top + i * 16), F32x4::load(bottom + i * 16)) * half,
                      out + r * 64 + i * 16);
            }
            y = nextRowStep(s, y);
        }
    }
};

// ---- Set-up and tile procedure ----------------------------------------------------------------------

void writeReductionSetup(KernelTask* task, uint32_t rowsPerStep) {
    ReductionSetup* s = reductionSetup(task);
    initTiledAddressMasksWrap(&s->input, task->inputs[0]);
    s->stripStepX = (s->input.xMask & 64) | constCarryFiller();
    s->stripMaskX = s->input.xMask;
    s->rowStepY = (rowsPerStep << 2) | tiledXOfLastColumn(s->input);
    s->rowMaskY = s->input.yMask;
}

// The four input tiles of an output tile that halves both axes, the region at pixel (originX,
// originY). Input 0 is exactly twice the output, so the masks never wrap here; they keep the
// addresses inside the image all the same.
struct InputTiles {
    const uint8_t *upperLeft, *upperRight, *lowerLeft, *lowerRight;
};
template <uint32_t kPixelShift>
inline InputTiles inputTiles(const uint8_t* data, const ReductionSetup& s, uint32_t originX,
                             uint32_t originY) noexcept {
    const uint32_t x0 = (originX << 4) & s.input.xMask, x1 = ((originX + 16) << 4) & s.input.xMask;
    const uint32_t y0 = (originY << s.input.log2Width) & s.input.yMask;
    const uint32_t y1 = ((originY + 16) << s.input.log2Width) & s.input.yMask;
    return {elementAt<kPixelShift>(data, x0 | y0), elementAt<kPixelShift>(data, x1 | y0),
            elementAt<kPixelShift>(data, x0 | y1), elementAt<kPixelShift>(data, x1 | y1)};
}

// Output tile (tx, ty) from the input region at (32 tx or 16 tx, 32 ty or 16 ty): front to back
// for the kernels that have outputTile, by input tiles for those that have inputTile, otherwise as
// four output strips left to right, each from two input strips when x halves, one otherwise.
template <typename Kernel>
void reduceTile(KernelJob* job) {
    KernelTask* task = job->task;
    const ImageBuffer* input = task->inputs[0];
    uint8_t* out = job->outputTile;
    if (zeroTileWithoutInput(job, input)) return;
    const ReductionSetup& s = *reductionSetup(task);
    const uint32_t originX = job->tileX * (Kernel::kHalvesX ? 32 : 16);
    const uint32_t originY = job->tileY * (Kernel::kHalvesY ? 32 : 16);
    if constexpr (requires { Kernel::outputTile(input->data, input->data, input->data, input->data, out); }) {
        // The four input tiles as for inputTile below, read by the output's strips in turn.
        const InputTiles t = inputTiles<Kernel::kPixelShift>(input->data, s, originX, originY);
        Kernel::outputTile(t.upperLeft, t.upperRight, t.lowerLeft, t.lowerRight, out);
    } else if constexpr (requires { Kernel::inputTile(input->data, out); }) {
        // The input tiles (2 tx + i, 2 ty + j) in the order they lie in memory, each into output
        // strips 2i and 2i + 1, rows 8j to 8j + 7.
        constexpr uint32_t kShift = Kernel::kPixelShift;
        const InputTiles t = inputTiles<kShift>(input->data, s, originX, originY);
        Kernel::inputTile(t.upperLeft, out);
        Kernel::inputTile(t.upperRight, out + (128 << kShift));
        Kernel::inputTile(t.lowerLeft, out + (32 << kShift));
        Kernel::inputTile(t.lowerRight, out + (160 << kShift));
    } else {
        uint32_t x = (originX << 4) & s.input.xMask;
        const uint32_t y = (originY << s.input.log2Width) & s.input.yMask;
        for (uint32_t strip = 0; strip < 4; ++strip) {
            const uint32_t nextX = (x + s.stripStepX) & s.stripMaskX;
            Kernel::strip(input->data, s, x, nextX, y, out + (strip * 64 << Kernel::kPixelShift));
            x = Kernel::kHalvesX ? (nextX + s.stripStepX) & s.stripMaskX : nextX;
        }
    }
}

// A reduction registered to walk its own rectangles, alone in its batch, gets one call a rectangle:
// its tiles are then reduced along each tile row as the runtime would call them, with the output
// tile the runtime would give. Every tile is computed on its own, so the bits are the same.
template <typename Kernel>
void reduceRectangle(const KernelJob* job) {
    const ImageBuffer* output = job->task->output;
    if (job->x0 >= job->x1 || job->y0 >= job->y1 || output->data == nullptr) return;
    constexpr uint64_t kOutputTileBytes = uint64_t(256) << Kernel::kPixelShift;
    KernelJob tileJob = *job;
    tileJob.phase = PhaseTile;
    for (uint32_t tileY = job->y0; tileY < job->y1; ++tileY) {
        uint8_t* out = output->data + pixelByteOffset(output, tilePixelOffset(job->x0, tileY, output->log2Width));
        tileJob.tileY = tileY;
        for (uint32_t tileX = job->x0; tileX < job->x1; ++tileX) {
            tileJob.tileX = tileX;
            tileJob.outputTile = out;
            reduceTile<Kernel>(&tileJob);
            out += kOutputTileBytes;
        }
    }
}

// kWalksRectangles: the kernel is registered to walk its own rectangles.
template <typename Kernel, bool kWalksRectangles = false>
void reduce(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) writeReductionSetup(job->task, Kernel::kRowsPerStep);
    if constexpr (kWalksRectangles) {
        if ((job->phase & PhaseRectangle) != 0) reduceRectangle<Kernel>(job);
    }
    if ((job->phase & PhaseTile) != 0) reduceTile<Kernel>(job);
}

}  // namespace

void downsample2xL16(KernelJob* job) { reduce<L16Both>(job); }
void downsample2xL32f(KernelJob* job) { reduce<L32fBoth, true>(job); }
void downsample2xRgba8(KernelJob* job) { reduce<Rgba8Both>(job); }
void downsample2xRgba32f(KernelJob* job) { reduce<Rgba32fBoth>(job); }

void downsample2xHorizontalL16(KernelJob* job) { reduce<L16Horizontal>(job); }
void downsample2xHorizontalL32f(KernelJob* job) { reduce<L32fHorizontal>(job); }
void downsample2xHorizontalRgba8(KernelJob* job) { reduce<Rgba8Horizontal>(job); }
void downsample2xHorizontalRgba32f(KernelJob* job) { reduce<Rgba32fHorizontal>(job); }

void downsample2xVerticalL16(KernelJob* job) { reduce<L16Vertical>(job); }
void downsample2xVerticalL32f(KernelJob* job) { reduce<L32fVertical>(job); }
void downsample2xVerticalRgba8(KernelJob* job) { reduce<Rgba8Vertical>(job); }
void downsample2xVerticalRgba32f(KernelJob* job) { reduce<Rgba32fVertical>(job); }

}  // namespace velnorath
