// Pattern-scatter graphs for tests: a program written with the program writer into a resource of
// the graph, the node pointed at it, and code entries that jump to C++ functions of the test, so
// that transforms, conditions and counts come from test logic through the real call path (on any
// worker). The functions are process-wide: one ScatterStubs at a time.
#pragma once

#include <velnorath/velnorath.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "graph/decoders/parameter_code.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/pattern_program_writer.h"

namespace velnorath::test {

// What a code entry sees: ParameterValues words 8-13 (the cell), the frame's nodeWord (the seed),
// the values themselves (words 14-15 the InputImageBlock array) and the sixteen result words.
struct ScatterCall {
    float cellX, cellY, repeat, cellSize, level;
    uint32_t levelIndex;
    uint32_t* seed;
    const uint32_t* values;
    uint32_t* results;
};
using ScatterStub = std::function<void(const ScatterCall& call)>;

using TransformWords = std::array<uint32_t, 16>;
// colour (1, 1, 1, 1), boxExtent (1, 1), pointOffset 0, patternScale (1, 1), the rest 0.
TransformWords defaultTransformWords();
uint32_t floatWord(float v);

class ScatterStubs {
public:
    ScatterStubs();
    ~ScatterStubs();
    ScatterStubs(const ScatterStubs&) = delete;
    ScatterStubs& operator=(const ScatterStubs&) = delete;

    // A code entry that runs f. Add every stub before the graph renders.
    uint32_t add(ScatterStub f);
    // A transform entry: the default words edited by f.
    uint32_t transform(std::function<void(const ScatterCall&, TransformWords&)> f);
    tools::CodeEmitter& code() { return code_; }
    const tools::CodeEmitter& code() const { return code_; }

private:
    tools::CodeEmitter code_;
};

// The graph's last node a pattern-scatter node over the given program: the builder's nodes before
// it, then the node with its predecessors, an output of it (format code, mip levels 1), the code
// of stubs and the program placed in a resource.
tools::GraphBlob scatterGraph(tools::GraphBuilder& builder, const tools::PatternScatterNode& node,
                              const std::vector<uint32_t>& predecessors, const tools::PatternProgramWriter& program,
                              uint32_t root, uint16_t outputFormat, const ScatterStubs* stubs);

// A program of `depth` levels of Quadrants without a pattern, each with one shared child, over the
// leaf: 4^depth leaves.
uint32_t quadtreeOver(tools::PatternProgramWriter& program, uint32_t leaf, uint32_t depth);

}  // namespace velnorath::test
