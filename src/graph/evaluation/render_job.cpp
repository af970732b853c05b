#include "graph/evaluation/render_job.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_evaluation.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/output_conversion.h"
#include "image/simd.h"
#include "runtime/context.h"

namespace velnorath {

namespace {

constexpr uint64_t kJobAlignment = 8;

constexpr uint64_t roundUp8(uint64_t value) { return (value + 7) & ~uint64_t(7); }

std::atomic<OutputConverter> gOutputConverter{convertOutput};

uint64_t bypassAreaBytes(const Handle* handle) { return roundUp8(handle->bypassCount * sizeof(NodeBypassRecord)); }

const OutputRecord* outputRecords(const Handle* handle) { return handle->evaluation.layout.outputRecords; }

// Keeps the entries that name an output of the graph, in order; returns how many remain. Lists
// kept by reference are read only now, so their entries are checked here.
uint64_t keepValidOutputs(uint32_t* list, uint64_t count, uint64_t outputCount) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (list[i] < outputCount) list[kept++] = list[i];
    }
    return kept;
}

bool isIntegerValueType(uint32_t type) {
    return type == VelnorathTypeInt || type == VelnorathTypeInt2 || type == VelnorathTypeInt3 ||
           type == VelnorathTypeInt4;
}

// A result word of an integer output: a true comparison mask (all 32 bits set) reads 1, any other
// word is a float truncated toward zero.
uint32_t integerOutputWord(uint32_t word) {
    if (word == 0xFFFFFFFF) return 1;
    return uint32_t(truncateToInt32(std::bit_cast<float>(word)));
}

void callOutputReady(Handle* handle, uint32_t outputIndex, uint64_t userData) {
    auto callback = contextCallback<VelnorathOutputReadyCallback>(handle->context, VelnorathOutputReadyCallbackSlot);
    if (callback != nullptr) callback(handle, outputIndex, userData);
}

bool jobHasFailed(const RenderJob* job) {
    return job->handle->context->allocationFailures.load(std::memory_order_relaxed) != job->allocationFailuresAtStart;
}

// A job that failed leaves no node image behind that it may have computed without all its memory;
// the later render jobs mark again what they need, now that those images are gone.
void dropImagesOfFailedJob(RenderJob* job) {
    Handle* handle = job->handle;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) {
        GraphNodeState* state = &handle->nodeStates[i];
        if ((state->stateBits & (kNodeHostHeld | kNodeInProgress)) == 0) releaseNodeOutput(handle, state);
    }
    for (RenderJob* k = job->next; k != nullptr; k = k->next) {
        if ((k->flags & (JobInputChange | JobCompletionOnly)) == 0) markJobOutputs(k);
    }
}

// An image output; a failed job (or a conversion that failed) delivers the record without a buffer
// and with a mip count of 0, also for a node that got no image.
void deliverImageOutput(RenderJob* job, uint32_t outputIndex, const OutputRecord* record, ImageBuffer* image) {
    Handle* handle = job->handle;
    TextureRecord texture{};
    const VelnorathErrorCode converted =
        gOutputConverter.load(std::memory_order_relaxed)(handle, image, &texture, outputIndex, record->formatWord);
    if (converted != VelnorathSuccess || jobHasFailed(job)) {
        if (texture.buffer != nullptr) returnTextureBuffer(handle->context, texture.buffer);
        texture.buffer = nullptr;
        texture.mipCount = 0;
    }

    lockMutex(&handle->outputMutex);
    OutputState* state = &handle->outputStates[outputIndex];
    // An earlier delivery the host never took is replaced; its engine buffer would otherwise be lost.
    void* replaced = outputStateOf(state) == OutputReady ? state->texture.buffer : nullptr;
    state->texture = texture;
    setOutputState(state, OutputReady);
    unlockMutex(&handle->outputMutex);

    if (replaced != nullptr && replaced != texture.buffer) returnTextureBuffer(handle->context, replaced);
    callOutputReady(handle, outputIndex, job->userData);
}

void deliverNumericOutput(RenderJob* job, uint32_t outputIndex, const OutputRecord* record,
                          const GraphNodeState* node) {
    Handle* handle = job->handle;
    const bool integer = isIntegerValueType(record->valueType);
    lockMutex(&handle->outputMutex);
    OutputState* state = &handle->outputStates[outputIndex];
    setOutputState(state, OutputReady);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t word = node->valueResults[k];
        state->values[k] = integer ? integerOutputWord(word) : word;
    }
    unlockMutex(&handle->outputMutex);
    callOutputReady(handle, outputIndex, job->userData);
}

}  // namespace

uint64_t renderJobSize(const Handle* handle, uint32_t flags, uint64_t outputCount) {
    const uint64_t bits = nodeSetAreaBytes(handle->nodeCount);
    if ((flags & JobInputChange) != 0) {
        return sizeof(RenderJob) + kMaxInputChanges * sizeof(InputChangeEntry) + 2 * bits + bypassAreaBytes(handle);
    }
    return roundUp8(outputCount * sizeof(uint32_t)) + sizeof(RenderJob) + 3 * bits + bypassAreaBytes(handle);
}

RenderJob* allocateRenderJob(Handle* handle, uint32_t flags, void* block, const uint32_t* list, uint64_t count) {
    const bool prepared = block != nullptr;
    if (!prepared) {
        block = contextAlloc(handle->context, renderJobSize(handle, flags, count), kJobAlignment);
        if (block == nullptr) return nullptr;
    }
    auto* outputList = static_cast<uint32_t*>(block);
    if (list != nullptr) {
        std::memmove(outputList, list, count * sizeof(uint32_t));
    } else if (!prepared) {
        for (uint64_t i = 0; i < count; ++i) outputList[i] = uint32_t(i);
    }
    const uint64_t kept = keepValidOutputs(outputList, count, handle->outputCount);

    uint8_t* area = static_cast<uint8_t*>(block) + roundUp8(count * sizeof(uint32_t));
    auto* job = new (area) RenderJob{};
    job->flags = flags;
    job->handle = handle;
    job->block = block;
    job->outputList = outputList;
    job->outputCount = kept;

    const uint64_t bits = nodeSetAreaBytes(handle->nodeCount);
    area += sizeof(RenderJob);
    nodeSetInit(&job->neededNodes, reinterpret_cast<uint32_t*>(area), handle->nodeCount);
    area += bits;
    nodeSetInit(&job->outputNodes, reinterpret_cast<uint32_t*>(area), handle->nodeCount);
    area += bits;
    job->walkBits = reinterpret_cast<uint32_t*>(area);
    std::memset(area, 0, bits);
    area += bits;
    job->bypassRecords = reinterpret_cast<NodeBypassRecord*>(area);
    std::memset(area, 0, bypassAreaBytes(handle));
    return job;
}

RenderJob* allocateInputChangeJob(Handle* handle, void* block) {
    const uint64_t size = renderJobSize(handle, JobInputChange, 0);
    if (block == nullptr) block = contextAlloc(handle->context, size, kJobAlignment);
    if (block == nullptr) return nullptr;
    std::memset(block, 0, size);
    auto* job = new (block) RenderJob{};
    job->flags = JobInputChange;
    job->handle = handle;
    job->block = block;

    uint8_t* area = static_cast<uint8_t*>(block) + sizeof(RenderJob);
    job->changes = reinterpret_cast<InputChangeEntry*>(area);
    job->changeCount = 0;
    area += kMaxInputChanges * sizeof(InputChangeEntry);
    const uint64_t bits = nodeSetAreaBytes(handle->nodeCount);
    nodeSetInit(&job->neededNodes, reinterpret_cast<uint32_t*>(area), handle->nodeCount);
    area += bits;
    job->walkBits = reinterpret_cast<uint32_t*>(area);
    area += bits;
    job->bypassRecords = reinterpret_cast<NodeBypassRecord*>(area);
    return job;
}

void freeRenderJob(RenderJob* job) { contextFree(job->handle->context, job->block); }

void appendRenderJob(RenderJob* job) {
    RenderJob** tail = &job->handle->jobs;
    while (*tail != nullptr) tail = &(*tail)->next;
    job->next = nullptr;
    job->link = tail;
    *tail = job;
}

void unlinkRenderJob(RenderJob* job) {
    if (job->link != nullptr) {
        *job->link = job->next;
        if (job->next != nullptr) job->next->link = job->link;
    }
    freeRenderJob(job);
}

int compareOutputsByNode(const Handle* handle, uint32_t a, uint32_t b) {
    const OutputRecord* records = outputRecords(handle);
    const uint32_t na = records[a].node;
    const uint32_t nb = records[b].node;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

void sortOutputsByNode(RenderJob* job) {
    const Handle* handle = job->handle;
    // Ties by output index, so that the delivery order does not depend on the sort's internals.
    std::sort(job->outputList, job->outputList + job->outputCount, [handle](uint32_t a, uint32_t b) {
        const int byNode = compareOutputsByNode(handle, a, b);
        return byNode != 0 ? byNode < 0 : a < b;
    });
}

void markJobOutputs(RenderJob* job) {
    sortOutputsByNode(job);
    const OutputRecord* records = outputRecords(job->handle);
    for (uint64_t i = 0; i < job->outputCount; ++i) {
        const uint64_t node = records[job->outputList[i]].node;
        markNeededNodes(job, node);
        nodeSetInsert(&job->outputNodes, node);
    }
    job->outputCursor = 0;
    job->nodeCursor = 0;
}

void markJobOutputsAgain(RenderJob* job) {
    nodeSetClearAll(&job->neededNodes);
    const OutputRecord* records = outputRecords(job->handle);
    for (uint64_t i = job->outputCursor; i < job->outputCount; ++i) {
        markNeededNodes(job, records[job->outputList[i]].node);
    }
    job->stepFlags &= ~kStepRestartScan;
    job->nodeCursor = std::min(job->nodeCursor, job->neededNodes.first);
}

uint32_t scanToNextNode(RenderJob* job, uint64_t* node) {
    if (job->outputCursor >= job->outputCount) return ScanExhausted;
    Handle* handle = job->handle;
    const GraphLayout& layout = handle->evaluation.layout;
    const uint64_t target = outputRecords(handle)[job->outputList[job->outputCursor]].node;
    const bool restart = (job->stepFlags & kStepRestartScan) != 0;

    // The output list is sorted, so the cursor never passes the current output's node.
    uint64_t n = std::min(job->nodeCursor, target);
    bool evaluate = false;
    for (;; ++n) {
        // Inline nodes are evaluated inside their consumers. An inline node that is itself an output
        // has no consumer to do it, so it is evaluated where the scan reaches it.
        evaluate = nodeSetTest(&job->neededNodes, n) && (n == target || !isInlineGraphNode(layout, n)) &&
                   (!restart || (handle->nodeStates[n].evictionRank & kEvictionOnCurrentPath) != 0);
        if (evaluate || n == target) break;
    }
    job->nodeCursor = n;
    *node = n;
    return (evaluate ? uint32_t(ScanEvaluate) : 0u) | (n == target ? uint32_t(ScanOutputNode) : 0u);
}

VelnorathErrorCode stepRenderJob(RenderJob* job, uint32_t* done) {
    *done = 0;
    if ((job->flags & (JobInputChange | JobCompletionOnly)) != 0) {
        *done = 1;  // such jobs are reported by the render loop, never stepped
        return VelnorathSuccess;
    }
    if ((job->stepFlags & kStepStarted) == 0) {
        job->stepFlags |= kStepStarted;
        job->allocationFailuresAtStart = job->handle->context->allocationFailures.load(std::memory_order_relaxed);
    }
    uint64_t n = 0;
    const uint32_t scan = scanToNextNode(job, &n);
    if (scan == ScanExhausted) {
        *done = 1;
        if (jobHasFailed(job)) dropImagesOfFailedJob(job);
        return VelnorathSuccess;
    }
    Handle* handle = job->handle;
    GraphNodeState* state = &handle->nodeStates[n];
    state->stateBits |= kNodeInProgress;
    if ((scan & ScanEvaluate) != 0) evaluateNode(job, n, nullptr);
    if ((scan & ScanOutputNode) == 0) {
        state->stateBits &= uint16_t(~kNodeInProgress);
        job->nodeCursor = n + 1;
        return VelnorathSuccess;
    }

    if ((state->stateBits & kNodeHostHeld) != 0) reallocNodeOutput(handle, n);
    const OutputRecord* records = outputRecords(handle);
    bool restartNoted = false;
    while (job->outputCursor < job->outputCount) {
        const uint32_t outputIndex = job->outputList[job->outputCursor];
        const OutputRecord* record = &records[outputIndex];
        if (record->node != n) break;
        const bool last =
            job->outputCursor + 1 >= job->outputCount || records[job->outputList[job->outputCursor + 1]].node != n;
        if (last) nodeSetClearBit(&job->outputNodes, n);

        bool releaseAfter = false;
        if (record->valueType == VelnorathTypeImage) {
            releaseAfter = last && isNodeStillNeeded(job, n) == nullptr;
            // A node without an image (a kind without planner) or whose pixels the host still holds
            // (they could not be fetched back) has nothing to convert: the output is not delivered,
            // unless the job failed, which every output from then on reports.
            if (state->image != nullptr && (state->stateBits & kNodeHostHeld) == 0) {
                deliverImageOutput(job, outputIndex, record, state->image);
            } else if (jobHasFailed(job)) {
                deliverImageOutput(job, outputIndex, record, nullptr);
            }
        } else {
            deliverNumericOutput(job, outputIndex, record, state);
        }
        if (releaseAfter) {
            state->stateBits &= uint16_t(~kNodeInProgress);
            releaseNodeOutput(handle, state);
        }
        job->outputCursor += 1;
        if ((job->stepFlags & kStepRestartScan) != 0) {
            job->stepFlags &= ~kStepRestartScan;
            restartNoted = true;
        }
        if (last) break;
    }
    state->stateBits &= uint16_t(~kNodeInProgress);
    job->nodeCursor = restartNoted ? std::min(job->neededNodes.first, n + 1) : n + 1;
    return VelnorathSuccess;
}

OutputConverter replaceOutputConverter(OutputConverter converter) {
    return gOutputConverter.exchange(converter != nullptr ? converter : convertOutput);
}

}  // namespace velnorath
