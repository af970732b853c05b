#include "engine/kernel_registration.h"

#include <mutex>

#include "codecs/codecs_registration.h"
#include "kernels/blend/blend_registration.h"
#include "kernels/color/color_registration.h"
#include "kernels/filter/filter_registration.h"
#include "kernels/resample/resample_registration.h"
#include "kernels/warp/warp_registration.h"
#include "pattern/pattern_registration.h"
#include "runtime/kernel_registry.h"

namespace velnorath {
namespace {

// 0x15 reserved: slots without kernels.
void registerReserved15Kernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1500 no kernel: never issued
        noOpKernel,  // 0x1501 no kernel: never issued
        noOpKernel,  // 0x1502 no kernel: never issued
        noOpKernel,  // 0x1503 no kernel: never issued
        noOpKernel,  // 0x1504 no kernel: never issued
    };
    fillKernelFamily<0x15>(slots);
}

// 0x16 reserved: a slot without a kernel.
void registerReserved16Kernels() {
    static constexpr KernelFn slots[] = {
        noOpKernel,  // 0x1600 no kernel: never issued
    };
    fillKernelFamily<0x16>(slots);
}

}  // namespace

// NOTE: filled once per process: a second context initialised while another renders must not
// write the tables the other context's workers are reading.
void registerAllKernels() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerVerticalBlurKernels();
        registerEmbossKernels();
        registerSlantedBlurKernels();
        registerBlockCompressionKernels();
        registerTileFormatKernels();
        registerGradientMapKernels();
        registerGrayscaleKernels();
        registerHslAdjustKernels();
        registerLevelsKernels();
        registerBlendKernels();
        registerSplatKernels();
        registerNormalMapKernels();
        registerChannelShuffleKernels();
        registerResampleKernels();
        registerHeightWarpKernels();
        registerDirectionalWarpKernels();
        registerSharpenKernels();
        registerGradientAlignedBlurKernels();
        registerReserved15Kernels();
        registerReserved16Kernels();
        registerJpegDecodeKernels();
        registerShapeFillKernels();
        registerShearKernels();
        registerAxisLookupKernels();
        registerDistanceTransformKernels();
        registerLookupTableKernels();
        registerTextCompositeKernels();
        registerEngineOpKernels();
    });
}

}  // namespace velnorath
