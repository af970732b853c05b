// The process-wide kernel tables, their fillers and the lookup from an op code to its entry. Each
// filler below is the registration table of its family: one line per slot in index order, the
// line's comment giving the slot's op code and the kernel that belongs there. A slot whose kernel
// is not built yet holds noOpKernel until its family's code replaces it on that line.
#include "runtime/kernel_registry.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>

#include "codecs/bc/bc_encode.h"
#include "codecs/jpeg_params.h"
#include "image/channel_shuffle.h"
#include "image/image.h"
#include "image/tile_format_conversion.h"
#include "image/tile_import_export.h"
#include "image/tile_transpose.h"
#include "kernels/blend/blend_gray.h"
#include "kernels/blend/blend_kernels.h"
#include "kernels/blend/blend_params.h"
#include "kernels/color/gradient_map.h"
#include "kernels/color/gradient_map_params.h"
#include "kernels/color/grayscale.h"
#include "kernels/color/grayscale_params.h"
#include "kernels/color/hsl_adjust.h"
#include "kernels/color/hsl_params.h"
#include "kernels/color/levels.h"
#include "kernels/color/levels_params.h"
#include "kernels/color/lookup_table.h"
#include "kernels/color/lookup_table_params.h"
#include "kernels/color/normal_map.h"
#include "kernels/color/normal_map_params.h"
#include "kernels/filter/blur_params.h"
#include "kernels/filter/distance_params.h"
#include "kernels/filter/distance_transform.h"
#include "kernels/filter/emboss.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/gradient_aligned_blur.h"
#include "kernels/filter/sharpen.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/vertical_blur.h"
#include "kernels/resample/downsample_2x.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_copy.h"
#include "kernels/resample/transform_sample.h"
#include "kernels/resample/upsample_2x.h"
#include "kernels/resample/upsample_2x_axis.h"
#include "kernels/warp/axis_lookup.h"
#include "kernels/warp/directional_warp.h"
#include "kernels/warp/height_warp.h"
#include "kernels/warp/shear.h"
#include "kernels/warp/warp_params.h"
#include "pattern/shape_fill_params.h"
#include "pattern/splat_params.h"
#include "pattern/text_params.h"

namespace velnorath {
namespace {

// The family tables, with their slot counts. Every slot holds noOpKernel from load on (constant
// initialisation), so even a lookup before the first context initialisation never gives null.
constinit KernelTableEntry verticalBlurKernels[12];        // 0x01
constinit KernelTableEntry embossKernels[4];               // 0x02
constinit KernelTableEntry slantedBlurKernels[8];          // 0x04
constinit KernelTableEntry blockCompressionKernels[22];    // 0x05
constinit KernelTableEntry tileFormatKernels[9];           // 0x06
constinit KernelTableEntry gradientMapKernels[9];          // 0x07
constinit KernelTableEntry grayscaleKernels[6];            // 0x08
constinit KernelTableEntry hslAdjustKernels[2];            // 0x09
constinit KernelTableEntry levelsKernels[9];               // 0x0a
constinit KernelTableEntry blendKernels[52];               // 0x0b
constinit KernelTableEntry splatKernels[16];               // 0x0c
constinit KernelTableEntry normalMapKernels[2];            // 0x0d
constinit KernelTableEntry channelShuffleKernels[1];       // 0x0e
constinit KernelTableEntry resampleKernels[40];            // 0x0f
constinit KernelTableEntry heightWarpKernels[6];           // 0x10
constinit KernelTableEntry directionalWarpKernels[4];      // 0x11
constinit KernelTableEntry sharpenKernels[4];              // 0x13
constinit KernelTableEntry gradientAlignedBlurKernels[4];  // 0x14
constinit KernelTableEntry reserved15Kernels[5];           // 0x15
constinit KernelTableEntry reserved16Kernels[1];           // 0x16
constinit KernelTableEntry jpegDecodeKernels[1];           // 0x17
constinit KernelTableEntry shapeFillKernels[4];            // 0x18
constinit KernelTableEntry shearKernels[6];                // 0x19
constinit KernelTableEntry axisLookupKernels[4];           // 0x1a
constinit KernelTableEntry distanceTransformKernels[8];    // 0x1b
constinit KernelTableEntry lookupTableKernels[4];          // 0x1c
constinit KernelTableEntry textCompositeKernels[8];        // 0x1d

struct FamilyTable {
    KernelTableEntry* entries;  // null for a family without table
    uint32_t slotCount;
};

// Table of each of the 128 families (bits 8-14 of an op code); families 0x00, 0x03, 0x12 and 0x1e
// to 0x7f have none.
constexpr std::array<FamilyTable, 128> buildFamilyIndex() {
    std::array<FamilyTable, 128> index{};
    index[0x01] = {verticalBlurKernels, std::size(verticalBlurKernels)};
    index[0x02] = {embossKernels, std::size(embossKernels)};
    index[0x04] = {slantedBlurKernels, std::size(slantedBlurKernels)};
    index[0x05] = {blockCompressionKernels, std::size(blockCompressionKernels)};
    index[0x06] = {tileFormatKernels, std::size(tileFormatKernels)};
    index[0x07] = {gradientMapKernels, std::size(gradientMapKernels)};
    index[0x08] = {grayscaleKernels, std::size(grayscaleKernels)};
    index[0x09] = {hslAdjustKernels, std::size(hslAdjustKernels)};
    index[0x0a] = {levelsKernels, std::size(levelsKernels)};
    index[0x0b] = {blendKernels, std::size(blendKernels)};
    index[0x0c] = {splatKernels, std::size(splatKernels)};
    index[0x0d] = {normalMapKernels, std::size(normalMapKernels)};
    index[0x0e] = {channelShuffleKernels, std::size(channelShuffleKernels)};
    index[0x0f] = {resampleKernels, std::size(resampleKernels)};
    index[0x10] = {heightWarpKernels, std::size(heightWarpKernels)};
    index[0x11] = {directionalWarpKernels, std::size(directionalWarpKernels)};
    index[0x13] = {sharpenKernels, std::size(sharpenKernels)};
    index[0x14] = {gradientAlignedBlurKernels, std::size(gradientAlignedBlurKernels)};
    index[0x15] = {reserved15Kernels, std::size(reserved15Kernels)};
    index[0x16] = {reserved16Kernels, std::size(reserved16Kernels)};
    index[0x17] = {jpegDecodeKernels, std::size(jpegDecodeKernels)};
    index[0x18] = {shapeFillKernels, std::size(shapeFillKernels)};
    index[0x19] = {shearKernels, std::size(shearKernels)};
    index[0x1a] = {axisLookupKernels, std::size(axisLookupKernels)};
    index[0x1b] = {distanceTransformKernels, std::size(distanceTransformKernels)};
    index[0x1c] = {lookupTableKernels, std::size(lookupTableKernels)};
    index[0x1d] = {textCompositeKernels, std::size(textCompositeKernels)};
    return index;
}
constexpr std::array<FamilyTable, 128> kFamilyIndex = buildFamilyIndex();

constexpr uint32_t familyOf(uint32_t code) { return (code >> 8) & 0x7F; }
constexpr uint32_t slotOf(uint32_t code) { return code & 0xFF; }

constexpr bool hasSlot(uint32_t code) { return slotOf(code) < kFamilyIndex[familyOf(code)].slotCount; }

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasSlot(kOpBlurVerticalBox + 3) && hasSlot(kOpBlurVertical3Tap + 3));
static_assert(hasSlot(kOpEmboss + 3));
static_assert(hasSlot(kOpImportLinear + 3) && hasSlot(kOpExportLinear + 3) && hasSlot(kOpConvertTileFormat));
static_assert(hasSlot(kOpBlurSlantedBox + 3) && hasSlot(kOpBlurSlanted3Tap + 3));
static_assert(hasSlot(kOpGradientMapTable + 3) && hasSlot(kOpGradientMapStep + 3) &&
              hasSlot(kOpReplicateGrayL16ToRgba8));
static_assert(hasSlot(kOpGrayscaleRgba8ToL16) && hasSlot(kOpGrayscaleRgba32fToL32f) &&
              hasSlot(kOpGrayscaleRgba32fToL16) && hasSlot(kOpGrayscaleFlattenRgba8ToL16) &&
              hasSlot(kOpGrayscaleFlattenRgba32fToL16) && hasSlot(kOpGrayscaleFlattenRgba32fToL32f));
static_assert(hasSlot(kOpHslAdjustRgba8) && hasSlot(kOpHslAdjustRgba32f));
static_assert(hasSlot(kOpLevelsGamma + 3) && hasSlot(kOpLevelsLinear + 3) && hasSlot(kOpLevelsUnclampedL16));
static_assert(hasSlot(blendOpCode(BlendOp::PremultipliedOver, 3)));
static_assert(hasSlot(kOpSplatShapesAdd + 3) && hasSlot(kOpSplatShapesMaxOrOver + 3) &&
              hasSlot(kOpSplatImagesPoint + 3) && hasSlot(kOpSplatImagesFiltered + 3));
static_assert(hasSlot(kOpHeightToNormalL16ToRgba8) && hasSlot(kOpHeightToNormalL32fToRgba32f));
static_assert(hasSlot(kOpTransformSample + 3) && hasSlot(kOpUpsample2x + 3) && hasSlot(kOpUpsample2xHorizontal + 3) &&
              hasSlot(kOpUpsample2xVertical + 3) && hasSlot(kOpDownsample2x + 3) &&
              hasSlot(kOpDownsample2xHorizontal + 3) && hasSlot(kOpDownsample2xVertical + 3) &&
              hasSlot(kOpTransposeTile + 3) && hasSlot(kOpCopyTile + 3) && hasSlot(kOpCopyTileAtOffset + 3));
static_assert(hasSlot(kOpHeightWarp + 3) && hasSlot(kOpHeightWarpL16HeightL32f) &&
              hasSlot(kOpHeightWarpRgba8HeightL32f));
static_assert(hasSlot(kOpDirectionalWarp + 3) && hasSlot(kOpSharpen + 3) && hasSlot(kOpGradientAlignedBlur + 3) &&
              hasSlot(kOpDecodeJpegTiles) && hasSlot(kOpFillShapes + 3));
static_assert(hasSlot(kOpShear + 3) && hasSlot(kOpShearUnit + 1) && hasSlot(kOpAxisLookup + 3));
static_assert(hasSlot(kOpDistanceSeedInit) && hasSlot(kOpDistancePropagate) && hasSlot(kOpDistanceToSeedL16) &&
              hasSlot(kOpDistanceToSeedL32f) && hasSlot(kOpNearestSeedSample + 3));
static_assert(hasSlot(kOpLookupTable + 3) && hasSlot(kOpPlaceText + 3) && hasSlot(kOpMixText + 3));

// A filler's list has exactly its table's slot count, or this does not compile.
template <std::size_t N>
void fillTable(KernelTableEntry (&table)[N], const KernelFn (&slots)[N]) {
    for (std::size_t i = 0; i < N; ++i) table[i].kernel = slots[i];
}

// Zeroes tiles x0 to x1 - 1 of the tile rows y0 to y1 - 1 of the task's output. The tiles of one
// tile row are contiguous in the tiled layout, so each row of the rectangle is one run of bytes.
// An image narrower or lower than 16 pixels is one tile; no run passes the image's last byte.
void clearTileRectangle(const KernelJob* job) {
    ImageBuffer* output = job->task->output;
    if (!imageHasData(output)) return;
    const uint32_t lw = output->log2Width;
    const uint32_t lh = output->log2Height;
    const uint32_t bits = formatBitsLog2(output->format);
    const uint64_t imageBytes = imageByteSize(output);
    const uint64_t rowPixels = uint64_t(1) << (lw + 4);
    const uint32_t tileRows = 1u << (lh - std::min(lh, 4u));
    const uint64_t begin = std::min(uint64_t(job->x0) << 8, rowPixels);
    const uint64_t end = std::min(uint64_t(job->x1) << 8, rowPixels);
    if (begin >= end) return;
    const uint32_t y1 = std::min(job->y1, tileRows);
    for (uint32_t ty = job->y0; ty < y1; ++ty) {
        const uint64_t first = std::min(((ty * rowPixels + begin) << bits) >> 3, imageBytes);
        const uint64_t last = std::min(((ty * rowPixels + end) << bits) >> 3, imageBytes);
        std::memset(output->data + first, 0, last - first);
    }
}

// Zeroes the 16 x 16 tile at job->outputTile (the output's own tile or a chain's scratch tile) in
// the output's format; an image smaller than a tile is cleared whole and no further.
void clearTile(const KernelJob* job) {
    const ImageBuffer* output = job->task->output;
    if (job->outputTile == nullptr || output == nullptr) return;
    const uint64_t tileBytes = (uint64_t(256) << formatBitsLog2(output->format)) >> 3;
    std::memset(job->outputTile, 0, std::min(tileBytes, imageByteSize(output)));
}

}  // namespace

void noOpKernel(KernelJob* job) {
    if ((job->phase & PhaseRectangle) != 0) clearTileRectangle(job);
    if ((job->phase & PhaseTile) != 0) clearTile(job);
}

// ---- Family registration tables ------------------------------------------------------------------

// 0x01 vertical blur: box for extents of at least one pixel, 3-tap below; slots 0-3 do no work.
void registerVerticalBlurKernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,               // 0x0100 no kernel: never issued
        blurVerticalNoOp1,        // 0x0101
        blurVerticalNoOp2,        // 0x0102
        noOpKernel,               // 0x0103 no kernel: never issued
        blurVerticalBoxL16,       // 0x0104
        blurVerticalBoxL32f,      // 0x0105
        blurVerticalBoxRgba8,     // 0x0106
        blurVerticalBoxRgba32f,   // 0x0107
        blurVertical3TapL16,      // 0x0108
        blurVertical3TapL32f,     // 0x0109
        blurVertical3TapRgba8,    // 0x010a
        blurVertical3TapRgba32f,  // 0x010b
    };
    fillTable(verticalBlurKernels, slots);
}

// 0x02 emboss.
void registerEmbossKernels() {
    static constexpr KernelFn slots[] = {
        embossL16,      // 0x0200
        embossL32f,     // 0x0201
        embossRgba8,    // 0x0202
        embossRgba32f,  // 0x0203
    };
    fillTable(embossKernels, slots);
}

// 0x04 slanted blur: box in the sheared frame, 3-tap in the image frame.
void registerSlantedBlurKernels() {
    static constexpr KernelFn slots[] = {
        blurSlantedBoxL16,       // 0x0400
        blurSlantedBoxL32f,      // 0x0401
        blurSlantedBoxRgba8,     // 0x0402
        blurSlantedBoxRgba32f,   // 0x0403
        blurSlanted3TapL16,      // 0x0404
        blurSlanted3TapL32f,     // 0x0405
        blurSlanted3TapRgba8,    // 0x0406
        blurSlanted3TapRgba32f,  // 0x0407
    };
    fillTable(slantedBlurKernels, slots);
}

// 0x05 block compression: encode 0-4 into Bc1-Bc5 block rows, decode 11-15 back into Rgba8.
void registerBlockCompressionKernels() {
    static constexpr KernelFn slots[] = {
        encodeBc1,   // 0x0500
        encodeBc2,   // 0x0501
        encodeBc3,   // 0x0502
        encodeBc4,   // 0x0503
        encodeBc5,   // 0x0504
        noOpKernel,  // 0x0505 no kernel: never issued
        noOpKernel,  // 0x0506 no kernel: never issued
        noOpKernel,  // 0x0507 no kernel: never issued
        noOpKernel,  // 0x0508 no kernel: never issued
        noOpKernel,  // 0x0509 no kernel: never issued
        noOpKernel,  // 0x050a no kernel: never issued
        noOpKernel,  // 0x050b decodeBc1
        noOpKernel,  // 0x050c decodeBc2
        noOpKernel,  // 0x050d decodeBc3
        noOpKernel,  // 0x050e decodeBc4
        noOpKernel,  // 0x050f decodeBc5
        noOpKernel,  // 0x0510 no kernel: never issued
        noOpKernel,  // 0x0511 no kernel: never issued
        noOpKernel,  // 0x0512 no kernel: never issued
        noOpKernel,  // 0x0513 no kernel: never issued
        noOpKernel,  // 0x0514 no kernel: never issued
        noOpKernel,  // 0x0515 no kernel: never issued
    };
    fillTable(blockCompressionKernels, slots);
}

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
    fillTable(tileFormatKernels, slots);
}

// 0x07 gradient map.
void registerGradientMapKernels() {
    static constexpr KernelFn slots[] = {
        gradientMapL16,                  // 0x0700
        gradientMapL32f,                 // 0x0701
        gradientMapL16ToRgba8,           // 0x0702
        gradientMapL32fToRgba32f,        // 0x0703
        gradientMapFullL16,              // 0x0704
        gradientMapPointsL32f,           // 0x0705
        gradientMapFullL16ToRgba8,       // 0x0706
        gradientMapPointsL32fToRgba32f,  // 0x0707
        replicateGrayL16ToRgba8,         // 0x0708
    };
    fillTable(gradientMapKernels, slots);
}

// 0x08 grayscale.
void registerGrayscaleKernels() {
    static constexpr KernelFn slots[] = {
        grayscaleRgba8ToL16,            // 0x0800
        grayscaleRgba32fToL32f,         // 0x0801
        grayscaleRgba32fToL16,          // 0x0802
        grayscaleFlattenRgba8ToL16,     // 0x0803
        grayscaleFlattenRgba32fToL16,   // 0x0804
        grayscaleFlattenRgba32fToL32f,  // 0x0805
    };
    fillTable(grayscaleKernels, slots);
}

// 0x09 hue, saturation and lightness.
void registerHslAdjustKernels() {
    static constexpr KernelFn slots[] = {
        hslAdjustRgba8,    // 0x0900
        hslAdjustRgba32f,  // 0x0901
    };
    fillTable(hslAdjustKernels, slots);
}

// 0x0a levels.
void registerLevelsKernels() {
    static constexpr KernelFn slots[] = {
        levelsGammaL16,       // 0x0a00
        levelsGammaL32f,      // 0x0a01
        levelsGammaRgba8,     // 0x0a02
        levelsGammaRgba32f,   // 0x0a03
        levelsLinearL16,      // 0x0a04
        levelsLinearL32f,     // 0x0a05
        levelsLinearRgba8,    // 0x0a06
        levelsLinearRgba32f,  // 0x0a07
        levelsUnclampedL16,   // 0x0a08
    };
    fillTable(levelsKernels, slots);
}

// 0x0b blend: slot 4 x BlendOp + variant.
void registerBlendKernels() {
    static constexpr KernelFn slots[] = {
        blendCopyL16Entry,                   // 0x0b00
        blendCopyL32fEntry,                  // 0x0b01
        blendCopyRgba8Entry,                 // 0x0b02
        blendCopyRgba32fEntry,               // 0x0b03
        blendAddL16Entry,                    // 0x0b04
        blendAddL32fEntry,                   // 0x0b05
        blendAddRgba8Entry,                  // 0x0b06
        blendAddRgba32fEntry,                // 0x0b07
        blendSubtractL16Entry,               // 0x0b08
        blendSubtractL32fEntry,              // 0x0b09
        blendSubtractRgba8Entry,             // 0x0b0a
        blendSubtractRgba32fEntry,           // 0x0b0b
        blendMultiplyL16Entry,               // 0x0b0c
        blendMultiplyL32fEntry,              // 0x0b0d
        blendMultiplyRgba8Entry,             // 0x0b0e
        blendMultiplyRgba32fEntry,           // 0x0b0f
        blendAddSubL16Entry,                 // 0x0b10
        blendAddSubL32fEntry,                // 0x0b11
        blendAddSubRgba8Entry,               // 0x0b12
        blendAddSubRgba32fEntry,             // 0x0b13
        blendMaxL16Entry,                    // 0x0b14
        blendMaxL32fEntry,                   // 0x0b15
        blendMaxRgba8Entry,                  // 0x0b16
        blendMaxRgba32fEntry,                // 0x0b17
        blendMinL16Entry,                    // 0x0b18
        blendMinL32fEntry,                   // 0x0b19
        blendMinRgba8Entry,                  // 0x0b1a
        blendMinRgba32fEntry,                // 0x0b1b
        noOpKernel,                          // 0x0b1c no kernel: LerpAll is colour only, never issued
        noOpKernel,                          // 0x0b1d no kernel: LerpAll is colour only, never issued
        blendLerpAllRgba8Entry,              // 0x0b1e
        blendLerpAllRgba32fEntry,            // 0x0b1f
        blendDivideL16Entry,                 // 0x0b20
        blendDivideL32fEntry,                // 0x0b21
        blendDivideRgba8Entry,               // 0x0b22
        blendDivideRgba32fEntry,             // 0x0b23
        blendOverlayL16Entry,                // 0x0b24
        blendOverlayL32fEntry,               // 0x0b25
        blendOverlayRgba8Entry,              // 0x0b26
        blendOverlayRgba32fEntry,            // 0x0b27
        blendScreenL16Entry,                 // 0x0b28
        blendScreenL32fEntry,                // 0x0b29
        blendScreenRgba8Entry,               // 0x0b2a
        blendScreenRgba32fEntry,             // 0x0b2b
        blendSoftLightL16Entry,              // 0x0b2c
        blendSoftLightL32fEntry,             // 0x0b2d
        blendSoftLightRgba8Entry,            // 0x0b2e
        blendSoftLightRgba32fEntry,          // 0x0b2f
        noOpKernel,                          // 0x0b30 no kernel: PremultipliedOver is colour only, never issued
        noOpKernel,                          // 0x0b31 no kernel: PremultipliedOver is colour only, never issued
        blendPremultipliedOverRgba8Entry,    // 0x0b32
        blendPremultipliedOverRgba32fEntry,  // 0x0b33
    };
    fillTable(blendKernels, slots);
}

// 0x0c pattern splats (shapes) and image splats.
void registerSplatKernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x0c00 splatShapesAddL16
        noOpKernel,  // 0x0c01 splatShapesAddL32f
        noOpKernel,  // 0x0c02 splatShapesAddRgba8
        noOpKernel,  // 0x0c03 splatShapesAddRgba32f
        noOpKernel,  // 0x0c04 splatShapesMaxL16
        noOpKernel,  // 0x0c05 splatShapesMaxL32f
        noOpKernel,  // 0x0c06 splatShapesOverRgba8
        noOpKernel,  // 0x0c07 splatShapesOverRgba32f
        noOpKernel,  // 0x0c08 splatImagesClippedL16
        noOpKernel,  // 0x0c09 splatImagesClippedL32f
        noOpKernel,  // 0x0c0a splatImagesClippedRgba8
        noOpKernel,  // 0x0c0b splatImagesClippedRgba32f
        noOpKernel,  // 0x0c0c splatImagesWrappedL16
        noOpKernel,  // 0x0c0d splatImagesWrappedL32f
        noOpKernel,  // 0x0c0e splatImagesWrappedRgba8
        noOpKernel,  // 0x0c0f splatImagesWrappedRgba32f
    };
    fillTable(splatKernels, slots);
}

// 0x0d height to normal map.
void registerNormalMapKernels() {
    static constexpr KernelFn slots[] = {
        heightToNormalL16ToRgba8,     // 0x0d00
        heightToNormalL32fToRgba32f,  // 0x0d01
    };
    fillTable(normalMapKernels, slots);
}

// 0x0e channel shuffle.
void registerChannelShuffleKernels() {
    static constexpr KernelFn slots[] = {
        shuffleChannels,  // 0x0e00
    };
    fillTable(channelShuffleKernels, slots);
}

// 0x0f affine sampling, 2x enlargement and reduction, tile transposes and tile copies.
void registerResampleKernels() {
    static constexpr KernelFn slots[] = {
        transformSampleL16,             // 0x0f00
        transformSampleL32f,            // 0x0f01
        transformSampleRgba8,           // 0x0f02
        transformSampleRgba32f,         // 0x0f03
        upsample2xL16,                  // 0x0f04
        upsample2xL32f,                 // 0x0f05
        upsample2xRgba8,                // 0x0f06
        upsample2xRgba32f,              // 0x0f07
        upsample2xHorizontalL16,        // 0x0f08
        upsample2xHorizontalL32f,       // 0x0f09
        upsample2xHorizontalRgba8,      // 0x0f0a
        upsample2xHorizontalRgba32f,    // 0x0f0b
        upsample2xVerticalL16,          // 0x0f0c
        upsample2xVerticalL32f,         // 0x0f0d
        upsample2xVerticalRgba8,        // 0x0f0e
        upsample2xVerticalRgba32f,      // 0x0f0f
        downsample2xL16,                // 0x0f10
        downsample2xL32f,               // 0x0f11
        downsample2xRgba8,              // 0x0f12
        downsample2xRgba32f,            // 0x0f13
        downsample2xHorizontalL16,      // 0x0f14
        downsample2xHorizontalL32f,     // 0x0f15
        downsample2xHorizontalRgba8,    // 0x0f16
        downsample2xHorizontalRgba32f,  // 0x0f17
        downsample2xVerticalL16,        // 0x0f18
        downsample2xVerticalL32f,       // 0x0f19
        downsample2xVerticalRgba8,      // 0x0f1a
        downsample2xVerticalRgba32f,    // 0x0f1b
        transposeTileL16,               // 0x0f1c
        transposeTileL32f,              // 0x0f1d
        transposeTileRgba8,             // 0x0f1e
        transposeTileRgba32f,           // 0x0f1f
        copyTileL16,                    // 0x0f20
        copyTileL32f,                   // 0x0f21
        copyTileRgba8,                  // 0x0f22
        copyTileRgba32f,                // 0x0f23
        copyTileAtOffsetL16,            // 0x0f24
        copyTileAtOffsetL32f,           // 0x0f25
        copyTileAtOffsetRgba8,          // 0x0f26
        copyTileAtOffsetRgba32f,        // 0x0f27
    };
    fillTable(resampleKernels, slots);
}

// 0x10 height warp.
void registerHeightWarpKernels() {
    static constexpr KernelFn slots[] = {
        heightWarpL16,              // 0x1000
        heightWarpL32f,             // 0x1001
        heightWarpRgba8,            // 0x1002
        heightWarpRgba32f,          // 0x1003
        heightWarpL16HeightL32f,    // 0x1004
        heightWarpRgba8HeightL32f,  // 0x1005
    };
    fillTable(heightWarpKernels, slots);
}

// 0x11 directional warp.
void registerDirectionalWarpKernels() {
    static constexpr KernelFn slots[] = {
        directionalWarpL16,      // 0x1100
        directionalWarpL32f,     // 0x1101
        directionalWarpRgba8,    // 0x1102
        directionalWarpRgba32f,  // 0x1103
    };
    fillTable(directionalWarpKernels, slots);
}

// 0x13 sharpen.
void registerSharpenKernels() {
    static constexpr KernelFn slots[] = {
        sharpenL16,      // 0x1300
        sharpenL32f,     // 0x1301
        sharpenRgba8,    // 0x1302
        sharpenRgba32f,  // 0x1303
    };
    fillTable(sharpenKernels, slots);
}

// 0x14 gradient-aligned blur.
void registerGradientAlignedBlurKernels() {
    static constexpr KernelFn slots[] = {
        gradientAlignedBlurL16,      // 0x1400
        gradientAlignedBlurL32f,     // 0x1401
        gradientAlignedBlurRgba8,    // 0x1402
        gradientAlignedBlurRgba32f,  // 0x1403
    };
    fillTable(gradientAlignedBlurKernels, slots);
}

// 0x15 reserved: slots without kernels.
void registerReserved15Kernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1500 no kernel: never issued
        noOpKernel,  // 0x1501 no kernel: never issued
        noOpKernel,  // 0x1502 no kernel: never issued
        noOpKernel,  // 0x1503 no kernel: never issued
        noOpKernel,  // 0x1504 no kernel: never issued
    };
    fillTable(reserved15Kernels, slots);
}

// 0x16 reserved: a slot without a kernel.
void registerReserved16Kernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1600 no kernel: never issued
    };
    fillTable(reserved16Kernels, slots);
}

// 0x17 JPEG decode.
void registerJpegDecodeKernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1700 decodeJpegTiles
    };
    fillTable(jpegDecodeKernels, slots);
}

// 0x18 shape fill.
void registerShapeFillKernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1800 fillShapesL16
        noOpKernel,  // 0x1801 fillShapesL32f
        noOpKernel,  // 0x1802 fillShapesRgba8
        noOpKernel,  // 0x1803 fillShapesRgba32f
    };
    fillTable(shapeFillKernels, slots);
}

// 0x19 shear, and shear by exactly one pixel per row (gray only).
void registerShearKernels() {
    static constexpr KernelFn slots[] = {
        shearL16,       // 0x1900
        shearL32f,      // 0x1901
        shearRgba8,     // 0x1902
        shearRgba32f,   // 0x1903
        shearUnitL16,   // 0x1904
        shearUnitL32f,  // 0x1905
    };
    fillTable(shearKernels, slots);
}

// 0x1a axis lookup.
void registerAxisLookupKernels() {
    static constexpr KernelFn slots[] = {
        axisLookupL16,      // 0x1a00
        axisLookupL32f,     // 0x1a01
        axisLookupRgba8,    // 0x1a02
        axisLookupRgba32f,  // 0x1a03
    };
    fillTable(axisLookupKernels, slots);
}

// 0x1b distance transform: seeds, jump-flood passes, distance falloff, nearest-seed sampling.
void registerDistanceTransformKernels() {
    static constexpr KernelFn slots[] = {
        distanceSeedInit,          // 0x1b00
        distancePropagate,         // 0x1b01
        distanceToSeedL16,         // 0x1b02
        distanceToSeedL32f,        // 0x1b03
        nearestSeedSampleL16,      // 0x1b04
        nearestSeedSampleL32f,     // 0x1b05
        nearestSeedSampleRgba8,    // 0x1b06
        nearestSeedSampleRgba32f,  // 0x1b07
    };
    fillTable(distanceTransformKernels, slots);
}

// 0x1c lookup table.
void registerLookupTableKernels() {
    static constexpr KernelFn slots[] = {
        lookupTableL16,      // 0x1c00
        lookupTableL32f,     // 0x1c01
        lookupTableRgba8,    // 0x1c02
        lookupTableRgba32f,  // 0x1c03
    };
    fillTable(lookupTableKernels, slots);
}

// 0x1d text: placed over a uniform background, or mixed over input 0.
void registerTextCompositeKernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1d00 placeTextL16
        noOpKernel,  // 0x1d01 placeTextL32f
        noOpKernel,  // 0x1d02 placeTextRgba8
        noOpKernel,  // 0x1d03 placeTextRgba32f
        noOpKernel,  // 0x1d04 mixTextL16
        noOpKernel,  // 0x1d05 mixTextL32f
        noOpKernel,  // 0x1d06 mixTextRgba8
        noOpKernel,  // 0x1d07 mixTextRgba32f
    };
    fillTable(textCompositeKernels, slots);
}

// ---- Registry ------------------------------------------------------------------------------------

// NOTE: filled once per process: a second context initialised while another renders must not
// write the tables the other context's workers are reading.
void registerAllKernels() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerVerticalBlurKernels();
        registerEmbossKernels();
        registerSlantedBlurKernels();
        registerBlockCompressionKernels();
        registerTileFormatKernels();
        registerGradientMapKernels();
        registerGrayscaleKernels();
        registerHslAdjustKernels();
        registerLevelsKernels();
        registerBlendKernels();
        registerSplatKernels();
        registerNormalMapKernels();
        registerChannelShuffleKernels();
        registerResampleKernels();
        registerHeightWarpKernels();
        registerDirectionalWarpKernels();
        registerSharpenKernels();
        registerGradientAlignedBlurKernels();
        registerReserved15Kernels();
        registerReserved16Kernels();
        registerJpegDecodeKernels();
        registerShapeFillKernels();
        registerShearKernels();
        registerAxisLookupKernels();
        registerDistanceTransformKernels();
        registerLookupTableKernels();
        registerTextCompositeKernels();
    });
}

const KernelTableEntry* lookupKernel(uint16_t code) {
    const FamilyTable& family = kFamilyIndex[familyOf(code)];
    const uint32_t slot = slotOf(code);
    return slot < family.slotCount ? &family.entries[slot] : nullptr;
}

KernelFn kernelFor(uint16_t code) {
    const KernelTableEntry* entry = lookupKernel(code);
    return entry != nullptr ? entry->kernel : noOpKernel;
}

}  // namespace velnorath
