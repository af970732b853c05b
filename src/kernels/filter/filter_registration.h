// The registration tables of the filter families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerVerticalBlurKernels();         // 0x01
void registerEmbossKernels();               // 0x02
void registerSlantedBlurKernels();          // 0x04
void registerSharpenKernels();              // 0x13
void registerGradientAlignedBlurKernels();  // 0x14
void registerDistanceTransformKernels();    // 0x1b

}  // namespace velnorath
