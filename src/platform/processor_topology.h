// The number of processor cores among the CPUs this process may run on.
#pragma once

#include <cstdint>

namespace velnorath {

// Physical cores (not hardware threads) of the CPUs in the process's affinity set, as the kernel's
// CPU topology reports them; 0 when none could be counted.
uint32_t countProcessorCores();

// Tests make countProcessorCores return a given count (0 included) until the override is cleared.
void overrideProcessorCoreCount(uint32_t count);
void clearProcessorCoreCountOverride();

}  // namespace velnorath
