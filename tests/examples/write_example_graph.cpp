// Writes the graph the example host renders in the tests: one 64 x 32 uniform colour node of the
// colour (1, 0.5, 0.25, 1), delivered as output 7 in Rgba8 with its full mip chain, so level 0 is
// every pixel ff 80 40 ff and six smaller levels follow it in the texture's buffer.
//   write_example_graph GRAPH
#include <velnorath/velnorath.h>

#include <cstdio>
#include <fstream>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

int main(int argc, char** argv) {
    namespace tools = velnorath::tools;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s GRAPH\n", argv[0]);
        return 2;
    }
    tools::UniformColorNode node;
    node.head.log2Width = 6;
    node.head.log2Height = 5;
    node.color = true;
    node.value = tools::ParamValue::constantFloats({1.0f, 0.5f, 0.25f, 1.0f});
    tools::GraphBuilder builder;
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(7, 0, VelnorathFormatRgba8, VelnorathTypeImage, 0);
    const tools::GraphBlob blob = builder.build();

    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[1]);
        return 1;
    }
    return 0;
}
