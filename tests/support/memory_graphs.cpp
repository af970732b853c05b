#include "support/memory_graphs.h"

#include <velnorath/velnorath.h>

#include "graph_builder/node_encoders_early.h"

namespace velnorath::test {
namespace {

using tools::GraphBuilder;
using tools::ParamValue;

tools::NodeHeadValues colourHead() {
    tools::NodeHeadValues head;
    head.log2Width = kMemoryGraphLog2Side;
    head.log2Height = kMemoryGraphLog2Side;
    return head;
}

uint32_t addTwoTone(GraphBuilder& b) {
    tools::UniformColorNode colour;
    colour.head = colourHead();
    colour.color = true;
    colour.value = ParamValue::constantFloats({1.0f, 0.5f, 0.25f, 1.0f});
    const uint32_t source = b.addNode(tools::encodeUniformColorNode(colour));
    tools::TransformNode shift;
    shift.head = colourHead();
    shift.color = true;
    shift.input = source;
    shift.matrixSelector = 1;
    shift.matrix = ParamValue::constantFloats({1, 0, 0, 1});
    shift.offsetSelector = 1;
    shift.offset = ParamValue::constantFloats({0.25f, 0.375f});
    shift.borderSelector = 1;
    shift.border = ParamValue::constantFloats({0.2f, 0.4f, 1.0f, 1.0f});
    return b.addNode(tools::encodeTransformNode(shift), {source});
}

uint32_t addBlur(GraphBuilder& b, uint32_t input, float intensity) {
    tools::BlurNode blur;
    blur.head = colourHead();
    blur.color = true;
    blur.input = input;
    blur.tiling = 3;
    blur.sizeFactor = ParamValue::constantFloats({1.0f, 0.5f});
    blur.intensity = ParamValue::constantFloats({intensity});
    return b.addNode(tools::encodeBlurNode(blur), {input});
}

uint32_t addBlend(GraphBuilder& b, uint32_t background, uint32_t foreground, uint8_t mode) {
    tools::BlendNode blend;
    blend.head = colourHead();
    blend.color = true;
    blend.background = background;
    blend.foreground = foreground;
    blend.blendMode = mode;
    blend.opacity = ParamValue::constantFloats({0.75f});
    return b.addNode(tools::encodeBlendNode(blend), {background, foreground});
}

tools::GraphBlob finish(GraphBuilder& b) {
    for (uint32_t n = 0; n < b.nodeCount(); ++n) b.addOutput(n, n, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    b.addInputForAllNodes(1, VelnorathTypeFloat, 16);
    return b.build();
}

}  // namespace

tools::GraphBlob chainGraph() {
    GraphBuilder b;
    uint32_t last = addTwoTone(b);
    for (float intensity : {3.0f, 7.0f, 2.0f, 10.0f, 4.0f, 6.0f}) last = addBlur(b, last, intensity);
    return finish(b);
}

tools::GraphBlob diamondGraph() {
    GraphBuilder b;
    const uint32_t shift = addTwoTone(b);
    const uint32_t left = addBlur(b, shift, 3.0f);
    const uint32_t right = addBlur(b, shift, 9.0f);
    const uint32_t joined = addBlend(b, left, right, 1);
    const uint32_t soft = addBlur(b, joined, 5.0f);
    const uint32_t over = addBlend(b, shift, soft, 7);
    addBlur(b, over, 2.0f);
    return finish(b);
}

}  // namespace velnorath::test
