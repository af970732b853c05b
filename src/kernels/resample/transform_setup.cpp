// Set-up of the affine transform sampler and the tile origin in tiled 32.32 lanes.
#include "kernels/resample/transform_setup.h"

#include <cstring>

#include "image/simd.h"
#include "image/simd_math.h"

namespace velnorath {
namespace {

uint32_t highWord(uint64_t v) { return uint32_t(v >> 32); }
uint64_t lowWord(uint64_t v) { return v & 0xFFFFFFFFu; }

// x lane of a 32.32 value: (tiledX(integer) & x mask | filler) << 32 | fraction.
uint64_t xLaneOf(const TiledAddressMasks& m, uint64_t v, uint32_t filler) {
    const uint32_t part = (tiledX(int32_t(highWord(v))) & m.xMask) | filler;
    return (uint64_t(part) << 32) | lowWord(v);
}
// y lane: (tiledY(integer) & y mask | filler) << 32 | fraction.
uint64_t yLaneOf(const TiledAddressMasks& m, uint64_t v, uint32_t filler) {
    const uint32_t part = (tiledY(int32_t(highWord(v)), m.log2Width) & m.yMask) | filler;
    return (uint64_t(part) << 32) | lowWord(v);
}

// The step lanes of (x, y) with both fillers set; on a wrapping axis a negative step becomes the
// equal step modulo the image size.
TransformLanes stepLanes(const TiledAddressMasks& m, uint64_t x, uint64_t y) {
    return {xLaneOf(m, x, kTransformXFiller), yLaneOf(m, y, tiledXOfLastColumn(m))};
}

// Bit 31 made equal to bit 30: 0x7fffffff (wrap) becomes all ones, a no-wrap limit is unchanged.
uint32_t limitTestWord(uint32_t limit) { return (limit & 0x7FFFFFFFu) | ((limit << 1) & 0x80000000u); }

}  // namespace

int64_t toFixed32(float v) {
    // m = |v|; i = trunc(m); f = trunc((m - i) 2^31), both float operations exact.
    const float m = absScalar(v);
    const int32_t i = truncateToInt32(m);
    const int32_t f = truncateToInt32((m - float(i)) * 2147483648.0f);
    // magnitude = i 2^32 + 2 f, negated when v < 0 (-0.0 and NaN are not).
    uint64_t magnitude = (uint64_t(uint32_t(i)) << 32) + (uint64_t(uint32_t(f)) << 1);
    if (v < 0.0f) magnitude = 0 - magnitude;
    return int64_t(magnitude);
}

void setupTransformSampler(KernelTask* task) {
    TransformSampler* s = taskTransformSampler(task);
    // NOTE: bits above bit 2 would index past the table of pixel loops; they are dropped here.
    const uint32_t flags = task->edgeMode & kTransformFlagBits;
    s->switchIndex = flags;

    initTiledAddressMasks(&s->masks, task->inputs[0], flags);
    const TiledAddressMasks& m = s->masks;
    s->borderValue = taskParams<ResampleParams>(task)->borderValue;

    AffineMatrix8 matrix;
    std::memcpy(&matrix, task->inputs[2]->data, sizeof(matrix));
    // Unsigned 64-bit arithmetic throughout: the sums wrap like the lanes do.
    const uint64_t ux = uint64_t(toFixed32(matrix.a));
    const uint64_t vx = uint64_t(toFixed32(matrix.b));
    const uint64_t uy = uint64_t(toFixed32(matrix.c));
    const uint64_t vy = uint64_t(toFixed32(matrix.d));
    const uint64_t tx = uint64_t(toFixed32(matrix.tx));
    const uint64_t ty = uint64_t(toFixed32(matrix.ty));

    // S = T + (U + V) / 2: the map at the centre (0.5, 0.5) of output pixel (0, 0); the shift is
    // arithmetic and exact, both addends being even. Bilinear starts half a pixel up and left, so
    // that the integer part names the upper-left tap and the fraction weighs the other taps.
    uint64_t sx = tx + uint64_t(int64_t(ux + vx) >> 1);
    uint64_t sy = ty + uint64_t(int64_t(uy + vy) >> 1);
    if ((flags & kResampleBilinear) != 0) {
        sx -= 0x80000000u;
        sy -= 0x80000000u;
    }
    s->columnStepPlain[0] = int64_t(ux);
    s->columnStepPlain[1] = int64_t(uy);
    s->rowStepPlain[0] = int64_t(vx);
    s->rowStepPlain[1] = int64_t(vy);
    s->startPlain[0] = int64_t(sx);
    s->startPlain[1] = int64_t(sy);

    s->rowStep = stepLanes(m, vx, vy);
    s->columnStep = stepLanes(m, ux, uy);
    s->twoColumnStep = stepLanes(m, ux << 1, uy << 1);
    s->fourColumnStep = stepLanes(m, ux << 2, uy << 2);

    s->xLaneMask = (uint64_t(m.xMask) << 32) | 0xFFFFFFFFu;
    s->yLaneMask = (uint64_t(m.yMask) << 32) | 0xFFFFFFFFu;
    s->xLimitTest = limitTestWord(m.xLimit);
    s->yLimitTest = limitTestWord(m.yLimit);
    s->xPlusOne = m.xStep;
    s->yPlusOne = m.yStep;
}

TransformLanes beginTransformTile(const KernelJob* job) {
    const TransformSampler* s = taskTransformSampler(job->task);
    const uint64_t u = uint64_t(job->tileX) * 16;
    const uint64_t v = uint64_t(job->tileY) * 16;
    // P = S + u U + v V, exact modulo 2^64 (the two's-complement product equals the product of
    // the magnitudes with the sign restored).
    const uint64_t px =
        uint64_t(s->startPlain[0]) + u * uint64_t(s->columnStepPlain[0]) + v * uint64_t(s->rowStepPlain[0]);
    const uint64_t py =
        uint64_t(s->startPlain[1]) + u * uint64_t(s->columnStepPlain[1]) + v * uint64_t(s->rowStepPlain[1]);
    return {xLaneOf(s->masks, px, 0), yLaneOf(s->masks, py, 0)};
}

}  // namespace velnorath
