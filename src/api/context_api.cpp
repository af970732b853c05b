// The exported context functions: argument checks in their documented order, then the runtime.
#include <velnorath/velnorath.h>

#include "engine/engine_setup.h"
#include "runtime/context.h"

namespace velnorath {
namespace {

// Keeps the high 16 bits, so the low 16 bits never cause a refusal: 0x1000B masks to 0x10000 and
// passes, while 0x20000 stays 0x20000 and is turned away.
constexpr uint32_t kApiVersionFamilyMask = 0xFFFF0000;
constexpr uint32_t kApiVersionFamily = 0x10000;

}  // namespace
}  // namespace velnorath

using namespace velnorath;

extern "C" {

VELNORATH_API VelnorathErrorCode velnorathContextInitImpl(VelnorathContext** result, void* /*ignored*/,
                                                          uint32_t apiVersion, uint32_t flags) {
    if (result == nullptr) return VelnorathInvalidArgument;
    if ((apiVersion & kApiVersionFamilyMask) != kApiVersionFamily) return VelnorathApiVersionMismatch;
    // Just the two extremes pass, no bits or all bits set; a value such as 1 is refused.
    if (flags != 0 && flags != 0xFFFFFFFF) return VelnorathInvalidInitFlags;
    // Runs after the argument checks, so a refused call leaves the process setup untouched, and
    // before the context is acquired.
    prepareEngineProcess();
    return acquireContext(result, apiVersion);
}

VELNORATH_API VelnorathErrorCode velnorathContextInit(VelnorathContext** result, void* ignored) {
    return velnorathContextInitImpl(result, ignored, VELNORATH_API_VERSION_DEFAULT, 0xFFFFFFFF);
}

VELNORATH_API VelnorathErrorCode velnorathContextRelease(VelnorathContext* context) {
    Context* live = findLiveContext(context);
    if (live == nullptr) return VelnorathInvalidContext;
    return releaseContext(live);
}

VELNORATH_API VelnorathErrorCode velnorathContextSetCallback(VelnorathContext* context, VelnorathCallbackSlot slot,
                                                             void* function) {
    if (context == nullptr) return VelnorathInvalidContext;
    // The slot type is signed, so the lower bound needs its own test. Slots 0 to 12 pass,
    // including the reserved 1 and 7, which are merely stored.
    if (slot < 0 || slot >= VelnorathCallbackSlotCount) return VelnorathInvalidArgument;
    // Release order lets a thread that loads the pointer with acquire also see what the host wrote
    // before installing it. A null function is stored like any other value.
    context->callbacks[slot].store(function, std::memory_order_release);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathContextMemoryFree(VelnorathContext* context, void* block) {
    if (context == nullptr) return VelnorathInvalidContext;
    contextFree(context, block);
    return VelnorathSuccess;
}

// Textures go back before their context: a released context's texture cache and its lock are
// gone, so a pointer to a free slot is refused as ContextRelease refuses it.
VELNORATH_API VelnorathErrorCode velnorathContextTextureRelease(VelnorathContext* context,
                                                                VelnorathTextureRecord* texture) {
    Context* live = findLiveContext(context);
    if (live == nullptr) return VelnorathInvalidContext;
    // A null buffer is what a record holds when the host supplied the level buffers or the output
    // was delivered failed, so there is no engine buffer to give back.
    if (texture == nullptr || texture->buffer == nullptr) return VelnorathInvalidArgument;
    returnTextureBuffer(live, texture->buffer);
    return VelnorathSuccess;
}

VELNORATH_API VelnorathErrorCode velnorathContextRestoreStates(VelnorathContext* context) {
    if (context == nullptr) return VelnorathInvalidContext;
    // Only reports the flag and leaves it set, so repeating the call does not clear the error.
    if (context->statesLost != 0) return VelnorathStatesLost;
    return VelnorathSuccess;
}

VELNORATH_API void* velnorathContextGetOpaqueGraphicsDevice(VelnorathContext* /*context*/) { return nullptr; }

}  // extern "C"
