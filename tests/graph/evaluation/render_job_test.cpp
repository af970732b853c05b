/*
 * Checks the node bit set, the memory blocks and linked list that render jobs live in, and the
 * stepping that evaluates graph nodes and delivers outputs. The set tests work on bare words,
 * while the job tests load a small graph into a handle through the fixture. Stepping tests then
 * queue jobs, run them from the head of the list, and compare what a shared recorder noted: which
 * nodes were planned, in what order, and which image went to which output. What a job needs is
 * worked out when it is queued, from what earlier jobs will leave behind, so the order of pushes
 * matters as much as the order of runs. Delivered buffers belong to the test, which frees them and
 * updates the output state to match.
 */
#include "graph/evaluation/render_job.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/node_release.h"
#include "graph/evaluation/node_set.h"
#include "graph_builder/code_emitter.h"
#include "runtime/block_pool.h"
#include "support/job_fixture.h"

namespace velnorath {
namespace {

using test::Bytes;
using test::GraphBuilder;
using test::JobFixture;
using test::Recorder;
using test::RecordingPlanners;

// ---- NodeSet --------------------------------------------------------------------------------

struct SetStep {
    char op;  // i insert, r remove, c clear the bit only, f fill, x clear all
    uint64_t n;
};
// One scripted run over a set and the state it must end in. The range is half open, so a set
// holding only node 5 has first 5 and end 6; an empty set has first equal to its size and end 0.
// Cases that start with a fill leave members empty, and the test checks their count instead.
struct SetCase {
    const char* name;
    std::vector<SetStep> steps;
    uint64_t first, end;
    std::vector<uint64_t> members;
};

// The range bounds the set bits but need not be tight. Clearing only a bit leaves first and end
// alone, so after inserting 5 and 9 and clearing 5 the range is still 5 to 10 with 9 as the sole
// member. A removal at either end must therefore search inward for the next bit that is really
// set.
TEST(NodeSetTest, RangeFollowsInsertsAndRemovalsAtEitherEnd) {
    constexpr uint64_t kSize = 70;
    const SetCase cases[] = {
        {"inserts widen the range", {{'i', 40}, {'i', 5}}, 5, 41, {5, 40}},
        {"removing the last moves end down", {{'i', 5}, {'i', 40}, {'r', 40}}, 5, 6, {5}},
        {"removing the only node empties", {{'i', 5}, {'r', 5}}, kSize, 0, {}},
        {"removing the middle keeps the range", {{'i', 3}, {'i', 10}, {'i', 20}, {'r', 10}}, 3, 21, {3, 20}},
        {"removing first skips cleared bits", {{'i', 3}, {'i', 10}, {'i', 20}, {'r', 10}, {'r', 3}}, 20, 21, {20}},
        {"word boundaries",
         {{'i', 31}, {'i', 32}, {'i', 63}, {'i', 64}, {'r', 64}, {'r', 31}, {'r', 63}},
         32,
         33,
         {32}},
        {"a cleared bit at first is passed over", {{'i', 5}, {'i', 9}, {'c', 5}}, 5, 10, {9}},
        {"end meets first", {{'i', 5}, {'i', 9}, {'c', 5}, {'r', 9}}, kSize, 0, {}},
        {"removing outside the range changes nothing", {{'i', 5}, {'i', 9}, {'r', 60}}, 5, 10, {5, 9}},
        {"fill", {{'f', 0}}, 0, kSize, {}},
        {"fill then both ends", {{'f', 0}, {'r', 0}, {'r', 69}}, 1, 69, {}},
        {"clear all", {{'i', 7}, {'x', 0}}, kSize, 0, {}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The words start as garbage so that the set reads as empty only if nodeSetInit clears
        // them. The fourth word is a guard that must keep its pattern through every step.
        uint32_t bits[4] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
        NodeSet set;
        nodeSetInit(&set, bits, kSize);
        EXPECT_EQ(bits[3], 0xDEADBEEFu);  // three words hold 70 bits; nothing past them is touched
        for (const SetStep& step : c.steps) {
            switch (step.op) {
                case 'i':
                    nodeSetInsert(&set, step.n);
                    break;
                case 'r':
                    nodeSetRemove(&set, step.n);
                    break;
                // Unlike a removal, this drops the bit without moving first or end.
                case 'c':
                    nodeSetClearBit(&set, step.n);
                    break;
                case 'f':
                    nodeSetFill(&set);
                    break;
                default:
                    nodeSetClearAll(&set);
                    break;
            }
        }
        EXPECT_EQ(set.first, c.first);
        EXPECT_EQ(set.end, c.end);
        std::vector<uint64_t> members;
        // Probes every node instead of walking first to end, so a stray bit outside the range
        // would show up too.
        for (uint64_t n = 0; n < kSize; ++n) {
            if (nodeSetTest(&set, n)) members.push_back(n);
        }
        // In the fill cases each later step removes a different member, so the count is the size
        // less those steps: 70 - 2 = 68 after removing nodes 0 and 69.
        if (c.steps.front().op == 'f') {
            EXPECT_EQ(members.size(), kSize - (c.steps.size() - 1));
            // Word 2 holds nodes 64 to 69 in its low six bits; shifting by 70 - 64 = 6 leaves just
            // the 26 padding bits. Were they set, a search by whole words could return nodes that
            // do not exist.
            EXPECT_EQ(bits[2] >> (kSize - 64), 0u) << "padding bits past the node count stay clear";
        } else {
            EXPECT_EQ(members, c.members);
        }
        EXPECT_EQ(bits[3], 0xDEADBEEFu);
    }
}

TEST(NodeSetTest, BitAreaSizes) {
    // (size + 31) / 8 rounded down to whole words is cleared; the reserved area is 8-byte rounded.
    const struct {
        // For size 65, 96 / 8 gives 12 bytes, reserved as 16. For 100000, 100031 / 8 gives 12503,
        // which drops to 12500 whole-word bytes, and the area rounds up to 12504.
        uint64_t size, wordBytes, areaBytes;
    } cases[] = {{0, 0, 0}, {1, 4, 8}, {32, 4, 8}, {33, 8, 8}, {64, 8, 8}, {65, 12, 16}, {100000, 12500, 12504}};
    for (const auto& c : cases) {
        EXPECT_EQ(nodeSetWordBytes(c.size), c.wordBytes) << c.size;
        EXPECT_EQ(nodeSetAreaBytes(c.size), c.areaBytes) << c.size;
    }
}

// Both searches cover a half-open span and return its upper bound when they find nothing, in the
// backward search as well. A caller has to compare the result with that bound before using it as a
// node. Word 1 is left zero so that a search must cross an entire empty word.
TEST(NodeSetTest, FindSetBitsAcrossWords) {
    uint32_t bits[3] = {0, 0, 0};
    bits[0] = 1u << 31;
    bits[2] = 1u << 3;  // bit 67
    EXPECT_EQ(findNextSetBit(bits, 0, 96), 31u);
    EXPECT_EQ(findNextSetBit(bits, 32, 96), 67u);
    // Bit 67 is set, but the span stops just before it, so this 67 means "not found" and is not a
    // hit.
    EXPECT_EQ(findNextSetBit(bits, 32, 67), 67u);  // none below the limit
    EXPECT_EQ(findPreviousSetBit(bits, 0, 96), 67u);
    EXPECT_EQ(findPreviousSetBit(bits, 0, 67), 31u);
    EXPECT_EQ(findPreviousSetBit(bits, 32, 67), 67u);  // none at or above the floor
}

// ---- Job blocks -----------------------------------------------------------------------------

class RenderJobTest : public JobFixture {};

// 33 nodes, two of them flagged, three outputs.
GraphBuilder layoutGraph() {
    GraphBuilder b;
    // 33 is one more than a 32-bit word holds, which forces a second word in every bit area.
    for (uint32_t i = 0; i < 33; ++i) b.addNode(test::sourceNode());
    b.markBypass(3).markBypass(7);
    for (uint32_t id = 0; id < 3; ++id) b.addOutput(id, id, VelnorathFormatRgba8, VelnorathTypeImage);
    return b;
}

// A job is one allocation: the output list, the job itself, the bit areas and then the bypass
// records. An input-change job has no output list and no outputNodes set, and carries sixteen
// change entries right after the job instead.
TEST_F(RenderJobTest, JobBlockLayout) {
    ASSERT_TRUE(load(layoutGraph()));
    ASSERT_EQ(handle_->bypassCount, 2u);
    const uint64_t bits = 8;     // 33 nodes: two words, an 8-byte area
    const uint64_t bypass = 72;  // two 36-byte records
    // Three 4-byte list entries make 12 bytes, padded to 16 ahead of the job. The three bit areas
    // are neededNodes, outputNodes and walkBits.
    EXPECT_EQ(renderJobSize(handle_, 0, 3), 16 + sizeof(RenderJob) + 3 * bits + bypass);
    EXPECT_EQ(renderJobSize(handle_, JobInputChange, 0),
              sizeof(RenderJob) + 16 * sizeof(InputChangeEntry) + 2 * bits + bypass);

    RenderJob* job = allocateRenderJob(handle_, 0, nullptr, nullptr, 3);
    ASSERT_NE(job, nullptr);
    auto* block = static_cast<uint8_t*>(job->block);
    auto offset = [block](const void* p) { return uint64_t(static_cast<const uint8_t*>(p) - block); };
    EXPECT_EQ(offset(job->outputList), 0u);
    EXPECT_EQ(offset(job), 16u);
    const uint64_t areas = 16 + sizeof(RenderJob);
    EXPECT_EQ(offset(job->neededNodes.bits), areas);
    EXPECT_EQ(offset(job->outputNodes.bits), areas + bits);
    EXPECT_EQ(offset(job->walkBits), areas + 2 * bits);
    EXPECT_EQ(offset(job->bypassRecords), areas + 3 * bits);
    // One past the last record is exactly the computed size, so the size function and the
    // allocation agree with no slack between them.
    EXPECT_EQ(offset(job->bypassRecords + 2), renderJobSize(handle_, 0, 3));
    for (const NodeSet* set : {&job->neededNodes, &job->outputNodes}) {
        EXPECT_EQ(set->size, 33u);
        EXPECT_EQ(set->first, 33u);
        EXPECT_EQ(set->end, 0u);
    }
    EXPECT_EQ(job->bypassRecords[1].inputCount, 0u);
    EXPECT_EQ(job->link, nullptr);
    EXPECT_EQ(job->nodeCursor, 0u);
    freeRenderJob(job);

    RenderJob* change = allocateInputChangeJob(handle_);
    ASSERT_NE(change, nullptr);
    // With no list in front, the job starts its own block. In the render job above it sits 16
    // bytes in, so the job pointer and the block pointer must not be used interchangeably.
    EXPECT_EQ(change->block, static_cast<void*>(change));
    EXPECT_EQ(change->flags, uint32_t(JobInputChange));
    EXPECT_EQ(change->changes, reinterpret_cast<InputChangeEntry*>(change + 1));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(change->neededNodes.bits), reinterpret_cast<uint8_t*>(change->changes + 16));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(change->walkBits),
              reinterpret_cast<uint8_t*>(change->neededNodes.bits) + bits);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(change->bypassRecords), reinterpret_cast<uint8_t*>(change->walkBits) + bits);
    EXPECT_EQ(change->changeCount, 0u);
    EXPECT_EQ(change->neededNodes.first, 33u);
    freeRenderJob(change);
}

// The list can come from three places: a host array that is copied in, a block whose front already
// holds it, or nowhere, which means every output in index order.
TEST_F(RenderJobTest, OutputListsFromTheHost) {
    ASSERT_TRUE(load(layoutGraph()));
    struct Case {
        const char* name;
        std::vector<uint32_t> list;  // empty: no list
        bool prepared;               // the list was written into a prepared block
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"no list asks for every output", {}, false, {0, 1, 2}},
        {"a host list keeps its duplicates", {2, 2, 0}, false, {2, 2, 0}},
        {"a prepared list of the output count is kept as written", {1, 1, 1}, true, {1, 1, 1}},
        {"entries naming no output are dropped", {0, 7, 2}, false, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t count = c.list.empty() ? handle_->outputCount : c.list.size();
        void* block = nullptr;
        const uint32_t* list = c.list.empty() ? nullptr : c.list.data();
        if (c.prepared) {
            // The list sits at offset 0 of a job block, so writing it at the front puts it in its
            // final place. The block must be sized for the same count that is passed on, and from
            // then on it is released through freeRenderJob.
            block = contextAlloc(context_, renderJobSize(handle_, 0, count), 8);
            std::memcpy(block, c.list.data(), count * sizeof(uint32_t));
            // A null list with a count equal to the output count looks like a request for every
            // output; the non-null block is what tells the two apart, so {1, 1, 1} must survive.
            list = nullptr;
        }
        RenderJob* job = allocateRenderJob(handle_, 0, block, list, count);
        ASSERT_NE(job, nullptr);
        // Reads the count from the job, because dropping an entry shortens the list: {0, 7, 2}
        // goes in as three and comes out as two.
        EXPECT_EQ(std::vector<uint32_t>(job->outputList, job->outputList + job->outputCount), c.expected);
        freeRenderJob(job);
    }
}

// Each job's link holds the address of the pointer that points at it, either the handle's head or
// the previous job's next. Unlinking can thus patch the list without a search or a special case
// for the head, provided the follower's link is updated as well.
TEST_F(RenderJobTest, JobsLinkAtTheTailAndUnlinkFromAnywhere) {
    ASSERT_TRUE(load(layoutGraph()));
    RenderJob* a = allocateRenderJob(handle_, 0, nullptr, nullptr, 3);
    RenderJob* b = allocateInputChangeJob(handle_);
    RenderJob* c = allocateRenderJob(handle_, JobCompletionOnly, nullptr, nullptr, 3);
    for (RenderJob* j : {a, b, c}) appendRenderJob(j);
    EXPECT_EQ(handle_->jobs, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->link, &a->next);
    unlinkRenderJob(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->link, &a->next);
    unlinkRenderJob(a);
    EXPECT_EQ(handle_->jobs, c);
    // With the head gone, c is reached from the handle, so its link must move there; a stale link
    // would point into the unlinked job a.
    EXPECT_EQ(c->link, &handle_->jobs);
}

// ---- Stepping -------------------------------------------------------------------------------

// 0 source, 1 filter(0), 2 source, 3 blend(1, 2), 4 source that no output needs; output 0 of node
// 3 and output 1 of node 1.
GraphBuilder stepGraph() {
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(0), {0});
    b.addNode(test::sourceNode());
    b.addNode(test::blendNode(1, 2), {1, 2});
    b.addNode(test::sourceNode());
    // The first argument is an id, while jobs name outputs by index in the order added: id 10 is
    // output 0 and id 20 is output 1.
    b.addOutput(10, 3, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addOutput(20, 1, VelnorathFormatL8, VelnorathTypeImage);
    return b;
}

TEST_F(RenderJobTest, StepsEvaluateNeededNodesInOrderAndDeliverOutputsByNode) {
    RecordingPlanners planners;
    ASSERT_TRUE(load(stepGraph()));
    velnorathContextSetCallback(context_, VelnorathOutputReadyCallbackSlot,
                                reinterpret_cast<void*>(&test::recordOutputReady));
    RenderJob* job = pushOutputs({0, 1}, 77);
    // Node 4 is absent because neither requested output depends on it.
    EXPECT_EQ(members(job->neededNodes), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(members(job->outputNodes), (std::vector<uint32_t>{1, 3}));
    // The request {0, 1} is reordered by producing node: output 1 comes from node 1 and output 0
    // from node 3, so a single ascending pass over the nodes can deliver both.
    EXPECT_EQ(std::vector<uint32_t>(job->outputList, job->outputList + 2), (std::vector<uint32_t>{1, 0}));

    EXPECT_EQ(runFirstJob(), 5u);  // nodes 0, 1 (delivers), 2, 3 (delivers), then done
    const Recorder& r = Recorder::instance();
    EXPECT_EQ(r.plannedNodes(), (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_EQ(r.deliveries.size(), 2u);
    EXPECT_EQ(r.deliveries[0].outputIndex, 1u);
    EXPECT_EQ(r.deliveries[0].image, r.planned[1].result);
    EXPECT_EQ(r.deliveries[0].formatWord, uint16_t(VelnorathFormatL8 << 4));
    EXPECT_EQ(r.deliveries[1].outputIndex, 0u);
    EXPECT_EQ(r.deliveries[1].image, r.planned[3].result);
    // The blend read the images of its two producers.
    EXPECT_EQ(r.planned[3].inputs[0], r.planned[1].result);
    EXPECT_EQ(r.planned[3].inputs[1], r.planned[2].result);
    EXPECT_EQ(r.readyOutputs, (std::vector<uint32_t>{1, 0}));
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(handle_->outputStates[i].state, OutputReady);
        // The test plays the host here: it frees the buffer and marks the output taken, so that
        // the handle no longer counts the buffer as its own.
        contextFree(context_, handle_->outputStates[i].texture.buffer);
        handle_->outputStates[i].state = OutputTaken;
    }
    // No job is left that needs any image: all of them went back.
    waitForKernels();
    for (uint64_t n = 0; n < 5; ++n) EXPECT_EQ(node(n)->image, nullptr) << n;
    // Null node pointers alone would not reveal an image record that was detached but never
    // returned; the pool count does.
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u);
}

// Two outputs on one node share a step, and an image outlives its job as long as a queued job
// still wants it.
TEST_F(RenderJobTest, OutputsOfOneNodeGoInOneStepAndTheImageStaysForALaterJob) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(0), {0});
    b.addOutput(1, 1, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addOutput(2, 1, VelnorathFormatL8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    pushOutputs({0, 1});
    RenderJob* later = pushOutputs({1});
    EXPECT_TRUE(members(later->neededNodes).empty()) << "the first job produces node 1";

    EXPECT_EQ(runFirstJob(), 3u);  // node 0; node 1 with both outputs; done
    const Recorder& r = Recorder::instance();
    ASSERT_EQ(r.deliveries.size(), 2u);
    ImageBuffer* image = r.planned[1].result;
    EXPECT_EQ(node(1)->image, image) << "the later job still needs it";
    EXPECT_EQ(node(0)->image, nullptr) << "nothing needs the producer any more";
    EXPECT_EQ(node(1)->stateBits & kNodeInProgress, 0);

    // The second job has no nodes to evaluate, yet it still visits node 1 because that node is in
    // its output set. One step delivers and one reports completion.
    EXPECT_EQ(runFirstJob(), 2u);  // straight to node 1 and its output; done
    EXPECT_EQ(r.plannedNodes(), (std::vector<uint32_t>{0, 1})) << "nothing was evaluated again";
    ASSERT_EQ(r.deliveries.size(), 3u);
    EXPECT_EQ(r.deliveries[2].image, image);
    EXPECT_EQ(node(1)->image, nullptr);
}

// One value node feeds an integer and a float output, so the same four words are seen both
// converted and raw.
TEST_F(RenderJobTest, NumericOutputsTakeTheValueResults) {
    RecordingPlanners planners;
    tools::CodeEmitter code;
    const uint32_t program =
        code.constantResults({0xFFFFFFFF, std::bit_cast<uint32_t>(2.9f), std::bit_cast<uint32_t>(-2.9f), 0x7FC00000});
    GraphBuilder b;
    tools::ParameterProgramNode valueNode;
    valueNode.valueCount = 4;
    valueNode.programEntry = program;
    b.addNode(tools::encodeParameterProgramNode(valueNode));
    b.addOutput(1, 0, 0, VelnorathTypeInt4);
    b.addOutput(2, 0, 0, VelnorathTypeFloat4);
    b.setCode(code.code());
    ASSERT_TRUE(load(b));
    pushOutputs({0, 1});
    runFirstJob();

    EXPECT_TRUE(Recorder::instance().planned.empty()) << "a value program has no planner";
    EXPECT_TRUE(Recorder::instance().deliveries.empty());
    EXPECT_EQ(node(0)->image, nullptr);
    const OutputState& ints = handle_->outputStates[0];
    const OutputState& floats = handle_->outputStates[1];
    EXPECT_EQ(ints.state, OutputReady);
    // The word 0xFFFFFFFF is also a NaN pattern when read as a float, yet it becomes 1, whereas
    // the NaN in the last word becomes 0x80000000. The mask must be recognised before the float
    // conversion.
    EXPECT_EQ(ints.values[0], 1u);                               // a true comparison mask
    EXPECT_EQ(ints.values[1], 2u);                               // 2.9 toward zero
    EXPECT_EQ(int32_t(ints.values[2]), -2);                      // -2.9 toward zero
    EXPECT_EQ(ints.values[3], 0x80000000u);                      // NaN, as the processor converts it
    EXPECT_EQ(floats.values[1], std::bit_cast<uint32_t>(2.9f));  // float words unchanged
    EXPECT_EQ(floats.values[3], 0x7FC00000u);
}

// A plain ascending scan would plan 0, 1, 2, 3. The restricted scan first completes the path to
// output 0, nodes 1 and 2, and only then returns for node 0, which it had passed over.
TEST_F(RenderJobTest, RestartedScanFinishesTheCurrentPathThenGoesBack) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(1), {1});
    b.addNode(test::filterNode(0), {0});
    b.addOutput(1, 2, VelnorathFormatRgba8, VelnorathTypeImage);
    b.addOutput(2, 3, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    RenderJob* job = pushOutputs({0, 1});
    // As eviction leaves it: the current output's path (nodes 1, 2) marked, the scan restricted.
    job->stepFlags |= kStepRestartScan;
    // Node 0 stays unmarked although it has the lowest number and is needed, which is what makes
    // the restriction visible in the order.
    node(1)->evictionRank = kEvictionOnCurrentPath;
    node(2)->evictionRank = kEvictionOnCurrentPath;
    // The job is stepped directly until it reports completion; that does not free it, so its flags
    // can still be read below.
    uint32_t done = 0;
    while (done == 0) stepRenderJob(job, &done);
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{1, 2, 0, 3}));
    EXPECT_EQ(job->stepFlags & kStepRestartScan, 0u);
}

// Queuing an input change between two renders makes the second one plan for nodes whose images the
// change will discard, though the first has yet to produce them.
TEST_F(RenderJobTest, ANodeInvalidatedBetweenTwoJobsIsEvaluatedAgainByTheSecond) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addNode(test::filterNode(0), {0});
    b.addNode(test::filterNode(1), {1});
    b.addOutput(1, 2, VelnorathFormatRgba8, VelnorathTypeImage);
    // The input writes value slot 16 and affects node 1 directly. Node 2 reads node 1, so it is
    // invalidated along with it, while node 0 lies upstream and is not.
    b.addInput(5, VelnorathTypeFloat, 16, {1});
    ASSERT_TRUE(load(b));
    pushOutputs({0});
    RenderJob* change = pushInputChange(0, {std::bit_cast<uint32_t>(0.5f)}, 9);
    RenderJob* second = pushOutputs({0});
    EXPECT_EQ(members(change->neededNodes), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(members(second->neededNodes), (std::vector<uint32_t>{1, 2})) << "node 0 stays cached for it";
    // A queued change reaches jobEvaluation at once, so later jobs are planned against the new
    // value. The evaluation frame keeps the old value until the change itself runs, since the
    // render ahead of it must still use that.
    EXPECT_EQ(handle_->jobEvaluation.frame.values[16], std::bit_cast<uint32_t>(0.5f));
    EXPECT_NE(handle_->evaluation.frame.values[16], std::bit_cast<uint32_t>(0.5f));

    runFirstJob();
    EXPECT_NE(node(0)->image, nullptr);
    runFirstJob();  // the change
    EXPECT_EQ(handle_->evaluation.frame.values[16], std::bit_cast<uint32_t>(0.5f));
    EXPECT_EQ(handle_->inputUserData[0], 9u);
    runFirstJob();
    // The first job plans 0, 1, 2, the change plans nothing, and the second job plans only 1, 2 on
    // top of the kept image of node 0.
    EXPECT_EQ(Recorder::instance().plannedNodes(), (std::vector<uint32_t>{0, 1, 2, 1, 2}));
}

struct NodeBufferLog {
    std::vector<uint32_t> events;
    static NodeBufferLog& instance() {
        // The callback is a plain function that ignores its pointer arguments, so the events go to
        // one shared log. The log outlives a test and has to be reset before use.
        static NodeBufferLog log;
        return log;
    }
    static void callback(VelnorathHandle*, uint32_t event, uint64_t, void*, uint64_t) {
        instance().events.push_back(event);
    }
};

TEST_F(RenderJobTest, AHostHeldOutputNodeIsFetchedBackBeforeConversion) {
    RecordingPlanners planners;
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    NodeBufferLog::instance() = {};
    velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(&NodeBufferLog::callback));
    pushOutputs({0});
    // The second job keeps the node's image alive after the first has delivered it; without that
    // there would be nothing to hand to the host.
    pushOutputs({0});
    runFirstJob();
    waitForKernels();
    ASSERT_TRUE(handNodeImageToHost(handle_, node(0)));
    ASSERT_NE(node(0)->stateBits & kNodeHostHeld, 0);
    contextFree(context_, handle_->outputStates[0].texture.buffer);
    handle_->outputStates[0].state = OutputTaken;

    runFirstJob();
    EXPECT_EQ(NodeBufferLog::instance().events, (std::vector<uint32_t>{NodeBufferAllocated, NodeBufferReallocated}));
    const Recorder& r = Recorder::instance();
    ASSERT_EQ(r.deliveries.size(), 2u);
    // Still a single plan after two deliveries: the second used the image fetched back from the
    // host and did not evaluate the node again.
    EXPECT_EQ(r.plannedNodes().size(), 1u);
    EXPECT_TRUE(r.deliveries[1].hadPixels);
    EXPECT_EQ(node(0)->stateBits & kNodeHostHeld, 0);
}

// A host allocator that remembers what was freed.
struct FreeLog {
    std::mutex lock;
    std::vector<void*> freed;
    static FreeLog& instance() {
        static FreeLog log;
        return log;
    }
    static void* allocate(uint64_t size, uint64_t alignment) {
        // std::aligned_alloc expects a size that is a multiple of the alignment, so the size is
        // rounded up: 100 bytes at alignment 16 become 112.
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    static void release(void* block) {
        {
            // The address is noted before the memory is freed, so no other thread can be given the
            // same address until its release is on record. The lock is dropped before the call to
            // std::free.
            std::lock_guard<std::mutex> guard(instance().lock);
            instance().freed.push_back(block);
        }
        std::free(block);
    }
    // Compares addresses only, and the allocator may reuse them, so the answer is meaningful just
    // for the span since the log was last cleared.
    bool wasFreed(void* block) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(freed.begin(), freed.end(), block) != freed.end();
    }
};

// The output state decides who owns a delivered buffer. While it is ready the handle does, and the
// next delivery frees it; once it is taken the host does, and the handle must leave it alone.
TEST_F(RenderJobTest, ASecondDeliveryFreesAnEarlierBufferTheHostNeverTook) {
    RecordingPlanners planners;
    velnorathContextSetCallback(context_, VelnorathAllocCallbackSlot, reinterpret_cast<void*>(&FreeLog::allocate));
    velnorathContextSetCallback(context_, VelnorathFreeCallbackSlot, reinterpret_cast<void*>(&FreeLog::release));
    GraphBuilder b;
    b.addNode(test::sourceNode());
    b.addOutput(1, 0, VelnorathFormatRgba8, VelnorathTypeImage);
    ASSERT_TRUE(load(b));
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken by the host" : "never taken");
        pushOutputs({0});
        runFirstJob();
        void* first = handle_->outputStates[0].texture.buffer;
        ASSERT_NE(first, nullptr);
        // Cleared after the first delivery, so that an older release of the same address cannot
        // count as a release of this buffer.
        FreeLog::instance().freed.clear();
        if (taken) handle_->outputStates[0].state = OutputTaken;  // as GetOutputs leaves it
        pushOutputs({0});
        runFirstJob();
        EXPECT_NE(handle_->outputStates[0].texture.buffer, first);
        EXPECT_EQ(FreeLog::instance().wasFreed(first), !taken);
        if (taken) contextFree(context_, first);  // the host's to free
        contextFree(context_, handle_->outputStates[0].texture.buffer);
        // The buffer has just been freed, so the state must forget it. Left as ready, it would
        // make the next round's first delivery free the same block again.
        handle_->outputStates[0] = OutputState{};
    }
}

}  // namespace
}  // namespace velnorath
