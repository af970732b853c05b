// The slanted box pass in Rgba32f read across the input (op 0x040c); the walks are in
// slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxAcrossRgba32f(KernelJob* job) {
    boxPass<PixelFormat::Rgba32f, Rgba32fAcrossBox, Rgba32fAcrossBox, PassKind::BoxAcross>(job);
}

}  // namespace velnorath
