// The exported handle functions. Graph loading is not built yet: HandleInit checks its arguments
// and then refuses every graph, so no handle exists and every other function answers a handle
// argument with InvalidHandle.
#include <velnorath/velnorath.h>

#include <cstdint>

namespace {

constexpr uintptr_t kGraphAlignment = 16;

}  // namespace

extern "C" {

VELNORATH_API VelnorathErrorCode velnorathHandleInit(VelnorathHandle** result, VelnorathContext* context,
                                                     const void* data, uint64_t /*size*/,
                                                     const VelnorathRuntimeSettings* /*settings*/) {
    if (result == nullptr) return VelnorathInvalidHandle;
    if (context == nullptr) return VelnorathInvalidContext;
    if (data == nullptr) return VelnorathInvalidArgument;
    if (reinterpret_cast<uintptr_t>(data) % kGraphAlignment != 0) return VelnorathDataNotAligned;
    return VelnorathMalformedGraph;
}

VELNORATH_API VelnorathErrorCode velnorathHandleRelease(VelnorathHandle*) { return VelnorathInvalidHandle; }

VELNORATH_API VelnorathErrorCode velnorathHandleTransferCache(VelnorathHandle*, VelnorathHandle*,
                                                              const VelnorathCacheMapRecord*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleSetMaxNodeSize(VelnorathHandle*, uint32_t, uint32_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleSetUserData(VelnorathHandle*, uint64_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetUserData(VelnorathHandle*, uint64_t*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathContext* velnorathHandleGetParentContext(VelnorathHandle*) { return nullptr; }

VELNORATH_API VelnorathErrorCode velnorathHandlePushOutputs(VelnorathHandle*, uint32_t, const uint32_t*, uint32_t,
                                                            uint64_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandlePushSetInput(VelnorathHandle*, uint32_t, uint32_t, VelnorathValueType,
                                                             const void*, uint64_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleFlush(VelnorathHandle*) { return VelnorathInvalidHandle; }

VELNORATH_API VelnorathErrorCode velnorathHandleStart(VelnorathHandle*, uint32_t) { return VelnorathInvalidHandle; }

VELNORATH_API VelnorathErrorCode velnorathHandleStop(VelnorathHandle*, uint32_t) { return VelnorathInvalidHandle; }

VELNORATH_API VelnorathErrorCode velnorathHandleSwitchHard(VelnorathHandle*, uint32_t, const VelnorathRuntimeSettings*,
                                                           const VelnorathRuntimeSettings*, uint32_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleSyncSetLabel(VelnorathHandle*, uint64_t) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleSyncGetLabel(VelnorathHandle*, uint64_t*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetState(VelnorathHandle*, uint64_t*, uint32_t*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputs(VelnorathHandle*, uint32_t, uint32_t, uint32_t, void*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetDesc(VelnorathHandle*, VelnorathGraphDesc*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetOutputDesc(VelnorathHandle*, uint32_t, VelnorathOutputDesc*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetInputDesc(VelnorathHandle*, uint32_t, VelnorathInputDesc*) {
    return VelnorathInvalidHandle;
}

VELNORATH_API VelnorathErrorCode velnorathHandleGetInputImageDesc(VelnorathHandle*, uint32_t,
                                                                  VelnorathInputImageRecord*) {
    return VelnorathInvalidHandle;
}

}  // extern "C"
