// The image-input sample: pictures carried in the graph (a JPEG stream and raw 16-bit pixels) and
// one the host supplies through an input.
#include <velnorath/velnorath.h>

#include <cmath>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/sample_graphs.h"

namespace velnorath::tools {
namespace {

// A 256 x 256 RGB picture: rings of shifting colour around the centre.
std::vector<uint8_t> ringPicture() {
    constexpr int kSide = 256;
    std::vector<uint8_t> rgb(kSide * kSide * 3);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const float dx = float(x) - 127.5f, dy = float(y) - 127.5f;
            const float r = std::sqrt(dx * dx + dy * dy) / 16.0f;
            uint8_t* p = &rgb[(y * kSide + x) * 3];
            p[0] = uint8_t(127.5f + 127.0f * std::sin(r));
            p[1] = uint8_t(127.5f + 127.0f * std::sin(r * 1.3f + 2.0f));
            p[2] = uint8_t(127.5f + 127.0f * std::cos(r * 0.7f));
        }
    }
    return rgb;
}

Bytes jpegOf(const std::vector<uint8_t>& rgb, int side) {
    Bytes stream;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    stbi_write_jpg_to_func(append, &stream, side, side, 3, rgb.data(), 90);
    return stream;
}

// 128 x 128 16-bit gray rows: a ramp along the diagonal.
Bytes diagonalRamp() {
    Bytes raw;
    for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            const uint16_t v = uint16_t((x + y) * 65535 / 254);
            raw.push_back(uint8_t(v));
            raw.push_back(uint8_t(v >> 8));
        }
    }
    return raw;
}

}  // namespace

GraphBlob imageInputSample() {
    GraphBuilder b;
    ImageInputNode jpeg;
    jpeg.head.log2Width = 8;
    jpeg.head.log2Height = 8;
    jpeg.color = true;
    jpeg.sourceFormat = 4;
    jpeg.streamCount = 1;
    jpeg.index = b.addResource(encodeJpegResource(jpegOf(ringPicture(), 256)));
    const uint32_t jpegNode = b.addNode(encodeImageInputNode(jpeg));

    ImageInputNode raw;
    raw.head.log2Width = 7;
    raw.head.log2Height = 7;
    raw.sourceFormat = 0;
    raw.index = b.addResource(diagonalRamp());
    const uint32_t rawNode = b.addNode(encodeImageInputNode(raw));

    ImageInputNode host;
    host.head.log2Width = 8;
    host.head.log2Height = 8;
    host.color = true;
    host.fromValues = true;
    host.index = 16;
    host.fallbackColor = {0.8f, 0.1f, 0.6f, 1.0f};
    const uint32_t hostNode = b.addNode(encodeImageInputNode(host));

    b.addInput(kImageSampleHostInput, VelnorathTypeImage, 16, {hostNode});
    b.addOutput(1, jpegNode, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addOutput(2, rawNode, VelnorathFormatL16, VelnorathTypeImage, 1);
    b.addOutput(3, hostNode, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return b.build();
}

}  // namespace velnorath::tools
