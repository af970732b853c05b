#include "graph/evaluation/output_conversion.h"

#include <algorithm>
#include <cstring>

#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/job_builder.h"
#include "graph/evaluation/render_job.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "runtime/context.h"
#include "runtime/kernel_task.h"
#include "runtime/node_buffers.h"
#include "runtime/texture_buffers.h"

namespace velnorath {

namespace {

constexpr uint32_t kCodeMask = 0x5F;
constexpr uint8_t kChannelsInOrder = 0xE4;
constexpr uint64_t kHostBufferAlignment = 16;
// Engine level images are at least one tile on a side.
constexpr uint32_t kMinLevelLog2 = 4;
// Log2 of the 4 x 4 pixel blocks of the block formats.
constexpr uint32_t kBlockLog2 = 2;

struct FormatRow {
    uint16_t code;
    OutputFormatInfo info;
};

constexpr FormatRow kOutputFormats[] = {
    {0x00, {uint8_t(PixelFormat::Rgba8), 4, 0}},     {0x0C, {uint8_t(PixelFormat::L8), 1, 0}},
    {0x10, {uint8_t(PixelFormat::Rgba16), 8, 0}},    {0x1C, {uint8_t(PixelFormat::L16), 2, 0}},
    {0x40, {uint8_t(PixelFormat::Rgba32f), 16, 0}},  {0x4C, {uint8_t(PixelFormat::L32f), 4, 0}},
    {0x50, {uint8_t(PixelFormat::Rgba16f), 8, 0}},   {0x5C, {uint8_t(PixelFormat::L16f), 2, 0}},
    {0x01, {uint8_t(PixelFormat::Bc1), 8, 0x0500}},  {0x05, {uint8_t(PixelFormat::Bc2), 16, 0x0501}},
    {0x09, {uint8_t(PixelFormat::Bc2), 16, 0x0501}}, {0x0D, {uint8_t(PixelFormat::Bc3), 16, 0x0502}},
    {0x11, {uint8_t(PixelFormat::Bc3), 16, 0x0502}}, {0x19, {uint8_t(PixelFormat::Bc4), 8, 0x0503}},
    {0x15, {uint8_t(PixelFormat::Bc5), 16, 0x0504}},
};

constexpr OutputFormatInfo kRgba8Info = {uint8_t(PixelFormat::Rgba8), 4, 0};

// The geometry of one level of the output.
struct LevelShape {
    uint32_t log2Width, log2Height;  // of the level (levels past 1 x 1 stay 1 x 1)
    uint64_t tightPitch;             // bytes per pixel or block row, packed
    uint64_t rows;                   // pixel rows, or block rows when compressed
    uint64_t bytes;                  // tightPitch x rows
};

LevelShape levelShape(uint32_t log2Width, uint32_t log2Height, uint32_t level, uint32_t blockLog2, uint32_t unitBytes) {
    LevelShape shape;
    shape.log2Width = mipLevelLog2(log2Width, level);
    shape.log2Height = mipLevelLog2(log2Height, level);
    const uint32_t unitsPerRow = 1u << (shape.log2Width - std::min(shape.log2Width, blockLog2));
    shape.rows = uint64_t(1) << (shape.log2Height - std::min(shape.log2Height, blockLog2));
    shape.tightPitch = uint64_t(unitBytes) * unitsPerRow;
    shape.bytes = shape.tightPitch * shape.rows;
    return shape;
}

// Where the host's buffers come from: the callback, asked level by level until it returns null.
struct HostBuffers {
    VelnorathOutputBufferCallback callback;
    uint64_t userData;  // of the job being stepped
    uint32_t outputIndex;

    // The host's buffer for a level, and its row pitch (never below the tight pitch); null ends the
    // asking.
    uint8_t* request(Handle* handle, uint32_t level, const LevelShape& shape, uint64_t* pitch) {
        if (callback == nullptr) return nullptr;
        VelnorathOutputBufferDescriptor descriptor{shape.tightPitch};
        void* buffer = callback(handle, userData, outputIndex, level, &descriptor, shape.bytes, kHostBufferAlignment);
        if (buffer == nullptr) {
            callback = nullptr;
            return nullptr;
        }
        *pitch = std::max(descriptor.rowPitch, shape.tightPitch);
        return static_cast<uint8_t*>(buffer);
    }
};

// The next level's source from the previous one: halved by the size steps while the level has at
// least a tile on each side; once an axis stays at 16 pixels, one bilinear transform that repeats the
// smaller level over the 16 pixels (the row copy takes its first pixels). Null when a record or task
// could not be had.
ImageBuffer* nextLevelSource(Handle* handle, ImageBuffer* previous, uint32_t log2Width, uint32_t log2Height,
                             const LevelShape& shape, uint32_t level) {
    const uint32_t width = std::max(shape.log2Width, kMinLevelLog2);
    const uint32_t height = std::max(shape.log2Height, kMinLevelLog2);
    ImageBuffer* source = newImage(handle, width, height, previous->format);
    if (source == nullptr) return nullptr;
    if (width == shape.log2Width && height == shape.log2Height) {
        if (resampleToSize(handle, source, previous, kOutputResampleFlags)) return source;
        dropImage(handle, source);
        return nullptr;
    }
    ImageBuffer* scratch = makeScratchImage(handle);
    KernelTask* task = scratch != nullptr
                           ? newKernelTask(handle, variantForFormat(kOpTransformSample, previous->format), source,
                                           previous, nullptr, scratch)
                           : nullptr;
    if (task != nullptr) {
        AffineMatrix8 matrix{};
        matrix.a = level <= log2Width ? 2.0f : 1.0f;
        matrix.d = level <= log2Height ? 2.0f : 1.0f;
        std::memcpy(scratch->data, &matrix, sizeof(matrix));
        task->edgeMode = kResampleBilinear;
        submitKernelTask(handle, task);
    }
    dropImage(handle, scratch);
    if (task != nullptr) return source;
    dropImage(handle, source);
    return nullptr;
}

// Queues the tasks that write a level image from the level's source; false when one could not be.
bool convertLevel(Handle* handle, ImageBuffer* source, ImageBuffer* level, const OutputFormatInfo& info) {
    if (info.encodeOpCode != 0) return queueKernelTask(handle, info.encodeOpCode, level, source);
    // The export converts into another format on the way.
    return exportLinearTask(handle, level, source) != nullptr;
}

// The 16 bytes that repeat over the output rows of a uniform node image (one noted by its planner):
// a tile of the image's pattern exported as the export kernels export one (an L16 tile brought to
// the host's range, a tile of another format converted), of which every pixel is the same, so its
// first 16 bytes repeat. False when the image has no note or no pixel memory (the export then
// reads it as zero pixels).
bool uniformOutputPattern(const Handle* handle, const ImageBuffer* source, uint32_t to, uint32_t pattern[4]) {
    const uint32_t* noted = uniformImagePattern(handle, source);
    const uint32_t from = source->format & PixelFormatMask;
    if (noted == nullptr || source->data == nullptr || from >= 8 || to >= 8) return false;
    alignas(16) uint8_t tile[256 * 16];
    const uint64_t tileBytes = uint64_t(256) << (formatBitsLog2(from) - 3);
    for (uint64_t i = 0; i < tileBytes; i += 16) std::memcpy(tile + i, noted, 16);
    ExportTileWork work;
    std::memcpy(pattern, exportedTileBytes(tile, from, to, &work), 16);
    return true;
}

// Copies a finished engine level image into the output memory, row by row at the output's pitch;
// the bytes between a row's end and the pitch are not written. An image whose pixel memory could
// not be had gives zero rows.
void copyLevelRows(const ImageBuffer* level, const LevelShape& shape, uint32_t blockLog2, uint32_t unitBytes,
                   uint8_t* destination, uint64_t pitch) {
    const uint64_t stride = uint64_t(unitBytes) << (level->log2Width - blockLog2);
    for (uint64_t r = 0; r < shape.rows; ++r) {
        uint8_t* row = destination + r * pitch;
        if (level->data == nullptr) {
            std::memset(row, 0, shape.tightPitch);
        } else {
            std::memcpy(row, level->data + r * stride, shape.tightPitch);
        }
    }
}

}  // namespace

bool lookupOutputFormat(uint32_t code, OutputFormatInfo* info) {
    const uint32_t masked = code & kCodeMask;
    for (const FormatRow& row : kOutputFormats) {
        if (row.code == masked) {
            *info = row.info;
            return true;
        }
    }
    *info = kRgba8Info;
    return false;
}

VelnorathErrorCode convertOutput(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                 uint16_t formatWord) {
    std::memset(texture, 0, sizeof(*texture));
    if (image == nullptr || image == nullImage()) return VelnorathSuccess;

    // 1. The format, the block shift and the level count. A code the engine does not know is
    // delivered as Rgba8, and the record says so.
    const uint32_t code = formatWord >> 4;
    OutputFormatInfo info;
    uint8_t recordCode = uint8_t(code);
    if (!lookupOutputFormat(code, &info)) {
        info = kRgba8Info;
        recordCode = VelnorathFormatRgba8;
    }
    const bool compressed = info.encodeOpCode != 0;
    const uint32_t blockLog2 = compressed ? kBlockLog2 : 0;
    const uint32_t log2Width = image->log2Width;
    const uint32_t log2Height = image->log2Height;
    uint32_t levelCount = formatWord & 15;
    if (levelCount == 0) levelCount = std::max(log2Width, log2Height) + 1;

    // 2. Block encoders read Rgba8.
    addImageReference(image);
    ImageBuffer* source = image;
    bool failed = false;  // a record, task, buffer or pixel memory could not be had
    if (compressed && (source->format & PixelFormatMask) != uint32_t(PixelFormat::Rgba8)) {
        ImageBuffer* rgba8 = newImage(handle, log2Width, log2Height, (source->format & 0xE2) | 2);
        failed = rgba8 == nullptr || !convertFormatTask(handle, rgba8, source);
        dropImage(handle, source);
        source = rgba8;
    }

    // 3. Host buffers while the callback gives them, else one engine buffer for the chain.
    HostBuffers host{contextCallback<VelnorathOutputBufferCallback>(handle->context, VelnorathOutputBufferCallbackSlot),
                     handle->jobs != nullptr ? handle->jobs->userData : 0, outputIndex};
    uint8_t* engineLevel = nullptr;  // the next level's place in the engine's buffer
    const uint8_t levelFormat = uint8_t(info.pixelFormat | HostLayoutFlag);
    uint32_t written = 0;

    // 4. Level by level.
    for (uint32_t level = 0; level < levelCount && !failed; ++level) {
        const LevelShape shape = levelShape(log2Width, log2Height, level, blockLog2, info.unitBytes);
        uint64_t pitch = shape.tightPitch;
        uint8_t* destination = host.request(handle, level, shape, &pitch);
        if (destination == nullptr && level == 0) {
            uint64_t total = 0;
            for (uint32_t l = 0; l < levelCount; ++l) {
                total += levelShape(log2Width, log2Height, l, blockLog2, info.unitBytes).bytes;
            }
            // A buffer of this size that the host released is reused: no fresh pages to fault in.
            engineLevel = static_cast<uint8_t*>(takeTextureBuffer(handle->context, total));
            texture->buffer = engineLevel;
            if (engineLevel == nullptr) {
                failed = true;  // no memory: no level written
                break;
            }
        }
        if (destination == nullptr) destination = engineLevel;
        if (destination == nullptr) break;  // the host's buffers ended: so does the chain

        if (level > 0) {
            ImageBuffer* next = nextLevelSource(handle, source, log2Width, log2Height, shape, level);
            if (next == nullptr) {
                failed = true;
                break;
            }
            dropImage(handle, source);
            source = next;
        }
        // This level's source is complete; without pixel memory for a batch it is not.
        if (!finishNodeKernels(handle)) {
            failed = true;
            break;
        }

        // Straight into the output when the level is a whole number of tiles and its rows are tight
        // and aligned as the kernels store them.
        const bool direct = shape.log2Width >= kMinLevelLog2 && shape.log2Height >= kMinLevelLog2 &&
                            pitch == shape.tightPitch &&
                            reinterpret_cast<uintptr_t>(destination) % kHostBufferAlignment == 0;
        ImageBuffer* levelImage = newImage(handle, std::max(shape.log2Width, kMinLevelLog2),
                                           std::max(shape.log2Height, kMinLevelLog2), levelFormat);
        if (levelImage == nullptr) {
            failed = true;
            break;
        }
        if (direct) levelImage->data = destination;  // not owned: the output's memory
        // A uniform node image goes out as its pattern, written without reading the image: half the
        // memory traffic of an export. Later levels come from the size steps as before.
        uint32_t pattern[4];
        if (direct && !compressed && level == 0 && source == image &&
            uniformOutputPattern(handle, source, info.pixelFormat, pattern)) {
            queueUniformPattern(handle, levelImage, pattern);
        } else {
            failed = !convertLevel(handle, source, levelImage, info);
        }
        if (!direct && !failed) {
            failed = !finishNodeKernels(handle);
            if (!failed) copyLevelRows(levelImage, shape, blockLog2, info.unitBytes, destination, pitch);
        }
        dropImage(handle, levelImage);
        if (failed) break;
        if (engineLevel != nullptr) engineLevel += shape.bytes;
        written = level + 1;
    }

    // 5. The record, once every level is complete. A conversion that failed delivers no level: no
    // buffer and a mip count of 0, so that no pixels the kernels never wrote reach the host.
    dropImage(handle, source);
    if (!finishNodeKernels(handle)) failed = true;
    if (failed) {
        if (texture->buffer != nullptr) returnTextureBuffer(handle->context, texture->buffer);
        texture->buffer = nullptr;
        written = 0;
    }
    texture->width = uint16_t(1u << log2Width);
    texture->height = uint16_t(1u << log2Height);
    texture->format = recordCode;
    texture->channelOrder = compressed || !isColourFormat(info.pixelFormat) ? 0 : kChannelsInOrder;
    texture->mipCount = uint8_t(written);
    return failed ? VelnorathOutOfMemory : VelnorathSuccess;
}

}  // namespace velnorath
