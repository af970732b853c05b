#include "graph/evaluation/dependency_walks.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/node_decoder.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/render_job.h"

namespace velnorath {

namespace {

constexpr uint32_t kBlendModeCopy = 0;
constexpr uint32_t kBlendModeLerpAll = 7;
constexpr uint32_t kBlendClipBits = kBlendFlagClipRect | kBlendFlagClipRects;

inline void setWalkBit(uint32_t* bits, uint64_t n) { bits[n >> 5] |= uint32_t(1) << (n & 31); }
inline void clearWalkBit(uint32_t* bits, uint64_t n) { bits[n >> 5] &= ~(uint32_t(1) << (n & 31)); }

bool hasValidImage(const GraphNodeState* state) {
    // A host-held image counts as valid: it is fetched back when it is needed.
    return state->image != nullptr || (state->stateBits & kNodeHostHeld) != 0;
}

// Whether a node that j wants must be evaluated by j: it has no valid image, or an earlier input
// change will invalidate it; not when an earlier render job will produce it (the last earlier job
// that holds it decides).
bool needsEvaluation(const RenderJob* job, uint64_t n) {
    bool need = !hasValidImage(&job->handle->nodeStates[n]);
    for (const RenderJob* k = job->handle->jobs; k != nullptr && k != job; k = k->next) {
        if (nodeSetTest(&k->neededNodes, n)) need = (k->flags & JobInputChange) != 0;
    }
    return need;
}

// The first later job that needs n gives it up when it is a render job: the image the earlier job
// produces stays cached for it.
void takeOverFromLaterJob(RenderJob* job, uint64_t n) {
    for (RenderJob* k = job->next; k != nullptr; k = k->next) {
        if (!nodeSetTest(&k->neededNodes, n)) continue;
        if ((k->flags & JobInputChange) == 0) nodeSetRemove(&k->neededNodes, n);
        return;
    }
}

// The forward decision of a flagged node decoded with the job-time values: the index of the
// predecessor it passes through unchanged, or -1 when it computes.
int forwardedPredecessor(const NodeParams& p) {
    const uint8_t kind = p.head.kind;
    auto noIntensity = [](float x) { return !(x < 0.0f) && !(x > 0.0f); };  // 0 or NaN
    switch (kind) {
        case KindBlendGray:
        case KindBlendColor: {
            const BlendFields& b = p.blend;
            if (!(b.opacity > 0.0f)) return 0;  // NaN included: the background alone
            const bool copyMode =
                b.blendMode == kBlendModeLerpAll || (b.blendMode == kBlendModeCopy && (kind & 1) == 0);
            if (b.opacity >= 1.0f && (b.blendFlags & kBlendClipBits) == 0 && copyMode) return 1;
            return -1;
        }
        case KindHeightWarpGray:
        case KindHeightWarpColor:
            return noIntensity(p.heightWarp.intensity) ? 0 : -1;
        case KindEmbossGray:
        case KindEmbossColor:
            return noIntensity(p.emboss.intensity) ? 0 : -1;
        case KindDirectionalWarpGray:
        case KindDirectionalWarpColor:
            return noIntensity(p.directionalWarp.intensity) ? 0 : -1;
        case KindGradientAlignedBlurGray:
        case KindGradientAlignedBlurColor:
            return noIntensity(p.gradientAlignedBlur.intensity) ? 0 : -1;
        default:
            return -1;
    }
}

// What a change of the input invalidates: its listed dependents and what consumes them, or every
// node for an input every node depends on.
void markChangedInputDependents(RenderJob* job, const InputRecord* input) {
    if (inputDependsOnAll(input)) {
        nodeSetFill(&job->neededNodes);
        return;
    }
    const uint32_t* dependents = inputDependents(input);
    const uint32_t count = inputListedDependents(input);
    for (uint32_t k = 0; k < count; ++k) {
        if (dependents[k] < job->handle->nodeCount) markDirtyNodes(job, dependents[k]);
    }
}

}  // namespace

bool isInlineGraphNode(const GraphLayout& layout, uint64_t node) {
    const uint64_t offset = layout.nodeOffsets[node];
    if (offset + 2 >= uint64_t(layout.blobEnd - layout.blobStart)) return false;
    return isInlineNode(layout.blobStart + offset);
}

void storeBypassParams(NodeBypassRecord* record, const NodeParamHeader* head) {
    static_assert(sizeof(NodeParamHeader) == sizeof(record->paramsHead) + sizeof(record->paramsWord));
    std::memcpy(record->paramsHead, head, sizeof(record->paramsHead));
    record->paramsWord = head->headerWords[3];
}

void loadBypassParams(const NodeBypassRecord* record, NodeParamHeader* head) {
    std::memcpy(head, record->paramsHead, sizeof(record->paramsHead));
    head->headerWords[3] = record->paramsWord;
}

NodeBypassRecord* bypassRecordOf(const RenderJob* job, uint64_t node) {
    const Handle* handle = job->handle;
    const uint32_t index = handle->nodeStates[node].bypassIndex;
    if (index == kNoBypassIndex || index >= handle->bypassCount || job->bypassRecords == nullptr) return nullptr;
    return &job->bypassRecords[index];
}

// A record narrows a node's inputs only when it lists one to three of them; an unfilled (zero)
// record, or one of a node with more inputs than it holds, leaves the predecessor list in force.
const uint32_t* effectivePredecessors(const RenderJob* job, uint64_t node, uint32_t* count) {
    const NodeBypassRecord* record = bypassRecordOf(job, node);
    if (record != nullptr && record->inputCount >= 1 && record->inputCount <= kBypassRecordInputs) {
        *count = record->inputCount;
        return record->inputs;
    }
    const GraphNodeState* state = &job->handle->nodeStates[node];
    *count = state->stateBits & kPredecessorCountMask;
    return state->predecessors;
}

bool consumesNode(const RenderJob* job, uint64_t s, uint64_t n) {
    const NodeBypassRecord* record = bypassRecordOf(job, s);
    if (record == nullptr || record->inputCount < 1 || record->inputCount > kBypassRecordInputs) return true;
    for (uint32_t i = 0; i < record->inputCount; ++i) {
        if (record->inputs[i] == n) return true;
    }
    return false;
}

void detectBypassNodes(RenderJob* job) {
    Handle* handle = job->handle;
    if (handle->bypassCount == 0 || job->bypassRecords == nullptr) return;
    NodeParams params;
    for (uint64_t i = 0; i < handle->nodeCount; ++i) {
        NodeBypassRecord* record = bypassRecordOf(job, i);
        if (record == nullptr) continue;
        const GraphNodeState* state = &handle->nodeStates[i];
        const uint32_t predecessors = state->stateBits & kPredecessorCountMask;
        *record = NodeBypassRecord{};
        record->inputCount = predecessors;
        std::copy_n(state->predecessors, std::min(predecessors, kBypassRecordInputs), record->inputs);

        if (decodeNode(&handle->jobEvaluation, i, &params) != NodeDecodeResult::Decoded) continue;
        const int forwarded = forwardedPredecessor(params);
        // Only an input the node has can be forwarded: a blend with one predecessor never forwards
        // its second.
        if (forwarded >= 0 && uint32_t(forwarded) < predecessors) {
            record->inputs[0] = state->predecessors[forwarded];
            record->inputCount = 1;
        }
        storeBypassParams(record, &params.head);
    }
}

void copyBypassRecords(RenderJob* to, const RenderJob* from) {
    const uint64_t count = to->handle->bypassCount;
    if (count == 0 || to->bypassRecords == nullptr || from->bypassRecords == nullptr) return;
    std::memcpy(to->bypassRecords, from->bypassRecords, count * sizeof(NodeBypassRecord));
}

// Predecessors have lower indices than their node, so the walk takes the highest frontier node
// each time: a node is reached only from higher ones and is expanded at most once.
void markNeededNodes(RenderJob* job, uint64_t n) {
    NodeSet* needed = &job->neededNodes;
    if (nodeSetTest(needed, n)) return;
    uint32_t* walk = job->walkBits;
    setWalkBit(walk, n);
    uint64_t floor = n;
    uint64_t below = n + 1;
    for (;;) {
        const uint64_t i = findPreviousSetBit(walk, floor, below);
        if (i == below) break;
        clearWalkBit(walk, i);
        below = i;
        if (nodeSetTest(needed, i) || !needsEvaluation(job, i)) continue;
        takeOverFromLaterJob(job, i);
        nodeSetInsert(needed, i);
        uint32_t count = 0;
        const uint32_t* inputs = effectivePredecessors(job, i, &count);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t p = inputs[k];
            if (p >= i || nodeSetTest(needed, p)) continue;
            setWalkBit(walk, p);
            floor = std::min<uint64_t>(floor, p);
        }
    }
}

// Successors have higher indices, so the walk takes the lowest frontier node each time.
void markDirtyNodes(RenderJob* job, uint64_t n) {
    NodeSet* dirty = &job->neededNodes;
    if (nodeSetTest(dirty, n)) return;
    const GraphNodeState* states = job->handle->nodeStates;
    uint32_t* walk = job->walkBits;
    setWalkBit(walk, n);
    uint64_t from = n;
    uint64_t ceiling = n + 1;
    for (;;) {
        const uint64_t i = findNextSetBit(walk, from, ceiling);
        if (i == ceiling) break;
        clearWalkBit(walk, i);
        from = i + 1;
        if (nodeSetTest(dirty, i)) continue;
        nodeSetInsert(dirty, i);
        const GraphNodeState* state = &states[i];
        for (uint32_t k = 0; k < state->successorCount; ++k) {
            const uint32_t s = state->successors[k];
            if (s <= i || nodeSetTest(dirty, s) || !consumesNode(job, s, i)) continue;
            setWalkBit(walk, s);
            ceiling = std::max<uint64_t>(ceiling, uint64_t(s) + 1);
        }
    }
}

bool addInputChange(RenderJob* job, uint64_t inputIndex, uint64_t wordCount, const uint32_t* words, uint64_t userData) {
    if (job->changeCount >= kMaxInputChanges) return false;
    Handle* handle = job->handle;
    const GraphLayout& layout = handle->evaluation.layout;
    if (inputIndex >= layout.inputCount) return false;
    const InputRecord* input = layout.inputRecords[inputIndex];

    InputChangeEntry* entry = &job->changes[job->changeCount++];
    *entry = InputChangeEntry{};
    entry->inputIndex = inputIndex;
    entry->valueOffset = input->valueOffset;
    // Never more words than the input's value has in the values area.
    entry->wordCount = std::min<uint64_t>({wordCount, 4, valueTypeWords(inputValueType(input))});
    if (words != nullptr) std::copy_n(words, entry->wordCount, entry->words);
    entry->userData = userData;
    markChangedInputDependents(job, input);
    return true;
}

void markInputChangesAgain(RenderJob* job) {
    nodeSetClearAll(&job->neededNodes);
    const GraphLayout& layout = job->handle->evaluation.layout;
    for (uint64_t i = 0; i < job->changeCount; ++i) {
        markChangedInputDependents(job, layout.inputRecords[job->changes[i].inputIndex]);
    }
}

void applyInputChanges(const RenderJob* job, uint32_t* values) {
    for (uint64_t i = 0; i < job->changeCount; ++i) {
        const InputChangeEntry& entry = job->changes[i];
        for (uint64_t k = 0; k < entry.wordCount; ++k) values[entry.valueOffset + k] = entry.words[k];
    }
}

void applyInputChangeJob(RenderJob* job) {
    Handle* handle = job->handle;
    applyInputChanges(job, handle->evaluation.frame.values);
    for (uint64_t i = 0; i < job->changeCount; ++i) {
        handle->inputUserData[job->changes[i].inputIndex] = job->changes[i].userData;
    }
    const NodeSet* dirty = &job->neededNodes;
    for (uint64_t n = findNextSetBit(dirty->bits, dirty->first, dirty->end); n < dirty->end;
         n = findNextSetBit(dirty->bits, n + 1, dirty->end)) {
        releaseNodeOutput(handle, &handle->nodeStates[n]);
    }
}

// One ascending pass: every predecessor comes before its node, so each node's nesting count is
// final when its consumers are reached; a count that passes the limit refuses the graph at once.
VelnorathErrorCode checkInlineDepth(const GraphLayout& layout, uint8_t* scratch) {
    const uint32_t* edges = layout.edges;
    uint64_t cursor = 0;
    for (uint64_t n = 0; n < layout.nodeCount; ++n) {
        const uint64_t count = layout.predecessorCounts[n] & kCountWordPredecessorMask;
        uint32_t nested = 0;
        for (uint64_t k = 0; k < count; ++k) {
            const uint32_t p = edges[cursor + k];
            if (p < n && isInlineGraphNode(layout, p)) nested += scratch[p];
            if (nested > kMaxInlineNesting) return VelnorathMalformedGraph;
        }
        cursor += count;
        // An inline node nests itself and everything nested under it inside its consumer.
        scratch[n] = isInlineGraphNode(layout, n) ? uint8_t(nested + 1) : 0;
    }
    return VelnorathSuccess;
}

}  // namespace velnorath
