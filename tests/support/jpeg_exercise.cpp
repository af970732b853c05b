#include "support/jpeg_exercise.h"

#include <cstdlib>
#include <cstring>

#include "codecs/jpeg/jpeg_decode.h"
#include "image/image.h"

namespace velnorath::test {
namespace {

// An image record with zeroed, 64-byte aligned memory of its own.
struct OwnedImage {
    ImageBuffer record{};
    OwnedImage(uint32_t log2Width, uint32_t log2Height, uint8_t format) {
        initImageBuffer(&record, log2Width, log2Height, format);
        const uint64_t bytes = imageByteSize(&record);
        record.data = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
        if (record.data == nullptr) std::abort();
        std::memset(record.data, 0x5A, bytes);
    }
    ~OwnedImage() { std::free(record.data); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
};

struct Scratch {
    OwnedImage huffman{kJpegHuffmanScratchLog2Width, kJpegHuffmanScratchLog2Height, formatByte(PixelFormat::L16)};
    OwnedImage quant{kJpegQuantScratchLog2Side, kJpegQuantScratchLog2Side, formatByte(PixelFormat::L16)};
    OwnedImage restarts{kJpegRestartScratchLog2Side, kJpegRestartScratchLog2Side, formatByte(PixelFormat::L16)};
};

// Set-up, then the range phase over `bands` equal bands; true when the set-up accepted the stream.
bool runDecode(KernelTask* task, uint32_t bands) {
    KernelJob setup{};
    setup.task = task;
    setup.phase = PhaseSetup;
    decodeJpegTiles(&setup);
    // The bands' grid, as a flush writes it: the decoder reads its piece height.
    task->grid.cutsY = log2Floor(bands);
    const uint32_t tileRows = 1u << (task->output->log2Height - 4);
    for (uint32_t b = 0; b < bands; ++b) {
        KernelJob band{};
        band.task = task;
        band.phase = PhaseRectangle;
        band.x0 = 0;
        band.x1 = 1u << (task->output->log2Width - 4);
        band.y0 = b * tileRows / bands;
        band.y1 = (b + 1) * tileRows / bands;
        decodeJpegTiles(&band);
    }
    return jpegDecoderState(task)->parseFailed == 0;
}

KernelTask* newTask(Scratch* scratch, ImageBuffer* output, const JpegDecodeParams& params) {
    auto* task = static_cast<KernelTask*>(std::aligned_alloc(64, (sizeof(KernelTask) + 63) & ~size_t(63)));
    if (task == nullptr) std::abort();
    std::memset(static_cast<void*>(task), 0xA5, sizeof(KernelTask));  // a pool's record is not cleared
    task->opCode = kOpDecodeJpegTiles;
    task->kernel = decodeJpegTiles;
    task->output = output;
    task->inputs[0] = &scratch->huffman.record;
    task->inputs[1] = &scratch->quant.record;
    task->inputs[2] = &scratch->restarts.record;
    std::memcpy(task->parameters, &params, sizeof(params));
    return task;
}

}  // namespace

JpegExerciseResult exerciseJpegDecode(const uint8_t* data, size_t size) {
    JpegExerciseResult result{};
    // Kept between calls, as a pool keeps its blocks: the decoder must never read what an earlier
    // stream left there.
    static Scratch scratch;

    // The frame size the parser sees, from a header-only parse.
    uint32_t width = 0, height = 0;
    {
        OwnedImage probe(6, 6, formatByte(PixelFormat::Rgba8));
        KernelTask* task = newTask(&scratch, &probe.record, {data, size, 1, &width, &height, 0});
        runDecode(task, 1);
        std::free(task);
    }
    if (uint64_t(width) * height > kJpegExerciseMaxPixels) return result;

    struct Output {
        uint8_t format;
        int64_t role;
    } outputs[] = {{formatByte(PixelFormat::L16), 0}, {formatByte(PixelFormat::Rgba8), 0},
                   {formatByte(PixelFormat::Rgba8), 1}};
    for (const Output& o : outputs) {
        OwnedImage image(6, 6, o.format);
        KernelTask* task = newTask(&scratch, &image.record, {data, size, 0, nullptr, nullptr, o.role});
        if (runDecode(task, 4)) result.decoded += 1;
        std::free(task);
        const uint64_t bytes = imageByteSize(&image.record);
        for (uint64_t i = 0; i < bytes; ++i) result.checksum = result.checksum * 31 + image.record.data[i];
    }
    return result;
}

}  // namespace velnorath::test
