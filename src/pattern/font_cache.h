// The per-handle font cache: the fonts a handle's text nodes use, each initialised once and found
// again by (font id, face index).
//
// Font bytes come from the host (font inputs, copied) or from the graph (used in place) and are
// not trusted: every font is checked by validateFontData before the TrueType library sees it, and
// one that fails is kept as an unusable entry, exactly like bytes the library itself refuses.
// Two fonts with the same id and different bytes (a hash collision, or a graph that reuses an id)
// never share an entry: a lookup that comes with bytes matches only entries holding the same bytes.
// A lookup without bytes (a node whose font comes from an input) matches by id and face alone and
// finds the newest such entry.
#pragma once

#include <cstdint>

#include "pattern/truetype.h"
#include "runtime/allocator.h"
#include "runtime/block_pool.h"

namespace velnorath {

inline constexpr uint32_t kFontEntriesPerChunk = 16;
inline constexpr uint64_t kFontDataAlignment = 64;

struct alignas(16) FontCacheEntry {
    FontInfo fontInfo;  // its library.data points at the font bytes, also when initResult is 0
    uint32_t fontId;
    uint32_t faceIndex;
    uint32_t ownsData;     // 1: the font bytes are a private copy freed with the entry
    uint32_t initResult;   // 0: the bytes are not a usable font
    FontCacheEntry* next;  // older entry
    uint32_t dataSize;     // bytes at library.data, compared when a lookup brings bytes
};

struct FontCache {
    BlockPool entries;
    FontCacheEntry* first;  // newest entry; null when the cache is empty
};

// Makes the cache empty. Cannot fail.
void initFontCache(FontCache* cache);
// Frees the font bytes of every entry that owns them, then every entry and chunk.
void releaseFontCache(FontCache* cache, Context* context);

// The usable entry for (fontId, faceIndex), loading it from data when the cache has none:
// - an entry with the same id and face ends the search (null when its font is unusable); when data
//   are given, only an entry holding the same size bytes counts;
// - without data nothing is added and the result is null;
// - a new entry shares the bytes of an entry with the same id and bytes under another face; else it
//   copies them (copyData, through the context's allocator, alignment 64) or uses them in place;
// - the bytes are validated and the face initialised; an unusable font stays as an entry, so the
//   same pair is not tried again, and gives null.
// A failed allocation adds nothing and gives null. The caller holds the handle mutex.
FontCacheEntry* findOrLoadFont(FontCache* cache, Context* context, const uint8_t* data, uint32_t size, bool copyData,
                               uint32_t fontId, uint32_t faceIndex);

// Moves every entry that owns its bytes from source to destination, together with the entries that
// share those bytes, so that no entry is left behind pointing at bytes the destination frees.
// The moved entries go in front of the destination's, each group in its order. Entries whose bytes are
// not owned by any entry (fonts in a graph) stay. When destination entries cannot be allocated for
// one group of sharing entries, that group stays in source as it was and the result is false.
// NOTE: emptied chunks of the source's pool are freed through context; both caches must be served
// by allocators that can free each other's blocks, as the moved font bytes already require.
bool transferOwnedFonts(Context* context, FontCache* destination, FontCache* source);

}  // namespace velnorath
