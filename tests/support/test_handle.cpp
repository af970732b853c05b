/*
 * Makes a context with a handle record on top of it and takes both down in reverse order. If the
 * context cannot be made, both pointers stay null and the destructor skips them. Node states and
 * successor lists live in vectors of this object and the handle merely points into them, so those
 * vectors must not be resized while the handle is in use.
 */
#include "support/test_handle.h"

#include <utility>

#include "graph/evaluation/scatter_scheduler.h"
#include "graph/evaluation/worker_contexts.h"
#include "platform/processor_topology.h"
#include "runtime/node_buffers.h"
#include "support/counting_allocator.h"
#include "support/handle_record.h"

namespace velnorath::test {

TestHandle::TestHandle(const TestHandleOptions& options) {
    // The context sizes its worker pool from the core count when it is made.
    if (options.coreCount != 0) overrideProcessorCoreCount(options.coreCount);
    const VelnorathErrorCode result = velnorathContextInit(&context_, nullptr);
    // Cleared before the result is looked at, so that a failure does not leave the override in
    // force for later contexts.
    if (options.coreCount != 0) clearProcessorCoreCountOverride();
    if (result != VelnorathSuccess) {
        context_ = nullptr;
        return;
    }
    if (options.countingAllocator) CountingAllocator::instance().install(context_);
    // Every usable worker takes a share of a flush, however small the test's images are.
    context_->minTilesPerShare = 1;

    handle_ = newHandleRecord(context_);

    nodes_.assign(options.nodeCount, GraphNodeState{});
    successors_.resize(options.nodeCount);
    for (GraphNodeState& node : nodes_) node.bypassIndex = 0xFFFFFFFF;
    handle_->nodeStates = nodes_.empty() ? nullptr : nodes_.data();
    handle_->nodeCount = options.nodeCount;
}

TestHandle::~TestHandle() {
    if (handle_ != nullptr) {
        // Runs first so that no worker still uses the scheduler, worker contexts or record
        // released below.
        finishKernels();
        if (handle_->scatterScheduler != nullptr) releaseScatterScheduler(handle_->scatterScheduler, handle_);
        releaseWorkerEvalContexts(handle_);
        deleteHandleRecord(handle_);
    }
    if (context_ != nullptr) velnorathContextRelease(context_);
}

void TestHandle::setUsableWorkers(uint32_t count) {
    for (uint32_t i = 0; i < sizeof(handle_->currentSettings.processors); ++i) {
        handle_->currentSettings.processors[i] = i < count ? 0 : 1;
    }
}

void TestHandle::setSuccessors(uint64_t node, std::vector<uint32_t> successors) {
    successors_[node] = std::move(successors);
    // The pointer is taken after the move, which may have replaced the list's storage; a repeated
    // call for the same node refreshes it too.
    nodes_[node].successors = successors_[node].data();
    nodes_[node].successorCount = uint16_t(successors_[node].size());
}

void TestHandle::finishKernels() {
    // The wait must come first: the release covers finished tasks, so one still running would be
    // left behind.
    waitForWorkers(&context_->workerPool);
    releaseFinishedKernelTasks(handle_);
}

}  // namespace velnorath::test
