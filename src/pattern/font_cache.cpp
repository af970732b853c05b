#include "pattern/font_cache.h"

#include <atomic>
#include <cstring>

#include "pattern/font_validation.h"
#include "platform/mutex.h"

namespace velnorath {
namespace {

const uint8_t* entryData(const FontCacheEntry* entry) { return entry->fontInfo.library.data; }

uint8_t* blockBytes(FontDataBlock* block) { return reinterpret_cast<uint8_t*>(block) + kFontDataAlignment; }

std::atomic_ref<uint32_t> referencesOf(FontDataBlock* block) { return std::atomic_ref<uint32_t>(block->references); }

// A copy of size bytes (at least one) with one reference; null when the allocator has no memory.
FontDataBlock* newFontData(Context* context, const uint8_t* data, uint32_t size) {
    auto* block =
        static_cast<FontDataBlock*>(contextAlloc(context, kFontDataAlignment + uint64_t(size), kFontDataAlignment));
    if (block == nullptr) return nullptr;
    block->references = 1;
    block->size = size;
    std::memcpy(blockBytes(block), data, size);
    return block;
}

void retainFontData(FontDataBlock* block) {
    if (block != nullptr) referencesOf(block).fetch_add(1, std::memory_order_relaxed);
}

// NOTE: the entries of one block may sit in the caches of two handles, released on two threads, so
// the count is atomic; the last holder frees the block through its context.
void releaseFontData(FontDataBlock* block, Context* context) {
    if (block == nullptr) return;
    if (referencesOf(block).fetch_sub(1, std::memory_order_acq_rel) == 1) contextFree(context, block);
}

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
        releaseFontData(entry->dataBlock, context);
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
    FontDataBlock* block = nullptr;
    if (sibling != nullptr) {
        bytes = entryData(sibling);
        block = sibling->dataBlock;
        retainFontData(block);
    } else if (copyData) {
        // NOTE: the host's bytes need not outlive the call, so an empty font keeps no pointer to them.
        bytes = nullptr;
        if (size != 0) {
            block = newFontData(context, data, size);
            if (block == nullptr) {
                blockPoolFree(&cache->entries, context, entry);
                return nullptr;
            }
            bytes = blockBytes(block);
            ownsData = 1;
        }
    }

    entry->initResult = loadFace(&entry->fontInfo, bytes, size, faceIndex);
    entry->fontId = fontId;
    entry->faceIndex = faceIndex;
    entry->ownsData = ownsData;
    entry->dataSize = size;
    entry->dataBlock = block;
    entry->next = cache->first;
    cache->first = entry;
    return entry->initResult != 0 ? entry : nullptr;
}

uint32_t countOwnedFonts(const FontCache* cache) {
    uint32_t count = 0;
    for (const FontCacheEntry* entry = cache->first; entry != nullptr; entry = entry->next) count += entry->ownsData;
    return count;
}

bool reserveFontEntries(FontCache* cache, Context* context, uint32_t count, FontCacheEntry** reserved) {
    *reserved = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        auto* entry = static_cast<FontCacheEntry*>(blockPoolAlloc(&cache->entries, context));
        if (entry == nullptr) {
            returnFontEntries(cache, context, *reserved);
            *reserved = nullptr;
            return false;
        }
        entry->next = *reserved;
        *reserved = entry;
    }
    return true;
}

void returnFontEntries(FontCache* cache, Context* context, FontCacheEntry* reserved) {
    while (reserved != nullptr) {
        FontCacheEntry* next = reserved->next;
        blockPoolFree(&cache->entries, context, reserved);
        reserved = next;
    }
}

FontCacheEntry* copyOwnedFonts(FontCache* source, FontCacheEntry** reserved) {
    FontCacheEntry* first = nullptr;
    FontCacheEntry** tail = &first;
    for (FontCacheEntry* entry = source->first; entry != nullptr && *reserved != nullptr; entry = entry->next) {
        if (entry->ownsData == 0) continue;
        FontCacheEntry* copy = *reserved;
        *reserved = copy->next;
        // The copy reads the same bytes with the same font record; each of the two holds a reference.
        *copy = *entry;
        retainFontData(copy->dataBlock);
        copy->next = nullptr;
        entry->ownsData = 0;
        *tail = copy;
        tail = &copy->next;
    }
    return first;
}

void linkFontEntries(FontCache* cache, FontCacheEntry* chain) {
    if (chain == nullptr) return;
    FontCacheEntry* last = chain;
    while (last->next != nullptr) last = last->next;
    last->next = cache->first;
    cache->first = chain;
}

bool transferOwnedFonts(Context* context, FontCache* destination, FontCache* source) {
    FontCacheEntry* reserved = nullptr;
    if (!reserveFontEntries(destination, context, countOwnedFonts(source), &reserved)) return false;
    linkFontEntries(destination, copyOwnedFonts(source, &reserved));
    returnFontEntries(destination, context, reserved);
    return true;
}

}  // namespace velnorath
