// Output conversion: a finished node image (micro-tiled, in a working format) becomes the host's
// texture: a pixel or block format in plain row order, with a chain of mip levels, written into
// buffers the host supplies level by level through the OutputBufferCallback or into one buffer the
// engine allocates for the whole chain (the host frees it with ContextTextureRelease).
//
// Every step is a kernel task: each level's source is the previous level's source halved, then
// exported to host rows (and converted when the output format is not the source's) or block
// encoded. Levels of at least 16 x 16 pixels whose rows the host leaves tight are written by the
// kernels straight into the output memory; smaller levels and pitched host buffers go through an
// engine image and a row copy.

#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
using TextureRecord = VelnorathTextureRecord;
struct ImageBuffer;

// One row of the OutputFormatCode table, looked up after masking the code with 0x5F.
struct OutputFormatInfo {
    uint8_t pixelFormat;    // PixelFormat of the level images
    uint8_t unitBytes;      // bytes per pixel, or per 4 x 4 block when compressed
    uint16_t encodeOpCode;  // BC encode op; 0 when uncompressed
};
// The row of a code; false for a code outside the table (delivered as Rgba8).
bool lookupOutputFormat(uint32_t code, OutputFormatInfo* info);

// The log2 width and height of mip level `level` of a log2 (w, h) image: levels past 1 x 1 stay 1 x 1.
inline uint32_t mipLevelLog2(uint32_t log2Size, uint32_t level) {
    return log2Size - (level < log2Size ? level : log2Size);
}

// Converts the node image into the texture described by formatWord (bits 4-15 the output format
// code, bits 0-3 the mip count, 0 for the full chain) and fills every byte of *texture. Returns when
// every level is complete. When a host that supplied level 0 returns no buffer for a later level
// the chain ends before that level. OutOfMemory when the engine's buffer, an image record, a task or
// a batch's pixel memory could not be had: the record's buffer is then null (an engine buffer goes
// back to the context) and its mip count 0, whatever host buffers were written.
VelnorathErrorCode convertOutput(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                 uint16_t formatWord);

}  // namespace velnorath
