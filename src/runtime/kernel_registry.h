// The kernel registry: one process-wide table of kernel entry points per op family, indexed by the
// low byte of the op code, and the lookup from an op code to its entry.
//
// An op code is 16 bits: family = bits 8-14, index = bits 0-7; bit 15 is not part of the family.
// Most families hold their kernels in groups of four, one per working format in the order L16,
// L32f, Rgba8, Rgba32f; a planner adds variantForFormat (image.h) to the group's first code.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// The kernel of every slot without one of its own. It leaves a defined output rather than nothing:
// phase 1 does nothing, a rectangle call (phase 2 or 3) zeroes the rectangle's tiles of the task's
// output, a tile call (phase 4) zeroes the 16 x 16 tile at job->outputTile. An output without
// pixel memory is left alone.
void noOpKernel(KernelJob* job);

// One slot of a family table.
struct KernelTableEntry {
    KernelFn kernel = noOpKernel;
};

// Fills every table once per process; later calls return at once. Every context initialisation
// calls it, so the tables are complete before any context renders.
void registerAllKernels();

// The entry of op code `code`, or null when its family has no table or its index is at or beyond
// the family's slot count. Bit 15 is ignored.
const KernelTableEntry* lookupKernel(uint16_t code);

// The kernel of `code`, noOpKernel when the code has no entry: what task builders store, so that a
// code without an entry (a malformed graph's blend mode, say) never makes a call through null.
KernelFn kernelFor(uint16_t code);

// The fillers of the family tables, each writing exactly its own family's slots; registerAllKernels
// calls them in family order.
// NOTE: only registerAllKernels may call them while contexts exist: a table is read without locks
// by every thread that makes or runs kernel tasks.
void registerVerticalBlurKernels();         // 0x01
void registerEmbossKernels();               // 0x02
void registerSlantedBlurKernels();          // 0x04
void registerBlockCompressionKernels();     // 0x05
void registerTileFormatKernels();           // 0x06
void registerGradientMapKernels();          // 0x07
void registerGrayscaleKernels();            // 0x08
void registerHslAdjustKernels();            // 0x09
void registerLevelsKernels();               // 0x0a
void registerBlendKernels();                // 0x0b
void registerSplatKernels();                // 0x0c
void registerNormalMapKernels();            // 0x0d
void registerChannelShuffleKernels();       // 0x0e
void registerResampleKernels();             // 0x0f
void registerHeightWarpKernels();           // 0x10
void registerDirectionalWarpKernels();      // 0x11
void registerSharpenKernels();              // 0x13
void registerGradientAlignedBlurKernels();  // 0x14
void registerReserved15Kernels();           // 0x15
void registerReserved16Kernels();           // 0x16
void registerJpegDecodeKernels();           // 0x17
void registerShapeFillKernels();            // 0x18
void registerShearKernels();                // 0x19
void registerAxisLookupKernels();           // 0x1a
void registerDistanceTransformKernels();    // 0x1b
void registerLookupTableKernels();          // 0x1c
void registerTextCompositeKernels();        // 0x1d

}  // namespace velnorath
