// The registration tables of the pattern families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerSplatKernels();          // 0x0c
void registerShapeFillKernels();      // 0x18
void registerTextCompositeKernels();  // 0x1d

}  // namespace velnorath
