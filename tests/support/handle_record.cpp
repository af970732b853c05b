#include "support/handle_record.h"

#include "pattern/font_cache.h"
#include "runtime/size_class_cache.h"

namespace velnorath::test {

VelnorathHandle* newHandleRecord(VelnorathContext* context) {
    VelnorathHandle* handle = new VelnorathHandle{};
    handle->context = context;
    // Linked newest first, as HandleInit links a handle: link is the pointer that points at it.
    handle->nextHandle = context->handles;
    handle->link = &context->handles;
    if (handle->nextHandle != nullptr) handle->nextHandle->link = &handle->nextHandle;
    context->handles = handle;
    initCommandQueue(&handle->commands, context);
    createMutex(&handle->outputMutex);
    initSizeClassCache(&handle->sizeClassCache, handle);
    initMemoryBudget(&handle->budget, handle);  // the settings are zero: no limits
    initFontCache(&handle->fontCache);
    return handle;
}

void deleteHandleRecord(VelnorathHandle* handle) {
    releaseFontCache(&handle->fontCache, handle->context);
    destroySizeClassCache(&handle->sizeClassCache);
    destroyMutex(&handle->outputMutex);
    destroyCommandQueue(&handle->commands);
    *handle->link = handle->nextHandle;
    if (handle->nextHandle != nullptr) handle->nextHandle->link = handle->link;
    delete handle;
}

}  // namespace velnorath::test
