// A real context and a handle record wired to it, for tests of the code that renders with a
// handle (kernel tasks, node buffers, eviction) without a compiled graph: the handle is zeroed and
// gets only what that code reads: its context, a size-class cache, a memory budget with no limits,
// settings that let every processor work, and node states when asked.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>
#include <vector>

#include "engine/handle.h"
#include "runtime/context.h"

namespace velnorath::test {

struct TestHandleOptions {
    uint32_t coreCount = 0;          // workers of the context; 0 = the machine's core count
    uint64_t nodeCount = 0;          // node states to make (none when 0)
    bool countingAllocator = false;  // install CountingAllocator (reset) before anything is allocated
};

class TestHandle {
public:
    explicit TestHandle(const TestHandleOptions& options = {});
    ~TestHandle();
    TestHandle(const TestHandle&) = delete;
    TestHandle& operator=(const TestHandle&) = delete;

    // False when the context could not be made (the test should stop).
    bool valid() const { return handle_ != nullptr; }
    Context* context() const { return context_; }
    Handle* handle() const { return handle_; }
    GraphNodeState* node(uint64_t index) const { return &handle_->nodeStates[index]; }
    uint32_t workerCount() const { return context_->workerPool.workerCount; }

    // Lets only processors 0 .. count - 1 work (the others' settings bytes become 1).
    void setUsableWorkers(uint32_t count);
    // Gives a node its successor list (kept by the fixture).
    void setSuccessors(uint64_t node, std::vector<uint32_t> successors);
    // Waits for every worker and releases the finished kernel tasks.
    void finishKernels();

private:
    Context* context_ = nullptr;
    Handle* handle_ = nullptr;
    std::vector<GraphNodeState> nodes_;
    std::vector<std::vector<uint32_t>> successors_;
};

}  // namespace velnorath::test
