// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "kernels/color/color_registration.h"

#include "kernels/color/channel_shuffle.h"
#include "kernels/color/gradient_map.h"
#include "kernels/color/gradient_map_params.h"
#include "kernels/color/grayscale.h"
#include "kernels/color/grayscale_params.h"
#include "kernels/color/hsl_adjust.h"
#include "kernels/color/hsl_params.h"
#include "kernels/color/levels.h"
#include "kernels/color/levels_params.h"
#include "kernels/color/lookup_table.h"
#include "kernels/color/lookup_table_params.h"
#include "kernels/color/normal_map.h"
#include "kernels/color/normal_map_params.h"
#include "kernels/color/uniform_fill.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpGradientMapTable + 3) && hasKernelSlot(kOpGradientMapStep + 3) &&
              hasKernelSlot(kOpReplicateGrayL16ToRgba8));
static_assert(hasKernelSlot(kOpGrayscaleRgba8ToL16) && hasKernelSlot(kOpGrayscaleRgba32fToL32f) &&
              hasKernelSlot(kOpGrayscaleRgba32fToL16) && hasKernelSlot(kOpGrayscaleFlattenRgba8ToL16) &&
              hasKernelSlot(kOpGrayscaleFlattenRgba32fToL16) && hasKernelSlot(kOpGrayscaleFlattenRgba32fToL32f));
static_assert(hasKernelSlot(kOpHslAdjustRgba8) && hasKernelSlot(kOpHslAdjustRgba32f));
static_assert(hasKernelSlot(kOpLevelsGamma + 3) && hasKernelSlot(kOpLevelsLinear + 3) &&
              hasKernelSlot(kOpLevelsUnclampedL16));
static_assert(hasKernelSlot(kOpHeightToNormalL16ToRgba8) && hasKernelSlot(kOpHeightToNormalL32fToRgba32f));
static_assert(hasKernelSlot(kOpShuffleChannels));
static_assert(hasKernelSlot(kOpLookupTable + 3));
static_assert(hasKernelSlot(kOpUniformFill));

// 0x07 gradient map.
void registerGradientMapKernels() {
    static constexpr KernelFn slots[] = {
        gradientMapL16,                  // 0x0700
        gradientMapL32f,                 // 0x0701
        gradientMapL16ToRgba8,           // 0x0702
        gradientMapL32fToRgba32f,        // 0x0703
        gradientMapFullL16,              // 0x0704
        gradientMapPointsL32f,           // 0x0705
        gradientMapFullL16ToRgba8,       // 0x0706
        gradientMapPointsL32fToRgba32f,  // 0x0707
        replicateGrayL16ToRgba8,         // 0x0708
    };
    fillKernelFamily<0x07>(slots);
}

// 0x08 grayscale.
void registerGrayscaleKernels() {
    // The Rgba32f-input kernels walk the rectangles they are given alone.
    constexpr KernelSchedulingHints kWalks{.walksOwnRectangles = true};
    static constexpr KernelSlot slots[] = {
        grayscaleRgba8ToL16,                      // 0x0800
        {grayscaleRgba32fToL32f, kWalks},         // 0x0801
        {grayscaleRgba32fToL16, kWalks},          // 0x0802
        grayscaleFlattenRgba8ToL16,               // 0x0803
        {grayscaleFlattenRgba32fToL16, kWalks},   // 0x0804
        {grayscaleFlattenRgba32fToL32f, kWalks},  // 0x0805
    };
    fillKernelFamily<0x08>(slots);
}

// 0x09 hue, saturation and lightness.
void registerHslAdjustKernels() {
    static constexpr KernelFn slots[] = {
        hslAdjustRgba8,    // 0x0900
        hslAdjustRgba32f,  // 0x0901
    };
    fillKernelFamily<0x09>(slots);
}

// 0x0a levels.
void registerLevelsKernels() {
    static constexpr KernelFn slots[] = {
        levelsGammaL16,       // 0x0a00
        levelsGammaL32f,      // 0x0a01
        levelsGammaRgba8,     // 0x0a02
        levelsGammaRgba32f,   // 0x0a03
        levelsLinearL16,      // 0x0a04
        levelsLinearL32f,     // 0x0a05
        levelsLinearRgba8,    // 0x0a06
        levelsLinearRgba32f,  // 0x0a07
        levelsUnclampedL16,   // 0x0a08
    };
    fillKernelFamily<0x0a>(slots);
}

// 0x0d height to normal map.
void registerNormalMapKernels() {
    static constexpr KernelFn slots[] = {
        heightToNormalL16ToRgba8,     // 0x0d00
        heightToNormalL32fToRgba32f,  // 0x0d01
    };
    fillKernelFamily<0x0d>(slots);
}

// 0x0e channel shuffle.
void registerChannelShuffleKernels() {
    static constexpr KernelFn slots[] = {
        shuffleChannels,  // 0x0e00
    };
    fillKernelFamily<0x0e>(slots);
}

// 0x1c lookup table.
void registerLookupTableKernels() {
    static constexpr KernelFn slots[] = {
        lookupTableL16,      // 0x1c00
        lookupTableL32f,     // 0x1c01
        lookupTableRgba8,    // 0x1c02
        lookupTableRgba32f,  // 0x1c03
    };
    fillKernelFamily<0x1c>(slots);
}

// 0x7f the engine's own ops, which no graph names.
void registerEngineOpKernels() {
    // A fill is done as fast as its bytes are written: a share of it is worth a worker's wake only
    // when it writes as many bytes as the least share of the widest format.
    constexpr KernelSchedulingHints kFill{.sharesByTileBytes = true};
    static constexpr KernelSlot slots[] = {
        {uniformFillKernel, kFill},  // 0x7f00
    };
    fillKernelFamily<0x7f>(slots);
}

}  // namespace velnorath
