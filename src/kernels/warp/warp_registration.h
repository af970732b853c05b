// The registration tables of the warp families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerHeightWarpKernels();       // 0x10
void registerDirectionalWarpKernels();  // 0x11
void registerShearKernels();            // 0x19
void registerAxisLookupKernels();       // 0x1a

}  // namespace velnorath
