// 2x enlargement along x and along y. Along x, output tile (tx, ty) comes from source columns
// 8tx - 1 .. 8tx + 8 of source rows 16ty .. 16ty + 15, each row filtered on its own. Along y, it
// comes from source columns 16tx .. 16tx + 15 of rows 8ty - 1 .. 8ty + 8, each column on its own.
// Both take the format from the set-up words and decide the edges once per tile, only on a
// clamped axis.
#include "kernels/resample/upsample_2x_axis.h"

#include "kernels/resample/upsample_blend.h"

namespace velnorath {
namespace {

using upsample::Format;
using upsample::Horizontal;

// Log2 bytes per pixel of a working format, 0 for any other.
uint32_t workingPixelShift(uint32_t format) {
    switch (PixelFormat(format)) {
        case PixelFormat::L16:
            return 1;
        case PixelFormat::Rgba8:
        case PixelFormat::L32f:
            return 2;
        case PixelFormat::Rgba32f:
            return 4;
        // An unknown format gets shift 0 and set-up still completes; the format switch in the tile
        // phase then has no case for it and writes nothing.
        default:
            return 0;
    }
}

// ---- Along x -------------------------------------------------------------------------------------

void writeHorizontalSetup(KernelTask* task) {
    HorizontalEnlargeTaskParams* p = taskParams<HorizontalEnlargeTaskParams>(task);
    const ImageBuffer* source = task->inputs[0];
    // The loops load source pixels in the output's format, so the source has to be stored in that
    // same format. The mask drops all other bits of the format word.
    const uint32_t format = task->output->format & PixelFormatMask;
    const uint32_t shift = workingPixelShift(format);
    const bool isL16 = PixelFormat(format) == PixelFormat::L16;
    const int32_t width = int32_t(imageWidth(source));
    HorizontalEnlargeSetup& s = p->setup;
    // Only NoWrapX is passed on: an output row reads the source row of the same number, so y needs
    // no edge treatment and its mask simply wraps.
    initTiledAddressMasks(&s.source, source, p->params.enlargeFlags & NoWrapX);
    s.passStep = ((64 & s.source.xMask) + 60) << shift;
    s.passXMask = s.source.xMask << shift;
    // Serves both as the wrap mask for group addresses and as the right-edge limit. For W = 16 it
    // is tiledX(12) = 192 pixels, so the group left of column 0 becomes (0 - 64) & 192 = 192,
    // columns 12 to 15.
    s.lastGroupX = tiledX(width - 4) << shift;
    // The x bits are filled with ones so that a carry out of the row bits crosses them. With W =
    // 16, leaving row 15 gives 60 + 4 + 195 = 259, and the row mask leaves 256, the start of the
    // next row of tiles.
    s.rowStep = ((isL16 ? 8 : 4) + tiledX(width - 1)) << shift;
    s.rowMask = s.source.yMask << shift;
    s.passOutputStep = 128u << shift;
    s.pixelShift = shift;
    s.enlargeFlags = p->params.enlargeFlags;
    s.outputFormat = format;
}

// Every source row of the tile (row pairs for L16) into the four output strips of that row.
template <PixelFormat F, bool Left, bool Right>
void horizontalRows(const uint8_t* source, const HorizontalEnlargeSetup& s, uint64_t y, const uint64_t x[4],
                    uint8_t* out) {
    using Fmt = Format<F>;
    constexpr bool isL16 = F == PixelFormat::L16;
    constexpr int steps = isL16 ? 8 : 16;
    // One step fills one strip row, or two for L16: 4 pixels of 2 bytes times 2 rows is 16 bytes,
    // and 8 such steps fill the 128-byte strip.
    constexpr uint32_t stepBytes = isL16 ? 16 : 4u << Fmt::kPixelShift;
    constexpr uint32_t stripBytes = 64u << Fmt::kPixelShift;
    for (int r = 0; r < steps; ++r) {
        typename Fmt::Row h[4];
        Horizontal<F, Left, Right>::run(source + y, x, h);
        for (int k = 0; k < 4; ++k) Fmt::store(out + k * stripBytes + r * stepBytes, h[k]);
        y = (y + s.rowStep) & s.rowMask;
    }
}

// Turns the tile position into four wrapped group addresses and two edge flags. The flags become
// template arguments, so the row loop does not test them again.
template <PixelFormat F>
void horizontalTile(const KernelJob* job, const HorizontalEnlargeSetup& s) {
    constexpr uint32_t shift = Format<F>::kPixelShift;
    const uint8_t* source = job->task->inputs[0]->data;
    const int32_t column = int32_t(job->tileX * 8);
    const uint32_t group = 64u << shift;
    const uint32_t xb = (tiledX(column) << shift) & s.lastGroupX;
    const uint64_t x[4] = {(xb - group) & s.lastGroupX, xb, (xb + group) & s.lastGroupX,
                           (xb + 2 * group) & s.lastGroupX};
    // The column is a multiple of 8, so testing column - 4 instead of column - 1 gives the same
    // answer: only tile column 0 goes negative, and only if the x mask keeps the high bits.
    const bool left = int32_t(tiledX(column - 4) & s.source.xMask) < 0;
    const bool right = int32_t((tiledX(column + 8) & s.source.xMask) << shift) > int32_t(s.lastGroupX);
    const uint64_t y = (uint64_t(tiledY(int32_t(job->tileY * 16), s.source.log2Width)) << shift) & s.rowMask;
    // Both edges hold at once when the clamped source is 8 columns wide, because a single output
    // tile then spans it: column 8 has x part 128, above the limit of 64.
    if (left && right) {
        horizontalRows<F, true, true>(source, s, y, x, job->outputTile);
    } else if (left) {
        horizontalRows<F, true, false>(source, s, y, x, job->outputTile);
    } else if (right) {
        horizontalRows<F, false, true>(source, s, y, x, job->outputTile);
    } else {
        horizontalRows<F, false, false>(source, s, y, x, job->outputTile);
    }
}

// ---- Along y -------------------------------------------------------------------------------------

void writeVerticalSetup(KernelTask* task) {
    VerticalEnlargeTaskParams* p = taskParams<VerticalEnlargeTaskParams>(task);
    const ImageBuffer* source = task->inputs[0];
    const uint32_t format = task->output->format & PixelFormatMask;
    const uint32_t shift = workingPixelShift(format);
    const bool isL16 = PixelFormat(format) == PixelFormat::L16;
    // Only y can be clamped here. The x mask always wraps, so a source narrower than 16 columns
    // repeats its strips across the tile.
    const uint32_t flags = p->params.enlargeFlags & NoWrapY;
    const uint32_t log2w = source->log2Width;
    const int32_t height = int32_t(imageHeight(source));
    VerticalEnlargeSetup& s = p->setup;
    initTiledAddressMasks(&s.source, source, flags);
    s.stripStep = ((s.source.xMask & 64) | 60) << shift;
    s.stripXMask = s.source.xMask << shift;
    s.rowStep = ((isL16 ? 8 : 4) | tiledX(int32_t(imageWidth(source)) - 1)) << shift;
    s.rowYMask = s.source.yMask << shift;
    s.rowWrapMask = (tiledY(height - 1, log2w) & s.source.yMask) << shift;
    // The last tile row starts reading at H - 9, or H - 10 for L16. With H = 64 that is tile row
    // 7, whose first row is 8 * 7 - 1 = 55; tile row 6 starts at 47 and stays below the threshold.
    s.bottomThreshold = flags != 0 ? (tiledY(height - (isL16 ? 10 : 9), log2w) & s.source.yMask) << shift : 0x7FFFFFFFu;
    s.outputStripBytes = 64u << shift;
    s.enlargeFlags = p->params.enlargeFlags;
    s.outputFormat = format;
    s.sourceX = 0;
    s.firstRowOffset = isL16 ? -2 : -1;
    s.pixelShift = shift;
}

// Walks the tile strip by strip: loads a strip's source rows into r, blends them into one output
// strip, then moves four columns right. Unlike the horizontal case, the edge flags are passed as
// ordinary arguments.
template <PixelFormat F>
void verticalTile(const KernelJob* job, const VerticalEnlargeSetup& s) {
    using Fmt = Format<F>;
    constexpr bool isL16 = F == PixelFormat::L16;
    constexpr int rows = isL16 ? 6 : 10;
    constexpr uint32_t shift = Fmt::kPixelShift;
    const uint8_t* source = job->task->inputs[0]->data;
    // The first row's part under the y mask: negative above a clamped top edge, at or above the
    // threshold on a clamped last tile row.
    const int32_t firstRow = int32_t(job->tileY * 8) + s.firstRowOffset;
    // The y mask is applied before the wrap mask because the edge tests need the high bits that
    // wrapping removes. With H = 8 and a clamped y, row -1 is both negative and equal to the
    // threshold, so top and bottom both hold.
    const uint32_t firstY = (tiledY(firstRow, s.source.log2Width) << shift) & s.rowYMask;
    const bool top = int32_t(firstY) < 0;
    const bool bottom = int32_t(firstY) >= int32_t(s.bottomThreshold);
    // Above a clamped top edge this turns row -1 into row H - 1, so the load stays inside the
    // image; the top flag tells the blend about the edge.
    const uint64_t y0 = firstY & s.rowWrapMask;
    uint64_t x = uint64_t(tiledX(int32_t(job->tileX * 16) + int32_t(s.sourceX)) & s.source.xMask) << shift;
    uint8_t* out = job->outputTile;
    for (int k = 0; k < 4; ++k) {
        typename Fmt::Row r[10];
        uint64_t y = y0;
        for (int i = 0; i < rows; ++i) {
            // The x and y parts occupy separate bits, so their sum is the byte address of the
            // strip row.
            r[i] = Fmt::load(source + (x + y));
            y = (y + s.rowStep) & s.rowWrapMask;
        }
        if constexpr (isL16) {
            upsample::verticalStripL16(r, top, bottom, out);
        } else {
            upsample::verticalStrip<F>(r, top, bottom, out);
        }
        out += s.outputStripBytes;
        // The mask clears the filler bits again. For W = 8 the x parts run 0, 64, 0, 64 in pixels.
        x = (x + s.stripStep) & s.stripXMask;
    }
}

}  // namespace

void upsample2xHorizontal(KernelJob* job) {
    // Set-up comes first because the tile code reads the words it writes; one call may carry both
    // phases. It takes only sizes and format from the buffers, no pixels.
    if ((job->phase & PhaseSetup) != 0) writeHorizontalSetup(job->task);
    // The phase test comes first, so a call for set-up alone never reaches the output tile. When
    // zeroTileWithoutInput returns true the tile is finished and the source pointer is not used.
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, job->task->inputs[0])) return;
    const HorizontalEnlargeSetup& s = taskParams<HorizontalEnlargeTaskParams>(job->task)->setup;
    switch (PixelFormat(s.outputFormat)) {
        case PixelFormat::L16:
            horizontalTile<PixelFormat::L16>(job, s);
            break;
        case PixelFormat::Rgba8:
            horizontalTile<PixelFormat::Rgba8>(job, s);
            break;
        case PixelFormat::L32f:
            horizontalTile<PixelFormat::L32f>(job, s);
            break;
        case PixelFormat::Rgba32f:
            horizontalTile<PixelFormat::Rgba32f>(job, s);
            break;
        default:
            break;
    }
}

// Follows the same phase order as upsample2xHorizontal, but with its own parameter record: a task
// set up by one of the two must not be run by the other.
void upsample2xVertical(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) writeVerticalSetup(job->task);
    if ((job->phase & PhaseTile) == 0 || zeroTileWithoutInput(job, job->task->inputs[0])) return;
    const VerticalEnlargeSetup& s = taskParams<VerticalEnlargeTaskParams>(job->task)->setup;
    switch (PixelFormat(s.outputFormat)) {
        case PixelFormat::L16:
            verticalTile<PixelFormat::L16>(job, s);
            break;
        case PixelFormat::Rgba8:
            verticalTile<PixelFormat::Rgba8>(job, s);
            break;
        case PixelFormat::L32f:
            verticalTile<PixelFormat::L32f>(job, s);
            break;
        case PixelFormat::Rgba32f:
            verticalTile<PixelFormat::Rgba32f>(job, s);
            break;
        default:
            break;
    }
}

// The entry does not choose the pixel loop: all four forward unchanged, and the output format
// recorded at set-up decides.
void upsample2xHorizontalL16(KernelJob* job) { upsample2xHorizontal(job); }
void upsample2xHorizontalL32f(KernelJob* job) { upsample2xHorizontal(job); }
void upsample2xHorizontalRgba8(KernelJob* job) { upsample2xHorizontal(job); }
void upsample2xHorizontalRgba32f(KernelJob* job) { upsample2xHorizontal(job); }
// These four are likewise interchangeable among themselves, but not with the horizontal entries.
void upsample2xVerticalL16(KernelJob* job) { upsample2xVertical(job); }
void upsample2xVerticalL32f(KernelJob* job) { upsample2xVertical(job); }
void upsample2xVerticalRgba8(KernelJob* job) { upsample2xVertical(job); }
void upsample2xVerticalRgba32f(KernelJob* job) { upsample2xVertical(job); }

}  // namespace velnorath
