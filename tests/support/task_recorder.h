// Kernel tasks noted as they are queued, for the planner tests. A noting kernel takes the registry
// slots of the op codes a test names; enqueueing calls it for the set-up phase, when the task's
// parameter record and inputs are complete, and it hands every call on to the kernel it displaced,
// so pixels come out as without it. Each test says what it notes of a task (its own Task struct
// filled by a note function). Also the tasks a context still holds and the references they make.
// NOTE: the registry is process-wide and read without locks. Install a recorder only while the
// test's own context exists (registerAllKernels has run then) and has no worker threads, and only
// one at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "image/image.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/kernel_registry.h"

namespace velnorath::test {

// The op codes first .. first + count - 1.
struct OpRange {
    uint32_t first;
    uint32_t count = 1;
};

// Puts the noting kernel in the slots of the given codes and restores them when destroyed; note
// is called with every task of those codes at set-up.
class KernelTaskRecorder {
public:
    using NoteFn = void (*)(const KernelTask* task);
    KernelTaskRecorder(std::span<const OpRange> ops, NoteFn note);
    ~KernelTaskRecorder();
    KernelTaskRecorder(const KernelTaskRecorder&) = delete;
    KernelTaskRecorder& operator=(const KernelTaskRecorder&) = delete;

private:
    std::vector<uint16_t> displacedCodes_;
};

// The tasks noted as Task values, oldest first, kept until cleared.
template <class Task>
class TaskRecorder {
public:
    using NoteFn = Task (*)(const KernelTask* task);
    TaskRecorder(std::span<const OpRange> ops, NoteFn note) : recorder_(ops, setNote(note)) { tasks().clear(); }

    static std::vector<Task>& tasks() {
        static std::vector<Task> queued;
        return queued;
    }

private:
    static NoteFn& note() {
        static NoteFn fn = nullptr;
        return fn;
    }
    static KernelTaskRecorder::NoteFn setNote(NoteFn fn) {
        note() = fn;
        return [](const KernelTask* task) { tasks().push_back(note()(task)); };
    }

    KernelTaskRecorder recorder_;
};

// What note functions copy of a task's images: an image's log2 width, log2 height and format; the
// pixel bytes of an image with memory (none for NullImage or an image without); the AffineMatrix8
// of an image with memory (a matrix input's first eight floats).
std::array<uint8_t, 3> sizeAndFormatOf(const ImageBuffer* image);
std::vector<uint8_t> pixelBytesOf(const ImageBuffer* image);
std::optional<std::array<float, 8>> affineMatrixOf(const ImageBuffer* image);

// What a planner test notes of a queued task when the first 16 bytes of its parameter record are
// all it reads of it: the op, the edge word, the images and their shapes.
struct NotedTask {
    uint32_t opCode;
    uint32_t edgeMode;
    const ImageBuffer* output;
    const ImageBuffer* inputs[3];
    std::array<uint8_t, 3> inputShape[3];  // log2 width, log2 height, format
    uint8_t params[16];
};
NotedTask noteImagesAndParams(const KernelTask* task);
// The noted parameter record read as Params.
template <class Params>
Params paramsOf(const NotedTask& task) {
    static_assert(sizeof(Params) <= sizeof(task.params), "only the first 16 bytes are noted");
    Params p;
    std::memcpy(&p, task.params, sizeof(p));
    return p;
}

// Every task not yet released, which still holds its references: the flushed batches oldest
// first, then the batch being gathered.
std::vector<const KernelTask*> liveTasks(const Context* context);

// The image slots (output and inputs 0-2) of live tasks that name the image.
int32_t taskSlotsNaming(const Context* context, const ImageBuffer* image);

}  // namespace velnorath::test
