// The slanted box pass in Rgba32f (op 0x0403); the walks are in slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxRgba32f(KernelJob* job) { boxPass<PixelFormat::Rgba32f, Rgba32fBox>(job); }

}  // namespace velnorath
