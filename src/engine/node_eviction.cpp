#include "engine/node_eviction.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/node_release.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_evaluation.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/render_job.h"
#include "image/image.h"
#include "runtime/context.h"
#include "runtime/size_class_cache.h"

namespace velnorath {

namespace {

using Int128 = __int128;

constexpr uint64_t kSaturated = ~uint64_t(0);
// The size term of the recompute-value key stays exact in 128 bits up to this exponent; beyond it
// the power of two alone decides (no 64-bit cost bridges a gap of 2^64 or more).
constexpr uint32_t kExactKeyExponent = 64;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > kSaturated - a ? kSaturated : a + b; }

bool isHostHeld(const GraphNodeState* state) { return (state->stateBits & kNodeHostHeld) != 0; }
bool isInProgress(const GraphNodeState* state) { return (state->stateBits & kNodeInProgress) != 0; }
bool isRenderJob(const RenderJob* job) { return (job->flags & JobInputChange) == 0; }

uint16_t rankOf(const GraphNodeState* state) { return state->evictionRank & kEvictionRankMask; }
bool onCurrentPath(const GraphNodeState* state) { return (state->evictionRank & kEvictionOnCurrentPath) != 0; }
void setRank(GraphNodeState* state, uint16_t rank) {
    state->evictionRank = uint16_t((state->evictionRank & kEvictionOnCurrentPath) | rank);
}

uint16_t jobRankOf(const RenderJob* job) { return uint16_t((job->stepFlags & kJobRankMask) >> kJobRankShift); }
void setJobRank(RenderJob* job, uint16_t rank) {
    job->stepFlags = (job->stepFlags & ~kJobRankMask) | (uint32_t(rank) << kJobRankShift);
}

// 2^(low byte of sizeLog2): the size measure that the groups are totalled in.
uint64_t sizeMeasure(const GraphNodeState* state) {
    const uint32_t log2 = state->sizeLog2 & 0xFF;
    return log2 >= 64 ? kSaturated : uint64_t(1) << log2;
}

uint64_t nodeIndexOf(const Handle* handle, const GraphNodeState* state) { return uint64_t(state - handle->nodeStates); }

bool aboveLimit(const Handle* handle, int32_t which, uint64_t limit) {
    return budgetUsage(&handle->budget, which) > limit;
}

RenderJob* firstRenderJob(Handle* handle) {
    RenderJob* job = handle->jobs;
    while (job != nullptr && !isRenderJob(job)) job = job->next;
    return job;
}

// The job before this one, through the pointer that points at it: the previous job's next field,
// or the handle's list head for the first job.
RenderJob* previousJob(RenderJob* job) {
    if (job->link == nullptr || job->link == &job->handle->jobs) return nullptr;
    return reinterpret_cast<RenderJob*>(reinterpret_cast<uint8_t*>(job->link) - offsetof(RenderJob, next));
}

uint64_t currentOutputNode(const RenderJob* job) {
    const OutputRecord* records = job->handle->evaluation.layout.outputRecords;
    return records[job->outputList[job->outputCursor]].node;
}

// The job in which a released image is marked again: the job of its rank, except for the rank
// that the last jobs share, whose image goes to the job that needs it first.
RenderJob* jobToMark(Handle* handle, RenderJob* job, const GraphNodeState* state) {
    if (job == nullptr || rankOf(state) != kLastJobRank) return job;
    RenderJob* first = firstRenderJob(handle);
    return first != nullptr ? isNodeStillNeeded(first, nodeIndexOf(handle, state)) : nullptr;
}

// Releases one candidate's image, trims for usage A and marks the node again where it is needed.
void releaseCandidate(Handle* handle, RenderJob* job, GraphNodeState* state, int32_t which) {
    releaseNodeOutput(handle, state);
    if (which == UsageA) releaseIdleMemory(handle);
    if (RenderJob* marked = jobToMark(handle, job, state)) markNeededNodes(marked, nodeIndexOf(handle, state));
}

// The test of feedsCurrentPath. It recurses only through inline nodes the scan has passed; the graph
// check bounds how many inline producers one node's evaluation nests (kMaxInlineNesting), which
// bounds both the depth and the routes it follows.
bool feedsPath(RenderJob* job, uint64_t n, uint64_t t) {
    Handle* handle = job->handle;
    const GraphNodeState* states = handle->nodeStates;
    const GraphNodeState* state = &states[n];
    for (uint32_t k = 0; k < state->successorCount; ++k) {
        const uint64_t s = state->successors[k];
        if (s > t || s <= n) continue;
        const GraphNodeState* successor = &states[s];
        if (successor->evictionRank != kEvictionOnCurrentPath) continue;  // on the path with rank 0
        if (isHostHeld(successor) || successor->image != nullptr) continue;
        if (!consumesNode(job, s, n)) continue;
        // Once the scan has passed s, only an inline node, computed inside a consumer still to come,
        // can still take n's image to the output.
        if (s < job->nodeCursor && (!isInlineGraphNode(handle->evaluation.layout, s) || !feedsPath(job, s, t))) {
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace

// ---- Ordering ----------------------------------------------------------------------------------

int compareByRecomputeValue(const GraphNodeState* a, const GraphNodeState* b) {
    const uint32_t ea = a->sizeLog2 - std::min<uint32_t>(a->sizeLog2, 7);
    const uint32_t eb = b->sizeLog2 - std::min<uint32_t>(b->sizeLog2, 7);
    if (ea != eb && std::max(ea, eb) > kExactKeyExponent) return ea < eb ? -1 : 1;
    // key = 2^e - recomputeCost, in (-2^64, 2^64]: exact in 128 bits, so a saturated cost ranks as
    // the most expensive to recompute instead of wrapping into a cheap-looking key.
    const Int128 ka = (Int128(1) << std::min(ea, kExactKeyExponent)) - Int128(a->recomputeCost);
    const Int128 kb = (Int128(1) << std::min(eb, kExactKeyExponent)) - Int128(b->recomputeCost);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int compareBySizeDescending(const GraphNodeState* a, const GraphNodeState* b) {
    return a->sizeLog2 > b->sizeLog2 ? -1 : (a->sizeLog2 < b->sizeLog2 ? 1 : 0);
}

// Both orders are strict weak orders (ties broken by node order), so std::sort needs no allocation
// and cannot misorder.
void sortByRecomputeValue(GraphNodeState** candidates, uint64_t count) {
    std::sort(candidates, candidates + count, [](const GraphNodeState* a, const GraphNodeState* b) {
        const int order = compareByRecomputeValue(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

void sortBySizeDescending(GraphNodeState** candidates, uint64_t count) {
    std::sort(candidates, candidates + count, [](const GraphNodeState* a, const GraphNodeState* b) {
        const int order = compareBySizeDescending(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

bool isEvictable(const GraphNodeState* state, int32_t which) {
    return !isHostHeld(state) && state->image != nullptr && which == UsageA;
}

// ---- Release groups ----------------------------------------------------------------------------

void releaseNodeImageList(Handle* handle, RenderJob* job, GraphNodeState** candidates, uint64_t count, int32_t which) {
    for (uint64_t i = 0; i < count; ++i) releaseNodeOutput(handle, candidates[i]);
    if (which == UsageA) releaseIdleMemory(handle);
    if (job == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) {
        if (RenderJob* marked = jobToMark(handle, job, candidates[i])) {
            markNeededNodes(marked, nodeIndexOf(handle, candidates[i]));
        }
    }
}

void releaseImagesOfRank(Handle* handle, RenderJob* job, int32_t which, uint64_t limit, GraphNodeState** candidates,
                         uint64_t* count, uint16_t rank, uint64_t rankBytes) {
    if (rankBytes == 0) return;
    GraphNodeState** end = candidates + *count;
    // The group to the end of the list, where releases take it from.
    GraphNodeState** group =
        std::partition(candidates, end, [rank](const GraphNodeState* s) { return rankOf(s) != rank; });
    const uint64_t usage = budgetUsage(&handle->budget, which);
    if (usage <= limit) return;
    if (rankBytes >= usage - limit) {
        // Part of the group may do: the largest keys first, one at a time.
        sortByRecomputeValue(group, uint64_t(end - group));
        while (end > group && aboveLimit(handle, which, limit)) {
            --end;
            *count -= 1;
            releaseCandidate(handle, job, *end, which);
        }
        return;
    }
    // Even the whole group falls short: it goes without sorting.
    releaseNodeImageList(handle, job, group, uint64_t(end - group), which);
    *count = uint64_t(group - candidates);
}

// The jobs are walked from the last back to job through their link pointers: no recursion over a
// long job list.
void releaseImagesOfLaterJobs(RenderJob* job, int32_t which, uint64_t limit, GraphNodeState** candidates,
                              uint64_t* count) {
    if (job == nullptr) return;
    Handle* handle = job->handle;
    RenderJob* last = job;
    while (last->next != nullptr) last = last->next;
    for (RenderJob* k = last;; k = previousJob(k)) {
        if (isRenderJob(k) && aboveLimit(handle, which, limit)) {
            releaseImagesOfRank(handle, k, which, limit, candidates, count, jobRankOf(k), k->neededBytes);
        }
        if (k == job) break;
    }
}

// ---- The current output's path -----------------------------------------------------------------

// Each node is pushed once (it is marked as it is pushed) and only a node without image is pushed,
// while every candidate has an image: the stack, growing down from the top of the scratch array,
// never reaches the candidates at its start.
void markCurrentOutputPath(RenderJob* job, uint64_t n) {
    Handle* handle = job->handle;
    GraphNodeState* states = handle->nodeStates;
    GraphNodeState** stack = handle->evictionScratch;
    const uint64_t nodeCount = handle->nodeCount;
    uint64_t top = nodeCount;
    auto visit = [&](uint64_t x) {
        GraphNodeState* state = &states[x];
        if (onCurrentPath(state)) return;
        state->evictionRank |= kEvictionOnCurrentPath;
        if (isHostHeld(state) || state->image != nullptr) return;
        state->evictionRank = kEvictionOnCurrentPath;  // rank 0, on the path
        stack[--top] = state;
    };
    visit(n);
    while (top < nodeCount) {
        const uint64_t x = nodeIndexOf(handle, stack[top++]);
        uint32_t inputCount = 0;
        const uint32_t* inputs = effectivePredecessors(job, x, &inputCount);
        for (uint32_t k = 0; k < inputCount; ++k) {
            if (inputs[k] < nodeCount) visit(inputs[k]);
        }
    }
}

void refineCurrentPath(RenderJob* job, GraphNodeState** candidates, uint64_t count) {
    if (job->outputCursor >= job->outputCount) return;
    Handle* handle = job->handle;
    const uint64_t t = currentOutputNode(job);
    for (uint64_t i = 0; i < count; ++i) {
        GraphNodeState* c = candidates[i];
        if (onCurrentPath(c) && !feedsPath(job, nodeIndexOf(handle, c), t)) {
            c->evictionRank &= uint16_t(~kEvictionOnCurrentPath);
        }
    }
}

bool feedsCurrentPath(RenderJob* job, uint64_t n, uint64_t t) { return feedsPath(job, n, t); }

// ---- Eviction ----------------------------------------------------------------------------------

void evictCachedNodeImages(Handle* handle, int32_t which, uint64_t limit) {
    // The render jobs are ranked in list order; the first is the one being rendered.
    RenderJob* first = nullptr;
    uint32_t position = 0;
    for (RenderJob* job = handle->jobs; job != nullptr; job = job->next) {
        if (!isRenderJob(job)) continue;
        job->neededBytes = 0;
        setJobRank(job, uint16_t(std::min<uint32_t>(position, kLastJobRank)));
        position += position < kLastJobRank ? 1 : 0;
        if (first == nullptr) first = job;
    }
    // Nothing the engine caches counts against usage B: there are no candidates.
    GraphNodeState** candidates = handle->evictionScratch;
    if (which != UsageA || candidates == nullptr) return;

    // The candidates in node order, each with the rank of the first job that needs it.
    GraphNodeState* states = handle->nodeStates;
    uint64_t count = 0;
    uint64_t unneededBytes = 0;
    for (uint64_t n = 0; n < handle->nodeCount; ++n) {
        GraphNodeState* state = &states[n];
        if (!isEvictable(state, which) || isInProgress(state)) continue;
        RenderJob* needer = first != nullptr ? isNodeStillNeeded(first, n) : nullptr;
        if (needer != nullptr) {
            setRank(state, jobRankOf(needer));
            needer->neededBytes = saturatingAdd(needer->neededBytes, sizeMeasure(state));
        } else {
            setRank(state, kRankNotNeeded);
            unneededBytes = saturatingAdd(unneededBytes, sizeMeasure(state));
        }
        candidates[count++] = state;
    }

    // Images no pending job needs go first.
    releaseImagesOfRank(handle, nullptr, which, limit, candidates, &count, kRankNotNeeded, unneededBytes);
    if (!aboveLimit(handle, which, limit)) return;

    // Then the later jobs' images, the last job's first. A completion-only first job renders
    // nothing, so its own images go with them.
    if (count != 0 && first != nullptr) {
        RenderJob* later = (first->flags & JobCompletionOnly) != 0 ? first : first->next;
        releaseImagesOfLaterJobs(later, which, limit, candidates, &count);
    }

    // What is left belongs to the first job.
    if (!aboveLimit(handle, which, limit) || count == 0 || first == nullptr) return;
    if (first->outputCursor >= first->outputCount) return;

    // The current output's path is protected. The first eviction during an output marks it and
    // makes the job finish that output along it; later ones only drop marks that no longer hold.
    if ((first->stepFlags & kStepRestartScan) == 0) {
        // NOTE: every node's mark is cleared, not only those up to the output's node: a mark left
        // above it by an earlier output would protect an image nothing on this path needs.
        for (uint64_t n = 0; n < handle->nodeCount; ++n) states[n].evictionRank &= uint16_t(~kEvictionOnCurrentPath);
        markCurrentOutputPath(first, currentOutputNode(first));
        first->stepFlags |= kStepRestartScan;
    } else {
        refineCurrentPath(first, candidates, count);
    }

    // The first job's images for its later outputs.
    GraphNodeState** back =
        std::partition(candidates, candidates + count, [](const GraphNodeState* s) { return onCurrentPath(s); });
    const uint64_t frontCount = uint64_t(back - candidates);
    uint64_t backCount = count - frontCount;
    uint64_t backBytes = 0;
    for (uint64_t i = 0; i < backCount; ++i) backBytes = saturatingAdd(backBytes, sizeMeasure(back[i]));
    if (backBytes != 0) {
        releaseImagesOfRank(handle, first, which, limit, back, &backCount, 0, backBytes);
        count = frontCount + backCount;
    }

    // The path's images can only go to the host, largest first; an image a kernel task still
    // uses stays.
    if (!aboveLimit(handle, which, limit) || count == 0) return;
    if (contextCallback<VelnorathNodeBufferCallback>(handle->context, VelnorathNodeBufferCallbackSlot) == nullptr) {
        return;
    }
    sortBySizeDescending(candidates, count);
    for (uint64_t i = 0; i < count && aboveLimit(handle, which, limit); ++i) {
        if (handNodeImageToHost(handle, candidates[i]) && which == UsageA) releaseIdleMemory(handle);
    }
}

// ---- Context headroom --------------------------------------------------------------------------

bool hasContextHeadroom(Context* context, int32_t which, uint64_t bytes) {
    uint64_t room = 0;
    enterCriticalSection(&context->handleListLock);
    for (const Handle* handle = context->handles; handle != nullptr && room < bytes; handle = handle->nextHandle) {
        const uint64_t limit = budgetLimit(&handle->budget, which);
        const uint64_t usage = budgetUsage(&handle->budget, which);
        if (limit > usage) room = saturatingAdd(room, limit - usage);
    }
    leaveCriticalSection(&context->handleListLock);
    return room >= bytes;
}

}  // namespace velnorath
