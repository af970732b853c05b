/*
 * Checks what happens to a node's image when it is released, fetched back from the host or
 * invalidated along with its successors. The tests plant images with known bytes, hand some of
 * them to a recording host callback, run one engine operation, then compare the logged events, the
 * node state and the used-block counts of the two record pools. Releasing an engine-held image is
 * silent while releasing a host-held one logs an event, so tests that need to count releases hand
 * that node over first. The host's log is one static object shared by all tests, so a test has to
 * reset it before relying on it.
 */
#include "engine/node_release.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graph/evaluation/node_images.h"
#include "runtime/node_buffers.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using test::CountingAllocator;
using test::TestHandle;
using test::TestHandleOptions;

constexpr uint8_t kRgba8 = uint8_t(PixelFormat::Rgba8);
constexpr uint8_t kL16 = uint8_t(PixelFormat::L16);

// The host's side of the node-buffer protocol: it logs every event, keeps a copy of each handed
// image per node and writes it back when the engine reallocates the node.
struct Host {
    struct Event {
        uint32_t event;
        uint64_t node;
        void* data;
        uint64_t size;
    };
    std::vector<Event> events;
    // Indexed directly by node number, so a node that reaches the callback must be below 256; the
    // largest one handed over here is 144.
    std::vector<std::vector<uint8_t>> copies = std::vector<std::vector<uint8_t>>(256);

    static Host& instance() {
        static Host host;
        return host;
    }
    // Static so that it converts to a plain function pointer. No user pointer is passed in, which
    // is why the state is reached through instance().
    static void callback(VelnorathHandle*, uint32_t event, uint64_t node, void* data, uint64_t size) {
        Host& host = instance();
        host.events.push_back({event, node, data, size});
        auto* bytes = static_cast<uint8_t*>(data);
        if (event == NodeBufferAllocated) host.copies[node].assign(bytes, bytes + size);
        // A copy is written back just when its size equals the reallocated block's, so a node with
        // no copy or a differently sized one leaves the block untouched and the memcpy stays in
        // bounds.
        if (event == NodeBufferReallocated && host.copies[node].size() == size) {
            std::memcpy(bytes, host.copies[node].data(), size);
        }
        if (event == NodeBufferReleased) host.copies[node].clear();
    }
};

// Assigning a fresh Host drops the events and copies of earlier tests and restores the 256 empty
// slots through the member initializer.
void installHost(Context* context) {
    Host::instance() = {};
    velnorathContextSetCallback(context, VelnorathNodeBufferCallbackSlot, reinterpret_cast<void*>(&Host::callback));
}

// Gives the node an engine-held image with pixels (byte i = i + seed); false when it could not.
bool giveImage(TestHandle& test, uint64_t node, uint8_t log2Width, uint8_t log2Height, uint8_t format,
               uint8_t seed = 0) {
    Context* context = test.context();
    ImageBuffer* img = newImageBuffer(&context->imageRecordPool, context, log2Width, log2Height, format);
    if (img == nullptr) return false;
    if (!allocateImageData(test.handle(), img)) {
        // The record was already taken from the pool, so it goes back before failing; otherwise
        // the used-block counts would be off.
        releaseImageBuffer(&context->imageRecordPool, test.handle(), img);
        return false;
    }
    // The cast wraps at 256: with seed 3, byte 252 is 255 and byte 253 is 0.
    for (uint64_t i = 0; i < imageByteSize(img); ++i) img->data[i] = uint8_t(i + seed);
    // Overwrites the pointer without releasing an earlier image, so the node must not have one
    // yet.
    test.node(node)->image = img;
    return true;
}

class NodeReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_.valid());
        installHost(context());
    }
    // Runs after every test of the fixture, so a test that takes an extra reference must drop it
    // itself before it ends, or the pool counts here will not be zero.
    void TearDown() override {
        releaseAllNodeOutputs(handle());
        EXPECT_EQ(countUsedBlocks(&context()->imageRecordPool), 0u);
        EXPECT_EQ(countUsedBlocks(&context()->hostImageRecordPool), 0u);
    }
    Context* context() { return test_.context(); }
    Handle* handle() { return test_.handle(); }
    GraphNodeState* node(uint64_t i) { return test_.node(i); }
    // A failed assertion returns from this helper alone; the calling test carries on.
    void handOver(uint64_t i) { ASSERT_TRUE(handNodeImageToHost(handle(), node(i))); }
    static std::vector<Host::Event>& events() { return Host::instance().events; }

    TestHandle test_{TestHandleOptions{.coreCount = 1, .nodeCount = 6}};
};

TEST_F(NodeReleaseTest, ReleasingAHostHeldNodeCallsBackOnceAndLeavesItWithoutImage) {
    ASSERT_TRUE(giveImage(test_, 1, 5, 5, kRgba8));
    handOver(1);
    // Drops the event logged by the handover, so that the count below covers the release alone.
    events().clear();
    EXPECT_EQ(nodeImageStatus(handle(), 1), kNodeImageHostHeld);

    releaseNodeOutput(handle(), node(1));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].event, uint32_t(NodeBufferReleased));
    EXPECT_EQ(events()[0].node, 1u);
    EXPECT_EQ(events()[0].data, nullptr);
    EXPECT_EQ(events()[0].size, 0u);
    EXPECT_EQ(node(1)->image, nullptr);
    EXPECT_EQ(node(1)->stateBits & kNodeHostHeld, 0);
    EXPECT_EQ(nodeImageStatus(handle(), 1), kNodeImageNone);
    EXPECT_EQ(countUsedBlocks(&context()->hostImageRecordPool), 0u);

    releaseNodeOutput(handle(), node(1));  // nothing left: no second event
    EXPECT_EQ(events().size(), 1u);

    // Without the callback the record still goes.
    ASSERT_TRUE(giveImage(test_, 2, 4, 4, kRgba8));
    handOver(2);
    velnorathContextSetCallback(context(), VelnorathNodeBufferCallbackSlot, nullptr);
    releaseNodeOutput(handle(), node(2));
    EXPECT_EQ(node(2)->image, nullptr);
    EXPECT_EQ(node(2)->stateBits & kNodeHostHeld, 0);
}

TEST_F(NodeReleaseTest, ReleasingAllEngineHeldImagesMakesNoCallback) {
    ASSERT_TRUE(giveImage(test_, 0, 5, 5, kRgba8));
    ASSERT_TRUE(giveImage(test_, 2, 6, 6, kL16));
    ASSERT_TRUE(giveImage(test_, 5, 4, 4, kRgba8));
    // Node 2's image is still named by a kernel task: the node lets go of it, the task keeps it.
    ImageBuffer* shared = node(2)->image;
    // The count goes from 1 to 2, so the node's release brings it back to 1 and the pixels stay
    // allocated.
    addImageReference(shared);

    releaseAllNodeOutputs(handle());
    EXPECT_TRUE(events().empty());
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(node(i)->image, nullptr) << i;
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_NE(shared->data, nullptr);
    EXPECT_EQ(countUsedBlocks(&context()->imageRecordPool), 1u);
    releaseImageBuffer(&context()->imageRecordPool, handle(), shared);
}

TEST_F(NodeReleaseTest, HostHeldNodeIsFetchedBackWithEventSix) {
    ASSERT_TRUE(giveImage(test_, 4, 8, 8, kRgba8, 3));  // 256 x 256 Rgba8
    handOver(4);
    EXPECT_EQ(countUsedBlocks(&context()->imageRecordPool), 0u);

    ASSERT_TRUE(reallocNodeOutput(handle(), 4));
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1].event, uint32_t(NodeBufferReallocated));
    EXPECT_EQ(events()[1].node, 4u);
    // 2^8 x 2^8 pixels at 4 bytes each: 65536 x 4 = 262144.
    EXPECT_EQ(events()[1].size, 262144u);
    const ImageBuffer* img = node(4)->image;
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(events()[1].data, img->data);
    EXPECT_EQ(img->refCount, 1);
    EXPECT_EQ(img->owned, 1);
    EXPECT_EQ(img->log2Width, 8);
    EXPECT_EQ(img->log2Height, 8);
    EXPECT_EQ(img->format, kRgba8);
    EXPECT_EQ(node(4)->stateBits & kNodeHostHeld, 0);
    EXPECT_EQ(nodeImageStatus(handle(), 4), kNodeImagePresent);
    EXPECT_EQ(countUsedBlocks(&context()->hostImageRecordPool), 0u);
    // The host wrote its copy back: the pixels are those handed out.
    uint32_t mismatches = 0;
    // Counting the differences gives one failure message instead of up to 262144.
    for (uint64_t i = 0; i < 262144; ++i) mismatches += img->data[i] != uint8_t(i + 3) ? 1 : 0;
    EXPECT_EQ(mismatches, 0u);

    // An engine-held node is not fetched.
    EXPECT_FALSE(reallocNodeOutput(handle(), 4));
    // Node 0 never had an image, so there is nothing to fetch for it either.
    EXPECT_FALSE(reallocNodeOutput(handle(), 0));
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(NodeReleaseTest, InvalidationReleasesTheNodeAndEverythingComputedFromIt) {
    // 0 -> 1 -> 2 and 0 -> 2; node 3 stands apart. Node 2 is reached twice and released once.
    test_.setSuccessors(0, {2, 1});
    test_.setSuccessors(1, {2});
    node(1)->stateBits = 1;  // predecessor counts, kept by the walk
    node(2)->stateBits = 2;
    for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(giveImage(test_, i, 4, 4, kRgba8));
    // Handing node 2 over makes its release visible: a second release on the other path would show
    // up as a second event.
    handOver(2);
    events().clear();

    invalidateNodeAndSuccessors(handle(), 0);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].event, uint32_t(NodeBufferReleased));
    EXPECT_EQ(events()[0].node, 2u);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(nodeImageStatus(handle(), i), kNodeImageNone) << i;
    EXPECT_EQ(nodeImageStatus(handle(), 3), kNodeImagePresent);
    // The bits must equal their starting values, so neither the host-held bit nor anything the
    // walk may set is left behind.
    EXPECT_EQ(node(0)->stateBits, 0);
    EXPECT_EQ(node(1)->stateBits, 1);
    EXPECT_EQ(node(2)->stateBits, 2);

    // A node without successors releases only itself.
    invalidateNodeAndSuccessors(handle(), 3);
    EXPECT_EQ(node(3)->image, nullptr);
}

TEST(NodeReleaseWalk, ManyPathsToANodeDoNotMultiplyTheWork) {
    // A ladder of 48 diamonds: 2^48 paths from the top to the bottom.
    constexpr uint32_t kDiamonds = 48;
    // Each diamond adds three nodes and its bottom is the next one's top, hence the extra one: 3 x
    // 48 + 1 = 145. Diamond 47 has top 141, sides 142 and 143, and bottom 144.
    TestHandle test(TestHandleOptions{.coreCount = 1, .nodeCount = 3 * kDiamonds + 1});
    ASSERT_TRUE(test.valid());
    installHost(test.context());
    for (uint32_t d = 0; d < kDiamonds; ++d) {
        const uint32_t top = 3 * d;
        test.setSuccessors(top, {top + 2, top + 1});
        test.setSuccessors(top + 1, {top + 3});
        test.setSuccessors(top + 2, {top + 3});
    }
    for (uint32_t i = 0; i <= 3 * kDiamonds; ++i) ASSERT_TRUE(giveImage(test, i, 4, 4, kL16));
    ASSERT_TRUE(handNodeImageToHost(test.handle(), test.node(3 * kDiamonds)));
    Host::instance().events.clear();

    invalidateNodeAndSuccessors(test.handle(), 0);
    for (uint32_t i = 0; i <= 3 * kDiamonds; ++i) {
        EXPECT_EQ(test.node(i)->image, nullptr);
        EXPECT_EQ(test.node(i)->stateBits, 0);
    }
    ASSERT_EQ(Host::instance().events.size(), 1u);
    EXPECT_EQ(Host::instance().events[0].node, 3u * kDiamonds);
    EXPECT_EQ(countUsedBlocks(&test.context()->imageRecordPool), 0u);
    EXPECT_EQ(countUsedBlocks(&test.context()->hostImageRecordPool), 0u);
}

TEST(NodeReleaseWalk, LongChainIsWalkedWithoutRecursion) {
    // 100000 nodes in a row: a recursive walk would need a stack frame per node.
    constexpr uint32_t kNodes = 100000;
    TestHandle test(TestHandleOptions{.coreCount = 1, .nodeCount = kNodes});
    ASSERT_TRUE(test.valid());
    for (uint32_t i = 0; i + 1 < kNodes; ++i) test.setSuccessors(i, {i + 1});
    // Most nodes have no image, so the walk has to continue through empty nodes to reach the
    // middle and the end.
    for (uint32_t i : {0u, 1u, kNodes / 2, kNodes - 1}) ASSERT_TRUE(giveImage(test, i, 4, 4, kL16));
    // Starting at node 1 lets node 0 show that predecessors keep their image.
    invalidateNodeAndSuccessors(test.handle(), 1);
    EXPECT_NE(test.node(0)->image, nullptr);
    for (uint32_t i : {1u, kNodes / 2, kNodes - 1}) EXPECT_EQ(test.node(i)->image, nullptr);
    // ASSERT stops at the first wrong node rather than reporting up to 100000 of them.
    for (uint32_t i = 0; i < kNodes; ++i) ASSERT_EQ(test.node(i)->stateBits, 0) << i;
    releaseAllNodeOutputs(test.handle());
}

TEST(NodeReleaseAllocator, FetchWithoutMemoryKeepsTheNodeHostHeld) {
    CountingAllocator& allocator = CountingAllocator::instance();
    {
        TestHandle test(TestHandleOptions{.coreCount = 1, .nodeCount = 2, .countingAllocator = true});
        ASSERT_TRUE(test.valid());
        installHost(test.context());
        ASSERT_TRUE(giveImage(test, 1, 6, 6, kRgba8, 9));
        ASSERT_TRUE(handNodeImageToHost(test.handle(), test.node(1)));
        // The handed block is idle in the cache; trimming it makes the fetch allocate.
        releaseSizeClassCache(&test.handle()->sizeClassCache);

        // Makes the very next allocation fail; the later retry succeeds with no further setup.
        allocator.failAllocation(allocator.allocations() + 1);
        EXPECT_FALSE(reallocNodeOutput(test.handle(), 1));
        EXPECT_EQ(nodeImageStatus(test.handle(), 1), kNodeImageHostHeld);
        // The one event is the earlier handover.
        EXPECT_EQ(Host::instance().events.size(), 1u);  // no event 6
        EXPECT_EQ(countUsedBlocks(&test.context()->imageRecordPool), 0u);

        ASSERT_TRUE(reallocNodeOutput(test.handle(), 1));
        // Byte 100 with seed 9 is 109. The cached block was trimmed, so the value comes from the
        // host's copy.
        EXPECT_EQ(test.node(1)->image->data[100], uint8_t(109));
        releaseAllNodeOutputs(test.handle());
        EXPECT_EQ(countUsedBlocks(&test.context()->imageRecordPool), 0u);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
}

}  // namespace
}  // namespace velnorath
