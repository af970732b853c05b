#include "pattern/font_cache.h"

#include <cstring>

#include "pattern/font_validation.h"
#include "platform/mutex.h"

namespace velnorath {
namespace {

const uint8_t* entryData(const FontCacheEntry* entry) { return entry->fontInfo.library.data; }

// The same font bytes: the same size and, unless they are the same memory, the same contents.
bool holdsBytes(const FontCacheEntry* entry, const uint8_t* data, uint32_t size) {
    if (entry->dataSize != size) return false;
    const uint8_t* own = entryData(entry);
    return size == 0 || own == data || std::memcmp(own, data, size) == 0;
}

// Validates the face, then lets the library initialise it; 0 for bytes that fail either.
uint32_t loadFace(FontInfo* font, const uint8_t* data, uint32_t size, uint32_t faceIndex) {
    font->library = {};
    font->library.data = const_cast<uint8_t*>(data);
    font->inverseLineHeight = 0.0f;
    if (validateFontData(data, size, faceIndex) != FontDataValid) return 0;
    const int32_t result = initTrueTypeFont(font, data, fontFaceOffset(data, size, faceIndex));
    font->library.data = const_cast<uint8_t*>(data);
    return result != 0 ? 1 : 0;
}

}  // namespace

void initFontCache(FontCache* cache) {
    initBlockPool(&cache->entries, sizeof(FontCacheEntry), kFontEntriesPerChunk);
    cache->first = nullptr;
}

void releaseFontCache(FontCache* cache, Context* context) {
    for (FontCacheEntry* entry = cache->first; entry != nullptr;) {
        FontCacheEntry* next = entry->next;
        if (entry->ownsData) contextFree(context, const_cast<uint8_t*>(entryData(entry)));
        blockPoolFree(&cache->entries, context, entry);
        entry = next;
    }
    cache->first = nullptr;
    freeAllBlocks(&cache->entries, context);
}

FontCacheEntry* findOrLoadFont(FontCache* cache, Context* context, const uint8_t* data, uint32_t size, bool copyData,
                               uint32_t fontId, uint32_t faceIndex) {
    FontCacheEntry* sibling = nullptr;
    for (FontCacheEntry* entry = cache->first; entry != nullptr; entry = entry->next) {
        if (entry->fontId != fontId) continue;
        if (data != nullptr && !holdsBytes(entry, data, size)) continue;  // another font under this id
        if (entry->faceIndex == faceIndex) return entry->initResult != 0 ? entry : nullptr;
        sibling = entry;  // the last one met, the oldest, counts
    }
    if (data == nullptr) return nullptr;

    auto* entry = static_cast<FontCacheEntry*>(blockPoolAlloc(&cache->entries, context));
    if (entry == nullptr) return nullptr;
    const uint8_t* bytes = data;
    uint32_t ownsData = 0;
    if (sibling != nullptr) {
        bytes = entryData(sibling);
    } else if (copyData) {
        // NOTE: the host's bytes need not outlive the call, so an empty font keeps no pointer to them.
        bytes = nullptr;
        if (size != 0) {
            auto* copy = static_cast<uint8_t*>(contextAlloc(context, size, kFontDataAlignment));
            if (copy == nullptr) {
                blockPoolFree(&cache->entries, context, entry);
                return nullptr;
            }
            std::memcpy(copy, data, size);
            bytes = copy;
            ownsData = 1;
        }
    }

    entry->initResult = loadFace(&entry->fontInfo, bytes, size, faceIndex);
    entry->fontId = fontId;
    entry->faceIndex = faceIndex;
    entry->ownsData = ownsData;
    entry->dataSize = size;
    entry->next = cache->first;
    cache->first = entry;
    return entry->initResult != 0 ? entry : nullptr;
}

bool transferOwnedFonts(Context* context, FontCache* destination, FontCache* source) {
    bool movedAll = true;
    FontCacheEntry* movedFirst = nullptr;  // the moved entries, group by group
    FontCacheEntry** movedTail = &movedFirst;

    for (FontCacheEntry* owner = source->first; owner != nullptr;) {
        if (!owner->ownsData) {
            owner = owner->next;
            continue;
        }
        // The group: the owner and every entry using its bytes. Destination blocks for all of them
        // first, so that the group moves whole or not at all.
        const uint8_t* bytes = entryData(owner);
        uint32_t groupSize = 0;
        for (FontCacheEntry* entry = source->first; entry != nullptr; entry = entry->next) {
            if (entryData(entry) == bytes) ++groupSize;
        }
        FontCacheEntry* blocks = nullptr;
        uint32_t taken = 0;
        for (; taken < groupSize; ++taken) {
            auto* block = static_cast<FontCacheEntry*>(blockPoolAlloc(&destination->entries, context));
            if (block == nullptr) break;
            block->next = blocks;
            blocks = block;
        }
        if (taken < groupSize) {
            while (blocks != nullptr) {
                FontCacheEntry* next = blocks->next;
                blockPoolFree(&destination->entries, context, blocks);
                blocks = next;
            }
            movedAll = false;
            owner = owner->next;
            continue;
        }

        // The walk goes on after the owner, past the group's entries, which leave the list now.
        FontCacheEntry* resume = owner->next;
        while (resume != nullptr && entryData(resume) == bytes) resume = resume->next;
        // Copy the group out in list order and drop it from source.
        for (FontCacheEntry** link = &source->first; *link != nullptr;) {
            FontCacheEntry* entry = *link;
            if (entryData(entry) != bytes) {
                link = &entry->next;
                continue;
            }
            FontCacheEntry* copy = blocks;
            blocks = blocks->next;
            *copy = *entry;
            copy->next = nullptr;
            *movedTail = copy;
            movedTail = &copy->next;
            *link = entry->next;
            blockPoolFree(&source->entries, context, entry);
        }
        owner = resume;
    }

    if (movedFirst != nullptr) {
        *movedTail = destination->first;
        destination->first = movedFirst;
    }
    return movedAll;
}

}  // namespace velnorath
