/*
 * Counts the processors that the current settings leave open to kernel work.
 */
#include "runtime/runtime_handle.h"

#include "runtime/context.h"

namespace velnorath {

uint32_t countUsableWorkers(const RuntimeHandle* handle) {
    const uint64_t cores = handle->context->coreCount;
    uint32_t usable = 0;
    // The sizeof bound stops a larger coreCount reading past the array.
    for (uint64_t i = 0; i < cores && i < sizeof(handle->currentSettings.processors); ++i) {
        if (handle->currentSettings.processors[i] != kProcessorNotUsed) ++usable;
    }
    // Zero cores still give 1.
    return usable > 0 ? usable : 1;
}

}  // namespace velnorath
