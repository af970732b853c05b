#include "pattern/font_cache.h"

namespace velnorath {

void initFontCache(FontCache* cache) {
    initBlockPool(&cache->entries, sizeof(FontCacheEntry), kFontEntriesPerChunk);
    cache->first = nullptr;
}

void releaseFontCache(FontCache* cache, Context* context) {
    for (FontCacheEntry* entry = cache->first; entry != nullptr;) {
        FontCacheEntry* next = entry->next;
        if (entry->ownsData) contextFree(context, const_cast<unsigned char*>(entry->fontInfo.library.data));
        blockPoolFree(&cache->entries, context, entry);
        entry = next;
    }
    cache->first = nullptr;
    freeAllBlocks(&cache->entries, context);
}

}  // namespace velnorath
