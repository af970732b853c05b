/*
 * Builds a graph of three image input nodes around the same JPEG bytes, renders it and folds the
 * delivered pixels into a checksum. The nodes table drives both ends: its order gives the node and
 * output order, and its colour flag later gives the bytes per pixel to read. Each texture goes
 * back to the context before the handle is released.
 */
#include "support/embedded_jpeg_exercise.h"

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_late.h"

namespace velnorath::test {

EmbeddedJpegResult exerciseEmbeddedJpeg(VelnorathContext* context, const uint8_t* data, size_t size) {
    EmbeddedJpegResult result{false, 0, true, 0};
    const tools::Bytes stream(data, data + size);
    tools::GraphBuilder b;
    const struct {
        bool colour;
        uint8_t streams;
    } nodes[] = {{true, 1}, {false, 1}, {true, 2}};
    for (const auto& n : nodes) {
        tools::ImageInputNode node;
        node.head.log2Width = 6;
        node.head.log2Height = 6;
        node.color = n.colour;
        node.sourceFormat = 4;
        node.streamCount = n.streams;
        node.fallbackColor = {0.1f, 0.2f, 0.3f, 0.4f};
        node.index = b.addResource(tools::encodeJpegResource(
            stream, n.streams == 2 ? std::optional<tools::Bytes>(stream) : std::nullopt));
        const uint32_t index = b.addNode(tools::encodeImageInputNode(node));
        b.addOutput(index + 1, index, n.colour ? VelnorathFormatRgba8 : VelnorathFormatL8, VelnorathTypeImage, 1);
    }
    const tools::GraphBlob blob = b.build();

    VelnorathRuntimeSettings settings{};
    settings.memoryLimitA = uint64_t{16} << 20;
    VelnorathHandle* handle = nullptr;
    // A graph that does not load returns here with loaded false, consistent still true and nothing
    // delivered.
    if (velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings) != VelnorathSuccess) return result;
    result.loaded = true;
    velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0);
    velnorathHandleStart(handle, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        VelnorathTextureRecord texture{};
        if (velnorathHandleGetOutputs(handle, 0, i, 1, &texture) != VelnorathSuccess) continue;
        // The two tests must agree: a buffer with no levels, or levels with no buffer, clears
        // consistent.
        if ((texture.buffer == nullptr) != (texture.mipCount == 0)) result.consistent = false;
        if (texture.buffer == nullptr) continue;
        const auto* bytes = static_cast<const uint8_t*>(texture.buffer);
        // At 64 x 64 this is 16384 bytes for a colour output and 4096 for a gray one.
        const uint64_t count = uint64_t(texture.width) * texture.height * (nodes[i].colour ? 4 : 1);
        // Order matters in this sum: bytes 1, 2 give 33 and bytes 2, 1 give 63; overflow wraps.
        for (uint64_t k = 0; k < count; ++k) result.checksum = result.checksum * 31 + bytes[k];
        result.delivered += 1;
        velnorathContextTextureRelease(context, &texture);
    }
    velnorathHandleRelease(handle);
    return result;
}

}  // namespace velnorath::test
