#include "pattern/image_splat.h"

#include <array>
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "pattern/splat_target.h"

namespace velnorath {
namespace {

enum class Sampling {
    Point,     // the texel that holds the position
    Filtered,  // bilinear between the four texels about the position, half a texel to the left and up
};

// One level of the source chain: pixels of the scatter image's format in the tiled layout.
struct SplatSource {
    const float* data;
    uint32_t log2Width;
    uint32_t log2Height;
};

// False unless the chain entry is an image of `format` with pixels, 16 to 16384 pixels on a side:
// what the tiled addressing below can reach without leaving it.
bool sourceOf(const ImageBuffer* entry, PixelFormat format, SplatSource* source) {
    if (entry == nullptr || entry->data == nullptr || entry->format != uint8_t(format)) return false;
    if (entry->log2Width < 4 || entry->log2Height < 4 || entry->log2Width > 14 || entry->log2Height > 14) {
        return false;
    }
    source->data = reinterpret_cast<const float*>(entry->data);
    source->log2Width = entry->log2Width;
    source->log2Height = entry->log2Height;
    return true;
}

// The record's map moved from the pattern square onto [0, 1]: A = (a0 / 2, a1 / 2, a3 / 2 + 1/2),
// B likewise.
struct UnitMap {
    float a0, a1, a2;
    float b0, b1, b2;
};

UnitMap unitMapOf(const PatternInstance& record) {
    return {0.5f * record.a0, 0.5f * record.a1, 0.5f * record.a3 + 0.5f,
            0.5f * record.b0, 0.5f * record.b1, 0.5f * record.b3 + 0.5f};
}

// The level of a filtered splat: the larger footprint in texels per pixel of level 0, squared,
//   s = max((A0 W0)^2 + (B0 H0)^2, (A1 W0)^2 + (B1 H0)^2), n = trunc(s) as unsigned,
// gives 0 for n <= 1, else (floor(log2 n) + 1) / 2, at most count: level L from a footprint of
// about 2^(L - 1/2). A footprint too large for 32 bits truncates to 2^31 and so to the last level.
uint32_t levelOf(const UnitMap& m, const ImageBuffer* entry0, uint32_t count) {
    const float w0 = float(imageWidth(entry0));
    const float h0 = float(imageHeight(entry0));
    const float ux = m.a0 * w0, vx = m.b0 * h0;
    const float uy = m.a1 * w0, vy = m.b1 * h0;
    const float alongX = ux * ux + vx * vx;
    const float alongY = uy * uy + vy * vy;
    const float s = alongX > alongY ? alongX : alongY;  // MAXSS: the second where either is NaN
    const uint32_t n = uint32_t(truncateToInt32(s));
    if (n <= 1) return 0;
    const uint32_t level = (log2Floor(n) + 1) >> 1;
    return level < count ? level : count;
}

// 16.16 texels; out of range (32768 texels per pixel or more) and NaN give -2^31.
int32_t toFixed16(float texels) { return truncateToInt32(65536.0f * texels); }

// One axis of the walk, in 1/256 texel: the four lanes of the record's first strip row and the
// steps to the next strip and the next row, each cut from its 16.16 value before it is added.
struct AxisWalk {
    I32x4 first;  // (start + i step) >> 8, i = 0 .. 3
    I32x4 strip;  // (4 step) >> 8
    I32x4 row;    // rowStep >> 8
};

AxisWalk axisWalkOf(int32_t start, int32_t step, int32_t rowStep) {
    const uint32_t s = uint32_t(start), d = uint32_t(step);
    const I32x4 lanes = I32x4::set(int32_t(s), int32_t(s + d), int32_t(s + 2 * d), int32_t(s + 3 * d));
    return {shiftRightArithmetic<8>(lanes), shiftRightArithmetic<8>(I32x4::broadcast(int32_t(4 * d))),
            shiftRightArithmetic<8>(I32x4::broadcast(rowStep))};
}

// The walk of one record over one level: with W the level's width,
//   ux = trunc(65536 W A0), uy = trunc(65536 W A1), uStart = trunc(65536 ((W A2 - h) + W A0 dx)),
// and v the same with H and B.
struct RecordWalk {
    AxisWalk u, v;
};

RecordWalk recordWalkOf(const UnitMap& m, const SplatSource& source, float h, int32_t dx) {
    const float w = float(1u << source.log2Width);
    const float hgt = float(1u << source.log2Height);
    const float columns = float(dx);
    const float wa0 = w * m.a0, hb0 = hgt * m.b0;
    const int32_t uStart = toFixed16((w * m.a2 - h) + wa0 * columns);
    const int32_t vStart = toFixed16((hgt * m.b2 - h) + hb0 * columns);
    return {axisWalkOf(uStart, toFixed16(wa0), toFixed16(w * m.a1)),
            axisWalkOf(vStart, toFixed16(hb0), toFixed16(hgt * m.b1))};
}

// Texel coordinates of one level in tiled form, and which of them lie inside it. A coordinate
// outside gets index 0, so that every read stays in the level; its mask then zeroes what was read.
struct SourceAxes {
    I32x4 width, height;  // W and H, for unsigned compares
    I32x4 rowShift;       // log2 W, the shift of a row's band bits
};

SourceAxes sourceAxesOf(const SplatSource& source) {
    return {I32x4::broadcast(int32_t(1u << source.log2Width)), I32x4::broadcast(int32_t(1u << source.log2Height)),
            I32x4::fromScalar(int32_t(source.log2Width))};
}

// The four lanes' texels of a gray level; zero where `inside` is clear.
inline F32x4 fetchGray(const SplatSource& source, I32x4 index, I32x4 inside) {
    return gather(source.data, index & inside) & bitCast<F32x4>(inside);
}
// The same of an RGBA level: out[i] holds lane i's texel (R, G, B, A).
inline void fetchColour(const SplatSource& source, I32x4 index, I32x4 inside, F32x4 out[4]) {
    gatherRows(source.data, index & inside, out);
    out[0] &= bitCast<F32x4>(broadcastLane<0>(inside));
    out[1] &= bitCast<F32x4>(broadcastLane<1>(inside));
    out[2] &= bitCast<F32x4>(broadcastLane<2>(inside));
    out[3] &= bitCast<F32x4>(broadcastLane<3>(inside));
}

// The four texels that a row of positions reads: the one holding each position and, filtered,
// its right, lower and lower-right neighbours, with the fractions of the position.
struct Taps {
    I32x4 index[4];  // top left, top right, bottom left, bottom right
    I32x4 inside[4];
    F32x4 fu, fv;  // (U & 255) / 256, (V & 255) / 256
};

template <Sampling kSampling>
inline void tapsOf(const SourceAxes& axes, I32x4 u, I32x4 v, Taps* taps) {
    const I32x4 x = shiftRightArithmetic<8>(u);
    const I32x4 y = shiftRightArithmetic<8>(v);
    const I32x4 xIn = cmpLtUnsigned(x, axes.width);
    const I32x4 yIn = cmpLtUnsigned(y, axes.height);
    const I32x4 column = tiledX(x);
    const I32x4 row = tiledY(y, axes.rowShift);
    taps->index[0] = column | row;
    taps->inside[0] = xIn & yIn;
    if constexpr (kSampling == Sampling::Filtered) {
        const I32x4 one = I32x4::broadcast(1);
        const I32x4 x1 = x + one;
        const I32x4 y1 = y + one;
        const I32x4 x1In = cmpLtUnsigned(x1, axes.width);
        const I32x4 y1In = cmpLtUnsigned(y1, axes.height);
        const I32x4 column1 = tiledX(x1);
        const I32x4 row1 = tiledY(y1, axes.rowShift);
        taps->index[1] = column1 | row;
        taps->inside[1] = x1In & yIn;
        taps->index[2] = column | row1;
        taps->inside[2] = xIn & y1In;
        taps->index[3] = column1 | row1;
        taps->inside[3] = x1In & y1In;
        const I32x4 fraction = I32x4::broadcast(255);
        taps->fu = toF32x4(u & fraction) * F32x4::oneOver256();
        taps->fv = toF32x4(v & fraction) * F32x4::oneOver256();
    }
}

// top = T00 + (T10 - T00) fu, bottom = T01 + (T11 - T01) fu, S = top + (bottom - top) fv
inline F32x4 bilinear(F32x4 t00, F32x4 t10, F32x4 t01, F32x4 t11, F32x4 fu, F32x4 fv) {
    const F32x4 top = addInOrder(t00, mulInOrder(t10 - t00, fu));
    const F32x4 bottom = addInOrder(t01, mulInOrder(t11 - t01, fu));
    return addInOrder(top, mulInOrder(bottom - top, fv));
}

// The samples of one strip row of a gray source.
template <Sampling kSampling>
inline F32x4 sampleGray(const SplatSource& source, const SourceAxes& axes, I32x4 u, I32x4 v) {
    Taps taps;
    tapsOf<kSampling>(axes, u, v, &taps);
    const F32x4 t00 = fetchGray(source, taps.index[0], taps.inside[0]);
    if constexpr (kSampling == Sampling::Point) {
        return t00;
    } else {
        const F32x4 t10 = fetchGray(source, taps.index[1], taps.inside[1]);
        const F32x4 t01 = fetchGray(source, taps.index[2], taps.inside[2]);
        const F32x4 t11 = fetchGray(source, taps.index[3], taps.inside[3]);
        return bilinear(t00, t10, t01, t11, taps.fu, taps.fv);
    }
}

// The samples of one strip row of an RGBA source, as planes: s[0] red .. s[3] alpha of the four
// lanes.
template <Sampling kSampling>
inline void sampleColour(const SplatSource& source, const SourceAxes& axes, I32x4 u, I32x4 v, F32x4 s[4]) {
    Taps taps;
    tapsOf<kSampling>(axes, u, v, &taps);
    F32x4 texels[4];
    fetchColour(source, taps.index[0], taps.inside[0], texels);
    if constexpr (kSampling == Sampling::Filtered) {
        // Lane by lane, the texel's four channels blend by that lane's fractions.
        F32x4 t10[4], t01[4], t11[4];
        fetchColour(source, taps.index[1], taps.inside[1], t10);
        fetchColour(source, taps.index[2], taps.inside[2], t01);
        fetchColour(source, taps.index[3], taps.inside[3], t11);
        texels[0] = bilinear(texels[0], t10[0], t01[0], t11[0], broadcastLane<0>(taps.fu), broadcastLane<0>(taps.fv));
        texels[1] = bilinear(texels[1], t10[1], t01[1], t11[1], broadcastLane<1>(taps.fu), broadcastLane<1>(taps.fv));
        texels[2] = bilinear(texels[2], t10[2], t01[2], t11[2], broadcastLane<2>(taps.fu), broadcastLane<2>(taps.fv));
        texels[3] = bilinear(texels[3], t10[3], t01[3], t11[3], broadcastLane<3>(taps.fu), broadcastLane<3>(taps.fv));
    }
    transpose4x4(texels[0], texels[1], texels[2], texels[3], s);
}

// Composites one strip row of gray samples into the four pixels from `pixel` on.
template <uint32_t kWord>
inline void compositeGray(const SplatTarget& target, uint32_t pixel, F32x4 s, const SplatColour& colour) {
    float* p = target.data + pixel;
    const F32x4 weighted = mulInOrder(s, colour.a);
    if constexpr ((kWord & kSplatCompositeMaxOrOver) != 0) {
        store(max(weighted, F32x4::load(p)), p);  // D' = max(S a, D)
    } else {
        store(addInOrder(weighted, F32x4::load(p)), p);  // D' = S a + D
    }
}

// The same of RGBA samples, given as planes.
template <uint32_t kWord>
inline void compositeColour(const SplatTarget& target, uint32_t pixel, const F32x4 s[4], const SplatColour& colour) {
    float* p = target.data + uint64_t(pixel) * 4;
    F32x4 d[4];
    transpose4x4(F32x4::load(p), F32x4::load(p + 4), F32x4::load(p + 8), F32x4::load(p + 12), d);
    // k = S.a a; src = S.rgb c, times S.a for a straight sample
    const F32x4 k = mulInOrder(s[3], colour.a);
    F32x4 r = mulInOrder(s[0], colour.r);
    F32x4 g = mulInOrder(s[1], colour.g);
    F32x4 b = mulInOrder(s[2], colour.b);
    if constexpr ((kWord & kSplatCompositeStraightColour) != 0) {
        r = mulInOrder(r, s[3]);
        g = mulInOrder(g, s[3]);
        b = mulInOrder(b, s[3]);
    }
    const F32x4 rest = F32x4::one() - k;
    if constexpr ((kWord & kSplatCompositeMaxOrOver) != 0) {
        // D' = src + D (1 - k)
        d[0] = addInOrder(r, mulInOrder(d[0], rest));
        d[1] = addInOrder(g, mulInOrder(d[1], rest));
        d[2] = addInOrder(b, mulInOrder(d[2], rest));
    } else {
        // D' = src + D
        d[0] = addInOrder(r, d[0]);
        d[1] = addInOrder(g, d[1]);
        d[2] = addInOrder(b, d[2]);
    }
    d[3] = addInOrder(mulInOrder(d[3], rest), k);  // D.a' = D.a (1 - k) + k
    F32x4 pixels[4];
    transpose4x4(d[0], d[1], d[2], d[3], pixels);
    for (int i = 0; i < 4; ++i) store(pixels[i], p + 4 * i);
}

// One record over its columns xs .. xe of the band (xs <= xe) and rows y0 .. y1: strips of four
// columns, each walked down the box one row at a time.
// NOTE: the target and the source come by value: held in registers, they are not reloaded after
// every store.
template <bool kColour, Sampling kSampling, uint32_t kWord>
void splatRecord(const SplatTarget target, const SplatSource source, const PatternInstance& record,
                 const RecordWalk& walk, int32_t xs, int32_t xe) {
    const SplatColour colour = colourOf(record);
    const SourceAxes axes = sourceAxesOf(source);
    const uint32_t strips = ((uint32_t(xe) - uint32_t(xs)) >> 2) + 1;
    const uint64_t rows = uint64_t(uint32_t(record.y1) - uint32_t(record.y0)) + 1;
    const uint32_t firstRow = tiledY(record.y0, target.log2Width) & target.yMask;
    uint32_t column = tiledX(xs) & target.xMask;
    I32x4 stripU = walk.u.first;
    I32x4 stripV = walk.v.first;
    for (uint32_t j = 0; j < strips; ++j) {
        I32x4 u = stripU;
        I32x4 v = stripV;
        uint32_t row = firstRow;
        for (uint64_t i = 0; i < rows; ++i) {
            if constexpr (kColour) {
                F32x4 s[4];
                sampleColour<kSampling>(source, axes, u, v, s);
                compositeColour<kWord>(target, column + row, s, colour);
            } else {
                compositeGray<kWord>(target, column + row, sampleGray<kSampling>(source, axes, u, v), colour);
            }
            u += walk.u.row;
            v += walk.v.row;
            row = (row + target.rowStep) & target.yMask;
        }
        stripU += walk.u.strip;
        stripV += walk.v.strip;
        column = (column + 64) & target.xMask;
    }
}

using RecordFn = void (*)(SplatTarget, SplatSource, const PatternInstance&, const RecordWalk&, int32_t, int32_t);

// One entry per composite word: the switch over it is taken once per call. The gray entries read
// only bit 0.
template <bool kColour, Sampling kSampling>
inline constexpr std::array<RecordFn, 4> kRecordTable = {
    &splatRecord<kColour, kSampling, 0>,
    &splatRecord<kColour, kSampling, 1>,
    &splatRecord<kColour, kSampling, kColour ? 2 : 0>,
    &splatRecord<kColour, kSampling, kColour ? 3 : 1>,
};

template <bool kColour, Sampling kSampling>
void splatImages(KernelJob* job) {
    const KernelTask* task = job->task;
    const SplatParams& params = *taskParams<SplatParams>(task);
    const PixelFormat format = kColour ? PixelFormat::Rgba32f : PixelFormat::L32f;
    SplatTarget target;
    if (!splatTargetOf(task->output, format, &target) || params.sourceChain == nullptr) return;
    const ImageBuffer* const* chain = params.sourceChain;
    if (chain[0] == nullptr) return;
    // Point sampling reads level 0 only.
    uint32_t levelCount = kSampling == Sampling::Filtered ? params.mipLevelCount : 0;
    if (levelCount > kSplatMaxSourceLevels) levelCount = kSplatMaxSourceLevels;
    const float h = kSampling == Sampling::Filtered ? 0.5f : 0.0f;
    const RecordFn splat = kRecordTable<kColour, kSampling>[params.compositeWord & 3];

    const int32_t bandFirst = params.bandFirst;
    const int32_t bandLast = int32_t(uint32_t(params.bandEnd) - 1);
    forEachRecordInBand(params, bandFirst, bandLast, [&](const PatternInstance& record, int32_t xs, int32_t xe) {
        if (record.y0 > record.y1 || !isSplatMapFinite(record)) return;
        const UnitMap map = unitMapOf(record);
        const uint32_t level = levelCount > 0 ? levelOf(map, chain[0], levelCount) : 0;
        SplatSource source;
        if (!sourceOf(chain[level], format, &source)) return;
        const int32_t dx = int32_t(uint32_t(xs) - uint32_t(record.x0));
        splat(target, source, record, recordWalkOf(map, source, h, dx), xs, xe);
    });
}

}  // namespace

// The scatter always splats into its float image; the integer entries leave an image as it is.
void splatImagesPointL16(KernelJob*) {}
void splatImagesPointRgba8(KernelJob*) {}
void splatImagesFilteredL16(KernelJob*) {}
void splatImagesFilteredRgba8(KernelJob*) {}

void splatImagesPointL32f(KernelJob* job) { splatImages<false, Sampling::Point>(job); }
void splatImagesPointRgba32f(KernelJob* job) { splatImages<true, Sampling::Point>(job); }
void splatImagesFilteredL32f(KernelJob* job) { splatImages<false, Sampling::Filtered>(job); }
void splatImagesFilteredRgba32f(KernelJob* job) { splatImages<true, Sampling::Filtered>(job); }

}  // namespace velnorath
