/*
 * Wraps the font cache lookup in the handle mutex, so a lookup that inserts a font cannot overlap
 * other work done under that mutex.
 */
#include "graph/evaluation/handle_state.h"

namespace velnorath {

FontCacheEntry* findOrLoadFontLocked(Handle* handle, const uint8_t* data, uint32_t size, uint32_t fontId,
                                     uint32_t faceIndex) {
    RecursiveMutex* handleMutex = &handle->commands.mutex;
    lockMutex(handleMutex);
    FontCacheEntry* entry = findOrLoadFont(&handle->fontCache, handle->context, data, size, false, fontId, faceIndex);
    unlockMutex(handleMutex);
    return entry;
}

}  // namespace velnorath
