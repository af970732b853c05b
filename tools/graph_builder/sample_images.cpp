// The image-input sample: a picture carried in the graph as raw 16-bit pixels, and one the host
// supplies through an input.
#include <velnorath/velnorath.h>

#include <vector>

#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "graph_builder/sample_graphs.h"

namespace velnorath::tools {
namespace {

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
    b.addOutput(1, rawNode, VelnorathFormatL16, VelnorathTypeImage, 1);
    b.addOutput(2, hostNode, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return b.build();
}

}  // namespace velnorath::tools
