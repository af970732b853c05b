// The slanted box pass in L32f read across the input (op 0x040d), its frame rows turned out of the
// input four at a time; the walks are in slanted_box_walk.h.
#include "kernels/filter/slanted_blur.h"
#include "kernels/filter/slanted_box_walk.h"

namespace velnorath {

using namespace slanted_box;

void blurSlantedBoxAcrossL32f(KernelJob* job) {
    boxPass<PixelFormat::L32f, L32fAcrossBox, L32fAcrossBox, PassKind::BoxAcross>(job);
}

}  // namespace velnorath
