// The JPEG decode kernel (op 0x1700, decodeJpegTiles) and its job builder queueJpegDecode.
//
// The set-up phase, run on the thread that queues the task, finds the stream's end, parses its
// marker segments into tables kept in the task's three scratch images, checks that the frame suits
// the output image and the stream's role, and indexes the restart markers. The range phase runs
// once per full-width band of tile rows: it clears the band's pixels that the frame's MCUs do not
// cover, then decodes MCU rows. The bands of a task decode in parallel only when every band its
// grid cuts starts at a restart segment; otherwise the band at tile row 0 decodes the whole frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_scan.h"
#include "codecs/jpeg_params.h"
#include "image/tiled_layout.h"
#include "runtime/kernel_task.h"

namespace velnorath {

struct RuntimeHandle;

// The scratch images of a decode task; their format and size only fix the byte size of their data.
// 256 x 2048 L16: four lookups, then their four fast lookups and the two AC value lookups.
inline constexpr uint32_t kJpegHuffmanScratchLog2Width = 8;
inline constexpr uint32_t kJpegHuffmanScratchLog2Height = 11;
inline constexpr uint32_t kJpegQuantScratchLog2Side = 5;    // 32 x 32 L16: eight quantisation tables
inline constexpr uint32_t kJpegRestartScratchLog2Side = 6;  // 64 x 64 L16: the restart index

// The kernel's own values, after the parameter record in the task.
struct JpegDecoderState {
    TiledAddressMasks masks;  // of the output, edge flags 0
    const uint8_t* streamStart;
    const uint8_t* entropyStart;
    const uint8_t* streamEnd;  // the known length, or the end the walk found for a host stream
    JpegFrame frame;
    uint32_t* quantArea;
    uint16_t* huffmanArea;
    uint16_t* fastHuffmanArea;  // the fast lookups of the four slots, after the lookups
    uint32_t* acValueArea;      // the JpegAcValueLookups of slots 2 and 3, after the fast lookups
    uint32_t restartSegmentCount;  // K
    uint32_t* restartArea;         // JpegRestartIndex: K + 1 u32 offsets from the stream start
    JpegDecodeParams params;       // the copy the range phase reads
    uint32_t restartIndexed;       // 1 when the restart interval is not 0
    uint32_t parseFailed;          // 1: every band returns without writing
    JpegPixelWrite write;
    // Bit k: with 2^k equal bands every band starts at a restart segment, so they may decode in
    // parallel. 0 when the restart index does not fit the frame.
    uint32_t parallelBands;
};
inline constexpr size_t kJpegStateOffset = (sizeof(JpegDecodeParams) + 15) & ~size_t(15);
static_assert(kJpegStateOffset + sizeof(JpegDecoderState) <= kKernelParameterAreaSize);

inline JpegDecoderState* jpegDecoderState(KernelTask* task) {
    return reinterpret_cast<JpegDecoderState*>(task->parameters + kJpegStateOffset);
}

// The KernelFn of op 0x1700: phase bit 0 runs the set-up, bit 1 decodes the band of tile rows
// y0 .. y1 - 1 (x0 and x1 are ignored). Inputs 0-2 are the scratch images (Huffman lookups,
// quantisation tables, restart index) and the output is an Rgba8 or L16 image of 16 to 32768 pixels
// a side; a stream the decoder refuses leaves the output as it was.
void decodeJpegTiles(KernelJob* job);

// Queues the decode of one stream into `output`: three scratch images, one task with
// JpegDecodeParams {stream, length, 0, null, null, role}, submitted (its set-up runs at once) and
// flushed in a batch of its own. `length` is kJpegUnknownLength for a host stream. True when the
// decode runs: every allocation succeeded, the set-up accepted the stream for this output and
// role, and the output has pixel memory. False means the output will hold no decoded image.
bool queueJpegDecode(RuntimeHandle* handle, const uint8_t* stream, uint64_t length, int32_t role, ImageBuffer* output);

}  // namespace velnorath
