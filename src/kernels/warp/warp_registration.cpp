// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "kernels/warp/warp_registration.h"

#include "kernels/warp/axis_lookup.h"
#include "kernels/warp/directional_warp.h"
#include "kernels/warp/height_warp.h"
#include "kernels/warp/shear.h"
#include "kernels/warp/warp_params.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpHeightWarp + 3) && hasKernelSlot(kOpHeightWarpL16HeightL32f) &&
              hasKernelSlot(kOpHeightWarpRgba8HeightL32f));
static_assert(hasKernelSlot(kOpDirectionalWarp + 3));
static_assert(hasKernelSlot(kOpShear + 3) && hasKernelSlot(kOpShearUnit + 1) && hasKernelSlot(kOpShearTransposed + 3) &&
              hasKernelSlot(kOpAxisLookup + 3));

// 0x10 height warp.
void registerHeightWarpKernels() {
    static constexpr KernelFn slots[] = {
        heightWarpL16,              // 0x1000
        heightWarpL32f,             // 0x1001
        heightWarpRgba8,            // 0x1002
        heightWarpRgba32f,          // 0x1003
        heightWarpL16HeightL32f,    // 0x1004
        heightWarpRgba8HeightL32f,  // 0x1005
    };
    fillKernelFamily<0x10>(slots);
}

// Directional warps and axis lookups walk the rectangles they are given alone: their tile calls
// would look up the same source, map and worker for every tile.
constexpr KernelSchedulingHints kWalks{.walksOwnRectangles = true};

// 0x11 directional warp.
void registerDirectionalWarpKernels() {
    static constexpr KernelSlot slots[] = {
        {directionalWarpL16, kWalks},      // 0x1100
        {directionalWarpL32f, kWalks},     // 0x1101
        {directionalWarpRgba8, kWalks},    // 0x1102
        {directionalWarpRgba32f, kWalks},  // 0x1103
    };
    fillKernelFamily<0x11>(slots);
}

// The transposing shears read source tile row tx for output tile (tx, ty): down an output tile
// column, one source tile row in memory order. Not in Rgba32f, whose tiles are a page each: there
// the walk along the output's rows measured faster.
constexpr KernelSchedulingHints kTransposingShear{.walksTileColumns = true};

// 0x19 shear, shear by exactly one pixel per row (gray only), and the shear that transposes.
void registerShearKernels() {
    static constexpr KernelSlot slots[] = {
        shearL16,                                   // 0x1900
        shearL32f,                                  // 0x1901
        shearRgba8,                                 // 0x1902
        shearRgba32f,                               // 0x1903
        shearUnitL16,                               // 0x1904
        shearUnitL32f,                              // 0x1905
        {shearTransposedL16, kTransposingShear},    // 0x1906
        {shearTransposedL32f, kTransposingShear},   // 0x1907
        {shearTransposedRgba8, kTransposingShear},  // 0x1908
        shearTransposedRgba32f,                     // 0x1909
    };
    fillKernelFamily<0x19>(slots);
}

// 0x1a axis lookup.
void registerAxisLookupKernels() {
    static constexpr KernelSlot slots[] = {
        {axisLookupL16, kWalks},      // 0x1a00
        {axisLookupL32f, kWalks},     // 0x1a01
        {axisLookupRgba8, kWalks},    // 0x1a02
        {axisLookupRgba32f, kWalks},  // 0x1a03
    };
    fillKernelFamily<0x1a>(slots);
}

}  // namespace velnorath
