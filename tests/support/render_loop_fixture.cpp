/*
 * Builds small graphs, opens them in a fresh context and logs what the engine reports back, so
 * tests can drive rendering and look at the events it causes. SetUp creates the context, then
 * installs the allocator, the callbacks and the converter; load adds handles; TearDown stops and
 * releases the handles, then the context, before it checks the allocator's block count. The
 * callbacks append to the one HostEvents instance under its lock and then run the test's hook
 * without it. Queries return filtered copies, so a test can read while render threads still
 * append.
 */
#include "support/render_loop_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "graph_builder/node_encoders_early.h"
#include "image/image.h"
#include "platform/processor_topology.h"
#include "runtime/worker_pool.h"
#include "support/counting_allocator.h"

namespace velnorath::test {

namespace {

// Few workers keep the threaded tests light; the render loop does not depend on their number.
constexpr uint32_t kFixtureCores = 2;

}  // namespace

tools::GraphBlob makeRenderTestGraph(uint32_t nodeCount) {
    tools::GraphBuilder builder;
    for (uint32_t i = 0; i < nodeCount; ++i) {
        tools::UniformColorNode node;
        node.head.log2Width = 4;
        node.head.log2Height = 4;
        node.value = tools::ParamValue::constantFloats({0.25f});
        builder.addNode(tools::encodeUniformColorNode(node));
        // With nodeCount 4 the outputs get ids 100 to 103 and come from nodes 0 to 3.
        builder.addOutput(kTestOutputIdBase + i, i, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    }
    builder.addInput(1, VelnorathTypeFloat, kTestInputOffsets[TestInputFloat], {0});
    // The last argument lists the nodes an input invalidates. In a graph of one node there is no
    // node 1, so this input names node 0 instead.
    builder.addInput(2, VelnorathTypeFloat4, kTestInputOffsets[TestInputFloat4], {nodeCount > 1 ? 1u : 0u});
    builder.addInput(3, VelnorathTypeImage, kTestInputOffsets[TestInputImage], {});
    builder.addInput(4, VelnorathTypePointer, kTestInputOffsets[TestInputPointer], {});
    builder.addInput(5, VelnorathTypeFont, kTestInputOffsets[TestInputFont], {});
    builder.addInput(6, VelnorathTypeInt2, kTestInputOffsets[TestInputInt2], {});
    return builder.build();
}

// ---- HostEvents --------------------------------------------------------------------------------

HostEvents& HostEvents::instance() {
    static HostEvents events;
    return events;
}

// Drops the hooks along with the events, so a hook that captured a finished test's locals cannot
// be called during the next test.
void HostEvents::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    jobsDone_.clear();
    outputsReady_.clear();
    budgetReports_.clear();
    deliveries_.clear();
    progress_.clear();
    onJobDone = nullptr;
    onOutputReady = nullptr;
    onProgress = nullptr;
    onBudgetExceeded = nullptr;
}

// The slots take untyped pointers, so the compiler cannot check the signatures: a changed
// parameter list here still compiles but no longer fits the engine's call.
void HostEvents::install(Context* context) {
    velnorathContextSetCallback(context, VelnorathJobDoneCallbackSlot, reinterpret_cast<void*>(&jobDone));
    velnorathContextSetCallback(context, VelnorathOutputReadyCallbackSlot, reinterpret_cast<void*>(&outputReady));
    velnorathContextSetCallback(context, VelnorathProgressCallbackSlot, reinterpret_cast<void*>(&progressMade));
    velnorathContextSetCallback(context, VelnorathBudgetExceededCallbackSlot, reinterpret_cast<void*>(&budgetExceeded));
}

// Takes no lock itself: the callers already hold lock_, and a std::mutex must not be locked twice
// by one thread. Values keep the order in which the events were recorded.
std::vector<uint64_t> HostEvents::valuesOf(const std::vector<Event>& events, Handle* handle) {
    std::vector<uint64_t> values;
    for (const Event& event : events) {
        if (event.handle == handle) values.push_back(event.value);
    }
    return values;
}

std::vector<uint64_t> HostEvents::jobsDone(Handle* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    return valuesOf(jobsDone_, handle);
}

std::vector<uint32_t> HostEvents::outputsReady(Handle* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<uint64_t> values = valuesOf(outputsReady_, handle);
    // Event stores 64 bits to fit job user data too; these values began as 32-bit output indexes,
    // so narrowing them loses nothing.
    return std::vector<uint32_t>(values.begin(), values.end());
}

std::vector<uint32_t> HostEvents::budgetReports(Handle* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<uint64_t> values = valuesOf(budgetReports_, handle);
    return std::vector<uint32_t>(values.begin(), values.end());
}

std::vector<uint32_t> HostEvents::deliveries(Handle* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<uint64_t> values = valuesOf(deliveries_, handle);
    return std::vector<uint32_t>(values.begin(), values.end());
}

std::vector<HostEvents::Progress> HostEvents::progress(Handle* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Progress> calls;
    for (const Progress& call : progress_) {
        if (call.handle == handle) calls.push_back(call);
    }
    return calls;
}

// The event is stored before the hook runs, so a hook that calls jobsDone finds its own event
// there. The hook is copied under the lock and called after it is released; calling it inside the
// block would deadlock as soon as it used a query. The other three callbacks follow the same
// pattern.
void HostEvents::jobDone(VelnorathHandle* handle, uint64_t userData) {
    HostEvents& events = instance();
    std::function<void(Handle*, uint64_t)> hook;
    {
        std::lock_guard<std::mutex> guard(events.lock_);
        events.jobsDone_.push_back({handle, userData});
        hook = events.onJobDone;
    }
    if (hook) hook(handle, userData);
}

void HostEvents::outputReady(VelnorathHandle* handle, uint32_t outputIndex, uint64_t) {
    HostEvents& events = instance();
    std::function<void(Handle*, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(events.lock_);
        events.outputsReady_.push_back({handle, outputIndex});
        hook = events.onOutputReady;
    }
    if (hook) hook(handle, outputIndex);
}

void HostEvents::progressMade(VelnorathHandle* handle, uint32_t current, uint32_t end) {
    HostEvents& events = instance();
    std::function<void(Handle*, uint32_t, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(events.lock_);
        events.progress_.push_back({handle, current, end});
        hook = events.onProgress;
    }
    if (hook) hook(handle, current, end);
}

void HostEvents::budgetExceeded(VelnorathHandle* handle, uint32_t limit) {
    HostEvents& events = instance();
    std::function<void(Handle*, uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(events.lock_);
        events.budgetReports_.push_back({handle, limit});
        hook = events.onBudgetExceeded;
    }
    if (hook) hook(handle, limit);
}

// Records the delivery, then describes a texture of the image's size with one mip level. The
// record is cleared first, so fields not set here are zero rather than left over from the caller.
VelnorathErrorCode HostEvents::convert(Handle* handle, ImageBuffer* image, TextureRecord* texture, uint32_t outputIndex,
                                       uint16_t) {
    HostEvents& events = instance();
    {
        std::lock_guard<std::mutex> guard(events.lock_);
        events.deliveries_.push_back({handle, outputIndex});
    }
    *texture = TextureRecord{};
    texture->width = uint16_t(imageWidth(image));
    texture->height = uint16_t(imageHeight(image));
    texture->mipCount = 1;
    return VelnorathSuccess;
}

// ---- Bounded waits -----------------------------------------------------------------------------

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Asks once more at the deadline, since the condition may have come true after the loop's
        // test. Even a limit of zero therefore checks it twice before giving up.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void runBounded(const std::function<void()>& call, std::chrono::milliseconds limit) {
    // The task holds its own copy of call. Its future becomes ready when call returns or throws,
    // which gives a wait with a time limit; std::thread::join has none.
    std::packaged_task<void()> task(call);
    std::future<void> finished = task.get_future();
    std::thread thread(std::move(task));
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a call that must return did not: deadlock\n");
        std::abort();
    }
    thread.join();
}

uint32_t stateOf(Handle* handle) {
    // Starts at 0 so the result is defined even if the call fails without writing it. Such a 0
    // would look like a stopped handle, so the failed expectation is what reports the problem.
    uint32_t state = 0;
    EXPECT_EQ(velnorathHandleGetState(handle, nullptr, &state), VelnorathSuccess);
    return state;
}

bool stopped(Handle* handle) { return (stateOf(handle) & VelnorathStateRunning) == 0; }

VelnorathRuntimeSettings pausedSettings() {
    VelnorathRuntimeSettings settings{};
    settings.processors[0] = 1;
    return settings;
}

// ---- RenderLoopFixture -------------------------------------------------------------------------

void RenderLoopFixture::SetUp() {
    // The override must be in place while the context is initialised. It is cleared before the
    // result is asserted, because a failed ASSERT leaves SetUp at once and would carry the
    // override into later tests.
    overrideProcessorCoreCount(kFixtureCores);
    const VelnorathErrorCode code = velnorathContextInit(&context_, nullptr);
    clearProcessorCoreCountOverride();
    ASSERT_EQ(code, VelnorathSuccess);
    CountingAllocator::instance().install(context_);
    HostEvents::instance().reset();
    HostEvents::instance().install(context_);
    // The replacement is not tied to a context, so the previous converter is kept for TearDown to
    // put back.
    converter_ = replaceOutputConverter(&HostEvents::convert);
}

void RenderLoopFixture::TearDown() {
    for (Handle* handle : handles_) {
        // A render thread still running is told to stop; a handle is released only once it has.
        velnorathHandleStop(handle, 1);
        EXPECT_TRUE(waitUntil([handle] { return stopped(handle); }));
        // Jobs left queued are dropped without reports.
        while (handle->jobs != nullptr) unlinkRenderJob(handle->jobs);
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    handles_.clear();
    // Done after the handles are released, because callbacks can still arrive while a render
    // thread is finishing.
    HostEvents::instance().reset();
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so there may be no context to
    // release.
    if (context_ != nullptr) {
        EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess);
        // Every block the engine took from the host went back, and only those.
        EXPECT_EQ(CountingAllocator::instance().liveBlocks(), 0u);
        EXPECT_FALSE(CountingAllocator::instance().sawForeignFree());
    }
    replaceOutputConverter(converter_);
}

Handle* RenderLoopFixture::load(uint32_t nodeCount, const VelnorathRuntimeSettings* settings) {
    // The fixture keeps the blob, so the graph's bytes outlast this call and the handle made from
    // them.
    blobs_.push_back(makeRenderTestGraph(nodeCount));
    const tools::GraphBlob& blob = blobs_.back();
    Handle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(&handle, context_, blob.data(), blob.size(), settings), VelnorathSuccess);
    // Registered whenever a handle came back, whatever the returned code, so that TearDown
    // releases it.
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
}

}  // namespace velnorath::test
