/*
 * Registers the kernels, then passes the runtime its image eviction as a function pointer.
 */
#include "engine/engine_setup.h"

#include "engine/kernel_registration.h"
#include "engine/node_release.h"
#include "runtime/size_class_cache.h"

namespace velnorath {

void prepareEngineProcess() {
    registerAllKernels();
    setHandleEviction(&evictHandleImages);
}

}  // namespace velnorath
