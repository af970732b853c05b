// The kernel registry: one process-wide table of kernel entry points per op family, indexed by the
// low byte of the op code, and the lookup from an op code to its entry.
//
// An op code is 16 bits: family = bits 8-14, index = bits 0-7; bit 15 is not part of the family.
// Most families hold their kernels in groups of four, one per working format in the order L16,
// L32f, Rgba8, Rgba32f; a planner adds variantForFormat (image.h) to the group's first code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// The kernel of every slot without one of its own. It leaves a defined output rather than nothing:
// phase 1 does nothing, a rectangle call (phase 2 or 3) zeroes the rectangle's tiles of the task's
// output, a tile call (phase 4) zeroes the 16 x 16 tile at job->outputTile. An output without
// pixel memory is left alone.
void noOpKernel(KernelJob* job);

// How the runtime schedules the tasks of one op, beyond its scheduling class. A family declares
// these beside its kernels; the runtime reads them by the task's op code.
struct KernelSchedulingHints {
    // Log2 of the least strip width, in tiles, at which a range kernel cut into vertical strips
    // runs at full speed; 0 when any width does (see planBatchGrid).
    uint8_t log2WideStripTiles = 0;
    // The kernel writes its output image directly instead of through the job's output tile, so
    // nothing may chain behind it: its batch is flushed as soon as it joins.
    bool endsBatch = false;
    // A per-tile kernel whose rectangle is walked down its tile columns rather than along its tile
    // rows: the kernel reads the input tile row of its output tile's column (the tile transposes),
    // and going down a column keeps those reads in one input tile row.
    bool walksTileColumns = false;
    // A per-tile kernel that, alone in its batch, takes each rectangle in one call (phase 2) and
    // walks its tiles itself, which saves the job and the call of every tile; in a chain it still
    // gets one call a tile. Only the kernel registered for the op code is called so.
    bool walksOwnRectangles = false;
    // A memory-bound kernel whose time goes by the bytes its tiles move: the context's minimum of
    // output tiles a share is counted in tiles of the widest working format (Rgba32f), and an output
    // of a narrower format gives each share as many more tiles as its tiles are smaller, so that a
    // share is worth the wake of a worker in every format (see flushKernelBatch).
    bool sharesByTileBytes = false;
    // A per-tile kernel alone in its batch that may be flushed while the batches before it still
    // run: its shares, rather than the rendering thread, wait for those batches to finish before
    // they take a rectangle. The workers that ran the batch before then find the next one already
    // queued and go on without a wake (a mip chain's small levels, each read by the next; see
    // flushKernelBatch for the largest output flushed so).
    bool flushesAhead = false;
    // With flushesAhead: an output of any size is flushed ahead, not only the small ones (a pass
    // whose batch before it is about as long as its own, so that the waits stay short).
    bool flushesAheadAtAnySize = false;
};

// One slot of a family table.
struct KernelTableEntry {
    KernelFn kernel = noOpKernel;
    KernelSchedulingHints hints{};
};

// One line of a family's registration list: a kernel and its hints.
struct KernelSlot {
    KernelFn kernel;
    KernelSchedulingHints hints{};
    // Implicit, so that a line naming only its kernel reads as in a list of kernels.
    constexpr KernelSlot(KernelFn slotKernel, KernelSchedulingHints slotHints = {})
        : kernel(slotKernel), hints(slotHints) {}
};

// The entry of op code `code`, or null when its family has no table or its index is at or beyond
// the family's slot count. Bit 15 is ignored.
const KernelTableEntry* lookupKernel(uint16_t code);

// The kernel of `code`, noOpKernel when the code has no entry: what task builders store, so that a
// code without an entry (a malformed graph's blend mode, say) never makes a call through null.
KernelFn kernelFor(uint16_t code);

// The scheduling hints of `code`, the defaults (no hint) when the code has no entry.
KernelSchedulingHints schedulingHintsFor(uint16_t code);

// The slot count of each family's table, by family (bits 8-14 of an op code); 0 for a family
// without table.
constexpr uint32_t kernelFamilySlotCount(uint32_t family) {
    switch (family) {
        case 0x01:
            return 24;  // box and three-tap blurs, down the columns, along the rows and both at once
        case 0x02:
            return 4;  // emboss
        case 0x04:
            return 19;  // slanted blur
        case 0x05:
            return 22;  // block compression
        case 0x06:
            return 9;  // tile format
        case 0x07:
            return 9;  // gradient map
        case 0x08:
            return 6;  // grayscale
        case 0x09:
            return 2;  // hue, saturation and lightness
        case 0x0a:
            return 9;  // levels
        case 0x0b:
            return 52;  // blend
        case 0x0c:
            return 16;  // splats
        case 0x0d:
            return 2;  // normal map
        case 0x0e:
            return 1;  // channel shuffle
        case 0x0f:
            return 40;  // resampling
        case 0x10:
            return 6;  // height warp
        case 0x11:
            return 4;  // directional warp
        case 0x13:
            return 4;  // sharpen
        case 0x14:
            return 4;  // gradient-aligned blur
        case 0x15:
            return 5;  // reserved
        case 0x16:
            return 1;  // reserved
        case 0x17:
            return 1;  // JPEG decode
        case 0x18:
            return 8;  // shape fill, over the output's pixels and over a uniform background word
        case 0x19:
            return 10;  // shear
        case 0x1a:
            return 4;  // axis lookup
        case 0x1b:
            return 8;  // distance transform
        case 0x1c:
            return 4;  // lookup table
        case 0x1d:
            return 8;  // text composite
        case 0x7f:
            return 1;  // the engine's own ops: the uniform fill
        default:
            return 0;
    }
}

// Whether op code `code` has an entry in its family's table. Bit 15 is ignored.
constexpr bool hasKernelSlot(uint32_t code) { return (code & 0xFF) < kernelFamilySlotCount((code >> 8) & 0x7F); }

// Writes the kernels of a family's slots 0 .. count - 1, in index order, with default hints (or
// the hints given); slots past the table are not written. The registration table of each family
// calls it through fillKernelFamily.
// NOTE: only registerAllKernels (engine/kernel_registration.h) may fill tables while contexts
// exist: a table is read without locks by every thread that makes or runs kernel tasks.
void setFamilyKernels(uint32_t family, const KernelFn* kernels, uint32_t count);
void setFamilyKernels(uint32_t family, const KernelSlot* slots, uint32_t count);

// Fills every slot of family Family from its list, which must name exactly one kernel per slot
// (noOpKernel for a slot without one), or this does not compile. A list of KernelSlot lines gives
// each slot its hints as well.
template <uint32_t Family, std::size_t N>
void fillKernelFamily(const KernelFn (&slots)[N]) {
    static_assert(N == kernelFamilySlotCount(Family), "a family's list names every slot of its table");
    setFamilyKernels(Family, slots, uint32_t(N));
}
template <uint32_t Family, std::size_t N>
void fillKernelFamily(const KernelSlot (&slots)[N]) {
    static_assert(N == kernelFamilySlotCount(Family), "a family's list names every slot of its table");
    setFamilyKernels(Family, slots, uint32_t(N));
}

}  // namespace velnorath
