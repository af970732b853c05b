// Building the address masks of one image for one task's edge flags.
#include "image/tiled_layout.h"

namespace velnorath {

void initTiledAddressMasks(TiledAddressMasks* masks, const ImageBuffer* image, uint32_t edgeFlags) {
    uint32_t l = image->log2Width;
    // W - 1 and H - 1 in 64 bits, so that no shift reaches the width of its operand.
    uint32_t widthMinus1 = uint32_t((uint64_t(1) << l) - 1);
    uint32_t heightMinus1 = uint32_t((uint64_t(1) << image->log2Height) - 1);

    // xMask: the e lowest bits of x div 4 from bit 6 up, plus x mod 4; e = 31 keeps every high bit.
    // Widths below 4 have no x div 4 bits.
    uint32_t e = (edgeFlags & NoWrapX) != 0 ? 31 : (l >= 2 ? l - 2 : 0);
    masks->xMask = (uint32_t(((uint64_t(1) << e) - 1) << 6)) | 3;

    // yMask: y div 16 from bit L + 4 up (all high bits when not wrapping), plus the filler bits.
    uint32_t r = (edgeFlags & NoWrapY) != 0 ? 0xFFFFFFFFu : heightMinus1;
    masks->yMask = uint32_t(uint64_t(r >> 4) << (l + 4)) | constCarryFiller();

    masks->xLimit = (edgeFlags & NoWrapX) != 0 ? tiledX(int32_t(widthMinus1)) & masks->xMask : 0x7FFFFFFF;
    masks->yLimit = (edgeFlags & NoWrapY) != 0 ? tiledY(int32_t(heightMinus1), l) & masks->yMask : 0x7FFFFFFF;
    masks->log2Width = l;
    masks->edgeFlags = edgeFlags;
    masks->xStep = constCarryFiller() + tiledX(1);
    masks->yStep = ((widthMinus1 & 0xFFFC) << 4) | 4 | (widthMinus1 & 3);
}

}  // namespace velnorath
