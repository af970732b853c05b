// Slanted box passes in L16, L32f and Rgba8 (ops 0x0400-0x0402); the walks are in
// slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxL16(KernelJob* job) { boxPass<PixelFormat::L16, L16Box>(job); }
void blurSlantedBoxL32f(KernelJob* job) { boxPass<PixelFormat::L32f, L32fBox>(job); }
void blurSlantedBoxRgba8(KernelJob* job) { boxPass<PixelFormat::Rgba8, Rgba8Box, Rgba8NarrowBox>(job); }

}  // namespace velnorath
