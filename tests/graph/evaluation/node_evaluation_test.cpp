/*
 * Runs render jobs over small hand-built graphs and checks which nodes are planned, in what order,
 * from which inputs and at what cost. A test builds a graph, loads it, pushes outputs as a job and
 * runs that job. With a RecordingPlanners object alive, the plans can then be read back from the
 * shared Recorder; other tests look at callbacks, node state or value results. Checks that the
 * image record pool is empty come after waitForKernels or renderOutput, not straight after the
 * job.
 */
#include "graph/evaluation/node_evaluation.h"

#include <gtest/gtest.h>

#include <vector>

#include "graph_builder/code_emitter.h"
#include "platform/thread.h"
#include "runtime/block_pool.h"
#include "support/job_fixture.h"

namespace velnorath {
namespace {

using test::Bytes;
using test::GraphBuilder;
using test::JobFixture;
using test::PlannedNode;
using test::Recorder;
using test::RecordingPlanners;
using tools::ParamValue;

// Adds a complete render of output 0 to the job fixture. renderOutput has to be public: the thread
// test calls it through a NodeEvaluationTest pointer, and a derived test class may not reach a
// protected member that way.
class NodeEvaluationTest : public JobFixture {
public:
    // Renders output 0 and gives the delivered buffers back.
    void renderOutput() {
        pushOutputs({0});
        runFirstJob();
        // The kernels must be done before the loop frees the buffers they write to.
        waitForKernels();
        for (uint64_t i = 0; i < handle_->outputCount; ++i) {
            contextFree(context_, handle_->outputStates[i].texture.buffer);
            // Resetting the whole state drops the pointer just freed, so nothing finds it in
            // outputStates later.
            handle_->outputStates[i] = OutputState{};
        }
    }
};

TEST(WorkingFormatTest, ByPrecisionAndColour) {
    const struct {
        uint8_t kind, precision, format;
    } cases[] = {
        {20, 0, uint8_t(PixelFormat::L16)},  {21, 0, uint8_t(PixelFormat::Rgba8)},
        {20, 1, uint8_t(PixelFormat::L16)},  {21, 1, uint8_t(PixelFormat::Rgba32f)},
        {20, 2, uint8_t(PixelFormat::L32f)}, {21, 2, uint8_t(PixelFormat::Rgba32f)},
        {20, 3, uint8_t(PixelFormat::L32f)}, {21, 3, uint8_t(PixelFormat::Rgba32f)},
    };
    // Precision 1 is where the two kinds part: kind 20 stays at L16 while kind 21 already works in
    // Rgba32f. Precisions 2 and 3 give the same format.
    for (const auto& c : cases) {
        NodeParamHeader head{};
        head.kind = c.kind;
        head.formatBits = c.precision;
        EXPECT_EQ(workingFormatOf(&head), c.format) << int(c.kind) << " " << int(c.precision);
    }
    NodeParamHeader head{};
    uint8_t w = 0, h = 0;
    // Both ends of the clamp in one byte: the high nibble 2 is raised to a log2 width of 4, and
    // the low nibble 15 is lowered to a log2 height of 14.
    head.log2Size = 0x2F;
    clampedNodeSize(&head, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 14);
}

TEST_F(NodeEvaluationTest, InlineProducersArePlannedDeepestFirstInsideTheirConsumer) {
    RecordingPlanners planners;
    GraphBuilder b;
    // The last true makes nodes 0 and 1 inline. Node 2 lacks it and is the consumer that plans
    // both.
    b.addNode(test::sourceNode(4, false, true));
    b.addNode(test::filterNode(0, 4, false, true), {0});
    b.addNode(test::filterNode(1), {1});
    b.addOutput(1, 2, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    RenderJob* job = pushOutputs({0});
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(runFirstJob(), 2u) << "the scan stops only at the consumer";

    const std::vector<PlannedNode>& planned = Recorder::instance().planned;
    ASSERT_EQ(planned.size(), 3u);
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(planned[0].nested);
    EXPECT_TRUE(planned[1].nested);
    EXPECT_FALSE(planned[2].nested);
    // The pointers tie the chain together: node 1 reads the very image planned for node 0, and
    // node 2 that of node 1.
    EXPECT_EQ(planned[1].inputs[0], planned[0].result);
    EXPECT_EQ(planned[2].inputs[0], planned[1].result);
    // Inline images pass straight to the consumer and are not kept in their nodes, so the pool
    // count below is what would show one that was not released.
    EXPECT_EQ(node(0)->image, nullptr);
    EXPECT_EQ(node(1)->image, nullptr);
    waitForKernels();
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u) << "both inline images were released";
}

// A consumer whose input yields no image reads a cleared image of its own size and format.
TEST_F(NodeEvaluationTest, AMissingInputReadsAsAClearedImageOfTheConsumer) {
    struct Case {
        const char* name;
        Bytes producer;               // node 0
        std::vector<uint32_t> edges;  // of the consumer, node 1
        uint32_t inputField;          // the node the consumer's record names
    };
    // In the first three cases node 0 has no planner to make an image. In the last it is an
    // ordinary source, but the consumer's record holds its own index 1 and its edge list is empty.
    const Case cases[] = {
        {"a kind without planner", test::reservedNode(28), {0}, 0},
        {"a kind past the table", test::reservedNode(50), {0}, 0},
        {"an inline kind without planner", Bytes{36, 0x44, 0x40, 0}, {0}, 0},
        {"the consumer names itself", test::sourceNode(), {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlanners planners;
        GraphBuilder b;
        b.addNode(c.producer);
        tools::BlurNode consumer;
        consumer.head = test::nodeHead(5, false, 2);  // 32 x 32 L32f
        consumer.input = c.inputField;
        b.addNode(tools::encodeBlurNode(consumer), c.edges);
        b.addOutput(1, 1, VelnorathFormatL8, VelnorathTypeImage);
        ASSERT_TRUE(load(b));
        renderOutput();
        // The consumer is planned last, whatever was recorded before it, so back() finds it in
        // each case.
        const std::vector<PlannedNode>& planned = Recorder::instance().planned;
        ASSERT_FALSE(planned.empty());
        const test::InputSeen& seen = planned.back().seen[0];
        EXPECT_EQ(planned.back().node, 1u);
        EXPECT_TRUE(seen.present);
        EXPECT_EQ(seen.log2Width, 5);
        EXPECT_EQ(seen.log2Height, 5);
        EXPECT_EQ(seen.format, uint8_t(PixelFormat::L32f));
        EXPECT_TRUE(seen.allZero);
        EXPECT_FALSE(planned.back().seen[1].present) << "a slot the kind does not have stays empty";
        EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u);
        // Each round loads its own graph, so the handle of this one goes first.
        releaseHandle();
    }
}

// Node 2's record names node 1 as its foreground, but its edge list holds only node 0. Node 1 keeps
// its image after the first job, for the second job's node 3. The blend reads a cleared image in
// place of node 1's, and node 1 is left without the in-progress mark, which would keep eviction
// from its image and a failed job from dropping it.
TEST_F(NodeEvaluationTest, ASlotNamingAnEarlierNodeThatIsNoPredecessorReadsAClearedImage) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addNode(test::blendNode(0, 1), {0});
    b.addNode(test::filterNode(1), {1});
    b.addOutput(1, 1, VelnorathFormatL8, VelnorathTypeImage);
    b.addOutput(2, 2, VelnorathFormatL8, VelnorathTypeImage);
    b.addOutput(3, 3, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    // Outputs are given by index, not by node: 0 and 1 are nodes 1 and 2, and 2 is node 3. Only
    // the first job runs, so node 3 still needs node 1's image when the checks are made.
    pushOutputs({0, 1});
    pushOutputs({2});
    runFirstJob();
    waitForKernels();

    const std::vector<PlannedNode>& planned = Recorder::instance().planned;
    ASSERT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_NE(node(1)->image, nullptr) << "kept for the second job";
    EXPECT_EQ(node(1)->stateBits & kNodeInProgress, 0);
    // A different pointer shows that the slot does not read node 1; the next two checks show that
    // it still gets an image, and a zeroed one.
    EXPECT_NE(planned[2].inputs[1], node(1)->image);
    EXPECT_TRUE(planned[2].seen[1].present);
    EXPECT_TRUE(planned[2].seen[1].allZero);
    EXPECT_EQ(planned[2].inputs[0], planned[0].result) << "the predecessor is read";
}

TEST_F(NodeEvaluationTest, ABlendWithoutMaskHasNoThirdInput) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addNode(test::blendNode(0, 1), {0, 1});
    b.addOutput(1, 2, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    renderOutput();
    const PlannedNode& blend = Recorder::instance().planned.back();
    EXPECT_TRUE(blend.seen[0].present);
    EXPECT_TRUE(blend.seen[1].present);
    // A missing mask is not a missing input: the third slot stays empty instead of getting a
    // cleared image.
    EXPECT_FALSE(blend.seen[2].present);
}

// One call of the callback. Phase 0 opens the evaluation of a node and phase 1 closes it.
struct Bracket {
    uint64_t userData;
    uint32_t phase;
    uint32_t node;
};
// Global because the callback is a plain function pointer and can carry no state of its own; the
// test clears it before use.
std::vector<Bracket> gBrackets;
void recordBracket(VelnorathHandle*, uint64_t userData, uint32_t phase, uint32_t node) {
    gBrackets.push_back({userData, phase, node});
}

TEST_F(NodeEvaluationTest, NodeBracketCallbackPairsEachEvaluatedNode) {
    GraphBuilder b;
    b.addNode(test::sourceNode(4, false, true));
    b.addNode(test::filterNode(0), {0});
    b.addNode(test::filterNode(1), {1});
    b.addOutput(1, 2, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    gBrackets.clear();
    // The slot takes an untyped pointer, so the compiler cannot check recordBracket's parameters
    // against the engine's call. A change to either has to be matched by hand.
    velnorathContextSetCallback(context_, VelnorathNodeDoneCallbackSlot, reinterpret_cast<void*>(&recordBracket));
    pushOutputs({0}, 42);
    runFirstJob();
    ASSERT_EQ(gBrackets.size(), 4u) << "the inline node is part of its consumer";
    // Pairs of phase and node: node 1 is closed before node 2 is opened.
    const uint32_t expected[4][2] = {{0, 1}, {1, 1}, {0, 2}, {1, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gBrackets[i].phase, expected[i][0]);
        EXPECT_EQ(gBrackets[i].node, expected[i][1]);
        EXPECT_EQ(gBrackets[i].userData, 42u);
    }
}

TEST_F(NodeEvaluationTest, ABypassedBlendIsAnIdentityTransformOfItsInput) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode(6, true));
    b.addNode(test::sourceNode(6, true));
    b.addNode(test::blendNode(0, 1, ParamValue::constantFloats({0.0f}), 1, true, 6), {0, 1});
    // The bypassed node 2 needs only its first input. Node 1 stays in its edge list but is neither
    // needed nor planned.
    b.markBypass(2);
    b.addOutput(1, 2, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    RenderJob* job = pushOutputs({0});
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0, 2})) << "the skipped foreground is not needed";
    runFirstJob();
    const std::vector<PlannedNode>& planned = Recorder::instance().planned;
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[1].node, 2u);
    EXPECT_EQ(planned[1].kind, KindTransformColor);
    EXPECT_EQ(planned[1].inputs[0], planned[0].result);
    EXPECT_EQ(planned[1].result->log2Width, 6) << "the blend's own size";
    const TransformFields& t = Recorder::instance().lastTransform;
    EXPECT_EQ(t.input, 0u);
    EXPECT_EQ(t.tiling, 3u);
    EXPECT_EQ(t.levelSet, 1);
    EXPECT_EQ(t.bilinear, 1);
    EXPECT_EQ(t.level, 0);
    // The four entries form the 2 x 2 identity, so the input is neither scaled nor turned.
    EXPECT_EQ(t.matrix[0], 1.0f);
    EXPECT_EQ(t.matrix[1], 0.0f);
    EXPECT_EQ(t.matrix[2], 0.0f);
    EXPECT_EQ(t.matrix[3], 1.0f);
}

TEST_F(NodeEvaluationTest, CostsAddUpAndSaturate) {
    RecordingPlanners planners;
    GraphBuilder b;
    tools::UniformColorNode source;
    source.head = test::nodeHead(5, false);
    b.addNode(tools::encodeUniformColorNode(source));  // sizeLog2 0 + 0 + 10 = 10
    b.addNode(test::filterNode(0, 6), {0});            // 12, blur: + 3
    tools::BlurNode colour;
    colour.head = test::nodeHead(4, false, 2);
    colour.color = true;
    colour.input = 1;
    b.addNode(tools::encodeBlurNode(colour), {1});  // 2 + 2 + 8 = 12, blur: + 3
    b.addOutput(1, 2, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    pushOutputs({0});
    uint32_t done = 0;
    // Stepping by hand evaluates one node per call, which lets the test read and change a node's
    // cost before its consumer adds it up.
    stepRenderJob(handle_->jobs, &done);
    EXPECT_EQ(node(0)->sizeLog2, 10);
    // The expected costs fit 1 << (sizeLog2 + surcharge - 10). Node 0 gives 1 << 0 = 1; the blur
    // in node 1 gives 1 << (12 + 3 - 10) = 32 and adds its input's 1.
    EXPECT_EQ(node(0)->recomputeCost, 1u);
    stepRenderJob(handle_->jobs, &done);
    EXPECT_EQ(node(1)->sizeLog2, 12);
    EXPECT_EQ(node(1)->recomputeCost, 1u + 32u);
    // Node 2 adds 32 of its own, so from five below the maximum a wrapping sum would come out as
    // 26.
    node(1)->recomputeCost = ~uint64_t(0) - 5;
    stepRenderJob(handle_->jobs, &done);
    EXPECT_EQ(node(2)->sizeLog2, 12);
    EXPECT_EQ(node(2)->recomputeCost, ~uint64_t(0)) << "saturated, not wrapped";
    runFirstJob();
}

TEST_F(NodeEvaluationTest, AValueProgramSeesItsInputBlocksOnlyWhileItRuns) {
    tools::CodeEmitter code;
    GraphBuilder b;
    b.addNode(test::sourceNode(5));
    tools::ParameterProgramNode program;
    program.valueCount = 3;
    // Value words 14 and 15 together hold one 64-bit address, so the program copies it as two
    // 32-bit results.
    program.programEntry = code.copyValueWords(14, 2);  // the block array's address
    program.inputs = std::vector<uint32_t>{0};
    b.addNode(tools::encodeParameterProgramNode(program), {0});
    b.addOutput(1, 1, 0, VelnorathTypeFloat4);
    b.setCode(code.code());
    ASSERT_TRUE(load(b));
    node(1)->valueResults[2] = 0x12345678;
    pushOutputs({0});
    runFirstJob();
    const uint32_t* results = node(1)->valueResults;
    // One half of an address may be zero, so either word being set is enough.
    EXPECT_TRUE(results[0] != 0 || results[1] != 0) << "the program saw the block array";
    // Both words are zero again after the run, so a later program cannot pick up this one's
    // address.
    EXPECT_EQ(handle_->evaluation.frame.values[14], 0u);
    EXPECT_EQ(handle_->evaluation.frame.values[15], 0u);
    EXPECT_EQ(node(1)->image, nullptr);
    EXPECT_EQ(handle_->outputStates[0].values[0], results[0]);
    waitForKernels();
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u) << "the input's extra reference was dropped";
}

// The deepest nesting a graph may have runs on the engine's 1 MiB stack.
TEST_F(NodeEvaluationTest, TheDeepestAcceptedInlineChainEvaluatesOnTheEngineStack) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode(4, false, true));
    // Nodes 0 to kMaxInlineNesting - 1 are inline and each reads the one before it, so planning
    // the last node leads through all of them, nested.
    for (uint32_t i = 1; i < kMaxInlineNesting; ++i) b.addNode(test::filterNode(i - 1, 4, false, true), {i - 1});
    b.addNode(test::filterNode(kMaxInlineNesting - 1), {kMaxInlineNesting - 1});
    b.addOutput(1, kMaxInlineNesting, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    Thread thread;
    ASSERT_TRUE(createThread(
        &thread,
        [](void* fixture) -> uint32_t {
            static_cast<NodeEvaluationTest*>(fixture)->renderOutput();
            return 0;
        },
        this));
    // The recorder and the pool are read only after the join, when the render is over.
    joinThread(&thread);
    std::vector<uint32_t> expected;
    // The bound is inclusive: the consumer follows the inline nodes, which makes kMaxInlineNesting
    // + 1 plans.
    for (uint32_t i = 0; i <= kMaxInlineNesting; ++i) expected.push_back(i);
    EXPECT_EQ(Recorder::instance().plannedNodes(), expected);
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u);
}

}  // namespace
}  // namespace velnorath
