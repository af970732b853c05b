// The input image blocks of parameter programs, seen by the graph's own code: value programs read
// every field of each block back for inputs of every working format and for a listed node without
// an image; the node-done callback watches the allocations and references around each program.
// Input lists that name anything but the program's predecessors refuse the graph at HandleInit.
#include "graph/evaluation/program_inputs.h"

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "graph/evaluation/handle_state.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "image/image.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

using tools::CodeEmitter;
using tools::GraphBuilder;
using tools::ParameterProgramNode;

// What the node-done callback saw of one program node.
struct ProgramSeen {
    // Taken in the phase 0 call and used as an index into the allocator's log, so it must count
    // the same allocations that the log lists.
    uint64_t allocationsBefore = 0;
    std::vector<test::CountingAllocator::Allocation> allocations;  // made while the node was planned
    std::vector<int32_t> refCountsBefore, refCountsAfter;          // of the source images
    // Copied inside the callback because the handle has a single frame, which is shared by all its
    // programs.
    uint32_t results[16] = {};                                      // the frame's words after the call
    std::vector<const ImageBuffer*> sources;                        // the source nodes' images
    std::vector<const uint8_t*> sourceData;                         // and their pixels
    std::vector<uint8_t> sourceFormats;
};

// A program is watched only if its node has an entry in the map before the run; the callback fills
// entries and never adds one.
struct Watch {
    std::vector<uint32_t> sourceNodes;
    std::map<uint32_t, ProgramSeen> programs;  // by node
};
// Global because the callback's parameters carry no pointer to test data. The test replaces it as
// a whole before the run, so nothing stays from an earlier one.
Watch gWatch;

// Runs twice for a program: phase 0 comes before the node's work and stores the starting counts,
// the other call stores what changed. Nodes without a map entry return at once.
void watchProgram(VelnorathHandle* handle, uint64_t, uint32_t phase, uint32_t node) {
    auto found = gWatch.programs.find(node);
    if (found == gWatch.programs.end()) return;
    ProgramSeen& seen = found->second;
    std::vector<int32_t> counts;
    // Both phases fill these three lists, so without clearing them the second call would append
    // the same sources again. What remains is the state after the program.
    seen.sources.clear();
    seen.sourceData.clear();
    seen.sourceFormats.clear();
    for (uint32_t source : gWatch.sourceNodes) {
        const ImageBuffer* image = handle->nodeStates[source].image;
        seen.sources.push_back(image);
        seen.sourceData.push_back(image != nullptr ? image->data : nullptr);
        // 0xFF and -1 mark a source without an image. They keep the lists aligned with
        // sourceNodes, so index i means the same source in each of them.
        seen.sourceFormats.push_back(image != nullptr ? image->format : 0xFF);
        counts.push_back(image != nullptr ? image->refCount : -1);
    }
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    if (phase == 0) {
        seen.allocationsBefore = allocator.allocations();
        seen.refCountsBefore = counts;
        return;
    }
    const std::vector<test::CountingAllocator::Allocation> log = allocator.log();
    // Keeps the log entries added since phase 0. With 12 allocations before and 13 now, the slice
    // starts at entry 12 and holds one allocation.
    seen.allocations.assign(log.begin() + int64_t(seen.allocationsBefore), log.end());
    seen.refCountsAfter = counts;
    std::memcpy(seen.results, handle->evaluation.frame.results, sizeof(seen.results));
}

struct SourceCase {
    bool color;
    uint8_t precision;
    uint8_t log2Width, log2Height;
    uint8_t format;  // the working format
};

// The order matters: entry k becomes source node k and so input block k. Width and height differ
// in each entry, so swapped fields would show, and no entry is 16 x 16, the size of the zero
// image.
const SourceCase kSources[] = {
    {false, 0, 5, 4, uint8_t(PixelFormat::L16)},
    {false, 2, 4, 6, uint8_t(PixelFormat::L32f)},
    {true, 0, 6, 5, uint8_t(PixelFormat::Rgba8)},
    {true, 2, 7, 4, uint8_t(PixelFormat::Rgba32f)},
};

// results[k] = the block's word k.
std::vector<tools::InputBlockRead> wholeBlock(uint32_t block) {
    std::vector<tools::InputBlockRead> reads;
    // The second member is a byte offset: word 3 lies at byte 12 and word 15 at byte 60, which
    // covers the block's 64 bytes.
    for (uint32_t k = 0; k < 16; ++k) reads.push_back({block, 4 * k});
    return reads;
}

// Taking the array by reference keeps its length, so the size check sees 64 bytes and not a
// pointer. The result points into the caller's words and is valid only as long as they are.
const InputImageBlock& asBlock(const uint32_t (&words)[16]) {
    static_assert(sizeof(words) == sizeof(InputImageBlock));
    return *reinterpret_cast<const InputImageBlock*>(words);
}

TEST(ProgramInputs, TheCodeReadsEveryBlockFieldAndTheEngineHoldsEachImageOnceMore) {
    CodeEmitter code;
    GraphBuilder b;
    std::vector<uint32_t> sources;
    for (const SourceCase& s : kSources) {
        tools::UniformColorNode colour;
        colour.head.log2Width = s.log2Width;
        colour.head.log2Height = s.log2Height;
        colour.head.precision = s.precision;
        colour.color = s.color;
        colour.value = test::floatParam({0.5f, 0.25f, 0.75f, 1.0f});
        sources.push_back(b.addNode(tools::encodeUniformColorNode(colour)));
    }
    const uint32_t noImage = b.addNode(tools::Bytes{28, 0x44, 0, 0});  // a kind that makes no image
    std::vector<uint32_t> five = sources;
    five.push_back(noImage);

    // Programs 0-4 read block 0-4 of the same five inputs; they alternate gray 8-bit and colour
    // float, whose zero images are L16 and Rgba32f. Program 5 has four inputs, program 6 none.
    std::vector<uint32_t> programs;
    uint32_t output = 0;
    // The same list serves as the program's inputs and as its predecessors, which satisfies the
    // rule the second test checks. With nullopt the program has no input list and no predecessors.
    auto addProgram = [&](std::optional<std::vector<uint32_t>> inputs, uint32_t entry, bool color, uint8_t values) {
        ParameterProgramNode program;
        program.head.precision = color ? 2 : 0;
        program.color = color;
        // May be smaller than the number of words the code writes: the block readers fill 16
        // result words with a count of 1, and the test takes them from the frame, not from the
        // node's values.
        program.valueCount = values;
        program.programEntry = entry;
        program.inputs = inputs;
        const uint32_t node =
            b.addNode(tools::encodeParameterProgramNode(program), inputs.value_or(std::vector<uint32_t>{}));
        b.addOutput(output++, node, 0, VelnorathTypeFloat4);
        programs.push_back(node);
        return node;
    };
    for (uint32_t block = 0; block < 5; ++block)
        addProgram(five, code.readInputBlocks(wholeBlock(block)), block % 2 == 1, 1);
    // Reads the last of four blocks, so the end of the smaller array is covered too.
    addProgram(sources, code.readInputBlocks(wholeBlock(3)), false, 1);
    // Added after the programs with inputs, so words 14 and 15 would show anything those had left
    // behind. Its code copies the two words into its results.
    const uint32_t bare = addProgram(std::nullopt, code.copyValueWords(14, 2), false, 2);
    b.setCode(code.code());
    const tools::GraphBlob blob = b.build();

    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    // Installed before the handle exists, so that the handle's allocations pass through the
    // counter.
    test::CountingAllocator::instance().install(context);
    velnorathContextSetCallback(context, VelnorathNodeDoneCallbackSlot, reinterpret_cast<void*>(&watchProgram));
    gWatch = Watch{sources, {}};
    // Creates the empty entries the callback looks for; this has to happen before the start call.
    for (uint32_t node : programs) gWatch.programs[node] = ProgramSeen{};
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);

    for (uint32_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "program " << p);
        const ProgramSeen& seen = gWatch.programs[programs[p]];
        EXPECT_EQ(seen.refCountsAfter, seen.refCountsBefore) << "the blocks' references were dropped";
        // Program 6 has no inputs, so its results hold no block to compare.
        if (p == 6) continue;
        // Rules out the -1 marker, with which the equality above would hold without any image
        // being there.
        for (int32_t count : seen.refCountsBefore) EXPECT_GT(count, 0);
        if (p < 5) {
            // One array of five blocks for the program's run.
            ASSERT_EQ(seen.allocations.size(), 1u);
            // Five blocks of 64 bytes each.
            EXPECT_EQ(seen.allocations[0].size, 320u);
            EXPECT_EQ(seen.allocations[0].alignment, 16u);
            EXPECT_TRUE(seen.allocations[0].freed);
        } else {
            EXPECT_TRUE(seen.allocations.empty()) << "four blocks fit the caller's storage";
        }
        const InputImageBlock& block = asBlock(seen.results);
        // Program 5 reads block 3; the others read the block of their own number.
        const uint32_t index = p < 5 ? p : 3;
        // These stay 4 for the zero image, as 1 << 4 is 16.
        uint32_t log2Width = 4, log2Height = 4;
        uint8_t format = 0;
        const ImageBuffer* image = block.image;
        ASSERT_NE(image, nullptr);
        ASSERT_NE(block.data, nullptr);
        if (index < 4) {
            EXPECT_EQ(image, seen.sources[index]);
            EXPECT_EQ(block.data, seen.sourceData[index]);
            format = kSources[index].format;
            EXPECT_EQ(seen.sourceFormats[index], format);
            log2Width = kSources[index].log2Width;
            log2Height = kSources[index].log2Height;
        } else {
            // A zero 16 x 16 image in the program's own format, never handed out as a node image.
            format = p % 2 == 1 ? uint8_t(PixelFormat::Rgba32f) : uint8_t(PixelFormat::L16);
            // The image and its pixels are read through pointers here, after the run, so these
            // checks must come before the handle is released.
            EXPECT_TRUE(isZeroProgramInput(image));
            EXPECT_EQ(image->format, format);
            EXPECT_EQ(image->log2Width, 4);
            EXPECT_EQ(image->log2Height, 4);
            EXPECT_TRUE(std::all_of(block.data, block.data + imageByteSize(image), [](uint8_t v) { return v == 0; }));
        }
        // For block 3, log2 sizes 7 and 4 give width 128, height 16 and masks 127 and 15, with
        // isFloat 1 for Rgba32f.
        EXPECT_EQ(block.width, float(1u << log2Width));
        EXPECT_EQ(block.height, float(1u << log2Height));
        EXPECT_EQ(block.isFloat, isFloatFormat(format) ? 1u : 0u);
        EXPECT_EQ(block.widthMask, (1u << log2Width) - 1);
        EXPECT_EQ(block.heightMask, (1u << log2Height) - 1);
        EXPECT_EQ(block.widthMaskCopy, (1u << log2Width) - 1);
        EXPECT_EQ(block.heightMaskCopy, (1u << log2Height) - 1);
        EXPECT_EQ(block.log2Width, log2Width);
        EXPECT_EQ(block.zero, 0u);
    }
    // After programs with inputs, a program without any finds 0 in words 14-15.
    EXPECT_EQ(handle->nodeStates[bare].valueResults[0], 0u);
    EXPECT_EQ(handle->nodeStates[bare].valueResults[1], 0u);
    EXPECT_EQ(handle->evaluation.frame.values[14], 0u);
    EXPECT_EQ(handle->evaluation.frame.values[15], 0u);

    ASSERT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    ASSERT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    // Checked last, since the handle and the context must both have given back their memory first.
    EXPECT_EQ(test::CountingAllocator::instance().liveBlocks(), 0u);
}

// A program's input list may name only its predecessors: any other index refuses the graph.
TEST(ProgramInputs, ListsNamingAnythingButPredecessorsAreRefusedAtHandleInit) {
    CodeEmitter code;
    const uint32_t entry = code.constantFloats({0.5f});
    // Nodes 0 and 1 are colours, 2 is the program and 3 follows it. The first case shows that a
    // list may repeat a predecessor and use another order; in the others at least one index is not
    // a predecessor.
    const struct {
        const char* name;
        std::vector<uint32_t> inputs;
        std::vector<uint32_t> predecessors;
        VelnorathErrorCode expected;
    } cases[] = {
        {"predecessors", {0, 1, 0}, {1, 0}, VelnorathSuccess},
        {"an earlier node that is no predecessor", {0, 1}, {0}, VelnorathMalformedGraph},
        {"no predecessors at all", {0}, {}, VelnorathMalformedGraph},
        {"the program itself", {0, 2}, {0}, VelnorathMalformedGraph},
        {"a later node", {3}, {0, 1}, VelnorathMalformedGraph},
        {"past the graph", {0, 77}, {0}, VelnorathMalformedGraph},
    };
    test::GraphRender render;
    ASSERT_TRUE(render.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        tools::UniformColorNode colour;
        b.addNode(tools::encodeUniformColorNode(colour));
        b.addNode(tools::encodeUniformColorNode(colour));
        ParameterProgramNode program;
        program.valueCount = 1;
        program.programEntry = entry;
        program.inputs = c.inputs;
        const uint32_t node = b.addNode(tools::encodeParameterProgramNode(program), c.predecessors);
        // Node 3 takes the program as its predecessor, so the "a later node" case names a node
        // that exists but depends on the program itself.
        b.addNode(tools::encodeUniformColorNode(colour), {node});
        b.addOutput(0, node, 0, VelnorathTypeFloat);
        b.setCode(code.code());
        const tools::GraphBlob blob = b.build();
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, render.context(), blob.data(), blob.size(), nullptr), c.expected);
        // A refused graph must leave the handle null, so there is something to release only on
        // success.
        EXPECT_EQ(handle != nullptr, c.expected == VelnorathSuccess);
        if (handle != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
    }
}

}  // namespace
}  // namespace velnorath
