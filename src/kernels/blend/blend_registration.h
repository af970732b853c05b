// The registration tables of the blend families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerBlendKernels();  // 0x0b

}  // namespace velnorath
