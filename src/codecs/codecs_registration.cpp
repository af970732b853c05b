// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "codecs/codecs_registration.h"

#include "codecs/bc/bc_decode.h"
#include "codecs/bc/bc_encode.h"
#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg_params.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpDecodeJpegTiles));

// 0x05 block compression: encode 0-4 into Bc1-Bc5 block rows, decode 11-15 back into Rgba8.
void registerBlockCompressionKernels() {
    static constexpr KernelFn slots[] = {
        encodeBc1,   // 0x0500
        encodeBc2,   // 0x0501
        encodeBc3,   // 0x0502
        encodeBc4,   // 0x0503
        encodeBc5,   // 0x0504
        noOpKernel,  // 0x0505 no kernel: never issued
        noOpKernel,  // 0x0506 no kernel: never issued
        noOpKernel,  // 0x0507 no kernel: never issued
        noOpKernel,  // 0x0508 no kernel: never issued
        noOpKernel,  // 0x0509 no kernel: never issued
        noOpKernel,  // 0x050a no kernel: never issued
        decodeBc1,   // 0x050b
        decodeBc2,   // 0x050c
        decodeBc3,   // 0x050d
        decodeBc4,   // 0x050e
        decodeBc5,   // 0x050f
        noOpKernel,  // 0x0510 no kernel: never issued
        noOpKernel,  // 0x0511 no kernel: never issued
        noOpKernel,  // 0x0512 no kernel: never issued
        noOpKernel,  // 0x0513 no kernel: never issued
        noOpKernel,  // 0x0514 no kernel: never issued
        noOpKernel,  // 0x0515 no kernel: never issued
    };
    fillKernelFamily<0x05>(slots);
}

// 0x17 JPEG decode.
void registerJpegDecodeKernels() {
    static constexpr KernelFn slots[] = {
        decodeJpegTiles,  // 0x1700
    };
    fillKernelFamily<0x17>(slots);
}

}  // namespace velnorath
