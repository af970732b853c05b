// Handles of a graph written by the graph builder, rendered through the public work and control
// functions, with the host callbacks recorded: the fixture of the render-loop and work-interface
// tests. Outputs go through a recording converter that makes no buffer, so nothing is left for the
// host to free; every engine allocation goes through CountingAllocator, which must have every block
// back when the context is gone. Every wait is bounded: a test that would hang fails instead.
#pragma once

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/handle.h"
#include "graph/evaluation/render_job.h"
#include "graph_builder/graph_builder.h"
#include "runtime/context.h"

namespace velnorath::test {

// Node i of the test graph produces output i, whose id is this plus i.
inline constexpr uint32_t kTestOutputIdBase = 100;

// The inputs of the test graph, by index, and where their values live.
enum TestInput : uint32_t {
    TestInputFloat = 0,   // invalidates node 0
    TestInputFloat4 = 1,  // invalidates node 1
    TestInputImage = 2,
    TestInputPointer = 3,
    TestInputFont = 4,
    TestInputInt2 = 5,
    TestInputCount = 6,
};
inline constexpr uint16_t kTestInputOffsets[TestInputCount] = {16, 17, 21, 23, 25, 27};

// A graph of nodeCount uniform-colour nodes without inputs (16 x 16, gray), node i with output i
// (an Rgba8 image), and the inputs above.
tools::GraphBlob makeRenderTestGraph(uint32_t nodeCount);

// What the host callbacks saw, for every handle. Callbacks carry no pointer of the host's, so one
// instance serves the process. Safe to use from render threads; the hooks run without its lock.
class HostEvents {
public:
    struct Progress {
        Handle* handle;
        uint32_t current;
        uint32_t end;
    };

    static HostEvents& instance();
    void reset();
    // Installs progress, output-ready, job-done and budget-exceeded callbacks in the context.
    void install(Context* context);

    std::vector<uint64_t> jobsDone(Handle* handle) const;
    std::vector<uint32_t> outputsReady(Handle* handle) const;
    std::vector<Progress> progress(Handle* handle) const;
    std::vector<uint32_t> budgetReports(Handle* handle) const;
    // Outputs handed to the converter, in order.
    std::vector<uint32_t> deliveries(Handle* handle) const;

    // Called after an event is recorded (set them before anything renders).
    std::function<void(Handle*, uint64_t)> onJobDone;
    std::function<void(Handle*, uint32_t)> onOutputReady;
    std::function<void(Handle*, uint32_t, uint32_t)> onProgress;
    std::function<void(Handle*, uint32_t)> onBudgetExceeded;

    // The recording converter; installed by RenderLoopFixture.
    static VelnorathErrorCode convert(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                      uint16_t formatWord);

private:
    static void jobDone(VelnorathHandle* handle, uint64_t userData);
    static void outputReady(VelnorathHandle* handle, uint32_t outputIndex, uint64_t userData);
    static void progressMade(VelnorathHandle* handle, uint32_t current, uint32_t end);
    static void budgetExceeded(VelnorathHandle* handle, uint32_t limit);

    struct Event {
        Handle* handle;
        uint64_t value;
    };
    static std::vector<uint64_t> valuesOf(const std::vector<Event>& events, Handle* handle);

    mutable std::mutex lock_;
    std::vector<Event> jobsDone_;
    std::vector<Event> outputsReady_;
    std::vector<Event> budgetReports_;
    std::vector<Event> deliveries_;
    std::vector<Progress> progress_;
};

// Polls condition (every millisecond) until it holds or the time is up; its last answer.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs call on a thread of its own and waits for it up to the limit. A call still blocked then has
// deadlocked: the test program is ended, since that thread can never be joined.
void runBounded(const std::function<void()>& call, std::chrono::milliseconds limit = std::chrono::seconds(10));

// State bits of the handle (GetState).
uint32_t stateOf(Handle* handle);
// GetState says the handle is not running.
bool stopped(Handle* handle);

// Settings whose processor 0 is set to "not used": rendering pauses.
VelnorathRuntimeSettings pausedSettings();

class RenderLoopFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Context* context() const { return context_; }
    // Loads the test graph of nodeCount nodes; the fixture stops and releases the handle at the end.
    Handle* load(uint32_t nodeCount = 4, const VelnorathRuntimeSettings* settings = nullptr);

private:
    Context* context_ = nullptr;
    std::vector<tools::GraphBlob> blobs_;
    std::vector<Handle*> handles_;
    OutputConverter converter_ = nullptr;
};

}  // namespace velnorath::test
