#include "kernels/filter/sharpen.h"

#include <cstring>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"

namespace velnorath {
namespace {

SharpenSetup* setupOf(KernelTask* task) {
    return reinterpret_cast<SharpenSetup*>(task->parameters + kSharpenSetupOffset);
}
const SharpenSetup& setupValues(const KernelTask* task) {
    return *reinterpret_cast<const SharpenSetup*>(task->parameters + kSharpenSetupOffset);
}

// Phase 1: the input's log2 sizes, the edge flags and, for Rgba32f, the clamp switch.
void setUp(KernelTask* task, bool readsClamp) {
    SharpenSetup* s = setupOf(task);
    const ImageBuffer* input = task->inputs[0];
    s->log2Width = input->log2Width;
    s->log2Height = input->log2Height;
    s->edgeFlags = task->edgeMode & (NoWrapX | NoWrapY);
    s->clampToUnit = readsClamp && taskParams<SharpenParams>(task)->clampToUnit != 0 ? 1 : 0;
}

// A coordinate beyond the image: wrapped, or on a clamped axis the edge itself.
int32_t resolveCoordinate(int32_t v, int32_t size, bool clamp) {
    if (!clamp) return v & (size - 1);
    return v < 0 ? 0 : (v >= size ? size - 1 : v);
}

// The input around one tile: the x parts of the strip left of the tile, the tile's four strips and
// the strip right of it, and the y parts of rows y0 - 1 to y0 + 16, with the edges resolved once
// per tile. On a clamped left (right) image edge the tile's own first (last) strip stands in for
// the missing one, and clampLeft (clampRight) asks the kernel to take column 0 (W - 1) itself.
struct TileNeighbourhood {
    const uint8_t* data;
    uint32_t pixelShift;
    uint32_t strips[6];
    uint32_t rows[18];
    bool clampLeft;
    bool clampRight;

    // Strip s (0 the left neighbour, 1-4 the tile, 5 the right neighbour), row j (0 the row above
    // the tile, 1-16 the tile's rows, 17 the row below).
    const uint8_t* at(uint32_t s, uint32_t j) const { return data + (uint64_t(strips[s] | rows[j]) << pixelShift); }
};

TileNeighbourhood neighbourhoodOf(const KernelJob* job, uint32_t pixelShift) {
    const SharpenSetup& s = setupValues(job->task);
    const int32_t w = int32_t(1u << s.log2Width);
    const int32_t h = int32_t(1u << s.log2Height);
    const int32_t x0 = int32_t(16 * job->tileX);
    const int32_t y0 = int32_t(16 * job->tileY);
    const bool clampX = (s.edgeFlags & NoWrapX) != 0;
    const bool clampY = (s.edgeFlags & NoWrapY) != 0;
    TileNeighbourhood n;
    n.data = job->task->inputs[0]->data;
    n.pixelShift = pixelShift;
    for (int32_t i = 0; i < 6; ++i) n.strips[i] = tiledX(resolveCoordinate(x0 - 4 + 4 * i, w, clampX) & ~3);
    for (int32_t j = 0; j < 18; ++j) n.rows[j] = tiledY(resolveCoordinate(y0 - 1 + j, h, clampY), s.log2Width);
    n.clampLeft = clampX && x0 == 0;
    n.clampRight = clampX && x0 + 16 == w;
    return n;
}

uint8_t* outputRow(const KernelJob* job, uint32_t strip, uint32_t row, uint32_t pixelShift) {
    return job->outputTile + (uint64_t((strip - 1) * 64 + row * 4) << pixelShift);
}

// Float channels of one strip row: s = max(((c - (down + up) x 0.5) x gainY + (c - (right + left)
// x 0.5) x gainX) + c, 0), each operation rounded in this order; a NaN becomes 0.
F32x4 sharpenFloat(F32x4 c, F32x4 up, F32x4 down, F32x4 left, F32x4 right, F32x4 gainX, F32x4 gainY) {
    const F32x4 half = F32x4::half();
    const F32x4 v = mulInOrder(c - mulInOrder(addInOrder(down, up), half), gainY);
    const F32x4 hz = mulInOrder(c - mulInOrder(addInOrder(right, left), half), gainX);
    return max(addInOrder(addInOrder(v, hz), c), F32x4::zero());
}

// Neighbours of the four pixels of an f32 strip row: (n, c0, c1, c2) and (c1, c2, c3, m), n the
// left strip's last pixel (or c0 on a clamped edge), m the right strip's first (or c3).
F32x4 leftOf(F32x4 c, F32x4 leftStrip, bool clamp) {
    const F32x4 t = clamp ? shuffle<0, 0, 0, 0>(c, c) : shuffle<3, 3, 0, 0>(leftStrip, c);
    return shuffle<0, 2, 1, 2>(t, c);
}
F32x4 rightOf(F32x4 c, F32x4 rightStrip, bool clamp) {
    const F32x4 t = clamp ? shuffle<3, 3, 3, 3>(c, c) : shuffle<3, 3, 0, 0>(c, rightStrip);
    return shuffle<1, 2, 0, 2>(c, t);
}

// The Rgba8 gain of one axis: h = sat16((d x mantissa x 2^shift) >> 16), formed in 32 bits as
// (d x mantissa) >> (16 - shift) so that no bit of the difference is lost; a shift of 16 or more
// gives 0.
struct Rgba8Gain {
    I16x8 mantissa;
    U64x2 count;

    Rgba8Gain(uint16_t m, uint16_t shift)
        : mantissa(I16x8::broadcast(shift < 16 ? m : 0)), count(U64x2::set(shift < 16 ? 16 - shift : 0, 0)) {}

    I16x8 apply(I16x8 d) const {
        const I16x8 zero = I16x8::zero();
        const I32x4 low = mulAddPairs(interleaveLow(d, zero), interleaveLow(mantissa, zero));
        const I32x4 high = mulAddPairs(interleaveHigh(d, zero), interleaveHigh(mantissa, zero));
        return packToI16Saturate(shiftRightArithmetic(low, count), shiftRightArithmetic(high, count));
    }
};

// Two rows of a 16-bit strip (rows j and j + 1) in the two 64-bit halves.
I16x8 rowPair(const TileNeighbourhood& n, uint32_t s, uint32_t j) {
    return bitCast<I16x8>(
        interleaveLow(bitCast<U64x2>(I16x8::load64(n.at(s, j))), bitCast<U64x2>(I16x8::load64(n.at(s, j + 1)))));
}

}  // namespace

void sharpenL16(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, false);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    const SharpenParams& p = *taskParams<SharpenParams>(task);
    const F32x4 gainX = F32x4::broadcast(p.gainX);
    const F32x4 gainY = F32x4::broadcast(p.gainY);
    const TileNeighbourhood n = neighbourhoodOf(job, 1);
    for (uint32_t s = 1; s <= 4; ++s) {
        const bool clampLeft = s == 1 && n.clampLeft;
        const bool clampRight = s == 4 && n.clampRight;
        for (uint32_t j = 1; j <= 16; j += 2) {
            const I16x8 c = rowPair(n, s, j);
            const I16x8 up = rowPair(n, s, j - 1);
            const I16x8 down = rowPair(n, s, j + 1);
            // Per row: left (l, c0, c1, c2) and right (c1, c2, c3, r).
            const I16x8 l = clampLeft ? shuffleHigh<0, 0, 0, 0>(shuffleLow<0, 0, 0, 0>(c)) : rowPair(n, s - 1, j);
            const I16x8 r = clampRight ? shuffleHigh<3, 3, 3, 3>(shuffleLow<3, 3, 3, 3>(c)) : rowPair(n, s + 1, j);
            const I16x8 left = concatShift3PerHalf(l, c);
            const I16x8 right = bitCast<I16x8>(shiftRight<16>(bitCast<U64x2>(c)) | shiftLeft<48>(bitCast<U64x2>(r)));
            // dH = c - (left + right + 1) / 2, dV alike; t = f32(dH) gainX + f32(dV) gainY.
            const I16x8 dH = c - averageUnsigned(left, right);
            const I16x8 dV = c - averageUnsigned(up, down);
            const F32x4 tLow = addInOrder(mulInOrder(toF32x4(signExtendLow(dH)), gainX),
                                          mulInOrder(toF32x4(signExtendLow(dV)), gainY));
            const F32x4 tHigh = addInOrder(mulInOrder(toF32x4(signExtendHigh(dH)), gainX),
                                           mulInOrder(toF32x4(signExtendHigh(dV)), gainY));
            // out = max(0, c + T), T = t truncated and saturated to 16 bits by its sign (a NaN
            // gives -32768), the sum saturated.
            const I16x8 t = packToI16Saturate(toI32x4TruncateSaturate(tLow), toI32x4TruncateSaturate(tHigh));
            store(max(addSaturate(c, t), I16x8::zero()), outputRow(job, s, j - 1, 1));
        }
    }
}

// The row worker of the L32f kernel: the tile's four strips of 16 rows, each row's neighbours
// rolled down the strip so that every input row is loaded once per strip.
static void sharpenL32fRows(const KernelJob* job, const TileNeighbourhood& n, const SharpenParams& p) {
    const F32x4 gainX = F32x4::broadcast(p.gainX);
    const F32x4 gainY = F32x4::broadcast(p.gainY);
    for (uint32_t s = 1; s <= 4; ++s) {
        const bool clampLeft = s == 1 && n.clampLeft;
        const bool clampRight = s == 4 && n.clampRight;
        F32x4 up = F32x4::load(n.at(s, 0));
        F32x4 c = F32x4::load(n.at(s, 1));
        for (uint32_t j = 1; j <= 16; ++j) {
            const F32x4 down = F32x4::load(n.at(s, j + 1));
            const F32x4 left = leftOf(c, F32x4::load(n.at(s - 1, j)), clampLeft);
            const F32x4 right = rightOf(c, F32x4::load(n.at(s + 1, j)), clampRight);
            store(sharpenFloat(c, up, down, left, right, gainX, gainY), outputRow(job, s, j - 1, 2));
            up = c;
            c = down;
        }
    }
}

void sharpenL32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, false);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    sharpenL32fRows(job, neighbourhoodOf(job, 2), *taskParams<SharpenParams>(task));
}

void sharpenRgba32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, true);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    const SharpenParams& p = *taskParams<SharpenParams>(task);
    const bool clamp = setupValues(task).clampToUnit != 0;
    const F32x4 gainX = F32x4::broadcast(p.gainX);
    const F32x4 gainY = F32x4::broadcast(p.gainY);
    const F32x4 keep = F32x4::load(p.keepMask);
    const TileNeighbourhood n = neighbourhoodOf(job, 4);
    for (uint32_t s = 1; s <= 4; ++s) {
        for (uint32_t j = 1; j <= 16; ++j) {
            const uint8_t* row = n.at(s, j);
            const uint8_t* above = n.at(s, j - 1);
            const uint8_t* below = n.at(s, j + 1);
            // Pixel -1 is the left strip's last (or pixel 0 on a clamped edge), pixel 4 the right
            // strip's first (or pixel 3).
            const uint8_t* leftEdge = s == 1 && n.clampLeft ? row : n.at(s - 1, j) + 48;
            const uint8_t* rightEdge = s == 4 && n.clampRight ? row + 48 : n.at(s + 1, j);
            uint8_t* out = outputRow(job, s, j - 1, 4);
            for (uint32_t i = 0; i < 4; ++i) {
                const F32x4 c = F32x4::load(row + 16 * i);
                const F32x4 left = F32x4::load(i == 0 ? leftEdge : row + 16 * (i - 1));
                const F32x4 right = F32x4::load(i == 3 ? rightEdge : row + 16 * (i + 1));
                const F32x4 sharp = sharpenFloat(c, F32x4::load(above + 16 * i), F32x4::load(below + 16 * i), left,
                                                 right, gainX, gainY);
                F32x4 v = select(keep, c, sharp);
                if (clamp) v = min(max(v, F32x4::zero()), F32x4::one());
                store(v, out + 16 * i);
            }
        }
    }
}

void sharpenRgba8(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, false);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    const SharpenParamsRgba8& p = *taskParams<SharpenParamsRgba8>(task);
    const Rgba8Gain gainX(p.gainMantissaX, p.gainShiftX);
    const Rgba8Gain gainY(p.gainMantissaY, p.gainShiftY);
    const U8x16 keep = bitCast<U8x16>(I32x4::broadcast(int32_t(p.keepMask)));
    const TileNeighbourhood n = neighbourhoodOf(job, 2);
    // One half of the channels: h = gainX(dH), v = gainY(dV), out = c + sat(h + v), the sums
    // saturating in 16 bits.
    auto half = [&](I16x8 c, I16x8 aH, I16x8 aV) {
        return addSaturate(c, addSaturate(gainX.apply(c - aH), gainY.apply(c - aV)));
    };
    for (uint32_t s = 1; s <= 4; ++s) {
        const bool clampLeft = s == 1 && n.clampLeft;
        const bool clampRight = s == 4 && n.clampRight;
        U8x16 up = U8x16::load(n.at(s, 0));
        U8x16 c = U8x16::load(n.at(s, 1));
        for (uint32_t j = 1; j <= 16; ++j) {
            const U8x16 down = U8x16::load(n.at(s, j + 1));
            // Pixels (l, c0, c1, c2) and (c1, c2, c3, r) of four bytes each.
            const U8x16 l =
                clampLeft ? bitCast<U8x16>(shuffle<0, 0, 0, 0>(bitCast<I32x4>(c))) : U8x16::load(n.at(s - 1, j));
            const U8x16 r =
                clampRight ? bitCast<U8x16>(shuffle<3, 3, 3, 3>(bitCast<I32x4>(c))) : U8x16::load(n.at(s + 1, j));
            const U8x16 left = shiftBytesLeft<4>(c) | shiftBytesRight<12>(l);
            const U8x16 right = shiftBytesRight<4>(c) | shiftBytesLeft<12>(r);
            const U8x16 aH = average(left, right);
            const U8x16 aV = average(up, down);
            const I16x8 low = half(zeroExtendLow(c), zeroExtendLow(aH), zeroExtendLow(aV));
            const I16x8 high = half(zeroExtendHigh(c), zeroExtendHigh(aH), zeroExtendHigh(aV));
            store(select(keep, c, packToU8Saturate(low, high)), outputRow(job, s, j - 1, 2));
            up = c;
            c = down;
        }
    }
}

}  // namespace velnorath
