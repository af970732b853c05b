// Slanted box passes in Rgba32f (ops 0x0403 and 0x040c, the latter read across the input); the
// walks are in slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxRgba32f(KernelJob* job) { boxPass<PixelFormat::Rgba32f, Rgba32fBox>(job); }
void blurSlantedBoxAcrossRgba32f(KernelJob* job) {
    boxPass<PixelFormat::Rgba32f, Rgba32fAcrossBox, Rgba32fAcrossBox, PassKind::BoxAcross>(job);
}

}  // namespace velnorath
