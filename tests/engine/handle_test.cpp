#include "engine/handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "graph/evaluation/worker_contexts.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "image/image.h"
#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using tools::Bytes;
using tools::CodeEmitter;
using tools::GraphBlob;
using tools::GraphBuilder;
using tools::HeaderField;
using tools::InputField;
using tools::OutputField;

constexpr uint32_t kOneBits = 0x3F800000;
constexpr uint64_t kUnlimited = ~uint64_t{0};
constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);

// Handle construction reads only the head of a record, never decodes it.
Bytes nodeRecord() { return Bytes{12, 0x88, 0, 0, 0, 0, 0, 0}; }

// Every callback slot except the allocator pair counts its calls; release must make none. The
// functions are never expected to run, so one signature serves every slot.
int callbackCalls = 0;
void countCall() { ++callbackCalls; }

void installCallbackWatch(Context* context) {
    callbackCalls = 0;
    for (int32_t slot = 0; slot < VelnorathCallbackSlotCount; ++slot) {
        if (slot == VelnorathAllocCallbackSlot || slot == VelnorathFreeCallbackSlot) continue;
        velnorathContextSetCallback(context, slot, reinterpret_cast<void*>(&countCall));
    }
}

// The node-buffer events a release makes.
std::vector<std::pair<uint32_t, uint64_t>> nodeBufferEvents;
void recordNodeBufferEvent(VelnorathHandle*, uint32_t event, uint64_t node, void*, uint64_t) {
    nodeBufferEvents.emplace_back(event, node);
}

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        allocator().install(context_);
        installCallbackWatch(context_);
    }
    void TearDown() override {
        for (Handle* handle : handles_) EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        EXPECT_EQ(callbackCalls, 0);
        EXPECT_FALSE(allocator().sawForeignFree());
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
    }

    static CountingAllocator& allocator() { return CountingAllocator::instance(); }

    // The host keeps a graph unchanged until its handle is released: the fixture keeps each one
    // until the end of the test.
    const GraphBlob& keep(GraphBlob blob) {
        blobs_.push_back(std::make_unique<GraphBlob>(std::move(blob)));
        return *blobs_.back();
    }
    Handle* load(GraphBlob&& blob, const RuntimeSettings* settings = nullptr) {
        return load(keep(std::move(blob)), settings);
    }
    // Loads a kept blob; the fixture releases the handle at the end of the test.
    Handle* load(const GraphBlob& blob, const RuntimeSettings* settings = nullptr) {
        Handle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context_, blob.data(), blob.size(), settings), VelnorathSuccess);
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }
    // Releases a handle load gave out before the fixture would.
    VelnorathErrorCode release(Handle* handle) {
        std::erase(handles_, handle);
        return velnorathHandleRelease(handle);
    }

    Context* context_ = nullptr;
    std::vector<std::unique_ptr<GraphBlob>> blobs_;
    std::vector<Handle*> handles_;
};

// Nodes 1 .. count - 1 with perNode predecessors each, spread over the nodes before them: enough
// edges that validation needs scratch words.
GraphBlob manyEdgeGraph(uint32_t count, uint32_t perNode) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    for (uint32_t i = 1; i < count; ++i) {
        std::vector<uint32_t> predecessors(perNode);
        for (uint32_t k = 0; k < perNode; ++k) predecessors[k] = k % i;
        b.addNode(nodeRecord(), predecessors);
    }
    return b.build();
}

// ---- Node lists ----

std::vector<uint32_t> successorsOf(const Handle* handle, uint64_t node) {
    const GraphNodeState& state = handle->nodeStates[node];
    return std::vector<uint32_t>(state.successors, state.successors + state.successorCount);
}

TEST_F(HandleTest, NodeListsOfTheSmallExample) {
    // Edges 0 -> 2, 1 -> 2, 0 -> 1: node 1 lists 0, node 2 lists 0 and 1. Node 1 has a bypass record.
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.addNode(nodeRecord(), {0});
    b.addNode(nodeRecord(), {0, 1});
    b.markBypass(1);
    const GraphBlob& blob = keep(b.build());
    Handle* handle = load(blob);
    ASSERT_NE(handle, nullptr);

    ASSERT_EQ(handle->nodeCount, 3u);
    EXPECT_EQ(successorsOf(handle, 0), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(successorsOf(handle, 1), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(successorsOf(handle, 2).empty());
    const uint32_t* edges = reinterpret_cast<const uint32_t*>(blob.data() + blob.edgeOffset(0));
    const uint16_t predecessorCounts[] = {0, 1, 2};
    const uint32_t* predecessorLists[] = {edges, edges, edges + 1};
    for (uint64_t i = 0; i < 3; ++i) {
        const GraphNodeState& state = handle->nodeStates[i];
        EXPECT_EQ(state.stateBits, predecessorCounts[i]) << i;
        EXPECT_EQ(state.predecessors, predecessorLists[i]) << i;
        EXPECT_EQ(state.image, nullptr);
    }
    EXPECT_EQ(handle->bypassCount, 1u);
    EXPECT_EQ(handle->nodeStates[0].bypassIndex, 0xFFFFFFFFu);
    EXPECT_EQ(handle->nodeStates[1].bypassIndex, 0u);
    EXPECT_EQ(handle->nodeStates[2].bypassIndex, 0xFFFFFFFFu);
}

// A seeded random graph, repeated predecessors included, against lists worked out here: each
// node's successors are the nodes naming it, once per naming, in descending order; bypass indices
// count the flagged nodes in node order.
TEST_F(HandleTest, NodeListsOfARandomGraphMatchAnIndependentBuild) {
    constexpr uint32_t kNodes = 60;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    GraphBuilder b;
    std::vector<std::vector<uint32_t>> expected(kNodes);
    std::vector<uint32_t> expectedBypass(kNodes, 0xFFFFFFFF);
    uint32_t bypassCount = 0;
    for (uint32_t i = 0; i < kNodes; ++i) {
        std::vector<uint32_t> predecessors(i == 0 ? 0 : next() % 6);
        for (uint32_t& p : predecessors) {
            p = next() % i;
            expected[p].push_back(i);
        }
        b.addNode(nodeRecord(), predecessors);
        if (next() % 4 == 0) {
            b.markBypass(i);
            expectedBypass[i] = bypassCount++;
        }
    }
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);
    for (uint32_t i = 0; i < kNodes; ++i) {
        std::vector<uint32_t> descending = expected[i];
        std::sort(descending.rbegin(), descending.rend());
        EXPECT_EQ(successorsOf(handle, i), descending) << i;
        EXPECT_EQ(handle->nodeStates[i].bypassIndex, expectedBypass[i]) << i;
    }
    EXPECT_EQ(handle->bypassCount, bypassCount);
}

// ---- Values, constants, code and settings ----

TEST_F(HandleTest, ParameterValuesStartFromTheInitialValuesAndBothCopiesAgree) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.setInitialValues({0x11111111, 0x22222222, 0x33333333});
    b.setParameterSlotsLog2(5);
    b.addInput(1, VelnorathTypeFloat, 16, {0}).addInput(2, VelnorathTypeFloat2, 20, {0});
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);

    const uint64_t words = 64 + 32;
    const uint32_t* live = handle->evaluation.frame.values;
    const uint32_t* job = handle->jobEvaluation.frame.values;
    ASSERT_NE(live, job);
    for (uint64_t w = 0; w < words; ++w) {
        uint32_t expected = 0;
        if (w == 1 || w == 2) expected = kOneBits;
        if (w >= 16 && w < 19) expected = 0x11111111u * uint32_t(w - 15);
        EXPECT_EQ(live[w], expected) << "word " << w;
    }
    EXPECT_EQ(std::memcmp(live, job, words * 4), 0);

    for (const EvaluationContext* evaluation : {&handle->evaluation, &handle->jobEvaluation}) {
        EXPECT_EQ(evaluation->maxLog2Width, 15);
        EXPECT_EQ(evaluation->maxLog2Height, 15);
        EXPECT_EQ(evaluation->layout.nodeCount, 1u);
        EXPECT_EQ(evaluation->layout.parameterSlots, 32u);
        EXPECT_EQ(evaluation->frame.nodeWord, 0u);
    }
    EXPECT_EQ(handle->evaluation.layout.inputRecords, handle->jobEvaluation.layout.inputRecords);
    ASSERT_EQ(handle->evaluation.layout.inputCount, 2u);
    EXPECT_EQ(handle->evaluation.layout.inputRecords[1]->id, 2u);
    EXPECT_EQ(handle->inputUserData[0], 0u);
    EXPECT_EQ(handle->inputUserData[1], 0u);
}

TEST_F(HandleTest, ConstantDataIsUsedInPlaceOnlyWhenAligned) {
    struct Case {
        uint32_t bytes;
        uint32_t skew;
        bool copied;
    };
    const Case cases[] = {{13, 4, true}, {32, 0, false}, {0, 4, true}, {16, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, skew " << c.skew);
        Bytes constants(c.bytes);
        for (uint32_t i = 0; i < c.bytes; ++i) constants[i] = uint8_t(0xA0 + i);
        GraphBuilder b;
        b.addNode(nodeRecord());
        b.setConstantData(constants, 16, c.skew);
        const GraphBlob& blob = keep(b.build());
        ASSERT_EQ(blob.constantDataOffset() % 16, c.skew);
        Handle* handle = load(blob);
        ASSERT_NE(handle, nullptr);

        const auto* data = static_cast<const uint8_t*>(handle->evaluation.frame.constantData);
        EXPECT_EQ(handle->jobEvaluation.frame.constantData, data);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        const bool inBlob = data >= blob.data() && data <= blob.data() + blob.size();
        EXPECT_EQ(inBlob, !c.copied);
        if (!c.copied) {
            EXPECT_EQ(data, blob.data() + blob.constantDataOffset());
        }
        if (c.bytes != 0) {
            EXPECT_EQ(std::memcmp(data, constants.data(), c.bytes), 0);
        }
        EXPECT_EQ(release(handle), VelnorathSuccess);
    }
}

TEST_F(HandleTest, CodeRunsFromItsOwnPagesAndAGraphWithoutCodeHasNone) {
    GraphBuilder withoutCode;
    withoutCode.addNode(nodeRecord());
    Handle* plain = load(withoutCode.build());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->codePages, nullptr);
    EXPECT_EQ(plain->evaluation.codeBase, nullptr);
    EXPECT_EQ(plain->jobEvaluation.codeBase, nullptr);

    CodeEmitter code;
    code.empty();
    const uint32_t entry = code.constantFloats({9.0f, 8.0f});
    GraphBuilder withCode;
    withCode.addNode(nodeRecord());
    withCode.setCode(code.code());
    const GraphBlob& blob = keep(withCode.build());
    Handle* handle = load(blob);
    ASSERT_NE(handle, nullptr);
    const uint8_t* base = handle->evaluation.codeBase;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base, handle->codePages);
    EXPECT_EQ(handle->jobEvaluation.codeBase, base);
    EXPECT_TRUE(base < blob.data() || base >= blob.data() + blob.size());
    for (EvaluationContext* evaluation : {&handle->evaluation, &handle->jobEvaluation}) {
        const uint32_t* results = callParameterCode(entry, evaluation);
        EXPECT_EQ(std::bit_cast<float>(results[0]), 9.0f);
        EXPECT_EQ(std::bit_cast<float>(results[1]), 8.0f);
    }
}

TEST_F(HandleTest, SettingsAreCopiedAndZeroLimitsMeanUnlimited) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    const GraphBlob& blob = keep(b.build());

    Handle* defaults = load(blob, nullptr);
    ASSERT_NE(defaults, nullptr);
    const RuntimeSettings zeros{};
    EXPECT_EQ(std::memcmp(&defaults->initialSettings, &zeros, sizeof(zeros)), 0);
    EXPECT_EQ(std::memcmp(&defaults->currentSettings, &zeros, sizeof(zeros)), 0);
    EXPECT_EQ(defaults->budget.limitA, kUnlimited);
    EXPECT_EQ(defaults->budget.limitB, kUnlimited);
    EXPECT_EQ(defaults->budget.usageA, 0u);
    EXPECT_EQ(defaults->budget.handle, defaults);
    EXPECT_EQ(countUsableWorkers(defaults), uint32_t(context_->coreCount));
    EXPECT_TRUE(renderThreadUsable(defaults));
    EXPECT_EQ(defaults->settingsChanged, 1);
    EXPECT_EQ(defaults->flags, 0u);
    EXPECT_EQ(defaults->jobs, nullptr);
    EXPECT_EQ(defaults->workerEvaluations, nullptr);
    EXPECT_EQ(defaults->scatterScheduler, nullptr);
    EXPECT_EQ(defaults->userData, 0u);
    EXPECT_EQ(defaults->sizeClassCache.owner, defaults);
    EXPECT_EQ(defaults->commands.context, context_);
    EXPECT_TRUE(isCommandQueueEmpty(&defaults->commands));

    RuntimeSettings settings{};
    settings.processors[0] = 1;
    settings.memoryLimitA = 1 << 20;
    settings.memoryLimitB = 0;
    settings.reserved88[3] = 7;
    Handle* limited = load(blob, &settings);
    ASSERT_NE(limited, nullptr);
    settings.memoryLimitA = 5;  // the handle keeps its own copy
    EXPECT_EQ(limited->budget.limitA, uint64_t{1} << 20);
    EXPECT_EQ(limited->budget.limitB, kUnlimited);
    EXPECT_EQ(limited->currentSettings.memoryLimitA, uint64_t{1} << 20);
    EXPECT_EQ(limited->initialSettings.reserved88[3], 7);
    EXPECT_FALSE(renderThreadUsable(limited));
}

// ---- The one allocation ----

// Every table of the handle lies inside its block, past the record, and no two overlap.
TEST_F(HandleTest, TablesShareOneBlockWithoutOverlap) {
    GraphBuilder b;
    for (uint32_t i = 0; i < 5; ++i) b.addNode(nodeRecord(), i == 0 ? std::vector<uint32_t>{} : std::vector{i - 1, 0u});
    b.addOutput(3, 4, 0x10, VelnorathTypeImage).addOutput(9, 2, 0x10, VelnorathTypeFloat).addOutput(11, 1, 0x10, 5);
    b.addInput(1, VelnorathTypeFloat, 16, {1}).addInput(2, VelnorathTypeInt, 17, {2}).addInputForAllNodes(5, 0, 18);
    b.setConstantData(Bytes(13, 0x5A), 16, 4);
    b.setParameterSlotsLog2(3);
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);
    const GraphLayout& g = handle->evaluation.layout;
    const HandleBlockLayout areas = handleBlockLayout(g);

    EXPECT_EQ(handle->block, static_cast<void*>(handle));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle->block) % 64, 0u);
    struct Range {
        const void* start;
        uint64_t bytes;
    };
    const uint64_t valueBytes = (64 + 8) * 4;
    const Range ranges[] = {
        {handle, sizeof(Handle)},
        {g.inputRecords, 8 * g.inputCount},
        {handle->evaluation.frame.values, valueBytes},
        {handle->nodeStates, sizeof(GraphNodeState) * 5},
        {handle->nodeStates[0].successors, 4 * g.edgeCount},
        {handle->evictionScratch, 8 * 5},
        {handle->outputStates, sizeof(OutputState) * 3},
        {handle->jobEvaluation.frame.values, valueBytes},
        {handle->inputUserData, 8 * 3},
        {handle->evaluation.recordEnds, 4 * 5},
        {handle->evaluation.frame.constantData, 13},
    };
    const auto* blockStart = static_cast<const uint8_t*>(handle->block);
    const uint8_t* previousEnd = blockStart;
    for (const Range& range : ranges) {
        const auto* start = static_cast<const uint8_t*>(range.start);
        EXPECT_GE(start, previousEnd) << "area " << (&range - ranges);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u) << "area " << (&range - ranges);
        previousEnd = start + range.bytes;
    }
    EXPECT_LE(previousEnd, blockStart + areas.total);
    EXPECT_EQ(handle->outputCount, 3u);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(handle->outputStates[i].state, OutputNone);
}

TEST_F(HandleTest, WorkerEvaluationsAreMadeOnceWithAreasOfTheirOwn) {
    CodeEmitter code;
    code.empty();
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.setInitialValues({7, 8});
    b.setCode(code.code());
    b.setConstantData(Bytes(8, 1), 16, 4);
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(velnorathHandleSetMaxNodeSize(handle, 11, 9), VelnorathSuccess);

    EvaluationContext* workers = getWorkerEvalContexts(handle);
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(getWorkerEvalContexts(handle), workers);
    const uint64_t words = handle->evaluation.layout.parameterSlots + 64;
    std::vector<const uint32_t*> areas;
    for (uint64_t i = 0; i < kBandsPerWorker * context_->coreCount; ++i) {
        const EvaluationContext& w = workers[i];
        EXPECT_EQ(w.layout.blobStart, handle->evaluation.layout.blobStart);
        EXPECT_EQ(w.codeBase, handle->evaluation.codeBase);
        EXPECT_EQ(w.recordEnds, handle->evaluation.recordEnds);
        EXPECT_EQ(w.frame.constantData, handle->evaluation.frame.constantData);
        EXPECT_EQ(w.maxLog2Width, 11);
        EXPECT_EQ(w.maxLog2Height, 9);
        for (uint64_t k = 0; k < words; ++k) ASSERT_EQ(w.frame.values[k], 0u) << "worker " << i << " word " << k;
        areas.push_back(w.frame.values);
    }
    // One area per copy (kBandsPerWorker a worker), none of them a handle's.
    std::sort(areas.begin(), areas.end());
    for (size_t i = 1; i < areas.size(); ++i) EXPECT_GE(areas[i], areas[i - 1] + words);
    for (const uint32_t* area : areas) {
        EXPECT_NE(area, handle->evaluation.frame.values);
        EXPECT_NE(area, handle->jobEvaluation.frame.values);
    }
}

// ---- Release ----

TEST_F(HandleTest, ReleaseOfAnUnstartedHandleFreesEverythingWithoutCallbacks) {
    CodeEmitter code;
    code.empty();
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.addNode(nodeRecord(), {0});
    b.setCode(code.code());
    b.setConstantData(Bytes(20, 3), 16, 4);
    const GraphBlob& blob = keep(b.build());

    const uint64_t baseline = allocator().liveBlocks();
    Handle* handle = load(blob);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(getWorkerEvalContexts(handle), nullptr);
    // A buffer left idle in the size-class cache goes back to the host with the handle.
    sizeClassFree(sizeClassAlloc(&handle->sizeClassCache, 4096));
    EXPECT_GT(allocator().liveBlocks(), baseline);
    EXPECT_EQ(release(handle), VelnorathSuccess);
    EXPECT_EQ(allocator().liveBlocks(), baseline);
    EXPECT_EQ(context_->handles, nullptr);
    EXPECT_EQ(callbackCalls, 0);
}

// Node images go before the cache they return to: an engine-held image's pixels reach the host
// again, a host-held one is reported released once.
TEST_F(HandleTest, ReleaseDropsNodeImagesOfBothKinds) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.addNode(nodeRecord(), {0});
    const GraphBlob& blob = keep(b.build());
    // The record pools keep their first chunk once made; make it before counting.
    blockPoolFree(&context_->imageRecordPool, context_, blockPoolAlloc(&context_->imageRecordPool, context_));
    blockPoolFree(&context_->hostImageRecordPool, context_, blockPoolAlloc(&context_->hostImageRecordPool, context_));
    velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(&recordNodeBufferEvent));
    nodeBufferEvents.clear();

    const uint64_t baseline = allocator().liveBlocks();
    Handle* handle = load(blob);
    ASSERT_NE(handle, nullptr);
    ImageBuffer* engineHeld = newImageBuffer(&context_->imageRecordPool, context_, 6, 6, kRgba8);
    ASSERT_NE(engineHeld, nullptr);
    ASSERT_TRUE(allocateImageData(handle, engineHeld));
    handle->nodeStates[0].image = engineHeld;
    ImageBuffer* hostHeld = newImageBuffer(&context_->hostImageRecordPool, context_, 5, 5, kRgba8);
    ASSERT_NE(hostHeld, nullptr);
    handle->nodeStates[1].image = hostHeld;
    handle->nodeStates[1].stateBits |= kNodeHostHeld;

    EXPECT_EQ(release(handle), VelnorathSuccess);
    EXPECT_EQ(nodeBufferEvents, (std::vector<std::pair<uint32_t, uint64_t>>{{NodeBufferReleased, 1}}));
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u);
    EXPECT_EQ(countUsedBlocks(&context_->hostImageRecordPool), 0u);
    EXPECT_EQ(allocator().liveBlocks(), baseline);
}

TEST_F(HandleTest, ReleaseRefusesANullOrRunningHandle) {
    EXPECT_EQ(velnorathHandleRelease(nullptr), VelnorathInvalidHandle);
    GraphBuilder b;
    b.addNode(nodeRecord());
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);
    handle->flags |= FlagRunning;
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathHandleRunning);
    EXPECT_EQ(context_->handles, handle);
    handle->flags &= ~uint32_t(FlagRunning);
    EXPECT_EQ(release(handle), VelnorathSuccess);
}

// A blur of an inline shift of a colour over a border: the shift's task is still gathered in the
// context's batch when the blur allocates its scratch, which under a limit of one byte is reported
// to the host from inside the render pass.
GraphBlob blurOfAnInlineShift() {
    GraphBuilder b;
    tools::UniformColorNode colour;
    colour.head = test::squareHead(0, 6);
    colour.color = true;
    colour.value = tools::ParamValue::constantFloats({1.0f, 0.5f, 0.25f, 1.0f});
    const uint32_t source = b.addNode(tools::encodeUniformColorNode(colour));
    tools::TransformNode shift;
    shift.head = test::squareHead(0, 6);
    shift.head.inlineNode = true;
    shift.color = true;
    shift.input = source;
    shift.matrixSelector = 1;
    shift.matrix = tools::ParamValue::constantFloats({1, 0, 0, 1});
    shift.offsetSelector = 1;
    shift.offset = tools::ParamValue::constantFloats({0.25f, 0.375f});
    shift.borderSelector = 1;
    shift.border = tools::ParamValue::constantFloats({0.2f, 0.4f, 1.0f, 1.0f});
    const uint32_t shifted = b.addNode(tools::encodeTransformNode(shift), {source});
    tools::BlurNode blur;
    blur.head = test::squareHead(0, 6);
    blur.color = true;
    blur.input = shifted;
    blur.tiling = 3;
    blur.sizeFactor = tools::ParamValue::constantFloats({1.0f, 0.5f});
    blur.intensity = tools::ParamValue::constantFloats({3.0f});
    const uint32_t blurred = b.addNode(tools::encodeBlurNode(blur), {shifted});
    b.addOutput(0, blurred, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    return b.build();
}

// A budget report made while the rendering handle's kernels are gathered in the batch releases
// another handle of the context, once.
struct NestedRelease {
    Handle* rendering = nullptr;
    Handle* other = nullptr;
    bool made = false;
    VelnorathErrorCode result = VelnorathSuccess;

    static NestedRelease& instance() {
        static NestedRelease nested;
        return nested;
    }
    static void budgetExceeded(VelnorathHandle* handle, uint32_t) {
        NestedRelease& nested = instance();
        if (handle != nested.rendering || nested.made || handle->context->kernelBatch.count == 0) return;
        nested.made = true;
        nested.result = velnorathHandleRelease(nested.other);
    }
};

// Output 0 rendered synchronously, its bytes.
std::vector<uint8_t> renderOutput(Context* context, Handle* handle) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    VelnorathTextureRecord texture{};
    EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, 0, 1, &texture), VelnorathSuccess);
    if (texture.buffer == nullptr) return bytes;
    const auto* pixels = static_cast<const uint8_t*>(texture.buffer);
    bytes.assign(pixels, pixels + uint64_t(texture.width) * texture.height * 4);
    EXPECT_EQ(velnorathContextTextureRelease(context, &texture), VelnorathSuccess);
    return bytes;
}

// The batch and the workers are the context's: a release from a callback inside another handle's
// render pass would throw away the kernels that pass has gathered. It is refused, the other handle
// stays usable and the render delivers what it delivers without the call.
TEST(HandleReleaseTest, ACallFromARenderOfTheSameContextIsBusy) {
    Context* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    const GraphBlob blob = blurOfAnInlineShift();
    Handle* unlimited = nullptr;
    ASSERT_EQ(velnorathHandleInit(&unlimited, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    const std::vector<uint8_t> expected = renderOutput(context, unlimited);
    ASSERT_EQ(expected.size(), 64u * 64u * 4u);
    EXPECT_EQ(velnorathHandleRelease(unlimited), VelnorathSuccess);

    VelnorathRuntimeSettings limited{};
    limited.memoryLimitA = 1;
    Handle* rendering = nullptr;
    Handle* other = nullptr;
    ASSERT_EQ(velnorathHandleInit(&rendering, context, blob.data(), blob.size(), &limited), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleInit(&other, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    NestedRelease& nested = NestedRelease::instance();
    nested = {.rendering = rendering, .other = other};
    velnorathContextSetCallback(context, VelnorathBudgetExceededCallbackSlot,
                                reinterpret_cast<void*>(&NestedRelease::budgetExceeded));

    EXPECT_EQ(renderOutput(context, rendering), expected);
    EXPECT_TRUE(nested.made) << "no report came while kernels were gathered";
    velnorathContextSetCallback(context, VelnorathBudgetExceededCallbackSlot, nullptr);
    ASSERT_EQ(nested.result, VelnorathContextBusy);
    EXPECT_EQ(renderOutput(context, other), expected);
    EXPECT_EQ(velnorathHandleRelease(other), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleRelease(rendering), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// Writes the product of its two float parameters into every float of its tile: a denormal
// product shows whether the thread that ran it flushes to zero.
void productKernel(KernelJob* job) {
    if ((job->phase & PhaseTile) == 0) return;
    const float* factors = taskParams<float>(job->task);
    const float product = factors[0] * factors[1];
    auto* out = reinterpret_cast<float*>(job->outputTile);
    for (uint32_t i = 0; i < 256; ++i) out[i] = product;
}

// A release drains the context's worker 0 on the host's thread, where another handle's kernels may
// still be queued (an asynchronous render ends its pass without waiting for a small node's one
// share). They run under the engine's floating-point policy there too, and the host's MXCSR comes
// back unchanged. With one worker nothing takes the queued share before the release does.
TEST(HandleReleaseTest, QueuedKernelsOfAnotherHandleRunUnderTheEnginesFloatingPointPolicy) {
    overrideProcessorCoreCount(1);
    Context* context = nullptr;
    const VelnorathErrorCode made = velnorathContextInit(&context, nullptr);
    clearProcessorCoreCountOverride();
    ASSERT_EQ(made, VelnorathSuccess);
    GraphBuilder b;
    b.addNode(nodeRecord());
    const GraphBlob blob = b.build();
    Handle* released = nullptr;
    Handle* queued = nullptr;
    ASSERT_EQ(velnorathHandleInit(&released, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleInit(&queued, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);

    ImageBuffer* image = newImageBuffer(&context->imageRecordPool, context, 4, 4, kRgba8);
    ASSERT_NE(image, nullptr);
    auto* task = static_cast<KernelTask*>(blockPoolAlloc(&context->kernelTaskPool, context));
    ASSERT_NE(task, nullptr);
    makeKernelTask(task, 0x0608, image, nullptr, nullptr, nullptr);
    addImageReference(image);
    task->kernel = productKernel;
    taskParams<float>(task)[0] = 1e-20f;
    taskParams<float>(task)[1] = 1e-20f;
    ASSERT_TRUE(submitKernelTask(queued, task));
    ASSERT_TRUE(flushKernelBatch(&context->kernelBatch, queued));
    queued->nodeStates[0].image = image;
    ASSERT_EQ(context->workerPool.pendingTotal.load(), 1u);

    // The host keeps denormals (no flush to zero, no denormals-are-zero) and traps on nothing.
    const uint32_t saved = readMxcsr();
    constexpr uint32_t kHostMxcsr = 0x1F80;
    writeMxcsr(kHostMxcsr);
    const VelnorathErrorCode code = velnorathHandleRelease(released);
    const uint32_t after = readMxcsr();
    writeMxcsr(saved);
    EXPECT_EQ(code, VelnorathSuccess);
    EXPECT_EQ(after, kHostMxcsr);
    EXPECT_EQ(context->workerPool.pendingTotal.load(), 0u);
    // The bytes every engine thread writes: the product flushed to +0.
    const std::vector<uint8_t> zeros(1024, 0);
    EXPECT_EQ(std::vector<uint8_t>(image->data, image->data + 1024), zeros);

    EXPECT_EQ(velnorathHandleRelease(queued), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// The context's list: newest first, each link the address of the pointer that points at the
// handle, whichever handle goes first.
TEST_F(HandleTest, HandlesLinkIntoTheContextAndUnlinkInAnyOrder) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    const GraphBlob& blob = keep(b.build());
    auto expectList = [this](std::vector<Handle*> newestFirst) {
        Handle** link = &context_->handles;
        for (Handle* handle : newestFirst) {
            ASSERT_EQ(*link, handle);
            EXPECT_EQ(handle->link, link);
            link = &handle->nextHandle;
        }
        EXPECT_EQ(*link, nullptr);
    };
    for (int first = 0; first < 3; ++first) {
        SCOPED_TRACE(testing::Message() << "first released: " << first);
        Handle* h[3];
        for (Handle*& handle : h) ASSERT_NE(handle = load(blob), nullptr);
        expectList({h[2], h[1], h[0]});
        EXPECT_EQ(release(h[first]), VelnorathSuccess);
        std::vector<Handle*> rest;
        for (int i = 2; i >= 0; --i) {
            if (i != first) rest.push_back(h[i]);
        }
        expectList(rest);
        EXPECT_EQ(release(rest[0]), VelnorathSuccess);
        expectList({rest[1]});
        EXPECT_EQ(release(rest[1]), VelnorathSuccess);
        expectList({});
    }
}

TEST_F(HandleTest, ContextWithALiveHandleIsBusy) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(velnorathContextRelease(context_), VelnorathContextBusy);
    EXPECT_EQ(velnorathHandleGetParentContext(handle), context_);
}

// ---- Refusals ----

TEST_F(HandleTest, ArgumentsAreCheckedInOrder) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    const GraphBlob& blob = keep(b.build());
    Handle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(nullptr, nullptr, nullptr, 0, nullptr), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleInit(&handle, nullptr, nullptr, 0, nullptr), VelnorathInvalidContext);
    EXPECT_EQ(velnorathHandleInit(&handle, context_, nullptr, 0, nullptr), VelnorathInvalidArgument);
    Bytes shifted(blob.size() + 16);
    uint8_t* misaligned = shifted.data() + (16 - reinterpret_cast<uintptr_t>(shifted.data()) % 16) % 16 + 4;
    std::memcpy(misaligned, blob.data(), blob.size() - 4);
    EXPECT_EQ(velnorathHandleInit(&handle, context_, misaligned, blob.size(), nullptr), VelnorathDataNotAligned);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(allocator().allocations(), 0u);
}

// One changed field per case; a refused blob leaves no handle, no block and *result untouched.
TEST_F(HandleTest, RefusedGraphsLeaveNothingAllocated) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.addNode(nodeRecord(), {0});
    b.addNode(nodeRecord(), {0, 1});
    b.addOutput(4, 2, 0x10, VelnorathTypeImage);
    b.addInput(8, VelnorathTypeFloat2, 16, {1});
    b.setInitialValues({1, 2, 3});
    b.setConstantData(Bytes(12, 9));
    const GraphBlob good = b.build();
    struct Case {
        const char* name;
        uint64_t offset;
        uint32_t width;  // bytes written
        uint32_t value;
        VelnorathErrorCode code;
    };
    const Case cases[] = {
        {"header bit 7 clear", 0, 2, 0x4C0E, VelnorathBadDataHeader},
        {"header bit 15 set", 0, 2, 0xCC8E, VelnorathBadDataHeader},
        {"format version 15", 0, 2, 0x4C8F, VelnorathFormatVersionMismatch},
        {"target 18", 0, 2, 0x488E, VelnorathTargetMismatch},
        {"check byte", good.headerField(HeaderField::CheckByte), 1, 2, VelnorathGraphHeaderMismatch},
        {"level word", good.headerField(HeaderField::LevelWord), 2, 2, VelnorathCpuLevelUnsupported},
        {"forward edge", good.edgeOffset(0), 4, 2, VelnorathMalformedGraph},
        {"edge to a missing node", good.edgeOffset(2), 4, 90, VelnorathMalformedGraph},
        {"counts exceed the edges", good.countWordOffset(2), 4, 3, VelnorathMalformedGraph},
        {"edge count", good.headerField(HeaderField::EdgeCount), 4, 2, VelnorathMalformedGraph},
        {"node count", good.nodeCountOffset(), 4, 0x40000000, VelnorathMalformedGraph},
        {"node record past the end", good.nodeOffsetEntry(1), 4, 0xFFFFFF00, VelnorathMalformedGraph},
        {"output node", good.outputFieldOffset(0, OutputField::Node), 4, 3, VelnorathMalformedGraph},
        {"initial values too long", good.headerField(HeaderField::InitialValueBytes), 4, 1 << 20,
         VelnorathMalformedGraph},
        {"code past the end", good.headerField(HeaderField::CodeBytes), 4, 1 << 20, VelnorathMalformedGraph},
        {"constants past the end", good.headerField(HeaderField::ConstantOffset), 4, 1 << 24, VelnorathMalformedGraph},
        {"input value outside the area", good.inputFieldOffset(0, InputField::ValueOffset), 2, 0xFFFF,
         VelnorathMalformedGraph},
        {"input type", good.inputFieldOffset(0, InputField::CountAndType), 2, 0xF001, VelnorathMalformedGraph},
        {"parameter area exponent", good.parameterSlotsLog2Offset(), 1, 40, VelnorathMalformedGraph},
    };
    Handle* const untouched = reinterpret_cast<Handle*>(uintptr_t{0x1234});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBlob blob = good;
        if (c.width == 1) blob.poke8(c.offset, uint8_t(c.value));
        if (c.width == 2) blob.poke16(c.offset, uint16_t(c.value));
        if (c.width == 4) blob.poke32(c.offset, c.value);
        Handle* handle = untouched;
        EXPECT_EQ(velnorathHandleInit(&handle, context_, blob.data(), blob.size(), nullptr), c.code);
        EXPECT_EQ(handle, untouched);
        EXPECT_EQ(context_->handles, nullptr);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
    }
    // Truncated anywhere, the blob is refused as malformed.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{3}, good.nodeCountOffset() + 2, good.header() + 20,
                          good.inputRecordOffset(0) + 2}) {
        SCOPED_TRACE(testing::Message() << "first " << size << " bytes");
        const GraphBlob blob = good.prefix(size);
        Handle* handle = untouched;
        const void* data = size != 0 ? static_cast<const void*>(blob.data()) : good.data();
        EXPECT_EQ(velnorathHandleInit(&handle, context_, data, size, nullptr), VelnorathMalformedGraph);
        EXPECT_EQ(handle, untouched);
    }
    EXPECT_EQ(allocator().liveBlocks(), 0u);
    EXPECT_EQ(context_->handles, nullptr);
}

// A context that lost its states skips the checks against the running engine, not the others.
TEST_F(HandleTest, RequirementsAreNotCheckedOnAContextThatLostItsStates) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    b.setHeaderWord(0x488E);  // target 18
    b.setLevelWord(2);
    const GraphBlob& blob = keep(b.build());
    context_->statesLost = 1;
    Handle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(&handle, context_, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    if (handle != nullptr) handles_.push_back(handle);
    GraphBlob broken = blob;
    broken.poke32(broken.edgeOffset(0) - 4, 1);  // one edge more than any node lists
    Handle* refused = nullptr;
    EXPECT_EQ(velnorathHandleInit(&refused, context_, broken.data(), broken.size(), nullptr), VelnorathMalformedGraph);
    context_->statesLost = 0;
}

// Each allocation HandleInit makes is refused in turn: every one gives OutOfMemory and leaves
// nothing behind, until the graph loads.
TEST_F(HandleTest, EveryAllocationFailureIsReportedAndUndone) {
    struct Case {
        const char* name;
        GraphBlob blob;
        uint64_t allocations;  // HandleInit's allocations for the graph
    };
    GraphBuilder small;
    small.addNode(nodeRecord());
    small.addNode(nodeRecord(), {0});
    small.setConstantData(Bytes(4, 1), 16, 4);
    const Case cases[] = {
        {"one block", small.build(), 1},
        {"validation scratch and block", manyEdgeGraph(10, 8000), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t failAt = 1;
        for (;; ++failAt) {
            allocator().reset();
            allocator().failAllocation(failAt);
            Handle* handle = nullptr;
            const VelnorathErrorCode code =
                velnorathHandleInit(&handle, context_, c.blob.data(), c.blob.size(), nullptr);
            if (code == VelnorathSuccess) {
                EXPECT_EQ(release(handle), VelnorathSuccess);
                break;
            }
            EXPECT_EQ(code, VelnorathOutOfMemory) << "allocation " << failAt;
            EXPECT_EQ(handle, nullptr);
            EXPECT_EQ(allocator().liveBlocks(), 0u) << "allocation " << failAt;
            EXPECT_EQ(context_->handles, nullptr);
            ASSERT_LE(failAt, c.allocations);
        }
        EXPECT_EQ(failAt, c.allocations + 1);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
    }
    allocator().reset();
}

// ---- The handle's own values ----

TEST_F(HandleTest, UserDataParentAndMaximumNodeSize) {
    GraphBuilder b;
    b.addNode(nodeRecord());
    Handle* handle = load(b.build());
    ASSERT_NE(handle, nullptr);

    uint64_t value = 1;
    EXPECT_EQ(velnorathHandleGetUserData(handle, &value), VelnorathSuccess);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(velnorathHandleSetUserData(handle, 0xFEEDFACECAFEBEEFull), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleGetUserData(handle, &value), VelnorathSuccess);
    EXPECT_EQ(value, 0xFEEDFACECAFEBEEFull);
    EXPECT_EQ(velnorathHandleGetUserData(handle, nullptr), VelnorathInvalidArgument);
    EXPECT_EQ(velnorathHandleGetUserData(nullptr, &value), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleSetUserData(nullptr, 1), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleGetParentContext(nullptr), nullptr);
    EXPECT_EQ(velnorathHandleGetParentContext(handle), context_);

    struct Case {
        uint32_t width, height;
        VelnorathErrorCode code;
    };
    const Case cases[] = {{15, 15, VelnorathSuccess},
                          {0, 0, VelnorathSuccess},
                          {16, 0, VelnorathInvalidArgument},
                          {3, 16, VelnorathInvalidArgument},
                          {12, 7, VelnorathSuccess}};
    uint8_t width = 15, height = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(velnorathHandleSetMaxNodeSize(handle, c.width, c.height), c.code);
        if (c.code == VelnorathSuccess) {
            width = uint8_t(c.width);
            height = uint8_t(c.height);
        }
        for (const EvaluationContext* evaluation : {&handle->evaluation, &handle->jobEvaluation}) {
            EXPECT_EQ(evaluation->maxLog2Width, width);
            EXPECT_EQ(evaluation->maxLog2Height, height);
        }
    }
    EXPECT_EQ(velnorathHandleSetMaxNodeSize(nullptr, 1, 1), VelnorathInvalidHandle);
}

}  // namespace
}  // namespace velnorath
