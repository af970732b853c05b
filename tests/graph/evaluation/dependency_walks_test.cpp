/*
 * Exercises the graph walks on small hand-built graphs: which nodes a job needs, which an input
 * change dirties, when a node collapses to a forward of one input, and how deep inline producers
 * may nest. Most tests build a blob, load it through the fixture, put jobs on the handle's list
 * and read back node sets or bypass records; the inline-depth tests need no handle and check a
 * layout directly. Order matters in the job tests, since a job's set depends on the jobs listed
 * ahead of it and on the images that are valid when it is pushed.
 */
#include "graph/evaluation/dependency_walks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "engine/node_release.h"
#include "graph_builder/code_emitter.h"
#include "platform/thread.h"
#include "support/graph_blob_check.h"
#include "support/job_fixture.h"

namespace velnorath {
namespace {

using test::Bytes;
using test::GraphBuilder;
using test::JobFixture;
using tools::ParamValue;

// Goes into the node-buffer callback slot before images are handed to the host. It ignores its
// arguments, so the tests observe engine-side state alone.
void ignoreNodeBuffer(VelnorathHandle*, uint32_t, uint64_t, void*, uint64_t) {}

class DependencyWalkTest : public JobFixture {};

// ---- Need, hand-over and dirty sets -----------------------------------------------------------

struct JobOp {
    // For R the node numbers double as output positions, which works because the test gives node n
    // the output n.
    char type;  // R render job for the outputs of `nodes`; C input-change job for input `index`;
                // M markNeededNodes on job `index` for nodes[0]
    std::vector<uint32_t> nodes;
    // For M this counts jobs, not ops. An input change that joins the job already at the end adds
    // no entry, so the two numberings can drift apart.
    uint32_t index = 0;
};

// Position is the number throughout: predecessors[n] lists what node n reads, and
// inputDependents[i] lists the nodes that input i feeds directly.
struct WalkCase {
    const char* name;
    std::vector<std::vector<uint32_t>> predecessors;
    std::vector<std::vector<uint32_t>> inputDependents;  // one input per entry
    std::vector<uint32_t> cached;                        // nodes with an engine-held image
    std::vector<uint32_t> hostHeld;                      // nodes whose image the host holds
    std::vector<JobOp> ops;
    // Compared after the last op has run, so a set that a later op alters is listed in its final
    // form. An M op adds no entry of its own.
    std::vector<std::vector<uint32_t>> expected;  // the set of each job, in list order
    std::vector<Bytes> records = {};              // by node; empty: sources
    std::vector<uint32_t> flagged = {};           // nodes with a bypass record
};

// Inner lists are predecessors, not consumers: here 0 feeds 1 and 1 feeds 2. In the diamond, 0
// feeds both 1 and 2, and those two feed 3.
const std::vector<std::vector<uint32_t>> kChain = {{}, {0}, {1}};
const std::vector<std::vector<uint32_t>> kDiamond = {{}, {0}, {0}, {1, 2}};

// Example of a hand-over: the first two jobs start as {0} and {1}, the second leaving out 0
// because the first produces it. Marking node 2 on job 0 then walks back through 1, so job 0 grows
// to {0, 1, 2} and job 1 is left empty. An input-change job in the same place keeps {1, 2},
// because its set says which images become stale, not which job computes them.
const WalkCase kWalkCases[] = {
    {"a chain is needed whole", kChain, {}, {}, {}, {{'R', {2}}}, {{0, 1, 2}}},
    {"a cached image ends the walk", kChain, {}, {1}, {}, {{'R', {2}}}, {{2}}},
    {"a host-held image counts as valid", kChain, {}, {}, {1}, {{'R', {2}}}, {{2}}},
    {"a diamond is entered once per node", kDiamond, {}, {}, {}, {{'R', {3}}}, {{0, 1, 2, 3}}},
    {"what an earlier job produces is not needed again", kChain, {}, {}, {}, {{'R', {2}}, {'R', {2}}}, {{0, 1, 2}, {}}},
    {"a later job needs only what the earlier leaves",
     {{}, {0}, {0}},
     {},
     {},
     {},
     {{'R', {1}}, {'R', {2}}},
     {{0, 1}, {2}}},
    {"a change between two jobs makes its nodes needed again",
     kChain,
     {{1}},
     {},
     {},
     {{'R', {2}}, {'C', {}, 0}, {'R', {2}}},
     {{0, 1, 2}, {1, 2}, {1, 2}}},
    {"a change ahead of every job", kChain, {{1}}, {0, 1, 2}, {}, {{'C', {}, 0}, {'R', {2}}}, {{1, 2}, {1, 2}}},
    {"an earlier job takes nodes over from a later one",
     kChain,
     {},
     {},
     {},
     {{'R', {0}}, {'R', {1}}, {'M', {2}, 0}},
     {{0, 1, 2}, {}}},
    {"an input change keeps its dirty set when an earlier job marks",
     kChain,
     {{1}},
     {},
     {},
     {{'R', {0}}, {'C', {}, 0}, {'M', {2}, 0}},
     {{0, 1, 2}, {1, 2}}},
    {"a change spreads to every consumer", kDiamond, {{1}}, {}, {}, {{'C', {}, 0}}, {{1, 3}}},
    // Node 2 is a blend at opacity 0: it reads node 0 only.
    {"a pass-through does not depend on what it skips",
     {{}, {}, {0, 1}},
     {{1}, {0}},
     {},
     {},
     {{'C', {}, 0}, {'R', {2}}, {'C', {}, 1}},
     {{1}, {0, 2}, {0, 2}},
     {test::sourceNode(), test::sourceNode(), test::blendNode(0, 1, ParamValue::constantFloats({0.0f}))},
     {2}},
};

// Replays each case's ops against a freshly loaded graph and compares the sets at the end. The
// steps before the ops set up what the walks look at: predecessor lists, bypass flags, input
// dependents and valid images.
TEST_F(DependencyWalkTest, NeedHandOverAndDirtySets) {
    for (const WalkCase& c : kWalkCases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        for (uint32_t n = 0; n < c.predecessors.size(); ++n) {
            // A source record serves even for nodes with predecessors: for unflagged nodes the
            // walks follow the predecessor list, not the record's contents.
            b.addNode(c.records.empty() ? test::sourceNode() : c.records[n], c.predecessors[n]);
            b.addOutput(n, n, VelnorathFormatRgba8, VelnorathTypeImage);
        }
        for (uint32_t n : c.flagged) b.markBypass(n);
        for (uint32_t i = 0; i < c.inputDependents.size(); ++i) {
            // Each input is a single float, so consecutive value words from 16 upward keep the
            // inputs from overlapping.
            b.addInput(i, VelnorathTypeFloat, uint16_t(16 + i), c.inputDependents[i]);
        }
        ASSERT_TRUE(load(b));
        velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot,
                                    reinterpret_cast<void*>(&ignoreNodeBuffer));
        // Valid images must exist before the first op, because pushing a job computes its set at
        // once and a walk ends at a valid image.
        for (uint32_t n : c.cached) cacheImage(n);
        for (uint32_t n : c.hostHeld) {
            // The hand-over starts from an engine-held image, so the node is cached first and its
            // image then passes to the host.
            cacheImage(n);
            ASSERT_TRUE(handNodeImageToHost(handle_, node(n)));
        }
        std::vector<RenderJob*> jobs;
        for (const JobOp& op : c.ops) {
            if (op.type == 'R') {
                jobs.push_back(pushOutputs(op.nodes));
            } else if (op.type == 'C') {
                RenderJob* job = pushInputChange(op.index, {0});
                // A change may be merged into the input-change job at the end of the list. Adding
                // that job twice would shift the later entries against the expected sets.
                if (jobs.empty() || jobs.back() != job) jobs.push_back(job);
            } else {
                markNeededNodes(jobs[op.index], op.nodes[0]);
            }
        }
        // Must stop the test on a mismatch, since the loop below indexes the expected sets by job.
        ASSERT_EQ(jobs.size(), c.expected.size());
        for (size_t k = 0; k < jobs.size(); ++k) {
            EXPECT_EQ(members(jobs[k]->neededNodes), c.expected[k]) << "job " << k;
            // The walks leave their frontier clear.
            EXPECT_EQ(findNextSetBit(jobs[k]->walkBits, 0, handle_->nodeCount), handle_->nodeCount);
        }
        // One fixture serves the whole table, so the handle goes before the next case loads its
        // graph.
        releaseHandle();
    }
}

// 0 source, 1 inline filter(0), 2 inline filter(1), 3 filter(2), 4 blend(0, 1) at opacity 0 (a
// pass-through of 0), 5 filter(4).
TEST_F(DependencyWalkTest, StillNeededLooksThroughInlineConsumersThatReadTheNode) {
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(0, 4, false, true), {0});
    b.addNode(test::filterNode(1, 4, false, true), {1});
    b.addNode(test::filterNode(2), {2});
    b.addNode(test::blendNode(0, 1, ParamValue::constantFloats({0.0f})), {0, 1});
    b.addNode(test::filterNode(4), {4});
    // Without this flag node 4 would count as a reader of both 0 and 1; the last expectation on
    // node 1 rests on it.
    b.markBypass(4);
    for (uint32_t n = 0; n < 6; ++n) b.addOutput(n, n, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    RenderJob* job = pushOutputs({3});
    // Taking the two inline nodes out leaves 3 with no direct link to 0 inside the set. The query
    // can succeed only by looking through nodes that are not members themselves.
    nodeSetRemove(&job->neededNodes, 1);
    nodeSetRemove(&job->neededNodes, 2);
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(isNodeStillNeeded(job, 0), job) << "0 feeds 3 through the inline 1 and 2";
    nodeSetRemove(&job->neededNodes, 3);
    // With 3 gone, no consumer of 0 is left in the job, direct or through inline nodes, and there
    // is no later job yet.
    EXPECT_EQ(isNodeStillNeeded(job, 0), nullptr);

    RenderJob* later = pushOutputs({5});
    // Node 0 is missing here because the first job still lists it and therefore counts as its
    // producer.
    EXPECT_EQ(members(later->neededNodes), (std::vector<uint32_t>{4, 5}));
    // The search starts at the given job and goes on down the list, so the answer can be a later
    // job: 4 is in its set and reads 0.
    EXPECT_EQ(isNodeStillNeeded(job, 0), later);
    EXPECT_EQ(isNodeStillNeeded(job, 1), nullptr) << "the pass-through 4 does not read 1";
    EXPECT_EQ(findNextSetBit(later->walkBits, 0, handle_->nodeCount), handle_->nodeCount);
}

// ---- Input changes ----------------------------------------------------------------------------

TEST_F(DependencyWalkTest, AnInputChangeJobHoldsSixteenChanges) {
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addInput(1, VelnorathTypeFloat2, 16, {0});
    b.addInput(2, VelnorathTypeFloat, 18, {1});
    ASSERT_TRUE(load(b));
    // The job is allocated and appended by hand, so that the test itself fills its change slots
    // one by one.
    RenderJob* job = allocateInputChangeJob(handle_);
    appendRenderJob(job);
    for (uint32_t i = 0; i < 16; ++i) {
        // Four words are offered to an input of two. The tens and units carry the round number, so
        // the applied values show which change they came from.
        const uint32_t words[4] = {100 + i, 200 + i, 300 + i, 400 + i};
        ASSERT_TRUE(addInputChange(job, 0, 4, words, i));
    }
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0}));
    const uint32_t words[4] = {7, 7, 7, 7};
    // The seventeenth change is refused as a whole: neither the count nor the needed set may move,
    // so node 1 stays out although input 1 feeds it.
    EXPECT_FALSE(addInputChange(job, 1, 1, words, 99));
    EXPECT_EQ(job->changeCount, 16u);
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0})) << "a refused change marks nothing";
    EXPECT_EQ(job->changes[0].valueOffset, 16u);
    // The count is cut to the input's own size when the change is stored, from four offered words
    // to the two of a Float2.
    EXPECT_EQ(job->changes[0].wordCount, 2u);

    std::vector<uint32_t> values(24, 0);
    applyInputChanges(job, values.data());
    // Changes are applied in the order they were added, so round 15 is written last: 100 + 15 in
    // word 16 and 200 + 15 in word 17.
    EXPECT_EQ(values[16], 115u) << "the last change of an input wins";
    EXPECT_EQ(values[17], 215u);
    // Word 18 belongs to the second input. Had the third offered word been written, it would hold
    // 315.
    EXPECT_EQ(values[18], 0u) << "no more words than the input has";
}

// Uses an input registered for all nodes, which carries no dependents list of its own. Pushing the
// change marks the nodes; applying it drops their images and writes the value.
TEST_F(DependencyWalkTest, AnInputOfEveryNodeInvalidatesEveryImage) {
    GraphBuilder b;
    for (uint32_t n = 0; n < 40; ++n)
        b.addNode(test::sourceNode(), n == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{n - 1});
    b.addInputForAllNodes(1, VelnorathTypeFloat, 16);
    ASSERT_TRUE(load(b));
    velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot, reinterpret_cast<void*>(&ignoreNodeBuffer));
    for (uint32_t n = 0; n < 40; ++n) cacheImage(n);
    // One image is host-held, so that invalidation is seen to clear the host-held bit as well as
    // the image pointer.
    ASSERT_TRUE(handNodeImageToHost(handle_, node(39)));
    RenderJob* job = pushInputChange(0, {std::bit_cast<uint32_t>(2.0f)}, 5);
    EXPECT_EQ(job->neededNodes.first, 0u);
    // The end is exclusive: nodes 0 to 39 give the range 0 to 40.
    EXPECT_EQ(job->neededNodes.end, 40u);
    EXPECT_EQ(members(job->neededNodes).size(), 40u);
    applyInputChangeJob(job);
    for (uint32_t n = 0; n < 40; ++n) EXPECT_EQ(node(n)->image, nullptr) << n;
    EXPECT_EQ(node(39)->stateBits & kNodeHostHeld, 0);
    EXPECT_EQ(handle_->evaluation.frame.values[16], std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(handle_->inputUserData[0], 5u);
}

// ---- Bypass detection -------------------------------------------------------------------------

struct BypassCase {
    const char* name;
    Bytes record;  // node 4, over the sources 0-3
    std::vector<uint32_t> predecessors;
    uint32_t inputCount;
    // Compared when inputCount is 1; the other rows leave it at 0.
    uint32_t firstInput;
};

// Background and foreground name nodes 0 and 1. The mode and clip source are passed as raw
// numbers, so the rows below can vary them independently of the opacity.
Bytes blend(float opacity, uint8_t mode, bool color = false, uint8_t clipSource = 0) {
    tools::BlendNode node;
    node.head = test::nodeHead(6, false);
    node.color = color;
    node.background = 0;
    node.foreground = 1;
    node.opacity = ParamValue::constantFloats({opacity});
    node.blendMode = mode;
    node.clipSource = clipSource;
    return tools::encodeBlendNode(node);
}
// A node of kind Node over nodes 0 and 1 (second names its second input's field) at an intensity.
template <class Node>
Bytes overTwoInputs(uint32_t Node::*second, Bytes (*encode)(const Node&), float intensity) {
    Node node;
    node.input = 0;
    node.*second = 1;
    node.intensity = ParamValue::constantFloats({intensity});
    return encode(node);
}
Bytes heightWarp(float intensity) {
    return overTwoInputs(&tools::HeightWarpNode::heightInput, tools::encodeHeightWarpNode, intensity);
}
Bytes emboss(float intensity) {
    return overTwoInputs(&tools::EmbossNode::heightInput, tools::encodeEmbossNode, intensity);
}
Bytes directionalWarp(float intensity) {
    return overTwoInputs(&tools::DirectionalWarpNode::intensityInput, tools::encodeDirectionalWarpNode, intensity);
}
Bytes alignedBlur(float intensity) {
    return overTwoInputs(&tools::GradientAlignedBlurNode::guideInput, tools::encodeGradientAlignedBlurNode, intensity);
}
// A two-input kind that has no forwarding rule, so a bypass record for it keeps both inputs.
Bytes shuffle() {
    tools::ChannelShuffleNode node;
    node.inputA = 0;
    node.inputB = 1;
    return tools::encodeChannelShuffleNode(node);
}

TEST_F(DependencyWalkTest, BypassDetection) {
    const float nan = std::nanf("");
    const std::vector<uint32_t> two = {0, 1};
    // The limits differ by kind. A blend at opacity -1 forwards, while a height warp at -0.5 still
    // computes; NaN forwards for both the blend and the directional warp. The forwarded node comes
    // from the predecessor list, not from the record: with the list {2, 1, 0, 3} the blend
    // forwards node 2, though its record names 0 as background.
    const BypassCase cases[] = {
        {"blend at opacity 0 forwards its first input", blend(0.0f, 1), two, 1, 0},
        {"blend at NaN opacity forwards its first input", blend(nan, 1), two, 1, 0},
        {"blend below opacity 0", blend(-1.0f, 1), two, 1, 0},
        {"blend between 0 and 1 computes", blend(0.5f, 1), two, 2, 0},
        {"gray copy at full opacity forwards its second input", blend(1.0f, 0), two, 1, 1},
        {"colour copy at full opacity computes", blend(1.0f, 0, true), two, 2, 0},
        {"lerp-all above full opacity forwards its second input", blend(1.5f, 7, true), two, 1, 1},
        {"a clipped copy computes", blend(1.0f, 7, true, 1), two, 2, 0},
        {"another mode at full opacity computes", blend(1.0f, 1), two, 2, 0},
        {"a blend with one input never forwards a second", blend(1.0f, 0), {0}, 1, 0},
        {"a blend without inputs forwards nothing", blend(0.0f, 1), {}, 0, 0},
        {"a blend with four inputs keeps them all", blend(0.5f, 1), {0, 1, 2, 3}, 4, 0},
        {"a blend with four inputs still forwards", blend(0.0f, 1), {2, 1, 0, 3}, 1, 2},
        {"height warp of intensity 0", heightWarp(0.0f), two, 1, 0},
        {"height warp of intensity -0.5", heightWarp(-0.5f), two, 2, 0},
        {"emboss of intensity 0", emboss(0.0f), two, 1, 0},
        {"emboss of intensity 5", emboss(5.0f), two, 2, 0},
        {"directional warp of NaN intensity", directionalWarp(nan), two, 1, 0},
        {"directional warp of intensity 2", directionalWarp(2.0f), two, 2, 0},
        {"gradient-aligned blur of intensity 0", alignedBlur(0.0f), two, 1, 0},
        {"gradient-aligned blur of intensity 1", alignedBlur(1.0f), two, 2, 0},
        {"other kinds keep their inputs", shuffle(), two, 2, 0},
    };
    for (const BypassCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        for (uint32_t n = 0; n < 4; ++n) b.addNode(test::sourceNode());
        b.addNode(c.record, c.predecessors);
        b.markBypass(4);
        ASSERT_TRUE(load(b));
        // A job without outputs is enough here, because the detection is called directly instead
        // of being reached through a render.
        RenderJob* job = allocateRenderJob(handle_, 0, nullptr, nullptr, 0);
        appendRenderJob(job);
        detectBypassNodes(job);
        const NodeBypassRecord* record = bypassRecordOf(job, 4);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->inputCount, c.inputCount);
        uint32_t count = 0;
        const uint32_t* inputs = effectivePredecessors(job, 4, &count);
        // A count of 1 is either a forward or a node that had one predecessor to begin with. In
        // both cases the record itself must name the input.
        if (c.inputCount == 1) {
            EXPECT_EQ(record->inputs[0], c.firstInput);
        } else {
            // Without a forward the node reads its whole predecessor list.
            EXPECT_EQ(std::vector<uint32_t>(inputs, inputs + count), c.predecessors);
        }
        NodeParamHeader head{};
        loadBypassParams(record, &head);
        // The kind sits in the low seven bits of the record's first byte. Decoding through the
        // bypass record must give the same kind, whichever inputs were chosen.
        EXPECT_EQ(head.kind, c.record[0] & 0x7F);
        releaseHandle();
    }
}

TEST_F(DependencyWalkTest, BypassIsDecidedWithTheJobTimeValues) {
    tools::CodeEmitter code;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    // The opacity is a piece of code that copies value word 16, so it has to be evaluated before
    // the bypass can be decided.
    b.addNode(test::blendNode(0, 1, ParamValue::dynamic(code.copyValueWords(16, 1))), {0, 1});
    b.markBypass(2);
    b.setInitialValues({std::bit_cast<uint32_t>(0.5f)});
    b.setCode(code.code());
    ASSERT_TRUE(load(b));
    RenderJob* job = allocateRenderJob(handle_, 0, nullptr, nullptr, 0);
    appendRenderJob(job);
    detectBypassNodes(job);
    EXPECT_EQ(bypassRecordOf(job, 2)->inputCount, 2u);
    // The detection reads the job-time copy of the values. Writing that copy alone lets the last
    // check tell it from the live one.
    handle_->jobEvaluation.frame.values[16] = 0;  // a queued change to opacity 0
    // A second run replaces the earlier decision: the same record goes from two inputs to one.
    detectBypassNodes(job);
    EXPECT_EQ(bypassRecordOf(job, 2)->inputCount, 1u);
    EXPECT_EQ(handle_->evaluation.frame.values[16], std::bit_cast<uint32_t>(0.5f)) << "the live values are not touched";
}

// ---- Inline nesting ---------------------------------------------------------------------------

struct InlineCase {
    const char* name;
    uint32_t chain;    // a chain of this many inline filters over an inline source, then a consumer
    uint32_t doubled;  // or: this many inline blends each reading the one before twice
    VelnorathErrorCode expected;
};

// A chain of 63 filters over the inline source makes 64 nested producers, which is still accepted.
// A blend reading its predecessor twice counts it twice and adds itself: from 1 for the source the
// count grows to 3, 7, 15 and 31 after four blends, and six blends pass the bound.
TEST(InlineDepthTest, NestingIsBoundedAtHandleInit) {
    const InlineCase cases[] = {
        {"64 nested producers", 63, 0, VelnorathSuccess},
        {"65 nested producers", 64, 0, VelnorathMalformedGraph},
        {"shared producers within the bound", 0, 4, VelnorathSuccess},         // 31 nested
        {"shared producers multiply past it", 0, 6, VelnorathMalformedGraph},  // 126 nested
    };
    for (const InlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder b;
        b.addNode(test::sourceNode(4, false, true));
        for (uint32_t i = 1; i <= c.chain; ++i) b.addNode(test::filterNode(i - 1, 4, false, true), {i - 1});
        for (uint32_t i = 1; i <= c.doubled; ++i) {
            tools::BlendNode blend;
            blend.head = test::nodeHead(4, true);
            blend.background = i - 1;
            blend.foreground = i - 1;
            b.addNode(tools::encodeBlendNode(blend), {i - 1, i - 1});
        }
        // Taken before the consumer is added, so it names the last inline node.
        const uint32_t last = b.nodeCount() - 1;
        b.addNode(test::filterNode(last), {last});
        const tools::GraphBlob blob = b.build();
        GraphLayout layout;
        // This check must succeed first, because it fills the layout that the depth check reads.
        ASSERT_EQ(test::checkGraphBlob(blob.data(), blob.size(), test::kAllGraphLevels, layout), VelnorathSuccess);
        std::vector<uint8_t> scratch(inlineDepthScratchBytes(layout));
        EXPECT_EQ(checkInlineDepth(layout, scratch.data()), c.expected);
    }
}

TEST(InlineDepthTest, NodesThatAreNotInlineEndTheNesting) {
    GraphBuilder b;
    b.addNode(test::sourceNode(4, false, true));
    // Each fiftieth filter is not inline and restarts the count. The longest run is the source
    // with filters 1 to 49, 50 nodes, which stays under 64 although the chain has 1000.
    for (uint32_t i = 1; i < 1000; ++i) b.addNode(test::filterNode(i - 1, 4, false, i % 50 != 0), {i - 1});
    const tools::GraphBlob blob = b.build();
    GraphLayout layout;
    ASSERT_EQ(test::checkGraphBlob(blob.data(), blob.size(), test::kAllGraphLevels, layout), VelnorathSuccess);
    std::vector<uint8_t> scratch(inlineDepthScratchBytes(layout));
    EXPECT_EQ(checkInlineDepth(layout, scratch.data()), VelnorathSuccess);
}

// ---- Long graphs --------------------------------------------------------------------------------

// A chain of 100000 nodes is marked, rendered, invalidated and checked on a thread with the engine's
// 1 MiB stack: no walk recurses over the chain.
TEST_F(DependencyWalkTest, AHundredThousandNodeChainOnAOneMegabyteStack) {
    constexpr uint32_t kNodes = 100000;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    for (uint32_t i = 1; i < kNodes; ++i) b.addNode(test::filterNode(i - 1), {i - 1});
    b.addOutput(1, kNodes - 1, VelnorathFormatL8, VelnorathTypeImage);
    b.addInput(1, VelnorathTypeFloat, 16, {0});
    ASSERT_TRUE(load(b));
    // Carries the results out of the thread, so that the expectations run on the test's own thread
    // after the join.
    struct Run {
        DependencyWalkTest* test;
        uint64_t needed = 0;
        uint64_t dirty = 0;
        uint32_t steps = 0;
        bool delivered = false;
    } run{this};
    Thread thread;
    ASSERT_TRUE(createThread(
        &thread,
        [](void* argument) -> uint32_t {
            Run& r = *static_cast<Run*>(argument);
            // The argument is the output's position, not its id, which is 1 in this graph. The
            // same holds for the input changed below.
            RenderJob* job = r.test->pushOutputs({0});
            r.needed = r.test->members(job->neededNodes).size();
            r.steps = r.test->runFirstJob();
            RenderJob* change = r.test->pushInputChange(0, {0});
            r.dirty = r.test->members(change->neededNodes).size();
            r.delivered = r.test->handle_->outputStates[0].state == OutputReady;
            return 0;
        },
        &run));
    // The thread writes into this stack frame, so it must have ended before the results are read.
    joinThread(&thread);
    EXPECT_EQ(run.needed, kNodes);
    // One step for each node and one more for the job.
    EXPECT_EQ(run.steps, kNodes + 1);
    EXPECT_EQ(run.dirty, kNodes);
    EXPECT_TRUE(run.delivered);
}

}  // namespace
}  // namespace velnorath
