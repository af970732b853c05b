// Pixel format sizes and the static empty image.
#include "image/image.h"

namespace velnorath {

// Log2 of the bits per pixel of each format code; block formats count their average bits per pixel
// (Bc1 and Bc4: 8 bytes per 4 x 4 block, the others 16).
const uint32_t PixelFormatBitsTable[32] = {
    3, 4, 5, 6, 4, 5, 6, 7,  // L8, L16, Rgba8, Rgba16, L16f, L32f, Rgba16f, Rgba32f
    2, 3, 3, 2, 3, 0, 0, 0,  // Bc1, Bc2, Bc3, Bc4, Bc5, -, -, -
    2, 2, 0, 0, 0, 0, 0, 0,  // Block4bppA, Block4bppB, -
    0, 0, 0, 0, 0, 0, 0, 0,  // -, NoFormat
};

ImageBuffer NullImage = {nullptr, 0, 0, 0, uint8_t(PixelFormat::NoFormat), 0};

}  // namespace velnorath
