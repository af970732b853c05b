// A graph with a node of every kind the decoders know, for the sweeps that must reach every planner
// (allocation failures, the threaded render stress): 16 x 16 nodes on gray and colour sources,
// each one an output of its own (Rgba8 or L8, one level), plus a block-compressed output with a
// full mip chain and a half-float output of the last colour node. Every node's record is written by
// the graph builder's encoders; the text nodes carry the test font, the image inputs raw pixels and
// a JPEG stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::test {

struct EveryKindGraph {
    tools::GraphBlob blob;
    // Per output, in output order: what it shows, and its delivered pixel bytes for one level.
    struct Output {
        std::string name;  // "blur (21)"
        uint32_t width, height;
        uint64_t bytes;  // of all its levels in its format
    };
    std::vector<Output> outputs;
    uint32_t nodeCount = 0;
};

EveryKindGraph everyKindGraph();

}  // namespace velnorath::test
