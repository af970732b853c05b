#include "support/host_image_exercise.h"

#include <velnorath/velnorath.h>

#include <cstdlib>
#include <cstring>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"

namespace velnorath::test {
namespace {

// Sides the engine must refuse.
constexpr uint32_t kRefusedSides[] = {32769, 40000, 65536, 0x80000000u, 0xFFFFFFFFu};

// A host JPEG stream carries no length: the engine reads it up to its EOI and at most 32 MiB from
// its start. The stream is copied to the start of a region that long, whose other bytes are EOI
// markers, so that every walk over a stream without its own end stops soon after it, and none
// reads past the region.
constexpr uint64_t kJpegReadLimit = uint64_t(32) << 20;
// Image memory of the handle: a JPEG frame of up to 2048 x 2048 pixels decodes, larger ones are
// refused before any pixel memory is taken.
constexpr uint64_t kMemoryLimitA = uint64_t(16) << 20;

class JpegRegion {
public:
    // The region with the stream at its start.
    uint8_t* place(const uint8_t* stream, uint64_t bytes) {
        if (region_ == nullptr) {
            region_ = static_cast<uint8_t*>(std::malloc(kJpegReadLimit));
            if (region_ == nullptr) std::abort();
            restore(kJpegReadLimit);
        }
        restore(used_);
        used_ = bytes < kJpegReadLimit ? bytes : kJpegReadLimit;
        std::memcpy(region_, stream, used_);
        return region_;
    }

private:
    void restore(uint64_t bytes) {
        for (uint64_t i = 0; i < bytes; ++i) region_[i] = (i & 1) == 0 ? 0xFF : 0xD9;
    }
    uint8_t* region_ = nullptr;
    uint64_t used_ = 0;
};

uint32_t sideOf(uint8_t selector) {
    if ((selector & 0x80) == 0) return selector;
    return kRefusedSides[(selector & 0x7F) % (sizeof(kRefusedSides) / sizeof(kRefusedSides[0]))];
}

// The working format's output code: the node's image delivered without conversion.
uint16_t outputCodeOf(bool colour, uint32_t precision) {
    if (precision == 0) return colour ? VelnorathFormatRgba8 : VelnorathFormatL16;
    if (precision == 1) return colour ? VelnorathFormatRgba32f : VelnorathFormatL16;
    return colour ? VelnorathFormatRgba32f : VelnorathFormatL32f;
}

struct Session {
    VelnorathContext* context = nullptr;
    VelnorathRuntimeSettings settings{};
    uint32_t releases = 0;
};

Session& session() {
    static Session s;
    if (s.context == nullptr) {
        if (velnorathContextInit(&s.context, nullptr) != VelnorathSuccess) std::abort();
        for (uint32_t i = 1; i < sizeof(s.settings.processors); ++i) s.settings.processors[i] = 1;
        s.settings.memoryLimitA = kMemoryLimitA;
        velnorathContextSetCallback(s.context, VelnorathInputImageReleaseCallbackSlot,
                                    reinterpret_cast<void*>(+[](VelnorathHandle*, uint64_t, uint32_t,
                                                                VelnorathInputImageRecord*) { ++session().releases; }));
    }
    return s;
}

}  // namespace

uint64_t describedHostBytes(uint8_t code, uint32_t width, uint32_t height, uint64_t payloadBytes) {
    // The exercise never builds a buffer for the sides that must be refused.
    if (width > 32768 || height > 32768) return 16;
    uint64_t pixelBytes = 0;
    switch (code & 0x5F) {
        case 0x0C:
            pixelBytes = 1;
            break;
        case 0x1C:
        case 0x5C:
            pixelBytes = 2;
            break;
        case 0x08:
            pixelBytes = 3;
            break;
        case 0x00:
        case 0x04:
        case 0x4C:
            pixelBytes = 4;
            break;
        case 0x18:
        case 0x58:
            pixelBytes = 6;
            break;
        case 0x10:
        case 0x14:
        case 0x50:
        case 0x54:
            pixelBytes = 8;
            break;
        case 0x48:
            pixelBytes = 12;
            break;
        case 0x40:
        case 0x44:
            pixelBytes = 16;
            break;
        case 0x01:
        case 0x19:  // 4 x 4 blocks of 8 bytes
            return uint64_t((width + 3) / 4) * ((height + 3) / 4) * 8;
        case 0x05:
        case 0x09:
        case 0x0D:
        case 0x11:
        case 0x15:  // of 16 bytes
            return uint64_t((width + 3) / 4) * ((height + 3) / 4) * 16;
        case 0x02:  // a JPEG stream: the payload
            return payloadBytes;
        default:
            return 16;
    }
    return uint64_t(width) * height * pixelBytes;
}

HostImageExerciseResult exerciseHostImage(const uint8_t* data, size_t size) {
    HostImageExerciseResult result{};
    uint8_t head[7] = {};
    std::memcpy(head, data, size < sizeof(head) ? size : sizeof(head));
    const uint8_t* payload = size > sizeof(head) ? data + sizeof(head) : nullptr;
    const uint64_t payloadBytes = size > sizeof(head) ? size - sizeof(head) : 0;

    VelnorathInputImageRecord record{};
    record.format = head[0];
    record.channelOrder = head[1];
    record.width = sideOf(head[3]);
    record.height = sideOf(head[4]);
    record.mipCount = 1;
    const uint32_t offset = head[2] & 63;
    const uint64_t bytes = describedHostBytes(record.format, record.width, record.height, payloadBytes);
    void* block = nullptr;
    if (posix_memalign(&block, 64, offset + (bytes != 0 ? bytes : 1)) != 0) return result;
    auto* pixels = static_cast<uint8_t*>(block) + offset;
    for (uint64_t i = 0; i < bytes; ++i) pixels[i] = payloadBytes != 0 ? payload[i % payloadBytes] : uint8_t(i);
    if ((record.format & 0x5F) == 0x02) {
        static JpegRegion region;
        pixels = region.place(pixels, bytes);
    }
    record.pixels = (head[2] & 0x40) != 0 ? nullptr : pixels;

    const bool colour = (head[5] & 0x40) != 0;
    const uint32_t precision = head[6] & 3;
    tools::ImageInputNode node;
    node.head.log2Width = uint8_t(1 + (head[5] & 7));
    node.head.log2Height = uint8_t(1 + ((head[5] >> 3) & 7));
    node.head.precision = uint8_t(precision);
    node.color = colour;
    node.fromValues = true;
    node.index = 16;
    node.fallbackColor = {0.25f, 0.5f, 0.75f, 1.0f};
    tools::GraphBuilder builder;
    builder.addNode(tools::encodeImageInputNode(node));
    builder.addInput(1, VelnorathTypeImage, 16, {0});
    builder.addOutput(1, 0, outputCodeOf(colour, precision), VelnorathTypeImage, 1);
    const tools::GraphBlob blob = builder.build();

    Session& s = session();
    s.releases = 0;
    VelnorathHandle* handle = nullptr;
    if (velnorathHandleInit(&handle, s.context, blob.data(), blob.size(), &s.settings) == VelnorathSuccess) {
        const uint32_t outputs[] = {0};
        VelnorathTextureRecord texture{};
        if (velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeImage, &record, 0x5EED) == VelnorathSuccess &&
            velnorathHandlePushOutputs(handle, 0, outputs, 1, 0) == VelnorathSuccess &&
            velnorathHandleStart(handle, 0) == VelnorathSuccess &&
            velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) == VelnorathSuccess && texture.buffer != nullptr) {
            const uint32_t pixelBytes = outputCodeOf(colour, precision) == VelnorathFormatRgba32f ? 16
                                        : outputCodeOf(colour, precision) == VelnorathFormatL16   ? 2
                                                                                                  : 4;
            const auto* out = static_cast<const uint8_t*>(texture.buffer);
            const uint64_t outBytes = uint64_t(texture.width) * texture.height * pixelBytes;
            uint64_t checksum = 0;
            for (uint64_t i = 0; i < outBytes; ++i) checksum = checksum * 31 + out[i];
            result.checksum = checksum;
            result.rendered = true;
            velnorathContextTextureRelease(s.context, &texture);
        }
        velnorathHandleRelease(handle);
    }
    result.releases = s.releases;
    std::free(block);
    return result;
}

}  // namespace velnorath::test
