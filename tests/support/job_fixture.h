// A handle loaded from a graph written by the graph builder, with render and input-change jobs built
// the way the render loop builds them, and planners and an output converter that record what the
// engine asks of them. Shared by the job, evaluation and walk tests.
#pragma once

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <cstdint>
#include <vector>

#include "engine/handle.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/node_evaluation.h"
#include "graph/evaluation/output_conversion.h"
#include "graph/evaluation/render_job.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_encoders_late.h"
#include "runtime/context.h"
#include "runtime/node_buffers.h"

namespace velnorath::test {

using tools::Bytes;
using tools::GraphBuilder;
using tools::ParamValue;

// ---- Node records -------------------------------------------------------------------------------

inline tools::NodeHeadValues nodeHead(uint8_t log2Size, bool inlineNode, uint8_t precision = 0) {
    tools::NodeHeadValues head;
    head.log2Width = log2Size;
    head.log2Height = log2Size;
    head.precision = precision;
    head.inlineNode = inlineNode;
    return head;
}

// A node without inputs (uniform colour).
inline Bytes sourceNode(uint8_t log2Size = 4, bool color = false, bool inlineNode = false) {
    tools::UniformColorNode node;
    node.head = nodeHead(log2Size, inlineNode);
    node.color = color;
    return tools::encodeUniformColorNode(node);
}

// A node with one input (blur).
inline Bytes filterNode(uint32_t input, uint8_t log2Size = 4, bool color = false, bool inlineNode = false) {
    tools::BlurNode node;
    node.head = nodeHead(log2Size, inlineNode);
    node.color = color;
    node.input = input;
    return tools::encodeBlurNode(node);
}

// A node with two inputs (blend).
inline Bytes blendNode(uint32_t background, uint32_t foreground, ParamValue opacity = ParamValue::absent(),
                       uint8_t mode = 1, bool color = false, uint8_t log2Size = 4) {
    tools::BlendNode node;
    node.head = nodeHead(log2Size, false);
    node.color = color;
    node.background = background;
    node.foreground = foreground;
    node.opacity = opacity;
    node.blendMode = mode;
    return tools::encodeBlendNode(node);
}

// A record of a kind without decoder and planner (only its four head bytes).
inline Bytes reservedNode(uint8_t kind = 28) { return Bytes{kind, 0x44, 0, 0}; }

// ---- Recorders ----------------------------------------------------------------------------------

// What a planner saw of one input image while it planned.
struct InputSeen {
    bool present = false;
    uint8_t log2Width = 0, log2Height = 0, format = 0;
    bool allZero = false;  // had pixel memory, every byte 0
};

struct PlannedNode {
    uint32_t node;
    uint8_t kind;
    bool nested;  // planned inline, for a consumer
    ImageBuffer* inputs[3];
    InputSeen seen[3];
    ImageBuffer* result;
};

inline InputSeen seeInput(const ImageBuffer* image) {
    InputSeen seen;
    if (image == nullptr) return seen;
    seen.present = true;
    seen.log2Width = image->log2Width;
    seen.log2Height = image->log2Height;
    seen.format = image->format;
    seen.allZero = imageHasData(image);
    for (uint64_t i = 0; seen.allZero && i < imageByteSize(image); ++i) seen.allZero = image->data[i] == 0;
    return seen;
}

struct Delivery {
    uint32_t outputIndex;
    ImageBuffer* image;
    uint16_t formatWord;
    bool hadPixels;  // the image had its pixel memory when it was converted
};

struct Recorder {
    std::vector<PlannedNode> planned;
    std::vector<Delivery> deliveries;
    std::vector<uint32_t> readyOutputs;
    // What a planner saw of the transform fields of a bypassed node.
    TransformFields lastTransform{};

    static Recorder& instance() {
        static Recorder recorder;
        return recorder;
    }
    std::vector<uint32_t> plannedNodes() const {
        std::vector<uint32_t> nodes;
        for (const PlannedNode& p : planned) nodes.push_back(p.node);
        return nodes;
    }
};

// Plans a node into a cleared image of its own, as the default does, and records the call.
inline ImageBuffer* recordingPlanner(Context*, Handle* handle, NodeEvaluation* e) {
    PlannedNode p{e->node, e->params->head.kind, e->parent != nullptr, {}, {}, nullptr};
    for (uint32_t i = 0; i < 3; ++i) {
        p.inputs[i] = inputImageOf(e, i);
        p.seen[i] = seeInput(p.inputs[i]);
    }
    if ((p.kind & 0x7E) == KindTransformGray) Recorder::instance().lastTransform = e->params->transform;
    p.result = newClearedNodeImage(handle, &e->params->head);
    Recorder::instance().planned.push_back(p);
    return p.result;
}

// Delivers a 16-byte engine buffer per image output, so that the host's side can be counted.
inline VelnorathErrorCode recordingConverter(Handle* handle, ImageBuffer* image, TextureRecord* texture,
                                             uint32_t outputIndex, uint16_t formatWord) {
    Recorder::instance().deliveries.push_back({outputIndex, image, formatWord, imageHasData(image)});
    *texture = TextureRecord{};
    texture->buffer = contextAlloc(handle->context, 16, 16);
    texture->width = uint16_t(imageWidth(image));
    texture->height = uint16_t(imageHeight(image));
    texture->mipCount = 1;
    return VelnorathSuccess;
}

inline void recordOutputReady(VelnorathHandle*, uint32_t outputIndex, uint64_t) {
    Recorder::instance().readyOutputs.push_back(outputIndex);
}

// Installs the recording planner for every kind that has a planner and the recording converter,
// and puts the defaults back afterwards.
class RecordingPlanners {
public:
    RecordingPlanners() {
        Recorder::instance() = {};
        for (uint8_t kind = 0; kind < kNodeKindCount; ++kind) {
            previous_[kind] = nodePlanner(kind);
            if (previous_[kind] != nullptr) replaceNodePlanner(kind, recordingPlanner);
        }
        converter_ = replaceOutputConverter(recordingConverter);
    }
    ~RecordingPlanners() {
        for (uint8_t kind = 0; kind < kNodeKindCount; ++kind) replaceNodePlanner(kind, previous_[kind]);
        replaceOutputConverter(converter_);
    }
    RecordingPlanners(const RecordingPlanners&) = delete;
    RecordingPlanners& operator=(const RecordingPlanners&) = delete;

private:
    NodePlanner previous_[kNodeKindCount] = {};
    OutputConverter converter_ = nullptr;
};

// ---- The handle and its jobs --------------------------------------------------------------------

class JobFixture : public ::testing::Test {
public:
    void SetUp() override { ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }
    void TearDown() override {
        releaseHandle();
        if (context_ != nullptr) velnorathContextRelease(context_);
    }

    // Loads the graph into a fresh handle; false (with a test failure) when it is refused.
    bool load(const GraphBuilder& builder) {
        releaseHandle();
        blob_ = builder.build();
        const VelnorathErrorCode code = velnorathHandleInit(&handle_, context_, blob_.data(), blob_.size(), nullptr);
        EXPECT_EQ(code, VelnorathSuccess);
        return code == VelnorathSuccess;
    }

    void releaseHandle() {
        if (handle_ == nullptr) return;
        while (handle_->jobs != nullptr) unlinkRenderJob(handle_->jobs);
        waitForKernels();
        velnorathHandleRelease(handle_);
        handle_ = nullptr;
    }

    // A render job built as the render loop builds one: the bypass records from the job-time values
    // (after the queued input changes) or copied from the last job, linked at the tail, outputs
    // sorted and marked.
    RenderJob* pushOutputs(const std::vector<uint32_t>& outputs, uint64_t userData = 0) {
        RenderJob* job = allocateRenderJob(handle_, 0, nullptr, outputs.data(), outputs.size());
        job->userData = userData;
        prepareBypassRecords(job, /*renderJob=*/true);
        appendRenderJob(job);
        markJobOutputs(job);
        return job;
    }

    // The input change joins the last job when it is an input-change job with room, as the render
    // loop does.
    RenderJob* pushInputChange(uint64_t input, std::vector<uint32_t> words, uint64_t userData = 0) {
        RenderJob* last = lastJob();
        RenderJob* job = last;
        if (job == nullptr || (job->flags & JobInputChange) == 0 || job->changeCount >= kMaxInputChanges) {
            job = allocateInputChangeJob(handle_);
            prepareBypassRecords(job, /*renderJob=*/false);
            appendRenderJob(job);
        }
        EXPECT_TRUE(addInputChange(job, input, words.size(), words.data(), userData));
        return job;
    }

    // Steps the first job until it is done, then removes it; the number of steps.
    uint32_t runFirstJob() {
        RenderJob* job = handle_->jobs;
        uint32_t steps = 0;
        if ((job->flags & JobInputChange) != 0) {
            applyInputChangeJob(job);
        } else {
            uint32_t done = 0;
            while (done == 0) {
                EXPECT_EQ(stepRenderJob(job, &done), VelnorathSuccess);
                ++steps;
            }
        }
        unlinkRenderJob(job);
        return steps;
    }

    void waitForKernels() {
        finishNodeKernels(handle_);
        waitForWorkers(&context_->workerPool);
        releaseFinishedKernelTasks(handle_);
    }

    RenderJob* lastJob() const {
        RenderJob* job = handle_->jobs;
        while (job != nullptr && job->next != nullptr) job = job->next;
        return job;
    }

    GraphNodeState* node(uint64_t n) const { return &handle_->nodeStates[n]; }

    // The nodes of a set, ascending.
    static std::vector<uint32_t> members(const NodeSet& set) {
        std::vector<uint32_t> nodes;
        for (uint64_t n = 0; n < set.size; ++n) {
            if (nodeSetTest(&set, n)) nodes.push_back(uint32_t(n));
        }
        return nodes;
    }

    // Gives the node a cleared image of its own, as if an earlier job had computed it.
    void cacheImage(uint64_t n) {
        NodeParamHeader head{};
        head.log2Size = 0x44;
        node(n)->image = newClearedNodeImage(handle_, &head);
    }

    Context* context_ = nullptr;
    Handle* handle_ = nullptr;
    tools::GraphBlob blob_;

private:
    void prepareBypassRecords(RenderJob* job, bool renderJob) {
        if (renderJob) {
            // The input changes queued after the last render job go into the job-time values first,
            // so that the new job's bypass decisions see the values it will run with.
            RenderJob* trailing = nullptr;
            for (RenderJob* k = handle_->jobs; k != nullptr; k = k->next) {
                if ((k->flags & JobInputChange) == 0)
                    trailing = nullptr;
                else if (trailing == nullptr)
                    trailing = k;
            }
            if (trailing != nullptr) {
                for (RenderJob* k = trailing; k != nullptr; k = k->next) {
                    applyInputChanges(k, handle_->jobEvaluation.frame.values);
                }
                detectBypassNodes(job);
                return;
            }
        }
        if (RenderJob* last = lastJob()) {
            copyBypassRecords(job, last);
        } else {
            detectBypassNodes(job);
        }
    }
};

}  // namespace velnorath::test
