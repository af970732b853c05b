/*
 * Counts the context's cores that a handle's processor settings leave usable, and tells whether
 * entry 0 is among them.
 */
#include "runtime/handle.h"

#include "runtime/context.h"

namespace velnorath {

namespace {
constexpr uint8_t kProcessorNotUsed = 1;
}  // namespace

uint32_t countUsableWorkers(const Handle* handle) {
    const uint64_t cores = handle->context->coreCount;
    uint32_t usable = 0;
    for (uint64_t i = 0; i < cores && i < sizeof(handle->currentSettings.processors); ++i) {
        if (handle->currentSettings.processors[i] != kProcessorNotUsed) ++usable;
    }
    // With every entry excluded the count is still 1, so work always has a worker.
    return usable > 0 ? usable : 1;
}

bool renderThreadUsable(const Handle* handle) { return handle->currentSettings.processors[0] != kProcessorNotUsed; }

}  // namespace velnorath
