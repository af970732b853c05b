// Rendering under memory limits, end to end through the public interface: a chain and a diamond
// of real nodes rendered with limit A at a fraction of their images' total give the outputs of the
// unlimited render; each eviction brings usage under the limit or the host is told; with the host's
// node buffers, images go to the host and come back intact. Every engine allocation goes through the
// counting allocator, which has every block back once the context is gone.
#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/handle.h"
#include "engine/node_eviction.h"
#include "engine/node_release.h"
#include "graph/evaluation/handle_state.h"
#include "runtime/node_buffers.h"
#include "runtime/size_class_cache.h"
#include "support/counting_allocator.h"
#include "support/memory_graphs.h"

namespace velnorath {
namespace {

using test::chainGraph;
using test::diamondGraph;

constexpr uint32_t kSide = test::kMemoryGraphSide;
constexpr uint64_t kImageBytes = test::kMemoryGraphImageBytes;  // every node is a 64 x 64 Rgba8 image

// What the host saw. Callbacks carry no pointer of the host's: one instance serves the process.
struct HostLog {
    struct Eviction {
        uint64_t usage;  // after the ranking evictor returned
        uint64_t limit;
    };
    struct Event {
        bool eviction;
        Eviction evicted;
    };
    std::vector<Event> events;  // evictions and budget reports, in order
    uint32_t reports = 0;
    uint64_t peakUsage = 0;
    // The node buffers the host keeps, and every node-buffer event.
    std::map<uint64_t, std::vector<uint8_t>> copies;
    std::vector<std::pair<uint32_t, uint64_t>> nodeEvents;
    bool badRealloc = false;

    static HostLog& instance() {
        static HostLog log;
        return log;
    }
    static void evict(Handle* handle, int32_t which, uint64_t limit) {
        evictCachedNodeImages(handle, which, limit);
        HostLog& log = instance();
        log.events.push_back({true, {budgetUsage(&handle->budget, which), limit}});
    }
    static void budgetExceeded(VelnorathHandle*, uint32_t) {
        instance().events.push_back({false, {}});
        instance().reports += 1;
    }
    std::function<void(VelnorathHandle*, uint32_t, uint64_t)> onNodeBuffer;  // after an event is noted
    static void nodeBuffer(VelnorathHandle* handle, uint32_t event, uint64_t node, void* data, uint64_t size) {
        HostLog& log = instance();
        log.nodeEvents.emplace_back(event, node);
        if (log.onNodeBuffer) log.onNodeBuffer(handle, event, node);
        auto* bytes = static_cast<uint8_t*>(data);
        if (event == NodeBufferAllocated) log.copies[node].assign(bytes, bytes + size);
        if (event == NodeBufferReallocated) {
            auto it = log.copies.find(node);
            if (it == log.copies.end() || it->second.size() != size) {
                log.badRealloc = true;
                return;
            }
            std::memcpy(bytes, it->second.data(), size);
            log.copies.erase(it);
        }
        if (event == NodeBufferReleased) log.copies.erase(node);
    }
    std::vector<uint32_t> evaluated;  // nodes, once per evaluation
    static void nodeDone(VelnorathHandle*, uint64_t, uint32_t phase, uint32_t node) {
        if (phase == 0) instance().evaluated.push_back(node);
    }
    static void progress(VelnorathHandle* handle, uint32_t, uint32_t) {
        HostLog& log = instance();
        log.peakUsage = std::max(log.peakUsage, budgetUsage(&handle->budget, UsageA));
    }
};

struct RenderOptions {
    uint64_t limitA = 0;        // 0: unlimited
    bool jobPerOutput = false;  // one render job per output instead of one for all
    bool nodeBuffers = false;   // the host takes node images under memory pressure
};

class EvictionRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostLog::instance() = {};
        setNodeImageEvictor(&HostLog::evict);
    }
    void TearDown() override { setNodeImageEvictor(nullptr); }

    static test::CountingAllocator& allocator() { return test::CountingAllocator::instance(); }

    // Renders every output of the graph in a context of its own; each output's row-order bytes.
    std::vector<std::vector<uint8_t>> render(const tools::GraphBlob& blob, const RenderOptions& options) {
        std::vector<std::vector<uint8_t>> outputs;
        VelnorathContext* context = nullptr;
        EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
        if (context == nullptr) return outputs;
        allocator().install(context);
        velnorathContextSetCallback(context, VelnorathBudgetExceededCallbackSlot,
                                    reinterpret_cast<void*>(&HostLog::budgetExceeded));
        velnorathContextSetCallback(context, VelnorathProgressCallbackSlot,
                                    reinterpret_cast<void*>(&HostLog::progress));
        velnorathContextSetCallback(context, VelnorathNodeDoneCallbackSlot,
                                    reinterpret_cast<void*>(&HostLog::nodeDone));
        if (options.nodeBuffers) {
            velnorathContextSetCallback(context, VelnorathNodeBufferCallbackSlot,
                                        reinterpret_cast<void*>(&HostLog::nodeBuffer));
        }
        VelnorathRuntimeSettings settings{};
        settings.memoryLimitA = options.limitA;
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings), VelnorathSuccess);
        if (handle != nullptr) {
            const uint32_t count = uint32_t(handle->outputCount);
            std::vector<uint32_t> all;
            for (uint32_t i = 0; i < count; ++i) all.push_back(i);
            if (options.jobPerOutput) {
                // The last output first: what it computes stays cached for the jobs after it.
                for (uint32_t i = count; i-- > 0;) EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, &all[i], 1, i), 0u);
            } else {
                EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, all.data(), count, 0), 0u);
            }
            EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
            for (uint32_t i = 0; i < count; ++i) {
                VelnorathTextureRecord texture{};
                EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, i, 1, &texture), VelnorathSuccess);
                std::vector<uint8_t> bytes;
                if (texture.buffer != nullptr && texture.width == kSide && texture.height == kSide) {
                    bytes.assign(static_cast<uint8_t*>(texture.buffer),
                                 static_cast<uint8_t*>(texture.buffer) + kImageBytes);
                }
                outputs.push_back(bytes);
                velnorathContextTextureRelease(context, &texture);
            }
            onRendered(handle);
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
        EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
        EXPECT_EQ(allocator().liveBlocks(), 0u);
        EXPECT_FALSE(allocator().sawForeignFree());
        return outputs;
    }

    // Called after the outputs are taken, before the handle is released.
    std::function<void(VelnorathHandle*)> onRendered = [](VelnorathHandle*) {};

    // Every eviction left usage at or below its limit, or the host was told right after.
    static void expectEvictionsReachTheLimitOrReport() {
        const auto& events = HostLog::instance().events;
        for (size_t i = 0; i < events.size(); ++i) {
            if (!events[i].eviction || events[i].evicted.usage <= events[i].evicted.limit) continue;
            EXPECT_TRUE(i + 1 < events.size() && !events[i + 1].eviction)
                << "eviction " << i << " left " << events[i].evicted.usage << " above " << events[i].evicted.limit;
        }
    }
    static uint32_t evictions() {
        uint32_t count = 0;
        for (const auto& e : HostLog::instance().events) count += e.eviction ? 1 : 0;
        return count;
    }
};

TEST_F(EvictionRenderTest, LimitedRendersMatchTheUnlimitedOnes) {
    struct Case {
        const char* name;
        tools::GraphBlob blob;
        uint32_t limitImages;  // limit A in node images (of 64 + 16384 bytes)
        bool jobPerOutput;
        bool recomputes;    // released images that later work needed were computed again
        bool reachesLimit;  // the limit holds the working set: no eviction falls short
    };
    const Case cases[] = {
        {"chain below its working set", chainGraph(), 2, false, false, false},
        {"chain, a job per output", chainGraph(), 6, true, true, true},
        {"chain, a job per output, below its working set", chainGraph(), 2, true, true, false},
        {"diamond", diamondGraph(), 3, false, true, false},
        {"diamond, a job per output", diamondGraph(), 6, true, true, true},
        {"diamond, a job per output, below its working set", diamondGraph(), 2, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLog::instance() = {};
        const std::vector<std::vector<uint8_t>> unlimited = render(c.blob, {0, c.jobPerOutput, false});
        const uint32_t nodes = uint32_t(unlimited.size());
        ASSERT_EQ(nodes, 8u);
        for (const auto& output : unlimited) ASSERT_EQ(output.size(), kImageBytes);
        EXPECT_EQ(evictions(), 0u);
        EXPECT_EQ(HostLog::instance().evaluated.size(), nodes);

        HostLog::instance() = {};
        const uint64_t limit = c.limitImages * (kImageBytes + kSizeClassHeaderSize);
        const std::vector<std::vector<uint8_t>> limited = render(c.blob, {limit, c.jobPerOutput, false});
        ASSERT_EQ(limited.size(), nodes);
        for (uint32_t i = 0; i < nodes; ++i) EXPECT_TRUE(limited[i] == unlimited[i]) << "output " << i;
        EXPECT_GT(evictions(), 0u);
        expectEvictionsReachTheLimitOrReport();
        EXPECT_EQ(HostLog::instance().evaluated.size() > nodes, c.recomputes);
        if (c.reachesLimit) {
            EXPECT_EQ(HostLog::instance().reports, 0u);
        } else {
            EXPECT_GT(HostLog::instance().reports, 0u);
        }
    }
}

// Every node image the host took (event 1) comes back through event 6 before it is read, with the
// bytes the host kept: the outputs are those of the unlimited render.
TEST_F(EvictionRenderTest, HostHeldImagesComeBackIntact) {
    struct Case {
        const char* name;
        uint32_t limitImages;
        bool jobPerOutput;
    };
    const Case cases[] = {
        {"one job", 3, false},
        {"one job, barely anything", 1, false},
        {"a job per output", 3, true},
    };
    const tools::GraphBlob blob = diamondGraph();
    HostLog::instance() = {};
    const std::vector<std::vector<uint8_t>> unlimited = render(blob, {0, false, true});
    EXPECT_TRUE(HostLog::instance().nodeEvents.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLog::instance() = {};
        const uint64_t limit = c.limitImages * (kImageBytes + kSizeClassHeaderSize);
        const std::vector<std::vector<uint8_t>> limited = render(blob, {limit, c.jobPerOutput, true});
        ASSERT_EQ(limited.size(), unlimited.size());
        for (uint32_t i = 0; i < limited.size(); ++i) EXPECT_TRUE(limited[i] == unlimited[i]) << "output " << i;
        expectEvictionsReachTheLimitOrReport();

        const HostLog& log = HostLog::instance();
        EXPECT_FALSE(log.badRealloc);
        EXPECT_TRUE(log.copies.empty());  // every copy was given back
        ASSERT_FALSE(log.nodeEvents.empty());
        std::map<uint64_t, uint32_t> last;  // per node, its last event
        for (auto [event, node] : log.nodeEvents) {
            const uint32_t previous = last.count(node) != 0 ? last[node] : uint32_t(NodeBufferReallocated);
            EXPECT_EQ(event,
                      previous == NodeBufferAllocated ? uint32_t(NodeBufferReallocated) : uint32_t(NodeBufferAllocated))
                << "node " << node;
            last[node] = event;
        }
    }
}

// A node the host still holds when no job needs it any more is released with event 4, once, when an
// input change invalidates it; nothing more comes when the handle is released.
TEST_F(EvictionRenderTest, ImagesTheHostStillHoldsAreReleasedOnceWhenNoLongerNeeded) {
    const tools::GraphBlob blob = diamondGraph();
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    allocator().install(context);
    velnorathContextSetCallback(context, VelnorathNodeBufferCallbackSlot,
                                reinterpret_cast<void*>(&HostLog::nodeBuffer));
    // The host drops the work as soon as it is handed an image: that image is needed by nothing.
    HostLog::instance().onNodeBuffer = [](VelnorathHandle* handle, uint32_t event, uint64_t) {
        if (event == NodeBufferAllocated) velnorathHandleFlush(handle);
    };
    VelnorathRuntimeSettings settings{};
    settings.memoryLimitA = 2 * (kImageBytes + kSizeClassHeaderSize);
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), &settings), VelnorathSuccess);
    ASSERT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, uint32_t(handle->outputCount), 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);

    HostLog& log = HostLog::instance();
    std::vector<uint64_t> held;
    for (uint64_t n = 0; n < handle->nodeCount; ++n) {
        if (nodeImageStatus(handle, n) == kNodeImageHostHeld) held.push_back(n);
    }
    ASSERT_FALSE(held.empty());
    std::vector<uint64_t> handed;
    for (auto [event, node] : log.nodeEvents) {
        if (event == NodeBufferAllocated) handed.push_back(node);
        if (event == NodeBufferReallocated) handed.erase(std::find(handed.begin(), handed.end(), node));
    }
    EXPECT_EQ(handed, held);
    EXPECT_EQ(log.copies.size(), held.size());

    log.nodeEvents.clear();
    const float value = 0.5f;
    ASSERT_EQ(velnorathHandlePushSetInput(handle, 0, 0, VelnorathTypeFloat, &value, 0), VelnorathSuccess);
    ASSERT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    std::vector<uint64_t> released;
    for (auto [event, node] : log.nodeEvents) {
        EXPECT_EQ(event, uint32_t(NodeBufferReleased));
        released.push_back(node);
    }
    EXPECT_EQ(released, held);
    EXPECT_TRUE(log.copies.empty());
    for (uint64_t n = 0; n < handle->nodeCount; ++n) EXPECT_NE(nodeImageStatus(handle, n), kNodeImageHostHeld);

    log.nodeEvents.clear();
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_TRUE(log.nodeEvents.empty());
    EXPECT_EQ(allocator().liveBlocks(), 0u);
}

}  // namespace
}  // namespace velnorath
