// The process-wide kernel tables and the lookup from an op code to its entry. The tables are
// filled by the registration tables of the families, which sit beside their kernels.
#include "runtime/kernel_registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "image/image.h"

namespace velnorath {
namespace {

// The family tables, with their slot counts. Every slot holds noOpKernel from load on (constant
// initialisation), so even a lookup before the first context initialisation never gives null.
constinit KernelTableEntry verticalBlurKernels[kernelFamilySlotCount(0x01)];         // 0x01
constinit KernelTableEntry embossKernels[kernelFamilySlotCount(0x02)];               // 0x02
constinit KernelTableEntry slantedBlurKernels[kernelFamilySlotCount(0x04)];          // 0x04
constinit KernelTableEntry blockCompressionKernels[kernelFamilySlotCount(0x05)];     // 0x05
constinit KernelTableEntry tileFormatKernels[kernelFamilySlotCount(0x06)];           // 0x06
constinit KernelTableEntry gradientMapKernels[kernelFamilySlotCount(0x07)];          // 0x07
constinit KernelTableEntry grayscaleKernels[kernelFamilySlotCount(0x08)];            // 0x08
constinit KernelTableEntry hslAdjustKernels[kernelFamilySlotCount(0x09)];            // 0x09
constinit KernelTableEntry levelsKernels[kernelFamilySlotCount(0x0a)];               // 0x0a
constinit KernelTableEntry blendKernels[kernelFamilySlotCount(0x0b)];                // 0x0b
constinit KernelTableEntry splatKernels[kernelFamilySlotCount(0x0c)];                // 0x0c
constinit KernelTableEntry normalMapKernels[kernelFamilySlotCount(0x0d)];            // 0x0d
constinit KernelTableEntry channelShuffleKernels[kernelFamilySlotCount(0x0e)];       // 0x0e
constinit KernelTableEntry resampleKernels[kernelFamilySlotCount(0x0f)];             // 0x0f
constinit KernelTableEntry heightWarpKernels[kernelFamilySlotCount(0x10)];           // 0x10
constinit KernelTableEntry directionalWarpKernels[kernelFamilySlotCount(0x11)];      // 0x11
constinit KernelTableEntry sharpenKernels[kernelFamilySlotCount(0x13)];              // 0x13
constinit KernelTableEntry gradientAlignedBlurKernels[kernelFamilySlotCount(0x14)];  // 0x14
constinit KernelTableEntry reserved15Kernels[kernelFamilySlotCount(0x15)];           // 0x15
constinit KernelTableEntry reserved16Kernels[kernelFamilySlotCount(0x16)];           // 0x16
constinit KernelTableEntry jpegDecodeKernels[kernelFamilySlotCount(0x17)];           // 0x17
constinit KernelTableEntry shapeFillKernels[kernelFamilySlotCount(0x18)];            // 0x18
constinit KernelTableEntry shearKernels[kernelFamilySlotCount(0x19)];                // 0x19
constinit KernelTableEntry axisLookupKernels[kernelFamilySlotCount(0x1a)];           // 0x1a
constinit KernelTableEntry distanceTransformKernels[kernelFamilySlotCount(0x1b)];    // 0x1b
constinit KernelTableEntry lookupTableKernels[kernelFamilySlotCount(0x1c)];          // 0x1c
constinit KernelTableEntry textCompositeKernels[kernelFamilySlotCount(0x1d)];        // 0x1d
constinit KernelTableEntry engineOpKernels[kernelFamilySlotCount(0x7f)];             // 0x7f

struct FamilyTable {
    KernelTableEntry* entries;  // null for a family without table
    uint32_t slotCount;
};

// Table of each of the 128 families (bits 8-14 of an op code); families 0x00, 0x03, 0x12 and 0x1e
// to 0x7e have none.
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
    index[0x7f] = {engineOpKernels, std::size(engineOpKernels)};
    return index;
}
constexpr std::array<FamilyTable, 128> kFamilyIndex = buildFamilyIndex();

constexpr uint32_t familyOf(uint32_t code) { return (code >> 8) & 0x7F; }
constexpr uint32_t slotOf(uint32_t code) { return code & 0xFF; }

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

void setFamilyKernels(uint32_t family, const KernelFn* kernels, uint32_t count) {
    const FamilyTable& table = kFamilyIndex[family & 0x7F];
    for (uint32_t i = 0; i < count && i < table.slotCount; ++i) table.entries[i] = {kernels[i], {}};
}

void setFamilyKernels(uint32_t family, const KernelSlot* slots, uint32_t count) {
    const FamilyTable& table = kFamilyIndex[family & 0x7F];
    for (uint32_t i = 0; i < count && i < table.slotCount; ++i) table.entries[i] = {slots[i].kernel, slots[i].hints};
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

KernelSchedulingHints schedulingHintsFor(uint16_t code) {
    const KernelTableEntry* entry = lookupKernel(code);
    return entry != nullptr ? entry->hints : KernelSchedulingHints{};
}

}  // namespace velnorath
