#include "codecs/bc/bc_host_stream.h"

#include <cstring>

#include "image/image.h"

namespace velnorath {

uint32_t blockDecodeOpFor(uint32_t format) {
    const uint32_t f = format & PixelFormatMask;
    if (f >= uint32_t(PixelFormat::Bc1) && f <= uint32_t(PixelFormat::Bc4))
        return 0x050b + (f - uint32_t(PixelFormat::Bc1));
    return 0x050f;
}

void copyHostBlockRows(uint8_t* destination, uint32_t log2Width, uint32_t log2Height, const uint8_t* source,
                       uint32_t width, uint32_t height, uint32_t blockBytes) {
    // NOTE: the host's pitch is ceil(W/4) blocks: a picture whose width is not a multiple of 4
    // still has its last partial block in every row, and its last partial block row is copied too.
    const uint64_t destinationPitch = (uint64_t(1) << log2Width) / 4 * blockBytes;
    const uint64_t sourcePitch = (uint64_t(width) + 3) / 4 * blockBytes;
    const uint64_t blockRows = (uint64_t(height) + 3) / 4;
    std::memset(destination, 0, destinationPitch * ((uint64_t(1) << log2Height) / 4));
    for (uint64_t row = 0; row < blockRows; ++row) {
        std::memcpy(destination + row * destinationPitch, source + row * sourcePitch, sourcePitch);
    }
}

}  // namespace velnorath
