/*
 * Builds two graphs of blurs and blends that start from one two-tone image. Each graph function
 * adds its nodes in dependency order, passing on the node indices the adders return, and ends in
 * finish, which makes outputs of the nodes. In the chain a blur reads only the node before it; in
 * the diamond the source is read again by a late blend.
 */
#include "support/memory_graphs.h"

#include <velnorath/velnorath.h>

#include "graph_builder/node_encoders_early.h"
#include "support/graph_render.h"

namespace velnorath::test {
namespace {

using tools::GraphBuilder;
using tools::ParamValue;

// addTwoTone takes no size, so a change of the constant alone would resize the blurs and blends
// but not their source.
static_assert(kMemoryGraphLog2Side == 6, "the two-tone image is 64 x 64");

tools::NodeHeadValues colourHead() {
    tools::NodeHeadValues head;
    head.log2Width = kMemoryGraphLog2Side;
    head.log2Height = kMemoryGraphLog2Side;
    return head;
}

// The input is named twice, in the record and as a graph predecessor, so both must change
// together.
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

// Call it after the last node is added: the loop covers the nodes present now, and a later one
// would get no output.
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
