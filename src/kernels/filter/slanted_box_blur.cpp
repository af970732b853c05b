// Slanted box passes in L16 and L32f (ops 0x0400, 0x0401). The walks are in slanted_box_walk.h;
// the other formats' passes are in files of their own, so that they compile side by side.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxL16(KernelJob* job) { boxPass<PixelFormat::L16, L16Box>(job); }
void blurSlantedBoxL32f(KernelJob* job) { boxPass<PixelFormat::L32f, L32fBox>(job); }

}  // namespace velnorath
