// 2x enlargement in both axes. A tile (tx, ty) of the output depends only on source columns
// 8tx - 1 .. 8tx + 8 and rows 8ty - 1 .. 8ty + 8: each of those ten rows is filtered horizontally
// once into the four output strips, and the vertical pass then makes the two output rows on
// either side of each near row. Edges are decided once per tile and only on a clamped axis; on a
// wrapping axis the masked addresses wrap by themselves.
#include "kernels/resample/upsample_2x.h"

#include "kernels/resample/upsample_blend.h"

namespace velnorath {
namespace {

using upsample::Format;
using upsample::Horizontal;

constexpr bool isIntegerFormat(PixelFormat f) { return f == PixelFormat::L16 || f == PixelFormat::Rgba8; }

// Log2 of the unit of words 9-14: bytes for the integer kernels, pixels for the float ones.
template <PixelFormat F>
constexpr uint32_t kWordShift = isIntegerFormat(F) ? Format<F>::kPixelShift : 0;

template <PixelFormat F>
void writeEnlargeSetup(KernelTask* task) {
    constexpr bool isL16 = F == PixelFormat::L16;
    constexpr uint32_t ws = kWordShift<F>;
    EnlargeTaskParams* p = taskParams<EnlargeTaskParams>(task);
    const ImageBuffer* source = task->inputs[0];
    const uint32_t flags = p->params.enlargeFlags & (NoWrapX | NoWrapY);
    const uint32_t log2w = source->log2Width;
    const int32_t height = int32_t(imageHeight(source));
    EnlargeSetup& s = p->setup;
    initTiledAddressMasks(&s.source, source, flags);
    const uint32_t lastX = tiledX(int32_t(imageWidth(source)) - 1);
    s.passStep = (isL16 ? (64 & s.source.xMask) + 60 : 62) << ws;
    s.passXMask = s.source.xMask << ws;
    s.lastColumnX = lastX << ws;
    s.rowStep = ((isL16 ? 8 : 4) + lastX) << ws;
    s.rowWrapMask = tiledY(height - 1, log2w) << ws;
    // NOTE: 0x7FFFFFFF stays unshifted: shifted to bytes it would turn negative and put every tile
    // on a bottom edge.
    s.bottomThreshold =
        (flags & NoWrapY) != 0 ? (tiledY(height - (isL16 ? 10 : 9), log2w) & s.source.yMask) << ws : 0x7FFFFFFFu;
    if constexpr (isIntegerFormat(F)) s.pixelShift = ws;
}

// The horizontal pass over the tile's source rows: ten single rows from 8ty - 1, or for L16 six
// row pairs from 8ty - 2. h[k][r] is strip k of row (pair) r.
template <PixelFormat F, bool Left, bool Right>
void filterRows(const uint8_t* source, const EnlargeSetup& s, uint32_t y, const uint64_t x[4],
                typename Format<F>::Row h[4][10]) {
    constexpr uint32_t toBytes = Format<F>::kPixelShift - kWordShift<F>;
    constexpr int rows = F == PixelFormat::L16 ? 6 : 10;
    for (int r = 0; r < rows; ++r) {
        typename Format<F>::Row strips[4];
        Horizontal<F, Left, Right>::run(source + (uint64_t(y) << toBytes), x, strips);
        for (int k = 0; k < 4; ++k) h[k][r] = strips[k];
        y = (y + s.rowStep) & s.rowWrapMask;
    }
}

template <PixelFormat F>
void upsampleTile(const KernelJob* job) {
    using Row = typename Format<F>::Row;
    constexpr bool isL16 = F == PixelFormat::L16;
    constexpr uint32_t ws = kWordShift<F>;
    constexpr uint32_t toBytes = Format<F>::kPixelShift - ws;
    const KernelTask* task = job->task;
    const EnlargeSetup& s = taskParams<EnlargeTaskParams>(task)->setup;
    const uint8_t* source = task->inputs[0]->data;
    const uint32_t log2w = s.source.log2Width;
    const int32_t column = int32_t(job->tileX * 8);

    // Groups a, b, c, d: columns 8tx - 4 .. 8tx + 11, wrapped into the image (word 11 holds the
    // group bits of the x part).
    const uint32_t group = 64u << ws;
    const uint32_t xb = (tiledX(column) << ws) & s.lastColumnX;
    const uint32_t xw[4] = {(xb - group) & s.lastColumnX, xb, (xb + group) & s.lastColumnX,
                            (xb + 2 * group) & s.lastColumnX};
    uint64_t x[4];
    for (int k = 0; k < 4; ++k) x[k] = uint64_t(xw[k]) << toBytes;

    // A clamped axis keeps the high bits under its mask: column -1 stays negative, column W
    // stays above the last column's part.
    const bool left = int32_t(tiledX(column - 1) & s.source.xMask) < 0;
    const bool right = int32_t((tiledX(column + 8) & s.source.xMask) << ws) > int32_t(s.lastColumnX);
    const int32_t firstRow = int32_t(job->tileY * 8) - (isL16 ? 2 : 1);
    const uint32_t firstY = tiledY(firstRow, log2w) & s.source.yMask;
    const bool top = int32_t(firstY) < 0;
    const bool bottom = int32_t(firstY << ws) >= int32_t(s.bottomThreshold);

    const uint32_t y = (tiledY(firstRow, log2w) << ws) & s.rowWrapMask;
    Row h[4][10];
    if (left && right) {
        filterRows<F, true, true>(source, s, y, x, h);
    } else if (left) {
        filterRows<F, true, false>(source, s, y, x, h);
    } else if (right) {
        filterRows<F, false, true>(source, s, y, x, h);
    } else {
        filterRows<F, false, false>(source, s, y, x, h);
    }

    constexpr uint32_t stripBytes = 64u << Format<F>::kPixelShift;
    for (int k = 0; k < 4; ++k) {
        if constexpr (isL16) {
            upsample::verticalStripL16(h[k], top, bottom, job->outputTile + k * stripBytes);
        } else {
            upsample::verticalStrip<F>(h[k], top, bottom, job->outputTile + k * stripBytes);
        }
    }
}

template <PixelFormat F>
void upsample2x(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) writeEnlargeSetup<F>(job->task);
    if ((job->phase & PhaseTile) != 0 && !zeroTileWithoutInput(job, job->task->inputs[0])) upsampleTile<F>(job);
}

}  // namespace

void upsample2xL16(KernelJob* job) { upsample2x<PixelFormat::L16>(job); }
void upsample2xL32f(KernelJob* job) { upsample2x<PixelFormat::L32f>(job); }
void upsample2xRgba8(KernelJob* job) { upsample2x<PixelFormat::Rgba8>(job); }
void upsample2xRgba32f(KernelJob* job) { upsample2x<PixelFormat::Rgba32f>(job); }

}  // namespace velnorath
