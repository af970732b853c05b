// The exported handle lifecycle, result and description functions: argument checks in their
// documented order, then the runtime.
#include <velnorath/velnorath.h>

#include <cstdint>
#include <initializer_list>

#include "engine/cache_transfer.h"
#include "engine/handle.h"
#include "engine/handle_query.h"
#include "engine/render_loop.h"
#include "platform/mutex.h"
#include "runtime/context.h"

namespace velnorath {
namespace {

constexpr uintptr_t kGraphAlignment = 16;

// The checks of a description query by index, in their documented order: the handle, the index
// against the layout's count (outputs or inputs), then the record to fill.
VelnorathErrorCode checkIndexedQuery(const Handle* handle, uint64_t GraphLayout::*count, uint32_t index,
                                     const void* desc) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (index >= handle->evaluation.layout.*count) return VelnorathIndexOutOfRange;
    if (desc == nullptr) return VelnorathInvalidArgument;
    return VelnorathSuccess;
}

}  // namespace
}  // namespace velnorath

using namespace velnorath;

extern "C" {

VELNORATH_API VelnorathErrorCode velnorathHandleInit(VelnorathHandle** result, VelnorathContext* context,
                                                     const void* data, uint64_t size,
                                                     const VelnorathRuntimeSettings* settings) {
    if (result == nullptr) return VelnorathInvalidHandle;
    if (context == nullptr) return VelnorathInvalidContext;
    if (data == nullptr) return VelnorathInvalidArgument;
    if (reinterpret_cast<uintptr_t>(data) % kGraphAlignment != 0) return VelnorathDataNotAligned;
    return initHandle(context, result, data, size, settings);
}

VELNORATH_API VelnorathErrorCode velnorathHandleRelease(VelnorathHandle* handle) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    // A callback of the handle's own render loop may still be on the stack while the loop ends.
    if (handleBusy(handle)) return VelnorathHandleRunning;
    // Inside a render pass of the context its batch holds the rendering handle's kernels, which
    // the release would discard.
    if (mutexHeldByCurrentThread(&handle->context->renderLock)) return VelnorathContextBusy;
    releaseHandle(handle);
    return VelnorathSuccess;
}

// Handles of two contexts are refused with the handle checks: images would go back to the other
// context's record pools and pixel blocks be freed through the other context's callbacks.
VELNORATH_API VelnorathErrorCode velnorathHandleTransferCache(VelnorathHandle* destination, VelnorathHandle* source,
                                                              const VelnorathCacheMapRecord* map) {
    if (destination == nullptr || source == nullptr || destination == source) return VelnorathInvalidHandle;
    if (destination->context != source->context) return VelnorathInvalidHandle;
    if (map == nullptr) return VelnorathInvalidArgument;
    return transferCache(destination, source, map);
}

// NOTE: no lock (relaxed atomic stores): a running render loop may decode with the old maxima until
// it next reads them, and per-worker evaluation copies made before keep theirs.
VELNORATH_API VelnorathErrorCode velnorathHandleSetMaxNodeSize(VelnorathHandle* handle, uint32_t log2Width,
                                                               uint32_t log2Height) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (log2Width > kMaxNodeLog2Size || log2Height > kMaxNodeLog2Size) return VelnorathInvalidArgument;
    for (EvaluationContext* evaluation : {&handle->evaluation, &handle->jobEvaluation}) {
        setMaxNodeLog2Size(evaluation, log2Width, log2Height);
    }
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleSetUserData(VelnorathHandle* handle, uint64_t value) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    handle->userData = value;
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetUserData(VelnorathHandle* handle, uint64_t* value) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (value == nullptr) return VelnorathInvalidArgument;
    *value = handle->userData;
    return VelnorathSuccess;
}

VELNORATH_API VelnorathContext* velnorathHandleGetParentContext(VelnorathHandle* handle) {
    return handle != nullptr ? handle->context : nullptr;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputs(VelnorathHandle* handle, uint32_t flags, uint32_t first,
                                                           uint32_t count, void* out) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    const OutputSelection selection = selectOutputs(handle, flags, first, count);
    if (selection.result != VelnorathSuccess) return selection.result;
    if (out == nullptr) return VelnorathInvalidArgument;
    return takeOutputs(handle, flags, selection, out);
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetDesc(VelnorathHandle* handle, VelnorathGraphDesc* desc) {
    if (handle == nullptr) return VelnorathInvalidHandle;
    if (desc == nullptr) return VelnorathInvalidArgument;
    describeGraph(handle, desc);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputDesc(VelnorathHandle* handle, uint32_t index,
                                                              VelnorathOutputDesc* desc) {
    const VelnorathErrorCode checked = checkIndexedQuery(handle, &GraphLayout::outputCount, index, desc);
    if (checked != VelnorathSuccess) return checked;
    describeOutput(handle, index, desc);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetInputDesc(VelnorathHandle* handle, uint32_t index,
                                                             VelnorathInputDesc* desc) {
    const VelnorathErrorCode checked = checkIndexedQuery(handle, &GraphLayout::inputCount, index, desc);
    if (checked != VelnorathSuccess) return checked;
    describeInput(handle, index, desc);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetInputImageDesc(VelnorathHandle* handle, uint32_t index,
                                                                  VelnorathInputImageRecord* desc) {
    const VelnorathErrorCode checked = checkIndexedQuery(handle, &GraphLayout::inputCount, index, desc);
    if (checked != VelnorathSuccess) return checked;
    return describeInputImage(handle, index, desc);
}

}  // extern "C"
