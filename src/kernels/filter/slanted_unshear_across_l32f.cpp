// The unshear of the clamped L32f box pass across (op 0x040e): the double-width intermediate read
// back into the node image by the arithmetic of the bilinear affine sampling for its map, but by
// whole strip rows. Output column x reads intermediate rows x and x + 1 along one run: all of its
// pixels share the fraction of P(x), and its column moves by one a row, so four output rows are one
// window of two strip rows, four output columns one 4 x 4 transpose of their windows.
#include <cstdint>

#include "image/image.h"
#include "image/simd.h"
#include "image/tiled_layout.h"
#include "kernels/filter/blur_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_blur_frame.h"
#include "kernels/filter/slanted_unshear.h"
#include "runtime/kernel_task.h"

namespace velnorath {

namespace {

using slanted_blur::outputStripRow;
using slanted_unshear::setupOf;
using slanted_unshear::UnshearSetup;

bool holdsL32f(const ImageBuffer* image) {
    return pixelFormatOf(image->format) == PixelFormat::L32f && !isHostLayout(image);
}

// The affine sampling's start and steps for the map (x, y) -> (a x + y + tx, x): its column step is
// q(a), its row step q(1) = 2^32, and it starts half a pixel up and left of the centre of pixel
// (0, 0); along y it starts at exactly 0 and steps by one row per column, so its row fraction is 0.
void setUpUnshear(KernelTask* task) {
    UnshearSetup* s = setupOf(task);
    slanted_unshear::setSamplingSteps(*taskParams<SlantedUnshearParams>(task), s);
    const ImageBuffer* input = task->inputs[0];
    const ImageBuffer* output = task->output;
    const bool fits = holdsL32f(input) && holdsL32f(output) && output->log2Width >= 4 && output->log2Height >= 4 &&
                      input->log2Width == output->log2Height + 1 && input->log2Height == output->log2Width;
    s->valid = fits ? 1u : 0u;
}

// Rows y .. y + 15 of one output column: the taps s00, s10 of its first row's strips `upper`
// (pixels n .. n + 4 of strips 0 .. 4, n known when compiled) and s01, s11 of the next row's
// `lower`, mixed as the bilinear sampling mixes them, wy being 0.
template <int kN>
void unshearColumn(const uint8_t* const upper[5], const uint8_t* const lower[5], F32x4 wx, F32x4 out[4]) {
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
        const F32x4 u0 = F32x4::load(upper[k]), u1 = F32x4::load(upper[k + 1]);
        const F32x4 l0 = F32x4::load(lower[k]), l1 = F32x4::load(lower[k + 1]);
        const F32x4 s00 = concatLanes<kN>(u0, u1), s10 = concatLanes<kN + 1>(u0, u1);
        const F32x4 s01 = concatLanes<kN>(l0, l1), s11 = concatLanes<kN + 1>(l0, l1);
        out[k] = slanted_unshear::mixAtRowFraction0(s00, s10, s01, s11, wx);
    }
}

// The intermediate's rows, strips modulo its width.
struct IntermediateRows {
    const uint8_t* data;
    uint32_t log2Width;
    uint32_t columnMask;  // 2W - 1
    uint32_t stripMask;   // 2W / 4 - 1
    uint32_t rowMask;     // H - 1

    // Row `row` of the five strips from the one holding `column` on.
    void stripsFrom(uint32_t column, uint32_t row, const uint8_t* strips[5]) const {
        const uint32_t strip = column >> 2;
        const uint64_t rowOffset = uint64_t(tiledY(int32_t(row), log2Width));
        // NOTE: unrolled so that the pointers stay in registers; -O2 keeps the loop rolled.
#pragma GCC unroll 5
        for (uint32_t g = 0; g < 5; ++g)
            strips[g] = data + ((uint64_t((strip + g) & stripMask) << 6 | rowOffset) << 2);
    }
};

// Output columns x .. x + 3 over rows y .. y + 15: each column's four windows, then four transposes
// into the output's strip rows.
void unshearBlock(const IntermediateRows& in, const UnshearSetup& s, uint8_t* outData, uint32_t log2OutputWidth,
                  uint32_t x, uint32_t y) {
    F32x4 columns[4][4];
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t column = x + i;
        const uint64_t p = s.start + uint64_t(column) * s.step;
        const uint32_t c = (uint32_t(p >> 32) + y) & in.columnMask;
        // wx = (bits 16-31 of P) x 2^-16, exact.
        const F32x4 wx = F32x4::broadcast(float(uint32_t(p) >> 16)) * F32x4::oneOver65536();
        const uint8_t* upper[5];
        const uint8_t* lower[5];
        in.stripsFrom(c, column & in.rowMask, upper);
        in.stripsFrom(c, (column + 1) & in.rowMask, lower);
        switch (c & 3) {
            case 0:
                unshearColumn<0>(upper, lower, wx, columns[i]);
                break;
            case 1:
                unshearColumn<1>(upper, lower, wx, columns[i]);
                break;
            case 2:
                unshearColumn<2>(upper, lower, wx, columns[i]);
                break;
            default:
                unshearColumn<3>(upper, lower, wx, columns[i]);
                break;
        }
    }
    // Row y + 4k + j of the strip holds lane j of window k of each of the four columns.
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
        F32x4 rows[4];
        transpose4x4(columns[0][k], columns[1][k], columns[2][k], columns[3][k], rows);
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) store(rows[j], outputStripRow<2>(outData, log2OutputWidth, x, y + 4 * k + j));
    }
}

}  // namespace

// A range kernel: the output columns [16 x0, 16 x1) over the whole height, band by band so that the
// intermediate's rows are read along their lines and the output in the order it is stored.
void unshearSlantedAcrossL32f(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpUnshear(job->task);
    uint8_t* outData = slanted_unshear::unshearOutput(job, 2);
    if (outData == nullptr) return;
    const ImageBuffer* output = job->task->output;
    const UnshearSetup& s = *setupOf(job->task);
    const ImageBuffer* input = job->task->inputs[0];
    const uint32_t c0 = 16 * job->x0, c1 = 16 * job->x1;
    const IntermediateRows in{input->data, input->log2Width, (1u << input->log2Width) - 1,
                              ((1u << input->log2Width) >> 2) - 1, (1u << input->log2Height) - 1};
    const uint32_t height = 1u << output->log2Height;
    for (uint32_t y = 0; y < height; y += 16) {
        for (uint32_t x = c0; x < c1; x += 4) unshearBlock(in, s, outData, output->log2Width, x, y);
    }
}

}  // namespace velnorath
