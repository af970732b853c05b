/*
 * Builds pattern-scatter graphs whose code entries call back into test functions. ScatterStubs
 * stores each function in a process-wide list and emits an entry carrying its index; when the
 * entry runs, scatterStubEntry unpacks the frame and calls the function at that index. Stubs come
 * first, then the program that refers to them, then scatterGraph, which copies the emitted code
 * into the blob.
 */
#include "support/scatter_graphs.h"

#include <gtest/gtest.h>

#include <bit>
#include <deque>

namespace velnorath::test {

namespace {

// Stable addresses: entries are called on workers while nothing is added.
std::deque<ScatterStub>& stubs() {
    static std::deque<ScatterStub> functions;
    return functions;
}
bool gStubsInUse = false;

__attribute__((ms_abi)) void scatterStubEntry(const void*, ParameterFrame* frame, uint64_t tag) {
    const uint32_t* v = frame->values;
    const ScatterCall call{std::bit_cast<float>(v[8]),  std::bit_cast<float>(v[9]),  std::bit_cast<float>(v[10]),
                           std::bit_cast<float>(v[11]), std::bit_cast<float>(v[12]), v[13],
                           &frame->nodeWord,            v,                           frame->results};
    stubs()[tag](call);
}

}  // namespace

uint32_t floatWord(float v) { return std::bit_cast<uint32_t>(v); }

TransformWords defaultTransformWords() {
    const uint32_t one = floatWord(1.0f);
    return {one, one, one, one, one, one, 0, 0, one, one, 0, 0, 0, 0, 0, 0};
}

ScatterStubs::ScatterStubs() {
    EXPECT_FALSE(gStubsInUse) << "one set of scatter stubs at a time";
    gStubsInUse = true;
    // Tags are list positions, so an empty list makes the first stub of this set tag 0.
    stubs().clear();
}

ScatterStubs::~ScatterStubs() {
    stubs().clear();
    gStubsInUse = false;
}

uint32_t ScatterStubs::add(ScatterStub f) {
    stubs().push_back(std::move(f));
    return code_.jumpToHost(reinterpret_cast<const void*>(&scatterStubEntry), stubs().size() - 1);
}

uint32_t ScatterStubs::transform(std::function<void(const ScatterCall&, TransformWords&)> f) {
    return add([f = std::move(f)](const ScatterCall& call) {
        // Each call edits a fresh copy of the defaults, so changes do not carry over to the next
        // call.
        TransformWords words = defaultTransformWords();
        f(call, words);
        std::copy(words.begin(), words.end(), call.results);
    });
}

tools::GraphBlob scatterGraph(tools::GraphBuilder& builder, const tools::PatternScatterNode& node,
                              const std::vector<uint32_t>& predecessors, const tools::PatternProgramWriter& program,
                              uint32_t root, uint16_t outputFormat, const ScatterStubs* stubs) {
    const uint32_t n = builder.addNode(tools::encodePatternScatterNode(node), predecessors);
    builder.addOutput(1, n, outputFormat, VelnorathTypeImage, 1);
    // The program's place in the blob is known only after build, so zeroed space is reserved here.
    // The program is then written over it from a copy, and the node record is patched with the
    // root's final offset.
    const uint32_t resource = builder.addResource(tools::Bytes(program.size() + 4, 0));
    builder.setCode(stubs != nullptr ? stubs->code().code() : tools::Bytes(16, 0xC3));
    tools::GraphBlob blob = builder.build();
    tools::PatternProgramWriter placed = program;
    placed.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(n) + 8, placed.blobOffset(root));
    return blob;
}

uint32_t quadtreeOver(tools::PatternProgramWriter& program, uint32_t leaf, uint32_t depth) {
    uint32_t node = leaf;
    // Works upward from the leaf. Depth 2 adds two cells, the second pointing at the first, and
    // reaches 4 x 4 = 16 leaves; depth 0 returns the leaf itself.
    for (uint32_t level = 0; level < depth; ++level) {
        tools::QuadrantFields cell;
        cell.patternType = 0;
        cell.sharedChild = true;
        cell.children = {tools::PatternProgramWriter::ref(node)};
        node = program.quadrant(cell);
    }
    return node;
}

}  // namespace velnorath::test
