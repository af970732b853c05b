// The batch of kernel tasks a context gathers before it flushes them to the worker pool. A batch
// is always a chain: each task after the first reads the output of the task before it.
#pragma once

#include <cstdint>

namespace velnorath {

struct KernelTask;
struct ImageBuffer;

inline constexpr uint32_t kMaxBatchTasks = 16;

struct KernelBatch {
    KernelTask* first;
    KernelTask* last;
    uint32_t count;  // 0 to 16
    ImageBuffer* lastOutput;
};

}  // namespace velnorath
