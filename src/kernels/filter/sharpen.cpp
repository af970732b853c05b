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

// The input around one tile: the byte offsets of the strip left of the tile, the tile's four
// strips and the strip right of it, and the addresses of rows y0 - 1 to y0 + 16 at x 0, with the
// edges resolved once per tile (the rows once per tile row). The x and y parts of a pixel's index
// have disjoint bits, so a pixel's address is its row's plus its strip's offset. On a clamped left
// (right) image edge the tile's own first (last) strip stands in for the missing one, and
// clampLeft (clampRight) asks the kernel to take column 0 (W - 1) itself.
struct TileNeighbourhood {
    const uint8_t* data;
    uint32_t pixelShift;
    uint64_t strips[6];
    const uint8_t* rows[18];
    bool clampLeft;
    bool clampRight;

    // Strip s (0 the left neighbour, 1-4 the tile, 5 the right neighbour), row j (0 the row above
    // the tile, 1-16 the tile's rows, 17 the row below).
    const uint8_t* at(uint32_t s, uint32_t j) const { return rows[j] + strips[s]; }
};

// The rows of tile row ty and the strips of tile column tx, each resolved once for every tile that
// shares them. The input has pixels.
void resolveRows(TileNeighbourhood* n, const SharpenSetup& s, uint32_t ty) {
    const int32_t h = int32_t(1u << s.log2Height);
    const int32_t y0 = int32_t(16 * ty);
    const bool clampY = (s.edgeFlags & NoWrapY) != 0;
    for (int32_t j = 0; j < 18; ++j) {
        const uint32_t y = tiledY(resolveCoordinate(y0 - 1 + j, h, clampY), s.log2Width);
        n->rows[j] = n->data + (uint64_t(y) << n->pixelShift);
    }
}
void resolveStrips(TileNeighbourhood* n, const SharpenSetup& s, uint32_t tx) {
    const int32_t w = int32_t(1u << s.log2Width);
    const int32_t x0 = int32_t(16 * tx);
    const bool clampX = (s.edgeFlags & NoWrapX) != 0;
    for (int32_t i = 0; i < 6; ++i) {
        const uint32_t x = tiledX(resolveCoordinate(x0 - 4 + 4 * i, w, clampX) & ~3);
        n->strips[i] = uint64_t(x) << n->pixelShift;
    }
    n->clampLeft = clampX && x0 == 0;
    n->clampRight = clampX && x0 + 16 == w;
}

TileNeighbourhood neighbourhoodOf(const KernelJob* job, uint32_t pixelShift) {
    const SharpenSetup& s = setupValues(job->task);
    TileNeighbourhood n;
    n.data = job->task->inputs[0]->data;
    n.pixelShift = pixelShift;
    resolveRows(&n, s, job->tileY);
    resolveStrips(&n, s, job->tileX);
    return n;
}

// Phase 2 of the float kernels: every tile of the job's rectangle along its tile rows, as the
// runtime's tile calls would take them, each handed to `tile` with its output tile; without input
// pixels the tiles are zero. The output is streamed when it is large (streamsOutput); the stores
// are fenced here, at the rectangle's end, since its end is published to other threads by ordinary
// stores, which may pass them.
template <typename Tile>
void walkRectangle(const KernelJob* job, uint32_t pixelShift, Tile tile) {
    const KernelTask* task = job->task;
    const ImageBuffer* out = task->output;
    if (out->data == nullptr) return;
    TileNeighbourhood n;
    n.data = task->inputs[0]->data;
    n.pixelShift = pixelShift;
    if (n.data == nullptr) {
        for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
            for (uint32_t tx = job->x0; tx < job->x1; ++tx)
                std::memset(out->data + tileByteOffset(out, tx, ty), 0, uint64_t(256) << pixelShift);
        }
        return;
    }
    const bool stream = streamsOutput(out);
    const SharpenSetup& s = setupValues(task);
    for (uint32_t ty = job->y0; ty < job->y1; ++ty) {
        resolveRows(&n, s, ty);
        for (uint32_t tx = job->x0; tx < job->x1; ++tx) {
            resolveStrips(&n, s, tx);
            tile(out->data + tileByteOffset(out, tx, ty), n, stream);
        }
    }
    if (stream) storeFence();
}

uint8_t* outputRow(uint8_t* outTile, uint32_t strip, uint32_t row, uint32_t pixelShift) {
    return outTile + (uint64_t((strip - 1) * 64 + row * 4) << pixelShift);
}
uint8_t* outputRow(const KernelJob* job, uint32_t strip, uint32_t row, uint32_t pixelShift) {
    return outputRow(job->outputTile, strip, row, pixelShift);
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

namespace {

// NOTE: with kStream the f32 strip rows of the output bypass the caches (a tile of a large output),
// which saves reading each line before it is written; they are fenced at the end of the rectangle,
// by the runtime after tile calls and by walkRectangle after its own walk.

// One strip of the L32f kernel, each row's neighbours rolled down the strip so that every input
// row is loaded once per strip. The strip's offset is `centre`, its neighbours' `left` and
// `right`; the clamps are those of the tile's first and last strip on a clamped image edge.
template <bool kClampLeft, bool kClampRight, bool kStream>
void sharpenL32fStrip(uint8_t* out, const TileNeighbourhood& n, uint64_t left, uint64_t centre, uint64_t right,
                      F32x4 gainX, F32x4 gainY) {
    F32x4 up = F32x4::load(n.rows[0] + centre);
    F32x4 c = F32x4::load(n.rows[1] + centre);
    for (uint32_t j = 1; j <= 16; ++j) {
        const uint8_t* row = n.rows[j];
        const F32x4 down = F32x4::load(n.rows[j + 1] + centre);
        const F32x4 l = kClampLeft ? c : F32x4::load(row + left);
        const F32x4 r = kClampRight ? c : F32x4::load(row + right);
        storeMaybeStreaming<kStream>(
            sharpenFloat(c, up, down, leftOf(c, l, kClampLeft), rightOf(c, r, kClampRight), gainX, gainY),
            out + 16 * (j - 1));
        up = c;
        c = down;
    }
}

// The row worker of the L32f kernel: the tile's four strips. The row below the tile lies a tile
// row away, beyond what the processor fetches ahead: the tile asks for the next tile's, one line
// a strip.
template <bool kStream>
void sharpenL32fRows(uint8_t* outTile, const TileNeighbourhood& n, const SharpenParams& p) {
    const F32x4 gainX = F32x4::broadcast(p.gainX);
    const F32x4 gainY = F32x4::broadcast(p.gainY);
    for (uint32_t s = 1; s <= 4; ++s) prefetchAt(n.at(s, 17), 1024);
    const uint64_t* x = n.strips;
    if (n.clampLeft) {
        sharpenL32fStrip<true, false, kStream>(outTile, n, x[0], x[1], x[2], gainX, gainY);
    } else {
        sharpenL32fStrip<false, false, kStream>(outTile, n, x[0], x[1], x[2], gainX, gainY);
    }
    sharpenL32fStrip<false, false, kStream>(outTile + 256, n, x[1], x[2], x[3], gainX, gainY);
    sharpenL32fStrip<false, false, kStream>(outTile + 512, n, x[2], x[3], x[4], gainX, gainY);
    if (n.clampRight) {
        sharpenL32fStrip<false, true, kStream>(outTile + 768, n, x[3], x[4], x[5], gainX, gainY);
    } else {
        sharpenL32fStrip<false, false, kStream>(outTile + 768, n, x[3], x[4], x[5], gainX, gainY);
    }
}

// The row worker of the Rgba32f kernel: one strip row (a line of four pixels) a step, with pixel
// -1 the left strip's last (or pixel 0 on a clamped edge) and pixel 4 the right strip's first (or
// pixel 3). A Rgba32f tile is one page, where the processor stops fetching ahead: every step asks
// for its line of the next tile in memory, the next one a walk along the tile row reads, and each
// strip for the next tile's row below.
template <bool kClamp, bool kStream>
void sharpenRgba32fRows(uint8_t* outTile, const TileNeighbourhood& n, const SharpenParams& p) {
    const F32x4 gainX = F32x4::broadcast(p.gainX);
    const F32x4 gainY = F32x4::broadcast(p.gainY);
    const F32x4 keep = F32x4::load(p.keepMask);
    for (uint32_t s = 1; s <= 4; ++s) {
        prefetchAt(n.at(s, 17), 4096);
        for (uint32_t j = 1; j <= 16; ++j) {
            const uint8_t* row = n.at(s, j);
            const uint8_t* above = n.at(s, j - 1);
            const uint8_t* below = n.at(s, j + 1);
            prefetchAt(row, 4096);
            const F32x4 c[4] = {F32x4::load(row), F32x4::load(row + 16), F32x4::load(row + 32), F32x4::load(row + 48)};
            const F32x4 leftEdge = F32x4::load(s == 1 && n.clampLeft ? row : n.at(s - 1, j) + 48);
            const F32x4 rightEdge = F32x4::load(s == 4 && n.clampRight ? row + 48 : n.at(s + 1, j));
            uint8_t* out = outputRow(outTile, s, j - 1, 4);
#pragma GCC unroll 4
            for (uint32_t i = 0; i < 4; ++i) {
                const F32x4 left = i == 0 ? leftEdge : c[i - 1];
                const F32x4 right = i == 3 ? rightEdge : c[i + 1];
                const F32x4 sharp = sharpenFloat(c[i], F32x4::load(above + 16 * i), F32x4::load(below + 16 * i), left,
                                                 right, gainX, gainY);
                F32x4 v = select(keep, c[i], sharp);
                if constexpr (kClamp) v = min(max(v, F32x4::zero()), F32x4::one());
                storeMaybeStreaming<kStream>(v, out + 16 * i);
            }
        }
    }
}

}  // namespace

// The float kernels take a tile (phase 4) or, alone in their batch, a rectangle of tiles (phase 2).
void sharpenL32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, false);
    const SharpenParams& p = *taskParams<SharpenParams>(task);
    const auto tile = [&](uint8_t* outTile, const TileNeighbourhood& n, bool stream) {
        stream ? sharpenL32fRows<true>(outTile, n, p) : sharpenL32fRows<false>(outTile, n, p);
    };
    if ((job->phase & PhaseRectangle) != 0) walkRectangle(job, 2, tile);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    tile(job->outputTile, neighbourhoodOf(job, 2), streamsOutputTile(job));
}

void sharpenRgba32f(KernelJob* job) {
    KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) setUp(task, true);
    const SharpenParams& p = *taskParams<SharpenParams>(task);
    const bool clamp = setupValues(task).clampToUnit != 0;
    const auto tile = [&](uint8_t* outTile, const TileNeighbourhood& n, bool stream) {
        if (clamp) {
            stream ? sharpenRgba32fRows<true, true>(outTile, n, p) : sharpenRgba32fRows<true, false>(outTile, n, p);
        } else {
            stream ? sharpenRgba32fRows<false, true>(outTile, n, p) : sharpenRgba32fRows<false, false>(outTile, n, p);
        }
    };
    if ((job->phase & PhaseRectangle) != 0) walkRectangle(job, 4, tile);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, task->inputs[0])) return;
    tile(job->outputTile, neighbourhoodOf(job, 4), streamsOutputTile(job));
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
