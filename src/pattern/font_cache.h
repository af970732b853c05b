// The per-handle font cache: the fonts a handle's text nodes use, each initialised once and found
// again by (font id, face index).
#pragma once

#include <stb/stb_truetype.h>

#include <cstdint>

#include "runtime/allocator.h"
#include "runtime/block_pool.h"

namespace velnorath {

inline constexpr uint32_t kFontEntriesPerChunk = 16;

// The font library's record, extended by the scale that maps font units to the line height.
struct FontInfo {
    stbtt_fontinfo library;
    float inverseLineHeight;  // 1 / (ascent - descent) from the font's hhea table
};

struct alignas(16) FontCacheEntry {
    FontInfo fontInfo;
    uint32_t fontId;
    uint32_t faceIndex;
    uint32_t ownsData;    // 1: the font bytes are a private copy freed with the entry
    uint32_t initResult;  // 0: the bytes are not a usable font
    FontCacheEntry* next;  // older entry
};

struct FontCache {
    BlockPool entries;
    FontCacheEntry* first;  // newest entry; null when the cache is empty
};

// Makes the cache empty. Cannot fail.
void initFontCache(FontCache* cache);
// Frees the font bytes of every entry that owns them, then every entry and chunk.
void releaseFontCache(FontCache* cache, Context* context);

}  // namespace velnorath
