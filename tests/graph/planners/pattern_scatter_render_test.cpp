// Smoke.
#include <gtest/gtest.h>

#include "support/graph_render.h"
#include "support/scatter_graphs.h"

namespace velnorath {
namespace {

TEST(PatternScatterRender, OneSquare) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    tools::PatternProgramWriter program;
    tools::QuadrantFields q;
    q.byte3 = 0;
    const uint32_t root = program.quadrant(q);
    tools::PatternScatterNode node;
    node.head = test::squareHead(2, 6);
    node.background = test::floatParam({0.25f});
    tools::GraphBuilder b;
    ASSERT_TRUE(graph.load(test::scatterGraph(b, node, {}, program, root, VelnorathFormatL32f, nullptr)));
    const std::vector<float> pixels = test::floatsOf(graph.render(64, 4));
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_EQ(pixels[0], 1.25f);
    EXPECT_EQ(pixels[64 * 64 - 1], 1.25f);
}

}  // namespace
}  // namespace velnorath
