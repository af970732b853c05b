// The registration tables of the resampling and tile format families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerTileFormatKernels();  // 0x06
void registerResampleKernels();    // 0x0f

}  // namespace velnorath
