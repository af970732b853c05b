// Each function below is the registration table of its family: one line per slot in index order,
// the line's comment giving the slot's op code and the kernel that belongs there. A slot without
// a kernel holds noOpKernel, its comment saying why.
#include "kernels/filter/filter_registration.h"

#include "kernels/filter/blur_params.h"
#include "kernels/filter/distance_params.h"
#include "kernels/filter/distance_transform.h"
#include "kernels/filter/emboss.h"
#include "kernels/filter/emboss_params.h"
#include "kernels/filter/gradient_aligned_blur.h"
#include "kernels/filter/sharpen.h"
#include "kernels/filter/sharpen_params.h"
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/vertical_blur.h"
#include "runtime/kernel_registry.h"

namespace velnorath {

// Every op code the family headers name, with the last variant of each group, lies in its table.
static_assert(hasKernelSlot(kOpBlurVerticalBox + 3) && hasKernelSlot(kOpBlurVertical3Tap + 3) &&
              hasKernelSlot(kOpBlurHorizontalBox + 3) && hasKernelSlot(kOpBlurHorizontal3Tap + 3) &&
              hasKernelSlot(kOpBlurSeparable + 3));
static_assert(hasKernelSlot(kOpEmboss + 3));
static_assert(hasKernelSlot(kOpBlurSlantedBox + 3) && hasKernelSlot(kOpBlurSlanted3Tap + 3) &&
              hasKernelSlot(kOpBlurSlanted3TapAcross + 3) && hasKernelSlot(kOpBlurSlantedBoxAcrossRgba32f) &&
              hasKernelSlot(kOpBlurSlantedBoxAcrossL32f) && hasKernelSlot(kOpBlurSlantedUnshearAcrossL32f) &&
              hasKernelSlot(kOpBlurSlantedUnshearL32f) && hasKernelSlot(kOpBlurSlantedUnshearRgba32f) &&
              hasKernelSlot(kOpBlurSlantedUnshearRgba8) && hasKernelSlot(kOpBlurSlantedUnshearL16));
static_assert(hasKernelSlot(kOpSharpen + 3) && hasKernelSlot(kOpGradientAlignedBlur + 3));
static_assert(hasKernelSlot(kOpDistanceSeedInit) && hasKernelSlot(kOpDistancePropagate) &&
              hasKernelSlot(kOpDistanceToSeedL16) && hasKernelSlot(kOpDistanceToSeedL32f) &&
              hasKernelSlot(kOpNearestSeedSample + 3));

// The column passes read each row of a strip in groups of 64 strips (16 tiles) in L32f and Rgba8
// and 128 (32 tiles) in L16; in a narrower strip they read one tile at a time, whose rows lie
// W x 16 pixels apart, in the same few cache sets, and wait on memory (over twice the time of the
// wide groups at 4096 x 4096). Rgba32f reads one tile at a time at any width.
constexpr KernelSchedulingHints kColumnPassL16{.log2WideStripTiles = 5};
constexpr KernelSchedulingHints kColumnPass{.log2WideStripTiles = 4};

// The unshears read the box pass's intermediate, written by the batch just before theirs, which
// takes about as long as theirs: they are handed to the workers while that pass runs, so that the
// workers go on to them without a wake.
constexpr KernelSchedulingHints kUnshear{.flushesAhead = true, .flushesAheadAtAnySize = true};

// 0x01 vertical blur: box for extents of at least one pixel, 3-tap below, down the columns, along the
// rows, and both in one trip; slots 0-3 do no work.
void registerVerticalBlurKernels() {
    static constexpr KernelSlot slots[] = {
        noOpKernel,                             // 0x0100 no kernel: never issued
        blurVerticalNoOp1,                      // 0x0101
        blurVerticalNoOp2,                      // 0x0102
        noOpKernel,                             // 0x0103 no kernel: never issued
        {blurVerticalBoxL16, kColumnPassL16},   // 0x0104
        {blurVerticalBoxL32f, kColumnPass},     // 0x0105
        {blurVerticalBoxRgba8, kColumnPass},    // 0x0106
        blurVerticalBoxRgba32f,                 // 0x0107
        {blurVertical3TapL16, kColumnPassL16},  // 0x0108
        {blurVertical3TapL32f, kColumnPass},    // 0x0109
        {blurVertical3TapRgba8, kColumnPass},   // 0x010a
        blurVertical3TapRgba32f,                // 0x010b
        blurHorizontalBoxL16,                   // 0x010c
        blurHorizontalBoxL32f,                  // 0x010d
        blurHorizontalBoxRgba8,                 // 0x010e
        blurHorizontalBoxRgba32f,               // 0x010f
        blurHorizontal3TapL16,                  // 0x0110
        blurHorizontal3TapL32f,                 // 0x0111
        blurHorizontal3TapRgba8,                // 0x0112
        blurHorizontal3TapRgba32f,              // 0x0113
        blurSeparableL16,                       // 0x0114
        blurSeparableL32f,                      // 0x0115
        blurSeparableRgba8,                     // 0x0116
        blurSeparableRgba32f,                   // 0x0117
    };
    fillKernelFamily<0x01>(slots);
}

// 0x02 emboss.
void registerEmbossKernels() {
    static constexpr KernelFn slots[] = {
        embossL16,      // 0x0200
        embossL32f,     // 0x0201
        embossRgba8,    // 0x0202
        embossRgba32f,  // 0x0203
    };
    fillKernelFamily<0x02>(slots);
}

// 0x04 slanted blur: box in the sheared frame, 3-tap in the image frame, 3-tap across it, the
// Rgba32f and L32f boxes of the transposed frame read from the image, the L32f unshear of the
// clamped box across, and the unshears of the clamped boxes down the frame.
void registerSlantedBlurKernels() {
    static constexpr KernelSlot slots[] = {
        blurSlantedBoxL16,                     // 0x0400
        blurSlantedBoxL32f,                    // 0x0401
        blurSlantedBoxRgba8,                   // 0x0402
        blurSlantedBoxRgba32f,                 // 0x0403
        blurSlanted3TapL16,                    // 0x0404
        blurSlanted3TapL32f,                   // 0x0405
        blurSlanted3TapRgba8,                  // 0x0406
        blurSlanted3TapRgba32f,                // 0x0407
        blurSlanted3TapAcrossL16,              // 0x0408
        blurSlanted3TapAcrossL32f,             // 0x0409
        blurSlanted3TapAcrossRgba8,            // 0x040a
        blurSlanted3TapAcrossRgba32f,          // 0x040b
        blurSlantedBoxAcrossRgba32f,           // 0x040c
        blurSlantedBoxAcrossL32f,              // 0x040d
        {unshearSlantedAcrossL32f, kUnshear},  // 0x040e
        {unshearSlantedL32f, kUnshear},        // 0x040f
        {unshearSlantedRgba32f, kUnshear},     // 0x0410
        {unshearSlantedRgba8, kUnshear},       // 0x0411
        {unshearSlantedL16, kUnshear},         // 0x0412
    };
    fillKernelFamily<0x04>(slots);
}

// 0x13 sharpen: the float kernels walk the rectangles they are given alone.
void registerSharpenKernels() {
    constexpr KernelSchedulingHints kWalks{.walksOwnRectangles = true};
    static constexpr KernelSlot slots[] = {
        sharpenL16,                // 0x1300
        {sharpenL32f, kWalks},     // 0x1301
        sharpenRgba8,              // 0x1302
        {sharpenRgba32f, kWalks},  // 0x1303
    };
    fillKernelFamily<0x13>(slots);
}

// 0x14 gradient-aligned blur.
void registerGradientAlignedBlurKernels() {
    static constexpr KernelFn slots[] = {
        gradientAlignedBlurL16,      // 0x1400
        gradientAlignedBlurL32f,     // 0x1401
        gradientAlignedBlurRgba8,    // 0x1402
        gradientAlignedBlurRgba32f,  // 0x1403
    };
    fillKernelFamily<0x14>(slots);
}

// 0x1b distance transform: seeds, jump-flood passes, distance falloff, nearest-seed sampling.
void registerDistanceTransformKernels() {
    static constexpr KernelFn slots[] = {
        distanceSeedInit,          // 0x1b00 distance_flood.cpp
        distancePropagate,         // 0x1b01 distance_flood.cpp
        distanceToSeedL16,         // 0x1b02 distance_final_pass.cpp
        distanceToSeedL32f,        // 0x1b03 distance_final_pass.cpp
        nearestSeedSampleL16,      // 0x1b04 distance_final_pass.cpp
        nearestSeedSampleL32f,     // 0x1b05 distance_final_pass.cpp
        nearestSeedSampleRgba8,    // 0x1b06 distance_final_pass.cpp
        nearestSeedSampleRgba32f,  // 0x1b07 distance_final_pass.cpp
    };
    fillKernelFamily<0x1b>(slots);
}

}  // namespace velnorath
