// The slanted box pass in Rgba8 (op 0x0402), narrow sums up to their radius and wide ones beyond;
// the walks are in slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxRgba8(KernelJob* job) { boxPass<PixelFormat::Rgba8, Rgba8Box, Rgba8NarrowBox>(job); }

}  // namespace velnorath
