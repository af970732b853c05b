#include "codecs/jpeg/jpeg_decode.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg_probes.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "runtime/runtime_handle.h"

namespace velnorath {
namespace {

constexpr uint64_t kHuffmanLookupBytes = kJpegHuffmanSlotBytes * kJpegHuffmanSlots;
constexpr uint64_t kFastLookupBytes = uint64_t(kJpegHuffmanFastEntries) * 2 * kJpegHuffmanSlots;
constexpr uint32_t kAcSlots = 2;  // lookup slots 2 and 3
constexpr uint64_t kHuffmanAreaBytes =
    kHuffmanLookupBytes + kFastLookupBytes + uint64_t(kJpegAcValueEntries) * 4 * kAcSlots;
constexpr uint64_t kQuantAreaBytes = uint64_t(kJpegQuantSlots) * kJpegQuantSlotWords * 4;
constexpr uint64_t kRestartAreaBytes = uint64_t(kJpegRestartIndexCapacity) * 4;

bool isImageStream(const JpegDecodeParams& p) { return int32_t(uint32_t(p.role)) == JpegImageStream; }

// The pixel write of a frame of `components` into `output` for the stream's role, or false for a
// pair the decoder refuses: three components need Rgba8 (an alpha stream of three components
// writes whole pixels with alpha 255), one component goes into L16 or the gray of Rgba8, or as an
// alpha stream into the alpha of Rgba8.
bool choosePixelWrite(const ImageBuffer* output, uint32_t components, bool imageStream, JpegPixelWrite* write) {
    if (output->log2Width < 4 || output->log2Width > 15 || output->log2Height < 4 || output->log2Height > 15) {
        return false;
    }
    const bool rgba8 = output->format == formatByte(PixelFormat::Rgba8);
    const bool l16 = output->format == formatByte(PixelFormat::L16);
    if (components == 3 && rgba8) {
        *write = JpegPixelWrite::ColourRgba8;
    } else if (components == 1 && imageStream && l16) {
        *write = JpegPixelWrite::GrayL16;
    } else if (components == 1 && rgba8) {
        *write = imageStream ? JpegPixelWrite::GrayRgba8 : JpegPixelWrite::AlphaRgba8;
    } else {
        return false;
    }
    return true;
}

// Indexes the restart markers of the entropy-coded data (only 0xFF 0xD0-0xD7; 0xFF 0x00 is a data
// byte, 0xFF 0xFF fill) up to the EOI, and decides which band splits start every band at a
// segment: the interval must be whole MCU rows, the index must hold exactly the segments the
// interval gives, ending at the EOI, and the frame must not be taller than the image.
void indexRestartMarkers(JpegDecoderState* s, const ImageBuffer* output) {
    const JpegFrame& f = s->frame;
    uint32_t* entries = s->restartArea;
    s->restartSegmentCount = 0;
    s->parallelBands = 0;
    // Offsets are 32-bit: a longer stream decodes in one band.
    if (uint64_t(s->streamEnd - s->streamStart) > UINT32_MAX) return;
    bool complete = false;
    uint32_t count = 0;
    entries[count++] = uint32_t(s->entropyStart - s->streamStart);
    const uint8_t* p = s->entropyStart;
    const uint8_t* end = s->streamEnd;
    while (end - p >= 2) {
        const void* found = std::memchr(p, 0xFF, size_t(end - p - 1));
        if (found == nullptr) break;
        p = static_cast<const uint8_t*>(found);
        const uint8_t n = p[1];
        if (n == 0x00) {
            p += 2;
        } else if (n == 0xFF) {
            p += 1;
        } else if ((n >= 0xD0 && n <= 0xD7) || n == 0xD9) {
            if (count == kJpegRestartIndexCapacity) break;
            entries[count++] = uint32_t(p - s->streamStart);
            if (n == 0xD9) {
                complete = true;
                break;
            }
            p += 2;
        } else {
            break;  // another marker ends the data without an EOI
        }
    }
    s->restartSegmentCount = count - 1;

    const uint32_t n = f.mcusPerRow, m = f.mcuRows, interval = f.restartInterval;
    const uint64_t expectedSegments = (uint64_t(n) * m + interval - 1) / interval;
    if (!complete || interval % n != 0 || s->restartSegmentCount != expectedSegments ||
        m * jpegMcuSide(f) > imageHeight(output)) {
        return;
    }
    // Band start y0 of T tile rows decodes from segment y0 K / T at MCU row y0 M / T; segment s
    // begins at MCU row s r.
    const uint32_t rowsPerSegment = interval / n;
    const uint32_t log2TileRows = output->log2Height - 4;
    const uint32_t tileRows = 1u << log2TileRows;
    const uint32_t k = s->restartSegmentCount;
    for (uint32_t split = 0; split <= log2TileRows; ++split) {
        const uint32_t bandHeight = tileRows >> split;
        bool aligned = true;
        for (uint32_t y0 = 0; y0 < tileRows && aligned; y0 += bandHeight) {
            aligned = (y0 * k / tileRows) * rowsPerSegment == y0 * m / tileRows;
        }
        if (aligned) s->parallelBands |= 1u << split;
    }
}

void setUpDecode(KernelTask* task) {
    JpegDecoderState* s = jpegDecoderState(task);
    std::memset(static_cast<void*>(s), 0, sizeof(*s));
    s->params = *taskParams<JpegDecodeParams>(task);
    s->parseFailed = 1;

    const ImageBuffer* output = task->output;
    initTiledAddressMasksWrap(&s->masks, output);
    const ImageBuffer* huffman = task->inputs[0];
    const ImageBuffer* quant = task->inputs[1];
    const ImageBuffer* restarts = task->inputs[2];
    if (!imageHasData(huffman) || imageByteSize(huffman) < kHuffmanAreaBytes || !imageHasData(quant) ||
        imageByteSize(quant) < kQuantAreaBytes || !imageHasData(restarts) ||
        imageByteSize(restarts) < kRestartAreaBytes) {
        return;
    }
    s->huffmanArea = reinterpret_cast<uint16_t*>(huffman->data);
    s->fastHuffmanArea = reinterpret_cast<uint16_t*>(huffman->data + kHuffmanLookupBytes);
    s->acValueArea = reinterpret_cast<uint32_t*>(huffman->data + kHuffmanLookupBytes + kFastLookupBytes);
    s->quantArea = reinterpret_cast<uint32_t*>(quant->data);
    s->restartArea = reinterpret_cast<uint32_t*>(restarts->data);

    // The stream's end: its known length, or for a host stream the EOI a bounded walk finds.
    const uint8_t* stream = s->params.stream;
    const uint64_t length = s->params.length;
    if (stream == nullptr) return;
    const uint64_t bytes = length == kJpegUnknownLength ? findJpegStreamEnd(stream, length) : length;
    if (bytes == 0 || uintptr_t(stream) > UINTPTR_MAX - bytes) return;
    s->streamStart = stream;
    s->streamEnd = stream + bytes;

    const uint8_t* cursor = stream;
    if (parseJpegMarkers(s->params.headerOnly != 0, s->params.widthOut, s->params.heightOut, &cursor, s->streamEnd,
                         &s->frame, s->quantArea, s->huffmanArea) != 0) {
        return;
    }
    if (s->params.headerOnly != 0) return;
    if (!choosePixelWrite(output, s->frame.componentCount, isImageStream(s->params), &s->write)) return;
    for (uint32_t slot = 0; slot < kJpegHuffmanSlots; ++slot) {
        if ((s->frame.definedHuffman & (1u << slot)) == 0) continue;
        const uint16_t* lookup = s->huffmanArea + uint64_t(slot) * kJpegHuffmanEntries;
        buildJpegHuffmanFastLookup(lookup, s->fastHuffmanArea + uint64_t(slot) * kJpegHuffmanFastEntries);
        if (slot >= 2) buildJpegAcValueLookup(lookup, s->acValueArea + uint64_t(slot - 2) * kJpegAcValueEntries);
    }
    s->entropyStart = cursor;
    s->restartIndexed = s->frame.restartInterval > 0 ? 1 : 0;
    if (s->restartIndexed != 0) indexRestartMarkers(s, output);
    s->parseFailed = 0;
}

// Zeroes the pixels of tile rows y0 .. y1 - 1 outside the frame's MCUs (x >= paddedWidth or
// y >= paddedHeight; both multiples of 8, so whole groups of four pixels).
void clearUncovered(const ImageBuffer* output, uint32_t y0, uint32_t y1, uint32_t paddedWidth, uint32_t paddedHeight) {
    const uint32_t bytesLog2 = formatBitsLog2(output->format) - 3;
    const uint32_t tilesX = 1u << (output->log2Width - 4);
    for (uint32_t ty = y0; ty < y1; ++ty) {
        for (uint32_t tx = 0; tx < tilesX; ++tx) {
            const uint32_t left = 16 * tx, top = 16 * ty;
            if (left + 16 <= paddedWidth && top + 16 <= paddedHeight) continue;
            uint8_t* tile = output->data + tileByteOffset(output, tx, ty);
            if (left >= paddedWidth || top >= paddedHeight) {
                std::memset(tile, 0, size_t(256) << bytesLog2);
                continue;
            }
            for (uint32_t j = 0; j < 16; ++j) {
                for (uint32_t g = 0; g < 4; ++g) {
                    if (left + 4 * g < paddedWidth && top + j < paddedHeight) continue;
                    // Group g of row j: pixels 64 g + 4 j .. + 3 of the tile.
                    std::memset(tile + (uint64_t(64 * g + 4 * j) << bytesLog2), 0, size_t(4) << bytesLog2);
                }
            }
        }
    }
}

void decodeBand(const KernelJob* job) {
    KernelTask* task = job->task;
    const JpegDecoderState* s = jpegDecoderState(task);
    if (s->params.headerOnly != 0 || s->parseFailed != 0) return;
    const ImageBuffer* output = task->output;
    if (output->data == nullptr) return;
    const uint32_t tileRows = 1u << (output->log2Height - 4);
    const uint32_t y0 = job->y0;
    const uint32_t y1 = job->y1 < tileRows ? job->y1 : tileRows;
    if (y0 >= y1) return;

    const JpegFrame& f = s->frame;
    if (isImageStream(s->params)) {
        clearUncovered(output, y0, y1, f.mcusPerRow * jpegMcuSide(f), f.mcuRows * jpegMcuSide(f));
    }

    // Every claim of the task's grid takes whole pieces (one, or four neighbours), so its bands come
    // in up to two heights, all starting at multiples of the piece height. Each band decides by the
    // finer of its own height and the piece height, so all of them decide alike: a band that fell
    // back and returned while the others decoded only their own MCU rows would leave its rows
    // unwritten.
    JpegScanArgs a{};
    const uint32_t bandHeight = y1 - y0;
    const bool evenSplit = isPowerOfTwo(bandHeight) && tileRows % bandHeight == 0;
    const uint32_t split = evenSplit ? std::max(log2Floor(tileRows / bandHeight), task->grid.cutsY) : 0;
    if (s->restartIndexed != 0 && evenSplit && split <= log2Floor(tileRows) && ((s->parallelBands >> split) & 1) != 0) {
        // Segment y0 K / T begins at MCU row y0 M / T, past its restart marker unless it is the first
        // (with fewer segments than tile rows, bands after the first may start in segment 0 too).
        const uint32_t segment = y0 * s->restartSegmentCount / tileRows;
        a.start = s->streamStart + s->restartArea[segment] + (segment > 0 ? 2 : 0);
        a.firstRow = y0 * f.mcuRows / tileRows;
        a.endRow = y1 * f.mcuRows / tileRows;
    } else {
        if (y0 > 0) return;
        a.start = s->entropyStart;
        a.firstRow = 0;
        a.endRow = f.mcuRows;
    }
    a.masks = s->masks;
    a.output = output->data;
    a.end = s->streamEnd;
    a.mcusPerRow = f.mcusPerRow;
    for (uint32_t c = 0; c < f.componentCount; ++c) {
        const JpegComponent& comp = f.components[c];
        a.tables[c].dc = s->huffmanArea + uint64_t(comp.dcSlot) * kJpegHuffmanEntries;
        a.tables[c].ac = s->huffmanArea + uint64_t(comp.acSlot) * kJpegHuffmanEntries;
        a.tables[c].quant = s->quantArea + comp.quantSlot * kJpegQuantSlotWords;
        a.tables[c].fastDc = s->fastHuffmanArea + uint64_t(comp.dcSlot) * kJpegHuffmanFastEntries;
        a.tables[c].fastAc = s->fastHuffmanArea + uint64_t(comp.acSlot) * kJpegHuffmanFastEntries;
        a.tables[c].acValues = s->acValueArea + uint64_t(comp.acSlot - 2) * kJpegAcValueEntries;
    }
    a.h0 = f.components[0].h;
    a.v0 = f.components[0].v;
    a.componentCount = f.componentCount;
    a.chromaSubsampled = f.chromaSubsampled;
    a.restartInterval = f.restartInterval;
    a.write = s->write;
    decodeJpegScan(a);
}

}  // namespace

void decodeJpegTiles(KernelJob* job) {
    if ((job->phase & PhaseSetup) != 0) setUpDecode(job->task);
    if ((job->phase & PhaseRectangle) != 0) decodeBand(job);
}

bool queueJpegDecode(RuntimeHandle* handle, const uint8_t* stream, uint64_t length, int32_t role, ImageBuffer* output) {
    Context* context = handle->context;
    BlockPool* records = &context->imageRecordPool;
    const uint8_t sides[3][2] = {{kJpegHuffmanScratchLog2Width, kJpegHuffmanScratchLog2Height},
                                 {kJpegQuantScratchLog2Side, kJpegQuantScratchLog2Side},
                                 {kJpegRestartScratchLog2Side, kJpegRestartScratchLog2Side}};
    ImageBuffer* scratch[3] = {};
    bool complete = true;
    for (uint32_t i = 0; i < 3 && complete; ++i) {
        scratch[i] = newImageBuffer(records, context, sides[i][0], sides[i][1], formatByte(PixelFormat::L16));
        complete = scratch[i] != nullptr && allocateImageData(handle, scratch[i]);
    }
    KernelTask* task = complete ? static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context)) : nullptr;
    if (task == nullptr) {
        for (ImageBuffer* image : scratch) releaseImageBuffer(records, handle, image);
        return false;
    }

    ImageBuffer* target = output != nullptr ? output : nullImage();
    makeKernelTask(task, kOpDecodeJpegTiles, target, scratch[0], scratch[1], scratch[2]);
    task->kernel = decodeJpegTiles;
    task->edgeMode = 0;
    addImageReference(target);
    for (ImageBuffer* image : scratch) addImageReference(image);
    *taskParams<JpegDecodeParams>(task) = JpegDecodeParams{stream, length, 0, nullptr, nullptr, role};

    submitKernelTask(handle, task);
    for (ImageBuffer* image : scratch) releaseImageBuffer(records, handle, image);
    // The set-up ran inside the submission on this thread, and the task stays until this thread
    // releases finished tasks, so its state can be read here while the bands run.
    return jpegDecoderState(task)->parseFailed == 0 && imageHasData(target);
}

}  // namespace velnorath
