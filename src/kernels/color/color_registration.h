// The registration tables of the colour families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerGradientMapKernels();     // 0x07
void registerGrayscaleKernels();       // 0x08
void registerHslAdjustKernels();       // 0x09
void registerLevelsKernels();          // 0x0a
void registerNormalMapKernels();       // 0x0d
void registerChannelShuffleKernels();  // 0x0e
void registerLookupTableKernels();     // 0x1c
void registerEngineOpKernels();        // 0x7f

}  // namespace velnorath
