// The part of a handle that the runtime works with: the context it renders with, the size-class
// cache its pixel memory comes from, the memory budget that cache counts against, and the settings
// in force (the processors kernel work may use, the memory limits). The handle record
// (graph/evaluation/handle_state.h) is built on it, so a Handle* converts to a RuntimeHandle*.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "runtime/size_class_cache.h"

namespace velnorath {

struct RuntimeHandle {
    VelnorathContext* context;
    SizeClassCache sizeClassCache;
    MemoryBudget budget;
    VelnorathRuntimeSettings currentSettings;
};

// A processor byte of the settings with this value keeps kernel work off that processor.
inline constexpr uint8_t kProcessorNotUsed = 1;

// Workers that kernel work is spread over: the processor bytes not equal to 1 among the first
// coreCount bytes of the current settings, at least 1.
uint32_t countUsableWorkers(const RuntimeHandle* handle);

}  // namespace velnorath
