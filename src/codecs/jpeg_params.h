// Parameter record of the JPEG decode kernel (family 0x17), written by queueJpegDecode. Inputs
// 0-2 are the decoder's scratch images (Huffman lookups, quantisation tables, restart index).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

inline constexpr uint16_t kOpDecodeJpegTiles = 0x1700;

// JpegDecodeParams::role; the kernel reads the low 32 bits.
enum JpegStreamRole : int32_t {
    JpegImageStream = 0,  // the whole output pixel is written
    JpegAlphaStream = 1,  // any non-zero role: only the alpha byte of Rgba8 pixels is written
};

// At the start of the task; the decoder's private state follows it.
struct JpegDecodeParams {
    const uint8_t* stream;  // first byte of the stream (its SOI marker)
    uint64_t length;        // byte length; all ones when the caller does not know it
    uint64_t headerOnly;    // non-zero: read only the frame size, decode nothing; planners write 0
    uint32_t* widthOut;     // receives the frame width when the header is read, or null
    uint32_t* heightOut;    // receives the frame height, or null
    int64_t role;           // JpegStreamRole, sign-extended
};
static_assert(sizeof(JpegDecodeParams) == 48);
static_assert(offsetof(JpegDecodeParams, stream) == 0);
static_assert(offsetof(JpegDecodeParams, length) == 8);
static_assert(offsetof(JpegDecodeParams, headerOnly) == 16);
static_assert(offsetof(JpegDecodeParams, widthOut) == 24);
static_assert(offsetof(JpegDecodeParams, heightOut) == 32);
static_assert(offsetof(JpegDecodeParams, role) == 40);
static_assert(sizeof(JpegDecodeParams) <= kKernelParameterAreaSize);

}  // namespace velnorath
