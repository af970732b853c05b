// The cache transfer in its order: check everything and take every allocation first, so that a
// refusal changes nothing; then finish the context's kernel work, release the destination's images,
// hand the paired images over, copy values, invalidate, override, empty the source, move the budget
// usage, bring the job-time values and the pending jobs of both handles up to date and give the
// destination the source's fonts.
//
// Locks: the context's render lock throughout (both handles render with the context, and releasing
// images touches its pools and batch); each handle's mutex only around what a host thread may touch
// at the same time (its flags, its font cache), never both at once.
#include "engine/cache_transfer.h"

#include <cstring>

#include "engine/cache_map.h"
#include "engine/node_release.h"
#include "engine/render_loop.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/render_job.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "image/image.h"
#include "platform/mutex.h"
#include "runtime/context.h"
#include "runtime/cpu_features.h"
#include "runtime/node_buffers.h"
#include "runtime/size_class_cache.h"

namespace velnorath {
namespace {

uint32_t* liveValues(Handle* handle) { return handle->evaluation.frame.values; }

// Destination entries for the fonts the source owns now. A host thread may push fonts into either
// handle meanwhile (under its mutex), so each cache is touched only under its own.
bool reserveFontEntriesFor(Handle* destination, Handle* source, FontCacheEntry** reserved) {
    lockMutex(handleMutex(source));
    const uint32_t count = countOwnedFonts(&source->fontCache);
    unlockMutex(handleMutex(source));
    lockMutex(handleMutex(destination));
    const bool reservedAll = reserveFontEntries(&destination->fontCache, destination->context, count, reserved);
    unlockMutex(handleMutex(destination));
    return reservedAll;
}

// NOTE: fonts pushed into the source after the reservation are copied too while reserved entries
// last; an owned font that finds none stays the source's, as a transfer that cannot allocate leaves
// it.
void moveOwnedFonts(Handle* destination, Handle* source, FontCacheEntry* reserved) {
    lockMutex(handleMutex(source));
    FontCacheEntry* copies = copyOwnedFonts(&source->fontCache, &reserved);
    unlockMutex(handleMutex(source));
    lockMutex(handleMutex(destination));
    linkFontEntries(&destination->fontCache, copies);
    returnFontEntries(&destination->fontCache, destination->context, reserved);
    unlockMutex(handleMutex(destination));
}

// Each pair gives the destination node the source node's image and host-held bit. An engine-held
// image's pixel block belongs to the destination's size-class cache from now on: it returns there
// when the destination drops the image.
void handOverNodeImages(Handle* destination, Handle* source, const CacheMapLists& lists) {
    for (uint64_t i = 0; i < lists.nodePairCount; ++i) {
        GraphNodeState* to = &destination->nodeStates[lists.nodePairs[2 * i]];
        GraphNodeState* from = &source->nodeStates[lists.nodePairs[2 * i + 1]];
        // A destination node named by an earlier pair gives that image back rather than losing it.
        releaseNodeOutput(destination, to);
        ImageBuffer* image = from->image;
        const bool hostHeld = (from->stateBits & kNodeHostHeld) != 0;
        if (image != nullptr && !hostHeld && image->owned != 0 && image->data != nullptr) {
            adoptSizeClassBuffer(&destination->sizeClassCache, image->data);
        }
        to->image = image;
        to->stateBits = uint16_t((to->stateBits & ~kNodeHostHeld) | (from->stateBits & kNodeHostHeld));
        from->image = nullptr;
        from->stateBits = uint16_t(from->stateBits & ~kNodeHostHeld);
    }
}

// As many words as the destination input's ValueType has, from the source's live values.
void copyValuePairs(Handle* destination, Handle* source, const CacheMapCheck& check) {
    const CacheMapLists& lists = check.lists;
    for (uint64_t i = 0; i < lists.valuePairCount; ++i) {
        const uint32_t to = lists.valuePairs[2 * i];
        const uint32_t from = lists.valuePairs[2 * i + 1];
        std::memcpy(liveValues(destination) + to, liveValues(source) + from,
                    sizeof(uint32_t) * valuePairWords(&check, to));
    }
}

// An entry whose expected words differ from the source's live values (the first difference
// decides) invalidates its nodes, or releases every destination image for n = 0xFFF.
void applyConditionalList(Handle* destination, Handle* source, const CacheMapLists& lists) {
    const uint32_t* values = liveValues(source);
    for (uint64_t at = 0; at < lists.conditionalWords;) {
        const CacheMapEntry entry = conditionalEntry(lists, at);
        at = entry.next;
        bool differs = false;
        for (uint32_t k = 0; k < entry.valueCount && !differs; ++k) {
            differs = values[entry.valueOffset + k] != entry.values[k];
        }
        if (!differs) continue;
        if (entry.nodeCount == kConditionalEveryNode) {
            releaseAllNodeOutputs(destination);
            continue;
        }
        for (uint32_t k = 0; k < entry.nodeCount; ++k) invalidateNodeAndSuccessors(destination, entry.nodes[k]);
    }
}

void applyOverrideList(Handle* destination, const CacheMapLists& lists) {
    for (uint64_t at = 0; at < lists.overrideWords;) {
        const CacheMapEntry entry = overrideEntry(lists, at);
        at = entry.next;
        std::memcpy(liveValues(destination) + entry.valueOffset, entry.values, sizeof(uint32_t) * entry.valueCount);
    }
}

// The source keeps no image and no idle buffer; what its usage still counts are the blocks of the
// images it handed over.
void emptySource(Handle* source) {
    releaseAllNodeOutputs(source);
    // Its spare buffers go back to the source's cache, which is emptied next.
    if (source->scatterScheduler != nullptr) {
        releaseScatterScheduler(source->scatterScheduler, source);
        source->scatterScheduler = nullptr;
    }
    releaseSizeClassCache(&source->sizeClassCache);
}

// The usage of the handed-over blocks moves with them. It is added to the destination's, whose
// idle buffers are still counted there.
void moveBudgetUsage(Handle* destination, Handle* source) {
    destination->budget.usageA += source->budget.usageA;
    destination->budget.usageB += source->budget.usageB;
    source->budget.usageA = 0;
    source->budget.usageB = 0;
}

// The jobs a handle has built (a synchronous Start that paused, a Stop between nodes) were marked
// against its images and values before the transfer, and a later Start continues them. In list
// order, with the job-time values built up as the loop builds them (the live values, then each
// input change that will be applied: render_loop.cpp), every job decides its pass-through nodes
// again with the values it will run with; an input change marks again what it invalidates, and a
// render job what its outputs still to come need, so that it evaluates again the nodes whose images
// the transfer dropped. A completion-only job marks nothing.
void refreshPendingJobs(Handle* handle) {
    uint32_t* jobValues = handle->jobEvaluation.frame.values;
    std::memcpy(jobValues, liveValues(handle), parameterValuesBytes(&handle->evaluation.layout));
    for (RenderJob* job = handle->jobs; job != nullptr; job = job->next) {
        if ((job->flags & JobCompletionOnly) != 0) continue;
        detectBypassNodes(job);
        if ((job->flags & JobInputChange) != 0) {
            markInputChangesAgain(job);
            applyInputChanges(job, jobValues);
        } else {
            markJobOutputsAgain(job);
        }
    }
}

VelnorathErrorCode transferLocked(Handle* destination, Handle* source, const VelnorathCacheMapRecord* map) {
    if (handleBusy(destination) || handleBusy(source)) return VelnorathHandleRunning;

    Context* context = destination->context;
    CacheMapCheck check;
    const VelnorathErrorCode code =
        checkCacheMap(context, destination->evaluation.layout, source->evaluation.layout, map, &check);
    if (code != VelnorathSuccess) return code;
    FontCacheEntry* reserved = nullptr;
    if (!reserveFontEntriesFor(destination, source, &reserved)) {
        releaseCacheMapCheck(context, &check);
        return VelnorathOutOfMemory;
    }

    // Kernels still queued or running may be the context's other handles', run here as worker 0.
    {
        ScopedMxcsrPolicy policy;
        finishNodeKernels(source);
    }
    releaseAllNodeOutputs(destination);
    handOverNodeImages(destination, source, check.lists);
    copyValuePairs(destination, source, check);
    for (uint64_t i = 0; i < check.lists.invalidatedCount; ++i) {
        invalidateNodeAndSuccessors(destination, check.lists.invalidated[i]);
    }
    applyConditionalList(destination, source, check.lists);
    applyOverrideList(destination, check.lists);
    emptySource(source);
    moveBudgetUsage(destination, source);
    refreshPendingJobs(destination);
    refreshPendingJobs(source);
    moveOwnedFonts(destination, source, reserved);

    releaseCacheMapCheck(context, &check);
    return VelnorathSuccess;
}

}  // namespace

VelnorathErrorCode transferCache(Handle* destination, Handle* source, const VelnorathCacheMapRecord* map) {
    RecursiveMutex* renderLock = &destination->context->renderLock;
    // Inside a render pass the context's batch holds another node's kernels half planned.
    if (mutexHeldByCurrentThread(renderLock)) return VelnorathContextBusy;
    lockMutex(renderLock);
    const VelnorathErrorCode code = transferLocked(destination, source, map);
    unlockMutex(renderLock);
    return code;
}

}  // namespace velnorath
