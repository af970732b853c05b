// What the engine installs once per process before the first context is made: the kernels of every
// family in the registry's tables, and the handle eviction step the memory budget calls.
#pragma once

namespace velnorath {

// Idempotent and safe to call from several threads at once; context initialisation calls it first.
void prepareEngineProcess();

}  // namespace velnorath
