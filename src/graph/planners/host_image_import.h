// The host's description of an image (an InputImageRecord) turned into an image record: the host's
// pixels or BC block stream in its row layout, taken in place, copied whole or row by row, or
// converted pixel by pixel into the nearest working format straight into the engine's tiled layout
// (8-bit channels reordered, 8-bit gray widened, 16-bit and half channels to float); or a host JPEG
// stream, whose decode is queued into an Rgba8 image in the engine's layout. The image-input
// planner decodes block streams, brings the result into the tiled layout and the node's working
// format.
//
// NOTE: the description is untrusted. Its size, format code and channel order decide only how
// many of the host's bytes are read (exactly width x height pixels of the code's pixel size, or
// ceil(width / 4) x ceil(height / 4) blocks) and never where anything is written; an unusable
// description gives no image. A JPEG stream carries no length: it is read up to its EOI, at most
// 32 MiB from its start.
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
// above kMaxHostImageSide, a format code (format & 0x5F) outside the host code table, an image
// larger than the handle's memory limit A (for a block stream: the Rgba8 image it decodes to), or
// no record or pixel memory. The image is 2^ceil(log2 width) x 2^ceil(log2 height) pixels (at least
// 16 on a side):
//   - with HostLayoutFlag, taken in place (data is the host's pointer, not owned, never written)
//     when the host's bytes are the image's bytes (identity-ordered Rgba8, 16-bit gray, floats,
//     block streams), the sides are powers of two of at least 16 and the pointer is 64-byte aligned;
//   - with HostLayoutFlag, otherwise a copy of those bytes with its own pixel memory: the whole
//     block, or the host's rows (block rows) into the first rows and columns of a zero-cleared
//     image when a side is padded;
//   - in the engine's tiled layout (no HostLayoutFlag) when the pixels are converted one by one:
//     each converted straight into its tile, the padding cleared (L16 in the engine's range, as
//     the import of host rows gives it);
//   - for a JPEG stream (code 0x02), an Rgba8 image in the engine's layout of the frame's size
//     rounded up, its decode queued; the frame's width and height are written into the record
//     first. No image when the stream has no 8-bit baseline frame header or the decoder refuses it.
// One reference for the caller. The record is the caller's own copy; only a JPEG's size is written.
ImageBuffer* importHostImage(Handle* handle, VelnorathInputImageRecord* record);

}  // namespace velnorath
