/*
 * Swaps a forwarding kernel into chosen slots of the kernel table and keeps the displaced function
 * pointers in an array indexed by op code, so that the forwarder can find them from the task
 * alone. The constructor saves and replaces the pointers, the destructor puts them back. The array
 * and the note function are function-local statics, shared by the whole process. The other
 * functions copy data out of a task or walk a context's task lists, and change nothing.
 */
#include "support/task_recorder.h"

#include <array>
#include <cstring>

namespace velnorath::test {
namespace {

// The displaced kernels by op code, and what is called with each noted task.
std::array<KernelFn, 0x10000>& displacedKernels() {
    static std::array<KernelFn, 0x10000> kernels{};
    return kernels;
}
KernelTaskRecorder::NoteFn& noteFn() {
    static KernelTaskRecorder::NoteFn fn = nullptr;
    return fn;
}

// The registry hands out its slots read-only; the slots themselves are plain data.
KernelTableEntry* slotOf(uint32_t code) { return const_cast<KernelTableEntry*>(lookupKernel(uint16_t(code))); }

// The note runs before the displaced kernel, so it sees the task as that kernel is about to
// receive it. Jobs without the set-up bit are passed on unnoted, which keeps a task from being
// noted again for its tile jobs.
void notingKernel(KernelJob* job) {
    const KernelTask* task = job->task;
    if ((job->phase & PhaseSetup) != 0) noteFn()(task);
    if (KernelFn kernel = displacedKernels()[task->opCode & 0xFFFF]) kernel(job);
}

}  // namespace

KernelTaskRecorder::KernelTaskRecorder(std::span<const OpRange> ops, NoteFn note) {
    EXPECT_EQ(noteFn(), nullptr) << "one recorder at a time";
    noteFn() = note;
    for (const OpRange& range : ops) {
        for (uint32_t code = range.first; code < range.first + range.count; ++code) {
            KernelTableEntry* slot = slotOf(code);
            EXPECT_NE(slot, nullptr) << std::hex << code;
            if (slot == nullptr) continue;
            // The ranges must not share a code: a second visit would save notingKernel as the
            // displaced kernel, and it would then call itself without end.
            displacedKernels()[code] = slot->kernel;
            slot->kernel = notingKernel;
            displacedCodes_.push_back(uint16_t(code));
        }
    }
}

KernelTaskRecorder::~KernelTaskRecorder() {
    for (uint16_t code : displacedCodes_) slotOf(code)->kernel = displacedKernels()[code];
    noteFn() = nullptr;
}

std::array<uint8_t, 3> sizeAndFormatOf(const ImageBuffer* image) {
    return {image->log2Width, image->log2Height, image->format};
}

NotedTask noteImagesAndParams(const KernelTask* task) {
    NotedTask noted{};
    noted.opCode = task->opCode;
    noted.edgeMode = task->edgeMode;
    noted.output = task->output;
    for (int i = 0; i < 3; ++i) {
        noted.inputs[i] = task->inputs[i];
        noted.inputShape[i] = sizeAndFormatOf(task->inputs[i]);
    }
    std::memcpy(noted.params, task->parameters, sizeof(noted.params));
    return noted;
}

std::vector<uint8_t> pixelBytesOf(const ImageBuffer* image) {
    if (image == nullImage() || image->data == nullptr) return {};
    return std::vector<uint8_t>(image->data, image->data + imageByteSize(image));
}

std::optional<std::array<float, 8>> affineMatrixOf(const ImageBuffer* image) {
    if (image == nullImage() || image->data == nullptr) return std::nullopt;
    std::array<float, 8> matrix{};
    // Copies 32 bytes whatever the image's size, so the image must hold at least eight floats.
    std::memcpy(matrix.data(), image->data, sizeof(matrix));
    return matrix;
}

std::vector<const KernelTask*> liveTasks(const Context* context) {
    std::vector<const KernelTask*> tasks;
    for (const KernelTask* first = context->flushedBatches; first != nullptr; first = first->nextFlushedBatch) {
        for (const KernelTask* task = first; task != nullptr; task = task->batchNext) tasks.push_back(task);
    }
    // The batch being gathered is bounded by its count, so the link of its last task is not
    // followed.
    const KernelTask* task = context->kernelBatch.first;
    for (uint32_t i = 0; i < context->kernelBatch.count; ++i, task = task->batchNext) tasks.push_back(task);
    return tasks;
}

int32_t taskSlotsNaming(const Context* context, const ImageBuffer* image) {
    int32_t slots = 0;
    for (const KernelTask* task : liveTasks(context)) {
        // Counts slots, not tasks: a task with the image as output and as input 0 adds 2.
        slots += int32_t(task->output == image) + int32_t(task->inputs[0] == image) +
                 int32_t(task->inputs[1] == image) + int32_t(task->inputs[2] == image);
    }
    return slots;
}

}  // namespace velnorath::test
