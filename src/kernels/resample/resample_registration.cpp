// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "kernels/resample/resample_registration.h"

#include "kernels/resample/downsample_2x.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_copy.h"
#include "kernels/resample/tile_format_kernels.h"
#include "kernels/resample/tile_transpose.h"
#include "kernels/resample/transform_sample.h"
#include "kernels/resample/upsample_2x.h"
#include "kernels/resample/upsample_2x_axis.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpImportLinear + 3) && hasKernelSlot(kOpExportLinear + 3) &&
              hasKernelSlot(kOpConvertTileFormat));
static_assert(hasKernelSlot(kOpTransformSample + 3) && hasKernelSlot(kOpUpsample2x + 3) &&
              hasKernelSlot(kOpUpsample2xHorizontal + 3) && hasKernelSlot(kOpUpsample2xVertical + 3) &&
              hasKernelSlot(kOpDownsample2x + 3) && hasKernelSlot(kOpDownsample2xHorizontal + 3) &&
              hasKernelSlot(kOpDownsample2xVertical + 3) && hasKernelSlot(kOpTransposeTile + 3) &&
              hasKernelSlot(kOpCopyTile + 3) && hasKernelSlot(kOpCopyTileAtOffset + 3));

// 0x06 host rows to tiles (import), tiles to host rows (export), per-tile format conversion.
void registerTileFormatKernels() {
    static constexpr KernelFn slots[] = {
        importLinearL16,      // 0x0600 importLinearL16
        importLinearL32f,     // 0x0601 importLinearL32f
        importLinearRgba8,    // 0x0602 importLinearRgba8
        importLinearRgba32f,  // 0x0603 importLinearRgba32f
        exportLinearL16,      // 0x0604 exportLinearL16
        exportLinearL32f,     // 0x0605 exportLinearL32f
        exportLinearRgba8,    // 0x0606 exportLinearRgba8
        exportLinearRgba32f,  // 0x0607 exportLinearRgba32f
        convertTileFormat,    // 0x0608 convertTileFormat
    };
    fillKernelFamily<0x06>(slots);
}

// The tile transposes write their output image directly, so they end their batch chain. Output
// tile (tx, ty) reads input tile (ty, tx): walked down an output tile column, the reads go along
// one input tile row, in memory order.
constexpr KernelSchedulingHints kTranspose{.endsBatch = true, .walksTileColumns = true};

// The 2x reductions read four tiles and write one for a few additions a pixel: their time goes by
// the bytes they move, and their shares are sized by them, which keeps a mip chain's small levels
// of the narrow formats on a few workers. A reduction is flushed ahead: the workers go from one
// level of a mip chain to the next without a wake, and the rendering thread queues every level
// without waiting for the one before.
constexpr KernelSchedulingHints kReduction{.sharesByTileBytes = true, .flushesAhead = true};
// The L32f reduction of both axes, alone in its batch, walks its own rectangles: at 1024 x 1024 the
// runtime's job and call for each of its small tiles cost as much as a tenth of its time.
constexpr KernelSchedulingHints kReductionWalks{
    .walksOwnRectangles = true, .sharesByTileBytes = true, .flushesAhead = true};

// 0x0f affine sampling, 2x enlargement and reduction, tile transposes and tile copies.
void registerResampleKernels() {
    static constexpr KernelSlot slots[] = {
        transformSampleL16,                           // 0x0f00
        transformSampleL32f,                          // 0x0f01
        transformSampleRgba8,                         // 0x0f02
        transformSampleRgba32f,                       // 0x0f03
        upsample2xL16,                                // 0x0f04
        upsample2xL32f,                               // 0x0f05
        upsample2xRgba8,                              // 0x0f06
        upsample2xRgba32f,                            // 0x0f07
        upsample2xHorizontalL16,                      // 0x0f08
        upsample2xHorizontalL32f,                     // 0x0f09
        upsample2xHorizontalRgba8,                    // 0x0f0a
        upsample2xHorizontalRgba32f,                  // 0x0f0b
        upsample2xVerticalL16,                        // 0x0f0c
        upsample2xVerticalL32f,                       // 0x0f0d
        upsample2xVerticalRgba8,                      // 0x0f0e
        upsample2xVerticalRgba32f,                    // 0x0f0f
        {downsample2xL16, kReduction},                // 0x0f10
        {downsample2xL32f, kReductionWalks},          // 0x0f11
        {downsample2xRgba8, kReduction},              // 0x0f12
        {downsample2xRgba32f, kReduction},            // 0x0f13
        {downsample2xHorizontalL16, kReduction},      // 0x0f14
        {downsample2xHorizontalL32f, kReduction},     // 0x0f15
        {downsample2xHorizontalRgba8, kReduction},    // 0x0f16
        {downsample2xHorizontalRgba32f, kReduction},  // 0x0f17
        {downsample2xVerticalL16, kReduction},        // 0x0f18
        {downsample2xVerticalL32f, kReduction},       // 0x0f19
        {downsample2xVerticalRgba8, kReduction},      // 0x0f1a
        {downsample2xVerticalRgba32f, kReduction},    // 0x0f1b
        {transposeTileL16, kTranspose},               // 0x0f1c
        {transposeTileL32f, kTranspose},              // 0x0f1d
        {transposeTileRgba8, kTranspose},             // 0x0f1e
        {transposeTileRgba32f, kTranspose},           // 0x0f1f
        copyTileL16,                                  // 0x0f20
        copyTileL32f,                                 // 0x0f21
        copyTileRgba8,                                // 0x0f22
        copyTileRgba32f,                              // 0x0f23
        copyTileAtOffsetL16,                          // 0x0f24
        copyTileAtOffsetL32f,                         // 0x0f25
        copyTileAtOffsetRgba8,                        // 0x0f26
        copyTileAtOffsetRgba32f,                      // 0x0f27
    };
    fillKernelFamily<0x0f>(slots);
}

}  // namespace velnorath
