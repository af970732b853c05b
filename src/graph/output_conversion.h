// Output conversion: a finished node image (micro-tiled, in a working format) becomes the host's
// texture in plain row order and the pixel format of the output's format code.
//
// This first version converts on the render thread, pixel by pixel, and writes level 0 only (the
// record's mip count is 1); it has the formulas of the kernel converters (export to the host's rows
// with L16 expanded from 15 to 16 bits, then the format conversion), so its bytes are the kernels'
// bytes. Block-compressed codes are delivered uncompressed as Rgba8, and the record then says 0x00.
// The buffer comes from the OutputBufferCallback when the host installs one and returns a buffer
// for level 0, else from the engine's allocator (the host frees it with ContextTextureRelease).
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
// The row of a code; codes outside the table are delivered as Rgba8 (the row of 0x00).
OutputFormatInfo outputFormatInfo(uint32_t code);

// Converts the node image into the texture described by formatWord (bits 4-15 the output format
// code, bits 0-3 the mip count) and fills *texture. Finishes the node's kernels first. Always
// Success; when no buffer can be had the record's buffer is null and its mip count 0.
VelnorathErrorCode convertOutput(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                 uint16_t formatWord);

// Pixel (x, y) of a working-format image (L16, L32f, Rgba8, Rgba32f) converted to one pixel of
// destination format dstFormat (0-7) in the host's range, written to out. The per-pixel core of
// convertOutput.
void convertTiledPixel(const ImageBuffer* image, uint32_t x, uint32_t y, uint32_t dstFormat, uint8_t* out);

}  // namespace velnorath
