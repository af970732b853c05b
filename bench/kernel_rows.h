// The rows of kernels through the real task path: a body that runs one node's planner (or a job
// builder's task helper) on engine images and waits for its kernels, registered as a row measured
// at 1 worker and at every worker, and at 2, 4 and 8 when it carries the scaling goal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "engine_fixture.h"
#include "graph/decoders/node_params.h"

namespace velnorath::bench {

uint32_t bytesOf(PixelFormat format);
double pixelsOf(uint32_t log2Size);
std::string sizeName(uint32_t log2Size);

using KernelBody = std::function<void(EngineFixture& fixture)>;

struct KernelRowInfo {
    std::string name;
    uint32_t log2Size = 12;
    double pixels = 0;         // per iteration; the output's pixels unless said otherwise
    double bytesPerPixel = 0;  // what the work must move per counted pixel; 0: not memory-bound
    uint32_t goals = GoalNone;
    std::string peerName;
    PeerSide peer;
    std::string section = "kernels";
    std::string note;  // empty: the row-major note when the row has a peer
    double minRatio = 0;
    std::string flatGroup;
    bool perTile = false;
    bool sizeInName = true;  // the name ends in the image's side
};

// Registers a kernel row: the body is the work of one iteration. It runs once before timing, so
// that its input images exist and the size-class cache holds its outputs' buffers. The scaling and
// memory goals are checked on 4096 x 4096 images only.
void addKernelRow(KernelRowInfo info, KernelBody body);

// A node of `kind` over inputs in the given formats (NoFormat: none), at the row's size.
struct NodeRun {
    uint8_t kind;
    uint32_t precision;
    uint32_t log2Size;
    std::function<void(NodeParams&)> fields;
    std::vector<PixelFormat> inputs;
    std::vector<uint32_t> inputLog2Sizes;  // empty: every input at the node's size
    uint32_t smoothInputs = 0;             // bit i: input i is the fixture's smooth field
};

// A filter's fields at both size factors 1 with the given tiling (3: both axes wrap).
template <class Fields>
void atUnitSize(Fields& fields, uint32_t tiling = 3) {
    fields.sizeFactor[0] = 1.0f;
    fields.sizeFactor[1] = 1.0f;
    fields.tiling = tiling;
}

// Plans the node on seeded random inputs (input i with seed i + 1) or smooth fields and waits for
// its kernels.
KernelBody nodeBody(NodeRun run);

}  // namespace velnorath::bench
