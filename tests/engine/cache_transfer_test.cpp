/*
 * Drives velnorathHandleTransferCache, which hands rendered node images, input values and owned
 * fonts from a source handle to a destination handle under the direction of a map. The usual path
 * is: load a source and a destination, render the source so that its nodes hold images, write a
 * map with writeCacheMap, call the transfer, then look at the engine's own state or render the
 * destination and compare it with a fresh handle. The fixture owns the context, graph blobs and
 * handles, and its teardown also checks that the counting allocator has no live block left.
 * NodeLog is a single log shared by the tests, filled by the context's node callback; it records
 * which nodes ran and can act in the middle of a render.
 */
#include "engine/cache_transfer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/cache_map.h"
#include "engine/node_release.h"
#include "engine/render_loop.h"
#include "graph/evaluation/handle_state.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/node_encoders_early.h"
#include "pattern/murmur_hash.h"
#include "runtime/context.h"
#include "runtime/size_class_cache.h"
#include "support/cache_transfer_rig.h"
#include "support/counting_allocator.h"
#include "support/test_font.h"

namespace velnorath {
namespace {

using test::CacheMapContents;
using test::conditionalHead;
using test::kTransferColorA;
using test::kTransferColorB;
using test::kTransferFloat;
using test::kTransferFont;
using test::kTransferImage;
using test::kTransferNodeCount;
using test::kTransferPointer;
using test::overrideHead;
using test::snapshotHandle;
using test::writeCacheMap;
using Outputs = test::OutputBytes;

// The bits of 1.0f kept as a word, so that the same constant can be an entry of a map list and,
// passed by address, the value of a pushed float input.
constexpr uint32_t kOne = 0x3F800000;

// Nodes evaluated (the bracket's second call) by handle, in order.
struct NodeLog {
    // Grows for the whole test and mixes the nodes of every handle that renders in the context, so
    // a test clears it before the render it wants to look at, or filters it with nodesOf.
    std::vector<std::pair<VelnorathHandle*, uint32_t>> evaluated;
    // When set, the bracket of the first evaluated node calls a transfer between these two.
    VelnorathHandle* nestedDestination = nullptr;
    // Read only when nestedDestination is set, so the source and the map have to be filled in
    // before the render starts.
    VelnorathHandle* nestedSource = nullptr;
    const VelnorathCacheMapRecord* nestedMap = nullptr;
    // Starts as success and keeps its value from one nested call to the next. A test has to check
    // that nestedDestination went back to null before this result says anything about its own
    // render.
    VelnorathErrorCode nestedResult = VelnorathSuccess;
    // When set, the bracket of this handle's first evaluated node stops it (without waiting).
    VelnorathHandle* stopAfterNode = nullptr;

    // One log for the process, because the callback is installed as a bare function pointer and
    // bracket has no object of its own to write to. SetUp resets it, so nothing carries over from
    // one test to the next.
    static NodeLog& instance() {
        static NodeLog log;
        return log;
    }
    // Runs inside the render, once for each phase of a node. It logs the node first and then
    // performs whichever one-shot action is armed, so the node that triggers a nested transfer or
    // a stop is already in the log.
    static void bracket(VelnorathHandle* handle, uint64_t, uint32_t phase, uint32_t node) {
        NodeLog& log = instance();
        if (phase != 1) return;
        log.evaluated.emplace_back(handle, node);
        if (log.nestedDestination != nullptr) {
            log.nestedResult = velnorathHandleTransferCache(log.nestedDestination, log.nestedSource, log.nestedMap);
            // Disarms the nested call, so that it happens for one node only, and tells the test
            // that the bracket really ran. It follows the call because the call still needs the
            // pointer.
            log.nestedDestination = nullptr;
        }
        if (log.stopAfterNode == handle) {
            // Cleared before the stop, so a later Start of the same handle runs to its end instead
            // of being stopped again after its next node.
            log.stopAfterNode = nullptr;
            velnorathHandleStop(handle, 1);
        }
    }
    // Gives the nodes of one handle in evaluation order. A node that was evaluated twice appears
    // twice, so comparing with an exact list also catches needless repeats.
    std::vector<uint32_t> nodesOf(VelnorathHandle* handle) const {
        std::vector<uint32_t> nodes;
        for (const auto& [h, n] : evaluated) {
            if (h == handle) nodes.push_back(n);
        }
        return nodes;
    }
};

// Owns whatever a test loads. Handles made by load are released in TearDown unless the test did it
// through release, and the graph bytes outlive the handles made from them.
class CacheTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess);
        // Has to come before the first handle is loaded: the block count that TearDown compares
        // with zero covers what is allocated from here on.
        allocator().install(context_);
        NodeLog::instance() = {};
        velnorathContextSetCallback(context_, VelnorathNodeDoneCallbackSlot,
                                    reinterpret_cast<void*>(&NodeLog::bracket));
    }
    // Handles go before their context, and the blocks are counted only after both are gone. A
    // block that the transfer lost or left with neither handle shows up here as a live one, so
    // each test in this file is also a leak test.
    void TearDown() override {
        for (VelnorathHandle* handle : handles_) {
            if (handle != nullptr) {
                EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
            }
        }
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        // Every block the engine took after the callbacks were installed came back.
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
    }
    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    // Builds a handle from its own copy of the graph, in the fixture's context unless another is
    // given. A failed init is reported but does not end the test; the entry then goes into
    // handles_ as it is, and TearDown skips it if it is null.
    Handle* load(const tools::GraphBlob& graph, VelnorathContext* context = nullptr) {
        blobs_.push_back(graph);
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context != nullptr ? context : context_, blobs_.back().data(),
                                      blobs_.back().size(), nullptr),
                  VelnorathSuccess);
        handles_.push_back(handle);
        return handle;
    }
    // Releases a handle in the middle of a test. The entry is taken by reference and set to null
    // first, so TearDown does not release the same handle again.
    void release(Handle* handle) {
        for (VelnorathHandle*& kept : handles_) {
            if (kept == handle) kept = nullptr;
        }
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    // The input is named by its index, counted from 0, and the type is fixed to four floats, so
    // the list has to hold four numbers. A failed assertion leaves this helper only; the test goes
    // on.
    static void setColor(Handle* handle, uint32_t input, std::initializer_list<float> color) {
        std::vector<float> value(color);
        ASSERT_EQ(velnorathHandlePushSetInput(handle, 0, input, VelnorathTypeFloat4, value.data(), 0),
                  VelnorathSuccess);
    }
    Outputs renderAll(Handle* handle) { return test::renderOutputs(context_, handle); }
    // A source of the test graph with both colours set and every output rendered, its node images
    // kept for a request still queued.
    Handle* renderedSource(Outputs* outputs = nullptr) {
        Handle* source = load(test::transferTestGraph());
        setColor(source, 0, {0.8f, 0.4f, 0.2f, 1.0f});
        setColor(source, 1, {0.5f, 0.25f, 1.0f, 1.0f});
        // Unlike renderAll, this leaves the node images in place, which gives the transfer
        // something to move. The request left queued also lets a later Start of the source deliver
        // the outputs once more.
        Outputs rendered = test::renderKeepingImages(context_, source);
        if (outputs != nullptr) *outputs = rendered;
        return source;
    }
    // One status per node, in node order, so a test can compare the whole handle with a short list
    // such as {1, 0, 0, 1}.
    static std::vector<uint32_t> imageStatuses(Handle* handle) { return snapshotHandle(handle).images; }
    static std::vector<uint32_t> everyImage(uint32_t count) { return std::vector<uint32_t>(count, kNodeImagePresent); }
    static std::vector<uint32_t> noImage(uint32_t count) { return std::vector<uint32_t>(count, kNodeImageNone); }
    // The layout gives the size in bytes while map offsets count 32-bit words, hence the division
    // by 4.
    static uint64_t valueWords(Handle* handle) { return parameterValuesBytes(&handle->evaluation.layout) / 4; }
    // The values as they stand now. The job-time copy in jobEvaluation is a separate array that
    // also includes input changes still waiting in the queue, and several tests compare the two.
    static uint32_t* live(Handle* handle) { return handle->evaluation.frame.values; }

    VelnorathContext* context_ = nullptr;
    // A deque, because push_back leaves the existing elements where they are. The data pointers
    // given to velnorathHandleInit therefore stay valid while further graphs are loaded, which a
    // vector would not promise for the blob objects.
    std::deque<tools::GraphBlob> blobs_;
    std::vector<VelnorathHandle*> handles_;
};

// Pairs of destination node and source node, in that order; {2, 1} would put the source's node 1
// into the destination's node 2. Here each of the four nodes goes to its own number.
const std::vector<uint32_t> kIdentityPairs = {0, 0, 1, 1, 2, 2, 3, 3};

// ---- Arguments and the map's head ----------------------------------------------------------------

TEST_F(CacheTransferTest, ArgumentsAreCheckedBeforeAnything) {
    Handle* a = renderedSource();
    Handle* b = load(test::transferTestGraph());
    const std::vector<uint32_t> map = writeCacheMap({});
    VelnorathContext* other = nullptr;
    ASSERT_EQ(velnorathContextInit(&other, nullptr), VelnorathSuccess);
    // The second context allocates through the same callbacks, so its blocks count too and it has
    // to be gone before TearDown looks for live ones.
    test::CountingAllocator::installCallbacks(other);
    Handle* foreign = load(test::transferTestGraph(), other);

    EXPECT_EQ(velnorathHandleTransferCache(nullptr, a, test::asCacheMap(map)), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleTransferCache(b, nullptr, test::asCacheMap(map)), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleTransferCache(a, a, test::asCacheMap(map)), VelnorathInvalidHandle);
    // Both the handle and the map are null here. The answer names the handle, which fixes the
    // order of the checks: handles first, map second.
    EXPECT_EQ(velnorathHandleTransferCache(nullptr, a, nullptr), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleTransferCache(foreign, a, test::asCacheMap(map)), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleTransferCache(a, foreign, test::asCacheMap(map)), VelnorathInvalidHandle);
    EXPECT_EQ(velnorathHandleTransferCache(b, a, nullptr), VelnorathInvalidArgument);
    // The map has empty lists, so a transfer that had gone through would have emptied the source.
    // The images still being there shows that none of the calls above got that far.
    EXPECT_EQ(imageStatuses(a), everyImage(kTransferNodeCount));

    // The handle goes before the context it was made in. The test releases both itself, since
    // TearDown knows only the fixture's own context.
    release(foreign);
    EXPECT_EQ(velnorathContextRelease(other), VelnorathSuccess);
}

// Inside a render pass (the node bracket runs under the context's render lock) a transfer would
// flush the batch in the middle of another node, for any two handles of that context.
TEST_F(CacheTransferTest, ACallFromARenderOfTheSameContextIsBusy) {
    Handle* rendering = load(test::transferTestGraph());
    Handle* source = renderedSource();
    Handle* destination = load(test::transferTestGraph());
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = kIdentityPairs});
    NodeLog& log = NodeLog::instance();
    // The first round nests a transfer between two handles that are not rendering, the second one
    // into the handle whose render is under way. Both have to be refused, as the lock belongs to
    // the context and not to a handle.
    for (Handle* nestedDestination : {destination, rendering}) {
        SCOPED_TRACE(nestedDestination == rendering ? "the rendering handle itself" : "two other handles");
        log.nestedDestination = nestedDestination;
        log.nestedSource = source;
        log.nestedMap = test::asCacheMap(map);
        renderAll(rendering);
        // Needed before the result is read: in the second round nestedResult still holds the busy
        // code of the first, so a bracket that never ran would otherwise pass unnoticed.
        EXPECT_EQ(log.nestedDestination, nullptr) << "the bracket made the call";
        EXPECT_EQ(log.nestedResult, VelnorathContextBusy);
        EXPECT_EQ(imageStatuses(source), everyImage(kTransferNodeCount));
        EXPECT_EQ(imageStatuses(destination), noImage(kTransferNodeCount));
    }
}

TEST_F(CacheTransferTest, HeadChecksComeFirstAndChangeNothing) {
    struct Case {
        const char* name;
        CacheMapContents contents;
        VelnorathErrorCode code;
    };
    // Each case breaks one thing in the head and keeps the rest in order. A wrong magic or major
    // version is a mismatch, while a zero in word 8 has a code of its own. The last case has a bad
    // node pair as well, and the code returned shows which check ran first.
    const Case cases[] = {
        {"magic", {.magic = 0x50414D43, .nodePairs = kIdentityPairs}, VelnorathCacheMapMismatch},
        {"version 2.0", {.version = 0x00020000, .nodePairs = kIdentityPairs}, VelnorathCacheMapMismatch},
        {"version 0.1", {.version = 0x00000001, .nodePairs = kIdentityPairs}, VelnorathCacheMapMismatch},
        {"word 8 zero", {.nonEmpty = 0, .nodePairs = kIdentityPairs}, VelnorathEmptyCacheMap},
        // The head's checks go before the lists': the bad node pair is not looked at.
        {"word 8 zero before the lists", {.nonEmpty = 0, .nodePairs = {9, 9}}, VelnorathEmptyCacheMap},
    };
    Handle* source = renderedSource();
    Handle* destination = load(test::transferTestGraph());
    // The destination is rendered too, so it has images to lose; with an empty one, a refusal that
    // released its images first would leave the same snapshot.
    test::renderKeepingImages(context_, destination);
    const test::HandleSnapshot sourceBefore = snapshotHandle(source);
    const test::HandleSnapshot destinationBefore = snapshotHandle(destination);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> map = writeCacheMap(c.contents);
        EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), c.code);
        EXPECT_EQ(snapshotHandle(source), sourceBefore);
        EXPECT_EQ(snapshotHandle(destination), destinationBefore);
    }
    // A minor version the engine does not know is still version 1.
    const std::vector<uint32_t> minor = writeCacheMap({.version = 0x00010007});
    // The major version is the upper half of the word: 0x00010007 is 1.7 and passes, 0x00020000 is
    // 2.0 and does not. This call has to be last, because its empty lists drop the images the
    // snapshots above rely on.
    EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(minor)), VelnorathSuccess);
}

// ---- What a transfer does -------------------------------------------------------------------------

TEST_F(CacheTransferTest, EmptyListsReleaseEveryImageAndMoveUsageAndOwnedFonts) {
    Handle* source = renderedSource();
    const test::FontBytes font = test::makeTestFont();
    const VelnorathFontData fontValue{font.data(), uint32_t(font.size()), 0};
    ASSERT_EQ(velnorathHandlePushSetInput(source, 0, 4, VelnorathTypeFont, &fontValue, 0), VelnorathSuccess);
    Handle* destination = load(test::transferTestGraph());
    test::renderKeepingImages(context_, destination);
    // Usage B is only ever moved by a transfer.
    source->budget.usageB = 300;
    destination->budget.usageB = 20;
    // Taken after the render, so it includes the destination's own images. Usage A must stay at
    // this figure, while usage B becomes the sum of both handles, 300 + 20 = 320.
    const uint64_t destinationUsage = destination->budget.usageA;

    const std::vector<uint32_t> map = writeCacheMap({});
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(imageStatuses(source), noImage(kTransferNodeCount));
    EXPECT_EQ(imageStatuses(destination), noImage(kTransferNodeCount));
    // Nothing was handed over, so the source's images and idle buffers went back to the host; the
    // destination's own images wait in its cache and stay counted there.
    EXPECT_EQ(source->budget.usageA, 0u);
    EXPECT_EQ(source->budget.usageB, 0u);
    EXPECT_EQ(destination->budget.usageA, destinationUsage);
    EXPECT_EQ(destination->budget.usageB, 320u);
    const uint32_t fontId = fontIdOf(font.data(), uint32_t(font.size()));
    // Called with no bytes and a size of 0, the lookup has nothing to load from, so a result that
    // is not null is an entry already in the handle's cache. The other tests on fonts use it the
    // same way.
    FontCacheEntry* moved = findOrLoadFontLocked(destination, nullptr, 0, fontId, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->ownsData, 1u);
    // Ownership of the bytes moved but the source's entry did not disappear: it owns nothing now,
    // yet the lookup below still finds it.
    EXPECT_EQ(countOwnedFonts(&source->fontCache), 0u);
    EXPECT_NE(findOrLoadFontLocked(source, nullptr, 0, fontId, 0), nullptr) << "the source stays usable";
    // The job-time values are the live ones.
    EXPECT_EQ(std::memcmp(destination->jobEvaluation.frame.values, live(destination), 4 * valueWords(destination)), 0);
}

// Handle 1 renders; its images go to handle 2 with the same graph, which renders again only the
// node the map invalidates and what is computed from it, and delivers what a fresh render does.
TEST_F(CacheTransferTest, HandedOverImagesRenderOnlyWhatTheMapInvalidates) {
    Outputs sourceOutputs;
    Handle* source = renderedSource(&sourceOutputs);
    Handle* destination = load(test::transferTestGraph());
    const float newB[4] = {0.1f, 0.9f, 0.3f, 1.0f};
    uint32_t newBWords[4];
    // Copies the bits of the floats, since override lists hold raw words; a plain conversion would
    // turn 0.9 into 0.
    std::memcpy(newBWords, newB, sizeof(newB));
    CacheMapContents contents{.nodePairs = kIdentityPairs,
                              .valuePairs = {kTransferColorA, kTransferColorA, kTransferColorB, kTransferColorB},
                              .invalidated = {1},
                              .overrides = {overrideHead(kTransferColorB, 4)}};
    // An override entry is its head followed by as many value words as the head announces, here 4.
    // Without these words the list would end too early and the map would be refused.
    contents.overrides.insert(contents.overrides.end(), newBWords, newBWords + 4);
    const std::vector<uint32_t> map = writeCacheMap(contents);
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    // Node 1 is named in the invalidated list, and node 2 loses its image because it is computed
    // from node 1. Nodes 0 and 3 depend on neither and keep theirs.
    EXPECT_EQ(imageStatuses(destination), (std::vector<uint32_t>{1, 0, 0, 1}));
    EXPECT_EQ(std::memcmp(live(destination) + kTransferColorA, live(source) + kTransferColorA, 16), 0);
    // Colour B is named by a value pair and by an override. The override wins, so overrides are
    // applied after the pairs are copied.
    EXPECT_EQ(std::memcmp(live(destination) + kTransferColorB, newB, 16), 0);
    // The handed-over pixels belong to the destination now: they outlive the source.
    release(source);

    NodeLog::instance().evaluated.clear();
    const Outputs outputs = renderAll(destination);
    // Exactly the two nodes without an image, inputs before the node that uses them. A 0 or 3 in
    // this list would mean that a handed-over image was ignored.
    EXPECT_EQ(NodeLog::instance().nodesOf(destination), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(outputs[0], sourceOutputs[0]);
    EXPECT_EQ(outputs[3], sourceOutputs[3]);
    EXPECT_NE(outputs[1], sourceOutputs[1]);

    // The reference: a handle that never took part in a transfer, given colour A of the source and
    // the overridden colour B. Equal outputs show that the mix of old and new images is no
    // different from rendering everything.
    Handle* fresh = load(test::transferTestGraph());
    setColor(fresh, 0, {0.8f, 0.4f, 0.2f, 1.0f});
    setColor(fresh, 1, {newB[0], newB[1], newB[2], newB[3]});
    EXPECT_EQ(renderAll(fresh), outputs);
}

// An entry is a head (source offset, number of expected words, number of nodes), then the expected
// words, then the nodes. The nodes are invalidated if any expected word differs from the source's
// value, and what is computed from them goes with them.
TEST_F(CacheTransferTest, ConditionalEntriesInvalidateWhenASourceValueDiffers) {
    struct Case {
        const char* name;
        std::vector<uint32_t> conditional;  // over a source whose colour A is (0.8, 0.4, 0.2, 1)
        std::vector<uint32_t> images;       // of the destination afterwards
    };
    uint32_t a[4];
    // The same numbers renderedSource gives to colour A. The expected words below are compared bit
    // by bit, so the two places have to change together.
    const float colorA[4] = {0.8f, 0.4f, 0.2f, 1.0f};
    std::memcpy(a, colorA, sizeof(a));
    // Stands in the place of the node count and means the whole graph, so no node list follows the
    // expected words.
    const uint32_t every = kConditionalEveryNode;
    // In the second case the third word is off by one bit pattern, so node 0 is dropped, and node
    // 2 with it as it is computed from node 0: {0, 1, 0, 1}. In the sixth the offset is that of
    // alpha, which is 1.0, so the words agree and nothing is dropped. In the last, the first entry
    // agrees and spares node 3, while the second expects 0 where the source has 0.4 and drops node
    // 1 and then node 2; its head is found only if the first entry's length was counted correctly.
    const Case cases[] = {
        {"equal words keep the nodes",
         {conditionalHead(kTransferColorA, 4, 1), a[0], a[1], a[2], a[3], 0},
         {1, 1, 1, 1}},
        {"one word differs", {conditionalHead(kTransferColorA, 4, 1), a[0], a[1], a[2] + 1, a[3], 0}, {0, 1, 0, 1}},
        {"the first difference decides", {conditionalHead(kTransferColorA, 2, 1), 0, a[1], 3}, {1, 1, 1, 0}},
        {"no expected word never differs", {conditionalHead(kTransferColorA, 0, 2), 0, 3}, {1, 1, 1, 1}},
        {"every node on a difference", {conditionalHead(kTransferColorA, 1, every), kOne}, {0, 0, 0, 0}},
        {"every node kept when equal", {conditionalHead(kTransferColorA + 3, 1, every), kOne}, {1, 1, 1, 1}},
        {"entries one after another",
         {conditionalHead(kTransferColorA, 1, 1), a[0], 3, conditionalHead(kTransferColorA + 1, 1, 1), 0, 1},
         {1, 0, 0, 1}},
    };
    // A transfer takes the images out of the source, so each case needs a freshly rendered one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle* source = renderedSource();
        Handle* destination = load(test::transferTestGraph());
        const std::vector<uint32_t> map = writeCacheMap({.nodePairs = kIdentityPairs, .conditional = c.conditional});
        ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
        EXPECT_EQ(imageStatuses(destination), c.images);
        release(source);
        release(destination);
    }
}

// The words copied are as many as the destination input's ValueType has, whatever the source
// offset; the words after them keep their canaries.
TEST_F(CacheTransferTest, ValuePairsCopyTheDestinationInputsWords) {
    struct Input {
        uint8_t type;
        uint16_t offset;
        uint32_t words;
    };
    // Each input's words are followed by a word no input owns.
    const Input inputs[] = {{VelnorathTypeFloat, 16, 1},  {VelnorathTypeFloat2, 18, 2}, {VelnorathTypeFloat3, 21, 3},
                            {VelnorathTypeFloat4, 25, 4}, {VelnorathTypeInt, 30, 1},    {VelnorathTypeInt2, 32, 2},
                            {VelnorathTypeInt3, 35, 3},   {VelnorathTypeInt4, 39, 4},   {VelnorathTypeFont, 44, 2},
                            {VelnorathTypeImage, 47, 2},  {VelnorathTypePointer, 50, 2}};
    tools::GraphBuilder builder;
    tools::UniformColorNode node;
    node.head.log2Width = 4;
    node.head.log2Height = 4;
    builder.addNode(tools::encodeUniformColorNode(node));
    builder.addOutput(1, 0, VelnorathFormatL8, VelnorathTypeImage, 1);
    // Input ids start at 1 here, while the calls that push an input name it by its index from 0.
    uint32_t id = 1;
    for (const Input& input : inputs) builder.addInput(id++, input.type, input.offset, {});
    builder.setParameterSlotsLog2(2);
    const tools::GraphBlob graph = builder.build();
    Handle* source = load(graph);
    Handle* destination = load(graph);
    const uint64_t words = valueWords(destination);
    // Each word gets a value that tells both its handle and its offset: word 20 is 0x50000014 in
    // the source and 0xCA000014 in the destination. A wrong copy thus shows where it came from.
    // Filling starts at 16, the lowest offset of an input here; the words below are not for a map
    // to write.
    for (uint64_t w = 16; w < words; ++w) {
        live(source)[w] = 0x50000000u + uint32_t(w);
        live(destination)[w] = 0xCA000000u + uint32_t(w);
    }

    CacheMapContents contents;
    for (const Input& input : inputs) {
        // Numbers come from four words further on; an image or pointer input takes only the words
        // of a source input of its own type, here the same input.
        const bool pointer = input.type == VelnorathTypeImage || input.type == VelnorathTypePointer;
        contents.valuePairs.push_back(input.offset);
        contents.valuePairs.push_back(pointer ? input.offset : input.offset + 4);
    }
    const std::vector<uint32_t> map = writeCacheMap(contents);
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    std::vector<uint32_t> expected(words);
    for (uint64_t w = 16; w < words; ++w) expected[w] = 0xCA000000u + uint32_t(w);
    // Pair i belongs to inputs[i], as both were built in the same order. For the first, a float at
    // 16 read from 20, one word changes: expected[16] becomes 0x50000014, and word 17 keeps
    // 0xCA000011.
    for (size_t i = 0; i < contents.valuePairs.size() / 2; ++i) {
        for (uint32_t k = 0; k < inputs[i].words; ++k) {
            expected[contents.valuePairs[2 * i] + k] = 0x50000000u + contents.valuePairs[2 * i + 1] + k;
        }
    }
    for (uint64_t w = 16; w < words; ++w) {
        EXPECT_EQ(live(destination)[w], expected[w]) << "word " << w;
        // The canaries were written into the live values alone. Finding them here too shows that
        // the transfer refreshes the whole job-time array from the live one, not just the words
        // named in the map.
        EXPECT_EQ(destination->jobEvaluation.frame.values[w], expected[w]) << "job-time word " << w;
    }
}

// The job-time values hold the live values with the queued changes: a change queued before the
// transfer is still in them afterwards, and the transferred values everywhere else.
TEST_F(CacheTransferTest, QueuedInputChangesStayInTheJobTimeValues) {
    Handle* source = renderedSource();
    Handle* destination = load(test::transferTestGraph());
    // Colour B as a queued change: the first word is a mark and the other three are zero from the
    // initializer. It goes straight into the queue, so the live values do not have it yet.
    SetInputPayload change{};
    change.inputIndex = 1;
    change.wordCount = 4;
    change.words[0] = 0x11111111;
    appendInputChange(destination, &change);
    const std::vector<uint32_t> map =
        writeCacheMap({.valuePairs = {kTransferColorA, kTransferColorA, kTransferColorB, kTransferColorB}});
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    // The three checks separate the two arrays. Colour A has no queued change, so the job-time
    // words are the transferred ones; colour B is the queued change in the job-time values but the
    // source's colour in the live ones.
    const uint32_t* job = destination->jobEvaluation.frame.values;
    EXPECT_EQ(std::memcmp(job + kTransferColorA, live(source) + kTransferColorA, 16), 0);
    EXPECT_EQ(std::memcmp(job + kTransferColorB, change.words, 16), 0);
    EXPECT_EQ(std::memcmp(live(destination) + kTransferColorB, live(source) + kTransferColorB, 16), 0);
}

// The handed-over blocks and their usage belong to the destination: the source ends at zero, the
// destination's usage is what the source's was, and the blocks return to the destination's cache.
TEST_F(CacheTransferTest, UsageMovesWithTheImagesAndTheBlocksReturnToTheDestination) {
    Handle* source = renderedSource();
    // Only the node images stay counted.
    releaseSizeClassCache(&source->sizeClassCache);
    const uint64_t usage = source->budget.usageA;
    ASSERT_GT(usage, 0u);
    Handle* destination = load(test::transferTestGraph());
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = kIdentityPairs});
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(source->budget.usageA, 0u);
    EXPECT_EQ(destination->budget.usageA, usage);

    // Counted after the transfer, so the difference at the end comes from the releases below and
    // nothing else.
    const uint64_t blocks = allocator().liveBlocks();
    // Puts the image buffers into the cache of the handle that holds them now, without giving them
    // back to the host yet. The two calls that follow tell by their result which cache had
    // something in it.
    releaseAllNodeOutputs(destination);
    EXPECT_FALSE(releaseSizeClassCache(&source->sizeClassCache)) << "nothing went back to the source";
    EXPECT_TRUE(releaseSizeClassCache(&destination->sizeClassCache));
    EXPECT_EQ(destination->budget.usageA, 0u);
    // One block fewer for each of the four nodes, so every handed-over image went back to the host
    // exactly once.
    EXPECT_EQ(allocator().liveBlocks(), blocks - kTransferNodeCount);
}

// A destination node named twice keeps the later image; the earlier one goes back, not astray.
TEST_F(CacheTransferTest, ADestinationNodeNamedTwiceKeepsTheLastImage) {
    Handle* source = renderedSource();
    ImageBuffer* second = source->nodeStates[3].image;
    Handle* destination = load(test::transferTestGraph());
    // Destination node 0 first gets the image of source node 0 and then that of source node 3,
    // which replaces it. The third pair asks for source node 3 again, but its image has already
    // moved, so destination node 1 ends with none.
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = {0, 0, 0, 3, 1, 3}});
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(destination->nodeStates[0].image, second);
    EXPECT_EQ(imageStatuses(destination), (std::vector<uint32_t>{1, 0, 0, 0}));
    release(destination);
    // The pool belongs to the context and so covers both handles. Zero records in use means that
    // the replaced image and the source's images that no pair named were returned as well.
    EXPECT_EQ(countUsedBlocks(&context_->imageRecordPool), 0u);
}

// Host-held images move with their bit, and the host hears of them from the destination.
TEST_F(CacheTransferTest, HostHeldImagesMoveWithTheirBit) {
    // Static, so that the lambda can reach it without a capture; a lambda with captures would not
    // convert to the function pointer the slot takes. It outlives the test body, hence the clear
    // that follows.
    static std::vector<std::pair<VelnorathHandle*, uint32_t>> events;
    events.clear();
    auto callback = [](VelnorathHandle* handle, uint32_t event, uint64_t, void*, uint64_t) {
        events.emplace_back(handle, event);
    };
    velnorathContextSetCallback(context_, VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(+callback));
    Handle* source = renderedSource();
    ASSERT_TRUE(handNodeImageToHost(source, &source->nodeStates[1]));
    Handle* destination = load(test::transferTestGraph());
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = {2, 1}});
    ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(imageStatuses(destination), (std::vector<uint32_t>{0, 0, kNodeImageHostHeld, 0}));
    // The bit has to leave the source along with the image. If it stayed, both handles would claim
    // to have the same image out with the host.
    EXPECT_EQ((source->nodeStates[1].stateBits & kNodeHostHeld), 0);
    // Drops what was reported while the image was handed out and moved, so that the list below
    // holds the events of the release alone.
    events.clear();
    release(destination);
    // One event, and it names the destination: the host has to be told by the handle that holds
    // the image now, although it received the image from the other.
    EXPECT_EQ(events, (std::vector<std::pair<VelnorathHandle*, uint32_t>>{{destination, VelnorathNodeBufferReleased}}));
}

// ---- Jobs built before the transfer --------------------------------------------------------------

// A request built into a job before the transfer (by a synchronous Start that paused, or one stopped
// after its first node) counted on images the transfer drops. The next Start evaluates those nodes
// again and delivers what a fresh render with the transferred values does; the source's request,
// built while its images were cached, delivers its outputs again.
TEST_F(CacheTransferTest, JobsBuiltBeforeTheTransferDeliverWhatAFreshRenderDoes) {
    struct Case {
        const char* name;
        bool stopAfterFirstNode;  // else paused before the job begins, over images of an earlier render
        std::vector<uint32_t> nodePairs;
        uint32_t firstDelivered;  // the outputs before it were delivered before the transfer
    };
    const Case cases[] = {
        {"paused before it begins", false, {0, 0, 3, 3}, 0},
        {"stopped after its first node", true, {}, 1},
    };
    // Switching to these settings keeps a Start from carrying out the job it builds. Switching
    // again with null settings lifts that.
    VelnorathRuntimeSettings paused{};
    paused.processors[0] = 1;
    Handle* fresh = load(test::transferTestGraph());
    setColor(fresh, 0, {0.8f, 0.4f, 0.2f, 1.0f});
    setColor(fresh, 1, {0.5f, 0.25f, 1.0f, 1.0f});
    const Outputs expected = renderAll(fresh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle* destination = load(test::transferTestGraph());
        // Colours unlike the source's, so an output rendered with the values from before the
        // transfer would not match the expected ones.
        setColor(destination, 0, {0.3f, 0.6f, 0.9f, 1.0f});
        setColor(destination, 1, {0.7f, 0.2f, 0.4f, 1.0f});
        if (c.stopAfterFirstNode) {
            NodeLog::instance().stopAfterNode = destination;
        } else {
            // Leaves images of the old colours in the destination, so the job built below is
            // planned around nodes that need no evaluation. The transfer then takes those images
            // away.
            test::renderKeepingImages(context_, destination);
            ASSERT_EQ(velnorathHandleFlush(destination), VelnorathSuccess);
            ASSERT_EQ(velnorathHandleSwitchHard(destination, 0, &paused, nullptr, 0), VelnorathSuccess);
        }
        ASSERT_EQ(velnorathHandlePushOutputs(destination, 0, nullptr, 0, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleStart(destination, 0), VelnorathSuccess);
        ASSERT_NE(destination->jobs, nullptr);
        // Confirms the starting point of each case: paused, nothing was delivered; stopped after
        // node 0, the first output was already out.
        EXPECT_EQ(test::takeOutputs(context_, destination)[0].empty(), c.firstDelivered == 0);

        Outputs sourceOutputs;
        Handle* source = renderedSource(&sourceOutputs);
        // Both colours are copied in both cases. The first case also hands over the images of
        // nodes 0 and 3, while the second names no node and leaves the destination without any
        // image.
        const std::vector<uint32_t> map =
            writeCacheMap({.nodePairs = c.nodePairs,
                           .valuePairs = {kTransferColorA, kTransferColorA, kTransferColorB, kTransferColorB}});
        ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);

        ASSERT_EQ(velnorathHandleSwitchHard(destination, 0, nullptr, nullptr, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleStart(destination, 0), VelnorathSuccess);
        const Outputs outputs = test::takeOutputs(context_, destination);
        for (uint32_t i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(i);
            // An output delivered and taken before the transfer must not be delivered again, so
            // its place stays empty; the others have to equal the fresh render.
            EXPECT_EQ(outputs[i], i < c.firstDelivered ? std::vector<uint8_t>{} : expected[i]);
        }
        // The source lost its images to the transfer but still has the request queued by its own
        // render. It has to evaluate its nodes again, and its values are unchanged, so the outputs
        // are too.
        ASSERT_EQ(velnorathHandleStart(source, 0), VelnorathSuccess);
        EXPECT_EQ(test::takeOutputs(context_, source), sourceOutputs);
        release(source);
        release(destination);
    }
}

// 16 x 16 gray nodes: 0 constant 0.25, 1 from input 1 (float at word 17, initially 0.75), 2 the sum
// of 0 (background) and 1 at the opacity of input 0 (float at word 16, initially 0), a node that
// passes its background through at opacity 0. One output, node 2's.
tools::GraphBlob passThroughGraph() {
    // Collects the code that reads parameters from the value words. Both dynamic parameters append
    // to it, so it is handed to the builder only after the last of them was made.
    tools::CodeEmitter code;
    tools::GraphBuilder builder;
    tools::UniformColorNode uniform;
    uniform.head.log2Width = 4;
    uniform.head.log2Height = 4;
    uniform.value = tools::ParamValue::constantFloats({0.25f});
    builder.addNode(tools::encodeUniformColorNode(uniform));
    // The struct is used again for node 1 and only its value differs: the gray is read from word
    // 17 at render time instead of being a constant.
    uniform.value = tools::ParamValue::dynamic(code.copyValueWords(17, 1));
    builder.addNode(tools::encodeUniformColorNode(uniform));
    tools::BlendNode blend;
    blend.head = uniform.head;
    blend.blendMode = 1;  // add
    blend.background = 0;
    blend.foreground = 1;
    blend.opacity = tools::ParamValue::dynamic(code.copyValueWords(16, 1));
    builder.addNode(tools::encodeBlendNode(blend), {0, 1});
    builder.markBypass(2);
    builder.addOutput(1, 2, VelnorathFormatL8, VelnorathTypeImage, 1);
    builder.addInput(1, VelnorathTypeFloat, 16, {2});
    builder.addInput(2, VelnorathTypeFloat, 17, {1});
    // The words from 16 on, in order: opacity 0 at word 16 and gray 0.75 at word 17. A freshly
    // loaded handle thus begins with node 2 passing node 0 through.
    builder.setInitialValues({0, std::bit_cast<uint32_t>(0.75f)});
    builder.setCode(code.code());
    return builder.build();
}

// The pass-through decisions of pending jobs follow the values the transfer writes. A render job
// built at opacity 0 (node 2 a copy of node 0, node 1 not needed) renders at the overridden opacity
// 1 from both inputs. An input change of node 1 queued at opacity 0, where it left node 2's image
// alone, invalidates it too once the transfer has copied opacity 1 over with node 2's image.
TEST_F(CacheTransferTest, PendingJobsDecidePassThroughWithTheTransferredValues) {
    const tools::GraphBlob graph = passThroughGraph();
    const float half = 0.5f;
    VelnorathRuntimeSettings paused{};
    paused.processors[0] = 1;
    // Leaves a handle with a job that is built but not begun. The pause has to be in force before
    // Start, or the job would run at once and the transfer would find nothing pending.
    auto startPaused = [&](Handle* handle) {
        ASSERT_EQ(velnorathHandleSwitchHard(handle, 0, &paused, nullptr, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
        ASSERT_NE(handle->jobs, nullptr);
    };
    // Lifts the pause, lets the pending job run and collects what it delivers.
    auto resume = [&](Handle* handle) {
        EXPECT_EQ(velnorathHandleSwitchHard(handle, 0, nullptr, nullptr, 0), VelnorathSuccess);
        EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
        return test::takeOutputs(context_, handle);
    };
    {
        SCOPED_TRACE("a render job");
        Handle* fresh = load(graph);
        ASSERT_EQ(velnorathHandlePushSetInput(fresh, 0, 0, VelnorathTypeFloat, &kOne, 0), VelnorathSuccess);
        const Outputs expected = renderAll(fresh);
        Handle* destination = load(graph);
        startPaused(destination);
        Handle* source = load(graph);
        // Names no images, just word 16 set to 1.0. The job was planned with node 1 left out; at
        // opacity 1 the result is 0.25 + 0.75 = 1.0, whereas keeping the old plan would give node
        // 0's 0.25.
        const std::vector<uint32_t> map = writeCacheMap({.overrides = {overrideHead(16, 1), kOne}});
        ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
        EXPECT_EQ(resume(destination), expected);
    }
    {
        SCOPED_TRACE("an input change before it");
        Handle* fresh = load(graph);
        ASSERT_EQ(velnorathHandlePushSetInput(fresh, 0, 0, VelnorathTypeFloat, &kOne, 0), VelnorathSuccess);
        ASSERT_EQ(velnorathHandlePushSetInput(fresh, 0, 1, VelnorathTypeFloat, &half, 0), VelnorathSuccess);
        // What the destination should show in the end: 0.25 + 0.5 = 0.75, from opacity 1 and the
        // changed gray.
        const Outputs expected = renderAll(fresh);
        Handle* source = load(graph);
        ASSERT_EQ(velnorathHandlePushSetInput(source, 0, 0, VelnorathTypeFloat, &kOne, 0), VelnorathSuccess);
        test::renderKeepingImages(context_, source);
        Handle* destination = load(graph);
        // Pushed while the destination's opacity is still 0. At that moment node 2 does not depend
        // on node 1, so the change on its own gives no reason to drop node 2's image.
        ASSERT_EQ(velnorathHandlePushSetInput(destination, 0, 1, VelnorathTypeFloat, &half, 0), VelnorathSuccess);
        startPaused(destination);
        // Hands over the source's three images, rendered with gray 0.75, and copies the opacity
        // but not the gray. The destination's own gray is 0.5, so the images of nodes 1 and 2 are
        // out of date on arrival; delivering node 2's as it is would give 1.0 instead of 0.75.
        const std::vector<uint32_t> map = writeCacheMap({.nodePairs = {0, 0, 1, 1, 2, 2}, .valuePairs = {16, 16}});
        ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
        EXPECT_EQ(resume(destination), expected);
    }
}

// ---- Refusals -------------------------------------------------------------------------------------

// One map per rule of the check, each refused with both handles left as they were.
TEST_F(CacheTransferTest, MalformedMapsAreRefusedAndChangeNothing) {
    Handle* source = renderedSource();
    const test::FontBytes font = test::makeTestFont();
    const VelnorathFontData fontValue{font.data(), uint32_t(font.size()), 0};
    ASSERT_EQ(velnorathHandlePushSetInput(source, 0, 4, VelnorathTypeFont, &fontValue, 0), VelnorathSuccess);
    // Built from another graph than the source, so offsets and node numbers have to be checked
    // against the right handle: the first of each pair against the destination, the second against
    // the source.
    Handle* destination = load(test::otherTestGraph());
    test::renderKeepingImages(context_, destination);
    const uint32_t sourceWords = uint32_t(valueWords(source));
    const uint32_t destinationWords = uint32_t(valueWords(destination));
    const uint32_t destinationNodes = test::kOtherNodeCount;
    // Destination inputs: float 16, float2 18, image 20, pointer 22, int4 24, font 28, float3 30.
    struct Case {
        const char* name;
        CacheMapContents contents;
    };
    // Many cases sit one step past a limit. An int4 read from sourceWords - 3 needs four words
    // where three are left. An override of two words at 19 begins in the float2 and ends on the
    // image at 20. With a source offset of 0xFFFFFFFF, adding a float3's three words in 32 bits
    // gives 2, which would look in range. A list length of 6 bytes ends in the middle of a word
    // even though the list itself holds two.
    const Case cases[] = {
        {"node pair past the destination's nodes", {.nodePairs = {0, 0, destinationNodes, 0}}},
        {"node pair past the source's nodes", {.nodePairs = {0, kTransferNodeCount}}},
        {"value pair into the middle of an input", {.valuePairs = {19, kTransferFloat}}},
        {"value pair on words of no input", {.valuePairs = {2, kTransferFloat}}},
        {"value pair past the destination's values", {.valuePairs = {0xFFFFFFFF, kTransferFloat}}},
        {"value pair reading past the source's values", {.valuePairs = {24, sourceWords - 3}}},
        {"value pair whose source offset wraps", {.valuePairs = {30, 0xFFFFFFFF}}},
        {"image input from a float", {.valuePairs = {20, kTransferFloat}}},
        {"pointer input from a font's words", {.valuePairs = {22, kTransferFont}}},
        {"image input from a pointer input's words", {.valuePairs = {20, kTransferPointer}}},
        {"pointer input from an image input's words", {.valuePairs = {22, kTransferImage}}},
        {"image input from the middle of an image's words", {.valuePairs = {20, kTransferImage + 1}}},
        {"invalidated node past the destination's", {.invalidated = {1, destinationNodes}}},
        {"conditional length not whole words", {.conditional = {conditionalHead(16, 0, 0), 0}, .conditionalBytes = 6}},
        {"conditional words past the list", {.conditional = {conditionalHead(16, 3, 0), 1, 2}}},
        {"conditional nodes past the list", {.conditional = {conditionalHead(16, 1, 2), 1, 0}}},
        {"conditional words past the source's values", {.conditional = {conditionalHead(sourceWords - 1, 2, 0), 0, 0}}},
        {"conditional node past the destination's", {.conditional = {conditionalHead(16, 1, 1), 1, destinationNodes}}},
        {"second conditional entry cut short",
         {.conditional = {conditionalHead(16, 0, kConditionalEveryNode), conditionalHead(16, 1, 0)}}},
        {"override length not whole words", {.overrides = {overrideHead(16, 0)}, .overrideBytes = 2}},
        {"override words past the list", {.overrides = {overrideHead(16, 2), 1}}},
        {"override below word 16", {.overrides = {overrideHead(15, 1), 0}}},
        {"override on the image-block pointer", {.overrides = {overrideHead(14, 2), 0, 0}}},
        {"override past the destination's values", {.overrides = {overrideHead(destinationWords - 1, 2), 0, 0}}},
        {"override reaching an image input", {.overrides = {overrideHead(19, 2), 0, 0}}},
        {"override on a pointer input's second word", {.overrides = {overrideHead(23, 1), 0}}},
    };
    const test::HandleSnapshot sourceBefore = snapshotHandle(source);
    const test::HandleSnapshot destinationBefore = snapshotHandle(destination);
    // The same two handles serve all cases. That works because a refusal changes nothing, and the
    // snapshots are compared after each case so that a failure is reported under the right name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> map = writeCacheMap(c.contents);
        EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathCacheMapMismatch);
        EXPECT_EQ(snapshotHandle(source), sourceBefore);
        EXPECT_EQ(snapshotHandle(destination), destinationBefore);
        // Fonts are checked on their own: the source still owns its font, and the destination's
        // list has not received an entry.
        EXPECT_EQ(countOwnedFonts(&source->fontCache), 1u);
        EXPECT_EQ(destination->fontCache.first, nullptr);
    }

    // The map that keeps to every rule, with something in each list, goes through.
    const CacheMapContents good{
        .nodePairs = {destinationNodes - 1, kTransferNodeCount - 1},
        .valuePairs = {20, kTransferImage, 22, kTransferPointer, 30, sourceWords - 3, 16, kTransferFloat},
        .invalidated = {destinationNodes - 1},
        .conditional = {conditionalHead(sourceWords - 2, 2, 1), 0, 0, destinationNodes - 1,
                        conditionalHead(16, 0, kConditionalEveryNode)},
        .overrides = {overrideHead(24, 4), 1, 2, 3, 4, overrideHead(destinationWords - 1, 1), 5}};
    // Uses the last legal position where the cases above use the first illegal one: a float3 read
    // from sourceWords - 3 takes exactly the last three words, and an override of one word sits at
    // destinationWords - 1. Together they pin the limits from both sides, so a check that is too
    // strict fails here.
    const std::vector<uint32_t> map = writeCacheMap(good);
    EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
}

// Every allocation the transfer needs is made before anything changes.
TEST_F(CacheTransferTest, AFailedAllocationChangesNothing) {
    Handle* source = renderedSource();
    const test::FontBytes font = test::makeTestFont();
    const VelnorathFontData fontValue{font.data(), uint32_t(font.size()), 0};
    // Gives the source a font to hand over. The destination has no font entries yet, so the
    // transfer needs a second allocation, and the loop below can make that one fail too.
    ASSERT_EQ(velnorathHandlePushSetInput(source, 0, 4, VelnorathTypeFont, &fontValue, 0), VelnorathSuccess);
    Handle* destination = load(test::transferTestGraph());
    const std::vector<uint32_t> map = writeCacheMap({.nodePairs = kIdentityPairs});
    const test::HandleSnapshot sourceBefore = snapshotHandle(source);
    const test::HandleSnapshot destinationBefore = snapshotHandle(destination);
    // 1: the check's word table; 2: the destination's first font-entry chunk.
    for (uint64_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        // The argument is a position in the allocator's running count, so the allocations made so
        // far are added: with 40 made and failing at 2, the 42nd fails.
        allocator().failAllocation(allocator().allocations() + failing);
        EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathOutOfMemory);
        // Zero turns the failure off again before anything else allocates.
        allocator().failAllocation(0);
        EXPECT_EQ(snapshotHandle(source), sourceBefore);
        EXPECT_EQ(snapshotHandle(destination), destinationBefore);
        EXPECT_EQ(countOwnedFonts(&source->fontCache), 1u);
        EXPECT_EQ(destination->fontCache.first, nullptr);
        // Goes further than the empty list: no entry was taken from the pool and forgotten either.
        EXPECT_EQ(countUsedBlocks(&destination->fontCache.entries), 0u);
    }
    // The same call with memory available. Its success shows that the two failed attempts left
    // nothing behind that stands in the way of another try.
    EXPECT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(imageStatuses(destination), everyImage(kTransferNodeCount));
}

// ---- Fonts ----------------------------------------------------------------------------------------

// Two faces of one collection pushed into the source share one copy. After the transfer the
// destination has face 0 and the source both; whichever handle goes first, the other still reads
// its fonts (a read of freed bytes is a sanitizer report) and frees them with its last entry.
TEST_F(CacheTransferTest, FontsStayReadableWhicheverHandleIsReleasedFirst) {
    const test::FontBytes collection =
        test::makeTestCollection({test::makeTestFont(), test::makeTestFont({.ascent = 700})});
    // The id is made from the bytes of the whole collection, so both faces share it and the
    // lookups tell them apart by the face number.
    const uint32_t fontId = fontIdOf(collection.data(), uint32_t(collection.size()));
    for (bool destinationFirst : {true, false}) {
        SCOPED_TRACE(destinationFirst ? "destination released first" : "source released first");
        Handle* source = load(test::transferTestGraph());
        Handle* destination = load(test::transferTestGraph());
        // Both faces go through the same input, one after the other. The second push replaces the
        // input's value, but the source's cache keeps an entry for each face.
        for (uint32_t face : {0u, 1u}) {
            const VelnorathFontData value{collection.data(), uint32_t(collection.size()), face};
            ASSERT_EQ(velnorathHandlePushSetInput(source, 0, 4, VelnorathTypeFont, &value, 0), VelnorathSuccess);
        }
        const std::vector<uint32_t> map = writeCacheMap({.valuePairs = {kTransferFont, kTransferFont}});
        ASSERT_EQ(velnorathHandleTransferCache(destination, source, test::asCacheMap(map)), VelnorathSuccess);
        ASSERT_NE(findOrLoadFontLocked(destination, nullptr, 0, fontId, 0), nullptr);
        EXPECT_EQ(findOrLoadFontLocked(destination, nullptr, 0, fontId, 1), nullptr);

        // The crucial step: one of the two handles that refer to the same bytes goes away while
        // the other is still to read them.
        release(destinationFirst ? destination : source);
        Handle* kept = destinationFirst ? source : destination;
        for (uint32_t face : {0u, 1u}) {
            FontCacheEntry* entry = findOrLoadFontLocked(kept, nullptr, 0, fontId, face);
            // The destination received face 0 only, so when it is the one kept there is no face 1
            // to read.
            if (!destinationFirst && face == 1) {
                EXPECT_EQ(entry, nullptr);
                continue;
            }
            ASSERT_NE(entry, nullptr);
            // The lookup of a character, the outline and the metrics each read from the font's
            // bytes, so together they touch several parts of the data that must still be there.
            EXPECT_EQ(findGlyphChecked(&entry->fontInfo, 'A'), test::kTestGlyphA);
            stbtt_vertex* vertices = nullptr;
            EXPECT_GT(glyphShapeChecked(&entry->fontInfo, test::kTestGlyphAacute, &vertices), 0);
            freeGlyphShape(&entry->fontInfo, vertices);
            int32_t ascent = 0, descent = 0, gap = 0;
            fontVerticalMetrics(&entry->fontInfo, &ascent, &descent, &gap);
            // 800 is the ascent of the test font by default and 700 the one set for the second
            // face, so the value also proves that the entry points at the right face.
            EXPECT_EQ(ascent, face == 0 ? 800 : 700);
        }
        // Releases the second handle inside the loop, so the shared bytes are given up before the
        // next round loads the same collection under the same id.
        release(kept);
    }
}

}  // namespace
}  // namespace velnorath
