// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "pattern/pattern_registration.h"

#include "pattern/image_splat.h"
#include "pattern/shape_fill.h"
#include "pattern/shape_fill_params.h"
#include "pattern/shape_splat.h"
#include "pattern/splat_params.h"
#include "pattern/text_composite.h"
#include "pattern/text_params.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpSplatShapesAdd + 3) && hasKernelSlot(kOpSplatShapesMaxOrOver + 3) &&
              hasKernelSlot(kOpSplatImagesPoint + 3) && hasKernelSlot(kOpSplatImagesFiltered + 3));
static_assert(hasKernelSlot(kOpFillShapes + 3) && hasKernelSlot(kOpFillShapesOnColour + 3));
static_assert(hasKernelSlot(kOpPlaceText + 3) && hasKernelSlot(kOpMixText + 3));

// 0x0c pattern splats (shapes) and image splats.
void registerSplatKernels() {
    static constexpr KernelFn slots[] = {
        splatShapesAddL16,           // 0x0c00
        splatShapesAddL32f,          // 0x0c01
        splatShapesAddRgba8,         // 0x0c02
        splatShapesAddRgba32f,       // 0x0c03
        splatShapesMaxL16,           // 0x0c04
        splatShapesMaxL32f,          // 0x0c05
        splatShapesOverRgba8,        // 0x0c06
        splatShapesOverRgba32f,      // 0x0c07
        splatImagesPointL16,         // 0x0c08
        splatImagesPointL32f,        // 0x0c09
        splatImagesPointRgba8,       // 0x0c0a
        splatImagesPointRgba32f,     // 0x0c0b
        splatImagesFilteredL16,      // 0x0c0c
        splatImagesFilteredL32f,     // 0x0c0d
        splatImagesFilteredRgba8,    // 0x0c0e
        splatImagesFilteredRgba32f,  // 0x0c0f
    };
    fillKernelFamily<0x0c>(slots);
}

// 0x18 shape fill: over the output's pixels, or over a uniform background word. Alone in its
// batch a task takes each rectangle in one call (a row of tiles shares its look at the boxes).
void registerShapeFillKernels() {
    constexpr KernelSchedulingHints kWalks{.walksOwnRectangles = true};
    static constexpr KernelSlot slots[] = {
        {fillShapesL16, kWalks},              // 0x1800
        {fillShapesL32f, kWalks},             // 0x1801
        {fillShapesRgba8, kWalks},            // 0x1802
        {fillShapesRgba32f, kWalks},          // 0x1803
        {fillShapesOnColourL16, kWalks},      // 0x1804
        {fillShapesOnColourL32f, kWalks},     // 0x1805
        {fillShapesOnColourRgba8, kWalks},    // 0x1806
        {fillShapesOnColourRgba32f, kWalks},  // 0x1807
    };
    fillKernelFamily<0x18>(slots);
}

// 0x1d text: placed over a uniform background, or mixed over input 0.
void registerTextCompositeKernels() {
    static constexpr KernelFn slots[] = {
        placeTextL16,      // 0x1d00
        placeTextL32f,     // 0x1d01
        placeTextRgba8,    // 0x1d02
        placeTextRgba32f,  // 0x1d03
        mixTextL16,        // 0x1d04
        mixTextL32f,       // 0x1d05
        mixTextRgba8,      // 0x1d06
        mixTextRgba32f,    // 0x1d07
    };
    fillKernelFamily<0x1d>(slots);
}

}  // namespace velnorath
