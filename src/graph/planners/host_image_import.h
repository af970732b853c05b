// The host's description of an image (an InputImageRecord) turned into an image record in the
// host's row layout: the host's pixels taken in place, copied whole or row by row, or converted
// pixel by pixel into the nearest working format (8-bit channels reordered, 8-bit gray widened,
// 16-bit and half channels to float). The image-input planner brings the result into the tiled
// layout and the node's working format.
//
// NOTE: the description is untrusted. Its size, format code and channel order decide only how
// many of the host's bytes are read (exactly width x height pixels of the code's pixel size) and
// never where anything is written; an unusable description gives no image.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
struct ImageBuffer;

// Sides above this many pixels are not imported: their power-of-two image would exceed the 2^15
// pixels the engine addresses on a side.
inline constexpr uint32_t kMaxHostImageSide = 32768;

// The image of the host's pixels, or null when there is none: null pixels, a zero side or one
// above kMaxHostImageSide, a format code (format & 0x5F) that is not an uncompressed one, an image
// larger than the handle's memory limit A, or no record or pixel memory. The image is
// 2^ceil(log2 width) x 2^ceil(log2 height) pixels (at least 16 on a side) with HostLayoutFlag:
//   - taken in place (data is the host's pointer, not owned, never written) when the host's bytes
//     are the image's bytes, the sides are powers of two of at least 16 and the pointer is 64-byte
//     aligned;
//   - otherwise a copy with its own pixel memory: the whole block, or the host's rows into the
//     first rows and columns of a zero-cleared image when a side is padded, or the pixels
//     converted one by one.
// One reference for the caller. The record is the caller's own copy; it is only read.
ImageBuffer* importHostImage(Handle* handle, const VelnorathInputImageRecord* record);

}  // namespace velnorath
