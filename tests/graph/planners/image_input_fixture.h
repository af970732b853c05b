// The fixture of the image input planner tests: the tasks they note, a host node reading a
// record, and the node planned as on the render thread and rendered to its pixels.
#pragma once

#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "graph/evaluation/job_builder.h"
#include "graph/planners/image_input_planning.h"
#include "image/image.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "support/host_bytes.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_images.h"

namespace velnorath::test {

struct ImageInputTask {
    uint32_t opCode;
    uint32_t edgeMode;
    const ImageBuffer* output;
    std::array<uint8_t, 3> outputShape;  // log2 width, log2 height, format
    const ImageBuffer* input;            // input 0
    const uint8_t* inputData;            // its pixel pointer when the task was queued
    std::array<uint8_t, 3> inputShape;
    uint8_t params[16];
    std::optional<std::array<float, 8>> matrix;  // of input 2
};

inline ImageInputTask noteImageInputTask(const KernelTask* task) {
    ImageInputTask noted{};
    noted.opCode = task->opCode;
    noted.edgeMode = task->edgeMode;
    noted.output = task->output;
    noted.outputShape = sizeAndFormatOf(task->output);
    noted.input = task->inputs[0];
    noted.inputData = task->inputs[0]->data;
    noted.inputShape = sizeAndFormatOf(task->inputs[0]);
    std::memcpy(noted.params, task->parameters, sizeof(noted.params));
    noted.matrix = affineMatrixOf(task->inputs[2]);
    return noted;
}

class ImageInputPlannerFixture : public PlannerTest<ImageInputTask> {
protected:
    explicit ImageInputPlannerFixture(std::span<const OpRange> ops) : PlannerTest(ops, noteImageInputTask) {}

    // A host node of the kind, precision and log2 size reading the record.
    void setHostNode(uint8_t kind, uint8_t precision, uint8_t log2Width, uint8_t log2Height,
                     const VelnorathInputImageRecord* record, std::array<float, 4> fallback = {}) {
        setHead(kind, precision, log2Width, log2Height);
        params_.imageInput.fromValues = 1;
        params_.imageInput.hostImage = reinterpret_cast<const uint8_t*>(record);
        params_.imageInput.valueWord = 16;
        std::memcpy(params_.imageInput.fallbackColor, fallback.data(), sizeof(params_.imageInput.fallbackColor));
    }
    ImageBuffer* plan() {
        ScopedMxcsrPolicy policy;  // as on the render thread: flush to zero, denormals are zero
        return planImageInput(context(), handle(), &evaluation_);
    }
    // Plans the node, runs its kernels and returns its pixels; the image is released.
    RowImage planPixels(std::array<uint8_t, 3>* shape = nullptr) {
        ImageBuffer* image = plan();
        EXPECT_NE(image, nullptr);
        if (image == nullptr) return RowImage();
        finishNodeKernels(handle());
        if (shape != nullptr) *shape = sizeAndFormatOf(image);
        RowImage pixels = imageHasData(image) ? readRowImage(image) : RowImage();
        dropImage(handle(), image);
        return pixels;
    }
    std::vector<uint32_t> opCodes() const {
        std::vector<uint32_t> ops;
        for (const ImageInputTask& t : queued()) ops.push_back(t.opCode);
        return ops;
    }
};

}  // namespace velnorath::test
