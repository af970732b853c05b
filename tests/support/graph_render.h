// A graph rendered end to end through the public interface, for the planner tests: a context of
// its own, one handle loaded from a graph blob at a time, output slot 0 rendered synchronously and
// taken with GetOutputs, and everything released at the end.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"

namespace velnorath::test {

class GraphRender {
public:
    GraphRender();
    ~GraphRender();
    GraphRender(const GraphRender&) = delete;
    GraphRender& operator=(const GraphRender&) = delete;

    // False when the context could not be made (the test should stop).
    bool valid() const { return context_ != nullptr; }
    VelnorathContext* context() const { return context_; }
    VelnorathHandle* handle() const { return handle_; }

    // Releases the loaded graph's handle, then makes one for blob (with the settings, when given);
    // false when that fails.
    bool load(tools::GraphBlob blob, const VelnorathRuntimeSettings* settings = nullptr);
    void releaseHandle();

    // Renders output slot 0 synchronously and returns its bytes in row order, side x side pixels
    // of pixelBytes each; empty (and a failure) when there is no texture of that size.
    std::vector<uint8_t> render(uint32_t side, uint32_t pixelBytes);
    // The same for an output of width x height pixels.
    std::vector<uint8_t> render(uint32_t width, uint32_t height, uint32_t pixelBytes);

private:
    VelnorathContext* context_ = nullptr;
    VelnorathHandle* handle_ = nullptr;
    tools::GraphBlob blob_;
};

// Renders output slot 0 of the blob once per allocation the render makes: run n, in a fresh
// context with the counting allocator, refuses the n-th allocation after HandleInit (pushing the
// output, starting and delivering) and takes whatever texture it gets. The runs end with the
// first that refuses nothing; after each, the counting allocator must balance. setUp, when given,
// runs on each new context before its handle is made. Returns the number of runs that refused an
// allocation.
uint64_t renderRefusingEachAllocation(const tools::GraphBlob& blob,
                                      const std::function<void(VelnorathContext*)>& setUp = {});

// The head of a node of 2^log2Size x 2^log2Size pixels and the given precision bits.
tools::NodeHeadValues squareHead(uint8_t precision, uint8_t log2Size);
// A constant parameter holding the floats' bit patterns.
tools::ParamValue floatParam(const std::vector<float>& values);

// Nodes 0 and 1 of a graph, the two-tone image of the rendered filter checks and the memory-limit
// graphs: a uniform colour (1, 0.5, 0.25, 1) that a shift by (0.25, 0.375) without wrap moves over
// the border colour (0.2, 0.4, 1, 1), so that the colour fills x < 48, y < 40 of a 64 x 64 Rgba8
// image. Returns node 1.
uint32_t addTwoTone(tools::GraphBuilder& b);

// The samples of rendered bytes, each sampleBytes wide (1, 2 or 4), as 32-bit values.
std::vector<uint32_t> samplesOf(const std::vector<uint8_t>& bytes, uint32_t sampleBytes);
// The float samples of rendered bytes.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes);

}  // namespace velnorath::test
