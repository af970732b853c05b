// The registration tables of the codec families: one function per family, filling that family's
// slots of the kernel registry (runtime/kernel_registry.h). registerAllKernels calls them.
#pragma once

namespace velnorath {

void registerBlockCompressionKernels();  // 0x05
void registerJpegDecodeKernels();        // 0x17

}  // namespace velnorath
